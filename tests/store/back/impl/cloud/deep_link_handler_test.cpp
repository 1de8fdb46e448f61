/*
 * Follows application links from their arrival to the callback that receives the token.
 * AppLinkSource finds the start link among the program arguments and listens on a local socket for
 * links handed over by other instances; DeepLinkHandler takes its source on initialize, handles
 * the start link first and then the handed-over ones, and calls the verification or password reset
 * callback. Links are masked before logging, so several tests check the log as well as the
 * callbacks. Socket tests use a temporary directory, which keeps them away from a running
 * application.
 */
#include "store/back/impl/cloud/deep_link_handler.h"

#include "store/back/impl/cloud/app_link_source.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// One callback call. Both callbacks write to the same list, so a test can check the order across
// the two kinds.
struct Received {
    QString kind;
    QString token;
    // Needed by EXPECT_EQ, both for single entries and for whole vectors of them.
    bool operator==(const Received &other) const { return kind == other.kind && token == other.token; }
};

// GoogleTest finds this function by argument lookup and prints kind:token when a comparison fails,
// instead of raw bytes.
void PrintTo(const Received &r, std::ostream *out)
{
    *out << r.kind.toStdString() << ":" << r.token.toStdString();
}

// Looks for part of a line, so callers can leave out the details that follow. It sees the messages
// kept since the last reset.
bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

class DeepLinkHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Logger::resetForTesting();
    }

    // A full path inside the test's own directory, so tests running side by side do not meet on
    // one socket.
    QString serverName() const { return dir.path() + QStringLiteral("/links"); }

    // The callbacks capture the fixture, so the handler must not be called after the test object
    // is gone. Without this call the handler has no callbacks at all.
    void watch(DeepLinkHandler &handler)
    {
        handler.onVerificationToken = [this](const QString &token) {
            received.push_back({QStringLiteral("verify"), token});
        };
        handler.onPasswordResetToken = [this](const QString &token) {
            received.push_back({QStringLiteral("reset"), token});
        };
    }

    // Plays the part of a second instance that passes its link on. The result says whether the
    // listening side took it.
    static bool handOver(const QString &link, const QString &serverName)
    {
        return runTask(AppLinkSource::handOver(link, serverName));
    }

    QTemporaryDir dir;
    std::vector<Received> received;
};

} // namespace

TEST_F(DeepLinkHandlerTest, LinksAreClassifiedByHostThenPath)
{
    // The rows fix the precedence. A known host decides before the path, so verify/reset-password
    // is a verification link; an unknown or empty host leaves the decision to the path. The path
    // must match as a whole, so verify-email is unknown. The host's case does not matter, and the
    // token is decoded after the query is split: a%2Bb%26c gives a+b&c, not a token cut at the
    // ampersand.
    const struct {
        const char *link;
        const char *kind; // "" for none
        const char *token;
        const char *logLine;
    } cases[] = {
        {"tabulon://verify?token=t1", "verify", "t1", "Found verification token"},
        {"tabulon://verify/reset-password?token=t2", "verify", "t2", "Found verification token"},
        {"tabulon:verify?token=t3", "verify", "t3", "Found verification token"},
        {"tabulon:///verify?token=t4", "verify", "t4", "Found verification token"},
        {"https://app.example.com/verify?token=t5", "verify", "t5", "Found verification token"},
        {"tabulon://VERIFY?lang=fr&token=t6", "verify", "t6", "Found verification token"},
        {"tabulon://verify?token=a%2Bb%26c", "verify", "a+b&c", "Found verification token"},
        {"tabulon://reset-password?token=r1", "reset", "r1", "Found password reset token"},
        {"tabulon:reset-password?token=r2", "reset", "r2", "Found password reset token"},
        {"tabulon://host/reset-password?token=r3", "reset", "r3", "Found password reset token"},
        {"tabulon://verify?token=", "", "", "No token in verification link"},
        {"tabulon://verify?other=x", "", "", "No token in verification link"},
        {"tabulon://reset-password?token=", "", "", "No token in password reset link"},
        {"tabulon://welcome?token=w1", "", "", "Unknown deep link type"},
        {"tabulon://host/verify-email?token=w2", "", "", "Unknown deep link type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        // The links go straight to _handleUri, so the handler needs no source.
        DeepLinkHandler handler([] { return nullptr; });
        watch(handler);
        Logger::resetForTesting();
        received.clear();
        handler._handleUri(QString::fromUtf8(c.link));
        // An empty kind marks a link that must be dropped. The log line below then tells a missing
        // token from an unknown type.
        if (*c.kind == '\0') {
            EXPECT_TRUE(received.empty());
        } else {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], (Received{QString::fromLatin1(c.kind), QString::fromUtf8(c.token)}));
        }
        EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: ") + QString::fromLatin1(c.logLine)));
    }
}

