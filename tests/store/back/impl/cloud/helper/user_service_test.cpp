#include "store/back/impl/cloud/helper/user_service.h"

#include "cloud_fixture.h"
#include "store/back/impl/cloud/cloud_stub.h"
#include "utils/json.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

QString bodyOf(const ServiceRequest &request)
{
    return request.body() ? QString::fromUtf8(*request.body()) : QString();
}

const std::optional<QString> none;

class UserServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        LocalService::User admin;
        admin.email = service().adminEmail();
        admin.token = service().adminToken();
        adminService.emplace(CloudStub(accountOf(admin)).getUserService());
    }

    // The user of the listing with this e-mail; nullopt when the service lists none.
    std::optional<User> listed(const QString &email)
    {
        const UserListResponse page = runTask(adminService->listUsers(email, 0, QStringLiteral("email")));
        for (const User &user : page.users)
            if (user.email == email)
                return user;
        return std::nullopt;
    }

    static bool signsIn(const std::string &login, const std::string &password)
    {
        return service().call("POST", "auth/login", {}, Json{{"username", login}, {"password", password}}.dump()).status == 200;
    }

    std::optional<UserService> adminService;
};

} // namespace

TEST(UserServiceRequestTest, TheListingAsksForOnePageInTheSameOrderAndAFilterOnlyWhenOneIsTyped)
{
    struct Case {
        std::optional<QString> filter;
        int page;
        const char *path;
    };
    const Case cases[] = {
        {none, 0, "users?page=0&size=20&sortBy=email&sortDirection=ASC"},
        {QString(), 0, "users?page=0&size=20&sortBy=email&sortDirection=ASC"},
        {QStringLiteral("ann"), 2, "users?page=2&size=20&sortBy=email&sortDirection=ASC&filter=ann"},
        {QStringLiteral("a b+c@d"), 0, "users?page=0&size=20&sortBy=email&sortDirection=ASC&filter=a%20b%2Bc%40d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const ServiceRequest request = UserService::listUsersRequest(c.filter, c.page, QStringLiteral("email"));
        EXPECT_EQ(request.method(), QByteArray("GET"));
        EXPECT_EQ(request.path(), QString::fromLatin1(c.path));
        EXPECT_FALSE(request.body());
    }
}

TEST(UserServiceRequestTest, AModificationSendsOnlyTheValuesGivenAndNotEmpty)
{
    struct Case {
        std::optional<QString> username, email, password, role;
        const char *body;
    };
    const Case cases[] = {
        {none, none, none, none, "{}"},
        {QString(), QString(), QString(), QString(), "{}"},
        {none, none, none, QStringLiteral("USER"), R"({"role":"USER"})"},
        {QString(), QStringLiteral("n@x.fr"), none, none, R"({"email":"n@x.fr"})"},
        {QStringLiteral("n"), QStringLiteral("n@x.fr"), QStringLiteral("secret-12"), QStringLiteral("ADMIN"),
         R"({"username":"n","email":"n@x.fr","password":"secret-12","role":"ADMIN"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const ServiceRequest request = UserService::modifyUserRequest(9007199254740993LL, c.username, c.email,
                                                                      c.password, c.role);
        EXPECT_EQ(request.method(), QByteArray("PUT"));
        EXPECT_EQ(request.path(), QStringLiteral("users/9007199254740993"));
        EXPECT_EQ(bodyOf(request), QString::fromUtf8(c.body));
    }
}

TEST(UserServiceRequestTest, TheOtherRequests)
{
    struct Case {
        ServiceRequest request;
        const char *method, *path, *body;
    };
    const Case cases[] = {
        {UserService::createUserRequest(QString(), QStringLiteral("a@b.fr"), QStringLiteral("pw")), "POST", "users",
         R"({"username":"","email":"a@b.fr","password":"pw"})"},
        {UserService::deleteUserRequest(42), "DELETE", "users/42", ""},
        {UserService::changePasswordRequest(QStringLiteral("old"), QStringLiteral("new é")), "PUT", "users/password",
         R"({"currentPassword":"old","newPassword":"new é"})"},
        {UserService::deleteMeRequest(), "DELETE", "users/me", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.request.method(), QByteArray(c.method));
        EXPECT_EQ(c.request.path(), QString::fromLatin1(c.path));
        EXPECT_EQ(bodyOf(c.request), QString::fromUtf8(c.body));
    }
}

TEST_F(UserServiceTest, AdministratorCallsHaveTheirEffectAtTheService)
{
    runTask(adminService->createUser(QString(), QStringLiteral("created@example.com"), QStringLiteral("password-1")));
    EXPECT_TRUE(signsIn("created@example.com", "password-1"));
    const std::optional<User> created = listed(QStringLiteral("created@example.com"));
    ASSERT_TRUE(created);
    // The service takes the e-mail as the user name it was not given.
    EXPECT_EQ(created->username, QStringLiteral("created@example.com"));
    EXPECT_EQ(created->role, QStringLiteral("ROLE_USER"));
    EXPECT_TRUE(created->createdAt);

    const User modified = runTask(adminService->modifyUser(created->id, QStringLiteral("renamed"), none, none,
                                                            QStringLiteral("ADMIN")));
    EXPECT_EQ(modified.id, created->id);
    EXPECT_EQ(modified.username, QStringLiteral("renamed"));
    EXPECT_EQ(modified.role, QStringLiteral("ROLE_ADMIN"));
    EXPECT_EQ(listed(QStringLiteral("created@example.com")), modified);
    // Nothing given: nothing changes.
    EXPECT_EQ(runTask(adminService->modifyUser(created->id)), modified);

    runTask(adminService->deleteUser(created->id));
    EXPECT_EQ(listed(QStringLiteral("created@example.com")), std::nullopt);
    EXPECT_FALSE(signsIn("created@example.com", "password-1"));
}

TEST_F(UserServiceTest, TheListingCountsAllAndReadsPageByPage)
{
    for (int i = 0; i < 23; ++i)
        service().createUser("page" + std::to_string(100 + i) + "@paging.test");
    const auto first = runTask(adminService->listUsers(QStringLiteral("@paging.test"), 0, QStringLiteral("email")));
    EXPECT_EQ(first.users.size(), 20);
    EXPECT_EQ(first.totalItems, 23);
    EXPECT_EQ(first.totalPages, 2);
    EXPECT_TRUE(first.hasNextPage());
    EXPECT_EQ(first.users.first().email, QStringLiteral("page100@paging.test"));
    const auto second = runTask(adminService->listUsers(QStringLiteral("@paging.test"), 1, QStringLiteral("email")));
    ASSERT_EQ(second.users.size(), 3);
    EXPECT_EQ(second.users.last().email, QStringLiteral("page122@paging.test"));
    EXPECT_FALSE(second.hasNextPage());
}

TEST_F(UserServiceTest, AUserChangesTheirPasswordAndDeletesTheirAccount)
{
    const auto user = newUser();
    const UserService own = CloudStub(accountOf(user)).getUserService();

    runTask(own.changePassword(QString::fromStdString(user.password), QStringLiteral("another-password")));
    EXPECT_FALSE(signsIn(user.email, user.password));
    EXPECT_TRUE(signsIn(user.email, "another-password"));

    const auto wrong = httpFailure(own.changePassword(QStringLiteral("not-the-password"), QStringLiteral("third-pass")));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->statusCode(), 400);
    ASSERT_TRUE(wrong->body());
    EXPECT_EQ(json::requireString(json::parse(*wrong->body()), "errorCode"), QStringLiteral("INVALID_CURRENT_PASSWORD"));

    runTask(own.deleteMe());
    EXPECT_FALSE(signsIn(user.email, "another-password"));
}

