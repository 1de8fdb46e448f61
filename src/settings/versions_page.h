#pragma once

// The saved versions of the current spreadsheet: create one, restore the spreadsheet from one,
// copy one into a new spreadsheet, delete one. Unsent row changes are sent first, and their
// failure stops a create, restore or copy; a deletion does not wait for them.

#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "ui_kit/navigator.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tabulon {

class CloudBackStore;
class ErrorBanner;
struct PageActionFrame;
struct PageBody;
class FrontStore;

class VersionsPage : public Page {
    Q_OBJECT
public:
    // Tries to send the spreadsheet's unsent changes; true when some are still unsent after.
    using SyncPendingChanges = std::function<QCoro::Task<bool>()>;

    // Every call goes to the back store of `frontStore`, which the page keeps for its life even
    // when the spreadsheet's store is replaced. `onRestore` runs after each successful restore.
    VersionsPage(std::shared_ptr<FrontStore> frontStore, QString spreadsheetId, QString spreadsheetName,
                 std::function<void()> onRestore, SyncPendingChanges syncPendingChanges, QWidget *parent = nullptr);
    ~VersionsPage() override;

    QCoro::Task<> loadVersions();
    // The "Create version" button.
    QCoro::Task<> createVersion();
    // The buttons of a version's card.
    QCoro::Task<> restoreVersion(SpreadsheetVersionDTO version);
    QCoro::Task<> copyVersionToNewSpreadsheet(SpreadsheetVersionDTO version);
    QCoro::Task<> deleteVersion(SpreadsheetVersionDTO version);

    const std::optional<QList<SpreadsheetVersionDTO>> &versions() const { return m_versions; }
    bool loading() const { return m_loading; }
    bool creating() const { return m_creating; }
    std::optional<qint64> busyVersionId() const { return m_busyVersionId; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // "Data synchronization is not complete." in the active language.
    static QString syncMessage();

private:
    struct Card {
        QWidget *actions = nullptr;
        QWidget *buttons = nullptr;
        QWidget *progress = nullptr;
    };

    void refresh();
    void rebuildList();
    void setErrorMessage(std::optional<QString> message);
    // The frames of the page's calls: `setBusy` shows or ends the call's own busy state.
    PageActionFrame frame(std::function<void(bool)> setBusy);
    PageActionFrame loadingFrame();
    PageActionFrame versionFrame(qint64 versionId);
    // "the version "name"" or "this version".
    static QString versionPhrase(const SpreadsheetVersionDTO &version);

    std::shared_ptr<CloudBackStore> m_backStore;
    QString m_spreadsheetId;
    QString m_spreadsheetName;
    std::function<void()> m_onRestore;
    SyncPendingChanges m_syncPendingChanges;

    std::optional<QList<SpreadsheetVersionDTO>> m_versions;
    bool m_loading = true;
    bool m_creating = false;
    std::optional<qint64> m_busyVersionId;
    std::optional<QString> m_errorMessage;
    QSet<qint64> m_expanded;

    std::unique_ptr<PageBody> m_body;
    QLineEdit *m_name = nullptr;
    QPushButton *m_create = nullptr;
    QWidget *m_createProgress = nullptr;
    ErrorBanner *m_banner = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QHash<qint64, Card> m_cards;
};

} // namespace tabulon
