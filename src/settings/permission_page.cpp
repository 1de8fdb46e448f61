/*
 * Lists who may use a spreadsheet, adds and revokes permissions and, for admins, switches public
 * access. Calls to the store go through inFrame(), except the silent loadPublicStatus(); the
 * answers land in m_permissions and m_isPublic, from which rebuildList() and refresh() draw the
 * page. Granting and revoking do not patch the list but load it again, and that load also ends
 * their busy state. The page can close during a wait, so the coroutines test a QPointer to it
 * before they go on using its members.
 */
#include "settings/permission_page.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "settings/page_action_frame.h"
#include "settings/settings_shell.h"
#include "ui_kit/theme_styles.h"
#include "widgets/settings_widgets.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// The order is that of the combo box entries, whose index is turned back into a type through this
// array.
constexpr PermissionType kTypes[] = {PermissionType::view, PermissionType::edit, PermissionType::admin};

} // namespace

// Reads the admin flag once, so the settings shell must exist before the page, and a later change
// of role does not alter an open page.
PermissionPage::PermissionPage(std::shared_ptr<FrontStore> frontStore, QString spreadsheetId, QWidget *parent)
    : Page(tr2("Manage Permissions", "Gérer les autorisations"), parent)
    , m_backStore(frontStore->backStore())
    , m_spreadsheetId(std::move(spreadsheetId))
    , m_admin(SettingsShell::instance()->isAdmin())
{
    setObjectName(QStringLiteral("permissionPage"));
    m_body = std::make_unique<PageBody>();
    QWidget *column = m_body->scroll->widget();
    QVBoxLayout *layout = m_body->column;

    // The add card.
    QFrame *addCard = makeCard(column, "addPermissionCard");
    auto *addLayout = new QVBoxLayout(addCard);
    addLayout->setContentsMargins(16, 16, 16, 16);
    addLayout->addWidget(makeHeading(tr2("Add Permission", "Ajouter une autorisation"), addCard));
    auto *emailCaption = new QLabel(tr2("User Email", "Email de l'utilisateur"), addCard);
    addLayout->addWidget(emailCaption);
    m_email = new QLineEdit(addCard);
    m_email->setObjectName(QStringLiteral("permissionEmailField"));
    m_email->setPlaceholderText(tr2("Enter user email", "Entrez l'email de l'utilisateur"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailCaption->setBuddy(m_email);
    addLayout->addWidget(m_email);
    auto *levelCaption = new QLabel(tr2("Permission Level", "Niveau d'autorisation"), addCard);
    addLayout->addWidget(levelCaption);
    m_level = new QComboBox(addCard);
    m_level->setObjectName(QStringLiteral("permissionLevelCombo"));
    for (const PermissionType type : kTypes)
        m_level->addItem(getPermissionLevelLabel(type));
    levelCaption->setBuddy(m_level);
    // activated reports the user's choices, not the entry the combo box opens on. That is index 0,
    // view, so m_selected has to start as the same type.
    connect(m_level, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(std::size(kTypes)))
            m_selected = kTypes[index];
    });
    addLayout->addWidget(m_level);
    m_add = new QPushButton(tr2("Add", "Ajouter"), addCard);
    m_add->setObjectName(QStringLiteral("addPermissionButton"));
    // Measured while the button still has its text: refresh() empties the text during loading, and
    // the button would otherwise shrink around the progress circle.
    m_add->setMinimumWidth(m_add->sizeHint().width() + 16);
    // A layout on the button itself, which centres the progress circle where the text was.
    auto *addButtonRow = new QHBoxLayout(m_add);
    addButtonRow->setContentsMargins(0, 0, 0, 0);
    m_addProgress = new ProgressCircle(16, m_add);
    m_addProgress->setObjectName(QStringLiteral("addPermissionProgress"));
    addButtonRow->addWidget(m_addProgress, 0, Qt::AlignCenter);
    connect(m_add, &QPushButton::clicked, this, [this] { spawn(grantPermission()); });
    addLayout->addWidget(m_add, 0, Qt::AlignRight);
    layout->addWidget(addCard);

    m_banner = new ErrorBanner(column);
    layout->addWidget(m_banner);

    // For other users m_publicSwitch and m_publicProgress stay null; refresh() tests the switch
    // before it uses either.
    if (m_admin) {
        QFrame *publicCard = makeCard(column, "publicAccessCard");
        auto *publicRow = new QHBoxLayout(publicCard);
        publicRow->setContentsMargins(16, 12, 16, 12);
        auto *texts = new QVBoxLayout();
        texts->addWidget(new QLabel(tr2("Public Access", "Accès public"), publicCard));
        auto *hint = new QLabel(tr2("Allow anyone to view this spreadsheet", "Permettre à tout le monde de voir ce tableur"),
                                publicCard);
        setTextStyle(hint, labelStyles::caption);
        texts->addWidget(hint);
        publicRow->addLayout(texts, 1);
        m_publicSwitch = new QCheckBox(publicCard);
        m_publicSwitch->setObjectName(QStringLiteral("publicAccessSwitch"));
        // clicked comes from the user's action and not from setChecked(), so refresh() can write
        // the state without starting a call.
        connect(m_publicSwitch, &QCheckBox::clicked, this, [this](bool value) { spawn(togglePublicAccess(value)); });
        publicRow->addWidget(m_publicSwitch);
        m_publicProgress = new ProgressCircle(16, publicCard);
        m_publicProgress->setObjectName(QStringLiteral("publicAccessProgress"));
        publicRow->addWidget(m_publicProgress);
        layout->addWidget(publicCard);
    }

    auto *heading = makeHeading(tr2("Permissions", "Autorisations"), column);
    heading->setObjectName(QStringLiteral("permissionsHeading"));
    layout->addWidget(heading);
    m_list = m_body->addList();
    // The cast is unchecked: the list's layout has to be a QVBoxLayout.
    m_listLayout = static_cast<QVBoxLayout *>(m_list->layout());
    setBody(m_body->widget);

    rebuildList();
    refresh();
    // Stays last: the task runs eagerly, so its first part already calls refresh() inside this
    // constructor and needs the widgets in place.
    spawn(loadData());
}

