/*
 * Works out a caller's right on one spreadsheet and refuses requests that fall short of what an
 * endpoint needs. A single query fetches the owner, the public flag and the caller's own
 * permission row; ownership outranks that row. The public flag is kept apart from the permission,
 * so it opens reading and nothing more.
 */
#include "access.h"

#include "api_error.h"
#include "database.h"

namespace tabulon::service {

const char *permissionName(Permission permission)
{
    switch (permission) {
    case Permission::View:
        return "VIEW";
    case Permission::Edit:
        return "EDIT";
    case Permission::Admin:
        return "ADMIN";
    case Permission::Owner:
        return "OWNER";
    case Permission::None:
        break;
    }
    return "";
}

std::optional<Permission> parsePermissionType(const std::string &text)
{
    if (text == "VIEW")
        return Permission::View;
    if (text == "EDIT")
        return Permission::Edit;
    if (text == "ADMIN")
        return Permission::Admin;
    // "OWNER" ends here too: ownership comes from the spreadsheet's owner_id, not from a
    // permission row.
    return std::nullopt;
}

SpreadsheetAccess spreadsheetAccess(Database &db, std::int64_t spreadsheetId, const AuthUser &user)
{
    // The left join keeps the spreadsheet's row when the caller has no permission on it, so an
    // empty result means that the spreadsheet does not exist.
    auto query = db.prepare("SELECT s.owner_id, s.is_public, p.type FROM spreadsheets s "
                            "LEFT JOIN permissions p ON p.spreadsheet_id = s.id AND p.user_id = ?2 WHERE s.id = ?1");
    query.bind(1, spreadsheetId).bind(2, user.id);
    if (!query.step())
        throw ApiError::notFound("Spreadsheet");
    SpreadsheetAccess access;
    access.spreadsheetId = spreadsheetId;
    access.ownerId = query.columnInt(0);
    access.isPublic = query.columnInt(1) != 0;
    if (access.ownerId == user.id)
        access.permission = Permission::Owner;
    else if (!query.columnIsNull(2))
        access.permission = parsePermissionType(query.columnText(2)).value_or(Permission::None);
    return access;
}

SpreadsheetAccess requireAccess(Database &db, std::int64_t spreadsheetId, const AuthUser &user, Need need)
{
    const auto access = spreadsheetAccess(db, spreadsheetId, user);
    bool allowed = false;
    switch (need) {
    case Need::Read:
        allowed = access.permission != Permission::None || access.isPublic;
        break;
    case Need::Edit:
        // Relies on the order of the enum: Edit, Admin and Owner pass, View and None do not.
        allowed = access.permission >= Permission::Edit;
        break;
    case Need::Admin:
        allowed = access.permission >= Permission::Admin;
        break;
    case Need::Owner:
        allowed = access.permission == Permission::Owner;
        break;
    }
    if (!allowed)
        throw ApiError::forbidden();
    return access;
}

void requireServiceAdmin(const AuthUser &user)
{
    if (!user.isServiceAdmin())
        throw ApiError::forbidden();
}

} // namespace tabulon::service
