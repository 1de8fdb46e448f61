/*
 * Checks the registry of open spreadsheets: how its records are added, updated, switched and
 * closed, how the list is saved as text under one preference, and what loading makes of foreign or
 * damaged text. The tests share a process-wide instance that is reset around each of them and must
 * be loaded with init before use. The preferences live in memory and count writes, so a test can
 * tell an operation that saved once from one that saved nothing. Resetting the instance and
 * loading it again over the same preferences plays the part of an application restart.
 */
#include "store/all_stores.h"
#include "utils/json.h"

#include "store/back/impl/cloud/helper/service_settings.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/logger.h"
#include "utils/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Counts the writes of the preference "stores".
class CountingPreferences : public MemoryPreferences {
public:
    // Counts setString calls for that key, including those a test makes itself, so tests put it
    // back to 0 before the step they measure. Removing the key is not counted.
    int writes = 0;
    void setString(const QString &key, const QString &value) override
    {
        if (key == QLatin1String(StoresMgr::kStoresPreference))
            ++writes;
        MemoryPreferences::setString(key, value);
    }
};

// Equal arguments give equal records, so a test can build the expected value afresh: "a" gives the
// name "Sheet a". Without a code the record has no metadata status, which is saved as null.
SpreadsheetStore record(const QString &id, std::optional<QString> code = std::nullopt)
{
    return SpreadsheetStore{id, QStringLiteral("Sheet ") + id, QStringLiteral("en"), QStringLiteral("OWNER"),
                            std::move(code)};
}

QStringList idsOf(const StoresState &state)
{
    QStringList ids;
    // Iteration follows the order of the list and not the order of the keys, which is what the
    // tests about places rely on.
    for (const auto &[id, store] : state.stores)
        ids.append(id);
    return ids;
}

// The log is shared by the whole process, so a count is only meaningful after
// Logger::resetForTesting.
int errorLinesContaining(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); }));
}

class StoresMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::resetForTesting();
        // Installed before the reset, so the instance created afterwards works on these
        // preferences.
        ServiceSettings::setPreferences(preferences);
        StoresMgr::resetForTesting();
    }

    void TearDown() override
    {
        StoresMgr::resetForTesting();
        ServiceSettings::resetForTesting();
    }

    // Fetched anew on each call, because a pointer kept across a reset would still refer to the
    // discarded instance.
    std::shared_ptr<StoresMgr> mgr() const { return StoresMgr::instance(); }

    // A registry of type "cloud" listing the records in order, with `current` current.
    void seed(const QStringList &ids, const std::optional<QString> &current)
    {
        runTask(mgr()->init());
        // Changing the type empties the list, so it has to come before the records are added. It
        // also needs the loaded state that init provides.
        runTask(mgr()->changeBackStoreType());
        for (const QString &id : ids)
            runTask(mgr()->addStore(record(id)));
        // Adding a record makes it current, so {a, b, c} leaves c current until this switch.
        // Without a given id the last one added stays current. The id need not be listed.
        if (current)
            runTask(mgr()->switchCurrentStore(*current));
        // Seeding saves several times; from here on only the writes of the test itself count.
        preferences->writes = 0;
    }

    std::optional<QString> stored() const { return preferences->getString(QStringLiteral("stores")); }

    // A fresh registry over the same preferences, loaded.
    std::shared_ptr<StoresMgr> reload()
    {
        StoresMgr::resetForTesting();
        runTask(mgr()->init());
        return mgr();
    }

    std::shared_ptr<CountingPreferences> preferences = std::make_shared<CountingPreferences>();
};

} // namespace

