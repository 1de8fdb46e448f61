#pragma once

// Saves one sheet's rows and media files as a ZIP archive that the service builds: the page starts
// the export, asks where to save it and writes the bytes. It closes with true once a file is
// saved. Screens library.
//
// Object names for tests: "exportButton", "exportProgress" (with "exportProgressText", and the
// step and count in "transferProgressText").

#include "ui_kit/navigator.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QPushButton;

namespace tabulon {

class FrontStore;
class TransferProgressView;

class ExportSheetDataPage : public Page {
    Q_OBJECT
public:
    // `sheetName`: the sheet as the store knows it; `sheetLabel`: as the user sees it. The page
    // never owns the store.
    ExportSheetDataPage(std::shared_ptr<FrontStore> store, QString sheetName, QString sheetLabel,
                        QWidget *parent = nullptr);
    ~ExportSheetDataPage() override;

    // Pushes the page on the navigator of `from` and completes with true once an export was
    // saved, false otherwise (also without a navigator).
    static QCoro::Task<bool> open(QWidget *from, std::shared_ptr<FrontStore> store, QString sheetName,
                                  QString sheetLabel);

    // The name the save dialog proposes: the label made portable (FileDialogs::portableName),
    // then "-data.zip".
    static QString suggestedFileName(const QString &sheetLabel);

    bool exporting() const { return m_exporting; }
    // The export button: builds the archive, asks where to save it and writes it. A cancelled
    // dialog leaves the page idle and silent; a failure shows its message in a red snack bar. An
    // export that outlives the page still asks and saves, silently.
    QCoro::Task<> exportData();

private:
    void refresh();

    std::shared_ptr<FrontStore> m_store;
    QString m_sheetName;
    QString m_sheetLabel;
    bool m_exporting = false;

    QPushButton *m_exportButton = nullptr;
    TransferProgressView *m_progress = nullptr;
};

} // namespace tabulon
