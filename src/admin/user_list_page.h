#pragma once

// The administrators' user list: the service's users page by page (20 a page, the next page read
// when the list is scrolled within 200 pixels of its end), a filter applied 500 ms after the last
// change of its field, the total, one card per user with its details, modification and deletion,
// and the creation of users. Every call goes through the page's account gateway. Screens library.

#include "store/back/impl/cloud/cloud_stub.h"
#include "store/back/impl/cloud/helper/user_model.h"
#include "ui_kit/navigator.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class CloudAccount;

class UserListPage : public Page {
    Q_OBJECT
public:
    // Microseconds on a monotonic scale.
    using Clock = std::function<qint64()>;

    static constexpr std::chrono::milliseconds kFilterDelay{500};
    static constexpr int kLoadMoreDistance = 200;
    // Every page of one listing is asked in this one order.
    static constexpr const char *kSortKey = "email";

    // Object names: "filterField", "filterClearButton", "totalUsers", "filteredChip", "userList"
    // with one "userCard" per user (its "userId" property; "cardEmail", "cardUsername", "cardRole",
    // "cardCreated", "editUserButton", "deleteUserButton"), "loadingRow", "emptyState" with
    // "emptyText", "createUserButton", "refreshButton". Starts the first load.
    explicit UserListPage(std::shared_ptr<CloudAccount> account, QWidget *parent = nullptr);

    const QList<User> &users() const { return m_users; }
    bool loading() const { return m_loading; }
    bool morePages() const { return m_morePages; }
    int currentPage() const { return m_currentPage; }
    const QString &appliedFilter() const { return m_appliedFilter; }
    int totalUsers() const { return m_totalUsers; }
    QScrollArea *list() const { return m_list; }

    // The clock of the filter's delay (tests), in product time: the default is the monotonic
    // clock divided by the time factor, so that a scaled wait of 500 ms counts as 500 ms.
    static void setClockForTesting(Clock clock);

    // The date of a creation time as the card shows it: "dd/MM/yyyy", with no change of zone.
    static QString creationDate(const DateTime &time);

private:
    static QCoro::Task<> _loadUsers(QPointer<UserListPage> self);
    static QCoro::Task<> _loadMoreUsers(QPointer<UserListPage> self);
    static QCoro::Task<> _refreshUsers(QPointer<UserListPage> self);
    // The page of the listing, the page's own failures shown; nullopt when it failed or the page
    // has gone.
    static QCoro::Task<std::optional<UserListResponse>> listPage(QPointer<UserListPage> self, int page);
    void _onScroll();
    void _onFilterChanged();
    static QCoro::Task<> checkFilterLater(QPointer<UserListPage> self, quint64 change);
    void _applyFilter();
    static QCoro::Task<> _createUser(QPointer<UserListPage> self);
    static QCoro::Task<> _modifyUser(QPointer<UserListPage> self, User user);
    static QCoro::Task<> _confirmDeleteUser(QPointer<UserListPage> self, User user);
    static QCoro::Task<> _deleteUser(QPointer<UserListPage> self, User user);
    static QCoro::Task<> _showUserDetails(QPointer<UserListPage> self, User user);

    void rebuild();
    QFrame *_buildUserTile(const User &user);
    void showFailure(std::exception_ptr failure);
    static qint64 now();

    CloudStub _cloudStub;
    QList<User> m_users;
    bool m_loading = false;
    bool m_morePages = true;
    int m_currentPage = 0;
    QString m_appliedFilter;
    int m_totalUsers = 0;
    std::optional<qint64> m_lastFilterChange;
    // Changes of the filter field so far; each check knows whether a later change followed.
    quint64 m_filterChanges = 0;

    QLineEdit *m_filter = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_total = nullptr;
    QWidget *m_chip = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyText = nullptr;
};

} // namespace tabulon
