/*
 * Shows the users of a cloud account as a paged, filterable list of cards and runs their creation,
 * modification, deletion and details. The coroutines change the page's state (m_users,
 * m_currentPage, m_morePages, m_loading) and then call rebuild, which draws the cards from it; the
 * first page replaces the list and scrolling appends further ones. m_loading admits one load at a
 * time, so it has to be cleared on success and failure alike. The coroutines are static and hold
 * the page through a QPointer, which they test again after a co_await before touching it.
 */
#include "admin/user_list_page.h"

#include "admin/user_form_dialogs.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/helper/user_service.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace tabulon {

namespace {

constexpr auto kFailureDuration = std::chrono::seconds(3);
constexpr auto kSuccessDuration = std::chrono::seconds(2);

// One clock for all pages of the process. While it is empty, now() uses the real clock.
UserListPage::Clock &clockOverride()
{
    static UserListPage::Clock clock;
    return clock;
}

QPixmap iconPixmap(const char *shapes, QRgb colour, int size = 20)
{
    return lineIcon(shapes, QColor::fromRgba(colour), size, 2.0);
}

QLabel *iconLabel(QWidget *parent, const char *shapes, QRgb colour, int size = 20)
{
    auto *label = new QLabel(parent);
    label->setPixmap(iconPixmap(shapes, colour, size));
    return label;
}

QString roleText(const User &user)
{
    return user.isAdmin() ? tr2(QStringLiteral("Admin"), QStringLiteral("Administrateur"))
                          : tr2(QStringLiteral("User"), QStringLiteral("Utilisateur"));
}

QString createdText()
{
    return tr2(QStringLiteral("Created"), QStringLiteral("Créé"));
}

QString usernameText()
{
    return tr2(QStringLiteral("Username"), QStringLiteral("Nom d'utilisateur"));
}

// A card that opens the details when pressed anywhere but on its buttons.
class UserCard : public QFrame {
public:
    // Set by _buildUserTile; while it is empty a press does nothing.
    std::function<void()> onPressed;

    using QFrame::QFrame;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the card and released outside does not count. The buttons on
        // the card take their own mouse events, so a click on them does not arrive here.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPressed)
            onPressed();
        QFrame::mouseReleaseEvent(event);
    }
};

// Keeps the floating buttons at the bottom right of the body.
class FloatingPlacer : public QObject {
public:
    // The body is the parent, so the placer lives exactly as long as the widget it watches and
    // needs no other owner.
    FloatingPlacer(QWidget *body, QWidget *buttons) : QObject(body), m_body(body), m_buttons(buttons)
    {
        body->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_body && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            // The size has to be settled before the position is derived from it. With a body of
            // 800 x 600 and buttons of 56 x 124 (two discs of 56 and a gap of 12), the corner
            // lands at 800 - 56 - 16 = 728 and 600 - 124 - 16 = 460. They belong to no layout of
            // the body, so raise() keeps them above the list.
            m_buttons->adjustSize();
            m_buttons->move(m_body->width() - m_buttons->width() - 16, m_body->height() - m_buttons->height() - 16);
            m_buttons->raise();
        }
        // The event is only observed; true would keep it from the body itself.
        return false;
    }

private:
    QWidget *m_body;
    QWidget *m_buttons;
};

QToolButton *floatingButton(QWidget *parent, const char *name, const char *icon, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tip);
    button->setIcon(QIcon(iconPixmap(icon, material::white, 24)));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(56, 56);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, Look::AccentDisc);
    setRound(button, 56);
    return button;
}