TEST_F(DeepLinkHandlerTest, LinksWithoutCallbacksAreDropped)
{
    DeepLinkHandler handler([] { return nullptr; });
    // Neither callback is set, so the handler has to check before calling. The log line shows that
    // the link was still classified.
    handler._handleUri(QStringLiteral("tabulon://verify?token=t1"));
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Found verification token")));
}

TEST_F(DeepLinkHandlerTest, NoLogLineHoldsAToken)
{
    const QString secret = QStringLiteral("S3cr3tT0k3n");
    // Each link puts the token somewhere masking could miss it: between other parameters, under an
    // unknown host, after an empty token of the same name, behind a key written tok%65n (%65 is
    // e), and in a value with encoded letters.
    const QStringList links = {
        QStringLiteral("tabulon://verify?token=S3cr3tT0k3n"),
        QStringLiteral("tabulon://reset-password?lang=fr&token=S3cr3tT0k3n&x=1"),
        QStringLiteral("tabulon://other?token=S3cr3tT0k3n"),
        QStringLiteral("tabulon://verify?token=&token=S3cr3tT0k3n"),
        QStringLiteral("tabulon://verify?tok%65n=S3cr3tT0k3n"),
        QStringLiteral("tabulon://verify?token=S3cr3t%54%30k3n"),
    };
    // The first link arrives as the start link and the rest over the socket, so both log paths are
    // covered.
    AppLinkSource source({QStringLiteral("tabulon"), links[0]}, serverName());
    DeepLinkHandler handler([&] { return &source; });
    watch(handler);
    runTask(handler.initialize());
    for (const auto &link : links.mid(1))
        EXPECT_TRUE(handOver(link, serverName()));
    // Only the first two links surely give a token. The others matter here for what they log.
    EXPECT_GE(received.size(), 2u);
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Initial link: tabulon://verify?token=***")));
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Query params: {lang: fr, token: ***, x: 1}")));
    // The raw piece %54%30 is searched for too, because a link logged before decoding would show
    // the token without matching the plain text.
    for (const auto &line : Logger::debugMessages())
        EXPECT_FALSE(line.contains(secret, Qt::CaseInsensitive) || line.contains(QStringLiteral("%54%30")))
            << line.toStdString();
}

TEST_F(DeepLinkHandlerTest, MaskedLinkKeepsEverythingButTheToken)
{
    // The fragment after # must survive, so masking has to stop at the end of the token's value.
    EXPECT_EQ(DeepLinkHandler::maskedLink(QStringLiteral("tabulon://verify?lang=fr&token=abc#top")),
              QStringLiteral("tabulon://verify?lang=fr&token=***#top"));
    EXPECT_EQ(DeepLinkHandler::maskedLink(QStringLiteral("tabulon://verify")), QStringLiteral("tabulon://verify"));
}

