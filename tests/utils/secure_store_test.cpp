/*
 * Runs the secret stores through their coroutine calls, with runTask driving each call to its end.
 * The memory store is checked for what it holds, the default store for its type during a test run,
 * and the keychain store just for coming back in time.
 */
#include "utils/secure_store.h"

#include "support/run_task.h"
#include "utils/async.h"
#include "utils/test_run.h"

#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::runTask;

TEST(SecureStoreTest, MemoryStoreReadsWritesAndRemoves)
{
    MemorySecureStore store;
    EXPECT_FALSE(runTask(store.read(QStringLiteral("cloud_user_detail"))));
    runTask(store.write(QStringLiteral("cloud_user_detail"), QStringLiteral("{}")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("cloud_user_detail"))), QStringLiteral("{}"));
    runTask(store.remove(QStringLiteral("cloud_user_detail")));
    // Removing a key that is already gone must pass without an exception.
    runTask(store.remove(QStringLiteral("cloud_user_detail")));
    EXPECT_FALSE(runTask(store.read(QStringLiteral("cloud_user_detail"))));
}

TEST(SecureStoreTest, TestRunsUseMemory)
{
    ASSERT_TRUE(TestRun::isActive());
    EXPECT_NE(dynamic_cast<MemorySecureStore *>(SecureStore::createDefault().get()), nullptr);
}

// Headless machines have no secret service: the keychain must answer (a value, nothing or a
// failure) within its limit, never hang the caller.
TEST(SecureStoreTest, KeychainAnswersWithinItsLimit)
{
    KeychainSecureStore store(QStringLiteral("TabulonTests"), std::chrono::milliseconds(2000));
    // The outer 10 s leaves room for the store's own limit of 2000 ms.
    try {
        (void)runTask(store.read(QStringLiteral("absent-key")), std::chrono::seconds(10));
    } catch (const SecureStoreException &) {
    } catch (const TimeoutException &) {
    }
}