// The failure's message (logged by UserError), or the empty text when the call succeeded.
template <typename T>
QCoro::Task<QString> messageOf(QCoro::Task<T> call)
{
    // The result of the call is dropped, only its outcome matters. Callers take the empty text as
    // success, which is also the contract of the dialogs' send, so this task can be handed to them
    // directly.
    std::exception_ptr failure;
    try {
        co_await call;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? UserError::getAndLogErrorMsg(failure) : QString();
}

// "label:" in bold in a column of fixed width, then the value.
void addDetailRow(QGridLayout *grid, const QString &label, const QString &value, const char *name)
{
    // The row count is the first index after the existing rows, so details stack in the order of
    // the calls. The labels have no parent yet; they get one when the grid is added to the
    // dialog's layout.
    const int row = grid->rowCount();
    auto *key = new QLabel(label + QLatin1Char(':'));
    QFont font = key->font();
    font.setBold(true);
    key->setFont(font);
    key->setFixedWidth(130);
    grid->addWidget(key, row, 0, Qt::AlignTop);
    auto *text = new QLabel(value);
    text->setObjectName(QLatin1String(name));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    grid->addWidget(text, row, 1);
}

QHBoxLayout *dialogTitle(QDialog *dialog, QVBoxLayout *layout, const char *icon, QRgb colour, const QString &title)
{
    dialog->setWindowTitle(title);
    auto *row = new QHBoxLayout();
    row->addWidget(iconLabel(dialog, icon, colour, 24));
    QLabel *label = makeDialogTitle(title, dialog, {.pixelSize = 18});
    row->addWidget(label, 1);
    layout->addLayout(row);
    return row;
}

} // namespace

