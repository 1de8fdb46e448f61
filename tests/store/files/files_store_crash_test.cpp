// A process killed while it appends to the journal leaves a journal that reads back as a prefix of
// what it appended: every append it completed, at most one more, nothing damaged. Killed while it
// also removes records (and compacts the journal), it loses no append and brings back no removal;
// killed while it sends records and writes the sheet copy that shows them, it leaves each record
// in the journal or in the copy, never in both, never in neither.
//
// The writer is a child process (tabulon_journal_writer) killed with SIGKILL at a random moment,
// again and again over one journal that grows from kill to kill. In the tests that remove or send
// records, every other kill instead comes in the middle of a write of the journal's side file,
// which it leaves torn, as a power loss would. TABULON_JOURNAL_KILLS sets the number of kills (20
// by default; the "soak" ctest label runs 200).

#include "store/files/files_store_test_support.h"
#include "support/build_paths.h"
#include "store/files/journal_state.h"
#include "support/journal_test_records.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QDir>
#include <QHash>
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