TEST_F(StoresMgrTest, ClosingKeepsTheListAndPicksTheNextCurrent)
{
    enum class Op { closeCurrent, close };
    struct Case {
        const char *name;
        QStringList ids;
        std::optional<QString> current;
        Op op;
        QString closed; // for Op::close
        QStringList remaining;
        std::optional<QString> nextCurrent;
    };
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
    // The two operations choose the next current spreadsheet differently. Closing the current one
    // takes its neighbour: the one after it, or the one before it when it was last. Closing by id
    // takes the first remaining. From {a, b, c} with b current, the first gives c and the second
    // gives a. Closing a spreadsheet that is not current leaves the current one alone.
    const std::vector<Case> cases{
        {"close current b: the one after it", {a, b, c}, b, Op::closeCurrent, {}, {a, c}, c},
        {"close current c: the one before it", {a, b, c}, c, Op::closeCurrent, {}, {a, b}, b},
        {"close current a: the one after it", {a, b, c}, a, Op::closeCurrent, {}, {b, c}, b},
        {"close the only one: none", {a}, a, Op::closeCurrent, {}, {}, std::nullopt},
        {"close current but unlisted: unchanged", {a, b}, c, Op::closeCurrent, {}, {a, b}, c},
        {"close a while current: the first remaining", {a, b, c}, a, Op::close, a, {b, c}, b},
        {"close b while a current: the first remaining", {a, b, c}, b, Op::close, b, {a, c}, a},
        {"close c while a current: a stays", {a, b, c}, a, Op::close, c, {a, b}, a},
        {"close the only one by id: none", {a}, a, Op::close, a, {}, std::nullopt},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Each case starts with neither an instance nor saved text from the case before.
        StoresMgr::resetForTesting();
        preferences->remove(QStringLiteral("stores"));
        seed(cs.ids, cs.current);
        if (cs.op == Op::closeCurrent)
            runTask(mgr()->closeCurrentStore());
        else
            runTask(mgr()->closeStore(cs.closed));
        EXPECT_EQ(idsOf(mgr()->state()), cs.remaining);
        EXPECT_EQ(mgr()->state().currentSpreadSheetId, cs.nextCurrent);
        // Exactly one save per operation, even in the case where the current spreadsheet is
        // unlisted and the state does not change.
        EXPECT_EQ(preferences->writes, 1);
        // What was saved is what is in memory.
        EXPECT_EQ(reload()->state(), StoresState(mgr()->state()));
    }
}

