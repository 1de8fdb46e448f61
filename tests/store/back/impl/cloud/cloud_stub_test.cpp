/*
 * Runs service calls through CloudStub against a local service and checks how each kind of failure
 * is sorted. callService takes a function that makes the request. A 401 clears the token in memory
 * and in the stored record and asks for a new sign-in, other HTTP statuses go to the caller
 * untouched, and failures without an answer are thrown to the caller and also posted to the home
 * screen. The tests use changePassword as their sample call and read the outcome from the sign,
 * the stored record, the fake hooks and the service's request log.
 */
#include "store/back/impl/cloud/cloud_stub.h"

#include "helper/cloud_fixture.h"
#include "model/network_exception.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/helper/user_service.h"
#include "support/dead_port.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "utils/logger.h"
#include "utils/secure_store.h"

#include <QTest>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// How many requests the service logged with this method and path (it logs no query).
int requests(const LocalService &service, const std::string &methodAndPath)
{
    const std::string log = service.log();
    int count = 0;
    // The space added after the path keeps a longer path with the same beginning from being
    // counted, and starting again at at + 1 moves past the hit just counted.
    for (auto at = log.find(methodAndPath + " "); at != std::string::npos; at = log.find(methodAndPath + " ", at + 1))
        ++count;
    return count;
}

template <typename T>
bool isA(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A class derived from T
        // matches too, and the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const T &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Builds a user, a sign and an account anew for each test, so a token cleared in one test is back
// for the next.
class CloudStubTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        user = newUser();
        // A stored sign-in record beside the sign, as a real sign-in leaves it.
        sign = std::make_shared<CloudSign>(CloudUserService(std::make_shared<MemorySecureStore>()));
        CloudUserDetail detail;
        detail.username = QString::fromStdString(user.username);
        detail.token = QString::fromStdString(user.token);
        // If saving fails the test stops here. ARefusedTokenIsForgotten... later dereferences the
        // loaded record without checking it, so a record must exist.
        ASSERT_TRUE(runTask(sign->userService().saveUserDetail(detail)));
        // The token now lives in two places, the stored record and the sign's memory, and a
        // refusal has to clear both.
        sign->setToken(QString::fromStdString(user.token));
        account = std::make_shared<CloudAccount>(QString::fromStdString(user.email), sign);
    }

    // changePassword through the gateway, as the screens call it.
    QCoro::Task<> changePassword(const CloudStub &stub, QString current, QString next) const
    {
        // The stub and both passwords are captured by copy, so the function keeps its own values
        // until the gateway runs it.
        return stub.callService([stub, current, next] { return stub.getUserService().changePassword(current, next); });
    }

    ScopedFakeShellHooks hooks;
    LocalService::User user;
    // Shared with the account, so setting or clearing the token here changes what the account and
    // its stubs see.
    std::shared_ptr<CloudSign> sign;
    std::shared_ptr<CloudAccount> account;
};

} // namespace

TEST_F(CloudStubTest, HeadersCarryTheContentTypeThenTheToken)
{
    const CloudStub::Headers headers = runTask(CloudStub(account).headers());
    // The size is asserted first because the checks below index the list, and they fix the order
    // as well as the content.
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers[0].first, QByteArray("Content-Type"));
    EXPECT_EQ(headers[0].second, QByteArray("application/json"));
    EXPECT_EQ(headers[1].first, QByteArray("Authorization"));
    EXPECT_EQ(headers[1].second, QByteArray("Bearer ") + QByteArray::fromStdString(user.token));

    sign->setToken(std::nullopt);
    EXPECT_THROW(runTask(CloudStub(account).headers()), NoTokenException);
    // A missing account counts as having no token, so the caller gets the same exception in both
    // cases.
    EXPECT_THROW(runTask(CloudStub(nullptr).headers()), NoTokenException);
}

TEST_F(CloudStubTest, ASuccessGivesTheResultAndTellsTheHomeScreenNothing)
{
    const CloudStub stub(account);
    runTask(changePassword(stub, QString::fromStdString(user.password), QStringLiteral("password-456")));
    // Logging in at the service directly proves that the password really changed there, not just
    // that the gateway reported no error.
    EXPECT_EQ(service().login(user.email, "password-456").empty(), false);
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
}

