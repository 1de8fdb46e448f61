// A process killed while it appends to the journal leaves a journal that reads back as a prefix of
// what it appended: every append it completed, at most one more, nothing damaged.
//
// The writer is a child process (tabulon_journal_writer) killed with SIGKILL at a random moment,
// again and again over one journal that grows from kill to kill. TABULON_JOURNAL_KILLS sets the
// number of kills (20 by default; the "soak" ctest label runs 200).

#include "store/files/files_store_test_support.h"
#include "support/journal_test_records.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QDir>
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
        child.start(QStringLiteral(TABULON_JOURNAL_WRITER), {supportDir.path(), kSpreadsheetId, QStringLiteral("1000000")});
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
