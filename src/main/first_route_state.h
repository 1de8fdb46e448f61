#pragma once

// The state of the home screen: everything that lives as long as the application (the shared
// back-store state, every open spreadsheet's FrontStore and the current one, the connection and
// sign-in flags), the start-up sequence that brings them up, the refresh loop that watches the
// service, and the sign-in, sign-out and account-link handlers. Code without a screen at hand (the
// data store, the cloud back store, the error texts, other screens) reaches it through the static
// members, which act on the live state (current()) and do nothing, or answer false or none,
// without one. Screens library.
//
// Lifetime: owned by the home screen (FirstRoute). Every task of the state checks after each wait
// that the state still exists and ends quietly when it does not.

#include "model/form_descriptor.h"

#include "store/async/local_files.h"
#include "utils/async.h"
#include "utils/ordered_map.h"
#include "widgets/home_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace tabulon {

class AppLocalizations;
class BackStoreFactory;
class BackStoreGlobalState;
class CloudAccount;
class CloudBackStore;
class DeepLinkHandler;
class FrontStore;
class Preferences;
class ShellHooks;
class StoresMgr;
struct SpreadsheetInfos;
struct SpreadsheetStore;

class FirstRouteState : public HomeState {
    Q_OBJECT
public:
    struct Config {
        // The preferences of the run (the entry point's, also given to ServiceSettings).
        std::shared_ptr<Preferences> preferences;
        // Where the account links come from; nullptr: DeepLinkHandler::instance(). Not owned.
        DeepLinkHandler *deepLinkHandler = nullptr;
        // Where the open spreadsheets keep their local files.
        LocalFiles localFiles = LocalFiles::automatic;
    };

    // The home screen's waits, before the time factor.
    static constexpr std::chrono::seconds kInitDelay{3};
    static constexpr std::chrono::seconds kRefreshStartDelay{10};
    static constexpr int kRefreshSteps = 60;

    // All fields at their initial values: offline shared state without account, no store, the
    // process's StoresMgr, a new factory. `home` is the home screen, over which the state opens its
    // dialogs; it must outlive the state.
    FirstRouteState(Config config, QWidget *home);
    // Disposes (the refresh loop ends at its next check) and, when the installed hooks are this
    // home screen's, puts the null hooks back.
    ~FirstRouteState() override;

    // ---- The state ------------------------------------------------------------------------

    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> globalState;
    std::shared_ptr<FrontStore> currentStore;
    // Every open spreadsheet's FrontStore, by identifier, in the order they were opened.
    OrderedMap<QString, std::shared_ptr<FrontStore>> stores;
    std::shared_ptr<FrontStore> searchStore;
    std::shared_ptr<StoresMgr> storesMgr;
    // Reset, never replaced: the sign-in prompt keeps a pointer to it.
    std::unique_ptr<BackStoreFactory> backStoreFactory;
    bool backStoreReady = false;
    bool loading = false;
    std::shared_ptr<Preferences> preferences;
    bool signinRequired = false;
    bool onlineMode = true;
    bool initialised = false;
    bool initialising = false;
    // The current spreadsheet's main views as the home screen last read them; empty before the
    // first read completes and after a read that failed.
    QList<FormDescriptor> views;

    // On from construction until dispose.
    bool refreshRunning() const { return !m_refreshStop.isStopped(); }
    QWidget *home() const { return m_home; }

    // ---- Life --------------------------------------------------------------------------------

    // The state becomes current(), the home screen's hooks are installed as the process's
    // ShellHooks, and init starts without being waited for.
    void initState();
    // The start-up sequence: the 3-second wait, the link handler, the stored spreadsheets with a
    // factory and a FrontStore each, the current one, the log level, and the refresh loop 10
    // seconds later. A failing step ends it (initialising off) with that failure.
    QCoro::Task<> init();
    // Turns refreshRunning off: the refresh loop ends at its next check.
    void dispose();

