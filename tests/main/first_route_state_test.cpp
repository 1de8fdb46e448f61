// The shell's static members and hooks on a live home screen.

#include "main/shell_fixture.h"

#include "l10n/app_localizations.h"
#include "model/network_exception.h"
#include "model/store_exceptions.h"
#include "utils/error_handler.h"

#include <nlohmann/json.hpp>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Adds to the shell fixture a start with a chosen spreadsheet role.
class FirstRouteStateTest : public ShellTest {
protected:
    // A started home screen whose registry lists one spreadsheet with this role, current.
    void startWithRole(const QString &role)
    {
        // The registry is written before start(), since the home screen reads it as it starts. The
        // second argument makes spreadsheet 7 the current one.
        storeSpreadsheets({SpreadsheetStore{QStringLiteral("7"), QStringLiteral("Tasks"), QStringLiteral("en"), role, std::nullopt}},
                          QStringLiteral("7"));
        start();
        ASSERT_TRUE(waitInitialised());
    }
};

// Builds an account in memory, with no sign-in. The role set here belongs to the account, such as
// ROLE_ADMIN, and is separate from a spreadsheet's role, such as ADMIN.
std::shared_ptr<CloudAccount> accountWithRole(const QString &role)
{
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(QStringLiteral("token"));
    sign->setRole(role);
    return std::make_shared<CloudAccount>(QStringLiteral("a@b.fr"), sign);
}

} // namespace

TEST_F(FirstRouteStateTest, HasUserRoleFollowsTheCurrentSpreadsheetsStoredRole)
{
    const struct {
        const char *role;
        bool edit, admin, owner;
    } cases[] = {
        {"OWNER", true, true, true},  {"ADMIN", true, true, false}, {"EDIT", true, false, false},
        {"VIEW", false, false, false}, {"", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        // The previous pass's window goes first and then the stores manager's state, so the next
        // start reads the new role and not the one left from the last case.
        window.reset();
        StoresMgr::resetForTesting();
        startWithRole(QString::fromLatin1(c.role));
        EXPECT_EQ(FirstRouteState::hasUserRole(QStringLiteral("EDIT")), c.edit);
        EXPECT_EQ(FirstRouteState::hasUserRole(QStringLiteral("ADMIN")), c.admin);
        EXPECT_EQ(FirstRouteState::hasUserRole(QStringLiteral("OWNER")), c.owner);
        // Asking for VIEW gives false for each stored role, OWNER and VIEW included, so callers
        // cannot use it to test for read access.
        EXPECT_FALSE(FirstRouteState::hasUserRole(QStringLiteral("VIEW")));
        ASSERT_TRUE(FirstRouteState::getSpreadsheetStore(QStringLiteral("7")).has_value());
        EXPECT_EQ(FirstRouteState::getSpreadsheetStore(QStringLiteral("7"))->userRole, QString::fromLatin1(c.role));
        EXPECT_EQ(FirstRouteState::getSpreadsheetStore(QStringLiteral("8")), std::nullopt);
    }
}

TEST_F(FirstRouteStateTest, WithoutCurrentSpreadsheetOrHomeScreenNoRoleIsMet)
{
    // The only spreadsheet has the OWNER role but no current one is named, so a false answer can
    // only come from the missing current spreadsheet.
    storeSpreadsheets({SpreadsheetStore{QStringLiteral("7"), QStringLiteral("Tasks"), QStringLiteral("en"),
                                        QStringLiteral("OWNER"), std::nullopt}});
    start();
    ASSERT_TRUE(waitInitialised());
    EXPECT_FALSE(FirstRouteState::hasUserRole(QStringLiteral("EDIT")));
    // With the window gone, the static methods have no screen to ask and must answer false or
    // nullopt instead of reaching through a null pointer.
    window.reset();
    EXPECT_EQ(FirstRouteState::current(), nullptr);
    EXPECT_FALSE(FirstRouteState::hasUserRole(QStringLiteral("EDIT")));
    EXPECT_FALSE(FirstRouteState::isAdmin());
    EXPECT_EQ(FirstRouteState::getSpreadsheetStore(QStringLiteral("7")), std::nullopt);
}

TEST_F(FirstRouteStateTest, IsAdminOnlyForAnAdministratorsAccount)
{
    start();
    EXPECT_FALSE(FirstRouteState::isAdmin());
    // The account is swapped on the running screen, and the answer follows it at the next call.
    state().account = accountWithRole(QStringLiteral("ROLE_USER"));
    EXPECT_FALSE(FirstRouteState::isAdmin());
    state().account = accountWithRole(QStringLiteral("ROLE_ADMIN"));
    EXPECT_TRUE(FirstRouteState::isAdmin());
}

TEST_F(FirstRouteStateTest, HomeScreenIsTheProcessHooksWhileItLives)
{
    EXPECT_FALSE(ShellHooks::instance()->isLive());
    start();
    // Keeps a shared pointer of its own, so the hooks object outlives the window and can still be
    // questioned after the reset below.
    const std::shared_ptr<ShellHooks> hooks = ShellHooks::instance();
    EXPECT_TRUE(hooks->isLive());
    EXPECT_EQ(FirstRouteState::current(), &state());

    // The same hooks object must follow a change of locale without a restart, first to French and
    // then back to English.
    setUserLocale(QStringLiteral("fr"));
    ASSERT_NE(hooks->localizations(), nullptr);
    EXPECT_TRUE(hooks->localizations()->isFrench());
    EXPECT_EQ(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), QStringLiteral("Annuler"));
    setUserLocale(QStringLiteral("en"));
    EXPECT_FALSE(hooks->localizations()->isFrench());

    hooks->setSigninRequired(true);
    EXPECT_TRUE(state().signinRequired);

    window.reset();
    EXPECT_FALSE(ShellHooks::instance()->isLive());
    // Once the screen has gone, instance() gives a null object and not a null pointer, so callers
    // may use it without a test.
    EXPECT_EQ(dynamic_cast<NullShellHooks *>(ShellHooks::instance().get()) != nullptr, true);
    // Hooks kept by a caller across the home screen's end answer as no home screen.
    EXPECT_FALSE(hooks->isLive());
    EXPECT_EQ(hooks->localizations(), nullptr);
}

