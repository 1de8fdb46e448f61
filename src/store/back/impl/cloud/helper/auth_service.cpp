/*
 * Talks to the service's authentication endpoints: sign-in, sign-out, sign-up, e-mail verification
 * and passwords. Each public call builds its request with the matching static ...Request function,
 * sends it through one of the helper coroutines and turns the JSON answer into a response type.
 * All of them go through exchange, which sets the time limit. The helpers differ in how they treat
 * failure: record and loginCall throw on a status other than 200, while logoutCall completes
 * regardless. No state is kept between calls, so tokens are passed in by the caller.
 */
#include "store/back/impl/cloud/helper/auth_service.h"

#include "model/store_exceptions.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

// An absent or null key becomes an empty text, so a response built with this cannot show whether
// the service sent the key.
QString textOr(const Json &json, std::string_view key)
{
    return json::optionalString(json, key).value_or(QString());
}

ServiceRequest post(const char *path, const Json &body)
{
    ServiceRequest request("POST", QString::fromLatin1(path));
    request.jsonBody(body);
    return request;
}

// The body of sign-up, resending and forgot-password.
Json accountBody(const QString &email, const QString &language)
{
    Json body = Json::object();
    body["email"] = json::toStd(email);
    // This client receives its links from the desktop's scheme handler, never in the service's web pages.
    body["deepLinkSupport"] = false;
    // Without a language the key is left out altogether, not sent as an empty text. The same goes
    // for frontendUrl below.
    if (!language.isEmpty())
        body["language"] = json::toStd(language);
    if (const auto frontendUrl = UrlService::instance().frontendUrl())
        body["frontendUrl"] = json::toStd(*frontendUrl);
    return body;
}

// One round trip within the call's own limit; the answer whatever its status.
QCoro::Task<ServiceAnswer> exchange(ServiceRequest request)
{
    // An answer such as 404 is a normal result here; judging the status is left to the callers.
    // Running out of time, in contrast, ends in an exception.
    return withTimeout(ServiceCall::send(std::move(request)), AuthService::kCallLimit,
                       QStringLiteral("Authentication request timed out after %1 seconds")
                           .arg(AuthService::kCallLimit.count()));
}

// The answer's object when the status is 200; otherwise BackStoreHttpException with the answer's text.
QCoro::Task<Json> acceptedObject(ServiceRequest request)
{
    const ServiceAnswer answer = co_await exchange(std::move(request));
    // Only 200 is accepted, so even a 201 or 204 ends in the exception.
    if (answer.status != 200)
        throw BackStoreHttpException(answer.status, QString::fromUtf8(answer.body));
    Json object = answers::objectOf(answer.body);
    co_return object;
}

// T is a response type with a static fromJson. The object is a local of this coroutine, so it
// lives until the conversion is done.
template <typename T>
QCoro::Task<T> record(ServiceRequest request)
{
    const Json object = co_await acceptedObject(std::move(request));
    co_return T::fromJson(object);
}

// Kept apart from acceptedObject because a failed sign-in throws the status alone, without the
// answer's text.
QCoro::Task<LoginResponse> loginCall(ServiceRequest request)
{
    const ServiceAnswer answer = co_await exchange(std::move(request));
    if (answer.status != 200)
        throw BackStoreHttpException(answer.status);
    co_return LoginResponse::fromJson(answers::objectOf(answer.body));
}

// Sign-out must not fail on account of the service: a time-out or network failure is logged at
// debug level, and the answer's status is not looked at, so a 401 or 500 also completes normally.
QCoro::Task<> logoutCall(ServiceRequest request)
{
    try {
        // Awaited inside the try, as the failure surfaces here and not when the task is created.
        co_await exchange(std::move(request));
    } catch (...) {
        Logger::debug(QStringLiteral("Logout request failed: ") + Logger::describe(std::current_exception()));
    }
}

} // namespace

SignupResponse SignupResponse::fromJson(const Json &json)
{
    SignupResponse response;
    response.message = textOr(json, "message");
    // The values of these two keys are not kept. Reading them still checks their types, so a value
    // of the wrong type makes the whole answer fail.
    json::optionalString(json, "email");
    json::optionalBool(json, "verificationEmailSent");
    return response;
}

VerifyEmailResponse VerifyEmailResponse::fromJson(const Json &json)
{
    VerifyEmailResponse response;
    response.message = textOr(json, "message");
    response.email = textOr(json, "email");
    // Defaults to true: the password step is skipped only when the service explicitly answers
    // false.
    response.requiresPassword = json::optionalBool(json, "requiresPassword").value_or(true);
    // Read for its type check alone; the token is not passed on to the caller.
    json::optionalString(json, "token");
    return response;
}

