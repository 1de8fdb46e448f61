/*
 * Keeps the home screen's state in step with the registry of spreadsheets, the signed-in account
 * and the connection. initState() makes the object the live home and spawns init(), which loads
 * the registry, builds a front store for each usable record and arranges for the refresh loop to
 * start later. Sign-in, reconnection and refresh passes all lead to loadSheet(), which makes
 * currentStore match the registry's current record. Static methods and the shell hooks reach the
 * object through current(), which is null when no home screen lives, and updateState() tells
 * listeners to redraw. Coroutines hold a QPointer to the object and test it after waits before
 * touching members again.
 */
#include "main/first_route_state.h"

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "main/home_settings_shell.h"
#include "model/network_exception.h"
#include "model/sheet.h"
#include "model/store_exceptions.h"
#include "sign_in/auth_dialog.h"
#include "store/all_stores.h"
#include "store/async/file_item.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/deep_link_handler.h"
#include "store/back/impl/cloud/helper/status_service.h"
#include "store/back_store_factory.h"
#include "store/front/front_store.h"
#include "store/metrics.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/navigator.h"
#include "ui_kit/snack_bar.h"
#include "utils/logger.h"
#include "utils/shell_hooks.h"
#include "utils/user_locale.h"

#include <QTimer>
#include <QWidget>

#include <cxxabi.h>
#include <cstdlib>
#include <stdexcept>

namespace tabulon {

namespace {

// Inside a function, the static is built on first use, whatever the order in which other files'
// statics are initialised.
QPointer<FirstRouteState> &liveHome()
{
    static QPointer<FirstRouteState> state;
    return state;
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The registry's current record; none before the registry has loaded its state.
std::optional<SpreadsheetStore> currentRecordOf(const StoresMgr &registry)
{
    try {
        return registry.getCurrentStore();
    } catch (const std::logic_error &) {
        // Only logic_error is read as "not loaded"; other exceptions pass through to the caller.
        return std::nullopt;
    }
}

// The demangled name of the failure's type, for the log.
QString typeNameOf(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so this test must come first.
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // Gives a type only while an exception is being handled, which is why the error is
        // rethrown and caught just to be named. It also works for types not derived from
        // std::exception.
        const std::type_info *type = abi::__cxa_current_exception_type();
        if (!type)
            return QStringLiteral("unknown");
        int status = 0;
        char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        // Falls back to the mangled name when demangling fails. The text is copied into the
        // QString before the buffer is freed; freeing null does nothing.
        const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
        std::free(demangled);
        return name;
    }
}

// The home screen as the process's ShellHooks, while it lives.
class HomeShellHooks : public ShellHooks {
public:
    explicit HomeShellHooks(FirstRouteState *state) : m_state(state) {}