TEST_F(UserServiceTest, AnyStatusButTwoHundredFailsWithTheAnswersText)
{
    const User someone = *listed(QString::fromStdString(service().adminEmail()));
    const std::vector<CallCase> cases{
        {"list", "GET", "/v1/users", 200, true, [&] { return ignoreResult(adminService->listUsers(none, 0, "email")); },
         R"({"users":[],"currentPage":0,"totalItems":0,"totalPages":0})"},
        {"create", "POST", "/v1/users", 200, true, [&] { return adminService->createUser("u", "forced@x.fr", "password-1"); }},
        {"modify", "PUT", "/v1/users/[0-9]+", 200, true, [&] { return ignoreResult(adminService->modifyUser(someone.id)); },
         json::dump(someone.toJson()).toStdString()},
        {"delete", "DELETE", "/v1/users/[0-9]+", 200, true, [&] { return adminService->deleteUser(someone.id); }},
        {"password", "PUT", "/v1/users/password", 200, true, [&] { return adminService->changePassword("a", "b"); }},
        {"me", "DELETE", "/v1/users/me", 200, true, [&] { return adminService->deleteMe(); }},
    };
    expectOnlyTheAcceptedStatus(cases);

    service().setFault("GET", "/v1/users", 500, R"({"errorCode":"INTERNAL_ERROR","message":"boom"})", 0, 1);
    const auto failure = httpFailure(adminService->listUsers(none, 0, QStringLiteral("email")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_EQ(failure->body(), QStringLiteral(R"({"errorCode":"INTERNAL_ERROR","message":"boom"})"));
}

TEST_F(UserServiceTest, AnAcceptedAnswerThatIsNotTheRecordFailsWithATypeError)
{
    service().setFault("GET", "/v1/users", 200, R"({"users":[{"id":"1","username":"a","email":"a@b.fr","role":"R"}],)"
                                                R"("currentPage":0,"totalItems":1,"totalPages":1})", 0, 1);
    EXPECT_THROW(runTask(adminService->listUsers(none, 0, QStringLiteral("email"))), JsonTypeError);
}
