/*
 * Checks when a factory turns a stored back store type and a stored sign-in record into a
 * signed-in cloud account, and when it must leave everything alone. The fixture swaps in fake
 * shell hooks, an in-memory secure store and a local port, so a test can plant a record, open a
 * registry with or without a type, drive a factory and read which accounts reached the hooks.
 * Sign-in finishes in the background, so tests wait for the accounts they expect, or for a log
 * line, and settle before asserting that nothing more happened.
 */
#include "store/back_store_factory.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/scoped_stores_registry.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/secure_store.h"

#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// A secure store whose every answer comes late, as the platform keychain's does.
class SlowSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The delay suspends the caller before the value is looked up, which leaves a test time to
        // drop the factory that asked. The key is a by-value parameter, so the coroutine keeps its
        // own copy across the wait.
        co_await delay(50ms);
        co_return co_await m_values.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await delay(50ms);
        co_await m_values.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await delay(50ms);
        co_await m_values.remove(key);
    }

private:
    MemorySecureStore m_values;
};

// Leaving the argument out gives a record with a token, while passing std::nullopt gives one
// without.
CloudUserDetail aliceRecord(std::optional<QString> token = QStringLiteral("stored-token"))
{
    CloudUserDetail record;
    record.username = QStringLiteral("alice");
    record.token = std::move(token);
    record.email = QStringLiteral("alice@example.com");
    record.role = QStringLiteral("ROLE_USER");
    record.loginCredential = QStringLiteral("alice");
    return record;
}

// Matches a substring of any recorded line, so callers need only the stable part of a message.
bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

class BackStoreFactoryTest : public ::testing::Test {
protected:
    // The default store is replaced before any factory exists. Port 0 lets the system pick a free
    // port, so the number can be exported only after listen() has succeeded.
    void SetUp() override
    {
        Logger::resetForTesting();
        CloudUserService::setDefaultStoreForTesting(secure);
        // Every request of these tests would reach this listener: none may.
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        // The signal arrives through the event loop, so the count means something only after a
        // test has waited or settled.
        QObject::connect(&listener, &QTcpServer::newConnection, [this] { ++connections; });
        qputenv(UrlService::kTestPortVariable, QByteArray::number(listener.serverPort()));
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
    }

    void TearDown() override
    {
        CloudUserService::setDefaultStoreForTesting(nullptr);
        qunsetenv(UrlService::kTestPortVariable);
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
    }

    // Blocks until the save is done, so a factory created afterwards finds the record.
    void storeRecord(const CloudUserDetail &record)
    {
        ASSERT_TRUE(runTask(CloudUserService(secure).saveUserDetail(record)));
    }

    // Stops as soon as the count is reached and accepts more. A test that needs an exact number
    // has to settle and compare the size afterwards.
    bool waitForAccounts(std::size_t count)
    {
        return runUntil([&] { return hooks->accounts.size() >= count; });
    }

    // Lets every task that is already under way finish.
    static void settle() { EXPECT_TRUE(runUntilSettled()); }

    std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>();
    ScopedFakeShellHooks hooks;
    QTcpServer listener;
    int connections = 0;
    std::shared_ptr<BackStoreGlobalState> state = std::make_shared<BackStoreGlobalState>();
};

// The match is exact: a capital letter, a trailing space or an empty string is enough to be
// refused.
TEST(BackStoreFactoryTypeTest, OnlyCloudIsSupported)
{
    EXPECT_TRUE(BackStoreFactory::isSupported(QStringLiteral("cloud")));
    for (const char *other : {"", "Cloud", "local", "cloud "})
        EXPECT_FALSE(BackStoreFactory::isSupported(QString::fromLatin1(other))) << other;
}

