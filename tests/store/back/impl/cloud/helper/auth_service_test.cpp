/*
 * Covers the sign-up, verification, log-in, log-out and password calls in three layers: reading
 * the answer records, building the requests without sending them, and running whole flows against
 * a local service. The flows take their tokens from the links in the service's outbox, as a user
 * would from a message. Faults set at the service then check the accepted status, the error bodies
 * and the time limits. Log-out stands apart: it swallows its failures and logs them.
 */
#include "store/back/impl/cloud/helper/auth_service.h"

#include "cloud_fixture.h"
#include "model/network_exception.h"
#include "support/dead_port.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "support/known_points.h"


using namespace tabulon;
using namespace tabulon::test;

namespace {

// An absent body and an empty one look the same here, so a test for no body must look at
// request.body() itself.
QString bodyOf(const ServiceRequest &request)
{
    return request.body() ? QString::fromUtf8(*request.body()) : QString();
}

// Header names are compared without regard to case, and the first match wins. A missing header
// gives an empty value, so hasHeader() is the one to ask about absence.
QByteArray headerOf(const ServiceRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool hasHeader(const ServiceRequest &request, const QByteArray &name)
{
    // Held once under one name, so that begin() and end() belong to the same container.
    const auto &headers = request.headers();
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Adds ways to read the service's outbox and to set the development frontend address on top of the
// cloud fixture.
class AuthServiceTest : public CloudServiceTest {
protected:
    // A fresh address for a sign-up of this test.
    static std::string newAddress()
    {
        // Static, so the number goes on rising over the tests in this run. The address must be new
        // because the service refuses one already registered.
        static int count = 0;
        return "signup" + std::to_string(++count) + "@example.com";
    }

    // The outbox messages to the address, oldest first.
    static std::vector<Json> outbox(const std::string &recipient)
    {
        std::vector<Json> messages;
        // The outbox can hold messages of other tests, so the recipient has to be compared.
        for (const auto &message : Json::parse(service().call("GET", "dev/outbox").body))
            if (message.at("recipient").get<std::string>() == recipient)
                messages.push_back(message);
        return messages;
    }

    static QString tokenOfLastLink(const std::string &recipient)
    {
        const auto links = service().outboxLinks(recipient);
        // Throws instead of asserting, because GoogleTest's fatal assertions can't be used in a
        // function that returns a value. Without the check, back() on an empty list would be
        // undefined.
        if (links.empty())
            throw std::runtime_error("no link for " + recipient);
        return QString::fromStdString(LocalService::linkToken(links.back()));
    }

    static void useDevFrontend(const QString &address)
    {
        // Preferences in memory keep the test from touching the user's real settings.
        auto preferences = std::make_shared<MemoryPreferences>();
        preferences->setString(QString::fromLatin1(ServiceSettings::kDevFrontendBaseUrlKey), address);
        // Set for the whole class, not for one object, because the static request builders take no
        // settings as an argument. It has to be called before a request is built.
        ServiceSettings::setPreferences(preferences);
    }
};

} // namespace

TEST(AuthRecordsTest, AbsentAndNullKeysTakeTheirDefaults)
{
    // An empty object and one full of nulls must read alike. Text fields become empty strings,
    // while the log-in token and role stay nullopt, so a caller can tell that none came.
    for (const char *text : {"{}", R"({"message": null, "email": null, "requiresPassword": null, "username": null})"}) {
        SCOPED_TRACE(text);
        const Json json = json::parse(QByteArray(text));
        EXPECT_EQ(SignupResponse::fromJson(json).message, QString());
        const auto verified = VerifyEmailResponse::fromJson(json);
        EXPECT_EQ(verified.message, QString());
        EXPECT_EQ(verified.email, QString());
        // The default is true: an answer that leaves the key out still asks the user for a
        // password.
        EXPECT_TRUE(verified.requiresPassword);
        const auto set = SetPasswordResponse::fromJson(json);
        EXPECT_EQ(set.username, QString());
        EXPECT_EQ(set.email, QString());
        const auto password = PasswordResponse::fromJson(json);
        EXPECT_EQ(password.message, QString());
        EXPECT_EQ(password.email, QString());
        const auto login = LoginResponse::fromJson(json);
        EXPECT_EQ(login.token, std::nullopt);
        EXPECT_EQ(login.role, std::nullopt);
    }
    // An explicit false must win over that default.
    EXPECT_FALSE(VerifyEmailResponse::fromJson(json::parse(QByteArray(R"({"requiresPassword": false})"))).requiresPassword);
}

TEST(AuthRecordsTest, PresentKeysOfAnotherTypeFail)
{
    // null counts as absent, but any other wrong type throws. There is no conversion, so the text
    // "true" is not accepted as a boolean.
    const auto parse = [](const char *text) { return json::parse(QByteArray(text)); };
    EXPECT_THROW(SignupResponse::fromJson(parse(R"({"message": 3})")), JsonTypeError);
    EXPECT_THROW(SignupResponse::fromJson(parse(R"({"verificationEmailSent": "yes"})")), JsonTypeError);
    EXPECT_THROW(SignupResponse::fromJson(parse(R"({"email": false})")), JsonTypeError);
    EXPECT_THROW(VerifyEmailResponse::fromJson(parse(R"({"requiresPassword": "true"})")), JsonTypeError);
    EXPECT_THROW(VerifyEmailResponse::fromJson(parse(R"({"token": 12})")), JsonTypeError);
    EXPECT_THROW(SetPasswordResponse::fromJson(parse(R"({"username": []})")), JsonTypeError);
    EXPECT_THROW(PasswordResponse::fromJson(parse(R"({"email": 1})")), JsonTypeError);
    EXPECT_THROW(LoginResponse::fromJson(parse(R"({"token": 1})")), JsonTypeError);
}

TEST_F(AuthServiceTest, RequestsCarryExactlyTheirKeys)
{
    const auto pw = QStringLiteral("secret-pw");
    // Bodies are compared as whole text, which fixes the key order and shows that nothing extra is
    // sent. An empty language leaves its key out, and an empty user name is treated like none at
    // all.
    const struct {
        const char *name;
        ServiceRequest request;
        QString path;
        QString body;
    } cases[] = {
        {"login", AuthService::loginRequest(QStringLiteral("bob"), pw), QStringLiteral("/auth/login"),
         QStringLiteral(R"({"username":"bob","password":"secret-pw"})")},
        {"signup", AuthService::signupRequest(QStringLiteral("a@b.fr"), QStringLiteral("fr")),
         QStringLiteral("/auth/signup"), QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false,"language":"fr"})")},
        {"signup without language", AuthService::signupRequest(QStringLiteral("a@b.fr"), QString()),
         QStringLiteral("/auth/signup"), QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false})")},
        {"resend", AuthService::resendVerificationRequest(QStringLiteral("a@b.fr"), QStringLiteral("en")),
         QStringLiteral("/auth/resend-verification"),
         QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false,"language":"en"})")},
        {"verify", AuthService::verifyEmailRequest(QStringLiteral("t1")), QStringLiteral("/auth/verify-email"),
         QStringLiteral(R"({"token":"t1"})")},
        {"set password", AuthService::setPasswordRequest(QStringLiteral("t1"), pw, std::nullopt),
         QStringLiteral("/auth/set-password"), QStringLiteral(R"({"token":"t1","password":"secret-pw"})")},
        {"set password, empty user name", AuthService::setPasswordRequest(QStringLiteral("t1"), pw, QString()),
         QStringLiteral("/auth/set-password"), QStringLiteral(R"({"token":"t1","password":"secret-pw"})")},
        {"set password, user name", AuthService::setPasswordRequest(QStringLiteral("t1"), pw, QStringLiteral("bob")),
         QStringLiteral("/auth/set-password"),
         QStringLiteral(R"({"token":"t1","password":"secret-pw","username":"bob"})")},
        {"forgot", AuthService::forgotPasswordRequest(QStringLiteral("a@b.fr"), QStringLiteral("fr")),
         QStringLiteral("/auth/forgot-password"),
         QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false,"language":"fr"})")},
        {"reset", AuthService::resetPasswordRequest(QStringLiteral("t2"), pw), QStringLiteral("/auth/reset-password"),
         QStringLiteral(R"({"token":"t2","password":"secret-pw"})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.method(), QByteArray("POST"));
        EXPECT_EQ(c.request.path(), c.path);
        EXPECT_EQ(bodyOf(c.request), c.body);
        EXPECT_EQ(headerOf(c.request, "Content-Type"), QByteArray("application/json"));
        // These calls are made before the user has a token, so no authorization header may appear.
        EXPECT_FALSE(hasHeader(c.request, "Authorization"));
    }
}

