/*
 * Runs one sheet's export as a coroutine started by the button: the store builds the archive, a
 * dialog asks for a path and the bytes are written there. m_exporting guards the run: exportData
 * sets it, refresh turns it into what is visible, and a second call returns while it is set. The
 * coroutine can outlive the page, so it works from local copies and tests a QPointer before it
 * uses a member after a wait. Success closes the page with true; a cancelled dialog or a failure
 * returns it to idle.
 */
#include "data_editor/transfer/export_sheet_data_page.h"

#include "data_editor/transfer/transfer_widgets.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "ui_kit/snack_bar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr std::chrono::milliseconds kFailureDuration{3000};

} // namespace

ExportSheetDataPage::ExportSheetDataPage(std::shared_ptr<FrontStore> store, QString sheetName, QString sheetLabel,
                                         QWidget *parent)
    : Page(tr2("Export data", "Exporter les données") + QStringLiteral(" — ") + sheetLabel, parent)
    , m_store(std::move(store))
    , m_sheetName(std::move(sheetName))
    , m_sheetLabel(std::move(sheetLabel))
{
    setObjectName(QStringLiteral("exportSheetDataPage"));
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto *text = new QLabel(tr2("Download this sheet's rows and media as a ZIP archive (data.csv + files).",
                              "Télécharger les lignes et médias de cette feuille dans une archive ZIP (data.csv + files)."),
                            body);
    text->setObjectName(QStringLiteral("exportText"));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(24);
    m_progress = new TransferProgressView(tr2("Exporting data...", "Export des données en cours..."),
                                          QStringLiteral("exportProgress"), body);
    column->addWidget(m_progress);
    m_exportButton = makeFilledButton(tr2("Export data", "Exporter les données"), line_icons::download, "exportButton", body);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { spawn(exportData()); });
    column->addWidget(m_exportButton);
    column->addStretch(1);
    setBody(body);
    refresh();
}

ExportSheetDataPage::~ExportSheetDataPage()
{
    // The archive's bytes go with the page.
    memory_trim::releaseFreedMemorySoon();
}

QCoro::Task<bool> ExportSheetDataPage::open(QWidget *from, std::shared_ptr<FrontStore> store, QString sheetName,
                                            QString sheetLabel)
{
    return pushForFlag(from, new ExportSheetDataPage(std::move(store), std::move(sheetName), std::move(sheetLabel)));
}

QString ExportSheetDataPage::suggestedFileName(const QString &sheetLabel)
{
    // The suffix is added after the clean-up, so portableName never sees it: a label "Stock" that
    // it leaves alone gives "Stock-data.zip".
    return FileDialogs::portableName(sheetLabel) + QStringLiteral("-data.zip");
}

void ExportSheetDataPage::refresh()
{
    // The button and the progress view take turns: exactly one of them is set visible, so a
    // running export leaves nothing to click.
    m_progress->setVisible(m_exporting);
    m_exportButton->setVisible(!m_exporting);
}

QCoro::Task<> ExportSheetDataPage::exportData()
{
    // Taken before the first wait, since it turns null when the page is destroyed, which the bare
    // this pointer cannot tell.
    const QPointer<ExportSheetDataPage> self(this);
    if (m_exporting)
        co_return;
    const std::shared_ptr<FrontStore> store = m_store;
    const QString sheetName = m_sheetName;
    const QString title = tr2("Export data", "Exporter les données");
    const QString proposed = suggestedFileName(m_sheetLabel);
    // The save dialog of an export that outlives the page opens over the window.
    const QPointer<QWidget> window = this->window();
    const auto progress = std::make_shared<TransferProgress>();
    // Set before the first co_await, so a second click during the wait stops at the check above.
    m_exporting = true;
    m_progress->follow(progress);
    refresh();

    bool saved = false;
    // Failures of the store, the dialog and the write all land here and share the one path below
    // the try block.
    std::exception_ptr failure;
    try {
        const QByteArray zip = co_await store->exportSheetData(sheetName, progress);
        const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
        QWidget *parent = self ? static_cast<QWidget *>(self.data()) : window.data();
        const std::optional<QString> path = co_await dialogs->saveFile(parent, title, proposed, QStringLiteral("zip"));
        // No path means the user cancelled: saved stays false and failure null, so the code falls
        // through to the idle reset without a message.
        if (path) {
            progressStep(progress, TransferProgress::Step::savingFile);
            co_await FileDialogs::writeChosenFile(*path, zip);
            saved = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Fetched before the page is tested, so the failure is logged even when nobody is left to
        // see it.
        const QString message = UserError::getAndLogErrorMsg(failure);
        if (self)
            SnackBar::show(self, message, SnackBar::Kind::failure, kFailureDuration);
    }
    if (!self)
        co_return;
    // m_exporting stays true on this path: the page is closing and its button must not come back.
    if (saved) {
        SnackBar::show(self, tr2("Data exported", "Données exportées"), SnackBar::Kind::success);
        finish(true);
        co_return;
    }
    m_exporting = false;
    m_progress->follow(nullptr);
    refresh();
}

} // namespace tabulon
