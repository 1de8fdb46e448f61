// The data store over its local files: the start of a store from a sheet of 100,000 rows × 10
// columns with 10,000 journal records waiting (to a full cache), the data page's list of that
// sheet, one more record followed by the rebuild of that sheet, the plan of a whole-sheet removal whose 100,000 rows each drag a row of a
// 100,000-row child sheet, a form's change of one row end to end, and the removal of a parent
// whose cascade reaches 1,000 rows of a 100,000-row child sheet.
//
// The service is unavailable throughout: everything comes from the local copies, on disk under
// the temporary directory (TABULON_BENCH_DIR sets another parent).

#include "items_sheet.h"
#include "model/file_update.h"
#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "resident_memory.h"
#include "store/async/async_store.h"
#include "store/async/cascade_remove_plan.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"
#include "utils/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>


#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

using namespace tabulon;
using tabulon::bench::residentMegabytes;

namespace {

constexpr int kRows = 100000;
constexpr int kRecords = 10000;
const QString kSheet = bench::kItemsSheet;
const QString kParents = QStringLiteral("Parents");
const QString kChildren = QStringLiteral("Children");

using bench::itemRow;
using bench::itemsMetadata;

PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                  const QString &reference = {}, bool cascade = false)
{
    return bench::itemColumn(name, type, reference, cascade);
}

SheetDescriptor sheetOf(const QList<PersistentColumnDescriptor> &columns)
{
    return bench::itemSheetOf(columns);
}

QString key(int index)
{
    return bench::itemKey(index);
}

// Modifies of random keys, creates, and removals as the store writes them (a "remove" and its
// "removeFromCache").
QList<FileUpdate> journalOf(int records, int sheetRows = kRows)
{
    std::mt19937 random(42);
    const MetaDatas metadata = itemsMetadata();
    const PersistentColumns &columns = metadata.sheets.at(kSheet).columns;
    QList<FileUpdate> journal;
    int created = sheetRows;
    while (journal.size() < records) {
        const int draw = int(random() % 10);
        FileUpdate update;
        update.sheetName = kSheet;
        if (draw < 6) {
            update.action = QStringLiteral("modify");
            update.datas.insert({QStringLiteral("ID"), key(int(random() % sheetRows))});
            update.datas.insert({QStringLiteral("NAME"), QStringLiteral("Renamed %1").arg(journal.size())});
            update.datas.insert({QStringLiteral("STATUS"), QStringLiteral("done")});
        } else if (draw < 8) {
            update.action = QStringLiteral("create");
            const QStringList cells = itemRow(created++);
            int j = 0;
            for (const auto &[name, c] : columns)
                update.datas.insert({name, cells[j++]});
        } else {
            const QString removed = key(int(random() % sheetRows));
            update.action = QStringLiteral("remove");
            update.datas.insert({QStringLiteral("ID"), removed});
            journal.append(update);
            update.action = QStringLiteral("removeFromCache");
        }
        journal.append(update);
    }
    return journal;
}

// A spreadsheet directory left by an earlier run, under a temporary support directory.
struct LocalFiles {
    std::unique_ptr<QTemporaryDir> dir;

    explicit LocalFiles(const std::function<void(FileStore &)> &fill)
    {
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/store-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        FileStore files(QStringLiteral("1"));
        fill(files);
    }
    ~LocalFiles() { AppDirs::setApplicationSupportDirForTesting(QString()); }
};

void writeItemsOf(FileStore &files, int sheetRows)
{
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(itemsMetadata())));
    QList<QStringList> rows;
    rows.reserve(sheetRows);
    for (int i = 0; i < sheetRows; ++i)
        rows.append(itemRow(i));
    QCoro::waitFor(files.saveSheetFile(kSheet, rows));
    QCoro::waitFor(files.saveAllSheetUpdates(journalOf(kRecords, sheetRows)));
}

void writeItems(FileStore &files)
{
    writeItemsOf(files, kRows);
}

// The calling thread's CPU time: what the window's thread spends, whatever the workers do.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::shared_ptr<AsyncStore> startedStore(const std::shared_ptr<CloudBackStore> &backStore)
{
    auto store = AsyncStore::create(backStore, FileItem{QStringLiteral("1")}, AsyncStore::LocalFiles::disk);
    backStore->setAsyncStore(store.get());
    QCoro::waitFor(store->start());
    return store;
}