// With no type in the registry, create() yields null, and neither authentication nor sign-out
// builds a manager.
TEST_F(BackStoreFactoryTest, FreshInstallHasNoBackStoreAndSignsNothingIn)
{
    ScopedStoresRegistry registry;
    BackStoreFactory factory;
    EXPECT_EQ(factory.create(state), nullptr);
    factory.processToAuthentication();
    runTask(factory.handleSignout());
    settle();
    EXPECT_EQ(factory.manager(), nullptr);
    EXPECT_EQ(factory.backStoreType(), std::nullopt);
    EXPECT_TRUE(hooks->accounts.empty());
    EXPECT_EQ(registry->changeCount(), 0);
    EXPECT_EQ(connections, 0);
}

// Three factories share one record and one global state, yet each must end up with its own manager
// and sign.
TEST_F(BackStoreFactoryTest, EachFactorySignsInSilentlyWithoutAskingTheService)
{
    ScopedStoresRegistry registry(QStringLiteral("cloud"));
    storeRecord(aliceRecord());
    std::vector<std::unique_ptr<BackStoreFactory>> factories;
    std::vector<std::shared_ptr<CloudBackStore>> backStores;
    for (int i = 0; i < 3; ++i) {
        factories.push_back(std::make_unique<BackStoreFactory>());
        backStores.push_back(factories.back()->create(state));
        ASSERT_NE(backStores.back(), nullptr);
        EXPECT_EQ(backStores.back()->globalState(), state);
        EXPECT_EQ(factories.back()->backStoreType(), QStringLiteral("cloud"));
    }
    ASSERT_TRUE(waitForAccounts(3));
    // Settling after the third account gives a surplus fourth the chance to appear before the
    // exact count is checked.
    settle();
    ASSERT_EQ(hooks->accounts.size(), 3u);
    // Pairing by index relies on accounts reaching the hooks in the order the factories were
    // created.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &account = hooks->accounts[i];
        EXPECT_EQ(account->email(), QStringLiteral("alice@example.com"));
        EXPECT_TRUE(account->isAuthorized());
        EXPECT_EQ(account->sign()->username(), QStringLiteral("alice"));
        EXPECT_EQ(account->sign()->role(), QStringLiteral("ROLE_USER"));
        // Each factory has a sign of its own.
        EXPECT_EQ(account->sign(), factories[i]->manager()->sign());
    }
    EXPECT_EQ(registry->changeCount(), 0);
    EXPECT_EQ(connections, 0);
}

TEST_F(BackStoreFactoryTest, HomeFactorySignsInAtItsFirstPreparationOnly)
{
    ScopedStoresRegistry registry(QStringLiteral("cloud"));
    storeRecord(aliceRecord());
    BackStoreFactory home;
    home.processToAuthentication();
    ASSERT_TRUE(waitForAccounts(1));
    // Held past the reset below, so that the new manager and its sign can be compared with the old
    // ones.
    const auto manager = home.manager();
    // Authentication, create() and prepareManager() must all reuse the existing manager, so the
    // account count stays at 1.
    home.processToAuthentication();
    ASSERT_NE(home.create(state), nullptr);
    home.prepareManager();
    settle();
    EXPECT_EQ(hooks->accounts.size(), 1u);
    EXPECT_EQ(home.manager(), manager);

    // After a reset the next preparation builds a new manager, which signs in again.
    home.reset();
    EXPECT_EQ(home.manager(), nullptr);
    // Dropping the manager does not drop the type, which is why the next preparation can build a
    // cloud manager again.
    EXPECT_EQ(home.backStoreType(), QStringLiteral("cloud"));
    home.processToAuthentication();
    ASSERT_TRUE(waitForAccounts(2));
    EXPECT_NE(home.manager(), manager);
    EXPECT_NE(home.manager()->sign(), manager->sign());
    EXPECT_EQ(connections, 0);
}

TEST_F(BackStoreFactoryTest, RecordWithoutTokenInstallsAnAccountThatIsNotAuthorised)
{
    ScopedStoresRegistry registry(QStringLiteral("cloud"));
    storeRecord(aliceRecord(std::nullopt));
    BackStoreFactory factory;
    auto backStore = factory.create(state);
    ASSERT_TRUE(waitForAccounts(1));
    EXPECT_FALSE(hooks->accounts[0]->isAuthorized());
    // Being online with an account installed leaves the missing token as the reason the back store
    // is unavailable.
    state->setOnline(true);
    state->setAccount(hooks->accounts[0]);
    EXPECT_FALSE(backStore->available());
}

