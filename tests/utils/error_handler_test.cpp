/*
 * Checks where failures end up: sign-in codes raise a flag through the shell hooks, other
 * exceptions are logged under an ASYNC label, and Qt's critical messages under a FRAMEWORK one.
 * The logger's entries are shared static state and the tests count them exactly, so each one
 * resets the logger first.
 */
#include "utils/error_handler.h"

#include "support/fake_shell_hooks.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {
std::exception_ptr platformError(const char *code)
{
    // Only a code is given, which is why the logged text further down has nothing after its comma.
    return std::make_exception_ptr(PlatformException(QString::fromLatin1(code)));
}
} // namespace

TEST(ErrorHandlerTest, SignInCodesRaiseTheSignInFlag)
{
    for (const char *code : {"sign_in_required", "sign_in_failed"}) {
        // New hooks in each pass, so the recorded calls hold this code's single entry.
        tabulon::test::ScopedFakeShellHooks hooks;
        Logger::resetForTesting();
        handleError(platformError(code));
        EXPECT_EQ(hooks->signinRequiredCalls, std::vector<bool>{true}) << code;
        ASSERT_EQ(Logger::debugMessages().size(), 1u);
        EXPECT_TRUE(Logger::debugMessages().front().endsWith(QStringLiteral(" - ") + QString::fromLatin1(code)));
    }
}

TEST(ErrorHandlerTest, OtherFailuresAreLoggedWithTheAsyncLabel)
{
    tabulon::test::ScopedFakeShellHooks hooks;
    Logger::resetForTesting();
    handleError(platformError("other_code"));
    handleError(std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("#0 here"));
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    ASSERT_EQ(Logger::debugMessages().size(), 2u);
    EXPECT_TRUE(Logger::debugMessages()[0].contains(QStringLiteral("==> ASYNC PlatformException(other_code, )")));
    EXPECT_TRUE(Logger::debugMessages()[1].endsWith(QStringLiteral("==> ASYNC boom\n#0 here")));
}

TEST(ErrorHandlerTest, FrameworkCriticalMessagesAreLogged)
{
    Logger::resetForTesting();
    installFrameworkErrorHandler();
    qCritical("widget failed");
    // The message handler is process-wide; null puts Qt's default one back before the checks.
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(Logger::debugMessages().size(), 1u);
    EXPECT_TRUE(Logger::debugMessages().front().endsWith(QStringLiteral("==> FRAMEWORK widget failed")));
}
