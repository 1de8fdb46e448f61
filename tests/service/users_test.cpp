// users/*: the service administrator's user management and each user's own account.

#include "service_test_support.h"

using namespace tabulon::test;
using namespace tabulon::test::service;

// Checks user administration and self-service through the HTTP interface, reading results back
// with further calls rather than from the database. Each test has its own service, which starts
// with one administrator; further users come from the users endpoint or from createUser, which
// also signs them in. Tokens are the main probe: a 401 shows that a session has ended, a 403 that
// it lives but lacks the role. Several tests run refused requests before or after an accepted one,
// to show that a refusal changed nothing.
TEST(Users, AreListedByEmailInPagesWhateverTheSortKeyAndFiltered)
{
    LocalService svc;
    const auto admin = svc.adminToken();
    // Created out of order and with mixed case, so neither insertion order nor plain byte order
    // gives the expected list. With the administrator there are five users.
    for (const auto *email : {"delta@example.com", "Alpha@example.com", "charlie@other.org", "bravo@example.com"})
        svc.call("POST", "users", admin, Json{{"username", ""}, {"email", email}, {"password", "password-123"}}.dump());
    // Page 0 asks for username order and the other two for email order. Joined, they form one
    // sorted list without gaps or repeats only if both requests use the same order.
    const auto page0 = json(svc.call("GET", "users?page=0&size=2&sortBy=username&sortDirection=ASC", admin));
    const auto page1 = json(svc.call("GET", "users?page=1&size=2&sortBy=email&sortDirection=ASC", admin));
    const auto page2 = json(svc.call("GET", "users?page=2&size=2&sortBy=email&sortDirection=ASC", admin));
    std::vector<std::string> emails;
    for (const auto &page : {page0, page1, page2})
        for (const auto &user : page["users"])
            emails.push_back(user["email"]);
    // "admin" comes before "Alpha" only when case is ignored; by byte value the capital A would
    // come first.
    EXPECT_EQ(emails, (std::vector<std::string>{"admin@tabulon.test", "Alpha@example.com", "bravo@example.com",
                                                "charlie@other.org", "delta@example.com"}));
    EXPECT_EQ(page0["totalItems"], 5);
    // Five users at two a page fill two pages and leave one user for a third.
    EXPECT_EQ(page0["totalPages"], 3);
    EXPECT_EQ(page1["currentPage"], 1);

    const auto filtered = json(svc.call("GET", "users?page=0&size=20&filter=EXAMPLE.com", admin));
    // The filter ignores case and matches Alpha, bravo and delta; charlie and the administrator
    // have other domains.
    EXPECT_EQ(filtered["totalItems"], 3);
    // The filter also looks at the role, so this finds the administrator although the text is in
    // neither the email nor the domain.
    const auto byRole = json(svc.call("GET", "users?page=0&size=20&filter=role_admin", admin));
    ASSERT_EQ(byRole["users"].size(), 1u);
    EXPECT_EQ(byRole["users"][0]["role"], "ROLE_ADMIN");
    // A page past the end is not an error: page 9 would begin at the nineteenth user, so the list
    // is empty while the total stays at five.
    const auto beyond = json(svc.call("GET", "users?page=9&size=2", admin));
    EXPECT_TRUE(beyond["users"].empty());
    EXPECT_EQ(beyond["totalItems"], 5);
    EXPECT_EQ(svc.call("GET", "users?page=x", admin).status, 400);
}