UserListPage::UserListPage(std::shared_ptr<CloudAccount> account, QWidget *parent)
    : Page(tr2(QStringLiteral("User Management"), QStringLiteral("Gestion des utilisateurs")), parent)
    , _cloudStub(std::move(account))
{
    // The body is put together first, then the signals are connected, and only then does the first
    // load start, because rebuild and the load use nearly every widget made here.
    setObjectName(QStringLiteral("userListPage"));
    auto *body = new QWidget();
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto *header = new QWidget(body);
    header->setObjectName(QStringLiteral("userListHeader"));
    applyTopBarDecoration(header);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 10);
    auto *filterRow = new QHBoxLayout();
    m_filter = new QLineEdit(header);
    m_filter->setObjectName(QStringLiteral("filterField"));
    m_filter->setPlaceholderText(tr2(QStringLiteral("Search by email or role"), QStringLiteral("Rechercher par email ou rôle")));
    m_filter->setToolTip(tr2(QStringLiteral("Filter users"), QStringLiteral("Filtrer les utilisateurs")));
    m_filter->setAccessibleName(m_filter->toolTip());
    m_filter->addAction(QIcon(iconPixmap(line_icons::search, material::grey600)), QLineEdit::LeadingPosition);
    m_filter->setMinimumHeight(38);
    setLook(m_filter, Look::FilterField);
    filterRow->addWidget(m_filter, 1);
    m_clear = new QToolButton(header);
    m_clear->setObjectName(QStringLiteral("filterClearButton"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(QIcon(iconPixmap(line_icons::close, material::grey600)));
    // Hidden while the filter is empty; _onFilterChanged shows it with the first character.
    m_clear->hide();
    filterRow->addWidget(m_clear);
    headerLayout->addLayout(filterRow);

    auto *totalRow = new QHBoxLayout();
    totalRow->addWidget(iconLabel(header, line_icons::people, topTextColor, 18));
    m_total = new QLabel(header);
    m_total->setObjectName(QStringLiteral("totalUsers"));
    totalRow->addWidget(m_total);
    m_chip = new QFrame(header);
    m_chip->setObjectName(QStringLiteral("filteredChip"));
    setLook(m_chip, Look::FilterChip);
    auto *chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(8, 2, 10, 2);
    chipRow->addWidget(iconLabel(m_chip, line_icons::filter, material::white, 14));
    chipRow->addWidget(new QLabel(tr2(QStringLiteral("Filtered"), QStringLiteral("Filtré")), m_chip));
    totalRow->addWidget(m_chip);
    totalRow->addStretch(1);
    headerLayout->addLayout(totalRow);
    layout->addWidget(header);

    // The list, or the empty state.
    m_list = new QScrollArea(body);
    m_list->setObjectName(QStringLiteral("userList"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    auto *cards = new QWidget(m_list);
    m_cards = new QVBoxLayout(cards);
    // The bottom margin of 88 lets the last card scroll clear of the lower floating button, whose
    // upper edge is 16 + 56 = 72 pixels above the bottom.
    m_cards->setContentsMargins(12, 8, 12, 88);
    m_cards->setSpacing(8);
    m_loadingRow = new QWidget(cards);
    m_loadingRow->setObjectName(QStringLiteral("loadingRow"));
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    auto *progress = new QProgressBar(m_loadingRow);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    // The loading row and the stretch stay at the end of this layout for good; rebuild inserts the
    // cards in front of them. The stretch keeps a short list at the top.
    m_cards->addWidget(m_loadingRow);
    m_cards->addStretch(1);
    m_list->setWidget(cards);
    layout->addWidget(m_list, 1);

    m_empty = new QWidget(body);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(iconLabel(m_empty, line_icons::people, material::grey400, 64), 0, Qt::AlignHCenter);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    setTextStyle(m_emptyText, labelStyles::secondary, 16);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    layout->addWidget(m_empty, 1);

    // Floating buttons.
    auto *floating = new QWidget(body);
    auto *floatingLayout = new QVBoxLayout(floating);
    floatingLayout->setContentsMargins(0, 0, 0, 0);
    floatingLayout->setSpacing(12);
    QToolButton *create = floatingButton(floating, "createUserButton", line_icons::personAdd,
                                         tr2(QStringLiteral("Create New User"), QStringLiteral("Créer un nouvel utilisateur")));
    QToolButton *refresh = floatingButton(floating, "refreshButton", line_icons::refresh,
                                          tr2(QStringLiteral("Refresh"), QStringLiteral("Actualiser")));
    floatingLayout->addWidget(create);
    floatingLayout->addWidget(refresh);
    // Not leaked: the placer makes itself a child of the body.
    new FloatingPlacer(body, floating);
    setBody(body);

    QPointer<UserListPage> self(this);
    connect(create, &QToolButton::clicked, this, [self] { spawn(_createUser(self)); });
    connect(refresh, &QToolButton::clicked, this, [self] { spawn(_refreshUsers(self)); });
    // Clearing the field emits textChanged, so the button takes the same delayed path as typing.
    connect(m_clear, &QToolButton::clicked, m_filter, &QLineEdit::clear);
    connect(m_filter, &QLineEdit::textChanged, this, &UserListPage::_onFilterChanged);
    // A changed selection restarts the filter delay too, so the filter is not applied while the
    // user is still working in the field.
    connect(m_filter, &QLineEdit::selectionChanged, this, &UserListPage::_onFilterChanged);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserListPage::_onScroll);

    // Draws the initial state once. A QCoro task runs at once up to its first suspension, so
    // _loadUsers has already switched to the loading row before control returns to the event loop.
    rebuild();
    spawn(_loadUsers(self));
}

// The override applies to all pages, and an empty clock brings the real one back. Its values must
// be microseconds and already in scaled time, because now() returns them untouched.
void UserListPage::setClockForTesting(Clock clock)
{
    clockOverride() = std::move(clock);
}

qint64 UserListPage::now()
{
    if (const Clock &clock = clockOverride())
        return clock();
    const auto real = std::chrono::steady_clock::now().time_since_epoch();
    // Dividing by the time factor puts the clock on the same scale as the delays. With a factor of
    // 0.5, 3,000,000 real microseconds count as 6,000,000, so a wait shortened to half still
    // measures as its full length. A steady clock keeps changes of the system time out of the
    // comparison.
    return qint64(double(std::chrono::duration_cast<std::chrono::microseconds>(real).count()) / TimeFactor::get());
}

// Day and month are padded to two digits: 5 March 2024 gives "03/05/2024" in English and
// "05/03/2024" in French.
QString UserListPage::creationDate(const DateTime &time)
{
    // The dates of the grid and the forms in the same language: month first in English.
    const QString day = QStringLiteral("%1").arg(time.day(), 2, 10, QLatin1Char('0'));
    const QString month = QStringLiteral("%1").arg(time.month(), 2, 10, QLatin1Char('0'));
    const QString year = QString::number(time.year());
    return tr2(month + QLatin1Char('/') + day + QLatin1Char('/') + year, day + QLatin1Char('/') + month + QLatin1Char('/') + year);
}

// ---------------------------------------------------------------------------------------------
// Loading

QCoro::Task<std::optional<UserListResponse>> UserListPage::listPage(QPointer<UserListPage> self, int page)
{
    // The page must exist at the call, as both callers check: it is used here before the first
    // co_await. What the request needs is copied now, because the page may be destroyed while the
    // answer is on its way.
    const CloudStub stub = self->_cloudStub;
    // No filter is passed as an absent value, not as an empty text.
    const std::optional<QString> filter =
        self->m_appliedFilter.isEmpty() ? std::nullopt : std::optional<QString>(self->m_appliedFilter);
    auto operation = [stub, filter, page] {
        return stub.getUserService().listUsers(filter, page, QString::fromLatin1(kSortKey));
    };
    std::exception_ptr failure;
    try {
        UserListResponse answer = co_await stub.callService(std::move(operation));
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is dealt with completely here: the gate is opened, the loading row removed and the
    // message shown. After a success m_loading stays set, and the caller clears it once it has
    // stored the answer.
    if (self) {
        self->m_loading = false;
        self->rebuild();
        self->showFailure(failure);
    }
    // Tells the caller that there is nothing to store and nothing left to report.
    co_return std::nullopt;
}

QCoro::Task<> UserListPage::_loadUsers(QPointer<UserListPage> self)
{
    // A load that is already running turns this call into a no-op.
    if (!self || self->m_loading)
        co_return;
    // Set before rebuild, which shows the loading row on its account, and before the co_await, so
    // that scroll events during the request find the gate closed.
    self->m_loading = true;
    self->rebuild();
    const std::optional<UserListResponse> answer = co_await listPage(self, 0);
    if (!self || !answer)
        co_return;
    // The first page replaces the list. The total is taken over only here; later pages leave it as
    // it is.
    self->m_users = answer->users;
    self->m_currentPage = 0;
    self->m_morePages = answer->hasNextPage();
    self->m_totalUsers = answer->totalItems;
    self->m_loading = false;
    self->rebuild();
}

QCoro::Task<> UserListPage::_loadMoreUsers(QPointer<UserListPage> self)
{
    // Scroll events can arrive in quick succession; these tests let just one of them through and
    // stop at the last page.
    if (!self || self->m_loading || !self->m_morePages)
        co_return;
    self->m_loading = true;
    self->rebuild();
    // Pages count from 0. After _loadUsers m_currentPage is 0, so the first call from here asks
    // for page 1.
    const std::optional<UserListResponse> answer = co_await listPage(self, self->m_currentPage + 1);
    if (!self || !answer)
        co_return;
    self->m_users.append(answer->users);
    // Advanced only after the answer has been stored, so a page that failed is asked for again at
    // the next scroll.
    ++self->m_currentPage;
    self->m_morePages = answer->hasNextPage();
    self->m_loading = false;
    self->rebuild();
}

QCoro::Task<> UserListPage::_refreshUsers(QPointer<UserListPage> self)
{
    if (!self)
        co_return;
    // The cards disappear at once, before the answer is there. The applied filter is kept, so the
    // reload shows the same selection of users.
    self->m_users.clear();
    self->m_currentPage = 0;
    self->m_morePages = true;
    self->rebuild();
    co_await _loadUsers(self);
}

void UserListPage::_onScroll()
{
    const QScrollBar *bar = m_list->verticalScrollBar();
    // Loading begins a little before the end: were the distance 200 and the maximum 1000, it would
    // start at a value of 800. The two flags are tested again in _loadMoreUsers; testing them here
    // spares a coroutine for each step of the scroll bar.
    if (bar->value() >= bar->maximum() - kLoadMoreDistance && !m_loading && m_morePages)
        spawn(_loadMoreUsers(this));
}

void UserListPage::_onFilterChanged()
{
    m_clear->setVisible(!m_filter->text().isEmpty());
    // The time has to be stored before the check starts, since the check measures its wait from
    // it. The increased counter gives each change its own number, by which a check recognises that
    // it has been overtaken.
    m_lastFilterChange = now();
    spawn(checkFilterLater(this, ++m_filterChanges));
}

QCoro::Task<> UserListPage::checkFilterLater(QPointer<UserListPage> self, quint64 change)
{
    // Each change starts one of these checks. The wait is measured from the latest change, not
    // from the check's own, so while the user goes on typing the earlier checks wake up, find too
    // little time passed and end.
    constexpr qint64 kDelayUs = std::chrono::duration_cast<std::chrono::microseconds>(kFilterDelay).count();
    co_await delay(kFilterDelay);
    while (self && self->m_lastFilterChange) {
        const qint64 waited = now() - *self->m_lastFilterChange;
        // Enough quiet time has passed, so the text is final for now. If several checks get this
        // far, the later ones do no harm: _applyFilter returns when the filter is already applied.
        if (waited >= kDelayUs) {
            self->_applyFilter();
            co_return;
        }
        // A timer may fire a little early (coarse timers, the scaled delay's rounding): the check
        // of the latest change waits the rest, so that the last change is always applied.
        if (change != self->m_filterChanges)
            co_return;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // Converts the rest back from scaled microseconds to real milliseconds. With 2,500 left
        // and a factor of 0.5 that is 1.25, rounded up to 2, so the timer does not undershoot
        // again; the minimum of 1 keeps the loop from spinning on a zero timeout.
        const double restMs = double(kDelayUs - waited) / 1000.0 * TimeFactor::get();
        timer.start(std::max(1, int(std::ceil(restMs))));
        co_await timer;
    }
}

void UserListPage::_applyFilter()
{
    const QString filter = m_filter->text().trimmed();
    // Compared after trimming, so typing a blank after "ann" or merely selecting text does not
    // reload the list.
    if (filter == m_appliedFilter)
        return;
    // Set before the load, because listPage reads the filter from here and not from the input
    // field.
    m_appliedFilter = filter;
    m_users.clear();
    m_currentPage = 0;
    m_morePages = true;
    rebuild();
    spawn(_loadUsers(this));
}

// ---------------------------------------------------------------------------------------------
// Creation, modification, deletion, details

QCoro::Task<> UserListPage::_createUser(QPointer<UserListPage> self)
{
    if (!self)
        co_return;
    // The copy keeps the service reachable for the dialog's call without going through the page.
    const CloudStub stub = self->_cloudStub;
    // An ordinary function that returns a task, not a coroutine itself: the stub and the values
    // are copied into the operation, so nothing refers to this lambda or its parameters once it
    // has returned.
    auto send = [stub](CreateUserDialog::Values values) {
        auto operation = [stub, values] {
            return stub.getUserService().createUser(values.username, values.email, values.password);
        };
        return messageOf(stub.callService(std::move(operation)));
    };
    // The dialog is a child of the page and goes with it, hence the QPointer and the test before
    // deleteLater.
    QPointer<CreateUserDialog> dialog = new CreateUserDialog(std::move(send), self);
    const int result = co_await showDialog(dialog, false);
    if (dialog)
        dialog->deleteLater();
    // Accepted means that the service call has succeeded, because confirm accepts the dialog only
    // then. Failures have been shown inside the dialog.
    if (!self || result != QDialog::Accepted)
        co_return;
    SnackBar::show(self, tr2(QStringLiteral("User created successfully"), QStringLiteral("Utilisateur créé avec succès")),
                   SnackBar::Kind::success, kSuccessDuration);
    // The list is reloaded instead of inserting the new user, as its place depends on the
    // service's order and on the filter.
    spawn(_refreshUsers(self));
}

namespace {

// The modification's call; on success the page shows the user as the service returned it.
QCoro::Task<QString> modifyCall(CloudStub stub, qint64 id, ModifyUserDialog::Changes changes,
                                std::function<void(const User &)> onModified)
{
    // The parameters are taken by value and so live in the coroutine's frame for as long as the
    // call runs. Unset optionals are passed on as they are.
    auto operation = [stub, id, changes] {
        return stub.getUserService().modifyUser(id, changes.username, changes.email, changes.password, changes.role);
    };
    std::exception_ptr failure;
    try {
        const User modified = co_await stub.callService(std::move(operation));
        // Runs before the empty text is returned, so the card already shows the new values when
        // the dialog closes.
        onModified(modified);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? UserError::getAndLogErrorMsg(failure) : QString();
}

} // namespace

QCoro::Task<> UserListPage::_modifyUser(QPointer<UserListPage> self, User user)
{
    if (!self)
        co_return;
    const CloudStub stub = self->_cloudStub;
    // The page is tested inside the callback, since it may have gone by the time the service
    // answers.
    auto onModified = [self](const User &modified) {
        if (!self)
            return;
        // The user is matched by id because the list may have been reloaded in the meantime. If
        // the user is no longer in it, nothing is replaced. The position in the list stays the
        // same until the next load.
        for (User &shown : self->m_users) {
            if (shown.id == modified.id) {
                shown = modified;
                break;
            }
        }
        self->rebuild();
    };
    // Only the id of the user goes into the request; the dialog gets its own copy of the user to
    // compare the input with.
    auto send = [stub, id = user.id, onModified](ModifyUserDialog::Changes changes) {
        return modifyCall(stub, id, std::move(changes), onModified);
    };
    QPointer<ModifyUserDialog> dialog = new ModifyUserDialog(user, std::move(send), self);
    const int result = co_await showDialog(dialog, false);
    if (dialog)
        dialog->deleteLater();
    if (!self || result != QDialog::Accepted)
        co_return;
    SnackBar::show(self, tr2(QStringLiteral("User modified successfully"), QStringLiteral("Utilisateur modifié avec succès")),
                   SnackBar::Kind::success, kSuccessDuration);
}

QCoro::Task<> UserListPage::_confirmDeleteUser(QPointer<UserListPage> self, User user)
{
    if (!self)
        co_return;
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("deleteUserDialog"));
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    dialogTitle(dialog, layout, line_icons::warning, material::red,
                tr2(QStringLiteral("Confirm Delete"), QStringLiteral("Confirmer la suppression")));
    // The label renders rich text, so the user's values and the translated texts are escaped: a
    // username "a<b" goes in as "a&lt;b" and appears as it was typed. Only the tags written here
    // act as markup.
    QString html = tr2(QStringLiteral("Are you sure you want to delete this user?"),
                       QStringLiteral("Êtes-vous sûr de vouloir supprimer cet utilisateur ?"))
                       .toHtmlEscaped()
        + QStringLiteral("<br><br><b>") + usernameText().toHtmlEscaped() + QStringLiteral(":</b> ")
        + user.username.toHtmlEscaped() + QStringLiteral("<br><b>Email:</b> ") + user.email.toHtmlEscaped();
    auto *text = new QLabel(html, dialog);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (user.isAdmin()) {
        auto *warning = new QLabel(tr2(QStringLiteral("Warning: This is an admin user!"),
                                       QStringLiteral("Attention : C'est un utilisateur administrateur !")),
                                   dialog);
        warning->setObjectName(QStringLiteral("adminWarning"));
        setTextStyle(warning, LabelStyle{material::orange, 0, false, true});
        layout->addWidget(warning);
    }
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Neither button reacts to Enter unless it has the focus, so a stray key press does not delete
    // anyone.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *remove = new QPushButton(tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer")), dialog);
    remove->setObjectName(QStringLiteral("confirmButton"));
    remove->setAutoDefault(false);
    setLook(remove, Look::DangerButton);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(remove);
    layout->addLayout(buttons);

    const int answer = co_await showDialog(dialog, true);
    if (dialog)
        dialog->deleteLater();
    // A dialog that is rejected ends here, before any request is made.
    if (answer != QDialog::Accepted || !self)
        co_return;
    // Unlike in the create and modify dialogs, the request starts after the dialog has closed, so
    // _deleteUser reports a failure in the snack bar.
    co_await _deleteUser(self, user);
}

QCoro::Task<> UserListPage::_deleteUser(QPointer<UserListPage> self, User user)
{
    if (!self)
        co_return;
    const CloudStub stub = self->_cloudStub;
    auto operation = [stub, id = user.id] { return stub.getUserService().deleteUser(id); };
    const QString failure = co_await messageOf(stub.callService(std::move(operation)));
    if (!self)
        co_return;
    // On failure the list is left untouched, as the user still has to be in it.
    if (!failure.isEmpty()) {
        SnackBar::show(self, failure, SnackBar::Kind::failure, kFailureDuration);
        co_return;
    }
    SnackBar::show(self, tr2(QStringLiteral("User deleted successfully"), QStringLiteral("Utilisateur supprimé avec succès")),
                   SnackBar::Kind::success, kSuccessDuration);
    // The card goes first, then the refresh fetches the list again, and with it the total, which
    // is taken only from a first page.
    self->m_users.removeIf([id = user.id](const User &shown) { return shown.id == id; });
    self->rebuild();
    spawn(_refreshUsers(self));
}

QCoro::Task<> UserListPage::_showUserDetails(QPointer<UserListPage> self, User user)
{
    if (!self)
        co_return;
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("userDetailsDialog"));
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    dialogTitle(dialog, layout, user.isAdmin() ? line_icons::shield : line_icons::person, user.isAdmin() ? material::orange : material::blue,
                user.email);
    auto *grid = new QGridLayout();
    addDetailRow(grid, QStringLiteral("ID"), QString::number(user.id), "detailId");
    addDetailRow(grid, usernameText(), user.username, "detailUsername");
    addDetailRow(grid, QStringLiteral("Email"), user.email, "detailEmail");
    // The role is shown as the service gave it, including a "ROLE_" prefix, while the card shows a
    // translated word.
    addDetailRow(grid, tr2(QStringLiteral("Role"), QStringLiteral("Rôle")), user.role, "detailRole");
    // A user without a creation date gets no such row.
    if (user.createdAt)
        addDetailRow(grid, createdText(), creationDate(*user.createdAt), "detailCreated");
    layout->addLayout(grid);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *close = new QPushButton(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    // The result is not looked at, so closing by the button or in another way makes no difference.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    co_await showDialog(dialog, true);
    if (dialog)
        dialog->deleteLater();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void UserListPage::showFailure(std::exception_ptr failure)
{
    // Takes the stored exception, not a text, so that UserError can both log it and word the
    // message.
    SnackBar::show(this, UserError::getAndLogErrorMsg(failure), SnackBar::Kind::failure, kFailureDuration);
}

QFrame *UserListPage::_buildUserTile(const User &user)
{
    // Created without a parent; rebuild gives it one and thereby takes care of its ownership.
    auto *card = new UserCard();
    // rebuild finds the old cards by this name, so a card named otherwise would stay on the page
    // for good.
    card->setObjectName(QStringLiteral("userCard"));
    card->setProperty("userId", user.id);
    card->setCursor(Qt::PointingHandCursor);
    setLook(card, Look::Card);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 8, 10);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *email = makeTopbarTitle(user.email, card);
    email->setObjectName(QStringLiteral("cardEmail"));
    QFont bold = email->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    email->setFont(bold);
    texts->addWidget(email);

    auto *second = new QHBoxLayout();
    auto *username = makeTopbarTitle(user.username, card);
    username->setObjectName(QStringLiteral("cardUsername"));
    QPalette palette = username->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(material::grey600));
    username->setPalette(palette);
    second->addWidget(username, 1);
    auto *role = new QLabel(roleText(user), card);
    role->setObjectName(QStringLiteral("cardRole"));
    setLook(role, user.isAdmin() ? Look::AdminRoleBadge : Look::UserRoleBadge);
    second->addWidget(role);
    second->addStretch(1);
    texts->addLayout(second);
    if (user.createdAt) {
        auto *created = new QLabel(createdText() + QStringLiteral(": ") + creationDate(*user.createdAt), card);
        created->setObjectName(QStringLiteral("cardCreated"));
        setTextStyle(created, labelStyles::caption);
        texts->addWidget(created);
    }
    row->addLayout(texts, 1);

    // The handlers capture a copy of the user, not a reference into m_users, because that list may
    // be replaced while a dialog is open. A dialog therefore shows the user as of the moment the
    // card was made.
    QPointer<UserListPage> self(this);
    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("editUserButton"));
    edit->setAutoRaise(true);
    edit->setIcon(QIcon(iconPixmap(line_icons::pencil, material::deepPurple)));
    connect(edit, &QToolButton::clicked, this, [self, user] { spawn(_modifyUser(self, user)); });
    row->addWidget(edit);
    auto *remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("deleteUserButton"));
    remove->setAutoRaise(true);
    remove->setIcon(QIcon(iconPixmap(line_icons::bin, material::red)));
    connect(remove, &QToolButton::clicked, this, [self, user] { spawn(_confirmDeleteUser(self, user)); });
    row->addWidget(remove);
    card->onPressed = [self, user] { spawn(_showUserDetails(self, user)); };
    return card;
}

