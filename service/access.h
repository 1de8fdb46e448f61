#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tabulon::service {

class Database;

// The signed-in caller, read afresh from the database on every request (role included).
struct AuthUser {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    std::string role;
    std::string tokenHash; // the session that authenticated this request
    bool isServiceAdmin() const { return role == "ROLE_ADMIN"; }
};

// A caller's right on one spreadsheet, in increasing order.
enum class Permission { None = 0, View, Edit, Admin, Owner };

// What an endpoint needs: R (any right or public), E, A, O.
enum class Need { Read, Edit, Admin, Owner };

struct SpreadsheetAccess {
    std::int64_t spreadsheetId = 0;
    std::int64_t ownerId = 0;
    Permission permission = Permission::None;
    bool isPublic = false;
};

const char *permissionName(Permission permission);
std::optional<Permission> parsePermissionType(const std::string &text);

// The caller's access to a spreadsheet. Throws ApiError 404 when it does not exist.
SpreadsheetAccess spreadsheetAccess(Database &db, std::int64_t spreadsheetId, const AuthUser &user);
// As spreadsheetAccess, and throws ApiError 403 unless the access meets the need.
SpreadsheetAccess requireAccess(Database &db, std::int64_t spreadsheetId, const AuthUser &user, Need need);
// Throws ApiError 403 unless the caller is a service administrator.
void requireServiceAdmin(const AuthUser &user);

} // namespace tabulon::service
