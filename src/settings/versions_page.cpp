/*
 * Shows the saved versions of a spreadsheet as foldable cards and runs the service calls behind
 * their buttons as coroutines. State lives in a few members: the loaded list, the loading and
 * creating flags, the busy version's id, the expanded ids and the error. rebuildList creates the
 * cards from the list, and refresh then applies the other state to the existing widgets, so a
 * rebuild is followed by a refresh. Each service call goes through inFrame with a frame that
 * reports busy state and errors back to the page. The page can be deleted during a co_await, so
 * each coroutine holds a QPointer to it and checks that before touching members again.
 */
#include "settings/versions_page.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "settings/copy_spreadsheet_dialog.h"
#include "settings/page_action_frame.h"
#include "settings/settings_shell.h"
#include "widgets/settings_widgets.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "utils/date_formatter.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// Shape markup for lineIcon: two strokes of 14 units that cross at (12, 12).
constexpr const char *kPlusIcon = "<path d='M12 5v14M5 12h14'/>";
constexpr const char *kHistoryIcon = "<path d='M3.5 12a8.5 8.5 0 1 0 2.5-6'/><path d='M3 4v4h4'/><path d='M12 8v4.5l3 2'/>";

// `look` is one of the action texts' looks (OrangeActionText, BlueActionText, RedActionText).
QPushButton *actionButton(const QString &text, const char *objectName, Look look, QStyle::StandardPixmap icon,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setFlat(true);
    // The icon comes from the parent's style, so `parent` must not be null.
    button->setIcon(parent->style()->standardIcon(icon));
    setLook(button, look);
    return button;
}

} // namespace

// `frontStore` must not be null, as it is dereferenced at once for its back store. The widgets are
// built first because rebuildList needs the list's layout and refresh needs the body, the create
// button and its progress circle; the first load starts last, when its busy state has something to
// act on.
VersionsPage::VersionsPage(std::shared_ptr<FrontStore> frontStore, QString spreadsheetId, QString spreadsheetName,
                           std::function<void()> onRestore, SyncPendingChanges syncPendingChanges, QWidget *parent)
    : Page(tr2("Manage versions", "Gérer les versions"), parent)
    , m_backStore(frontStore->backStore())
    , m_spreadsheetId(std::move(spreadsheetId))
    , m_spreadsheetName(std::move(spreadsheetName))
    , m_onRestore(std::move(onRestore))
    , m_syncPendingChanges(std::move(syncPendingChanges))
{
    setObjectName(QStringLiteral("versionsPage"));
    m_body = std::make_unique<PageBody>();
    // A bar that is always there keeps the column from changing width when cards unfold.
    m_body->scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QWidget *column = m_body->scroll->widget();
    QVBoxLayout *layout = m_body->column;

    QFrame *createCard = makeCard(column, "createVersionCard");
    auto *createLayout = new QVBoxLayout(createCard);
    createLayout->setContentsMargins(16, 16, 16, 16);
    createLayout->addWidget(makeHeading(tr2("Create version", "Créer une version"), createCard));
    auto *caption = new QLabel(tr2("Version name", "Nom de la version"), createCard);
    createLayout->addWidget(caption);
    m_name = new QLineEdit(createCard);
    m_name->setObjectName(QStringLiteral("versionNameField"));
    m_name->setPlaceholderText(
        tr2("Enter a name for this version (optional)", "Entrez un nom pour cette version (optionnel)"));
    caption->setBuddy(m_name);
    createLayout->addWidget(m_name);
    m_create = new QPushButton(tr2("Create version", "Créer une version"), createCard);
    m_create->setObjectName(QStringLiteral("createVersionButton"));
    m_create->setIcon(QIcon(lineIcon(kPlusIcon, palette().color(QPalette::ButtonText), 18)));
    // The layout sits on the button itself, so the progress circle appears inside it at the left,
    // 12 pixels from the edge. refresh removes the button's icon while the circle shows.
    auto *createRow = new QHBoxLayout(m_create);
    createRow->setContentsMargins(12, 0, 0, 0);
    m_createProgress = new ProgressCircle(16, m_create);
    m_createProgress->setObjectName(QStringLiteral("createVersionProgress"));
    createRow->addWidget(m_createProgress, 0, Qt::AlignLeft | Qt::AlignVCenter);
    createRow->addStretch(1);
    connect(m_create, &QPushButton::clicked, this, [this] { spawn(createVersion()); });
    createLayout->addWidget(m_create, 0, Qt::AlignRight);
    layout->addWidget(createCard);

    m_banner = new ErrorBanner(column);
    layout->addWidget(m_banner);
    auto *heading = makeHeading(QStringLiteral("Versions"), column);
    heading->setObjectName(QStringLiteral("versionsHeading"));
    layout->addWidget(heading);
    m_list = m_body->addList();
    // The cast is unchecked: it relies on addList giving the list a QVBoxLayout.
    m_listLayout = static_cast<QVBoxLayout *>(m_list->layout());
    setBody(m_body->widget);

    // With no versions loaded yet this puts up the "No versions yet" card, which stays if the
    // first load fails.
    rebuildList();
    refresh();
    spawn(loadVersions());
}

