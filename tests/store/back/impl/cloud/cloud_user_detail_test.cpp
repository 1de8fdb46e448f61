/*
 * Pins down the user detail record: its JSON text, its strict reading, its masked text form, and
 * its equality and hash. Writing gives every key, with null for an absent value, while reading
 * accepts absent optional keys but rejects values of the wrong type. Equality looks at the user
 * name and token alone, so the round trip has to be compared field by field.
 */
#include "store/back/impl/cloud/cloud_user_detail.h"

#include "support/qstring_printer.h"
#include "utils/json.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

using namespace tabulon;

TEST(CloudUserDetailTest, WritesAllFiveKeysInOrderWithNulls)
{
    CloudUserDetail detail;
    detail.username = QStringLiteral("alice");
    detail.email = QStringLiteral("alice@example.com");
    // Comparing the whole text fixes the key order and shows that absent values are written as
    // null, not left out.
    EXPECT_EQ(json::dump(detail.toJson()),
              QStringLiteral(R"({"username":"alice","token":null,"email":"alice@example.com","role":null,"loginCredential":null})"));
}

TEST(CloudUserDetailTest, ReadsWhatItWrites)
{
    CloudUserDetail detail;
    detail.username = QStringLiteral("alice");
    detail.token = QStringLiteral("t0k");
    detail.email = QStringLiteral("alice@example.com");
    detail.role = QStringLiteral("ROLE_ADMIN");
    detail.loginCredential = QStringLiteral("Alice@Example.com");
    const auto read = CloudUserDetail::fromJson(detail.toJson());
    EXPECT_EQ(read.username, detail.username);
    EXPECT_EQ(read.token, detail.token);
    EXPECT_EQ(read.email, detail.email);
    EXPECT_EQ(read.role, detail.role);
    EXPECT_EQ(read.loginCredential, detail.loginCredential);
}

TEST(CloudUserDetailTest, ReadingIsStrict)
{
    const auto onlyName = CloudUserDetail::fromJson(Json::parse(R"({"username": "bob"})"));
    EXPECT_EQ(onlyName.token, std::nullopt);
    EXPECT_EQ(onlyName.loginCredential, std::nullopt);
    // The user name must be a present, non-null string. The other fields may be missing, but a
    // number, array, boolean or object in their place fails, as does a document that is not an
    // object.
    for (const char *bad : {R"({})", R"({"username": null})", R"({"username": 3})", R"({"username": "b", "token": 5})",
                            R"({"username": "b", "email": ["x"]})", R"({"username": "b", "role": true})",
                            R"({"username": "b", "loginCredential": {}})", "[]"})
        EXPECT_THROW(CloudUserDetail::fromJson(Json::parse(bad)), JsonTypeError) << bad;
}

TEST(CloudUserDetailTest, TextFormNeverShowsTheToken)
{
    CloudUserDetail detail;
    detail.username = QStringLiteral("alice");
    EXPECT_EQ(detail.toString(), QStringLiteral("CloudUserDetail{username: alice, token: null}"));
    detail.token = QStringLiteral("s3cr3t-token");
    EXPECT_EQ(detail.toString(), QStringLiteral("CloudUserDetail{username: alice, token: ...}"));
}

TEST(CloudUserDetailTest, EqualityAndHashFollowUserNameAndToken)
{
    CloudUserDetail a;
    a.username = QStringLiteral("alice");
    a.token = QStringLiteral("t");
    a.email = QStringLiteral("a@x");
    CloudUserDetail b = a;
    b.email = QStringLiteral("other@x");
    b.role = QStringLiteral("ROLE_ADMIN");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The hash joins both parts with XOR. Without a token it is the user name's hash alone, as the
    // check after reset() shows.
    EXPECT_EQ(qHash(a), qHash(QStringLiteral("alice")) ^ qHash(QStringLiteral("t")));
    b.token.reset();
    EXPECT_NE(a, b);
    EXPECT_EQ(qHash(b), qHash(QStringLiteral("alice")));
    QSet<CloudUserDetail> set{a, a};
    EXPECT_EQ(set.size(), 1);
}