TEST_F(AuthServiceTest, LogoutCarriesTheTokenOnlyWhenGiven)
{
    const auto without = AuthService::logoutRequest(std::nullopt);
    EXPECT_EQ(without.path(), QStringLiteral("/auth/logout"));
    EXPECT_FALSE(hasHeader(without, "Authorization"));
    // The body is absent, not an empty JSON object.
    EXPECT_EQ(without.body(), std::nullopt);
    // With a token, the header carries it after the word Bearer.
    EXPECT_EQ(headerOf(AuthService::logoutRequest(QStringLiteral("tk")), "Authorization"), QByteArray("Bearer tk"));
}

TEST_F(AuthServiceTest, FrontendUrlIsSentOnlyWhenTheBaseAddressIsTheDevelopmentOne)
{
    const QString base = QStringLiteral("http://localhost:%1").arg(service().port());
    // The setting ends in a slash but the expected frontendUrl does not, so the slash is dropped
    // both for the comparison and in the body.
    useDevFrontend(base + QLatin1Char('/'));
    // The three requests that make the service send a link are the ones that carry the frontend
    // address, as the last key.
    for (const auto &request : {AuthService::signupRequest(QStringLiteral("a@b.fr"), QStringLiteral("en")),
                                AuthService::resendVerificationRequest(QStringLiteral("a@b.fr"), QStringLiteral("en")),
                                AuthService::forgotPasswordRequest(QStringLiteral("a@b.fr"), QStringLiteral("en"))}) {
        EXPECT_EQ(bodyOf(request), QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false,"language":"en",)"
                                                  R"("frontendUrl":")")
                      + base + QStringLiteral("\"}"));
    }
    // The port no longer matches the service in use, so the key disappears and the body is the
    // ordinary one.
    useDevFrontend(QStringLiteral("http://localhost:1"));
    EXPECT_EQ(bodyOf(AuthService::signupRequest(QStringLiteral("a@b.fr"), QString())),
              QStringLiteral(R"({"email":"a@b.fr","deepLinkSupport":false})"));
}