void UserListPage::rebuild()
{
    // Draws everything from the fields and keeps no state of its own, so it may be called after
    // any change, and has to be: nothing else updates the cards. It asks the service for nothing.
    m_total->setText(tr2(QStringLiteral("Total users: "), QStringLiteral("Total des utilisateurs : "))
                     + QString::number(m_totalUsers));
    m_chip->setVisible(!m_appliedFilter.isEmpty());

    QWidget *cards = m_list->widget();
    // Only direct children are searched, and the list is a snapshot, so the cards can be detached
    // while it is walked.
    const QList<QFrame *> shown = cards->findChildren<QFrame *>(QStringLiteral("userCard"), Qt::FindDirectChildrenOnly);
    // The card of each user is made again; the container stays, and with it the scroll position.
    for (QFrame *card : shown) {
        // Detaching takes the card out of the layout and out of later searches at once. Without a
        // parent it would be a window of its own, hence the hide() first. Deletion is deferred
        // because rebuild may run while a handler of this card or its buttons is still on the
        // stack.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    // Counts from the front, so that with three users the cards take positions 0 to 2 and the
    // loading row and the stretch follow at 3 and 4.
    int at = 0;
    for (const User &user : std::as_const(m_users)) {
        QFrame *card = _buildUserTile(user);
        card->setParent(cards);
        m_cards->insertWidget(at++, card);
        // Changing the parent hides a widget, so the card has to be shown explicitly.
        card->show();
    }
    m_loadingRow->setVisible(m_loading);
    // An empty list that is being loaded still counts as shown, since the loading row lives inside
    // it. The empty state appears only when there are no users and no load is running, so exactly
    // one of the two widgets is set visible.
    const bool listShown = !m_users.isEmpty() || m_loading;
    m_list->setVisible(listShown);
    m_empty->setVisible(!listShown);
    // Goes by the applied filter, not by the text in the field, so the message fits the request
    // that gave the empty result rather than input still waiting for its delay.
    m_emptyText->setText(!m_appliedFilter.isEmpty()
                             ? tr2(QStringLiteral("No users match your filter"),
                                   QStringLiteral("Aucun utilisateur ne correspond à votre filtre"))
                             : tr2(QStringLiteral("No users found"), QStringLiteral("Aucun utilisateur trouvé")));
}

} // namespace tabulon
