// Sign-in, sign-out, token lifetime, sign-up with verification, password reset, and what the
// service keeps of secrets (hashes only, nothing in its log).

#include "service_test_support.h"
#include "support/build_paths.h"

#include <QProcess>

#include <fstream>
#include <sstream>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

// Drives the service through its HTTP interface and checks replies, mailed links, stored bytes and
// the log. Apart from the refused start, each test builds its own LocalService, so accounts, links
// and clock changes do not carry over. Sign-up and reset tests take a link from the outbox, cut
// the token out of it and post it back, and lifetimes are tested by moving the service's clock
// instead of waiting. Tests that look at the disk stop the service first and then search the raw
// database bytes.
std::string fileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Everything the service stored on disk: the database and its write-ahead log.
std::string storedBytes(const LocalService &svc)
{
    return fileBytes(svc.databasePath()) + fileBytes(svc.databasePath() + "-wal");
}

// Sends the body without a bearer token, as the sign-in and sign-up calls are made before there is
// a session.
HttpReply post(const LocalService &svc, const std::string &path, const Json &body)
{
    return svc.call("POST", path, {}, body.dump());
}

// Signs up and finishes with the verification link, which goes to `link`; returns the password.
std::string signUp(LocalService &svc, const std::string &email, std::string &link)
{
    EXPECT_EQ(post(svc, "auth/signup", {{"email", email}, {"deepLinkSupport", false}, {"language", "en"}}).status, 200);
    // The link has to be fetched before the password is set, because a used link leaves the
    // outbox. at(0) throws if no mail was written, which ends the test at once.
    link = svc.outboxLinks(email).at(0);
    const auto token = LocalService::linkToken(link);
    EXPECT_EQ(post(svc, "auth/verify-email", {{"token", token}}).status, 200);
    EXPECT_EQ(post(svc, "auth/set-password", {{"token", token}, {"password", "signup-pass-1"}}).status, 200);
    return "signup-pass-1";
}

} // namespace

TEST(Login, AcceptsTheUserNameOrTheEmailInAnyCase)
{
    LocalService svc;
    svc.createUser("Mixed.Case@Example.com", "password-123");
    for (const auto *login : {"Mixed.Case@Example.com", "mixed.case@example.com", "MIXED.CASE@EXAMPLE.COM"}) {
        const auto reply = post(svc, "auth/login", {{"username", login}, {"password", "password-123"}});
        ASSERT_EQ(reply.status, 200) << login;
        const auto body = json(reply);
        // The reply gives the address as it was spelled at creation, whichever spelling was used
        // to log in.
        EXPECT_EQ(body["email"], "Mixed.Case@Example.com");
        EXPECT_EQ(body["username"], "Mixed.Case@Example.com");
        EXPECT_EQ(body["role"], "ROLE_USER");
        EXPECT_GE(body["token"].get<std::string>().size(), 43u);
    }
    EXPECT_EQ(json(post(svc, "auth/login", {{"username", svc.adminEmail()}, {"password", svc.adminPassword()}}))["role"],
              "ROLE_ADMIN");
}

TEST(Login, AnswersTheSame401ForAWrongPasswordAnUnknownUserAndAnUnverifiedOne)
{
    LocalService svc;
    svc.createUser("known@example.com", "password-123");
    // This account stays pending: its link is never followed and no password is set, so no
    // password could be right for it.
    post(svc, "auth/signup", {{"email", "pending@example.com"}});
    std::vector<HttpReply> replies = {
        post(svc, "auth/login", {{"username", "known@example.com"}, {"password", "wrong-password"}}),
        post(svc, "auth/login", {{"username", "nobody@example.com"}, {"password", "password-123"}}),
        post(svc, "auth/login", {{"username", "pending@example.com"}, {"password", "password-123"}}),
    };
    for (const auto &reply : replies) {
        EXPECT_EQ(reply.status, 401);
        // Equal bodies matter as much as equal codes, since a different message would tell a
        // caller which addresses have accounts.
        EXPECT_EQ(reply.body, replies.front().body);
    }
}

