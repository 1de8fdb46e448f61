// The data management page over a spreadsheet of one 100,000-row sheet × 10 columns, its store
// started from the local copies (the service unavailable throughout): the time from opening the
// page to its first painted grid (the load of every row into the grid model, the tabs editor and
// the grid's first paint), and the reload that a live refresh makes of that sheet, with the paint
// that follows. The store is started before the clock runs, as it is when the page opens.
//
// Counters: rows loaded; the process's resident size with the page open.
//
// BM_ManageDatasToFirstPaintedGrid follows the home screen's "Manage datas": the page made by the
// registered page factory, pushed on a navigator whose root is a stand-in home screen in a window
// of the main window's size, its first load, the window painted. Counters: first_ms, the first
// opening of the process (its memory still fresh); store_MB, the process with the store started
// alone; page_MB with the page open; home_MB back on the home screen, the page closed;
// home_extra_MB, home_MB − store_MB.

#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/viewer_grid.h"
#include "items_sheet.h"
#include "main/first_route_state.h"
#include "main/main_window.h"
#include "parser/parser.h"
#include "resident_memory.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "ui_kit/navigator.h"
#include "utils/app_dirs.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "widgets/page_factories.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <vector>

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
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        // Every sheet cached, as the list page's benchmark waits for it.
        QCoro::waitFor(FrontStoreAccess::store(*front)->waitForStoreCachesAvailable());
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

// A window of the main window's size holding a navigator over a stand-in home screen, and the
// home screen's state, online without account (the page takes changes), its refresh loop off.
struct HomeWindow {
    HomeWindow()
    {
        window.resize(MainWindow::kWidth, MainWindow::kHeight);
        auto *home = new QWidget;
        navigator = new Navigator(home, &window);
        navigator->resize(window.size());
        window.show();
        DataRoute::registerPageFactory();
        FirstRouteState::Config config;
        config.preferences = std::make_shared<MemoryPreferences>();
        ServiceSettings::setPreferences(config.preferences);
        state = std::make_unique<FirstRouteState>(config, home);
        state->initState();
        state->dispose();
        // Its start-up done before anything is timed.
        runUntil([&] { return state->initialised || !state->initialising; });
    }
    ~HomeWindow() { PageFactories::setDataPage({}); }

    // What openDataPage does: the registered factory's page pushed; the page, once loaded and the
    // window painted.
    DataRoute *open(const std::shared_ptr<FrontStore> &front)
    {
        Page *made = PageFactories::makeDataPage(front);
        spawn(pushed(navigator, made));
        auto *page = qobject_cast<DataRoute *>(made);
        runUntil([&] { return page->loaded(); });
        window.repaint();
        return page;
    }
    // Back to the home screen, the page deleted.
    void close(DataRoute *page)
    {
        const QPointer<DataRoute> alive(page);
        navigator->popToHome();
        // Outside an event loop's exec, deferred deletions wait for an explicit turn.
        runUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        });
        QCoreApplication::processEvents();
    }

    static QCoro::Task<> pushed(QPointer<Navigator> navigator, Page *page)
    {
        if (navigator)
            co_await navigator->push(page);
    }

    QWidget window;
    Navigator *navigator = nullptr;
    std::unique_ptr<FirstRouteState> state;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(0.95 * double(values.size())))];
}

void BM_ManageDatasToFirstPaintedGrid(benchmark::State &state)
{
    OpenSpreadsheet spreadsheet;
    HomeWindow home;
    const double store = residentMegabytes();
    std::vector<double> times;
    double page = 0;
    double back = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        DataRoute *route = home.open(spreadsheet.front);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        rows = int(route->getEditorState().sheets().first()->rowKeys.size());
        page = residentMegabytes();
        if (route->errorStateMessage())
            state.SkipWithError("the page refuses changes");
        home.close(route);
        back = residentMegabytes();
        state.ResumeTiming();
    }
    state.counters["first_ms"] = times.empty() ? 0 : times.front();
    state.counters["median_ms"] = median(times);
    state.counters["p95_ms"] = percentile95(times);
    state.counters["rows"] = rows;
    state.counters["store_MB"] = store;
    state.counters["page_MB"] = page;
    state.counters["home_MB"] = back;
    state.counters["home_extra_MB"] = back - store;
}

} // namespace

BENCHMARK(BM_ManageDatasToFirstPaintedGrid)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstPaintedGrid)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveRefreshReload)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
