// What a spreadsheet kept open holds after work that should leave nothing behind, against the
// local service on loopback, the local files on disk (under the temporary directory, or
// TABULON_BENCH_DIR):
//   arg 0: a 100,000 × 10 sheet created with its rows (as the CSV wizard and the sheet import
//          make it), shown, then deleted;
//   arg 1: the spreadsheet (its 100,000 × 10 sheet shown) closed, then opened again and shown;
// and BM_MemoryKeptAfterACancelledPdfSave: the flat table's PDF of a 90,000 × 4 sheet shown in the
// data page's grid (TABULON_BENCH_PDF_ROWS sets the rows), rendered by the service, its save
// dialog cancelled, the PDF page still open.
// Reported, in MB of the process's resident memory: `before` (the spreadsheet open and shown,
// before the work), `after` (once the work is done and its turn over), `after_trim` (after the
// allocator handed its free pages back), `kept_mb`, after_trim less before, and `undo_cleared_mb`,
// the resident memory once the undo history is emptied as well (what its entries hold). TABULON_BENCH_ROWS
// sets the rows; with TABULON_BENCH_END_HERE set, the program ends right after the figures, every
// block still held (what a heap profiler then reports as left).

#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "grid_model.h"
#include "items_sheet.h"
#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "support/fake_file_dialogs.h"
#include "support/test_environment.h"
#include "utils/app_dirs.h"
#include "utils/memory_trim.h"
#include "ui_kit/snack_bar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <malloc.h>

#include <cstdlib>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::gridOf;
using tabulon::bench::itemColumn;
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
    FrontStoreAccess::store(*front)->setSyncLoopOn(false);
    FrontStoreAccess::store(*front)->binaryAsyncStore()->setLoopOn(false);
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh(), kLong);
    return front;
}

// A spreadsheet of the given structure with its empty items sheet: its id and the sheet's.
std::pair<qint64, qint64> createItemsSpreadsheet(bench::BenchService &service, const MetaDatas &metadata)
{
    const qint64 spreadsheetId = service.svc.createSpreadsheet(service.user.token, "Bench");
    batch(service.account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kItemsSheet, spreadsheetId)},
          kLong);
    const qint64 itemsId = bench::sheetIdOf(service.account, spreadsheetId, kItemsSheet);
    return {spreadsheetId, itemsId};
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

    MetaDatas metadata = bench::itemsMetadata();
    const auto created = createItemsSpreadsheet(service, metadata);
    const qint64 spreadsheetId = created.first;
    const qint64 itemsId = created.second;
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
        FrontStoreAccess::store(*front)->clearUndoHistory();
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

void BM_MemoryKeptAfterACancelledPdfSave(benchmark::State &state)
{
    state.SetLabel("a large sheet's PDF rendered, its save cancelled");
    const int rows = bench::envCount("TABULON_BENCH_PDF_ROWS", 90000);
    bench::BenchService service;
    const QTemporaryDir supportDir(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                   + QStringLiteral("/memory-bench-XXXXXX"));
    AppDirs::setApplicationSupportDirForTesting(supportDir.path());

    const QList<PersistentColumnDescriptor> columns{itemColumn(QStringLiteral("ID")), itemColumn(QStringLiteral("NAME")),
                                                    itemColumn(QStringLiteral("CITY")),
                                                    itemColumn(QStringLiteral("EMAIL"))};
    MetaDatas metadata;
    metadata.sheets.insert({kItemsSheet, bench::itemSheetOf(columns)});
    const auto created = createItemsSpreadsheet(service, metadata);
    const qint64 spreadsheetId = created.first;
    const qint64 itemsId = created.second;
    QList<QStringList> items;
    for (int i = 0; i < rows; ++i)
        items.append(itemRow(i).mid(0, columns.size()));
    constexpr int kChunk = 10000;
    for (qsizetype start = 0; start < items.size(); start += kChunk)
        batch(service.account, spreadsheetId, {BatchOperation::appendRows(items.mid(start, kChunk), itemsId)}, kLong);

    std::shared_ptr<FrontStore> front = openFront(service.globalState, spreadsheetId);
    std::shared_ptr<SheetDatas> shown = runTask(front->getDatas(kItemsSheet), kLong);
    // The data page's grid, which the PDF page prints.
    std::shared_ptr<Sheet> grid = gridOf(kItemsSheet, columns, items);
    items.clear();
    auto dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::install(dialogs);
    QWidget page;
    auto pageState = std::make_shared<GenerateSheetPdfPageState>(grid, front);
    pageState->setPage(&page);
    runTask(pageState->loadRelationTree(), kLong);
    settle();
    double before = 0;
    double after = 0;
    double afterTrim = 0;
    for (auto _ : state) {
        before = residentAfterTrim();
        // The dialog answers none: the user cancelled it.
        dialogs->saveAnswers.push_back(std::nullopt);
        const QString noData = QStringLiteral("This sheet has no data.");
        runTask(pageState->generate([pageState, noData] { return pageState->buildPdf(noData); }), kLong);
        if (dialogs->saveCalls.size() != 1) {
            const SnackBar *bar = SnackBar::of(&page);
            const std::string why = ("not rendered: " + (bar ? bar->text() : QStringLiteral("no message"))).toStdString();
            state.SkipWithError(why.c_str());
        }
        settle();
        after = residentNow();
        afterTrim = residentAfterTrim();
        if (qEnvironmentVariableIsSet("TABULON_BENCH_END_HERE"))
            std::_Exit(0);
    }
    state.counters["before_mb"] = before;
    state.counters["after_mb"] = after;
    state.counters["after_trim_mb"] = afterTrim;
    state.counters["kept_mb"] = afterTrim - before;
    state.counters["rows"] = rows;
    pageState.reset();
    FileDialogs::install(nullptr);
    shown.reset();
    runTask(front->stop(), kLong);
    front.reset();
    AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_MemoryKeptAfterACancelledPdfSave)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // As the application's main sets the allocator up.
    memory_trim::configureAllocator();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runBenchmarks<QApplication>(argc, argv);
}