// Defined here because the header only declares PageBody, and the unique_ptr needs the complete
// type to delete it.
VersionsPage::~VersionsPage() = default;

QString VersionsPage::syncMessage()
{
    return tr2("Data synchronization is not complete.", "La synchronisation des données n'est pas terminée.");
}

// Worded to fit in the middle of a question: a version named Q1 gives the version "Q1", an unnamed
// one gives this version.
QString VersionsPage::versionPhrase(const SpreadsheetVersionDTO &version)
{
    if (version.versionName.isEmpty())
        return tr2("this version", "cette version");
    return tr2("the version", "la version") + QStringLiteral(" \"") + version.versionName + QLatin1Char('"');
}

// Replaces the whole list, but only when the call brings a result: after a failure the previous
// versions and their cards stay as they were. Create, restore and delete end by awaiting this.
QCoro::Task<> VersionsPage::loadVersions()
{
    // Turns null when the page is destroyed, which the check after the wait relies on.
    QPointer<VersionsPage> self(this);
    // The callable captures these copies instead of the page, so it can run without reading any
    // page member.
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    // Named before the co_await: g++ 12 destroys a temporary callable inside one twice.
    std::function<QCoro::Task<QList<SpreadsheetVersionDTO>>()> call = [backStore, id] { return backStore->getVersions(id); };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = loadingFrame();
    std::optional<QList<SpreadsheetVersionDTO>> versions =
        co_await inFrame<QList<SpreadsheetVersionDTO>>(owner, std::move(callFrame), std::move(call));
    if (!versions || !self)
        co_return;
    m_versions = std::move(*versions);
    m_loading = false;
    rebuildList();
    refresh();
}

// Sends pending changes first, so that the version is not taken from a spreadsheet the service
// knows only in part. Then it creates the version, clears the field and reloads the list.
QCoro::Task<> VersionsPage::createVersion()
{
    QPointer<VersionsPage> self(this);
    const SyncPendingChanges sync = m_syncPendingChanges;
    const bool unsent = co_await sync();
    if (!self)
        co_return;
    // True means some changes are still unsent, so no version is made and the banner says why.
    if (unsent) {
        setErrorMessage(syncMessage());
        co_return;
    }
    // Read after the sync, so text typed during that wait still counts. Surrounding spaces are
    // dropped, and a name of spaces alone becomes empty.
    const QString name = m_name->text().trimmed();
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    PageActionFrame frame = this->frame([this](bool busy) { m_creating = busy; });
    // An empty name goes as none.
    std::function<QCoro::Task<SpreadsheetVersionDTO>()> call = [backStore, id, name] {
        return backStore->createVersion(id, name);
    };
    const QPointer<QObject> owner(this);
    const std::optional<SpreadsheetVersionDTO> created =
        co_await inFrame<SpreadsheetVersionDTO>(owner, std::move(frame), std::move(call));
    // After a failure the typed name stays in the field, ready for another try.
    if (!created || !self)
        co_return;
    m_name->clear();
    SnackBar::show(this, tr2("Version created successfully", "Version créée avec succès"), SnackBar::Kind::success,
                   std::chrono::seconds(2));
    // Cleared before the reload, so the button is usable again while the list is being fetched.
    m_creating = false;
    refresh();
    co_await loadVersions();
}