    // Makes currentStore match the registry's current spreadsheet, creating its FrontStore when
    // `stores` lacks it (overlapping runs share one creation). Failures while choosing the back
    // store or creating the FrontStore go to notifyException. With `openSheet`, a spreadsheet
    // without sheets shows the first-sheet notice; reading its structure may fail.
    QCoro::Task<> loadSheet(bool openSheet = false);
    // A FrontStore over the back store for the record's spreadsheet, its store started in the
    // background, kept in `stores` (replacing any previous entry). Does not change currentStore.
    QCoro::Task<std::shared_ptr<FrontStore>> createSheetStore(std::shared_ptr<CloudBackStore> backStore,
                                                              SpreadsheetStore record);
    // The account-wide FrontStore, built on first use over a back store of backStoreFactory. Fails
    // with std::runtime_error when the factory gives none (no stored back-store type).
    QCoro::Task<std::shared_ptr<FrontStore>> getSearchStore();
    // The registry's current record; none without one and before the registry has loaded its
    // state.
    std::optional<SpreadsheetStore> currentRecord() const;
    // The current spreadsheet's main views: FrontStore::getForms of currentStore while the registry
    // names a current spreadsheet, else an empty list. Fails as getForms fails.
    QCoro::Task<QList<FormDescriptor>> getFormsList();

    // ---- The home screen's actions ---------------------------------------------------------------
    // The controls of the home screen call these; each runs without blocking the screen.

    // Fills the options menu of the status bar, anew each time it opens (`menu` is empty then).
    void buildSpreadsheetOptions(QMenu &menu);
    // The search button: the open dialog.
    QCoro::Task<> showChooseFileDialog();
    // The add button: a new spreadsheet.
    QCoro::Task<> handleCreateNewSpreadsheet();
    // The administrators' "Admin data" items: the whole current spreadsheet as a ZIP, or a ZIP
    // made into a new spreadsheet.
    QCoro::Task<> handleExportToZip();
    QCoro::Task<> handleImportFromZip();
    // The file name proposed for the export: every UTF-16 unit other than an ASCII letter or
    // digit, "_", "-" or white space made "_", then ".zip".
    static QString zipFileName(const QString &spreadsheetName);

    // ---- The options menu's actions --------------------------------------------------------------

    // Closes the current spreadsheet: out of `stores` and the registry, its store stopped, then
    // loadSheet for the spreadsheet that became current.
    QCoro::Task<> clearSheet();
    // Stops the current spreadsheet's store and loads it again from the service (same record).
    QCoro::Task<> reloadSpreadsheet();
    // Sends the current store's journal when it holds records; true when records remain.
    QCoro::Task<bool> syncPendingChanges();
    // "Manage versions": the versions page of the current spreadsheet.
    void showVersionsPage();
    // "Edit properties": the properties dialog in update mode.
    QCoro::Task<> handleUpdateSpreadsheetProperties();
    // "Delete": the delete dialog, then clearSheet.
    QCoro::Task<> handleDeleteSpreadsheet();
    // Makes the spreadsheet of `infos` current (added to the registry) and loads it.
    QCoro::Task<> openSpreadsheet(SpreadsheetInfos infos);

    // ---- Spreadsheet notices --------------------------------------------------------------------

    // Closes the spreadsheet: its FrontStore leaves `stores`, its record the registry (the first
    // remaining one becomes current when it was), the FrontStore is stopped (its local data, unsent
    // changes included, is deleted); then currentStore is cleared and loadSheet started.
    QCoro::Task<> clearSheetById(QString spreadsheetId);
    // The warning before unsent changes are lost ("Warning", its two lines, "Cancel" and
    // "Confirm"): true only when the user confirms.
    QCoro::Task<bool> askToLoseUnsentUpdates();

    // ---- Connectivity --------------------------------------------------------------------------

