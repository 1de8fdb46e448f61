// What a spreadsheet kept open holds after work that should leave nothing behind, against the
// local service on loopback, the local files on disk (under the temporary directory, or
// TABULON_BENCH_DIR):
//   arg 0: a 100,000 × 10 sheet created with its rows (as the CSV wizard and the sheet import
//          make it), shown, then deleted;
//   arg 1: the spreadsheet (its 100,000 × 10 sheet shown) closed, then opened again and shown.
// Reported, in MB of the process's resident memory: `before` (the spreadsheet open and shown,
// before the work), `after` (once the work is done and its turn over), `after_trim` (after the
// allocator handed its free pages back), `kept_mb`, after_trim less before, and `undo_cleared_mb`,
// the resident memory once the undo history is emptied as well (what its entries hold). TABULON_BENCH_ROWS
// sets the rows; with TABULON_BENCH_END_HERE set, the program ends right after the figures, every
// block still held (what a heap profiler then reports as left).

#include "items_sheet.h"
#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdlib>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::itemRow;
using tabulon::bench::kItemsSheet;

namespace {

constexpr auto kLong = std::chrono::minutes(10);

// The resident megabytes as they stand, without handing anything back.
double residentNow()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

double residentAfterTrim()
{
    malloc_trim(0);
    return residentNow();
}

// Lets the turn end: what the work left to the event loop and the workers runs first.
void settle()
{
    runUntil([] { return false; }, std::chrono::milliseconds(500));
}

std::shared_ptr<FrontStore> openFront(const std::shared_ptr<BackStoreGlobalState> &globalState, qint64 spreadsheetId)
{
    auto front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(globalState));
    front->loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    front->store()->setSyncLoopOn(false);
    front->store()->binaryAsyncStore()->setLoopOn(false);
    runTask(front->store()->checkAndRefresh(), kLong);
    return front;
}

void BM_MemoryKeptWhileOpen(benchmark::State &state)
{
    const int path = int(state.range(0));
    state.SetLabel(path == 0 ? "a large sheet created then deleted" : "the spreadsheet closed and opened again");
    const int rows = bench::rowCount();
    bench::BenchService service;
    const QTemporaryDir supportDir(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                   + QStringLiteral("/memory-bench-XXXXXX"));
    AppDirs::setApplicationSupportDirForTesting(supportDir.path());

    const qint64 spreadsheetId = service.svc.createSpreadsheet(service.user.token, "Bench");
    MetaDatas metadata = bench::itemsMetadata();
    batch(service.account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kItemsSheet, spreadsheetId)},
          kLong);
    const qint64 itemsId = bench::sheetIdOf(service.account, spreadsheetId, kItemsSheet);
    QList<QStringList> items;
    for (int i = 0; i < rows; ++i)
        items.append(itemRow(i));
    if (path == 1) {
        constexpr int kChunk = 10000;
        for (qsizetype start = 0; start < items.size(); start += kChunk)
            batch(service.account, spreadsheetId, {BatchOperation::appendRows(items.mid(start, kChunk), itemsId)}, kLong);
    }

    std::shared_ptr<FrontStore> front = openFront(service.globalState, spreadsheetId);
    std::shared_ptr<SheetDatas> shown = runTask(front->getDatas(kItemsSheet), kLong);
    settle();
    double before = 0;
    double after = 0;
    double afterTrim = 0;
    double withoutUndo = 0;
    for (auto _ : state) {
        before = residentAfterTrim();
        if (path == 0) {
            const QString imported = QStringLiteral("Imported");
            SheetDescriptor descriptor = metadata.sheets.at(kItemsSheet);
            FormDescriptor view;
            view.sheet = imported;
            view.label = imported;
            runTask(front->createSheetWithLists(imported, descriptor, view, items), kLong);
            std::shared_ptr<SheetDatas> importedRows = runTask(front->getDatas(imported), kLong);
            settle();
            importedRows.reset();
            runTask(front->deleteSheet(imported), kLong);
        } else {
            shown.reset();
            runTask(front->stop(), kLong);
            front.reset();
            settle();
            front = openFront(service.globalState, spreadsheetId);
            shown = runTask(front->getDatas(kItemsSheet), kLong);
        }
        settle();
        after = residentNow();
        afterTrim = residentAfterTrim();
        // What is held now, for a heap profiler's view of the blocks left at the end.
        if (qEnvironmentVariableIsSet("TABULON_BENCH_END_HERE"))
            std::_Exit(0);
        // The undo history's share: its entries keep what undoing them needs.
        front->store()->clearUndoHistory();
        settle();
        withoutUndo = residentAfterTrim();
    }
    state.counters["before_mb"] = before;
    state.counters["after_mb"] = after;
    state.counters["after_trim_mb"] = afterTrim;
    state.counters["kept_mb"] = afterTrim - before;
    state.counters["undo_cleared_mb"] = withoutUndo;
    shown.reset();
    runTask(front->stop(), kLong);
    front.reset();
    AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_MemoryKeptWhileOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
