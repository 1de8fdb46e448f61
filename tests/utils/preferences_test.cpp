/*
 * Holds the in-memory and the file-backed preferences to the same behaviour by running each typed
 * test once for either class. The tests get their object from make and use it through the common
 * Preferences interface. Two plain tests add what is particular: values in a file outlast the
 * object that wrote them, and a test run gets the in-memory kind by default.
 */
#include "utils/preferences.h"

#include "utils/test_run.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tabulon;

namespace {

template <typename T>
class PreferencesTest : public ::testing::Test {
protected:
    std::unique_ptr<Preferences> make()
    {
        // Decided at compile time, because the settings class is given a file path while the other
        // branch needs a type that can be made without arguments.
        if constexpr (std::is_same_v<T, SettingsPreferences>)
            return std::make_unique<SettingsPreferences>(m_dir.filePath(QStringLiteral("prefs.ini")));
        else
            return std::make_unique<T>();
    }
    // A new fixture, and so a new directory, serves each test: no value carries over from one to
    // the next.
    QTemporaryDir m_dir;
};

using Implementations = ::testing::Types<MemoryPreferences, SettingsPreferences>;
TYPED_TEST_SUITE(PreferencesTest, Implementations);

} // namespace

TYPED_TEST(PreferencesTest, StoresReadsAndRemovesTexts)
{
    auto preferences = this->make();
    EXPECT_FALSE(preferences->getString(QStringLiteral("logLevel")));
    preferences->setString(QStringLiteral("logLevel"), QStringLiteral("diag"));
    EXPECT_EQ(preferences->getString(QStringLiteral("logLevel")), QStringLiteral("diag"));
    EXPECT_TRUE(preferences->contains(QStringLiteral("logLevel")));
    preferences->remove(QStringLiteral("logLevel"));
    EXPECT_FALSE(preferences->contains(QStringLiteral("logLevel")));
    EXPECT_FALSE(preferences->getString(QStringLiteral("logLevel")));
}

TYPED_TEST(PreferencesTest, StoresListsOfTexts)
{
    auto preferences = this->make();
    const QStringList stores{QStringLiteral(R"({"id":"1"})"), QStringLiteral(R"({"id":"2"})")};
    preferences->setStringList(QStringLiteral("stores"), stores);
    EXPECT_EQ(preferences->getStringList(QStringLiteral("stores")), stores);
    // Setting again replaces the list instead of adding to it, and a single entry must still come
    // back as a list.
    preferences->setStringList(QStringLiteral("stores"), {QStringLiteral("only")});
    EXPECT_EQ(preferences->getStringList(QStringLiteral("stores")), QStringList{QStringLiteral("only")});
}

TEST(SettingsPreferencesTest, ValuesSurviveANewInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    // This object is destroyed at the end of the statement, so the next one can only find the
    // value through what was stored under the path.
    SettingsPreferences(path).setString(QStringLiteral("skippedAppVersion"), QStringLiteral("1.4"));
    EXPECT_EQ(SettingsPreferences(path).getString(QStringLiteral("skippedAppVersion")), QStringLiteral("1.4"));
}

TEST(PreferencesTest, TestRunsUseMemory)
{
    ASSERT_TRUE(TestRun::isActive());
    EXPECT_NE(dynamic_cast<MemoryPreferences *>(Preferences::createDefault().get()), nullptr);
}