void BM_StartFromLocalCopies(benchmark::State &state)
{
    LocalFiles files(writeItems);
    const auto backStore = std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    const double before = residentMegabytes();
    // The heap in use, every thread's: unlike the resident figure, it does not depend on how
    // much of what the files' writing freed the store reuses.
    const auto heapMegabytes = [] {
        const struct mallinfo2 info = mallinfo2();
        return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    };
    const double heapBefore = heapMegabytes();
    double resident = 0;
    double heap = 0;
    size_t rows = 0;
    for (auto _ : state) {
        auto store = startedStore(backStore);
        state.PauseTiming();
        rows = store->getSheetDatas(kSheet)->rows().size();
        resident = residentMegabytes();
        heap = heapMegabytes();
        // With TABULON_BENCH_HEAP_AT_START set, the program ends here with the store alive: a heap
        // profiler then lists what the started store holds as the memory left at exit.
        if (qEnvironmentVariableIsSet("TABULON_BENCH_HEAP_AT_START"))
            std::exit(0);
        store.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["store_MB"] = resident - before;
    state.counters["store_heap_MB"] = heap - heapBefore;
    state.counters["process_MB"] = resident;
}

void BM_OneMoreRecordThenRebuild(benchmark::State &state)
{
    LocalFiles files(writeItems);
    const auto backStore = std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    const auto store = startedStore(backStore);
    int next = 0;
    for (auto _ : state) {
        FileUpdate update;
        update.action = QStringLiteral("modify");
        update.sheetName = kSheet;
        update.datas.insert({QStringLiteral("ID"), key(next * 7919 % kRows)});
        update.datas.insert({QStringLiteral("NAME"), QStringLiteral("Edited %1").arg(next++)});
        QCoro::waitFor(store->filesStore()->saveSheetUpdate(update));
        QCoro::waitFor(store->_updaleLocalSheetDatas(kSheet));
    }
    state.counters["rows"] = double(store->getSheetDatas(kSheet)->rows().size());
}

MetaDatas parentsAndChildren()
{
    MetaDatas metadata;
    metadata.sheets.insert({kParents, sheetOf({column("ID"), column("NAME")})});
    metadata.sheets.insert({kChildren, sheetOf({column("ID"), column("PARENT", {}, kParents, true), column("NAME")})});
    return metadata;
}

// `parents` parents and 100,000 children, child i referring to parent parentOf(i).
void writeParentsAndChildren(FileStore &files, int parents, const std::function<int(int)> &parentOf)
{
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(parentsAndChildren())));
    QList<QStringList> parentRows;
    QList<QStringList> children;
    for (int i = 0; i < parents; ++i)
        parentRows.append({key(i), QStringLiteral("Parent %1").arg(i)});
    for (int i = 0; i < kRows; ++i)
        children.append({QStringLiteral("C%1").arg(i), key(parentOf(i)), QStringLiteral("Child %1").arg(i)});
    QCoro::waitFor(files.saveSheetFile(kParents, parentRows));
    QCoro::waitFor(files.saveSheetFile(kChildren, children));
}

QCoro::Task<int> planEveryRow(std::shared_ptr<AsyncStore> store)
{
    CascadeRemovePlan plan(parentsAndChildren(), false);
    for (int row = 0; row < kRows; ++row)
        co_await store->prepareCascadeRemoveAt(plan, kParents, row);
    co_return int(plan.items.size());
}

void BM_PlanWholeSheetRemoval(benchmark::State &state)
{
    LocalFiles files([](FileStore &store) {
        writeParentsAndChildren(store, kRows, [](int i) { return (i * 7) % kRows; });
    });
    const auto backStore = std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    const auto store = startedStore(backStore);
    int planned = 0;
    for (auto _ : state)
        planned = QCoro::waitFor(planEveryRow(store));
    state.counters["planned_rows"] = planned;
}

// The items with a unique constraint on EMAIL, and the same 10,000 records waiting.
void writeItemsWithUniqueEmail(FileStore &files, int sheetRows)
{
    writeItemsOf(files, sheetRows);
    MetaDatas metadata = itemsMetadata();
    metadata.sheets.at(kSheet).uniqueConstraints = {UniqueConstraint{{QStringLiteral("EMAIL")}}};
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(metadata)));
}

constexpr std::chrono::milliseconds kPauseBeforeWrite{500};