TEST_F(DeepLinkHandlerTest, StartLinkFirstThenHandedOverLinksInOrder)
{
    // The start link stands after an option, so the arguments have to be searched rather than read
    // at a fixed place.
    AppLinkSource source({QStringLiteral("tabulon"), QStringLiteral("--service-url=https://x"),
                          QStringLiteral("tabulon://verify?token=start")},
                         serverName());
    // Links that arrive before the handler listens wait for it.
    ASSERT_TRUE(source.listen());
    // Taken before any handler exists. The source must hold the link until initialize, or a link
    // sent while the application starts would be lost.
    EXPECT_TRUE(handOver(QStringLiteral("tabulon://reset-password?token=early1"), serverName()));
    EXPECT_TRUE(handOver(QStringLiteral("tabulon://verify?token=early2"), serverName()));

    int takes = 0;
    DeepLinkHandler handler([&] {
        // Counts how often the handler asks for its source. It must stay at one even after a
        // second initialize.
        ++takes;
        return &source;
    });
    watch(handler);
    runTask(handler.initialize());
    const std::vector<Received> expected = {{QStringLiteral("verify"), QStringLiteral("start")},
                                            {QStringLiteral("reset"), QStringLiteral("early1")},
                                            {QStringLiteral("verify"), QStringLiteral("early2")}};
    // The start link comes first although the two early links were already waiting, and those keep
    // their order of arrival.
    EXPECT_EQ(received, expected);

    EXPECT_TRUE(handOver(QStringLiteral("tabulon://reset-password?token=late"), serverName()));
    // Three links so far and one more make four. The assertion also guards the index 3 below.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3], (Received{QStringLiteral("reset"), QStringLiteral("late")}));
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Received link: tabulon://reset-password?token=***")));

    // A second initialize neither handles the start link again nor listens again.
    runTask(handler.initialize());
    EXPECT_EQ(takes, 1);
    EXPECT_EQ(received.size(), 4u);
    EXPECT_TRUE(handOver(QStringLiteral("tabulon://verify?token=again"), serverName()));
    // From four to five: had the second initialize listened again, this link would have been
    // handled twice and given six.
    EXPECT_EQ(received.size(), 5u);
}

TEST_F(DeepLinkHandlerTest, OnlyApplicationLinksOfALinksLengthAreTaken)
{
    AppLinkSource source({QStringLiteral("tabulon")}, serverName());
    DeepLinkHandler handler([&] { return &source; });
    watch(handler);
    runTask(handler.initialize());
    // The source refuses this link although the handler itself would classify an https link with
    // this path, so the socket is narrower than _handleUri.
    EXPECT_FALSE(handOver(QStringLiteral("https://example.com/verify?token=x"), serverName()));
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Link stream error: a message that is not an application link")));
    // The token alone is as long as the limit, so the scheme and query in front of it push the
    // message over.
    EXPECT_FALSE(handOver(QStringLiteral("tabulon://verify?token=") + QString(AppLinkSource::kMaxLinkBytes, QLatin1Char('x')),
                          serverName()));
    // Waits because the log line may come after the sender has learned of the refusal.
    EXPECT_TRUE(runUntil([] { return logged(QStringLiteral("DeepLinkHandler: Link stream error: a message longer")); }));
    EXPECT_TRUE(received.empty());
    // The source goes on listening.
    EXPECT_TRUE(handOver(QStringLiteral("tabulon://verify?token=ok"), serverName()));
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(DeepLinkHandlerTest, TheStartLinkIsHandledWhenAnotherInstanceHoldsTheSocket)
{
    AppLinkSource running({QStringLiteral("tabulon")}, serverName());
    // Listens first and so owns the socket. The second source must fail to listen and leave the
    // first in place.
    ASSERT_TRUE(running.listen());
    AppLinkSource second({QStringLiteral("tabulon"), QStringLiteral("tabulon://verify?token=t")}, serverName());
    DeepLinkHandler handler([&] { return &second; });
    watch(handler);
    runTask(handler.initialize());
    // The start link comes from the program arguments, so it must not be lost when listening
    // fails.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(logged(QStringLiteral("DeepLinkHandler: Link stream error: another instance receives the links")));
}

TEST(AppLinkSourceTest, TheSocketIsTheUsersOnlyAndAStaleOneIsReplaced)
{
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/links");
    // A plain file at the socket's path stands for one left by an instance that did not clean up.
    // Unless listen() removes it, the name stays taken.
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    AppLinkSource source({QStringLiteral("tabulon")}, name);
    ASSERT_TRUE(source.listen());
    const auto permissions = QFileInfo(name).permissions();
    // Checks the bits one group at a time, so a failure shows whether group or others got access.
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup));
    EXPECT_FALSE(permissions & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
}

