// A process killed while it appends to the journal leaves a journal that reads back as a prefix of
// what it appended: every append it completed, at most one more, nothing damaged. Killed while it
// also removes records (and compacts the journal), it loses no append and brings back no removal;
// killed while it sends records and writes the sheet copy that shows them, it leaves each record
// in the journal or in the copy, never in both, never in neither. Killed while it sends row writes
// to the service with the journal's head spoilt in both slots, it leaves records that come back
// although they were sent: the journal still drains, and the service then holds every row written
// once, as last written, and none removed.
//
// The writer is a child process (tabulon_journal_writer) killed with SIGKILL at a random moment,
// again and again over one journal that grows from kill to kill. In the tests that remove or send
// records, every other kill instead comes in the middle of a write of the journal's side file,
// which it leaves torn, as a power loss would. TABULON_JOURNAL_KILLS sets the number of kills (20
// by default; the "soak" ctest label runs 200).

#include "store/async/async_store_fixture.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/files/files_store_test_support.h"
#include "support/build_paths.h"
#include "store/files/journal_state.h"
#include "support/journal_test_records.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSpreadsheetId = QStringLiteral("31");

int killCount()
{
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("TABULON_JOURNAL_KILLS", &ok);
    return ok && kills > 0 ? kills : 20;
}

// The number of the last record the child reported as appended, -1 when none.
int lastReported(const QByteArray &output)
{
    int last = -1;
    for (const QByteArray &line : output.split('\n')) {
        bool ok = false;
        const int index = line.trimmed().toInt(&ok);
        if (ok)
            last = index;
    }
    return last;
}

} // namespace

TEST(FileStoreCrashTest, AKilledWriterLeavesAPrefixOfItsAppends)
{
    ScopedSupportDir supportDir;
    const int kills = killCount();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The kill lands up to 15 ms after the child reported its first append of the round: one
    // append takes a few milliseconds, so most kills fall in the middle of some write.
    std::uniform_int_distribution<int> killDelayUs(0, 15000);

    int journalSize = 0;
    int oneInFlight = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        child.start(tabulon::test::journalWriterBinary(), {supportDir.path(), kSpreadsheetId, QStringLiteral("1000000")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(10000)) << child.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(killDelayUs(random)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        const int reported = lastReported(child.readAllStandardOutput());
        ASSERT_GE(reported, journalSize);

        FileStore store(kSpreadsheetId);
        const QList<FileUpdate> journal = runTask(store.loadSheetUpdates());
        // Every reported append is there; the one under way when the kill came may be too.
        ASSERT_GE(journal.size(), reported + 1);
        ASSERT_LE(journal.size(), reported + 2);
        for (qsizetype i = 0; i < journal.size(); ++i)
            ASSERT_EQ(journal.at(i), journalTestRecord(int(i))) << "record " << i;
        if (journal.size() == reported + 2)
            ++oneInFlight;
        journalSize = int(journal.size());
        // Whatever a killed write left beside the journal is not taken for an entry.
        EXPECT_TRUE(runTask(store.loadMultipleFiles(QString())).isEmpty());
    }
    const qsizetype leftovers =
        QDir(supportDir.spreadsheetDir(kSpreadsheetId)).entryList(QDir::Files | QDir::Hidden).size() - 1;
    std::printf("[ journal  ] %d kills: %d records kept, %d appends completed but not yet reported, "
                "%lld temporary files of interrupted writes\n",
        kills, journalSize, oneInFlight, static_cast<long long>(leftovers));
}

namespace {

// The steps a child reported: for each kind ("A", "R", "M", "D"), the last record number.
QHash<QByteArray, int> lastSteps(const QByteArray &output)
{
    QHash<QByteArray, int> last;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const int index = parts.size() == 2 ? parts.at(1).toInt(&ok) : 0;
        if (ok)
            last.insert(parts.at(0), index);
    }
    return last;
}

int keyIndex(const QString &key)
{
    return key.mid(1).toInt();
}

// How a round's writer dies.
struct Kill {
    // Torn in this side write (from 1); 0: killed 0 to 15 ms after its first step.
    int tornSideWrite = 0;
};

// Every other round, a torn side write among the first few of the round.
Kill nextKill(int round, std::mt19937 &random)
{
    std::uniform_int_distribution<int> sideWrite(1, 6);
    return round % 2 == 0 ? Kill{} : Kill{sideWrite(random)};
}

// Starts the writer in `mode` and lets it die as `kill` says; its output.
QByteArray runAndKill(const ScopedSupportDir &supportDir, const QStringList &mode, std::mt19937 &random,
                      Kill kill = {})
{
    std::uniform_int_distribution<int> killDelayUs(0, 15000);
    QProcess child;
    if (kill.tornSideWrite > 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TABULON_JOURNAL_TEAR_SIDE"), QString::number(kill.tornSideWrite));
        child.setProcessEnvironment(environment);
    }
    child.start(tabulon::test::journalWriterBinary(),
                QStringList{supportDir.path(), kSpreadsheetId, QStringLiteral("1000000")} + mode);
    if (!child.waitForStarted(10000)) {
        ADD_FAILURE() << "the writer did not start: " << child.readAllStandardError().toStdString();
        return {};
    }
    if (kill.tornSideWrite > 0) {
        // It dies by itself, perhaps before its first step; a process start is real work.
        if (!child.waitForFinished(60000))
            child.kill();
        child.waitForFinished(10000);
    } else {
        if (!child.waitForReadyRead(10000)) {
            ADD_FAILURE() << "the writer did not start: " << child.readAllStandardError().toStdString();
            return {};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killDelayUs(random)));
        child.kill();
        child.waitForFinished(10000);
    }
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    return child.readAllStandardOutput();
}

} // namespace