SetPasswordResponse SetPasswordResponse::fromJson(const Json &json)
{
    SetPasswordResponse response;
    response.message = textOr(json, "message");
    response.username = textOr(json, "username");
    response.email = textOr(json, "email");
    return response;
}

LoginResponse LoginResponse::fromJson(const Json &json)
{
    LoginResponse response;
    // These four stay optional, unlike the texts of the other responses, so the caller can tell a
    // missing token from an empty one.
    response.token = json::optionalString(json, "token");
    response.username = json::optionalString(json, "username");
    response.email = json::optionalString(json, "email");
    response.role = json::optionalString(json, "role");
    return response;
}

PasswordResponse PasswordResponse::fromJson(const Json &json)
{
    PasswordResponse response;
    response.message = textOr(json, "message");
    response.email = textOr(json, "email");
    return response;
}

QCoro::Task<LoginResponse> AuthService::login(QString login, QString password) const
{
    // The parameters are taken by value and live in the coroutine, so the caller's strings need
    // not outlast the call.
    co_return co_await loginCall(loginRequest(login, password));
}

QCoro::Task<> AuthService::logout(std::optional<QString> token) const
{
    co_await logoutCall(logoutRequest(token));
}

QCoro::Task<SignupResponse> AuthService::signup(QString email, QString language) const
{
    co_return co_await record<SignupResponse>(signupRequest(email, language));
}

QCoro::Task<SignupResponse> AuthService::resendVerification(QString email, QString language) const
{
    // Resending has the same request body and answer as sign-up; just the path differs.
    co_return co_await record<SignupResponse>(resendVerificationRequest(email, language));
}

QCoro::Task<VerifyEmailResponse> AuthService::verifyEmail(QString token) const
{
    co_return co_await record<VerifyEmailResponse>(verifyEmailRequest(token));
}

QCoro::Task<SetPasswordResponse> AuthService::setPassword(QString token, QString password,
                                                          std::optional<QString> username) const
{
    co_return co_await record<SetPasswordResponse>(setPasswordRequest(token, password, username));
}

QCoro::Task<PasswordResponse> AuthService::forgotPassword(QString email, QString language) const
{
    co_return co_await record<PasswordResponse>(forgotPasswordRequest(email, language));
}

QCoro::Task<PasswordResponse> AuthService::resetPassword(QString token, QString password) const
{
    co_return co_await record<PasswordResponse>(resetPasswordRequest(token, password));
}

ServiceRequest AuthService::loginRequest(const QString &login, const QString &password)
{
    Json body = Json::object();
    // Whatever the user typed as login goes under this one key, be it a user name or an e-mail.
    body["username"] = json::toStd(login);
    body["password"] = json::toStd(password);
    return post("/auth/login", body);
}

ServiceRequest AuthService::logoutRequest(const std::optional<QString> &token)
{
    ServiceRequest request("POST", QStringLiteral("/auth/logout"));
    // There is no body to send, so the content type is set by itself, where jsonBody is used for
    // the other requests.
    request.jsonContentType();
    // Without a token the request still goes out, just with no bearer token added.
    if (token)
        request.bearer(*token);
    return request;
}

ServiceRequest AuthService::signupRequest(const QString &email, const QString &language)
{
    return post("/auth/signup", accountBody(email, language));
}

ServiceRequest AuthService::resendVerificationRequest(const QString &email, const QString &language)
{
    return post("/auth/resend-verification", accountBody(email, language));
}

ServiceRequest AuthService::verifyEmailRequest(const QString &token)
{
    Json body = Json::object();
    body["token"] = json::toStd(token);
    return post("/auth/verify-email", body);
}

ServiceRequest AuthService::setPasswordRequest(const QString &token, const QString &password,
                                               const std::optional<QString> &username)
{
    Json body = Json::object();
    body["token"] = json::toStd(token);
    body["password"] = json::toStd(password);
    // A user name that is absent or empty is left out, so the service receives the key only with a
    // real value.
    if (username && !username->isEmpty())
        body["username"] = json::toStd(*username);
    return post("/auth/set-password", body);
}

ServiceRequest AuthService::forgotPasswordRequest(const QString &email, const QString &language)
{
    return post("/auth/forgot-password", accountBody(email, language));
}

ServiceRequest AuthService::resetPasswordRequest(const QString &token, const QString &password)
{
    // Here the token from the reset link identifies the request; no user name or e-mail goes with
    // it.
    Json body = Json::object();
    body["token"] = json::toStd(token);
    body["password"] = json::toStd(password);
    return post("/auth/reset-password", body);
}

} // namespace tabulon
