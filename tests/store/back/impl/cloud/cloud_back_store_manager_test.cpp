/*
 * Runs the sign-in path end to end: a log-in through the manager asks the local service, fills the
 * shared sign, saves the user record in an in-memory secure store, and hands an account to the
 * fake shell hooks. The tests then read each of those places on its own, so a failure at one stage
 * shows how far the others had got. Sign, record and registry all hang on one factory, which has
 * to prepare its manager before the manager and its sign can be fetched. The later cases cover
 * refusals, timeouts, queued log-ins, a token refused after sign-in, and sign-out.
 */
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "utils/json.h"

#include "helper/cloud_fixture.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back_store_factory.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/scoped_stores_registry.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/secure_store.h"

#include <algorithm>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The one text a failed log-in gives back, whatever the cause: a refused password, an answer
// lacking token or email, a service error or a timeout. The actual cause is looked for in the log.
const QString kLoginFailed = QStringLiteral("Login failed");

bool anyLogLineContains(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

// A home factory of a fresh install, prepared as the sign-in prompt prepares it, against one local
// service per suite.
class SignInTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        // The manager's services and record() must work on the same store. Without this line
        // record() would not see what a log-in saved.
        CloudUserService::setDefaultStoreForTesting(secure);
        factory.prepareManager();
        manager = factory.manager();
        sign = manager->sign();
    }

    void TearDown() override
    {
        CloudUserService::setDefaultStoreForTesting(nullptr);
        CloudServiceTest::TearDown();
    }

    // Reads through a fresh CloudUserService on each call, so the result comes from the store and
    // not from an object the manager holds.
    std::optional<CloudUserDetail> record() const { return runTask(CloudUserService(secure).loadUserDetail()); }

    // Blocks until the log-in has finished. An empty result means success, a text is the failure.
    std::optional<QString> logIn(const std::string &login, const std::string &password)
    {
        return runTask(manager->controlSignIn(QString::fromStdString(login), QString::fromStdString(password)));
    }

    // The account may arrive after logIn() has returned, so tests wait for it before indexing the
    // list. The count is a running total: a second log-in in the same test waits for 2.
    bool waitForAccounts(std::size_t count)
    {
        return runUntil([&] { return hooks->accounts.size() >= count; });
    }

    // Members are destroyed in reverse order, so the sign, manager and factory go before the
    // registry, hooks and store declared above them.
    std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>();
    ScopedFakeShellHooks hooks;
    ScopedStoresRegistry registry;
    BackStoreFactory factory;
    std::shared_ptr<CloudBackStoreManager> manager;
    std::shared_ptr<CloudSign> sign;
};

TEST_F(SignInTest, FirstLogInStoresTheRecordAndTheTypeAndInstallsTheAccount)
{
    const auto user = newUser();
    EXPECT_EQ(logIn(user.email, user.password), std::nullopt);
    ASSERT_TRUE(waitForAccounts(1));

    const auto &account = hooks->accounts[0];
    EXPECT_EQ(account->email(), QString::fromStdString(user.email));
    EXPECT_EQ(account->sign(), sign);
    EXPECT_TRUE(account->isAuthorized());
    EXPECT_EQ(registry->backStoreType(), QStringLiteral("cloud"));
    EXPECT_EQ(registry->changeCount(), 1);

    const auto stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->username, QString::fromStdString(user.username));
    EXPECT_EQ(stored->token, sign->token());
    EXPECT_EQ(stored->email, QString::fromStdString(user.email));
    EXPECT_EQ(stored->role, QStringLiteral("ROLE_USER"));
    // The credential is what was typed, here the email. The log-in by user name further down
    // replaces it, while the type in the registry is not written again.
    EXPECT_EQ(stored->loginCredential, QString::fromStdString(user.email));
    EXPECT_TRUE(anyLogLineContains(QStringLiteral("User logged in with role: ROLE_USER")));

    // The token works at the service.
    EXPECT_EQ(service().call("GET", "spreadsheets", sign->token()->toStdString()).status, 200);
    // From now on the stored type is the factory's: a second log-in changes nothing more.
    EXPECT_EQ(logIn(user.username, user.password), std::nullopt);
    ASSERT_TRUE(waitForAccounts(2));
    EXPECT_EQ(registry->changeCount(), 1);
    EXPECT_EQ(record()->loginCredential, QString::fromStdString(user.username));
}

