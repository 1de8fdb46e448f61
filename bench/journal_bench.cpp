// One more append to a journal that already holds 10,000 records, and the removal of its oldest
// record: each writes the record (or moves the journal's head) in place and syncs it to disk; the
// store keeps the journal it read, and looks only at the file's size and last bytes to know that
// nobody else changed it.
// TABULON_BENCH_DIR sets the parent directory of the flushed runs (default: the temporary
// directory; it must be on a disk, not tmpfs, for the flush to count).

#include "model/file_update.h"
#include "store/files/files_store.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;

namespace {

constexpr int kRecords = 10000;

// A grid edit of a client row; one in ten carries a picture waiting for upload.
FileUpdate makeRecord(int index)
{
    FileUpdate update;
    update.action = index % 4 == 0 ? QStringLiteral("create") : QStringLiteral("modify");
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("ID"), QStringLiteral("C%1").arg(index, 5, 10, QLatin1Char('0'))});
    update.datas.insert({QStringLiteral("name"), QStringLiteral("Client n°%1").arg(index)});
    update.datas.insert({QStringLiteral("city"), QStringLiteral("Lyon")});
    update.datas.insert({QStringLiteral("email"), QStringLiteral("client%1@example.com").arg(index)});
    update.datas.insert({QStringLiteral("amount"), QString::number(index * 12.5, 'f', 2)});
    update.datas.insert({QStringLiteral("notes"), QStringLiteral("Called on Monday, \"urgent\"\nCall back")});
    if (index % 10 == 0)
        update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_ab12cd")};
    return update;
}

QList<FileUpdate> makeJournal()
{
    QList<FileUpdate> journal;
    journal.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        journal.append(makeRecord(i));
    return journal;
}

// The application-support directory of a run, under `parent`; none when `parent` is missing.
std::unique_ptr<QTemporaryDir> supportDirUnder(const QString &parent)
{
    if (!QDir(parent).exists())
        return nullptr;
    auto dir = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/journal-bench-XXXXXX"));
    AppDirs::setApplicationSupportDirForTesting(dir->path());
    return dir;
}

double journalKilobytes(const QTemporaryDir &supportDir)
{
    return double(QFileInfo(supportDir.path() + QStringLiteral("/1/") + FileStore::encodeEntryName(QStringLiteral("_UPDATES")))
                      .size())
        / 1024.0;
}

// Arg 0: the temporary directory (or TABULON_BENCH_DIR), flushed to disk; arg 1: /dev/shm, where
// the flush costs nothing. None, the run failed, when the directory is missing.
std::unique_ptr<QTemporaryDir> supportDirOfArg(benchmark::State &state)
{
    const bool flushed = state.range(0) == 0;
    auto supportDir =
        supportDirUnder(flushed ? qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath()) : QStringLiteral("/dev/shm"));
    if (!supportDir)
        state.SkipWithError("no such directory");
    else
        state.SetLabel(flushed ? "flushed to disk" : "tmpfs, no flush");
    return supportDir;
}

// Appends by a store that already read or wrote the journal, as the data store's are: the kept
// journal is reused and only the new record is encoded. Arg 0: the temporary directory (or
// TABULON_BENCH_DIR), flushed to disk; arg 1: /dev/shm, where the flush costs nothing.
void BM_AppendToJournalOf10000(benchmark::State &state)
{
    const auto supportDir = supportDirOfArg(state);
    if (!supportDir)
        return;
    FileStore store(QStringLiteral("1"));
    QCoro::waitFor(store.saveAllSheetUpdates(makeJournal()));
    int next = kRecords;
    for (auto _ : state)
        QCoro::waitFor(store.saveSheetUpdate(makeRecord(next++)));
    state.counters["journal_kB"] = journalKilobytes(*supportDir);
    AppDirs::setApplicationSupportDirForTesting(QString());
}

// The removal of the oldest record of a journal of 10,200 records, 200 times, as each record sent
// leaves it. Arg 0: the temporary directory (or TABULON_BENCH_DIR), flushed to disk; arg 1:
// /dev/shm.
void BM_RemoveOldestOf10000(benchmark::State &state)
{
    const auto supportDir = supportDirOfArg(state);
    if (!supportDir)
        return;
    FileStore store(QStringLiteral("1"));
    QList<FileUpdate> journal = makeJournal();
    for (int i = 0; i < 200; ++i)
        journal.append(makeRecord(kRecords + i));
    QCoro::waitFor(store.saveAllSheetUpdates(journal));
    QCoro::waitFor(store.loadSheetUpdates());
    for (auto _ : state)
        QCoro::waitFor(store.removeSheetUpdate());
    state.counters["journal_kB"] = journalKilobytes(*supportDir);
    AppDirs::setApplicationSupportDirForTesting(QString());
}

// The first append of a new store over an existing journal. Arg 0: nothing read before, so it
// decodes and encodes all of it; arg 1: after the load that opening a spreadsheet does (untimed),
// so it encodes all of it.
void BM_FirstAppendAfterOpening(benchmark::State &state)
{
    const bool loadedFirst = state.range(0) == 1;
    state.SetLabel(loadedFirst ? "after the opening's load" : "nothing read before");
    const auto supportDir = supportDirUnder(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath()));
    QCoro::waitFor(FileStore(QStringLiteral("1")).saveAllSheetUpdates(makeJournal()));
    int next = kRecords;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<FileStore>(QStringLiteral("1"));
        if (loadedFirst)
            QCoro::waitFor(store->loadSheetUpdates());
        state.ResumeTiming();
        QCoro::waitFor(store->saveSheetUpdate(makeRecord(next++)));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["journal_kB"] = journalKilobytes(*supportDir);
    AppDirs::setApplicationSupportDirForTesting(QString());
}

// Decoding alone, as at the first load after opening.
void BM_LoadJournalOf10000(benchmark::State &state)
{
    const auto supportDir = supportDirUnder(QDir::tempPath());
    QCoro::waitFor(FileStore(QStringLiteral("1")).saveAllSheetUpdates(makeJournal()));
    for (auto _ : state) {
        FileStore store(QStringLiteral("1"));
        benchmark::DoNotOptimize(QCoro::waitFor(store.loadSheetUpdates()));
    }
    AppDirs::setApplicationSupportDirForTesting(QString());
}

} // namespace

// A bounded number of appends, so the journal stays at about 10,000 records (it grows by one each).
BENCHMARK(BM_AppendToJournalOf10000)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOldestOf10000)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAppendAfterOpening)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJournalOf10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
