// The screen entry points that core classes name, in a program built without the screens library
// (this executable links the core alone) and with hooks installed.

#include "utils/ui_hooks.h"

#include "model/user_error.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "support/run_task.h"
#include "utils/logger.h"
#include "utils/secure_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Keeps what the core hands to the screens and opens nothing, so the tests can compare it
// afterwards.
class RecordingUiHooks : public UiHooks {
public:
    QCoro::Task<> openSignInDialog(QWidget *context, std::shared_ptr<CloudSign> sign,
                                   std::shared_ptr<CloudBackStoreManager> manager,
                                   std::function<void()> notYou) override
    {
        signIns.push_back({context, std::move(sign), std::move(manager)});
        // Called at once, which shows that the caller's callback arrives here and works; an empty
        // one is skipped.
        if (notYou)
            notYou();
        co_return;
    }

    QWidget *buildErrorPage(std::exception_ptr error, const std::optional<QString> &, QWidget *) override
    {
        pageErrors.push_back(Logger::describe(error));
        // The null page is what the test expects back from UserError::buildErrorPage.
        return nullptr;
    }

    struct SignIn {
        QWidget *context;
        std::shared_ptr<CloudSign> sign;
        std::shared_ptr<CloudBackStoreManager> manager;
    };
    std::vector<SignIn> signIns;
    QStringList pageErrors;
};

// A sign-in object whose user service keeps its data in memory, separate for each call.
std::shared_ptr<CloudSign> newSign()
{
    return std::make_shared<CloudSign>(CloudUserService(std::make_shared<MemorySecureStore>()));
}

bool logged(const QString &text)
{
    const auto lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

} // namespace

TEST(UiHooksTest, WithoutTheScreensLibraryTheEntryPointsFailWithAClearError)
{
    // Hooks are installed for the whole process, so any left by an earlier test are cleared first.
    UiHooks::install(nullptr);
    const auto error = std::make_exception_ptr(std::runtime_error("boom"));
    EXPECT_THROW(UserError::buildErrorPage(error), UiHooksMissingException);

    const auto sign = newSign();
    const auto manager = std::make_shared<CloudBackStoreManager>(sign, nullptr);
    // runTask passes on the exception thrown inside the task, so signIn's failure reaches the
    // caller, unlike handleSignIn's below.
    EXPECT_THROW(runTask(sign->signIn(nullptr, manager, {})), UiHooksMissingException);

    // The manager's entry point logs the failure and goes no further.
    Logger::resetForTesting();
    EXPECT_NO_THROW(runTask(manager->handleSignIn(nullptr, {})));
    EXPECT_TRUE(logged(QStringLiteral("No screens are installed")));
}

TEST(UiHooksTest, InstalledHooksReceiveTheSignInAndTheErrorPage)
{
    auto hooks = std::make_shared<RecordingUiHooks>();
    UiHooks::install(hooks);
    const auto sign = newSign();
    const auto manager = std::make_shared<CloudBackStoreManager>(sign, nullptr);
    int notYouCalls = 0;
    runTask(manager->handleSignIn(nullptr, [&] { ++notYouCalls; }));
    // Must stop the test on failure, since the next lines read the first element.
    ASSERT_EQ(hooks->signIns.size(), 1u);
    EXPECT_EQ(hooks->signIns[0].context, nullptr);
    EXPECT_EQ(hooks->signIns[0].sign, sign);
    // The same manager object arrives, though handleSignIn was not given it as an argument.
    EXPECT_EQ(hooks->signIns[0].manager, manager);
    EXPECT_EQ(notYouCalls, 1);

    EXPECT_EQ(UserError::buildErrorPage(std::make_exception_ptr(std::runtime_error("boom"))), nullptr);
    EXPECT_EQ(hooks->pageErrors, QStringList{QStringLiteral("boom")});
    // Takes the recorder out again so that later tests do not call into it.
    UiHooks::install(nullptr);
}