TEST_F(SignInTest, AnswerWithoutUserNameStoresTheLoginAsTyped)
{
    // The last two arguments are the delay in milliseconds and the number of requests affected:
    // this answer comes at once and replaces one log-in only.
    service().setFault("POST", "/v1/auth/login", 200,
                       R"({"token":"forced-token","email":"bob@example.com","role":"ROLE_ADMIN"})", 0, 1);
    EXPECT_EQ(logIn("Bob", "whatever-password"), std::nullopt);
    // With no username in the answer, the typed text stands in for it, letter case included.
    EXPECT_EQ(sign->username(), QStringLiteral("Bob"));
    const auto stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->username, QStringLiteral("Bob"));
    EXPECT_EQ(stored->token, QStringLiteral("forced-token"));
    ASSERT_TRUE(waitForAccounts(1));
    EXPECT_TRUE(hooks->accounts[0]->isAdmin());
}

TEST_F(SignInTest, RefusedLogInFailsAndChangesNeitherTheSignNorTheRecord)
{
    const auto user = newUser();
    ASSERT_EQ(logIn(user.email, user.password), std::nullopt);
    ASSERT_TRUE(waitForAccounts(1));
    // Taken before the refused attempt, so that the whole record can be compared as JSON
    // afterwards instead of field by field.
    const auto before = record();
    const auto token = sign->token();

    EXPECT_EQ(logIn(user.email, "wrong-password"), kLoginFailed);
    EXPECT_EQ(sign->token(), token);
    EXPECT_EQ(sign->email(), QString::fromStdString(user.email));
    const auto after = record();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->toJson(), before->toJson());
    EXPECT_TRUE(anyLogLineContains(QStringLiteral("401")));
    // Neither password reaches a log line.
    EXPECT_FALSE(anyLogLineContains(QStringLiteral("wrong-password")));
    EXPECT_FALSE(anyLogLineContains(QString::fromStdString(user.password)));
    // Lets pending work finish first. Otherwise an account installed late would slip past the
    // count below.
    EXPECT_TRUE(runUntilSettled());
    EXPECT_EQ(hooks->accounts.size(), 1u);
}

TEST_F(SignInTest, AnswerWithoutTokenFailsAndLeavesTheSignWithoutOne)
{
    // A token set beforehand shows that the failed log-in clears it, and not merely that none was
    // ever there.
    sign->setToken(QStringLiteral("held-before"));
    service().setFault("POST", "/v1/auth/login", 200, R"({"username":"bob","email":"bob@example.com"})", 0, 1);
    EXPECT_EQ(logIn("bob", "some-password"), kLoginFailed);
    EXPECT_EQ(sign->token(), std::nullopt);
    EXPECT_FALSE(record().has_value());
    EXPECT_TRUE(runUntilSettled());
    EXPECT_TRUE(hooks->accounts.empty());
}

// The email is needed only for the account, after the token has been set and the record saved. So
// the log-in reports failure, yet token and record stay and no account is installed.
TEST_F(SignInTest, AnswerWithoutEmailFailsAfterTheRecordWasSaved)
{
    service().setFault("POST", "/v1/auth/login", 200, R"({"token":"forced-token","username":"bob"})", 0, 1);
    EXPECT_EQ(logIn("bob", "some-password"), kLoginFailed);
    EXPECT_EQ(sign->token(), QStringLiteral("forced-token"));
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(record()->email, std::nullopt);
    EXPECT_TRUE(runUntilSettled());
    EXPECT_TRUE(hooks->accounts.empty());
}

TEST_F(SignInTest, UnreachableServiceFailsTheLogIn)
{
    service().setFault("POST", "/v1/auth/login", 503, R"({"errorCode":"DOWN"})", 0, 1);
    EXPECT_EQ(logIn("bob", "some-password"), kLoginFailed);
    // The first attempt got an error answer; this one is pointed at a port where no connection is
    // expected. The reset makes UrlService take up the changed variable.
    qputenv(UrlService::kTestPortVariable, "1");
    UrlService::resetForTesting();
    EXPECT_EQ(logIn("bob", "some-password"), kLoginFailed);
    EXPECT_FALSE(sign->lock().isLocked());
}