TEST(FileStoreCrashTest, AKilledWriterThatAlsoRemovesLosesNoAppendAndBringsBackNoRemoval)
{
    // Large records, five kept: the journal's removed part outgrows the rest every few removals,
    // so that many kills land in a compaction.
    ScopedSupportDir supportDir;
    const int kills = killCount();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    int appended = -1;
    int removed = -1;
    int torn = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const Kill how = nextKill(kill, random);
        torn += how.tornSideWrite > 0 ? 1 : 0;
        const QHash<QByteArray, int> steps =
            lastSteps(runAndKill(supportDir, {QStringLiteral("churn"), QString::number(appended + 1)}, random, how));
        appended = std::max(appended, steps.value("A", -1));
        removed = std::max(removed, steps.value("R", -1));

        FileStore store(kSpreadsheetId);
        const QList<FileUpdate> journal = runTask(store.loadSheetUpdates());
        if (journal.isEmpty()) {
            // Everything appended was removed, the last removal perhaps under way.
            ASSERT_GE(removed + 1, appended);
            continue;
        }
        const int first = keyIndex(journal.first().datas.at(QStringLiteral("ID")));
        const int last = keyIndex(journal.last().datas.at(QStringLiteral("ID")));
        // No removed record comes back; at most the removal under way did not happen.
        ASSERT_GT(first, removed);
        ASSERT_LE(first, removed + 2);
        // No acknowledged append is lost; at most the append under way is there too.
        ASSERT_GE(last, appended);
        ASSERT_LE(last, appended + 1);
        for (qsizetype i = 0; i < journal.size(); ++i)
            ASSERT_EQ(journal.at(i), journalTestRecord(first + int(i), kChurnPadding)) << "record " << i;
        appended = last;
        removed = first - 1;
    }
    std::printf("[ journal  ] %d kills while appending and removing (%d in a side write, torn): records %d to %d kept\n",
                kills, torn, removed + 1, appended);
}

TEST(FileStoreCrashTest, AKilledSenderLeavesEachRecordInTheJournalOrInTheCopyNeverBoth)
{
    // Each round: a record appended, marked sent, then dropped with the sheet copy that now shows
    // it. Whenever the kill comes, the copy and the journal together hold every record once.
    ScopedSupportDir supportDir;
    const int kills = killCount();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    int appended = -1;
    int marksFound = 0;
    int torn = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const Kill how = nextKill(kill, random);
        torn += how.tornSideWrite > 0 ? 1 : 0;
        const QHash<QByteArray, int> steps =
            lastSteps(runAndKill(supportDir, {QStringLiteral("commit")}, random, how));
        appended = std::max(appended, steps.value("A", -1));

        FileStore store(kSpreadsheetId);
        const JournalState journal = runTask(store.loadJournal());
        const QList<QStringList> copy =
            runTask(store.loadSheetFile(QStringLiteral("Clients"))).value_or(SheetMatrix()).toLists();
        for (qsizetype i = 0; i < copy.size(); ++i)
            ASSERT_EQ(copy.at(i), QStringList{QStringLiteral("K%1").arg(i)}) << "copy row " << i;
        for (qsizetype i = 0; i < journal.records.size(); ++i)
            ASSERT_EQ(journal.records.at(i), journalTestRecord(int(copy.size() + i))) << "record " << i;
        const int held = int(copy.size() + journal.records.size());
        ASSERT_GE(held, appended + 1);
        ASSERT_LE(held, appended + 2);
        ASSERT_LE(journal.sent, journal.records.size());
        marksFound += journal.sent > 0 ? 1 : 0;
        appended = held - 1;
        // Nothing a crash left beside the entries is taken for one.
        EXPECT_TRUE(runTask(store.loadMultipleFiles(QString())).isEmpty());
    }
    std::printf("[ journal  ] %d kills while sending (%d in a side write, torn): %d records, %d kills between a send "
                "and its copy\n",
                kills, torn, appended + 1, marksFound);
}

namespace {

// What the row writer reported for each row number: "C", "M", "X", "S" as it went.
QHash<int, QSet<QByteArray>> rowSteps(const QByteArray &output)
{
    QHash<int, QSet<QByteArray>> steps;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const int index = parts.size() == 2 ? parts.at(1).toInt(&ok) : 0;
        if (ok)
            steps[index].insert(parts.at(0));
    }
    return steps;
}

} // namespace