    // The refresh loop: a first health check, then passes every 60 steps of 1 second (the wait
    // cut short while offline) until dispose.
    QCoro::Task<> refreshTread();
    // The service's health; false on any failure. Never fails.
    QCoro::Task<bool> getConnectionStatus();
    // The shared state online; then, without account, the factory's silent sign-in, else loadSheet;
    // neither waited for.
    void switchToOnLineMode();

    // ---- Sign-in, sign-out and account links --------------------------------------------------

    // Opens the sign-in dialog through the factory over `context` ("Not you?" signs out), then
    // waits for loadSheet. The sign-in itself completes later through setAccount.
    QCoro::Task<> handleSignIn(QWidget *context);
    // The service's sign-out, then every store stopped and the account forgotten; the home screen
    // shows the sign-in prompt again.
    QCoro::Task<> handleSignOut();
    // The app bar's settings button and, for administrators, its user-list button (their actions
    // are in first_route_account_actions.cpp). The settings button waits for getSearchStore (no
    // page when it fails), pushes the settings page and acts on its result: "deconnect" and
    // "deleteAccount" sign out, "reconnect" opens the sign-in, anything else redraws.
    QCoro::Task<> openSettings();
    QCoro::Task<> openUserList();
    // The handlers of the link handler: log, close every page and dialog over the home screen and
    // open the sign-in dialog in the link's mode. Nothing more without a live state.
    static void handleVerificationToken(QPointer<FirstRouteState> state, const QString &token);
    static void handlePasswordResetToken(QPointer<FirstRouteState> state, const QString &token);
    // The sign-in of the link dialogs: controlSignIn of the factory's manager; a refusal or no
    // manager fails with LoginFailedException; success waits for loadSheet.
    static QCoro::Task<> signInFromLink(QPointer<FirstRouteState> state, QString login, QString password);

    // ---- Static members: the live state's -------------------------------------------------------

    // The live state; nullptr before initState and after the home screen is gone.
    static FirstRouteState *current();
    // Rebuilds the live home screen (stateChanged).
    static void updateState();
    // The live home screen's language: French when the user locale is "fr", else English; nullptr
    // without a home screen.
    static const AppLocalizations *getLocalizations();
    // Whether the user's role on the current spreadsheet meets `role` ("EDIT", "ADMIN", "OWNER").
    static bool hasUserRole(const QString &role);
    // Whether the signed-in account is an administrator.
    static bool isAdmin();
    // The stored record of the spreadsheet; none when not listed.
    static std::optional<SpreadsheetStore> getSpreadsheetStore(const QString &spreadsheetId);

    // With a spreadsheet loaded, the shared state offline; rebuilds.
    static void switchToOffLineMode();
    // Sets onlineMode without rebuilding.
    static void setOnlineMode(bool online);
    // Network failures (NetworkException of every kind, TimeoutException) switch the shell offline
    // while a spreadsheet is loaded; everything else changes nothing. Never fails.
    static QCoro::Task<> notifyException(std::exception_ptr error);
    // Sets signinRequired and rebuilds.
    static void setSigninRequired(bool required);
    // Completes a sign-in: flags, the shared state online with the account; after start-up, each
    // open store's error state cleared and its rows refreshed (a failure is logged and the next
    // store refreshed), then loadSheet; in every case the metrics loop over the account-wide store.
    static QCoro::Task<> setAccount(std::shared_ptr<CloudAccount> account);
    // Online and signed in, by the flags, but the current back store cannot be used and nobody has
    // been asked to sign in again.
    static bool hasSilentBackstoreFailure();
    // Always false: no re-authentication is ever under way.
    static bool isReauthenticating() { return false; }
    // With a spreadsheet loaded, the shared state offline; flags and screen left alone.
    static void stopBackstoreForTests();