TEST_F(BackStoreFactoryTest, RecordWithoutEmailInstallsNothingAndIsLoggedAsAnError)
{
    ScopedStoresRegistry registry(QStringLiteral("cloud"));
    auto record = aliceRecord();
    record.email.reset();
    storeRecord(record);
    BackStoreFactory factory;
    factory.processToAuthentication();
    // No account will arrive to wait for, so the log line marks the point where the record has
    // been read and rejected.
    ASSERT_TRUE(runUntil([] { return logged(QStringLiteral("The stored sign-in record has no e-mail")); }));
    settle();
    EXPECT_TRUE(hooks->accounts.empty());
    EXPECT_TRUE(logged(QStringLiteral("==> ASYNC")));
}

// Covers two ways of losing the factory while its read is still pending: destroying it, and
// resetting it while it lives on.
TEST_F(BackStoreFactoryTest, FactoryGoneBeforeTheRecordIsReadInstallsNothing)
{
    auto slow = std::make_shared<SlowSecureStore>();
    CloudUserService::setDefaultStoreForTesting(slow);
    ASSERT_TRUE(runTask(CloudUserService(slow).saveUserDetail(aliceRecord())));
    ScopedStoresRegistry registry(QStringLiteral("cloud"));
    auto gone = std::make_unique<BackStoreFactory>();
    gone->processToAuthentication();
    auto dropped = std::make_unique<BackStoreFactory>();
    dropped->processToAuthentication();
    dropped->reset();
    // This is the unique_ptr's reset, which destroys the factory, whereas the call on dropped is
    // the factory's own and only makes it let go of its manager.
    gone.reset();
    settle();
    EXPECT_TRUE(hooks->accounts.empty());
}

// Both blocks use the same hooks but separate registries, so the account total runs from 1 to 2
// while the change count starts again at 0.
TEST_F(BackStoreFactoryTest, CompletedSignInResetsTheRegistryOnlyWhenItsTypeDiffers)
{
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(QStringLiteral("t"));
    auto account = std::make_shared<CloudAccount>(QStringLiteral("alice@example.com"), sign);
    {
        // First sign-in of a fresh install, through the prompt's preparation.
        ScopedStoresRegistry registry;
        BackStoreFactory factory;
        factory.prepareManager();
        runTask(factory.handleSuccessFullSignin(account));
        EXPECT_EQ(registry->changeCount(), 1);
        EXPECT_EQ(registry->backStoreType(), QStringLiteral("cloud"));
        ASSERT_EQ(hooks->accounts.size(), 1u);
        EXPECT_EQ(hooks->accounts[0], account);
    }
    {
        ScopedStoresRegistry registry(QStringLiteral("cloud"));
        BackStoreFactory factory;
        // The stored type is already cloud, so the account is installed without touching the
        // registry, even though nothing prepared this factory beforehand.
        runTask(factory.handleSuccessFullSignin(account));
        EXPECT_EQ(registry->changeCount(), 0);
        EXPECT_EQ(hooks->accounts.size(), 2u);
    }
}

TEST_F(BackStoreFactoryTest, SignoutWithoutStoredTypeSignsNothingOut)
{
    // The prompt prepared the factory, but no sign-in completed yet.
    ScopedStoresRegistry registry;
    BackStoreFactory factory;
    factory.prepareManager();
    // Lets any work begun by the preparation end first, so it cannot interfere with the token set
    // next.
    settle();
    factory.manager()->sign()->setToken(QStringLiteral("held"));
    runTask(factory.handleSignout());
    // The surviving token shows that sign-out goes by the stored type, not by whether a manager
    // exists.
    EXPECT_EQ(factory.manager()->sign()->token(), QStringLiteral("held"));
    EXPECT_EQ(connections, 0);
}

} // namespace