TEST_F(StoresMgrTest, ClosingAnUnlistedOrNoCurrentSpreadsheetWritesNothing)
{
    seed({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("a"));
    const auto before = stored();
    runTask(mgr()->closeStore(QStringLiteral("zzz")));
    EXPECT_EQ(preferences->writes, 0);
    EXPECT_EQ(stored(), before);

    // Closing a makes b current, and closing b then leaves none, which is the state the last step
    // needs.
    runTask(mgr()->closeStore(QStringLiteral("a")));
    runTask(mgr()->closeStore(QStringLiteral("b")));
    ASSERT_EQ(mgr()->state().currentSpreadSheetId, std::nullopt);
    // The two closings above each removed a listed record and saved, so the counter starts over.
    preferences->writes = 0;
    runTask(mgr()->closeCurrentStore());
    EXPECT_EQ(preferences->writes, 0);
}

TEST_F(StoresMgrTest, AddingAListedSpreadsheetKeepsItsPlaceAndMakesItCurrent)
{
    seed({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("c"));
    SpreadsheetStore renamed = record(QStringLiteral("a"), QStringLiteral("WARN"));
    renamed.spreadSheetName = QStringLiteral("Renamed");
    // Records are matched by id alone: the new name and status replace the old ones at the first
    // place, and a takes over from c as the current spreadsheet.
    runTask(mgr()->addStore(renamed));
    EXPECT_EQ(idsOf(mgr()->state()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(mgr()->getCurrentStore(), renamed);

    runTask(mgr()->addStore(record(QStringLiteral("d"))));
    EXPECT_EQ(idsOf(mgr()->state()), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(mgr()->getCurrentStore(), record(QStringLiteral("d")));
}

TEST_F(StoresMgrTest, UpdatingARecordKeepsItsPlaceAndTheCurrentSpreadsheet)
{
    seed({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("c"));
    SpreadsheetStore renamed = record(QStringLiteral("a"), QStringLiteral("WARN"));
    renamed.spreadSheetName = QStringLiteral("Renamed");
    // Differs from addStore in two ways: c stays current here, and an id that is not listed is not
    // added.
    runTask(mgr()->updateStore(renamed));
    EXPECT_EQ(idsOf(mgr()->state()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(mgr()->state().stores.at(QStringLiteral("a")), renamed);
    EXPECT_EQ(mgr()->getCurrentStore(), record(QStringLiteral("c")));
    EXPECT_EQ(preferences->writes, 1);
    EXPECT_EQ(reload()->state().stores.at(QStringLiteral("a")), renamed);

    // Not listed: nothing added, nothing written.
    preferences->writes = 0;
    runTask(mgr()->updateStore(record(QStringLiteral("d"))));
    EXPECT_EQ(idsOf(mgr()->state()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(preferences->writes, 0);
}

TEST_F(StoresMgrTest, SwitchingToAnUnlistedSpreadsheetLeavesNoCurrentRecord)
{
    seed({QStringLiteral("a")}, QStringLiteral("a"));
    // The switch does not check the list. The id is kept and saved, and looking up the current
    // record then finds nothing, so a current id does not guarantee a record.
    runTask(mgr()->switchCurrentStore(QStringLiteral("b")));
    EXPECT_EQ(mgr()->state().currentSpreadSheetId, QStringLiteral("b"));
    EXPECT_EQ(mgr()->getCurrentStore(), std::nullopt);
    EXPECT_EQ(preferences->writes, 1);
}

TEST_F(StoresMgrTest, RecordsDifferingOnlyInTheirMetadataStatusDiffer)
{
    const auto plain = record(QStringLiteral("1"));
    const auto warned = record(QStringLiteral("1"), QStringLiteral("WARN"));
    EXPECT_NE(plain, warned);
    EXPECT_EQ(plain, record(QStringLiteral("1")));
    // Equal records must hash alike, with and without a seed. Nothing is asked of the hashes of
    // different records, since a collision is allowed.
    EXPECT_EQ(qHash(plain), qHash(record(QStringLiteral("1"))));
    EXPECT_EQ(qHash(warned, 7), qHash(record(QStringLiteral("1"), QStringLiteral("WARN")), 7));
}

TEST_F(StoresMgrTest, SavedStateLoadsBackInOrderWithItsNullStatus)
{
    // The order 30, 4, 12 matches neither sorting by number (4, 12, 30) nor by text (12, 30, 4),
    // so a list that got sorted on the way would be noticed.
    seed({QStringLiteral("30"), QStringLiteral("4")}, QStringLiteral("4"));
    runTask(mgr()->addStore(record(QStringLiteral("12"), QStringLiteral("WARN"))));
    // The list is a JSON text stored as a string inside the outer JSON, hence the escaped quotes.
    // A missing status is written as null and not left out, and the record added last is the
    // current one.
    EXPECT_EQ(stored(),
              QStringLiteral(R"({"backStoreType":"cloud","currentSpreadSheetId":"12","stores":")"
                             R"([{\"spreadSheetId\":\"30\",\"spreadSheetName\":\"Sheet 30\",\"spreadSheetLocale\":\"en\",)"
                             R"(\"userRole\":\"OWNER\",\"metadatasCode\":null},)"
                             R"({\"spreadSheetId\":\"4\",\"spreadSheetName\":\"Sheet 4\",\"spreadSheetLocale\":\"en\",)"
                             R"(\"userRole\":\"OWNER\",\"metadatasCode\":null},)"
                             R"({\"spreadSheetId\":\"12\",\"spreadSheetName\":\"Sheet 12\",\"spreadSheetLocale\":\"en\",)"
                             R"(\"userRole\":\"OWNER\",\"metadatasCode\":\"WARN\"}]"})"));

    const auto fresh = reload();
    EXPECT_EQ(idsOf(fresh->state()), (QStringList{"30", "4", "12"}));
    EXPECT_EQ(fresh->state().backStoreType, QStringLiteral("cloud"));
    EXPECT_EQ(fresh->state().stores.at(QStringLiteral("30")).metadatasCode, std::nullopt);
    EXPECT_EQ(fresh->getCurrentStore(), record(QStringLiteral("12"), QStringLiteral("WARN")));
}

TEST_F(StoresMgrTest, ALaterRecordWithTheSameIdentifierReplacesTheEarlierInItsPlace)
{
    // The ids are 1, 2, 1. The third record overwrites the content of the first but keeps its
    // place, so the result is 1, 2 with the status ERROR on 1.
    const Json list = Json::array({record(QStringLiteral("1")).toJson(), record(QStringLiteral("2")).toJson(),
                                   record(QStringLiteral("1"), QStringLiteral("ERROR")).toJson()});
    Json state = Json::object();
    state["backStoreType"] = "cloud";
    state["stores"] = json::toStd(json::dump(list));
    const StoresState read = StoresState::fromJson(state);
    EXPECT_EQ(idsOf(read), (QStringList{"1", "2"}));
    EXPECT_EQ(read.stores.at(QStringLiteral("1")).metadatasCode, QStringLiteral("ERROR"));
    // The state above has no such key, and that reads as no current spreadsheet instead of
    // failing.
    EXPECT_EQ(read.currentSpreadSheetId, std::nullopt);
}

TEST_F(StoresMgrTest, AStoredTypeOtherThanCloudLoadsEmptyAndKeepsTheText)
{
    // In a raw string the backslashes are kept, as this text goes inside the quotes of the outer
    // JSON. The record has no metadatasCode, which may be missing, whereas a missing userRole
    // makes the list unreadable.
    const QString list = QStringLiteral(R"([{\"spreadSheetId\":\"1\",\"spreadSheetName\":\"A\",)"
                                        R"(\"spreadSheetLocale\":\"en\",\"userRole\":\"EDIT\"}])");
    // The type is compared exactly, so "Cloud" with a capital letter counts as another type.
    for (const QString &type : {QStringLiteral("null"), QStringLiteral(R"("local")"), QStringLiteral(R"("Cloud")")}) {
        SCOPED_TRACE(type.toStdString());
        const QString text = QStringLiteral(R"({"backStoreType":%1,"currentSpreadSheetId":"1","stores":"%2"})")
                                 .arg(type, list);
        preferences->setString(QStringLiteral("stores"), text);
        preferences->writes = 0;
        const auto fresh = reload();
        EXPECT_EQ(fresh->state(), StoresMgr::_emptyCache());
        EXPECT_EQ(fresh->backStoreType(), std::nullopt);
        // Loading only ignores the text; it stays in the preferences until something is saved.
        EXPECT_EQ(stored(), text);
        EXPECT_EQ(preferences->writes, 0);
    }
    // The same text of type "cloud" is read whole.
    preferences->setString(QStringLiteral("stores"),
                           QStringLiteral(R"({"backStoreType":"cloud","currentSpreadSheetId":"1","stores":"%1"})").arg(list));
    EXPECT_EQ(reload()->getCurrentStore()->userRole, QStringLiteral("EDIT"));
}

TEST_F(StoresMgrTest, ADamagedPreferenceLoadsEmptyLogsOnceAndKeepsTheText)
{
    // The fourth case holds a real array where the format wants a string. In the last two a single
    // bad record, one without a role and one with a number as its id, makes the whole list
    // unreadable.
    const std::vector<QString> damaged{
        QStringLiteral("{"),
        QStringLiteral("[]"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":12})"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":[]})"),
        QStringLiteral(R"({"backStoreType":"cloud"})"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":"{}"})"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":"not json"})"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":"[{\"spreadSheetId\":\"1\",\"spreadSheetName\":\"A\",)"
                       R"(\"spreadSheetLocale\":\"en\"}]"})"),
        QStringLiteral(R"({"backStoreType":"cloud","stores":"[{\"spreadSheetId\":1,\"spreadSheetName\":\"A\",)"
                       R"(\"spreadSheetLocale\":\"en\",\"userRole\":\"EDIT\"}]"})"),
    };
    for (const QString &text : damaged) {
        SCOPED_TRACE(text.toStdString());
        Logger::resetForTesting();
        preferences->setString(QStringLiteral("stores"), text);
        preferences->writes = 0;
        StoresMgr::resetForTesting();
        // Loading must survive any of these texts, because the application calls it at its start.
        // An unreadable list gives an empty state and a log line, not an exception.
        EXPECT_NO_THROW(runTask(mgr()->init()));
        EXPECT_EQ(mgr()->state(), StoresMgr::_emptyCache());
        EXPECT_EQ(stored(), text);
        EXPECT_EQ(preferences->writes, 0);
        // The log was reset for this case, so the count of 1 belongs to this text alone.
        EXPECT_EQ(errorLinesContaining(QStringLiteral("Unreadable stored spreadsheets")), 1);
        // The next save replaces it.
        runTask(mgr()->changeBackStoreType());
        EXPECT_EQ(reload()->backStoreType(), QStringLiteral("cloud"));
    }
}

TEST_F(StoresMgrTest, DeletingForgetsThePreferenceAndTheState)
{
    seed({QStringLiteral("a")}, QStringLiteral("a"));
    runTask(mgr()->deleteStores());
    // The key itself is gone, as opposed to an empty list being saved under it.
    EXPECT_FALSE(preferences->contains(QStringLiteral("stores")));
    EXPECT_EQ(mgr()->state(), StoresMgr::_emptyCache());
    // The registry still counts as loaded after the deletion: it answers with no record, where one
    // that was never loaded throws.
    EXPECT_EQ(mgr()->getCurrentStore(), std::nullopt);
}

TEST_F(StoresMgrTest, ChangingTheTypeStartsAnEmptyCloudList)
{
    seed({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b"));
    // The type is already "cloud" after seeding, yet the call still drops both records and the
    // current id. Calling it again is therefore not harmless to an existing list.
    runTask(mgr()->changeBackStoreType());
    EXPECT_EQ(mgr()->state().backStoreType, QStringLiteral("cloud"));
    EXPECT_EQ(mgr()->state().currentSpreadSheetId, std::nullopt);
    EXPECT_TRUE(mgr()->state().stores.empty());
    EXPECT_EQ(stored(), QStringLiteral(R"({"backStoreType":"cloud","currentSpreadSheetId":null,"stores":"[]"})"));
}

TEST_F(StoresMgrTest, InitInstallsTheRegistryThatTheSignInReads)
{
    // Until init runs, the registry that the sign-in reads is a different object, so a type stored
    // through it would not reach this one.
    EXPECT_NE(StoresRegistry::instance(), mgr());
    runTask(mgr()->init());
    EXPECT_EQ(StoresRegistry::instance(), mgr());
    EXPECT_EQ(StoresRegistry::instance()->backStoreType(), std::nullopt);
    // Changed through the registry and read back through the manager, which shows that both names
    // lead to the same state.
    runTask(StoresRegistry::instance()->changeBackStoreType());
    EXPECT_EQ(mgr()->backStoreType(), QStringLiteral("cloud"));
}

TEST_F(StoresMgrTest, UseBeforeLoadingFails)
{
    // Use before init throws instead of answering with an empty list, so a caller cannot mistake
    // "not loaded" for "nothing open".
    EXPECT_THROW(mgr()->getCurrentStore(), std::logic_error);
    EXPECT_THROW(runTask(mgr()->addStore(record(QStringLiteral("a")))), std::logic_error);
    EXPECT_THROW(runTask(mgr()->updateStore(record(QStringLiteral("a")))), std::logic_error);
    EXPECT_THROW(runTask(mgr()->closeCurrentStore()), std::logic_error);
    // The failed calls saved nothing, so a list from an earlier run cannot be overwritten before
    // it has been read.
    EXPECT_EQ(preferences->writes, 0);
}
