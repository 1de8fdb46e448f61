#pragma once

#include "json_fields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tabulon::service {

class Database;
class ServiceClock;
struct ServiceConfig;

// Users, sessions and one-time link tokens. Every function runs inside the caller's transaction.
namespace accounts {

struct UserRecord {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    std::string role;
    std::optional<std::string> passwordHash;
    bool verified = false;
    std::int64_t createdAtMs = 0;
};

std::optional<UserRecord> findById(Database &db, std::int64_t id);
std::optional<UserRecord> findByUsername(Database &db, const std::string &username);
std::optional<UserRecord> findByEmail(Database &db, const std::string &email);
// The user name exactly, then the e-mail address without regard to case.
std::optional<UserRecord> findByLogin(Database &db, const std::string &login);
// The User record: {"id", "username", "email", "role", "createdAt"}.
Json toJson(const UserRecord &user);

// A plausible address: one "@" with text on both sides, no blanks or control characters.
bool isValidEmail(const std::string &email);
// ApiError 400 PASSWORD_TOO_SHORT under 8 characters, VALIDATION_ERROR when absurdly long.
void requirePasswordPolicy(const std::string &password);

// Inserts a user; ApiError 400 USERNAME_ALREADY_IN_USE / EMAIL_ALREADY_IN_USE on conflicts.
std::int64_t create(Database &db, ServiceClock &clock, const std::string &username, const std::string &email,
                    const std::optional<std::string> &passwordHash, const std::string &role, bool verified);
std::int64_t adminCount(Database &db);
// Deletes the user with sessions, tokens, permissions and owned spreadsheets. ApiError 400
// LAST_ADMIN when the user is the only service administrator.
void remove(Database &db, const UserRecord &user);

// Opens a session; returns the bearer token (only its hash is stored).
std::string openSession(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t userId);
void closeSession(Database &db, const std::string &tokenHash);
// Revokes every session of the user except the one with keepTokenHash.
void revokeSessions(Database &db, std::int64_t userId, const std::string &keepTokenHash = {});

enum class LinkPurpose { Verify, Reset };
// Issues a one-time link token (replacing the user's unused ones of the same purpose); returns
// the token and, through linkTokenId, its record id.
std::string issueLinkToken(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t userId,
                           LinkPurpose purpose, std::int64_t &linkTokenId);
struct LinkToken {
    std::int64_t id = 0;
    std::int64_t userId = 0;
};
// Finds a usable link token: ApiError 400 INVALID_TOKEN, TOKEN_ALREADY_USED or TOKEN_EXPIRED.
LinkToken requireLinkToken(Database &db, ServiceClock &clock, const std::string &token, LinkPurpose purpose);
void consumeLinkToken(Database &db, ServiceClock &clock, std::int64_t linkTokenId);

} // namespace accounts

} // namespace tabulon::service