TEST_F(AuthServiceTest, SignUpVerifySetPasswordAndLogInAgainstTheService)
{
    const AuthService auth;
    const auto address = newAddress();
    const auto email = QString::fromStdString(address);

    // The language given here comes back in the outbox message below, which shows that it reached
    // the service.
    EXPECT_FALSE(runTask(auth.signup(email, QStringLiteral("fr"))).message.isEmpty());
    auto messages = outbox(address);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("language"), "fr");
    EXPECT_EQ(messages[0].at("purpose"), "verify");

    // Resending replaces the link; the first token no longer verifies.
    const QString first = tokenOfLastLink(address);
    // An empty language is left out of the request, and the service then writes the message in
    // English.
    runTask(auth.resendVerification(email, QString()));
    messages = outbox(address);
    // Still one message after two sends, so the new one took the old one's place.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("language"), "en");
    const QString token = tokenOfLastLink(address);
    EXPECT_NE(token, first);

    const auto verified = runTask(auth.verifyEmail(token));
    EXPECT_EQ(verified.email, email);
    EXPECT_TRUE(verified.requiresPassword);

    // The same token is used after verifyEmail, so verifying must not use it up. No user name is
    // given, and the service takes the address instead, as the check on set.username shows.
    const auto set = runTask(auth.setPassword(token, QStringLiteral("first-password"), std::nullopt));
    EXPECT_EQ(set.email, email);
    EXPECT_EQ(set.username, email);
    EXPECT_FALSE(set.message.isEmpty());

    const auto login = runTask(auth.login(email, QStringLiteral("first-password")));
    // Asserted because the token is dereferenced below.
    ASSERT_TRUE(login.token.has_value());
    EXPECT_EQ(login.username, email);
    EXPECT_EQ(login.email, email);
    EXPECT_EQ(login.role, QStringLiteral("ROLE_USER"));
    // Tries the token with a direct call. The same call gives 401 after log-out, so the change
    // comes from the service ending the session and not from the client forgetting the token.
    EXPECT_EQ(service().call("GET", "spreadsheets", login.token->toStdString()).status, 200);

    runTask(auth.logout(login.token));
    EXPECT_EQ(service().call("GET", "spreadsheets", login.token->toStdString()).status, 401);
}

