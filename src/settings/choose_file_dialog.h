#pragma once

// Finds and opens a spreadsheet: a search field over the user's own spreadsheets ("My
// Spreadsheets") or the public ones ("Public"), newest first. Choosing an entry closes the dialog
// and hands the entry to the caller.

#include "store/back/spreadsheet_infos.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tabulon {

class FrontStore;
class ProgressCircle;

class ChooseFileDialog : public QDialog {
    Q_OBJECT
public:
    using OnSelect = std::function<void(SpreadsheetInfos)>;

    // Object name "chooseFileDialog": "searchField" with its "clearSearchAction", the chips
    // "myChip" and "publicChip", then one of "loadingIndicator", "loadError", "emptyText" or the
    // list "fileList" of entries "fileItem" (each with "fileName", "permissionBadge",
    // "fileDescription", "fileDate" and "fileOwner"). The first load starts at once.
    ChooseFileDialog(std::shared_ptr<FrontStore> frontStore, OnSelect onSelect, QWidget *parent = nullptr);

    // Lists the spreadsheets of the mode matching `text` (none when empty), newest first. Only the
    // latest load counts, and none once the dialog has closed.
    QCoro::Task<> loadSuggestions(QString text);
    // The field's trimmed text, when it changed, becomes lastQuery and starts a load.
    void onTextChanged();
    // Calls onSelect with the entry, without waiting, and closes the dialog.
    void selectFile(const SpreadsheetInfos &entry);

    // The pill of a permission ("permissionBadge"): "Owner", "Admin", "Editor", "Viewer" in the
    // active language, any other text as it is.
    static QLabel *buildPermissionBadge(const QString &permission, QWidget *parent = nullptr);

    const QList<SpreadsheetInfos> &suggestions() const { return m_suggestions; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QString &lastQuery() const { return m_lastQuery; }
    bool publicMode() const { return m_publicMode; }

    void done(int result) override;

private:
    void setPublicMode(bool publicMode);
    void rebuild();
    QWidget *buildFileItem(const SpreadsheetInfos &entry);

    std::shared_ptr<FrontStore> m_frontStore;
    OnSelect m_onSelect;
    QList<SpreadsheetInfos> m_suggestions;
    bool m_loading = true;
    std::optional<QString> m_errorMessage;
    QString m_lastQuery;
    bool m_publicMode = false;
    bool m_closed = false;
    // The number of the latest load: an older one ending later changes nothing.
    quint64 m_generation = 0;

    QLineEdit *m_search = nullptr;
    QAction *m_clear = nullptr;
    QPushButton *m_myChip = nullptr;
    QPushButton *m_publicChip = nullptr;
    ProgressCircle *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
};

} // namespace tabulon
