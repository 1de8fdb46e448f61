// The data management page over a spreadsheet of one 100,000-row sheet × 10 columns, its store
// started from the local copies (the service unavailable throughout): the time from opening the
// page to its first painted grid (the load of every row into the grid model, the tabs editor and
// the grid's first paint), and the reload that a live refresh makes of that sheet, with the paint
// that follows. The store is started before the clock runs, as it is when the page opens.
//
// Counters: rows loaded; the process's resident size with the page open.

#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/viewer_grid.h"
#include "parser/parser.h"
#include "items_sheet.h"
#include "resident_memory.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;
using tabulon::bench::residentMegabytes;

namespace {

constexpr int kRows = 100000;
const QString kSheet = bench::kItemsSheet;

using bench::itemRow;
using bench::itemsMetadata;

// The spreadsheet's local copies, as an earlier run left them, and its store started over them.
struct OpenSpreadsheet {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FrontStore> front;

    OpenSpreadsheet()
    {
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/data-route-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        FileStore files(QStringLiteral("1"));
        QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(itemsMetadata())));
        QList<QStringList> rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            rows.append(itemRow(i));
        QCoro::waitFor(files.saveSheetFile(kSheet, rows));

        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()));
        front->loadSheet(FileItem{QStringLiteral("1")}, AsyncStore::LocalFiles::disk);
        front->store()->syncLoopOn = false;
        QCoro::waitFor(front->getDatas(kSheet));
    }
    ~OpenSpreadsheet()
    {
        QCoro::waitFor(front->stop());
        AppDirs::setApplicationSupportDirForTesting(QString());
    }
};

// Runs the event loop until the condition holds.
template <typename Condition>
void runUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The page's grid painted once, at once.
void paintGrid(DataRoute &page)
{
    SheetGrid *grid = page.getEditorState().currentGrid();
    grid->viewport()->repaint();
}

void BM_OpenToFirstPaintedGrid(benchmark::State &state)
{
    OpenSpreadsheet spreadsheet;
    double resident = 0;
    int rows = 0;
    for (auto _ : state) {
        auto *page = new DataRoute(spreadsheet.front);
        page->resize(1280, 800);
        page->show();
        runUntil([&] { return page->loaded(); });
        paintGrid(*page);
        state.PauseTiming();
        rows = int(page->getEditorState().sheets().first()->rowKeys.size());
        resident = residentMegabytes();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["process_MB"] = resident;
}

void BM_LiveRefreshReload(benchmark::State &state)
{
    OpenSpreadsheet spreadsheet;
    auto *page = new DataRoute(spreadsheet.front);
    page->resize(1280, 800);
    page->show();
    runUntil([&] { return page->loaded(); });
    paintGrid(*page);
    for (auto _ : state) {
        QCoro::waitFor(page->refreshGridStateAsync());
        paintGrid(*page);
    }
    state.counters["rows"] = int(page->getEditorState().sheets().first()->rowKeys.size());
    delete page;
}

} // namespace

BENCHMARK(BM_OpenToFirstPaintedGrid)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveRefreshReload)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