TEST_F(AuthServiceTest, ForgotAndResetPasswordAgainstTheService)
{
    const AuthService auth;
    const auto user = newUser();
    const auto email = QString::fromStdString(user.email);

    const auto asked = runTask(auth.forgotPassword(email, QStringLiteral("fr")));
    EXPECT_EQ(asked.email, email);
    EXPECT_FALSE(asked.message.isEmpty());
    const auto messages = outbox(user.email);
    // Creating the user left no message of its own, so the single one here is the reset message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("purpose"), "reset");
    EXPECT_EQ(messages[0].at("language"), "fr");

    const auto reset = runTask(auth.resetPassword(tokenOfLastLink(user.email), QStringLiteral("second-password")));
    EXPECT_EQ(reset.email, email);
    EXPECT_TRUE(runTask(auth.login(email, QStringLiteral("second-password"))).token.has_value());
    // The old password has to fail as well. Checking the new one alone would not show that it was
    // replaced.
    EXPECT_THROW(runTask(auth.login(email, QString::fromStdString(user.password))), BackStoreHttpException);
}

TEST_F(AuthServiceTest, ServiceErrorsCarryTheirBodyExceptForLogIn)
{
    const AuthService auth;
    const auto user = newUser();
    // The address belongs to the user just created, which makes this sign-up a duplicate.
    const auto signup = httpFailure(auth.signup(QString::fromStdString(user.email), QStringLiteral("en")));
    ASSERT_TRUE(signup.has_value());
    EXPECT_EQ(signup->statusCode(), 400);
    ASSERT_TRUE(signup->body().has_value());
    // The error code in the body is what lets a caller tell one 400 from another, so the body must
    // come through with the exception.
    EXPECT_EQ(json::requireString(json::parse(*signup->body()), "errorCode"), QStringLiteral("EMAIL_ALREADY_REGISTERED"));

    const auto verify = httpFailure(auth.verifyEmail(QStringLiteral("no-such-token")));
    ASSERT_TRUE(verify.has_value());
    EXPECT_TRUE(verify->body()->contains(QStringLiteral("INVALID_TOKEN")));

    const auto login = httpFailure(auth.login(QString::fromStdString(user.email), QStringLiteral("wrong-password")));
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->statusCode(), 401);
    // A log-in failure keeps its status but carries no body, unlike the two failures above.
    EXPECT_EQ(login->body(), std::nullopt);
}

