#pragma once

// The signed-in user's record, kept as JSON in the secure store under "cloud_user_detail".

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>

namespace tabulon {

using Json = nlohmann::ordered_json;

struct CloudUserDetail {
    QString username;
    // The bearer token; never part of the text form.
    std::optional<QString> token;
    std::optional<QString> email;
    std::optional<QString> role;
    // The login typed at the last interactive sign-in (a user name or an e-mail); never a password.
    std::optional<QString> loginCredential;

    // Reads "username" (a text, required) and the four other keys (each a text or null when
    // present). Fails with JsonTypeError.
    static CloudUserDetail fromJson(const Json &json);
    // All five keys in this order, absent values as null.
    Json toJson() const;

    // "CloudUserDetail{username: <name>, token: null}", or "…, token: ...}" when a token is held:
    // no character of the token.
    QString toString() const;

    // Equal user name and equal token.
    bool operator==(const CloudUserDetail &other) const;
};

// The hash of the user name exclusive-or the hash of the token (0 without a token).
std::size_t qHash(const CloudUserDetail &detail, std::size_t seed = 0) noexcept;

} // namespace tabulon