// Asks, syncs, restores, notifies the owner and reloads, in that order, so a declined question
// sends nothing. The version is taken by value because a reload during one of the waits can
// replace the list it came from.
QCoro::Task<> VersionsPage::restoreVersion(SpreadsheetVersionDTO version)
{
    QPointer<VersionsPage> self(this);
    ConfirmDialog::Config config;
    config.title = tr2("Warning", "Avertissement");
    // Both language texts are built and tr2 picks one. versionPhrase already answers in the active
    // language, so the chosen text is in one language throughout.
    config.text = tr2(QStringLiteral("Are you sure you want to restore ") + versionPhrase(version)
                          + QStringLiteral("? This will replace the current spreadsheet data and views."),
                      QString::fromUtf8("Êtes-vous sûr de vouloir restaurer ") + versionPhrase(version)
                          + QString::fromUtf8(" ? Cela remplacera les données et les vues actuelles du tableur."));
    config.confirmText = tr2("Restore", "Restaurer");
    config.confirmColor = QColor(material::orange);
    const bool confirmed = co_await ConfirmDialog::ask(this, config);
    if (!confirmed || !self)
        co_return;
    const SyncPendingChanges sync = m_syncPendingChanges;
    const bool unsent = co_await sync();
    if (!self)
        co_return;
    if (unsent) {
        setErrorMessage(syncMessage());
        co_return;
    }
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    // Copied before the call, since the member is gone if the page is destroyed while the service
    // works.
    const std::function<void()> onRestore = m_onRestore;
    const QString id = m_spreadsheetId;
    const qint64 versionId = version.id;
    std::function<QCoro::Task<SpreadsheetDTO>()> call = [backStore, id, versionId] {
        return backStore->restoreVersion(id, versionId);
    };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = versionFrame(versionId);
    const std::optional<SpreadsheetDTO> restored =
        co_await inFrame<SpreadsheetDTO>(owner, std::move(callFrame), std::move(call));
    if (!restored)
        co_return;
    // The spreadsheet changed at the service: it is reloaded even when the page has closed.
    if (onRestore)
        onRestore();
    // Checked after the callback and not before it, which also covers a callback that closes the
    // page.
    if (!self)
        co_return;
    SnackBar::show(this, tr2("Spreadsheet restored from version successfully", "Tableur restauré depuis la version avec succès"),
                   SnackBar::Kind::success, std::chrono::seconds(3));
    // Gives the card its buttons back before the reload starts.
    m_busyVersionId.reset();
    refresh();
    co_await loadVersions();
}

// Syncs before it asks for the new name, so the user does not fill in the dialog only to be
// stopped by unsent changes. The list is not reloaded, because the copy becomes a separate
// spreadsheet and this one's versions stay the same.
QCoro::Task<> VersionsPage::copyVersionToNewSpreadsheet(SpreadsheetVersionDTO version)
{
    QPointer<VersionsPage> self(this);
    const SyncPendingChanges sync = m_syncPendingChanges;
    const bool unsent = co_await sync();
    if (!self)
        co_return;
    if (unsent) {
        setErrorMessage(syncMessage());
        co_return;
    }
    const std::optional<CopySpreadsheetResult> answer =
        co_await CopySpreadsheetDialog::show(this, m_spreadsheetName, SettingsShell::instance()->hasUserRole(QStringLiteral("ADMIN")));
    // Without an answer from the dialog nothing is sent to the service.
    if (!answer || !self)
        co_return;
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    const qint64 versionId = version.id;
    // `answer` is captured by value and was checked above, so dereferencing it inside the call is
    // valid.
    std::function<QCoro::Task<SpreadsheetDTO>()> call = [backStore, id, versionId, answer] {
        return backStore->copyVersionToNewSpreadsheet(id, versionId, answer->name, answer->copyPermissions);
    };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = versionFrame(versionId);
    const std::optional<SpreadsheetDTO> copy =
        co_await inFrame<SpreadsheetDTO>(owner, std::move(callFrame), std::move(call));
    if (!copy || !self)
        co_return;
    SnackBar::show(this, tr2("Version copied to new spreadsheet", "Version copiée vers un nouveau tableur") + QStringLiteral(": ")
                             + copy->name,
                   SnackBar::Kind::success, std::chrono::seconds(3));
    m_busyVersionId.reset();
    refresh();
}

// Goes from the question straight to the call, with no sync: a deletion does not depend on the
// current rows.
QCoro::Task<> VersionsPage::deleteVersion(SpreadsheetVersionDTO version)
{
    QPointer<VersionsPage> self(this);
    ConfirmDialog::Config config;
    config.title = tr2("Warning", "Avertissement");
    config.text = tr2(QStringLiteral("Are you sure you want to delete ") + versionPhrase(version) + QStringLiteral("?"),
                      QString::fromUtf8("Êtes-vous sûr de vouloir supprimer ") + versionPhrase(version) + QStringLiteral(" ?"));
    config.confirmText = tr2("Delete", "Supprimer");
    config.confirmColor = QColor(material::red);
    const bool confirmed = co_await ConfirmDialog::ask(this, config);
    if (!confirmed || !self)
        co_return;
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    const QString id = m_spreadsheetId;
    const qint64 versionId = version.id;
    std::function<QCoro::Task<>()> call = [backStore, id, versionId] { return backStore->deleteVersion(id, versionId); };
    const QPointer<QObject> owner(this);
    PageActionFrame callFrame = versionFrame(versionId);
    // The call returns no value, so this form of inFrame reports success as a bool where the
    // others give an optional.
    const bool deleted = co_await inFrame(owner, std::move(callFrame), std::move(call));
    if (!deleted || !self)
        co_return;
    SnackBar::show(this, tr2("Version deleted successfully", "Version supprimée avec succès"), SnackBar::Kind::success,
                   std::chrono::seconds(2));
    m_busyVersionId.reset();
    refresh();
    co_await loadVersions();
}