TEST_F(AuthServiceTest, OnlyStatus200IsAccepted)
{
    const AuthService auth;
    const QString pw = QStringLiteral("password-9");
    const QString email = QStringLiteral("x@example.com");
    // Each row names the call, its method and path, the accepted status, whether a failure carries
    // the body, and a function that starts the call. The false for log-in matches the missing body
    // checked in the test above. Log-out has no row because it does not throw on a bad status. The
    // paths include /v1, which the request's own path() leaves out. The functions capture the
    // locals by reference, so they must run within this test.
    const std::vector<CallCase> cases = {
        {"login", "POST", "/v1/auth/login", 200, false, [&] { return ignoreResult(auth.login(email, pw)); }},
        {"signup", "POST", "/v1/auth/signup", 200, true,
         [&] { return ignoreResult(auth.signup(email, QStringLiteral("en"))); }},
        {"resend", "POST", "/v1/auth/resend-verification", 200, true,
         [&] { return ignoreResult(auth.resendVerification(email, QStringLiteral("en"))); }},
        {"verify", "POST", "/v1/auth/verify-email", 200, true,
         [&] { return ignoreResult(auth.verifyEmail(QStringLiteral("t"))); }},
        {"set password", "POST", "/v1/auth/set-password", 200, true,
         [&] { return ignoreResult(auth.setPassword(QStringLiteral("t"), pw, std::nullopt)); }},
        {"forgot", "POST", "/v1/auth/forgot-password", 200, true,
         [&] { return ignoreResult(auth.forgotPassword(email, QStringLiteral("en"))); }},
        {"reset", "POST", "/v1/auth/reset-password", 200, true,
         [&] { return ignoreResult(auth.resetPassword(QStringLiteral("t"), pw)); }},
    };
    expectOnlyTheAcceptedStatus(cases);
    // A 200 alone is not enough. An array is valid JSON but no record, so it gives a type error,
    // while text that is not JSON gives a parse error.
    service().setFault("POST", "/v1/auth/verify-email", 200, "[]", 0, 1);
    EXPECT_THROW(runTask(auth.verifyEmail(QStringLiteral("t"))), JsonTypeError);
    service().setFault("POST", "/v1/auth/login", 200, "not json", 0, 1);
    EXPECT_THROW(runTask(auth.login(email, pw)), JsonParseError);
}

TEST_F(AuthServiceTest, LogoutNeverFails)
{
    const AuthService auth;
    // The first kind of failure is an answer with an error status; the dead port below gives the
    // second, no answer at all.
    service().setFault("POST", "/v1/auth/logout", 500, "{}", 0, 1);
    EXPECT_NO_THROW(runTask(auth.logout(QStringLiteral("tk"))));

    pointServiceClientsAtADeadPort();
    // Cleared after the first case, so the single line counted below belongs to the failed
    // connection.
    Logger::resetForTesting();
    EXPECT_NO_THROW(runTask(auth.logout(std::nullopt)));
    const auto &lines = Logger::debugMessages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString &line) { return line.contains(QStringLiteral("Logout request failed: ")); }),
              1);
}

TEST_F(AuthServiceTest, EachCallHasItsOwnTimeLimit)
{
    ScopedTimeFactor fast(0.001); // 120 s become 120 ms
    const AuthService auth;
    // Holds back the answers on all the auth paths for 1000 ms, more than eight times the scaled
    // limit of 120 ms, so a slow machine does not blur the result.
    service().setFault("POST", "/v1/auth/.*", std::nullopt, {}, 1000, -1);
    EXPECT_THROW(runTask(auth.login(QStringLiteral("a"), QStringLiteral("b"))), TimeoutException);
    EXPECT_THROW(runTask(auth.verifyEmail(QStringLiteral("t"))), TimeoutException);
    // Log-out runs into the same delay, but swallows the time-out like its other failures.
    EXPECT_NO_THROW(runTask(auth.logout(std::nullopt)));
    // The abandoned calls' late answers come before the test ends.
    EXPECT_TRUE(runUntilAnswered());
}