PermissionPage::~PermissionPage() = default;

QString PermissionPage::getPermissionLevelLabel(PermissionType type)
{
    switch (type) {
    case PermissionType::view:
        return tr2("Viewer", "Lecteur");
    case PermissionType::edit:
        return tr2("Editor", "Éditeur");
    case PermissionType::admin:
        return tr2("Admin", "Administrateur");
    }
    // Reached only by a value outside the enumeration, which gets an empty label. Without a
    // default branch, compilers can warn here when a type is added.
    return {};
}

QCoro::Task<> PermissionPage::loadData()
{
    // Both start at once (tasks run eagerly) and touch different fields.
    std::optional<QCoro::Task<>> publicStatus;
    // Started before the wait for the permissions, so the two requests overlap instead of
    // following one another.
    if (m_admin)
        publicStatus.emplace(loadPublicStatus());
    co_await loadPermissions();
    // Uses only the local task, so it does not matter whether the page closed during the first
    // wait. loadPublicStatus() catches its own failures and throws none here.
    if (publicStatus)
        co_await std::move(*publicStatus);
}

QCoro::Task<> PermissionPage::loadPermissions()
{
    QPointer<PermissionPage> self(this);
    // The call captures copies of the store pointer and the identifier, so it does not depend on
    // the page while it runs.
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    // Named before the co_await: g++ 12 destroys a temporary callable inside one twice.
    std::function<QCoro::Task<QList<SpreadsheetPermissionDTO>>()> call = [backStore, id] {
        return backStore->getPermissions(id);
    };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = loadingFrame();
    std::optional<QList<SpreadsheetPermissionDTO>> permissions =
        co_await inFrame<QList<SpreadsheetPermissionDTO>>(owner, std::move(callFrame), std::move(call));
    // Two separate cases: after a failure there is no value and inFrame() has already shown the
    // message and ended the busy state; after a success the page may still have closed, as
    // inFrame() returns the result regardless. A failed reload leaves the earlier list in place.
    if (!permissions || !self)
        co_return;
    m_permissions = std::move(*permissions);
    rebuildList();
    // inFrame() leaves the page busy after a success. Ending it after rebuildList() means that the
    // progress indicator gives way to a list that is already filled.
    setLoading(false);
}

