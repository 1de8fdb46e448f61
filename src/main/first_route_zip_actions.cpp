// The whole current spreadsheet saved as a ZIP file, and a ZIP file made into a new spreadsheet.
// The service makes and reads the archive; here it is only bytes.

#include "main/first_route_state.h"
#include "store/all_stores.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "ui_kit/file_dialogs.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"

#include <QPointer>
#include <QWidget>

namespace tabulon {

namespace {

constexpr std::chrono::milliseconds kZipResultDuration{3000};
const QString kZipExtension = QStringLiteral("zip");

void showFailure(QWidget *home, const QString &english, const QString &french, std::exception_ptr failure)
{
    // Logged even when the home screen is gone.
    const QString message = UserError::getAndLogErrorMsg(failure);
    if (home)
        SnackBar::showError(home, tr2(english, french) + QStringLiteral(": ") + message);
}

// The name an import of a spreadsheet whose name is taken gets: "Copy of" and the name, then
// " (2)", " (3)"… while that is taken too.
QString copyNameOf(const QString &name, const QStringList &taken)
{
    const QString copy = tr2(QStringLiteral("Copy of"), QStringLiteral("Copie de")) + QLatin1Char(' ') + name;
    QString candidate = copy;
    for (int number = 2; taken.contains(candidate); ++number)
        candidate = copy + QStringLiteral(" (%1)").arg(number);
    return candidate;
}

} // namespace

QString FirstRouteState::zipFileName(const QString &spreadsheetName)
{
    return FileDialogs::portableName(spreadsheetName) + QStringLiteral(".zip");
}

QCoro::Task<> FirstRouteState::handleExportToZip()
{
    QPointer<FirstRouteState> self(this);
    QPointer<QWidget> home(m_home);
    const std::optional<SpreadsheetStore> record = currentRecord();
    const std::shared_ptr<FrontStore> front = currentStore;
    if (!record || !front)
        co_return;
    SnackBar::show(m_home, tr2(QStringLiteral("Exporting spreadsheet..."), QStringLiteral("Export du tableur en cours...")));
    std::exception_ptr failure;
    try {
        // Downloaded before the save dialog opens: nothing is asked of the user for an archive
        // that cannot be had.
        const std::shared_ptr<CloudBackStore> backStore = front->backStore();
        const QByteArray bytes = co_await backStore->exportToZip();
        const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
        const std::optional<QString> path =
            co_await dialogs->saveFile(home, tr2(QStringLiteral("Export to ZIP"), QStringLiteral("Exporter en ZIP")),
                                       zipFileName(record->spreadSheetName), kZipExtension);
        if (path) {
            co_await FileDialogs::writeChosenFile(*path, bytes);
            Logger::debug(QStringLiteral("handleExportToZip: ") + QString::number(bytes.size())
                          + QStringLiteral(" bytes written"));
            if (self && home)
                SnackBar::show(home,
                               tr2(QStringLiteral("Spreadsheet exported successfully"),
                                   QStringLiteral("Tableur exporté avec succès")),
                               SnackBar::Kind::success, kZipResultDuration);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        showFailure(self ? home.data() : nullptr, QStringLiteral("Failed to export spreadsheet"),
                    QStringLiteral("Échec de l'export du tableur"), failure);
}

QCoro::Task<> FirstRouteState::handleImportFromZip()
{
    QPointer<FirstRouteState> self(this);
    QPointer<QWidget> home(m_home);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
        const std::optional<OpenedFile> file = co_await dialogs->openFile(home, kZipExtension);
        if (!file || !self)
            co_return;
        if (!file->bytes) {
            SnackBar::show(home,
                           tr2(QStringLiteral("Invalid ZIP file. Please select a valid .zip file."),
                               QStringLiteral("Fichier ZIP invalide. Veuillez sélectionner un fichier .zip valide.")),
                           SnackBar::Kind::failure, kZipResultDuration);
            co_return;
        }
        SnackBar::show(home, tr2(QStringLiteral("Importing spreadsheet..."), QStringLiteral("Import du tableur en cours...")));
        const std::shared_ptr<FrontStore> search = co_await getSearchStore();
        if (!self)
            co_return;
        const std::shared_ptr<CloudBackStore> backStore = search->backStore();
        const SpreadsheetInfos infos = co_await backStore->importFromZip(*file->bytes, file->name);
        if (!self)
            co_return;
        SpreadsheetStore created{infos.id, infos.name, infos.language, infos.userPermission, std::nullopt};
        const std::shared_ptr<StoresMgr> registry = storesMgr;
        QStringList taken;
        for (const auto &[id, stored] : registry->state().stores)
            taken.append(stored.spreadSheetName);
        // The selector could not tell two spreadsheets of one name apart: an archive of an open
        // spreadsheet's name comes in as a copy does, "Copy of" and the name. Renamed at the
        // service before the copy is loaded, so that no refresh of it can read the former name.
        if (taken.contains(created.spreadSheetName)) {
            // The import itself is done: a refused rename leaves the copy under the archive's name.
            std::optional<SpreadsheetInfos> renamed;
            try {
                renamed = co_await backStore->updateSpreadsheetById(
                    created.spreadSheetId, copyNameOf(created.spreadSheetName, taken), infos.description, infos.language);
            } catch (...) {
                Logger::error(QStringLiteral("handleImportFromZip: the copy keeps its name: ")
                              + Logger::describe(std::current_exception()));
            }
            if (!self)
                co_return;
            if (renamed)
                created.spreadSheetName = renamed->name;
        }
        co_await registry->addStore(created);
        co_await registry->switchCurrentStore(created.spreadSheetId);
        if (!self)
            co_return;
        co_await loadSheet(true);
        if (self && home)
            SnackBar::show(home,
                           tr2(QStringLiteral("Spreadsheet \"%1\" imported successfully"),
                               QStringLiteral("Tableur \"%1\" importé avec succès"))
                               .arg(created.spreadSheetName),
                           SnackBar::Kind::success, kZipResultDuration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        showFailure(self ? home.data() : nullptr, QStringLiteral("Failed to import spreadsheet"),
                    QStringLiteral("Échec de l'import du tableur"), failure);
}

} // namespace tabulon
