#pragma once

// Loads a ZIP archive of rows and media files, such as the export page saves, into an existing
// sheet, adding its rows to the sheet's or replacing them all. The store and the service do the
// work; the page picks the file and the mode, starts the import and reports its outcome. It
// closes with true once an import was applied. Screens library.
//
// Object names for tests: "chooseFileButton", "selectedFile", "addMode", "replaceMode",
// "replaceWarning" (with "replaceWarningText"), "importButton", "importProgress" (with
// "importProgressText", and the step and count in "transferProgressText").

#include "store/sheet_import_mode.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/navigator.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;

namespace tabulon {

class FrontStore;
class TransferProgressView;

class ImportSheetDataPage : public Page {
    Q_OBJECT
public:
    // `sheetName`: the sheet as the store knows it; `sheetLabel`: as the user sees it. The page
    // never owns the store.
    ImportSheetDataPage(std::shared_ptr<FrontStore> store, QString sheetName, QString sheetLabel,
                        QWidget *parent = nullptr);
    ~ImportSheetDataPage() override;

    // Pushes the page on the navigator of `from` and completes with true once an import was
    // applied, false otherwise (also without a navigator).
    static QCoro::Task<bool> open(QWidget *from, std::shared_ptr<FrontStore> store, QString sheetName,
                                  QString sheetLabel);

    const std::optional<OpenedFile> &file() const { return m_file; }
    SheetImportMode mode() const { return m_mode; }
    bool importing() const { return m_importing; }

    // The file button: a ZIP file replaces the one picked before; a cancelled dialog changes
    // nothing.
    QCoro::Task<> pickFile();
    // A radio choice; ignored while importing.
    void setMode(SheetImportMode mode);
    // The import button: nothing without the file's bytes. A failure keeps the page, its file and
    // mode, and shows its message in a red snack bar.
    QCoro::Task<> importData();

private:
    void refresh();

    std::shared_ptr<FrontStore> m_store;
    QString m_sheetName;
    QString m_sheetLabel;
    std::optional<OpenedFile> m_file;
    SheetImportMode m_mode = SheetImportMode::add;
    bool m_importing = false;

    QPushButton *m_chooseButton = nullptr;
    QLabel *m_selected = nullptr;
    QRadioButton *m_add = nullptr;
    QRadioButton *m_replace = nullptr;
    QWidget *m_warning = nullptr;
    QPushButton *m_importButton = nullptr;
    TransferProgressView *m_progress = nullptr;
};

} // namespace tabulon