TEST(FileStoreCrashTest, AJournalThatLostItsHeadInBothSlotsDrainsWithNothingLostAndNothingBack)
{
    ScopedSupportDir supportDir;
    ScopedTimeFactor timeFactor{0.02};
    LocalService service;
    qputenv(UrlService::kTestPortVariable, QByteArray::number(service.port()));
    UrlService::resetForTesting();
    const LocalService::User user = service.createUser("crash-rows@example.com");
    const std::shared_ptr<CloudAccount> account = signedInAccount(user);
    const qint64 spreadsheetId = service.createSpreadsheet(user.token, "Rows");
    const QString rowsSheet = QStringLiteral("Rows");
    MetaDatas metadata;
    metadata.sheets.insert({rowsSheet, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("V"))})});
    runTask(TransactionalUpdate(account).execute(
        {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
         BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS")),
         BatchOperation::createSheet(rowsSheet, spreadsheetId)},
        dataChecksum(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)))));
    qint64 rowsId = 0;
    for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
        if (sheet.name == rowsSheet)
            rowsId = sheet.id;
    const QString id = QString::number(spreadsheetId);

    const int kills = killCount();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The side writes of a pass: a mark per record sent, the drop, the copies put in place.
    std::uniform_int_distribution<int> damagedWrite(1, 8);

    // By row number, what the service must hold: its value, or none for a row removed.
    QMap<int, std::optional<QString>> expected;
    int next = 0;
    int cameBack = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TABULON_JOURNAL_DAMAGE_SIDE"), QString::number(damagedWrite(random)));
        child.setProcessEnvironment(environment);
        child.start(tabulon::test::journalWriterBinary(),
                    {supportDir.path(), id, QStringLiteral("1000000"), QStringLiteral("rows"), QString::number(next),
                     QString::number(service.port()), QString::fromStdString(user.token),
                     QString::fromStdString(user.email)});
        ASSERT_TRUE(child.waitForStarted(10000));
        // It dies by itself in the side write; a process start and its store's start are real work.
        if (!child.waitForFinished(120000))
            child.kill();
        child.waitForFinished(10000);
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        const QHash<int, QSet<QByteArray>> steps = rowSteps(child.readAllStandardOutput());
        ASSERT_FALSE(steps.isEmpty()) << child.readAllStandardError().toStdString();
        // Every write it reported is in the journal or on the service; the pass under way sends
        // nothing new.
        for (auto step = steps.cbegin(); step != steps.cend(); ++step) {
            if (step->contains("X"))
                expected.insert(step.key(), std::nullopt);
            else if (step->contains("M"))
                expected.insert(step.key(), QStringLiteral("m"));
            else if (step->contains("C"))
                expected.insert(step.key(), QStringLiteral("c"));
            next = std::max(next, step.key() + 1);
        }
        {
            FileStore files(id);
            cameBack += runTask(files.loadJournal()).unsure;
        }

        // The next start of the store drains the journal.
        auto globalState = std::make_shared<BackStoreGlobalState>();
        globalState->setOnline(true);
        globalState->setAccount(account);
        auto backStore = std::make_shared<CloudBackStore>(globalState);
        std::shared_ptr<AsyncStore> store = AsyncStore::create(backStore, FileItem{id}, AsyncStore::LocalFiles::disk);
        backStore->setAsyncStore(store.get());
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
        runTask(store->start(), std::chrono::minutes(2));
        runTask(store->synchronizeDatas(), std::chrono::minutes(2));
        EXPECT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
        EXPECT_TRUE(runTask(store->filesStore()->loadSheetUpdates()).isEmpty());
        const std::shared_ptr<SheetDatas> shown = runTask(store->getDatas(rowsSheet));
        store->stop();
        runUntilIdle();
        store.reset();

        const auto sync = [account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 sheet) {
            return SheetSyncService(account).sync(version, lastKnown, sheet);
        };
        const QList<QStringList> served =
            runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), rowsId, rowsSheet, std::nullopt))
                .matrix.toLists();
        QHash<QString, QStringList> held;
        for (const QStringList &row : served)
            held[row.value(0)].append(row.value(1));
        int kept = 0;
        for (auto row = expected.cbegin(); row != expected.cend(); ++row) {
            const QString key = QStringLiteral("R%1").arg(row.key());
            if (!row.value()) {
                ASSERT_FALSE(held.contains(key)) << key.toStdString() << " removed, back on the service";
                continue;
            }
            ++kept;
            ASSERT_EQ(held.value(key), QStringList{*row.value()}) << key.toStdString() << " lost or written twice";
        }
        ASSERT_EQ(served.size(), kept) << "rows never written on the service";
        // The store shows what the service holds.
        ASSERT_EQ(shown->rows().size(), size_t(kept));
    }
    std::printf("[ journal  ] %d kills spoiling both slots of the journal's head: %d rows written, %d records back "
                "after being sent, none lost, none back on the service\n",
                kills, next, cameBack);
}