// Builds the pair of callbacks a call reports through. The given setter only has to store its
// flag, since refresh runs right after it; an error message goes to the banner, and nullopt takes
// the banner away. Both callbacks use the page directly, so they must not run after it is
// destroyed.
PageActionFrame VersionsPage::frame(std::function<void(bool)> setBusy)
{
    return PageActionFrame{
        .setBusy = [this, setBusy = std::move(setBusy)](bool busy) {
            setBusy(busy);
            refresh();
        },
        .setError = [this](std::optional<QString> message) { setErrorMessage(std::move(message)); },
    };
}

PageActionFrame VersionsPage::loadingFrame()
{
    return frame([this](bool busy) { m_loading = busy; });
}

// For version 42, busy true stores 42 and refresh then swaps that card's buttons for its progress
// circle; busy false empties the id and brings the buttons back.
PageActionFrame VersionsPage::versionFrame(qint64 versionId)
{
    return frame([this, versionId](bool busy) {
        if (busy)
            m_busyVersionId = versionId;
        else
            m_busyVersionId.reset();
    });
}

// The only place that changes the stored message, which keeps errorMessage() and the banner in
// step.
void VersionsPage::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    m_banner->setMessage(m_errorMessage);
}

// Writes the current state to widgets that already exist and creates no cards. Call it after
// changing a flag, the busy id or the expanded set, and after rebuildList, whose new cards start
// with buttons, progress and actions all unhidden.
void VersionsPage::refresh()
{
    // Only a load with no list yet shows the progress; a reload leaves the old cards in view until
    // the new ones arrive.
    m_body->showProgress(m_loading && !m_versions);
    m_create->setEnabled(!m_creating);
    m_createProgress->setVisible(m_creating);
    m_create->setIcon(m_creating ? QIcon() : QIcon(lineIcon(kPlusIcon, palette().color(QPalette::ButtonText), 18)));
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        // An empty optional equals no key, so with no call running no card is busy.
        const bool busy = m_busyVersionId == it.key();
        it->buttons->setVisible(!busy);
        it->progress->setVisible(busy);
        // Buttons and progress are both inside `actions`, so a folded card shows neither, even
        // while busy.
        it->actions->setVisible(m_expanded.contains(it.key()));
    }
}