QCoro::Task<> PermissionPage::loadPublicStatus()
{
    QPointer<PermissionPage> self(this);
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    try {
        const SpreadsheetDTO spreadsheet = co_await backStore->getSpreadsheetById(m_spreadsheetId);
        if (!self)
            co_return;
        // Until this arrives the switch shows the initial state of m_isPublic.
        m_isPublic = spreadsheet.isPublic;
        refresh();
    } catch (...) {
        // The switch stays off; nothing to tell the user.
        Logger::debug(QStringLiteral("loadPublicStatus failed"));
    }
}

QCoro::Task<> PermissionPage::grantPermission()
{
    const QString email = m_email->text().trimmed();
    // An empty address is ignored without a message. The loading test also covers calls that do
    // not come through the disabled button.
    if (email.isEmpty() || m_loading)
        co_return;
    QPointer<PermissionPage> self(this);
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    // Taken before the wait, so a change in the combo box while the call runs does not alter what
    // is granted.
    const PermissionType type = m_selected;
    std::function<QCoro::Task<>()> call = [backStore, id, email, type] {
        return backStore->grantPermission(id, email, type);
    };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = loadingFrame();
    const bool granted = co_await inFrame(owner, std::move(callFrame), std::move(call));
    if (!granted || !self)
        co_return;
    // Cleared only after a success; a failure leaves the address in the field for another try.
    m_email->clear();
    SnackBar::show(this, tr2("Permission granted successfully", "Autorisation accordée avec succès"),
                   SnackBar::Kind::success, std::chrono::seconds(2));
    // The page is still busy from the grant; this load keeps it so and then ends it, whether it
    // succeeds or fails.
    co_await loadPermissions();
}

// Takes the permission by value: the card that started this, and the list entry behind it, can be
// replaced while the coroutine waits.
QCoro::Task<> PermissionPage::revokePermission(SpreadsheetPermissionDTO permission)
{
    QPointer<PermissionPage> self(this);
    const QString label = getPermissionLevelLabel(permission.permissionType);
    ConfirmDialog::Config config;
    config.title = tr2("Warning", "Avertissement");
    config.text = tr2(QStringLiteral("Are you sure you want to revoke ") + label + QStringLiteral(" permission from ")
                          + permission.email + QStringLiteral("?"),
                      QString::fromUtf8("Êtes-vous sûr de vouloir révoquer l'autorisation ") + label + QStringLiteral(" de ")
                          + permission.email + QStringLiteral(" ?"));
    config.confirmText = tr2("Revoke", "Révoquer");
    const bool confirmed = co_await ConfirmDialog::ask(this, config);
    // The page can close while the question is open, so a confirmation alone is not enough to go
    // on.
    if (!confirmed || !self)
        co_return;
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    // The store is given the user name, while the question and the card show the email address.
    const QString username = permission.username;
    std::function<QCoro::Task<>()> call = [backStore, id, username] { return backStore->revokePermission(id, username); };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = loadingFrame();
    const bool revoked = co_await inFrame(owner, std::move(callFrame), std::move(call));
    if (!revoked || !self)
        co_return;
    SnackBar::show(this, tr2("Permission revoked successfully", "Autorisation révoquée avec succès"),
                   SnackBar::Kind::success, std::chrono::seconds(2));
    co_await loadPermissions();
}

// `value` is the state asked for; m_isPublic changes only with the store's answer. From off, a
// click passes true, setBusy(true) hides the switch and sets it back to off, and a success turns
// it on. After a failure, setBusy(false) shows it again, still off.
QCoro::Task<> PermissionPage::togglePublicAccess(bool value)
{
    QPointer<PermissionPage> self(this);
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    // Has its own busy flag, so the add button and the list stay usable while the switch waits.
    PageActionFrame frame{
        .setBusy = [this](bool busy) {
            m_togglingPublic = busy;
            refresh();
        },
        .setError = [this](std::optional<QString> message) { setErrorMessage(std::move(message)); },
        // The switch keeps the message of an earlier failure.
        .clearsError = false,
    };
    std::function<QCoro::Task<SpreadsheetDTO>()> call = [backStore, id, value] {
        return backStore->setPublicAccess(id, value);
    };
    const QPointer<QObject> owner(this);
    const std::optional<SpreadsheetDTO> spreadsheet =
        co_await inFrame<SpreadsheetDTO>(owner, std::move(frame), std::move(call));
    if (!spreadsheet || !self)
        co_return;
    // Takes the state the store returned, not the one asked for.
    m_isPublic = spreadsheet->isPublic;
    // inFrame() ends the busy state only after a failure, so a success has to do it here, before
    // refresh() shows the switch again.
    m_togglingPublic = false;
    refresh();
    SnackBar::show(this, value ? tr2("Public access enabled", "Accès public activé")
                               : tr2("Public access disabled", "Accès public désactivé"),
                   SnackBar::Kind::success, std::chrono::seconds(2));
}