TEST(Tokens, AreRevokedByLogoutAndRefusedWithout401Detail)
{
    LocalService svc;
    const auto user = svc.createUser("u@example.com");
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 200);
    EXPECT_EQ(svc.call("POST", "auth/logout", user.token, "{}").status, 200);
    // The very token that was accepted two calls earlier is now refused, so logout must end the
    // session on the service and not just in the client.
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 401);
    // Logout answers 200 in every case.
    EXPECT_EQ(svc.call("POST", "auth/logout", "not-a-token").status, 200);
    EXPECT_EQ(svc.call("POST", "auth/logout").status, 200);
    EXPECT_EQ(svc.call("GET", "spreadsheets").status, 401);
    // A header of another scheme counts as no token at all.
    EXPECT_EQ(svc.call("GET", "spreadsheets", {}, {}, {{"Authorization", "Basic abc"}}).status, 401);
}

TEST(Tokens, ExpireAfterTheirLifetimeUnlessUsed)
{
    LocalService::Options options;
    options.extraArgs = {"--token-lifetime", "3600"};
    LocalService svc(options);
    const auto idle = svc.createUser("idle@example.com");
    const auto busy = svc.createUser("busy@example.com");
    // Counted from sign-in, with a lifetime of 3600: busy is used at 3000 and now lasts until
    // 6600, while idle still ends at 3600. At 4000 idle is refused and busy is accepted, which
    // moves its end to 7600. The last step reaches 7601, one second too late for busy as well.
    svc.advanceClock(3000);
    EXPECT_EQ(svc.call("GET", "spreadsheets", busy.token).status, 200); // slides its expiry
    svc.advanceClock(1000);
    EXPECT_EQ(svc.call("GET", "spreadsheets", idle.token).status, 401);
    EXPECT_EQ(svc.call("GET", "spreadsheets", busy.token).status, 200);
    svc.advanceClock(3601);
    EXPECT_EQ(svc.call("GET", "spreadsheets", busy.token).status, 401);
}

