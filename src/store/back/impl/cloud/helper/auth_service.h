#pragma once

// The client of the service's authentication endpoints: log-in and log-out for the sign-in state,
// and the account life cycle that the sign-in dialog drives (sign-up, verification, first
// password, password reset). Only log-out carries a bearer token. The calls bypass the back
// store's call wrapper: each has a time limit of its own, raises no sign-in flag and switches
// nothing offline.

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tabulon {

class ServiceRequest;
using Json = nlohmann::ordered_json;

// Every record below reads its answer strictly: a key present with another JSON type fails with
// JsonTypeError; an absent or null key gives the default stated.

// The answer of sign-up and of resending the verification e-mail.
struct SignupResponse {
    // "message"; "" by default. "email" (text) and "verificationEmailSent" (boolean) are checked, not kept.
    QString message;

    static SignupResponse fromJson(const Json &json);
};

// The answer of e-mail verification.
struct VerifyEmailResponse {
    QString message;              // "message"; "" by default
    QString email;                // "email"; "" by default
    bool requiresPassword = true; // "requiresPassword"; true by default. "token" (text) is checked, not kept.

    static VerifyEmailResponse fromJson(const Json &json);
};

// The answer of setting the first password.
struct SetPasswordResponse {
    QString message;  // "message"; "" by default
    QString username; // "username"; "" by default
    QString email;    // "email"; "" by default

    static SetPasswordResponse fromJson(const Json &json);
};

// The answer of log-in: each key copied as it is, absent when the answer has none. What a missing
// key means is the sign-in state's affair.
struct LoginResponse {
    std::optional<QString> token;
    std::optional<QString> username;
    std::optional<QString> email;
    std::optional<QString> role;

    static LoginResponse fromJson(const Json &json);
};

// The answer of forgot-password and of reset-password.
struct PasswordResponse {
    QString message; // "message"; "" by default
    QString email;   // "email"; "" by default

    static PasswordResponse fromJson(const Json &json);
};

// Holds no state; its calls never touch the object after they start, so it may go first.
class AuthService {
public:
    // The limit of each call (scaled by the time factor); past it the call fails with
    // TimeoutException and its late answer is dropped.
    static constexpr std::chrono::seconds kCallLimit{120};

    // Fails with BackStoreHttpException(status, no body) for any status but 200.
    QCoro::Task<LoginResponse> login(QString login, QString password) const;
    // Revokes the token at the service when one is given. Never fails: any failure is logged at
    // debug level as "Logout request failed: …".
    QCoro::Task<> logout(std::optional<QString> token) const;

    // The calls below fail with BackStoreHttpException(status, the answer's text) for any status
    // but 200; the body's "errorCode" names the cause. `language`: "en" or "fr", not sent when empty.
    QCoro::Task<SignupResponse> signup(QString email, QString language) const;
    QCoro::Task<SignupResponse> resendVerification(QString email, QString language) const;
    QCoro::Task<VerifyEmailResponse> verifyEmail(QString token) const;
    // "username" is sent only when a non-empty one is given.
    QCoro::Task<SetPasswordResponse> setPassword(QString token, QString password,
                                                 std::optional<QString> username) const;
    QCoro::Task<PasswordResponse> forgotPassword(QString email, QString language) const;
    QCoro::Task<PasswordResponse> resetPassword(QString token, QString password) const;

    // All calls also fail with TimeoutException past kCallLimit, NetworkException without an
    // answer, ServiceAddressException without a usable address, and JsonParseError or
    // JsonTypeError for a 200 answer that is not the expected object.

    // The requests the calls send: a POST with a JSON body whose keys the service's API fixes.
    // Sign-up, resending and forgot-password share one body: "email", "deepLinkSupport" (always
    // false), "language" (when not empty) and "frontendUrl" (UrlService::frontendUrl, when set).
    static ServiceRequest loginRequest(const QString &login, const QString &password);
    static ServiceRequest logoutRequest(const std::optional<QString> &token);
    static ServiceRequest signupRequest(const QString &email, const QString &language);
    static ServiceRequest resendVerificationRequest(const QString &email, const QString &language);
    static ServiceRequest verifyEmailRequest(const QString &token);
    static ServiceRequest setPasswordRequest(const QString &token, const QString &password,
                                             const std::optional<QString> &username);
    static ServiceRequest forgotPasswordRequest(const QString &email, const QString &language);
    static ServiceRequest resetPasswordRequest(const QString &token, const QString &password);
};

} // namespace tabulon