    // The reports of a spreadsheet's refresh, on the live home screen (nothing without one, nor
    // for a spreadsheet the registry does not list). They never suspend and never fail.
    // The service's description of the spreadsheet with its metadata status ("OK", "WARN",
    // "ERROR"; none keeps the stored one): "ERROR" queues the must-update notice and changes
    // nothing; otherwise a record that differs is saved in its place, and the current spreadsheet
    // reloaded when it is the one.
    static void didUpdateSheetStore(const SpreadsheetInfos &infos, std::optional<QString> code);
    // The service no longer shares the spreadsheet (403) / no longer has it (404): the notice
    // whose "OK" closes it.
    static void didUpdateSheetStoreForbidden(const QString &spreadsheetId);
    static void didUpdateSheetStoreNotFound(const QString &spreadsheetId);
    // Queues one notice about the spreadsheet, opened after the next frame; dropped while another
    // is queued or open. Its "OK" closes the spreadsheet (pages over the home screen closed first
    // when it is the current one).
    static void showErrorDialog(QString message, QString spreadsheetId, QString title);

    // A notice is queued or open.
    static inline bool errorDialogShown = false;

    bool isOnline() const override { return onlineMode; }
    bool isSigninRequired() const override { return signinRequired; }

protected:
    bool roleMeets(const QString &role) const override;
    bool accountIsAdmin() const override;

private:
    // One pass of the refresh loop's work part.
    QCoro::Task<> refreshPass();
    // The refresh loop, 10 seconds after init.
    static QCoro::Task<> startRefreshLater(QPointer<FirstRouteState> state);
    // At start: when an account was signed in at the last run (its login kept in the preferences)
    // and no stored token came back (a computer without a secure store, a token forgotten), the
    // sign-in dialog with that login, in place of a home screen whose entries are all disabled.
    static QCoro::Task<> askForLostSignIn(QPointer<FirstRouteState> state);
    // Tells the user, once, when the account's sign-in could not be kept for the next start.
    void tellUnstoredSignIn(const std::shared_ptr<CloudAccount> &account);
    // The FrontStore of the record, made once however many loadSheet runs ask at the same time.
    QCoro::Task<std::shared_ptr<FrontStore>> sharedCreation(std::shared_ptr<CloudBackStore> backStore,
                                                            SpreadsheetStore record);
    // Drops the FrontStores and the factories kept beside them.
    void forgetStores();
    void openLinkDialog(bool verification, const QString &token);
    // The notice of a listed spreadsheet that can no longer be read, titled and worded by `texts`
    // from its name.
    static void noticeOfLostSpreadsheet(const QString &spreadsheetId,
                                        const std::function<std::pair<QString, QString>(const QString &name)> &texts);
    // The notices: `mustUpdate` asks before unsent changes are lost.
    static void queueNotice(QString title, QString message, QString spreadsheetId, bool mustUpdate);
    QCoro::Task<> runNotice(QString title, QString message, QString spreadsheetId, bool mustUpdate);
    QCoro::Task<> closeAfterNotice(QString spreadsheetId, bool mustUpdate);
    // Saves a changed record in its place; reloads when it is the current spreadsheet's.
    QCoro::Task<> saveUpdatedRecord(SpreadsheetStore record);
    // Closes the listed spreadsheet: out of `stores`, its record out of the registry (as the
    // current one with `asCurrent`, so that its neighbour becomes current, else by identifier), its
    // FrontStore stopped; then currentStore cleared and loadSheet started.
    QCoro::Task<> closeSpreadsheet(QString spreadsheetId, bool asCurrent);

    Config m_config;
    QWidget *m_home;
    StopFlag m_refreshStop;
    // The factory of each stored spreadsheet's back store, kept while its FrontStore is in
    // `stores`: a destroyed factory detaches its manager, and a late silent sign-in would then
    // install nothing.
    QHash<QString, std::shared_ptr<BackStoreFactory>> m_storeFactories;
    // Creations of a FrontStore under way, by spreadsheet identifier.
    QHash<QString, OneShotEvent> m_creations;
    std::unique_ptr<AppLocalizations> m_english;
    std::unique_ptr<AppLocalizations> m_french;
    std::shared_ptr<ShellHooks> m_hooks;
};

} // namespace tabulon