TEST(Signup, VerifiesTheAddressThenSetsThePasswordWithTheSameToken)
{
    LocalService svc;
    // The blanks around the address are there on purpose: the reply and the outbox must both use
    // the trimmed form.
    const auto signup = post(svc, "auth/signup",
                             {{"email", "  new@example.com "}, {"deepLinkSupport", false}, {"language", "fr"}});
    ASSERT_EQ(signup.status, 200);
    EXPECT_EQ(json(signup)["email"], "new@example.com");
    EXPECT_EQ(json(signup)["verificationEmailSent"], true);
    const auto links = svc.outboxLinks("new@example.com");
    ASSERT_EQ(links.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // scan the whole link.
    EXPECT_EQ(links[0].rfind("tabulon://verify?token=", 0), 0u);
    const auto token = LocalService::linkToken(links[0]);

    // Verification keeps the token usable while the account has no password.
    for (int i = 0; i < 2; ++i) {
        const auto verified = post(svc, "auth/verify-email", {{"token", token}});
        ASSERT_EQ(verified.status, 200);
        EXPECT_EQ(json(verified)["requiresPassword"], true);
        EXPECT_EQ(json(verified)["email"], "new@example.com");
    }
    // A rejected password must not use up the token; the next call succeeds with the same one.
    const auto tooShort = post(svc, "auth/set-password", {{"token", token}, {"password", "short"}});
    EXPECT_EQ(errorCode(tooShort), "PASSWORD_TOO_SHORT");
    const auto set = post(svc, "auth/set-password", {{"token", token}, {"password", "new-password-1"}});
    ASSERT_EQ(set.status, 200);
    EXPECT_EQ(json(set)["username"], "new@example.com");
    // A spent token is told apart from one that never existed: it gets its own code, while a
    // made-up one is INVALID_TOKEN.
    EXPECT_EQ(errorCode(post(svc, "auth/set-password", {{"token", token}, {"password", "other-password"}})),
              "TOKEN_ALREADY_USED");
    EXPECT_EQ(errorCode(post(svc, "auth/verify-email", {{"token", token}})), "TOKEN_ALREADY_USED");
    EXPECT_EQ(errorCode(post(svc, "auth/verify-email", {{"token", "made-up"}})), "INVALID_TOKEN");
    EXPECT_NO_THROW(svc.login("new@example.com", "new-password-1"));

    // The capitals check that the address is compared without regard to case, so one mailbox
    // cannot hold two accounts.
    EXPECT_EQ(errorCode(post(svc, "auth/signup", {{"email", "NEW@example.com"}})), "EMAIL_ALREADY_REGISTERED");
    EXPECT_EQ(errorCode(post(svc, "auth/signup", {{"email", "not-an-address"}})), "VALIDATION_ERROR");
}

TEST(Signup, ReissuesTheTokenForAPendingUserAndResendsWithoutRevealingUnknownAddresses)
{
    LocalService svc;
    post(svc, "auth/signup", {{"email", "p@example.com"}});
    const auto first = LocalService::linkToken(svc.outboxLinks("p@example.com").back());
    EXPECT_EQ(post(svc, "auth/signup", {{"email", "p@example.com"}}).status, 200);
    const auto second = LocalService::linkToken(svc.outboxLinks("p@example.com").back());
    EXPECT_NE(first, second);
    // A second sign-up replaces the first token. The old one is then unknown, not spent, hence
    // INVALID_TOKEN and not TOKEN_ALREADY_USED.
    EXPECT_EQ(errorCode(post(svc, "auth/verify-email", {{"token", first}})), "INVALID_TOKEN");

    const auto resent = post(svc, "auth/resend-verification", {{"email", "p@example.com"}});
    const auto unknown = post(svc, "auth/resend-verification", {{"email", "ghost@example.com"}});
    EXPECT_EQ(resent.status, 200);
    EXPECT_EQ(unknown.status, 200);
    // The two replies read the same; only the outbox shows that nothing was sent to the unknown
    // address.
    EXPECT_EQ(json(resent)["message"], json(unknown)["message"]);
    EXPECT_TRUE(svc.outboxLinks("ghost@example.com").empty());
    // An account that is already verified has nothing to resend and gets an error instead of the
    // neutral message.
    EXPECT_EQ(errorCode(post(svc, "auth/resend-verification", {{"email", svc.adminEmail()}})),
              "EMAIL_ALREADY_REGISTERED");
}

TEST(Signup, LinksExpireAfterADay)
{
    LocalService svc;
    post(svc, "auth/signup", {{"email", "late@example.com"}});
    const auto token = LocalService::linkToken(svc.outboxLinks("late@example.com").back());
    // 86,401 seconds, one past a full day.
    svc.advanceClock(24 * 3600 + 1);
    EXPECT_EQ(errorCode(post(svc, "auth/verify-email", {{"token", token}})), "TOKEN_EXPIRED");
}

TEST(Signup, IsRefusedWhenDisabled)
{
    LocalService::Options options;
    options.extraArgs = {"--allow-signup", "false"};
    LocalService svc(options);
    EXPECT_EQ(post(svc, "auth/signup", {{"email", "x@example.com"}}).status, 403);
}

TEST(ForgotPassword, AnswersAlikeForKnownAndUnknownAddresses)
{
    LocalService svc;
    svc.createUser("known@example.com");
    const auto known = post(svc, "auth/forgot-password", {{"email", "known@example.com"}});
    const auto unknown = post(svc, "auth/forgot-password", {{"email", "unknown@example.com"}});
    EXPECT_EQ(known.status, 200);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(json(known)["message"], json(unknown)["message"]);
    // The difference between the two addresses is visible in the outbox alone, never in the reply.
    EXPECT_EQ(svc.outboxLinks("known@example.com").size(), 1u);
    EXPECT_TRUE(svc.outboxLinks("unknown@example.com").empty());
}

TEST(ResetPassword, SetsThePasswordOnceAndRevokesEverySession)
{
    LocalService svc;
    const auto user = svc.createUser("r@example.com", "old-password-1");
    post(svc, "auth/forgot-password", {{"email", "r@example.com"}});
    const auto link = svc.outboxLinks("r@example.com").back();
    EXPECT_EQ(link.rfind("tabulon://reset-password?token=", 0), 0u);
    const auto token = LocalService::linkToken(link);
    // As with sign-up, a password that is too short leaves the token usable for the next attempt.
    EXPECT_EQ(errorCode(post(svc, "auth/reset-password", {{"token", token}, {"password", "short"}})),
              "PASSWORD_TOO_SHORT");
    const auto reset = post(svc, "auth/reset-password", {{"token", token}, {"password", "new-password-1"}});
    ASSERT_EQ(reset.status, 200);
    EXPECT_EQ(json(reset)["email"], "r@example.com");
    // This session was opened before the reset, so it must end with the old password.
    EXPECT_EQ(svc.call("GET", "spreadsheets", user.token).status, 401);
    // login() throws when the service refuses the credentials, so the pair of checks shows that
    // the old password is gone and the new one works.
    EXPECT_THROW(svc.login("r@example.com", "old-password-1"), std::runtime_error);
    EXPECT_NO_THROW(svc.login("r@example.com", "new-password-1"));
    EXPECT_EQ(errorCode(post(svc, "auth/reset-password", {{"token", token}, {"password", "again-password"}})),
              "TOKEN_ALREADY_USED");

    post(svc, "auth/forgot-password", {{"email", "r@example.com"}});
    const auto second = LocalService::linkToken(svc.outboxLinks("r@example.com").back());
    // One second past an hour; a reset link lives far shorter than the day given to a verification
    // link.
    svc.advanceClock(3601);
    EXPECT_EQ(errorCode(post(svc, "auth/reset-password", {{"token", second}, {"password", "later-password"}})),
              "TOKEN_EXPIRED");
}

TEST(Secrets, OnlyHashesAreStoredAndNothingSecretIsLogged)
{
    LocalService svc;
    const auto user = svc.createUser("secret@example.com", "user-password-1");
    std::string verifyLink;
    const auto signupPassword = signUp(svc, "self@example.com", verifyLink);
    const auto selfToken = svc.login("self@example.com", signupPassword);
    post(svc, "auth/forgot-password", {{"email", "secret@example.com"}});
    const auto resetLink = svc.outboxLinks("secret@example.com").back();
    EXPECT_TRUE(svc.outboxLinks("self@example.com").empty()); // used links leave the outbox
    const auto id = svc.createSpreadsheet(user.token);
    const auto sheet = createSheet(svc, user.token, id, "S");
    // The header carries a hash made from the session token and a fixed suffix. The request is
    // sent so that the log check below can look for that suffix as well as for the token.
    EXPECT_EQ(batch(svc, user.token, id, Json::array({{{"type", "CLEAR_SHEET"}, {"sheetId", sheet}}}),
                    {{"Tabulon-batch-check", tabulon::service::sha256Hex(user.token + "TbCheck1")}})
                  .status,
              200);
    // A pending link lives in the outbox like mail in a mailbox; once used, nothing keeps it.
    const auto resetToken = LocalService::linkToken(resetLink);
    // The reset token has to be spent before the bytes are read: a link still pending is kept in
    // the outbox, and its token would then be found in the stored data.
    EXPECT_EQ(post(svc, "auth/reset-password", {{"token", resetToken}, {"password", "user-password-2"}}).status, 200);
    svc.stop(); // the last connection checkpoints the write-ahead log into the database file

    const auto stored = storedBytes(svc);
    for (const auto &secret : {user.password, signupPassword, svc.adminPassword(), user.token, selfToken, resetToken,
                               LocalService::linkToken(verifyLink), std::string("user-password-2")})
        EXPECT_EQ(stored.find(secret), std::string::npos) << "stored in the clear: " << secret;
    // Guards the search above. A file that could not be read gives an empty string, in which no
    // secret would be found either; finding a hash proves that real account data was searched.
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);

    const auto log = svc.log();
    for (const auto &secret : {user.password, signupPassword, svc.adminPassword(), user.token, selfToken,
                               LocalService::linkToken(resetLink), LocalService::linkToken(verifyLink),
                               std::string("TbCheck1")})
        EXPECT_EQ(log.find(secret), std::string::npos) << "in the log: " << secret;
    // The same guard for the log: it must hold the login requests, or the missing secrets would
    // prove nothing.
    EXPECT_NE(log.find("POST /v1/auth/login 200"), std::string::npos);
}

