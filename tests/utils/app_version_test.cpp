/*
 * Checks how a version text is cut to its major and minor part, and that the text is read once and
 * then kept. The tests put their own reader in place of the platform's, ask through runTask, and
 * count the reads or make them fail. Reader and kept answer outlast a single test, so the tests
 * count on a newly set reader starting afresh.
 */
#include "utils/app_version.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tabulon;

namespace {

class AppVersionTest : public ::testing::Test {
protected:
    // Null brings back the platform's own reader, which ThePlatformVersionIsTheBuildsOwn needs. A
    // reader left in place would also hold a reference to the counter of a finished test.
    void TearDown() override { AppVersion::setVersionReaderForTesting(nullptr); }
};

} // namespace

TEST_F(AppVersionTest, MajorMinorOfVersionTexts)
{
    EXPECT_EQ(AppVersion::majorMinorOf(QStringLiteral("1.4.2")), QStringLiteral("1.4"));
    EXPECT_EQ(AppVersion::majorMinorOf(QStringLiteral("10.20")), QStringLiteral("10.20"));
    EXPECT_EQ(AppVersion::majorMinorOf(QStringLiteral("7")), QStringLiteral("7"));
    EXPECT_EQ(AppVersion::majorMinorOf(QStringLiteral("2.0.0+build.5")), QStringLiteral("2.0"));
    EXPECT_EQ(AppVersion::majorMinorOf(QString()), QStringLiteral("0.0"));
    EXPECT_EQ(AppVersion::majorMinorOf(std::nullopt), QStringLiteral("0.0"));
}

TEST_F(AppVersionTest, TheFirstAnswerIsKeptForTheRun)
{
    int reads = 0;
    AppVersion::setVersionReaderForTesting([&reads]() -> std::optional<QString> {
        ++reads;
        // A second read would give 9.9, so a lost answer shows in the text as well as in the
        // count.
        return reads == 1 ? QStringLiteral("3.1.4") : QStringLiteral("9.9.9");
    });
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), QStringLiteral("3.1"));
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), QStringLiteral("3.1"));
    EXPECT_EQ(reads, 1);
}

TEST_F(AppVersionTest, AnUnreadableVersionGivesZeroZero)
{
    AppVersion::setVersionReaderForTesting([]() -> std::optional<QString> { throw std::runtime_error("no version"); });
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), QStringLiteral("0.0"));
    AppVersion::setVersionReaderForTesting([]() -> std::optional<QString> { return std::nullopt; });
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), QStringLiteral("0.0"));
}

TEST_F(AppVersionTest, ThePlatformVersionIsTheBuildsOwn)
{
    const QString expected = AppVersion::majorMinorOf(QStringLiteral(TABULON_VERSION));
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), expected);
}

TEST_F(AppVersionTest, WholeVersionIsTheTextReadOnce)
{
    int reads = 0;
    AppVersion::setVersionReaderForTesting([&reads]() -> std::optional<QString> {
        ++reads;
        return QStringLiteral("1.4.2");
    });
    EXPECT_EQ(test::runTask(AppVersion::getVersion()), QStringLiteral("1.4.2"));
    // Cut from the text that getVersion() already read: 1.4.2 gives 1.4 and the count stays at 1.
    EXPECT_EQ(test::runTask(AppVersion::getMajorMinor()), QStringLiteral("1.4"));
    EXPECT_EQ(test::runTask(AppVersion::getVersion()), QStringLiteral("1.4.2"));
    EXPECT_EQ(reads, 1);
}

TEST_F(AppVersionTest, AnUnreadableOrEmptyWholeVersionGivesZeroZeroZero)
{
    // No value, an empty text and an exception must end in the same fallback, which has three
    // parts here against the two of getMajorMinor().
    const std::vector<AppVersion::VersionReader> readers{
        []() -> std::optional<QString> { return std::nullopt; },
        []() -> std::optional<QString> { return QString(); },
        []() -> std::optional<QString> { throw std::runtime_error("no version"); },
    };
    for (const auto &reader : readers) {
        AppVersion::setVersionReaderForTesting(reader);
        EXPECT_EQ(test::runTask(AppVersion::getVersion()), QStringLiteral("0.0.0"));
    }
}