TEST(AppLinkSourceTest, NobodyListeningTakesNoLink)
{
    QTemporaryDir dir;
    // Nothing exists at this path, and the failed connection must come back as false rather than
    // as an exception, so the caller can go on starting.
    EXPECT_FALSE(runTask(
        AppLinkSource::handOver(QStringLiteral("tabulon://verify?token=t"), dir.path() + QStringLiteral("/none"))));
    // No argument is a link, so there is nothing to hand over and the result is false.
    EXPECT_FALSE(runTask(AppLinkSource::handOverToRunningInstance({QStringLiteral("tabulon"), QStringLiteral("--help")})));
}

TEST(AppLinkSourceTest, ASilentConnectionIsDroppedAtTheScaledReadLimit)
{
    ScopedTimeFactor fast(0.01); // the 5-second limit becomes 50 ms
    QTemporaryDir dir;
    AppLinkSource source({QStringLiteral("tabulon")}, dir.path() + QStringLiteral("/links"));
    ASSERT_TRUE(source.listen());
    QLocalSocket silent;
    silent.connectToServer(source.serverName());
    // The socket starts out unconnected. Without waiting for the connection first, the next check
    // would pass at once and prove nothing.
    ASSERT_TRUE(runUntil([&] { return silent.state() == QLocalSocket::ConnectedState; }));
    // The wait of 2 seconds is shorter than the unscaled 5, so passing also shows that the time
    // factor reached this limit.
    EXPECT_TRUE(runUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(2)));
}

TEST(AppLinkSourceTest, AnInstanceThatNeverAnswersIsGivenUpAtTheScaledLimit)
{
    ScopedTimeFactor fast(0.01); // the 2-second limit becomes 20 ms
    QTemporaryDir dir;
    QLocalServer mute;
    // The server listens, so the connection succeeds, but it sends no reply. This tests the wait
    // for an answer, not a failed connection.
    ASSERT_TRUE(mute.listen(dir.path() + QStringLiteral("/links")));
    // The task gets 1 second, less than the unscaled 2, so a limit that ignored the factor would
    // fail here.
    EXPECT_FALSE(runTask(AppLinkSource::handOver(QStringLiteral("tabulon://verify?token=t"), mute.fullServerName()),
                         std::chrono::seconds(1)));
}

TEST(AppLinkSourceTest, OnlyTheApplicationsSchemeIsALink)
{
    // The first argument is the program's own name and is skipped even when it looks like a link.
    // Among the rest the first with the right scheme wins, so token=2 is chosen over the https
    // link and over token=3.
    EXPECT_EQ(AppLinkSource::linkIn({QStringLiteral("tabulon://verify?token=0"), QStringLiteral("-v"),
                                     QStringLiteral("https://x/verify?token=1"), QStringLiteral("tabulon://verify?token=2"),
                                     QStringLiteral("tabulon://verify?token=3")}),
              QStringLiteral("tabulon://verify?token=2"));
    EXPECT_EQ(AppLinkSource::linkIn({QStringLiteral("tabulon")}), std::nullopt);
    // The scheme is compared without regard to case, and the slashes after the colon are not
    // required.
    EXPECT_TRUE(AppLinkSource::isAppLink(QStringLiteral("TABULON:reset-password?token=x")));
    // A path that ends in the scheme's name is not a link, so the test has to be on the scheme and
    // its colon.
    EXPECT_FALSE(AppLinkSource::isAppLink(QStringLiteral("/home/user/tabulon")));
}

TEST(AppLinkSourceTest, DefaultSocketNameIsTheUsersAndStable)
{
    const QString name = AppLinkSource::defaultServerName();
    // Two instances have to arrive at the same name separately, or the second would not find the
    // first.
    EXPECT_EQ(name, AppLinkSource::defaultServerName());
    EXPECT_TRUE(name.contains(QStringLiteral("tabulon-links-")));
#ifdef Q_OS_UNIX
    const auto directory = QFileInfo(QFileInfo(name).path());
    EXPECT_TRUE(directory.isDir());
    EXPECT_TRUE(directory.isWritable());
    // Write access to the directory for group or others would let other accounts replace the
    // socket, whatever its own permissions.
    EXPECT_FALSE(directory.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
#endif
}