// A form's change of one row, end to end: the checks, the append behind 10,000 waiting records,
// the rebuild of the sheet. range(0): 0 changes NAME and STATUS, which no constraint holds; 1
// changes EMAIL, which a unique constraint holds. range(1): the sheet's rows. Beside the timed
// writes: the load, the first write after it, and one more write after a pause.
void BM_ModifyDatas(benchmark::State &state)
{
    const int sheetRows = int(state.range(1));
    LocalFiles files([sheetRows](FileStore &store) { writeItemsWithUniqueEmail(store, sheetRows); });
    const auto backStore = std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    const double loadStarted = threadCpuMs();
    QElapsedTimer load;
    load.start();
    const auto store = startedStore(backStore);
    state.counters["load_ms"] = double(load.nsecsElapsed()) / 1e6;
    state.counters["load_thread_cpu_ms"] = threadCpuMs() - loadStarted;
    // What the load left to the workers is done and handed back before the first write.
    waitForWorkers();
    QCoreApplication::processEvents();
    const bool uniqueColumn = state.range(0) == 1;
    int next = 0;
    const auto write = [&] {
        RawRow values;
        values.insert({QStringLiteral("ID"), key(int(qint64(next) * 7919 % sheetRows))});
        if (uniqueColumn) {
            values.insert({QStringLiteral("EMAIL"), QStringLiteral("edited%1@example.com").arg(next)});
        } else {
            values.insert({QStringLiteral("NAME"), QStringLiteral("Edited %1").arg(next)});
            values.insert({QStringLiteral("STATUS"), QStringLiteral("open")});
        }
        ++next;
        QCoro::waitFor(store->modifyDatas(kSheet, values, {}, false));
    };
    // The first write after the load, reported apart: it builds nothing the later ones reuse, but
    // runs cold (caches, idle threads) and its sync flushes what the whole machine wrote to the
    // disk during the load.
    QElapsedTimer first;
    first.start();
    const double firstStarted = threadCpuMs();
    write();
    state.counters["first_write_thread_cpu_ms"] = threadCpuMs() - firstStarted;
    state.counters["first_write_ms"] = double(first.nsecsElapsed()) / 1e6;
    for (auto _ : state)
        write();
    // A person's writes come after pauses, the event loop running meanwhile, and pay the same:
    // this one is what the first is to be compared with (the timed ones follow each other, each
    // sync flushing only the write before it).
    QEventLoop pause;
    QTimer::singleShot(kPauseBeforeWrite, &pause, &QEventLoop::quit);
    pause.exec();
    QElapsedTimer afterPause;
    afterPause.start();
    const double afterPauseStarted = threadCpuMs();
    write();
    state.counters["write_after_pause_thread_cpu_ms"] = threadCpuMs() - afterPauseStarted;
    state.counters["write_after_pause_ms"] = double(afterPause.nsecsElapsed()) / 1e6;
    state.counters["pending_records"] = double(kRecords + next);
}

// The list of the 100,000-row sheet (every row, every column, no condition), the store started
// from its local copies. range(0): 0 the process's first list, alone in its run (run the program
// with --benchmark_filter=BM_LoadItemsList/0/): the memory its lines take has never been touched;
// 1 after one list, as every later one. range(1): 0 through FrontStore::loadList, whose lines hold
// copies of the cells; 1 as the data page loads it, the lines sharing the cached cells.
void BM_LoadItemsList(benchmark::State &state)
{
    LocalFiles files(writeItems);
    auto front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()));
    front->loadSheet(FileItem{QStringLiteral("1")}, AsyncStore::LocalFiles::disk);
    FrontStoreAccess::store(*front)->setSyncLoopOn(false);
    QCoro::waitFor(FrontStoreAccess::store(*front)->waitForStoreCachesAvailable());
    const bool asDataPage = state.range(1) == 1;
    const auto list = [&] {
        if (!asDataPage)
            return QCoro::waitFor(front->loadList(kSheet, -1, {}, {}, {})).lines.size();
        front_parts::ListRequest request;
        request.sheetName = kSheet;
        request.index = -1;
        request.sharesCells = true;
        return QCoro::waitFor(front_parts::loadList(FrontStoreAccess::store(*front), std::move(request))).lines.size();
    };
    if (state.range(0) == 1)
        benchmark::DoNotOptimize(list());
    qsizetype lines = 0;
    for (auto _ : state)
        lines = list();
    state.counters["lines"] = double(lines);
    QCoro::waitFor(front->stop());
}

// The removal of a parent and its 1,000 children: the plan, the 1,001 records appended in one step
// and the rebuild of both sheets. range(0): 1 for the grid's removal (syncMode), which also reads
// the rows again for the undo entry.
void BM_RemoveDataWithCascade(benchmark::State &state)
{
    // 100 parents, each referred to by 1,000 children.
    LocalFiles files([](FileStore &store) {
        writeParentsAndChildren(store, 100, [](int i) { return i % 100; });
    });
    const auto backStore = std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    const auto store = startedStore(backStore);
    const bool syncMode = state.range(0) == 1;
    int parent = 0;
    for (auto _ : state)
        QCoro::waitFor(store->removeData(kParents, key(parent++), syncMode));
    state.counters["children_left"] = double(store->getSheetDatas(kChildren)->rows().size());
}

} // namespace

BENCHMARK(BM_LoadItemsList)->Args({0, 0})->Args({0, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadItemsList)->Args({1, 0})->Args({1, 1})->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModifyDatas)
    ->Args({0, kRows})
    ->Args({1, kRows})
    ->Args({0, 10 * kRows})
    ->Args({1, 10 * kRows})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveDataWithCascade)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartFromLocalCopies)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMoreRecordThenRebuild)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanWholeSheetRemoval)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