    // The hooks are shared and can outlive the home screen, after which this turns false and the
    // calls guarded by m_state do nothing.
    bool isLive() const override { return m_state != nullptr; }
    const AppLocalizations *localizations() const override
    {
        return m_state ? FirstRouteState::getLocalizations() : nullptr;
    }
    bool loading() const override { return m_state && m_state->loading; }
    // This and the next three calls need no test of m_state, because the static methods look up
    // the live home themselves. notifyException() still writes its log line when there is none.
    void updateState() override { FirstRouteState::updateState(); }
    void setSigninRequired(bool required) override { FirstRouteState::setSigninRequired(required); }
    QCoro::Task<> notifyException(std::exception_ptr error) override
    {
        return FirstRouteState::notifyException(std::move(error));
    }
    QCoro::Task<> setAccount(std::shared_ptr<CloudAccount> account) override
    {
        return FirstRouteState::setAccount(std::move(account));
    }
    void didUpdateSheetStore(const SpreadsheetInfos &infos, std::optional<QString> code) override
    {
        if (m_state)
            FirstRouteState::didUpdateSheetStore(infos, std::move(code));
    }
    void didUpdateSheetStoreForbidden(QString spreadsheetId) override
    {
        if (m_state)
            FirstRouteState::didUpdateSheetStoreForbidden(spreadsheetId);
    }
    void didUpdateSheetStoreNotFound(QString spreadsheetId) override
    {
        if (m_state)
            FirstRouteState::didUpdateSheetStoreNotFound(spreadsheetId);
    }

private:
    QPointer<FirstRouteState> m_state;
};

// Shows the link dialog until it finishes, then lets it go.
QCoro::Task<> showLinkDialog(QPointer<AuthDialog> dialog)
{
    // Not dismissible, so the dialog has to be ended by its own controls.
    co_await showDialog(dialog, false);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life

FirstRouteState::FirstRouteState(Config config, QWidget *home)
    : globalState(std::make_shared<BackStoreGlobalState>())
    , storesMgr(StoresMgr::instance())
    , backStoreFactory(std::make_unique<BackStoreFactory>())
    , preferences(config.preferences)
    , m_config(std::move(config))
    , m_home(home)
    , m_english(std::make_unique<AppLocalizationsEn>())
    , m_french(std::make_unique<AppLocalizationsFr>())
{
    // init() uses this pointer without a test, so it is settled here: a handler from the config
    // wins, otherwise the process-wide one serves.
    if (!m_config.deepLinkHandler)
        m_config.deepLinkHandler = &DeepLinkHandler::instance();
}

FirstRouteState::~FirstRouteState()
{
    // Ends the refresh loop before the members go.
    dispose();
    // Gone from here on: the members still to be destroyed (the stores) must find no home screen.
    if (liveHome() == this) {
        // Cleared by hand because a QPointer turns null only in the QObject base destructor, which
        // runs after this class's members have been destroyed. The comparison spares a newer home
        // screen that has already taken the place.
        liveHome() = nullptr;
        setLive(nullptr);
    }
    // Another home screen may have installed its own hooks since, and those must stay.
    if (m_hooks && ShellHooks::instance() == m_hooks)
        ShellHooks::install(nullptr);
}

// The live pointer and the hooks are set before init() is spawned, because a spawned coroutine can
// run its first steps at once and the static methods it calls look up the live home.
void FirstRouteState::initState()
{
    liveHome() = this;
    setLive(this);
    m_hooks = std::make_shared<HomeShellHooks>(this);
    ShellHooks::install(m_hooks);
    installHomeSettingsShell();
    spawn(init());
}

void FirstRouteState::dispose()
{
    // refreshTread() tests its own copy of this flag, so it can see the stop without reading a
    // member of an object that may be gone.
    m_refreshStop.stop();
}

// The order is binding: link callbacks, then the registry, then a store for each record, then the
// current sheet, and the refresh loop last. Each wait is followed by a test of self, and a home
// screen that has gone ends the start quietly.
QCoro::Task<> FirstRouteState::init()
{
    QPointer<FirstRouteState> self(this);
    Logger::debug(QStringLiteral("init"));
    // While this is true, setAccount() skips refreshing the stores and reloading the sheet; the
    // loadSheet() spawned further down covers the latter.
    initialising = true;
    try {
        co_await delay(kInitDelay);
        if (!self)
            co_return;

        Logger::debug(QStringLiteral("init deep link handler"));
        DeepLinkHandler *links = m_config.deepLinkHandler;
        // Both callbacks are in place before initialize() runs, so a link delivered during that
        // call finds its receiver. They capture a QPointer because the handler can outlive the
        // home screen.
        links->onVerificationToken = [self](const QString &token) { handleVerificationToken(self, token); };
        links->onPasswordResetToken = [self](const QString &token) { handlePasswordResetToken(self, token); };
        co_await links->initialize();
        if (!self)
            co_return;

        co_await storesMgr->init();
        if (!self)
            co_return;
        Logger::debug(QStringLiteral("init sheet stores"));
        // A copy of the records, since the loop below waits and the registry's map may change
        // meanwhile.
        const QList<SpreadsheetStore> records = [this] {
            QList<SpreadsheetStore> list;
            for (const auto &[id, record] : storesMgr->state().stores)
                list.append(record);
            return list;
        }();
        for (const SpreadsheetStore &record : records) {
            // Each record gets a factory of its own, kept in m_storeFactories under the
            // spreadsheet's id so that it lives beyond this loop.
            auto factory = std::make_shared<BackStoreFactory>();
            std::shared_ptr<CloudBackStore> backStore = factory->create(globalState);
            if (!backStore) {
                Logger::error(QStringLiteral("No back store for the stored spreadsheet ") + record.spreadSheetName);
                // One record without a back store is logged and skipped; the remaining ones are
                // still built.
                continue;
            }
            m_storeFactories.insert(record.spreadSheetId, factory);
            co_await createSheetStore(backStore, record);
            if (!self)
                co_return;
        }

        Logger::debug(QStringLiteral("init sheet"));
        // With neither a current record nor a stored back-store type there is nothing to load, and
        // backStoreReady keeps its value.
        if (storesMgr->getCurrentStore() || storesMgr->backStoreType()) {
            backStoreReady = true;
            // Spawned and not awaited, so a slow load does not hold up the rest of the start.
            spawn(loadSheet());
        }

        Logger::debug(QStringLiteral("init prefs"));
        Logger::debug(QStringLiteral("init logger"));
        Logger::initLevel(preferences);

        Logger::debug(QStringLiteral("init refreshThread"));
        spawn(startRefreshLater(self));
        spawn(askForLostSignIn(self));

        initialising = false;
        initialised = true;
        Logger::debug(QStringLiteral("init done"));
        updateState();
    } catch (...) {
        // The flag must not stay set after a failure, or later sign-ins would never refresh the
        // stores. It is a member, hence the test before writing it.
        if (self)
            self->initialising = false;
        throw;
    }
}

// Takes a QPointer and not the object itself, so the home screen may be destroyed during the
// delay.
QCoro::Task<> FirstRouteState::startRefreshLater(QPointer<FirstRouteState> state)
{
    co_await delay(kRefreshStartDelay);
    if (state && state->refreshRunning())
        co_await state->refreshTread();
}

// Asks again only when someone had signed in before, no account has been set since, and the stored
// record is missing or has no token. A last login whose record still holds a token returns without
// a prompt.
QCoro::Task<> FirstRouteState::askForLostSignIn(QPointer<FirstRouteState> state)
{
    if (!CloudUserService::lastLogin())
        co_return;
    const std::optional<CloudUserDetail> record = co_await CloudUserService().loadUserDetail();
    // The state is tested first because its account is read next; the wait above may have
    // outlasted the home screen.
    if (!state || state->account || (record && record->token))
        co_return;
    Logger::debug(QStringLiteral("The last sign-in was not found: asking for it again"));
    state->backStoreFactory->prepareManager();
    co_await state->handleSignIn(state->m_home);
}

void FirstRouteState::tellUnstoredSignIn(const std::shared_ptr<CloudAccount> &account)
{
    if (!account || !account->sign() || !account->sign()->takeRecordNotStored())
        return;
    Logger::error(QStringLiteral("The sign-in could not be stored: the next start will ask for it again"));
    // After the sign-in dialog has closed.
    QTimer::singleShot(0, this, [home = QPointer<QWidget>(m_home)] {
        // The timer is dropped together with this object, its context, but the home widget is a
        // separate object and needs its own test.
        if (!home)
            return;
        spawn(showNotice(home, tr2(QStringLiteral("Sign-in not remembered"), QStringLiteral("Connexion non mémorisée")),
                         tr2(QStringLiteral("This computer has no secure store: you will be asked to sign in again next time"),
                             QStringLiteral("Cet ordinateur n'a pas de stockage sécurisé : vous devrez vous reconnecter la "
                                            "prochaine fois"))));
    });
}

// ---------------------------------------------------------------------------------------------
// Spreadsheets

QCoro::Task<> FirstRouteState::loadSheet(bool openSheet)
{
    QPointer<FirstRouteState> self(this);
    Logger::debug(QStringLiteral("loadSheet()"));
    // Taken once and used for the whole call, so every comparison below is made against the same
    // record.
    const std::optional<SpreadsheetStore> current = storesMgr->getCurrentStore();
    // True only for a front store that has its store loaded and carries the current record's id;
    // with no current record it is false for any store.
    const auto belongsToCurrent = [&current](const std::shared_ptr<FrontStore> &front) {
        return front && front->hasStore() && current && front->spreadsheetId() == current->spreadSheetId;
    };
    // After a switch from "a" to "b", currentStore still holds "a" and is dropped here, so that
    // the screens do not show the old spreadsheet as the new one.
    if (currentStore && !belongsToCurrent(currentStore))
        currentStore.reset();

    // Kept for later because C++ does not allow co_await inside a catch block, and
    // notifyException() has to be awaited.
    std::exception_ptr failure;
    try {
        std::shared_ptr<CloudBackStore> backStore;
        // The open store's back store is reused only with an account, online and while it is
        // available; otherwise the factory provides one.
        if (account && onlineMode && currentStore && currentStore->backStore()->available())
            backStore = currentStore->backStore();
        else
            backStore = backStoreFactory->create(globalState);

        // Skipped when the right store is already open, so the repeated calls from the refresh
        // loop do not flash the loading state.
        if (current && !belongsToCurrent(currentStore)) {
            loading = true;
            updateState();
            std::shared_ptr<FrontStore> front;
            // Stores built by init() or an earlier load are found here, which saves creating them
            // again.
            if (const auto it = stores.find(current->spreadSheetId); it != stores.end())
                front = it->second;
            if (!front) {
                Logger::debug(QStringLiteral("Current store is NULL"));
                if (!backStore)
                    throw std::runtime_error("No back store for the current spreadsheet");
                // Goes through sharedCreation() because several loadSheet() calls can overlap for
                // the same spreadsheet.
                front = co_await sharedCreation(backStore, *current);
                if (!self)
                    co_return;
            }
            currentStore = front;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await notifyException(failure);
        if (!self)
            co_return;
    }
    // Reached after success and after a reported failure alike, so the loading state does not stay
    // on.
    loading = false;
    updateState();

    if (openSheet && currentStore) {
        const std::shared_ptr<FrontStore> front = currentStore;
        // Outside the try block: a failure to read the metadata goes to the caller and not to
        // notifyException().
        const MetaDatas metadata = co_await front->getMetadatas();
        if (!self)
            co_return;
        if (metadata.sheets.empty()) {
            const QString menuEntry = tr2(QStringLiteral("Manage datas"), QStringLiteral("Gérer les données"));
            spawn(showNotice(m_home, tr2(QStringLiteral("Create your first sheet"), QStringLiteral("Créer votre première feuille")),
                             tr2(QStringLiteral("You can now create your first sheet by selecting '") + menuEntry
                                     + QStringLiteral("' from the spreadsheet menu."),
                                 QStringLiteral("Vous pouvez maintenant créer votre première feuille en sélectionnant '")
                                     + menuEntry + QStringLiteral("' dans le menu du tableur.")),
                             true));
        }
    }
}

// Lets overlapping calls for one id share a single creation. If a first call is creating "a", a
// second finds the event in m_creations, waits for it and then takes the result from stores. The
// first caller gets a failure as an exception; a waiter gets whatever is stored under the id, or
// null.
QCoro::Task<std::shared_ptr<FrontStore>> FirstRouteState::sharedCreation(std::shared_ptr<CloudBackStore> backStore,
                                                                         SpreadsheetStore record)
{
    QPointer<FirstRouteState> self(this);
    const QString id = record.spreadSheetId;
    if (m_creations.contains(id)) {
        // A copy, because the creator removes the map entry after firing and the waiter must still
        // hold the event.
        const OneShotEvent created = m_creations.value(id);
        co_await created.wait();
        if (!self)
            co_return std::shared_ptr<FrontStore>();
        const auto it = stores.find(id);
        co_return it != stores.end() ? it->second : std::shared_ptr<FrontStore>();
    }
    OneShotEvent created;
    m_creations.insert(id, created);
    std::shared_ptr<FrontStore> front;
    std::exception_ptr failure;
    try {
        front = co_await createSheetStore(std::move(backStore), std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    // Fired after a failure too, otherwise the waiting calls would never resume. The event is
    // local, so this works even when the home screen has gone; only the map needs the test.
    created.fire();
    if (self)
        m_creations.remove(id);
    // Rethrown only now, once the waiters are released and the entry is removed, so that a later
    // call can try again.
    if (failure)
        std::rethrow_exception(failure);
    co_return front;
}

// Contains no wait, so members are used without a QPointer test. Adding a co_await here would make
// one necessary.
QCoro::Task<std::shared_ptr<FrontStore>> FirstRouteState::createSheetStore(std::shared_ptr<CloudBackStore> backStore,
                                                                           SpreadsheetStore record)
{
    Logger::debug(QStringLiteral("create store ") + record.spreadSheetName);
    auto front = std::make_shared<FrontStore>(std::move(backStore));
    front->loadSheet(FileItem{record.spreadSheetId}, m_config.localFiles);
    if (const auto it = stores.find(record.spreadSheetId); it != stores.end() && it->second && it->second->hasStore()) {
        // The replaced facade's loops would otherwise go on over the same local files.
        it->second->stopLoops();
    }
    // Replaces any earlier entry, so there is one front store per id. currentStore is left alone;
    // loadSheet() sets it.
    stores.insert_or_assign(record.spreadSheetId, front);
    Logger::debug(QStringLiteral("set Current store ") + record.spreadSheetName);
    co_return front;
}

// Built on first use and then kept until forgetStores() drops it; the next call builds a new one
// from the factory. Callers must expect the exception thrown when the factory gives no back store.
QCoro::Task<std::shared_ptr<FrontStore>> FirstRouteState::getSearchStore()
{
    if (!searchStore) {
        std::shared_ptr<CloudBackStore> backStore = backStoreFactory->create(globalState);
        if (!backStore)
            throw std::runtime_error("No back store: no back-store type is stored");
        searchStore = std::make_shared<FrontStore>(std::move(backStore));
    }
    // Callers get their own reference, which stays valid if forgetStores() clears the member while
    // they wait.
    co_return std::shared_ptr<FrontStore>(searchStore);
}

QCoro::Task<QList<FormDescriptor>> FirstRouteState::getFormsList()
{
    // The local copy keeps the store alive during the wait, even if currentStore changes.
    const std::shared_ptr<FrontStore> front = currentStore;
    if (!front || !currentRecord())
        co_return QList<FormDescriptor>();
    co_return co_await front->getForms();
}

std::optional<SpreadsheetStore> FirstRouteState::currentRecord() const
{
    return currentRecordOf(*storesMgr);
}

// Only releases the references and stops nothing, so handleSignOut() starts the stops before
// calling it. A store still held elsewhere lives on.
void FirstRouteState::forgetStores()
{
    stores.clear();
    m_storeFactories.clear();
    currentStore.reset();
    searchStore.reset();
}

// ---------------------------------------------------------------------------------------------
// Connectivity

QCoro::Task<> FirstRouteState::refreshTread()
{
    QPointer<FirstRouteState> self(this);
    // A copy, so the loop condition can be tested after the object has been destroyed.
    const StopFlag stop = m_refreshStop;
    const bool up = co_await getConnectionStatus();
    if (!self)
        co_return;
    setOnlineMode(up);
    if (up) {
        switchToOnLineMode();
        // The screens' offline notices go.
        updateState();
    } else {
        switchToOffLineMode();
    }

    // The stop flag and the pointer are both tested before each pass, since the object may go
    // during any of the sleeps.
    while (!stop.isStopped() && self) {
        try {
            co_await self->refreshPass();
        } catch (...) {
            // A failed pass is logged and the loop goes on, otherwise one error would end
            // refreshing for good.
            Logger::error(QStringLiteral("refreshTread: ") + Logger::describe(std::current_exception()));
        }
        // Online, a pass is followed by kRefreshSteps single sleeps. Offline, the loop breaks out
        // after the first one, so the connection is checked again sooner. Small steps also let a
        // stop take effect quickly.
        for (int step = 0; step < kRefreshSteps; ++step) {
            // A false result leaves only this inner loop; the outer condition then ends the whole
            // loop.
            if (!co_await sleepSteps(stop, 1))
                break;
            const FirstRouteState *state = current();
            if (!state || !state->onlineMode)
                break;
        }
    }
}

QCoro::Task<> FirstRouteState::refreshPass()
{
    QPointer<FirstRouteState> self(this);
    const bool available = currentStore && currentStore->backStore()->available();
    Logger::debug(QStringLiteral("main refreshTread online ") + flag(current() && onlineMode)
                  + QStringLiteral(" backstore ") + flag(available));
    // The health check runs only while offline. Online, a lost connection is noticed through
    // notifyException() instead.
    if (!current() || !onlineMode) {
        const bool up = co_await getConnectionStatus();
        if (!self)
            co_return;
        if (up) {
            onlineMode = true;
            globalState->setOnline(true);
            // The screens' offline notices go with it.
            updateState();
            // Without an account the reconnection starts authentication; with one, the current
            // sheet is loaded again.
            if (!account)
                backStoreFactory->processToAuthentication();
            else
                spawn(loadSheet());
        }
    }
    if (currentStore && currentStore->backStore()->available())
        spawn(loadSheet());
    if (hasSilentBackstoreFailure()) {
        Logger::error(QStringLiteral("Backstore not available"));
        // Setting this makes hasSilentBackstoreFailure() false on later passes, so the error is
        // logged once until setAccount() clears the flag.
        signinRequired = true;
        updateState();
    }
    updateState();
}

// A failed check counts as offline: the exception is logged and the result is false, so callers
// need no error handling for it.
QCoro::Task<bool> FirstRouteState::getConnectionStatus()
{
    Logger::debug(QStringLiteral("check connection"));
    try {
        const bool up = co_await StatusService::instance().checkHealth();
        Logger::debug(QStringLiteral("check connection ") + (up ? QStringLiteral("ON") : QStringLiteral("OFF")));
        co_return up;
    } catch (...) {
        Logger::debug(QStringLiteral("check connection OFF : ") + Logger::describe(std::current_exception()));
    }
    co_return false;
}

// Changes the shared state only. onlineMode is set separately, which is why refreshTread() calls
// setOnlineMode() first.
void FirstRouteState::switchToOnLineMode()
{
    globalState->setOnline(true);
    if (!account)
        backStoreFactory->processToAuthentication();
    else
        spawn(loadSheet());
}

void FirstRouteState::switchToOffLineMode()
{
    FirstRouteState *state = current();
    if (!state)
        return;
    // With no spreadsheet open, the shared state keeps its online value.
    if (state->currentStore)
        state->globalState->setOnline(false);
    updateState();
}

void FirstRouteState::setOnlineMode(bool online)
{
    if (FirstRouteState *state = current())
        state->onlineMode = online;
}

QCoro::Task<> FirstRouteState::notifyException(std::exception_ptr error)
{
    Logger::debug(QStringLiteral("notifyException ") + Logger::describe(error) + QStringLiteral(" type:")
                  + typeNameOf(error));
    // Failures other than network ones are only logged and change nothing on the screen.
    if (!isNetworkFailure(error))
        co_return;
    if (FirstRouteState *state = current()) {
        if (state->currentStore) {
            // With onlineMode false, the refresh loop shortens its sleep and checks the connection
            // until it is back.
            setOnlineMode(false);
            switchToOffLineMode();
        }
        updateState();
    }
}

void FirstRouteState::setSigninRequired(bool required)
{
    if (FirstRouteState *state = current()) {
        state->signinRequired = required;
        updateState();
    }
}

// Static, so it looks up the live home itself. Here "account" means the parameter; the member is
// reached through self.
QCoro::Task<> FirstRouteState::setAccount(std::shared_ptr<CloudAccount> account)
{
    QPointer<FirstRouteState> self(current());
    if (!self)
        co_return;
    Logger::debug(QStringLiteral("setAccount ") + (account ? account->email() : QString()));
    self->tellUnstoredSignIn(account);
    self->backStoreReady = true;
    self->account = account;
    setSigninRequired(false);
    self->globalState->setAccount(account);
    self->globalState->setOnline(true);

    // During the start this part is left to init(), which is still building the stores.
    if (!self->initialising) {
        // A copy: the map may change while a refresh waits.
        std::vector<std::pair<QString, std::shared_ptr<FrontStore>>> open(self->stores.begin(), self->stores.end());
        for (const auto &[id, front] : open) {
            // A front store without a loaded store has nothing to refresh.
            if (!front->hasStore())
                continue;
            // One spreadsheet that cannot be refreshed must not keep the others, the reload and
            // the metrics from following.
            try {
                front->clearErrorState();
                co_await front->checkAndRefresh();
            } catch (...) {
                Logger::error(QStringLiteral("setAccount: refresh of spreadsheet ") + id + QStringLiteral(" failed: ")
                              + Logger::describe(std::current_exception()));
            }
            if (!self)
                co_return;
        }
        spawn(self->loadSheet());
    }

    // Metrics run on the search store's back store, so they follow each new account.
    // handleSignOut() stops them again.
    const std::shared_ptr<FrontStore> search = co_await self->getSearchStore();
    spawn(Metrics::instance().init(search->backStore()));
}

// Detects a back store that became unavailable without any error being reported. Ready, online,
// with a spreadsheet open, not available and no sign-in asked for yet gives true; once
// signinRequired is set, the same situation gives false.
bool FirstRouteState::hasSilentBackstoreFailure()
{
    const FirstRouteState *state = current();
    return state && state->backStoreReady && state->onlineMode && state->currentStore
        && !state->currentStore->backStore()->available() && !state->signinRequired;
}

// Leaves onlineMode as it is, so the refresh loop still takes the home screen to be online.
void FirstRouteState::stopBackstoreForTests()
{
    if (FirstRouteState *state = current(); state && state->currentStore)
        state->globalState->setOnline(false);
}

// ---------------------------------------------------------------------------------------------
// Sign-in, sign-out and account links

QCoro::Task<> FirstRouteState::handleSignIn(QWidget *context)
{
    QPointer<FirstRouteState> self(this);
    // Handed to the sign-in for the user who is not the remembered one. It may be called late,
    // hence the QPointer.
    auto notYou = [self] {
        if (self)
            spawn(self->handleSignOut());
    };
    co_await backStoreFactory->handleSignIn(context, std::move(notYou));
    if (!self)
        co_return;
    // Runs whenever the sign-in call returns, whatever its outcome, since no result is examined.
    co_await loadSheet();
}

// The factory signs out first, while the account is still in place. After that wait the stores are
// stopped, the tokens forgotten and the references dropped, and updateState() comes last so that
// the screens see the finished state.
QCoro::Task<> FirstRouteState::handleSignOut()
{
    QPointer<FirstRouteState> self(this);
    co_await backStoreFactory->handleSignout();
    if (!self)
        co_return;
    for (const auto &[id, front] : stores)
        spawn(front->stop());
    if (searchStore) {
        spawn(searchStore->stop());
        spawn(Metrics::instance().stop());
    }
    spawn(storesMgr->deleteStores());
    backStoreFactory->reset();
    // The shared state keeps the account of the last completed sign-in, often a stored
    // spreadsheet's, which the factory's sign-out does not reach: forget its token too, so that no
    // back store stays available with the signed-out user's token.
    for (const std::shared_ptr<CloudAccount> &signedIn : {account, globalState->account()}) {
        // Both entries may be the same account; clearing its token twice does no harm.
        if (signedIn && signedIn->sign())
            signedIn->sign()->setToken(std::nullopt);
    }
    globalState->setAccount(nullptr);
    account.reset();
    // Without this, a refresh pass could take the signed-out state for a silent failure.
    backStoreReady = false;
    forgetStores();
    updateState();
}

// Static and given a QPointer, because a link may arrive after the home screen has gone. The log
// line leaves the token out.
void FirstRouteState::handleVerificationToken(QPointer<FirstRouteState> state, const QString &token)
{
    Logger::debug(QStringLiteral("Received verification token from deep link"));
    if (state)
        state->openLinkDialog(true, token);
}

void FirstRouteState::handlePasswordResetToken(QPointer<FirstRouteState> state, const QString &token)
{
    Logger::debug(QStringLiteral("Received password reset token from deep link"));
    if (state)
        state->openLinkDialog(false, token);
}

// Returns to the home screen first, so that the dialog does not open over another page. The flag
// picks both the mode and the field that gets the token; the other token stays unset.
void FirstRouteState::openLinkDialog(bool verification, const QString &token)
{
    if (Navigator *navigator = Navigator::of(m_home))
        navigator->popToHome();

    QPointer<FirstRouteState> self(this);
    QPointer<QWidget> home(m_home);
    AuthDialog::Config config;
    config.initialMode = verification ? AuthMode::verifyEmail : AuthMode::resetPassword;
    if (verification)
        config.verificationToken = token;
    else
        config.resetToken = token;
    config.onLogin = [self](QString login, QString password) {
        return signInFromLink(self, std::move(login), std::move(password));
    };
    // Captures the widget and not the state, since the message needs nothing else.
    config.onAccountCreated = [home](QString, QString) {
        if (home)
            SnackBar::show(home,
                           tr2(QStringLiteral("Account created successfully! Please sign in."),
                               QStringLiteral("Compte créé avec succès ! Veuillez vous connecter.")),
                           SnackBar::Kind::success, std::chrono::seconds(4));
    };
    config.onPasswordReset = [home] {
        if (home)
            SnackBar::show(home,
                           tr2(QStringLiteral("Password Reset Successful"),
                               QStringLiteral("Mot de passe réinitialisé avec succès")),
                           SnackBar::Kind::success, std::chrono::seconds(3));
    };
    config.closeButton = true;
    spawn(showLinkDialog(new AuthDialog(std::move(config), m_home)));
}

// Reports each refusal as LoginFailedException, the form in which the dialog's onLogin learns of
// it: no home screen, no manager, or a sign-in that was turned down.
QCoro::Task<> FirstRouteState::signInFromLink(QPointer<FirstRouteState> state, QString login, QString password)
{
    if (!state)
        throw LoginFailedException();
    const std::shared_ptr<CloudBackStoreManager> manager = state->backStoreFactory->manager();
    if (!manager)
        throw LoginFailedException();
    // A returned message means the sign-in failed, no value means success. The text itself is not
    // passed on.
    const std::optional<QString> message = co_await manager->controlSignIn(login, password);
    if (message)
        throw LoginFailedException();
    // The sign-in stands even if the home screen went during the wait; only the reload is left
    // out.
    if (state)
        co_await state->loadSheet();
}

// ---------------------------------------------------------------------------------------------
// Static queries

FirstRouteState *FirstRouteState::current()
{
    return liveHome();
}

void FirstRouteState::updateState()
{
    if (FirstRouteState *state = current())
        Q_EMIT state->stateChanged();
}

// The pointer belongs to the live home and must not be kept beyond its life.
const AppLocalizations *FirstRouteState::getLocalizations()
{
    const FirstRouteState *state = current();
    if (!state)
        return nullptr;
    // Any locale other than "fr" gets English.
    return userLocale() == QLatin1String("fr") ? state->m_french.get() : state->m_english.get();
}

bool FirstRouteState::hasUserRole(const QString &role)
{
    const FirstRouteState *state = current();
    return state && state->roleMeets(role);
}

// Higher roles include the lower ones. A user with "ADMIN" meets "EDIT" and "ADMIN" but not
// "OWNER"; a user with "OWNER" meets all three. With no current spreadsheet, or for any other role
// name, the answer is false.
bool FirstRouteState::roleMeets(const QString &role) const
{
    const std::optional<SpreadsheetStore> record = currentRecordOf(*storesMgr);
    if (!record)
        return false;
    const QString &userRole = record->userRole;
    const bool owner = userRole == QLatin1String("OWNER");
    const bool admin = owner || userRole == QLatin1String("ADMIN");
    if (role == QLatin1String("EDIT"))
        return admin || userRole == QLatin1String("EDIT");
    if (role == QLatin1String("ADMIN"))
        return admin;
    if (role == QLatin1String("OWNER"))
        return owner;
    return false;
}

bool FirstRouteState::isAdmin()
{
    const FirstRouteState *state = current();
    return state && state->accountIsAdmin();
}

// Concerns the account as a whole, unlike roleMeets(), which reads the role held on the current
// spreadsheet. Signed out, it is false.
bool FirstRouteState::accountIsAdmin() const
{
    return account && account->isAdmin();
}

// Looks among all registered records, not just the current one, and returns a copy that stays
// valid when the registry changes. An unknown id, a registry not yet loaded and a missing home
// screen all give no value.
std::optional<SpreadsheetStore> FirstRouteState::getSpreadsheetStore(const QString &spreadsheetId)
{
    const FirstRouteState *state = current();
    if (!state)
        return std::nullopt;
    try {
        const StoresState &stored = state->storesMgr->state();
        const auto it = stored.stores.find(spreadsheetId);
        if (it != stored.stores.end())
            return it->second;
    } catch (const std::logic_error &) {
        // Not loaded yet: nothing is listed.
    }
    return std::nullopt;
}

} // namespace tabulon
