#include "store/back/impl/cloud/helper/user_model.h"

#include "support/qstring_printer.h"
#include "utils/json.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

Json parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

} // namespace

TEST(UserRecordTest, CreationTimeAbsentOrNullReadsEmptyAndWritesNull)
{
    for (const char *text : {R"({"id": 7, "username": "ann", "email": "ann@x.fr", "role": "ROLE_USER"})",
                             R"({"id": 7, "username": "ann", "email": "ann@x.fr", "role": "ROLE_USER", "createdAt": null})"}) {
        SCOPED_TRACE(text);
        const User user = User::fromJson(parsed(text));
        EXPECT_EQ(user.id, 7);
        EXPECT_EQ(user.username, QStringLiteral("ann"));
        EXPECT_EQ(user.email, QStringLiteral("ann@x.fr"));
        EXPECT_EQ(user.role, QStringLiteral("ROLE_USER"));
        EXPECT_EQ(user.createdAt, std::nullopt);
        EXPECT_EQ(json::dump(user.toJson()),
                  QStringLiteral(R"({"id":7,"username":"ann","email":"ann@x.fr","role":"ROLE_USER","createdAt":null})"));
    }
}

TEST(UserRecordTest, ALargeIdentifierAndTheCreationTimeRoundTripExactly)
{
    const User user = User::fromJson(parsed(R"({"createdAt": "2024-03-05T23:30:01.250Z", "role": "ROLE_ADMIN",
        "email": "a@b.fr", "username": "a", "id": 9007199254740993, "extra": [1]})"));
    EXPECT_EQ(user.id, 9007199254740993LL);
    ASSERT_TRUE(user.createdAt);
    EXPECT_EQ(user.createdAt->day(), 5);
    EXPECT_EQ(user.createdAt->hour(), 23);
    EXPECT_TRUE(user.isAdmin());
    EXPECT_EQ(json::dump(user.toJson()),
              QStringLiteral(R"({"id":9007199254740993,"username":"a","email":"a@b.fr","role":"ROLE_ADMIN",)"
                             R"("createdAt":"2024-03-05T23:30:01.250Z"})"));
    EXPECT_EQ(User::fromJson(user.toJson()), user);
}

TEST(UserRecordTest, AMissingOrMistypedRequiredKeyFailsTheRead)
{
    const char *cases[] = {
        R"({"id": 1, "username": "a", "role": "ROLE_USER"})",                           // no e-mail
        R"({"id": "1", "username": "a", "email": "a@b.fr", "role": "ROLE_USER"})",      // id as text
        R"({"id": 1.5, "username": "a", "email": "a@b.fr", "role": "ROLE_USER"})",      // id not whole
        R"({"id": 18446744073709551615, "username": "a", "email": "a@b.fr", "role": "ROLE_USER"})",
        R"({"id": null, "username": "a", "email": "a@b.fr", "role": "ROLE_USER"})",
        R"({"id": 1, "username": null, "email": "a@b.fr", "role": "ROLE_USER"})",
        R"({"id": 1, "username": "a", "email": "a@b.fr", "role": 3})",
        R"({"id": 1, "username": "a", "email": "a@b.fr", "role": "ROLE_USER", "createdAt": 5})",
        R"([])",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(User::fromJson(parsed(text)), JsonTypeError);
    }
}

TEST(UserListResponseTest, ReadsThePageAndTellsWhetherAnotherFollows)
{
    const UserListResponse page = UserListResponse::fromJson(parsed(
        R"({"users": [{"id": 2, "username": "b", "email": "b@x.fr", "role": "ROLE_USER"}],
            "currentPage": 0, "totalItems": 45, "totalPages": 3})"));
    ASSERT_EQ(page.users.size(), 1);
    EXPECT_EQ(page.users[0].email, QStringLiteral("b@x.fr"));
    EXPECT_EQ(page.totalItems, 45);
    EXPECT_TRUE(page.hasNextPage());
    EXPECT_EQ(json::dump(page.toJson()),
              QStringLiteral(R"({"users":[{"id":2,"username":"b","email":"b@x.fr","role":"ROLE_USER","createdAt":null}],)"
                             R"("currentPage":0,"totalItems":45,"totalPages":3})"));

    struct Case {
        int currentPage, totalPages;
        bool next;
    };
    for (const Case c : {Case{0, 3, true}, Case{1, 3, true}, Case{2, 3, false}, Case{0, 1, false}, Case{0, 0, false}}) {
        UserListResponse response;
        response.currentPage = c.currentPage;
        response.totalPages = c.totalPages;
        EXPECT_EQ(response.hasNextPage(), c.next) << c.currentPage << " of " << c.totalPages;
    }
}

TEST(UserListResponseTest, AnyMissingKeyOrBadUserFailsTheRead)
{
    for (const char *text : {R"({"currentPage": 0, "totalItems": 0, "totalPages": 0})",
                             R"({"users": [], "totalItems": 0, "totalPages": 0})",
                             R"({"users": [], "currentPage": 0, "totalItems": "0", "totalPages": 0})",
                             R"({"users": [{"id": 1}], "currentPage": 0, "totalItems": 1, "totalPages": 1})",
                             R"({"users": {}, "currentPage": 0, "totalItems": 0, "totalPages": 0})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(UserListResponse::fromJson(parsed(text)), JsonTypeError);
    }
}
