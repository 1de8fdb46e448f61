/*
 * Lets the user choose a ZIP file and a mode, then hands both to the store, which changes the
 * sheet. The chosen file, the mode and the running flag drive the page: the handlers change them
 * and call refresh, which brings the widgets into line. importData needs a file with its bytes and
 * no import under way; it copies what it uses before waiting, because the page may be destroyed
 * meanwhile. Success closes the page with true, while a failure keeps the file and mode for
 * another try.
 */
#include "data_editor/transfer/import_sheet_data_page.h"

#include "data_editor/transfer/transfer_widgets.h"
#include "l10n/app_localizations.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {


// The message of a failed import: a protected reference names its record and sheet, unlogged;
// anything else as UserError gives it, logged.
QString failureMessage(std::exception_ptr failure)
{
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again for the catch
        // clauses to sort by type. It must not be null; importData calls this only after a failure
        // was caught.
        std::rethrow_exception(failure);
    } catch (const StoreReferencedRecordException &e) {
        // With key "A12" and sheet label "Orders" the English text reads: Import failed: the
        // record "A12" is referenced by sheet Orders.
        return tr2(QStringLiteral("Import failed: the record \"") + e.primaryKey()
                       + QStringLiteral("\" is referenced by sheet ") + e.referencingSheetLabel(),
                   QStringLiteral("Échec de l'import : l'enregistrement « ") + e.primaryKey()
                       + QStringLiteral(" » est référencé par la feuille ") + e.referencingSheetLabel());
    } catch (...) {
    }
    // The empty catch above lets every other type fall through to here, where the pointer still
    // holds the exception.
    return UserError::getAndLogErrorMsg(failure);
}

} // namespace

// The title can read the sheetLabel parameter because the base class is initialised before the
// members. After that the parameter has been moved from, so the body uses m_sheetLabel.
ImportSheetDataPage::ImportSheetDataPage(std::shared_ptr<FrontStore> store, QString sheetName, QString sheetLabel,
                                         QWidget *parent)
    : Page(tr2("Import data", "Importer des données") + QStringLiteral(" — ") + sheetLabel, parent)
    , m_store(std::move(store))
    , m_sheetName(std::move(sheetName))
    , m_sheetLabel(std::move(sheetLabel))
{
    setObjectName(QStringLiteral("importSheetDataPage"));
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    m_chooseButton = makeOutlinedButton(tr2("Choose ZIP file", "Choisir un fichier ZIP"), line_icons::upload,
                                        "chooseFileButton", body);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { spawn(pickFile()); });
    column->addWidget(m_chooseButton);
    m_selected = new QLabel(body);
    m_selected->setObjectName(QStringLiteral("selectedFile"));
    // A QLabel otherwise detects rich text by itself, and a file name that contains markup would
    // be formatted instead of shown as it is.
    m_selected->setTextFormat(Qt::PlainText);
    m_selected->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_selected);
    column->addSpacing(24);

    auto *heading = new QLabel(tr2("Import mode", "Mode d'import"), body);
    heading->setObjectName(QStringLiteral("importModeHeading"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::Medium);
    // Scaled from the label's own font, so the heading follows it: 10 pt becomes 10.5 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.05);
    heading->setFont(headingFont);
    column->addWidget(heading);
    column->addSpacing(4);
    m_add = new QRadioButton(tr2("Add (append rows)", "Ajouter (ajouter des lignes)"), body);
    m_add->setObjectName(QStringLiteral("addMode"));
    m_replace = new QRadioButton(tr2("Replace (overwrite all data)", "Remplacer (écraser toutes les données)"), body);
    m_replace->setObjectName(QStringLiteral("replaceMode"));
    // Connected to clicked and not toggled: setChecked in refresh emits toggled, which would call
    // setMode again from inside refresh.
    connect(m_add, &QRadioButton::clicked, this, [this] { setMode(SheetImportMode::add); });
    connect(m_replace, &QRadioButton::clicked, this, [this] { setMode(SheetImportMode::replace); });
    // As wide as their text: a click beside it does not choose.
    column->addWidget(m_add, 0, Qt::AlignLeft);
    column->addWidget(m_replace, 0, Qt::AlignLeft);

    // Icon and text share one container, so refresh shows or hides both with a single call.
    m_warning = new QWidget(body);
    m_warning->setObjectName(QStringLiteral("replaceWarning"));
    auto *warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 8, 0, 8);
    auto *warningIcon = new QLabel(m_warning);
    warningIcon->setPixmap(lineIcon(line_icons::warning, QColor(material::orange), 18));
    warningIcon->setFixedSize(18, 18);
    auto *warningText = new QLabel(tr2(QStringLiteral("This permanently replaces all rows in \"") + m_sheetLabel
                                           + QStringLiteral("\". You can undo it afterwards."),
                                       QStringLiteral("Ceci remplace définitivement toutes les lignes de « ")
                                           + m_sheetLabel + QStringLiteral(" ». Vous pourrez annuler ensuite.")),
                                   m_warning);
    warningText->setObjectName(QStringLiteral("replaceWarningText"));
    warningText->setTextFormat(Qt::PlainText);
    warningText->setWordWrap(true);
    setTextStyle(warningText, labelStyles::warning);
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    warningRow->addWidget(warningText, 1);
    column->addWidget(m_warning);
    column->addSpacing(24);

    m_progress = new TransferProgressView(tr2("Importing data...", "Import des données en cours..."),
                                          QStringLiteral("importProgress"), body);
    column->addWidget(m_progress);
    m_importButton = makeFilledButton(tr2("Import data", "Importer des données"), line_icons::check, "importButton", body);
    connect(m_importButton, &QPushButton::clicked, this, [this] { spawn(importData()); });
    column->addWidget(m_importButton);
    column->addStretch(1);
    setBody(body);
    // Has to come last, as refresh uses the widgets made above without checking them. With no file
    // chosen yet, it hides the file line and disables the import button.
    refresh();
}