TEST(Secrets, PasswordsAreHashedAtTheInteractiveCostUnlessATestServiceAsksLess)
{
    // The cost is read from the parameters written in front of each stored hash. The normal
    // setting uses 65536 KiB, which is 64 MiB, and two passes; the fast one uses 8 KiB and one
    // pass.
    const struct {
        bool fast;
        const char *cost;
    } cases[] = {{false, "$argon2id$v=19$m=65536,t=2,p=1$"}, {true, "$argon2id$v=19$m=8,t=1,p=1$"}};
    for (const auto &c : cases) {
        LocalService::Options options;
        options.fastPasswordHashing = c.fast;
        LocalService svc(options);
        svc.createUser("hashed@example.com");
        svc.stop();
        const auto stored = storedBytes(svc);
        EXPECT_NE(stored.find(c.cost), std::string::npos) << c.cost;
        // Looks for the other setting's memory cost, so a single password hashed at the wrong cost
        // fails the test. The comma in "m=8," keeps it from matching a longer number that starts
        // with 8.
        EXPECT_EQ(stored.find(c.fast ? "m=65536" : "m=8,"), std::string::npos) << c.cost;
    }
}

TEST(Configuration, FastPasswordHashingIsRefusedWithoutTheTestHooks)
{
    QProcess process;
    // Both output streams are joined, so the message is found whichever one it is written to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so a fixed one cannot clash. The process has to
    // exit by itself: if it began to serve instead, the wait below would time out and fail the
    // test.
    process.start(tabulon::test::serviceBinary(), {"--address", "127.0.0.1", "--port", "0", "--fast-password-hashing",
                                                   "--data-dir", "/nonexistent/never-created"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAll().contains("fast password hashing is for test services only"));
}

TEST(Outbox, TheCommandPrintsTheLinksStillUsable)
{
    LocalService svc;
    post(svc, "auth/signup", {{"email", "cli@example.com"}});
    post(svc, "auth/signup", {{"email", "done@example.com"}});
    std::string link;
    {
        // This sign-up is carried through to a set password, so its link is spent, while the one
        // for the other address stays pending.
        const auto token = LocalService::linkToken(svc.outboxLinks("done@example.com").at(0));
        post(svc, "auth/verify-email", {{"token", token}});
        post(svc, "auth/set-password", {{"token", token}, {"password", "password-123"}});
    }
    // The link is taken while the service still runs, to be compared with what the command prints
    // later.
    link = svc.outboxLinks("cli@example.com").at(0);
    svc.stop();
    QProcess outbox;
    outbox.setProcessChannelMode(QProcess::MergedChannels);
    // The command works from the data directory alone, with the service already stopped.
    outbox.start(tabulon::test::serviceBinary(), {"outbox", "--data-dir", QString::fromStdString(svc.dataDir())});
    ASSERT_TRUE(outbox.waitForFinished(10000));
    EXPECT_EQ(outbox.exitCode(), 0);
    const auto printed = outbox.readAll().toStdString();
    EXPECT_NE(printed.find(link), std::string::npos) << printed;
    EXPECT_NE(printed.find("cli@example.com"), std::string::npos);
    EXPECT_EQ(printed.find("done@example.com"), std::string::npos);
}

TEST(Login, IsRefusedForAWhileAfterRepeatedFailures)
{
    LocalService svc;
    svc.createUser("target@example.com", "right-password");
    // Each of the ten wrong attempts still gets the ordinary 401; the limit shows only on the
    // eleventh.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(post(svc, "auth/login", {{"username", "target@example.com"}, {"password", "wrong"}}).status, 401);
    // The right password is refused too, so the block comes before the password can count. The
    // capitals show that failures are counted per account, whatever the spelling, and cannot be
    // dodged by changing case.
    const auto refused = post(svc, "auth/login", {{"username", "TARGET@example.com"}, {"password", "right-password"}});
    EXPECT_EQ(refused.status, 429);
    // Other accounts are not affected.
    EXPECT_NO_THROW(svc.login(svc.adminEmail(), svc.adminPassword()));
    // After 900 seconds the account opens again without any other action.
    svc.advanceClock(15 * 60);
    EXPECT_NO_THROW(svc.login("target@example.com", "right-password"));
}