TEST(Users, CreationUsesTheEmailAsNameWhenBlankAndRefusesConflicts)
{
    LocalService svc;
    const auto admin = svc.adminToken();
    const auto created = svc.call("POST", "users", admin,
                                  Json{{"username", ""}, {"email", "a@example.com"}, {"password", "password-123"}}.dump());
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(json(created)["username"], "a@example.com");
    EXPECT_EQ(json(created)["role"], "ROLE_USER");
    EXPECT_TRUE(json(created)["id"].is_number_integer());
    struct Case {
        Json body;
        const char *code;
    };
    // Each body breaks one rule. The first collides with a username that was itself filled in from
    // a blank one, the second differs from the stored email only in case, and the last leaves the
    // password out. The nested braces become JSON objects because each inner pair starts with a
    // string.
    const Case cases[] = {
        {{{"username", "a@example.com"}, {"email", "b@example.com"}, {"password", "password-123"}}, "USERNAME_ALREADY_IN_USE"},
        {{{"username", "b"}, {"email", "A@EXAMPLE.COM"}, {"password", "password-123"}}, "EMAIL_ALREADY_IN_USE"},
        {{{"username", "c"}, {"email", "c@example.com"}, {"password", "short"}}, "PASSWORD_TOO_SHORT"},
        {{{"username", "d"}, {"email", "not an address"}, {"password", "password-123"}}, "VALIDATION_ERROR"},
        {{{"username", "e"}, {"email", "e@example.com"}}, "VALIDATION_ERROR"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorCode(svc.call("POST", "users", admin, c.body.dump())), c.code) << c.body.dump();
    // The refused conflicts must not have touched the existing account.
    EXPECT_NO_THROW(svc.login("a@example.com", "password-123"));
}

TEST(Users, ModificationChangesFieldsRoleAndPasswordButNeverTheLastAdmin)
{
    LocalService svc;
    const auto admin = svc.adminToken();
    const auto user = svc.createUser("m@example.com");
    const auto path = "users/" + std::to_string(user.id);
    // Fields left out of the body keep their values, so an empty object changes nothing and simply
    // returns the user.
    EXPECT_EQ(json(svc.call("PUT", path, admin, "{}"))["email"], "m@example.com");
    // The role is sent as "ADMIN" but comes back as "ROLE_ADMIN"; the two spellings are not
    // interchangeable in these checks.
    const auto renamed = svc.call("PUT", path, admin, Json{{"username", "emm"}, {"role", "ADMIN"}}.dump());
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(json(renamed)["username"], "emm");
    EXPECT_EQ(json(renamed)["role"], "ROLE_ADMIN");
    // The role is read on every call, so the old token now passes service-administrator checks.
    EXPECT_EQ(svc.call("GET", "users", user.token).status, 200);

    EXPECT_EQ(svc.call("PUT", path, admin, Json{{"password", "changed-pass-1"}}.dump()).status, 200);
    // A new password set by an administrator ends the user's sessions, so the token that worked a
    // moment ago is refused. The login below also shows that the new username is accepted in place
    // of the email.
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 401);
    EXPECT_NO_THROW(svc.login("emm", "changed-pass-1"));

    EXPECT_EQ(errorCode(svc.call("PUT", path, admin, Json{{"email", svc.adminEmail()}}.dump())), "EMAIL_ALREADY_IN_USE");
    EXPECT_EQ(errorCode(svc.call("PUT", path, admin, Json{{"role", "OWNER"}}.dump())), "VALIDATION_ERROR");
    EXPECT_EQ(errorCode(svc.call("PUT", "users/99999", admin, "{}")), "USER_NOT_FOUND");

    // Two administrators: one may step down, the last may not.
    EXPECT_EQ(svc.call("PUT", path, admin, Json{{"role", "USER"}}.dump()).status, 200);
    // "%40" is the encoded "@". The filter leaves just the original administrator, whose id is not
    // known otherwise.
    const auto adminId = json(svc.call("GET", "users?filter=admin%40tabulon", admin))["users"][0]["id"].get<std::int64_t>();
    EXPECT_EQ(errorCode(svc.call("PUT", "users/" + std::to_string(adminId), admin, Json{{"role", "USER"}}.dump())),
              "LAST_ADMIN");
    // Deleting is guarded like demoting, as either would leave the service without an
    // administrator.
    EXPECT_EQ(errorCode(svc.call("DELETE", "users/" + std::to_string(adminId), admin)), "LAST_ADMIN");
}