TEST_F(SignInTest, HungLogInTimesOutAndReleasesTheLock)
{
    const auto user = newUser();
    {
        ScopedTimeFactor fast(0.002); // the 120-second limit becomes 240 ms
        // No status is given, so the service's own answer is sent, 3000 ms late and well past the
        // 240 ms limit.
        service().setFault("POST", "/v1/auth/login", std::nullopt, {}, 3000, 1);
        EXPECT_EQ(logIn(user.email, user.password), kLoginFailed);
    }
    EXPECT_FALSE(sign->lock().isLocked());
    EXPECT_TRUE(anyLogLineContains(QStringLiteral("Login failed: Authentication request timed out")));
    EXPECT_EQ(sign->token(), std::nullopt);

    // The next log-in is not held behind the abandoned one. Its password hashing is real work:
    // it runs under the whole limit, not the shortened one.
    EXPECT_EQ(logIn(user.email, user.password), std::nullopt);
    EXPECT_TRUE(sign->token().has_value());
    // The abandoned log-in's late answer comes before the test ends and changes nothing.
    EXPECT_TRUE(runUntilAnswered());
    EXPECT_TRUE(sign->token().has_value());
}

TEST_F(SignInTest, LogInsThroughOneManagerRunOneAfterTheOther)
{
    const auto user = newUser();
    // Holds the first answer back for 300 ms, so the second log-in finds the lock taken.
    service().setFault("POST", "/v1/auth/login", std::nullopt, {}, 300, 1);
    auto first = manager->controlSignIn(QString::fromStdString(user.email), QString::fromStdString(user.password));
    auto second = manager->controlSignIn(QString::fromStdString(user.email), QString::fromStdString(user.password));
    // QCoro tasks start when called, so before either is awaited the first already holds the lock
    // and the second is queued behind it.
    EXPECT_TRUE(sign->lock().isLocked());
    EXPECT_EQ(sign->lock().waiting(), 1u);
    EXPECT_EQ(runTask(std::move(first)), std::nullopt);
    EXPECT_EQ(runTask(std::move(second)), std::nullopt);
    EXPECT_FALSE(sign->lock().isLocked());
}

TEST_F(SignInTest, LaterRefusedTokenIsClearedInMemoryAndInTheRecord)
{
    const auto user = newUser();
    ASSERT_EQ(logIn(user.email, user.password), std::nullopt);
    ASSERT_TRUE(waitForAccounts(1));
    auto state = std::make_shared<BackStoreGlobalState>();
    state->setOnline(true);
    state->setAccount(hooks->accounts[0]);
    const auto backStore = factory.create(state);
    ASSERT_NE(backStore, nullptr);
    ASSERT_TRUE(backStore->available());

    // One refused listing is enough: the back store drops the token from the sign, becomes
    // unavailable and asks for a sign-in once.
    service().setFault("GET", "/v1/spreadsheets", 401, {}, 0, 1);
    const auto failure = httpFailure(backStore->allFileList());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 401);
    EXPECT_EQ(sign->token(), std::nullopt);
    EXPECT_FALSE(backStore->available());
    EXPECT_EQ(hooks->signinRequiredCalls, std::vector<bool>{true});
    const auto stored = record();
    ASSERT_TRUE(stored);
    // Only the token leaves the record. Name, email, role and credential remain.
    EXPECT_EQ(stored->token, std::nullopt);
    EXPECT_EQ(stored->username, QString::fromStdString(user.username));
    EXPECT_EQ(stored->email, QString::fromStdString(user.email));
    EXPECT_EQ(stored->role, QStringLiteral("ROLE_USER"));
    EXPECT_EQ(stored->loginCredential, QString::fromStdString(user.email));
}

TEST_F(SignInTest, SignOutRevokesTheTokenClearsTheSignAndDeletesTheRecord)
{
    const auto user = newUser();
    ASSERT_EQ(logIn(user.email, user.password), std::nullopt);
    ASSERT_TRUE(waitForAccounts(1));
    // Copied before the sign-out, which empties the sign. The old token is then tried directly at
    // the service to show it was revoked there too.
    const std::string token = sign->token()->toStdString();

    runTask(factory.handleSignout());
    EXPECT_EQ(service().call("GET", "spreadsheets", token).status, 401);
    EXPECT_EQ(sign->token(), std::nullopt);
    EXPECT_EQ(sign->username(), std::nullopt);
    EXPECT_EQ(sign->email(), std::nullopt);
    EXPECT_EQ(sign->role(), std::nullopt);
    EXPECT_FALSE(record().has_value());
    EXPECT_TRUE(anyLogLineContains(QStringLiteral("handleSignOut()")));
}

} // namespace