// Shared by loading, granting and revoking, and clears the earlier message by default. The
// callbacks hold a bare `this`, so they may run only while the page exists: inFrame() calls them
// before the call starts and, later, after testing its page pointer.
PageActionFrame PermissionPage::loadingFrame()
{
    return PageActionFrame{
        .setBusy = [this](bool busy) { setLoading(busy); },
        .setError = [this](std::optional<QString> message) { setErrorMessage(std::move(message)); },
    };
}

void PermissionPage::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void PermissionPage::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    // Written straight to the banner, as refresh() does not touch it.
    m_banner->setMessage(m_errorMessage);
}

// Shows the state: the progress indicator alone before the first answer, the add button busy
// while loading, the switch or its progress.
void PermissionPage::refresh()
{
    // An answer with no entries still sets m_permissions, so later loads keep the list in view and
    // show their progress in the add button alone.
    m_body->showProgress(m_loading && !m_permissions);
    m_add->setEnabled(!m_loading);
    m_add->setText(m_loading ? QString() : tr2("Add", "Ajouter"));
    m_addProgress->setVisible(m_loading);
    if (m_publicSwitch) {
        // Keeps listeners from taking this programmatic change for one made by the user.
        const QSignalBlocker blocker(m_publicSwitch);
        m_publicSwitch->setChecked(m_isPublic);
        m_publicSwitch->setVisible(!m_togglingPublic);
        m_publicProgress->setVisible(m_togglingPublic);
    }
}

void PermissionPage::rebuildList()
{
    clearList(m_listLayout);
    // Not loaded yet and loaded but empty draw the same card; before the first answer the progress
    // indicator stands in its place.
    if (!m_permissions || m_permissions->isEmpty()) {
        QFrame *empty = makeCard(m_list, "noPermissionsCard");
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(16, 24, 16, 24);
        auto *text = new QLabel(tr2("No permissions configured yet", "Aucune autorisation configurée"), empty);
        text->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(text);
        m_listLayout->addWidget(empty);
        // A child added to a parent already on screen is not visible by itself; this shows the
        // card at once.
        empty->show();
        return;
    }
    for (const SpreadsheetPermissionDTO &permission : *m_permissions) {
        QFrame *card = makeCard(m_list, "permissionCard");
        // Tells the cards apart, as they all share one object name.
        card->setProperty("email", permission.email);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 8, 8, 8);
        // The first character in upper case, so "ann" gives "A"; a missing address gives "?".
        auto *avatar = new QLabel(permission.email.isEmpty() ? QStringLiteral("?") : permission.email.left(1).toUpper(), card);
        avatar->setObjectName(QStringLiteral("permissionAvatar"));
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setFixedSize(40, 40);
        setLook(avatar, Look::Avatar);
        setRound(avatar, 40);
        row->addWidget(avatar);
        auto *texts = new QVBoxLayout();
        auto *title = new QLabel(permission.email, card);
        title->setObjectName(QStringLiteral("permissionEmail"));
        // Keeps an address with markup characters from being rendered as rich text.
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        auto *subtitle = new QLabel(getPermissionLevelLabel(permission.permissionType), card);
        subtitle->setObjectName(QStringLiteral("permissionLevel"));
        setTextStyle(subtitle, labelStyles::secondary);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *revoke = new QToolButton(card);
        revoke->setObjectName(QStringLiteral("revokeButton"));
        revoke->setToolTip(tr2("Revoke", "Révoquer"));
        revoke->setAutoRaise(true);
        revoke->setIcon(QIcon(lineIcon(line_icons::bin, QColor::fromRgba(material::red), 20)));
        revoke->setIconSize(QSize(20, 20));
        // Captures a copy: the loop's reference points into m_permissions, which a reload
        // replaces.
        connect(revoke, &QToolButton::clicked, this, [this, permission] { spawn(revokePermission(permission)); });
        row->addWidget(revoke);
        m_listLayout->addWidget(card);
        card->show();
    }
}

} // namespace tabulon