TEST(Users, DeletionTakesTheirSpreadsheetsSessionsAndPermissions)
{
    LocalService svc;
    const auto admin = svc.adminToken();
    const auto owner = svc.createUser("owner@example.com");
    const auto other = svc.createUser("other@example.com");
    // One spreadsheet belongs to the user to be deleted and one is only shared with them, since
    // deletion must remove the first and keep the second.
    const auto owned = svc.createSpreadsheet(owner.token, "Owned");
    const auto shared = svc.createSpreadsheet(other.token, "Shared");
    svc.grant(other.token, shared, owner.email, "EDIT");

    EXPECT_EQ(svc.call("DELETE", "users/" + std::to_string(owner.id), admin).status, 200);
    EXPECT_EQ(svc.call("GET", "spreadsheets", owner.token).status, 401);
    // Asked as administrator, because the owner's token no longer works and a 401 would say
    // nothing about the spreadsheet.
    EXPECT_EQ(svc.call("GET", "spreadsheets/" + std::to_string(owned), admin).status, 404);
    // The other user's spreadsheet still answers, and the grant to the deleted user is gone from
    // its list.
    EXPECT_TRUE(json(svc.call("GET", "spreadsheets/" + std::to_string(shared) + "/permissions", other.token)).empty());
    EXPECT_EQ(errorCode(svc.call("DELETE", "users/" + std::to_string(owner.id), admin)), "USER_NOT_FOUND");
}

TEST(Users, ManagementIsForServiceAdministratorsOnly)
{
    LocalService svc;
    const auto user = svc.createUser("plain@example.com");
    EXPECT_EQ(svc.call("GET", "users", user.token).status, 403);
    EXPECT_EQ(svc.call("POST", "users", user.token, R"({"username":"","email":"x@y.z","password":"password-123"})").status,
              403);
    // The user targets their own id, so owning the account does not allow raising its role.
    EXPECT_EQ(svc.call("PUT", "users/" + std::to_string(user.id), user.token, R"({"role":"ADMIN"})").status, 403);
    EXPECT_EQ(svc.call("DELETE", "users/" + std::to_string(user.id), user.token).status, 403);
    EXPECT_EQ(svc.call("GET", "users").status, 401);
}

TEST(OwnAccount, PasswordChangeKeepsTheCallersSessionOnly)
{
    LocalService svc;
    const auto user = svc.createUser("self@example.com", "first-pass-1");
    // This second session must exist before the change, as it is the one expected to end.
    const auto otherSession = svc.login("self@example.com", "first-pass-1");
    EXPECT_EQ(errorCode(svc.call("PUT", "users/password", user.token,
                                 Json{{"currentPassword", "wrong-pass-1"}, {"newPassword", "second-pass-1"}}.dump())),
              "INVALID_CURRENT_PASSWORD");
    EXPECT_EQ(errorCode(svc.call("PUT", "users/password", user.token,
                                 Json{{"currentPassword", "first-pass-1"}, {"newPassword", "short"}}.dump())),
              "PASSWORD_TOO_SHORT");
    // The current password is still "first-pass-1" here, which also proves that the two refusals
    // above stored nothing.
    EXPECT_EQ(svc.call("PUT", "users/password", user.token,
                       Json{{"currentPassword", "first-pass-1"}, {"newPassword", "second-pass-1"}}.dump())
                  .status,
              200);
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 200);
    EXPECT_EQ(svc.call("GET", "spreadsheets", otherSession).status, 401);
    EXPECT_NO_THROW(svc.login("self@example.com", "second-pass-1"));
}

TEST(OwnAccount, DeletionRemovesTheAccountButNotTheLastAdmin)
{
    LocalService svc;
    const auto user = svc.createUser("leaving@example.com");
    const auto id = svc.createSpreadsheet(user.token);
    EXPECT_EQ(svc.call("DELETE", "users/me", user.token, {}, {{"Content-Type", "application/json"}}).status, 200);
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 401);
    // The deleted user's token is dead, so the administrator checks that the spreadsheet went with
    // the account.
    EXPECT_EQ(svc.call("GET", "spreadsheets/" + std::to_string(id), svc.adminToken()).status, 404);
    EXPECT_THROW(svc.login("leaving@example.com", "password-123"), std::runtime_error);
    // The administrator is now the only one left, and the rule holds for self-deletion too.
    EXPECT_EQ(errorCode(svc.call("DELETE", "users/me", svc.adminToken())), "LAST_ADMIN");
}