// Throws away the cards and builds new ones from m_versions. The expanded ids are held apart from
// the cards, so a version that was open before a reload is open again after the following refresh.
void VersionsPage::rebuildList()
{
    clearList(m_listLayout);
    // The entries point at widgets of the list just cleared, so they go too; refresh would
    // otherwise reach old cards.
    m_cards.clear();
    // A list never loaded and an empty one get the same card.
    if (!m_versions || m_versions->isEmpty()) {
        QFrame *empty = makeCard(m_list, "noVersionsCard");
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(16, 24, 16, 24);
        auto *icon = new QLabel(empty);
        icon->setPixmap(lineIcon(kHistoryIcon, QColor::fromRgba(material::grey), 48));
        emptyLayout->addWidget(icon, 0, Qt::AlignCenter);
        auto *title = new QLabel(tr2("No versions yet", "Aucune version"), empty);
        title->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(title);
        auto *hint = new QLabel(tr2("Create a version to save a snapshot of your spreadsheet that you can restore later.",
                                  "Créez une version pour sauvegarder un instantané de votre tableur que vous pourrez "
                                  "restaurer ultérieurement."),
                                empty);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        setLook(hint, Look::SecondaryNote);
        emptyLayout->addWidget(hint);
        m_listLayout->addWidget(empty);
        // During a reload the list may already be on screen, and Qt does not at once show a child
        // created under a visible parent.
        empty->show();
        return;
    }
    for (const SpreadsheetVersionDTO &version : *m_versions) {
        QFrame *card = makeCard(m_list, "versionCard");
        // The cards share one object name, so this property is what tells them apart from outside.
        card->setProperty("versionId", version.id);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(0);

        // The tile: a flat button that expands or folds the card.
        auto *tile = new QPushButton(card);
        tile->setObjectName(QStringLiteral("versionTile"));
        tile->setFlat(true);
        tile->setMinimumHeight(60);
        setLook(tile, Look::Tile);
        auto *tileRow = new QHBoxLayout(tile);
        tileRow->setContentsMargins(12, 8, 12, 8);
        auto *leading = new QLabel(tile);
        leading->setFixedSize(40, 40);
        leading->setAlignment(Qt::AlignCenter);
        leading->setPixmap(lineIcon(kHistoryIcon, QColor(material::blue), 22));
        setLook(leading, Look::PaleBlueDisc);
        setRound(leading, 40);
        // Keeps the label out of mouse handling, so hover and clicks reach the tile below it. The
        // title and subtitle do the same.
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        tileRow->addWidget(leading);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *title = new QLabel(version.versionName.isEmpty() ? QStringLiteral("-") : version.versionName, tile);
        title->setObjectName(QStringLiteral("versionTitle"));
        // The name is the user's text: anything that resembles markup is shown literally.
        title->setTextFormat(Qt::PlainText);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        // One sheet is left out of the count, and the floor prevents a negative number: a
        // sheetCount of 4 shows 3, while 1 and 0 both show 0.
        const qint64 sheets = std::max<qint64>(version.sheetCount - 1, 0);
        auto *subtitle = new QLabel(DateFormatter::formatUtcDate(version.createdAt) + QString::fromUtf8(" · ")
                                        + QString::number(sheets) + QLatin1Char(' ') + tr2("sheets", "Feuilles"),
                                    tile);
        subtitle->setObjectName(QStringLiteral("versionSubtitle"));
        setLook(subtitle, Look::CaptionText);
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(subtitle);
        tileRow->addLayout(texts, 1);
        cardLayout->addWidget(tile);

        // Collects the three widgets refresh switches. They belong to the card through their
        // parents; the struct only points at them.
        Card parts;
        parts.actions = new QWidget(card);
        parts.actions->setObjectName(QStringLiteral("versionActions"));
        auto *actionsLayout = new QVBoxLayout(parts.actions);
        actionsLayout->setContentsMargins(8, 0, 8, 8);
        parts.buttons = new QWidget(parts.actions);
        auto *buttonsRow = new QHBoxLayout(parts.buttons);
        buttonsRow->setContentsMargins(0, 0, 0, 0);
        QPushButton *restore = actionButton(tr2("Restore", "Restaurer"), "restoreButton", Look::OrangeActionText,
                                            QStyle::SP_BrowserReload, parts.buttons);
        QPushButton *copy = actionButton(tr2("Copy to new", "Copier vers nouveau"), "copyButton", Look::BlueActionText,
                                         QStyle::SP_FileDialogNewFolder, parts.buttons);
        QPushButton *remove = actionButton(tr2("Delete", "Supprimer"), "deleteButton", Look::RedActionText, QStyle::SP_TrashIcon,
                                           parts.buttons);
        for (QPushButton *button : {restore, copy, remove})
            buttonsRow->addWidget(button, 1);
        actionsLayout->addWidget(parts.buttons);
        parts.progress = new ProgressCircle(20, parts.actions, QColor(material::blue));
        parts.progress->setObjectName(QStringLiteral("versionProgress"));
        actionsLayout->addWidget(parts.progress, 0, Qt::AlignCenter);
        cardLayout->addWidget(parts.actions);

        // The handlers run long after this loop, so they keep the id or a copy of the version
        // instead of a reference into m_versions.
        const qint64 id = version.id;
        connect(tile, &QPushButton::clicked, this, [this, id] {
            if (m_expanded.contains(id))
                m_expanded.remove(id);
            else
                m_expanded.insert(id);
            // Folding needs only a refresh, so the cards and their widgets stay in place.
            refresh();
        });
        connect(restore, &QPushButton::clicked, this, [this, version] { spawn(restoreVersion(version)); });
        connect(copy, &QPushButton::clicked, this, [this, version] { spawn(copyVersionToNewSpreadsheet(version)); });
        connect(remove, &QPushButton::clicked, this, [this, version] { spawn(deleteVersion(version)); });
        m_cards.insert(id, parts);
        m_listLayout->addWidget(card);
        card->show();
    }
}

} // namespace tabulon