TEST_F(CloudStubTest, ARefusedTokenIsForgottenInMemoryAndInTheRecordAndTheNextCallSendsNothing)
{
    // The token revoked at the service.
    ASSERT_EQ(service().call("POST", "auth/logout", user.token).status, 200);
    const CloudStub stub(account);
    const auto failure = httpFailure(changePassword(stub, QStringLiteral("a"), QStringLiteral("b")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 401);
    EXPECT_EQ(sign->token(), std::nullopt);
    EXPECT_EQ(runTask(sign->userService().loadUserDetail())->token, std::nullopt);
    // Comparing the whole vector demands exactly one sign-in request, made with true.
    EXPECT_EQ(hooks->signinRequiredCalls, std::vector<bool>{true});
    EXPECT_TRUE(hooks->notifiedExceptions.empty());

    // Counted after the 401, whose own request is in the log, so an equal count below shows that
    // the second call stopped before the network.
    const int sent = requests(service(), "PUT /v1/users/password");
    EXPECT_THROW(runTask(changePassword(stub, QStringLiteral("a"), QStringLiteral("b"))), NoTokenException);
    EXPECT_EQ(requests(service(), "PUT /v1/users/password"), sent);
    // A failure without an answer is the home screen's to judge.
    ASSERT_TRUE(runUntil([&] { return hooks->notifiedExceptions.size() == 1; }));
    // Had the earlier 401 been posted too, it would stand first in the list and this check would
    // fail.
    EXPECT_TRUE(isA<NoTokenException>(hooks->notifiedExceptions[0]));
}

TEST_F(CloudStubTest, OtherRefusalsPassUntouched)
{
    const CloudStub stub(account);
    // 401 is left out because it is the one status that signs the user out. Even 403 must leave
    // the account authorized.
    for (int status : {400, 403, 404, 500}) {
        SCOPED_TRACE(status);
        service().setFault("PUT", "/v1/users/password", status, R"({"errorCode":"X"})", 0, 1);
        const auto failure = httpFailure(changePassword(stub, QStringLiteral("a"), QStringLiteral("b")));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->statusCode(), status);
        EXPECT_EQ(failure->body(), QStringLiteral(R"({"errorCode":"X"})"));
    }
    // A report would have been posted with the failure.
    processPostedEvents();
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    EXPECT_TRUE(account->isAuthorized());
}

TEST_F(CloudStubTest, ASlowAnswerTimesOutAndItsLateRefusalChangesNothing)
{
    // 10 s become 200 ms; the service answers a refusal after 1.5 s.
    const ScopedTimeFactor factor(0.02);
    service().setFault("PUT", "/v1/users/password", 401, R"({"errorCode":"UNAUTHORIZED"})", 1500, 1);
    // The suite's service has seen the other tests' requests.
    const int before = requests(service(), "PUT /v1/users/password");
    const CloudStub stub(account);
    try {
        runTask(changePassword(stub, QStringLiteral("a"), QStringLiteral("b")));
        FAIL() << "no time-out";
    } catch (const TimeoutException &e) {
        // The message names the unscaled limit, although the test waited only 200 ms.
        EXPECT_EQ(e.message(), QStringLiteral("Service request timed out after 10 seconds"));
    }
    ASSERT_TRUE(runUntil([&] { return hooks->notifiedExceptions.size() == 1; }));
    EXPECT_TRUE(isA<TimeoutException>(hooks->notifiedExceptions[0]));

    // Makes sure the request really reached the service. Without it the checks below could pass
    // simply because no refusal was on its way.
    ASSERT_TRUE(runUntil([&] { return requests(service(), "PUT /v1/users/password") == before + 1; }, 10s));
    // The late refusal has reached the abandoned call, which dropped it.
    ASSERT_TRUE(runUntilAnswered());
    EXPECT_TRUE(account->isAuthorized());
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    // Still one entry, so the late answer added no second report to the time-out's.
    EXPECT_EQ(hooks->notifiedExceptions.size(), 1u);
}

TEST_F(CloudStubTest, ANetworkFailureIsReportedAndPassesOn)
{
    // Done after SetUp, which needed the live service to create the user.
    pointServiceClientsAtADeadPort();
    const CloudStub stub(account);
    EXPECT_THROW(runTask(changePassword(stub, QStringLiteral("a"), QStringLiteral("b"))), NetworkException);
    ASSERT_TRUE(runUntil([&] { return hooks->notifiedExceptions.size() == 1; }));
    EXPECT_TRUE(isA<NetworkException>(hooks->notifiedExceptions[0]));
    // A failure without an answer says nothing about the token, so the user stays signed in.
    EXPECT_TRUE(account->isAuthorized());
}