ImportSheetDataPage::~ImportSheetDataPage()
{
    // The archive's bytes go with the page.
    memory_trim::releaseFreedMemorySoon();
}

QCoro::Task<bool> ImportSheetDataPage::open(QWidget *from, std::shared_ptr<FrontStore> store, QString sheetName,
                                            QString sheetLabel)
{
    return pushForFlag(from, new ImportSheetDataPage(std::move(store), std::move(sheetName), std::move(sheetLabel)));
}

void ImportSheetDataPage::refresh()
{
    m_chooseButton->setEnabled(!m_importing);
    m_selected->setVisible(m_file.has_value());
    m_selected->setText(m_file ? tr2("Selected: ", "Sélectionné : ") + m_file->name : QString());
    // Qt keeps radio buttons with the same parent exclusive and ignores unchecking the checked
    // one. Going from add to replace, this call therefore does nothing and the next one moves the
    // mark; going back, this call does the work.
    m_add->setChecked(m_mode == SheetImportMode::add);
    m_replace->setChecked(m_mode == SheetImportMode::replace);
    m_warning->setVisible(m_mode == SheetImportMode::replace);
    m_progress->setVisible(m_importing);
    m_importButton->setVisible(!m_importing);
    // Tests that the bytes are present, not what they hold: a file without them still shows its
    // name but cannot be imported. importData repeats the condition.
    m_importButton->setEnabled(m_file && m_file->bytes);
}

void ImportSheetDataPage::setMode(SheetImportMode mode)
{
    // A running import keeps the mode it started with. The refresh below runs all the same,
    // because the click has already moved the mark and it must return to m_mode.
    if (!m_importing)
        m_mode = mode;
    refresh();
}

QCoro::Task<> ImportSheetDataPage::pickFile()
{
    const QPointer<ImportSheetDataPage> self(this);
    const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
    std::optional<OpenedFile> file = co_await dialogs->openFile(this, QStringLiteral("zip"));
    // The page is tested first, since m_file may be touched only while it exists. A cancelled
    // dialog leaves the earlier choice in place.
    if (!self || !file)
        co_return;
    m_file = std::move(file);
    refresh();
}

QCoro::Task<> ImportSheetDataPage::importData()
{
    const QPointer<ImportSheetDataPage> self(this);
    // The order matters: m_file has to be known to hold a file before its bytes are looked at.
    if (m_importing || !m_file || !m_file->bytes)
        co_return;
    // From here to the end of the wait only local copies are used: the shared pointer keeps the
    // store alive even if the page goes.
    const std::shared_ptr<FrontStore> store = m_store;
    const QString sheetName = m_sheetName;
    // QByteArray shares its data on copy, so this duplicates no archive, yet it stays valid when
    // m_file goes with the page.
    const QByteArray zip = *m_file->bytes;
    const SheetImportMode mode = m_mode;
    const auto progress = std::make_shared<TransferProgress>();
    // An earlier refusal is what this import answers: it goes, and a new one takes its place.
    SnackBar::dismissFailureOf(this);
    // Set before the wait, so a second call returns at the check above and refresh locks the file
    // button.
    m_importing = true;
    m_progress->follow(progress);
    refresh();
    std::exception_ptr failure;
    try {
        co_await store->importDataIntoSheet(sheetName, zip, mode, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The import is complete whether or not the page still exists; without it there is only
        // nothing to show or close.
        if (self) {
            SnackBar::show(self, tr2("Data imported", "Données importées"), SnackBar::Kind::success);
            finish(true);
        }
        co_return;
    }
    // Built before the page is tested, so an unexpected failure is logged even after the page has
    // gone.
    const QString message = failureMessage(failure);
    if (!self)
        co_return;
    // A refusal names what to mend in the file: it stays until the user closes it.
    SnackBar::showError(self, message);
    // m_file and m_mode are left alone, so refresh brings the import button back enabled and the
    // same file can be sent again.
    m_importing = false;
    m_progress->follow(nullptr);
    refresh();
}

} // namespace tabulon
