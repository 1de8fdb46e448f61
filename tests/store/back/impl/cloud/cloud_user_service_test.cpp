/*
 * Checks that the user service keeps the sign-in record in a secure store and turns failures into
 * plain results. Loading gives nullopt, and saving or clearing gives false, when the store throws;
 * an unreadable record also loads as nullopt. The reason goes to the log without the stored text,
 * so these tests read the logger as well as the return values and reset it before the calls they
 * judge.
 */
#include "store/back/impl/cloud/cloud_user_service.h"

#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/logger.h"
#include "utils/secure_store.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// A secure store that fails every call.
class BrokenSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        // The unreachable co_return below makes this function a coroutine. The exception is
        // therefore kept in the task and comes out when the task is awaited, as with a real
        // asynchronous store, instead of at the call itself.
        throw SecureStoreException(QStringLiteral("keyring locked"));
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        throw SecureStoreException(QStringLiteral("keyring locked"));
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw SecureStoreException(QStringLiteral("keyring locked"));
        co_return;
    }
};

// Finds the text anywhere in a line kept since the last Logger::resetForTesting(), so a test must
// reset first or it may match an older message.
bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

// Fills all five fields, so a saved record has no null in it.
CloudUserDetail sampleDetail(const char *token)
{
    CloudUserDetail d;
    d.username = QStringLiteral("alice");
    d.token = QString::fromLatin1(token);
    d.email = QStringLiteral("alice@example.com");
    d.role = QStringLiteral("ROLE_USER");
    d.loginCredential = QStringLiteral("alice");
    return d;
}

} // namespace

TEST(CloudUserServiceTest, SavesLoadsAndClearsTheRecord)
{
    auto store = std::make_shared<MemorySecureStore>();
    const CloudUserService users(store);
    EXPECT_EQ(runTask(users.loadUserDetail()), std::nullopt);
    EXPECT_TRUE(runTask(users.saveUserDetail(sampleDetail("tok"))));
    // The key is part of the stored format: under another name, records saved earlier would no
    // longer be found.
    EXPECT_TRUE(store->values().contains(QStringLiteral("cloud_user_detail")));
    const auto loaded = runTask(users.loadUserDetail());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, QStringLiteral("tok"));
    EXPECT_EQ(loaded->loginCredential, QStringLiteral("alice"));
    EXPECT_TRUE(runTask(users.clearUserDetail()));
    // A cleared record reads just like one that was never saved.
    EXPECT_EQ(runTask(users.loadUserDetail()), std::nullopt);
}

TEST(CloudUserServiceTest, UnreadableRecordIsLoggedAndReadsAsNone)
{
    auto store = std::make_shared<MemorySecureStore>();
    const CloudUserService users(store);
    // Three ways to be unreadable: text that is not JSON, JSON that is not an object, and an
    // object with a field of the wrong type. The first and third contain a token that must stay
    // out of the log.
    const std::pair<const char *, const char *> cases[] = {
        {"secret-token-text", "the stored text is not JSON"},
        {R"(["alice"])", "Type error: the user detail is not a JSON object"},
        {R"({"username": 3, "token": "secret-token-text"})", "Type error"},
    };
    for (const auto &[text, message] : cases) {
        runTask(store->write(QStringLiteral("cloud_user_detail"), QString::fromLatin1(text)));
        // Reset after the write and before the load, so a message from the previous case cannot
        // satisfy this one.
        Logger::resetForTesting();
        EXPECT_EQ(runTask(users.loadUserDetail()), std::nullopt) << text;
        EXPECT_TRUE(logged(QStringLiteral("Error loading user detail: ") + QString::fromLatin1(message))) << text;
        EXPECT_FALSE(logged(QStringLiteral("secret-token-text"))) << text;
    }
}

TEST(CloudUserServiceTest, StoreFailuresAreLoggedAndReported)
{
    const CloudUserService users(std::make_shared<BrokenSecureStore>());
    Logger::resetForTesting();
    EXPECT_EQ(runTask(users.loadUserDetail()), std::nullopt);
    EXPECT_FALSE(runTask(users.saveUserDetail(sampleDetail("tok"))));
    EXPECT_FALSE(runTask(users.clearUserDetail()));
    EXPECT_EQ(runTask(users.loadLoginCredential()), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("Error loading user detail: keyring locked")));
    EXPECT_TRUE(logged(QStringLiteral("Error saving user detail: keyring locked")));
    EXPECT_TRUE(logged(QStringLiteral("Error clearing user detail: keyring locked")));
    // Four calls failed but three lines name the keyring. loadLoginCredential gives nullopt
    // without logging the store's error.
    const auto lines = Logger::debugMessages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString &line) { return line.contains(QStringLiteral("keyring")); }),
              3);
}

TEST(CloudUserServiceTest, RememberedLoginIsOnlyRead)
{
    auto store = std::make_shared<MemorySecureStore>();
    const CloudUserService users(store);
    EXPECT_EQ(runTask(users.loadLoginCredential()), std::nullopt);
    // Written straight to the store, under a key of its own, apart from the user detail record.
    runTask(store->write(QStringLiteral("cloud_lc"), QStringLiteral("bob@example.com")));
    EXPECT_EQ(runTask(users.loadLoginCredential()), QStringLiteral("bob@example.com"));
}

TEST(CloudUserServiceTest, DefaultStoreIsOneStoreForTheRun)
{
    // Drops any store set earlier, so the checks below see the one the service makes for itself.
    CloudUserService::setDefaultStoreForTesting(nullptr);
    // Compares pointers: two services built separately must share one store object, or one would
    // miss what the other saved.
    EXPECT_EQ(CloudUserService().store(), CloudUserService().store());
    EXPECT_NE(std::dynamic_pointer_cast<MemorySecureStore>(CloudUserService::defaultStore()), nullptr);
    // Leaves no store behind for the tests that follow.
    CloudUserService::setDefaultStoreForTesting(nullptr);
}
