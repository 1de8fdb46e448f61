/*
 * Checks how a cloud sign keeps its token in step with the stored user record, and how accounts
 * and the back store's availability rest on that sign. The token is held in memory and the record
 * in a secure store, here an in-memory one, so tests can look at either side alone. Clearing names
 * the refused token and has no effect once the sign holds another. Accounts and the global state
 * consult the sign when asked, so a change to its token shows through them at once.
 */
#include "store/back/impl/cloud/cloud_sign.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/secure_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Fills the sign in memory only and writes nothing to the store, so a test that needs a record
// saves one itself.
std::shared_ptr<CloudSign> signWith(std::shared_ptr<SecureStore> store, std::optional<QString> token,
                                    std::optional<QString> role = std::nullopt)
{
    auto sign = std::make_shared<CloudSign>(CloudUserService(std::move(store)));
    sign->setToken(std::move(token));
    sign->setRole(std::move(role));
    sign->setEmail(QStringLiteral("alice@example.com"));
    return sign;
}

// Stores a record of alice holding the token.
void storeRecord(const CloudSign &sign, const QString &token)
{
    CloudUserDetail stored;
    stored.username = QStringLiteral("alice");
    stored.token = token;
    // ASSERT_TRUE returns without a value on failure, which is why this helper has to be void.
    ASSERT_TRUE(runTask(sign.userService().saveUserDetail(stored)));
}

// A record must already be stored, because the loaded optional is dereferenced. The optional
// returned is the token's: empty when the record has none.
std::optional<QString> storedToken(const CloudSign &sign)
{
    return runTask(sign.userService().loadUserDetail())->token;
}

} // namespace

TEST(CloudSignTest, GettersGiveCopiesOfTheHeldTexts)
{
    auto sign = signWith(std::make_shared<MemorySecureStore>(), QStringLiteral("tok"));
    EXPECT_EQ(runTask(sign->getToken()), QStringLiteral("tok"));
    EXPECT_EQ(runTask(sign->getToken()), QStringLiteral("tok")); // not moved out by the first read
    EXPECT_EQ(runTask(sign->getEmail()), QStringLiteral("alice@example.com"));
    EXPECT_EQ(sign->token(), QStringLiteral("tok"));
}

TEST(CloudSignTest, ClearTokenForgetsItAndRewritesTheRecordWithoutIt)
{
    auto store = std::make_shared<MemorySecureStore>();
    auto sign = signWith(store, QStringLiteral("tok"));
    // Every field gets a value, so the checks below can show that the token alone is dropped.
    CloudUserDetail stored;
    stored.username = QStringLiteral("alice");
    stored.token = QStringLiteral("tok");
    stored.email = QStringLiteral("alice@example.com");
    stored.role = QStringLiteral("ROLE_USER");
    stored.loginCredential = QStringLiteral("Alice");
    ASSERT_TRUE(runTask(sign->userService().saveUserDetail(stored)));

    EXPECT_TRUE(runTask(sign->clearToken(QStringLiteral("tok"))));
    EXPECT_EQ(sign->token(), std::nullopt);
    const auto record = runTask(sign->userService().loadUserDetail());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->token, std::nullopt);
    EXPECT_EQ(record->username, QStringLiteral("alice"));
    EXPECT_EQ(record->email, QStringLiteral("alice@example.com"));
    EXPECT_EQ(record->role, QStringLiteral("ROLE_USER"));
    EXPECT_EQ(record->loginCredential, QStringLiteral("Alice"));
}

TEST(CloudSignTest, ClearTokenWithoutRecordWritesNone)
{
    auto store = std::make_shared<MemorySecureStore>();
    auto sign = signWith(store, QStringLiteral("tok"));
    EXPECT_TRUE(runTask(sign->clearToken(QStringLiteral("tok"))));
    EXPECT_EQ(sign->token(), std::nullopt);
    // Clearing must not create an empty record just to note that there is no token.
    EXPECT_TRUE(store->values().isEmpty());
}

TEST(CloudSignTest, RefusalOfATokenNoLongerHeldLeavesTheSignAndTheRecord)
{
    auto store = std::make_shared<MemorySecureStore>();
    auto sign = signWith(store, QStringLiteral("new"));
    storeRecord(*sign, QStringLiteral("new"));

    // False tells the caller that nothing was cleared: "old" was refused, but the sign holds
    // "new".
    EXPECT_FALSE(runTask(sign->clearToken(QStringLiteral("old"))));
    EXPECT_EQ(sign->token(), QStringLiteral("new"));
    EXPECT_EQ(storedToken(*sign), QStringLiteral("new"));
}