TEST_F(FirstRouteStateTest, UncaughtSignInRequiredRaisesTheFlag)
{
    start();
    for (const char *code : {"sign_in_required", "sign_in_failed"}) {
        // Cleared before each code, so that a flag left true by the first cannot make the second
        // pass.
        state().signinRequired = false;
        handleError(std::make_exception_ptr(PlatformException(QString::fromLatin1(code))));
        EXPECT_TRUE(state().signinRequired) << code;
    }
    state().signinRequired = false;
    handleError(std::make_exception_ptr(PlatformException(QStringLiteral("other"))));
    EXPECT_FALSE(state().signinRequired);
}

TEST_F(FirstRouteStateTest, NotifyExceptionTakesOnlyNetworkFailuresOffline)
{
    // Gets a genuine type error from the JSON library by reading a text as an int. The lambda runs
    // at once and hands back the caught exception; the null pointer at its end is returned only if
    // nothing was thrown.
    const auto jsonTypeError = [] {
        try {
            (void)nlohmann::ordered_json("text").get<int>();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    // The first four are failures to reach the service or to get its answer in time. A 500 is an
    // answer, so the service was reached, and a missing token or a JSON error says nothing about
    // the network.
    const struct {
        const char *name;
        std::exception_ptr error;
        bool offline;
    } cases[] = {
        {"socket", std::make_exception_ptr(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))), true},
        {"tls", std::make_exception_ptr(NetworkException(QNetworkReply::SslHandshakeFailedError, QStringLiteral("tls"))), true},
        {"http client", std::make_exception_ptr(NetworkException(QNetworkReply::ProtocolFailure, QStringLiteral("protocol"))), true},
        {"time-out", std::make_exception_ptr(TimeoutException(QStringLiteral("late"))), true},
        {"http 500", std::make_exception_ptr(BackStoreHttpException(500, QStringLiteral("boom"))), false},
        {"no token", std::make_exception_ptr(NoTokenException()), false},
        {"json type", jsonTypeError, false},
    };
    start();
    ASSERT_TRUE(waitInitialised());
    // Built on the screen's own global state, so the store and the checks below look at the same
    // online flag.
    auto backStore = std::make_shared<CloudBackStore>(state().globalState);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isNetworkFailure(c.error), c.offline);
        // Without a spreadsheet loaded, no flag moves.
        state().currentStore.reset();
        // Both flags go back to true for each case, since a network failure in the previous one
        // left them false.
        state().onlineMode = true;
        state().globalState->setOnline(true);
        // Runs the task to its end, so the flags can be read on the next lines.
        runTask(FirstRouteState::notifyException(c.error));
        EXPECT_TRUE(state().onlineMode);
        EXPECT_TRUE(state().globalState->online());
        // With one, a network failure takes both flags offline.
        state().currentStore = std::make_shared<FrontStore>(backStore);
        runTask(FirstRouteState::notifyException(c.error));
        EXPECT_EQ(state().onlineMode, !c.offline);
        EXPECT_EQ(state().globalState->online(), !c.offline);
        EXPECT_GT(logCount(QStringLiteral("notifyException ")), 0);
    }
    // Drops the store made for this test before the fixture takes the screen down.
    state().currentStore.reset();
}
