// The registry as the sign-in sees it, against the local service: the first sign-in of a fresh
// install stores the type "cloud", and the next start creates back stores from it.

#include "store/all_stores.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back_store_factory.h"
#include "support/fake_shell_hooks.h"
#include "utils/preferences.h"
#include "utils/secure_store.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

class StoresMgrSignInTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        ServiceSettings::setPreferences(preferences);
        CloudUserService::setDefaultStoreForTesting(secure);
        StoresMgr::resetForTesting();
    }

    void TearDown() override
    {
        StoresMgr::resetForTesting();
        CloudUserService::setDefaultStoreForTesting(nullptr);
        CloudServiceTest::TearDown();
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>();
    ScopedFakeShellHooks hooks;
};

} // namespace

TEST_F(StoresMgrSignInTest, FirstSignInStoresTheCloudTypeAndTheNextStartCreatesBackStores)
{
    runTask(StoresMgr::instance()->init());
    {
        // A fresh install: no type, so the home factory creates no back store.
        BackStoreFactory factory;
        EXPECT_EQ(factory.create(std::make_shared<BackStoreGlobalState>()), nullptr);

        // The sign-in prompt prepares the factory, then the user signs in.
        factory.prepareManager();
        const auto user = newUser();
        ASSERT_EQ(runTask(factory.manager()->controlSignIn(QString::fromStdString(user.email),
                                                           QString::fromStdString(user.password))),
                  std::nullopt);
        ASSERT_TRUE(runUntil([&] { return hooks->accounts.size() == 1; }));
    }
    EXPECT_EQ(StoresMgr::instance()->state().backStoreType, QStringLiteral("cloud"));
    EXPECT_EQ(StoresMgr::instance()->getCurrentStore(), std::nullopt);
    EXPECT_EQ(preferences->getString(QStringLiteral("stores")),
              QStringLiteral(R"({"backStoreType":"cloud","currentSpreadSheetId":null,"stores":"[]"})"));

    // The next start: a new registry over the same preferences, and a back store signed in
    // silently from the stored record.
    StoresMgr::resetForTesting();
    runTask(StoresMgr::instance()->init());
    EXPECT_EQ(StoresRegistry::instance()->backStoreType(), QStringLiteral("cloud"));
    auto state = std::make_shared<BackStoreGlobalState>();
    hooks->watch(state);
    BackStoreFactory factory;
    const std::shared_ptr<CloudBackStore> backStore = factory.create(state);
    ASSERT_NE(backStore, nullptr);
    ASSERT_TRUE(runUntil([&] { return backStore->available(); }));
    EXPECT_TRUE(runTask(backStore->allFileList()).isEmpty());
}