namespace {
// The guard is returned by value, so the lock stays held after this coroutine ends, until the
// guard is released or destroyed.
QCoro::Task<AsyncMutex::Guard> lockOf(std::shared_ptr<CloudSign> sign)
{
    AsyncMutex::Guard guard = co_await sign->lock().lock();
    co_return guard;
}
} // namespace

TEST(CloudSignTest, RecordRewriteWaitsForALogInThatHoldsTheLock)
{
    auto store = std::make_shared<MemorySecureStore>();
    auto sign = signWith(store, QStringLiteral("old"));
    storeRecord(*sign, QStringLiteral("old"));

    // A log-in under way holds the lock when the refusal of the old token arrives.
    AsyncMutex::Guard logIn = runTask(lockOf(sign));
    auto clearing = sign->clearToken(QStringLiteral("old"));
    // The token in memory goes at once, before any wait for the lock, so new requests stop using
    // it. Only the rewrite of the record has to wait.
    EXPECT_EQ(sign->token(), std::nullopt);
    // Gives the waiting task a chance to run; the record keeps its old token because the lock is
    // still held.
    QCoreApplication::processEvents();
    EXPECT_EQ(storedToken(*sign), QStringLiteral("old"));

    // The log-in takes the new token and saves its record, then lets go.
    sign->setToken(QStringLiteral("new"));
    storeRecord(*sign, QStringLiteral("new"));
    logIn.release();
    // True, since "old" was indeed cleared at the start. The rewrite, running only now, must leave
    // the record alone: removing its token blindly would lose the one just saved.
    EXPECT_TRUE(runTask(std::move(clearing)));
    EXPECT_EQ(sign->token(), QStringLiteral("new"));
    EXPECT_EQ(storedToken(*sign), QStringLiteral("new"));
}

TEST(CloudAccountTest, TokenFailsWhenTheSignHoldsNone)
{
    auto sign = signWith(std::make_shared<MemorySecureStore>(), std::nullopt);
    CloudAccount account(QStringLiteral("alice@example.com"), sign);
    EXPECT_FALSE(account.isAuthorized());
    EXPECT_THROW(runTask(account.token()), NoTokenException);
    sign->setToken(QStringLiteral("tok"));
    // The same account becomes authorised as soon as its sign has a token, so it cannot have fixed
    // the answer when it was built.
    EXPECT_TRUE(account.isAuthorized());
    EXPECT_EQ(runTask(account.token()), QStringLiteral("tok"));
    EXPECT_EQ(runTask(account.getSignInToken()), QStringLiteral("tok"));
}

TEST(CloudAccountTest, TokenTaskOutlivesTheAccount)
{
    auto sign = signWith(std::make_shared<MemorySecureStore>(), QStringLiteral("tok"));
    auto account = std::make_unique<CloudAccount>(QStringLiteral("alice@example.com"), sign);
    auto task = account->token();
    // The account is gone before the result is read, so the task may not reach back into it.
    account.reset();
    EXPECT_EQ(runTask(std::move(task)), QStringLiteral("tok"));
}

TEST(CloudAccountTest, AdminOnlyForExactlyRoleAdmin)
{
    // The match is exact and case-sensitive, and having no role counts as not being an
    // administrator.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("ROLE_ADMIN"), true}, {QStringLiteral("ROLE_USER"), false},
        {QStringLiteral("role_admin"), false}, {QStringLiteral("ADMIN"), false}, {std::nullopt, false}};
    for (const auto &[role, admin] : cases) {
        auto sign = signWith(std::make_shared<MemorySecureStore>(), QStringLiteral("t"), role);
        CloudAccount account(QStringLiteral("a@x"), sign);
        EXPECT_EQ(account.isAdmin(), admin) << role.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(BackStoreGlobalStateTest, AvailableOnlyOnlineWithAnAuthorisedAccount)
{
    auto state = std::make_shared<BackStoreGlobalState>();
    CloudBackStore store(state);
    EXPECT_FALSE(store.available()); // offline, no account
    state->setOnline(true);
    EXPECT_FALSE(store.available()); // no account
    auto sign = signWith(std::make_shared<MemorySecureStore>(), std::nullopt);
    state->setAccount(std::make_shared<CloudAccount>(QStringLiteral("a@x"), sign));
    EXPECT_FALSE(store.available()); // no token
    // Setting the token on the sign is enough; the account need not be given to the state again.
    sign->setToken(QStringLiteral("t"));
    EXPECT_TRUE(store.available());
    EXPECT_TRUE(state->available());
    // The account and its token are untouched, so being offline is reason enough on its own.
    state->setOnline(false);
    EXPECT_FALSE(store.available());
    // Built from the state alone, this store has no spreadsheet store behind it.
    EXPECT_EQ(store.asyncStore(), nullptr);
}
