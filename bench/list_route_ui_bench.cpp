// The list page over the 100,000-row "Orders" world (orders_world.h), its view widened to eight
// columns (a condition, the sort on the reference column "Client", the references Client and
// Owner, the computed TOTAL and CITY), the store started from the local copies before the clock
// runs (the service unavailable throughout), in a 1024 × 720 page offscreen:
// - BM_OpenToFirstPaintedRows: from making the page to its first painted rows (the page rendered
//   into an image). Counters: load_ms, the list load itself (FrontStore::loadList); outside_ms, the
//   rest (model, layout, first paint).
// - BM_OpenWithTheResultAtHand: the same, the load request answering at once with a result loaded
//   beforehand: the page's own part (model, layout, first paint).
// - BM_ScrollTopToBottom: the rows scrolled from the top to the end in steps of 1 to 40 rows, each
//   frame (the scroll and the rows painted into an image) timed. Counters: frame_median_ms,
//   frame_p99_ms, frames; store_MB, the process's resident size with the store started alone;
//   result_MB, above it while one list result is held without a page; kept_by_store_MB, above it
//   once that result is released (what the store keeps of a load); page_MB, with the page open and
//   scrolled to the end; page_extra_MB, page_MB − store_MB.

#include "open_orders_world.h"
#include "orders_world.h"
#include "resident_memory.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"
#include "views/layouts/list_table.h"
#include "views/list_route.h"
#include "views/my_custom_list.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tabulon;
using tabulon::bench::residentMegabytes;

namespace {

const QStringList kViewColumns = {"ID", "Client", "Owner", "AMOUNT", "STATUS", "TITLE", "TOTAL", "CITY"};
constexpr QSize kPageSize(1024, 720);

// The load request timed: its duration added to `elapsedMs`.
QCoro::Task<ListDatas> timedLoad(MyCustomList::LoadRequest inner, std::optional<QString> sheet, int index,
                                 QString search, Context context, LoadListOptions options,
                                 std::shared_ptr<double> elapsedMs)
{
    QElapsedTimer timer;
    timer.start();
    ListDatas result = co_await inner(std::move(sheet), index, std::move(search), std::move(context), std::move(options));
    *elapsedMs += double(timer.nsecsElapsed()) / 1e6;
    co_return result;
}

ListRoute *makePage(const std::shared_ptr<FrontStore> &front, std::shared_ptr<double> loadMs)
{
    ListRouteParams params;
    params.store = front;
    params.title = QStringLiteral("Open orders");
    auto *page = new ListRoute(params);
    const MyCustomList::LoadRequest inner = page->list()->loadRequest;
    page->list()->loadRequest = [inner, loadMs](std::optional<QString> sheet, int index, QString search,
                                                Context context, LoadListOptions options) {
        return timedLoad(inner, std::move(sheet), index, std::move(search), std::move(context), std::move(options),
                         loadMs);
    };
    page->resize(kPageSize);
    return page;
}

void render(QWidget *widget, QImage &image)
{
    QPainter painter(&image);
    widget->render(&painter);
}

void BM_OpenToFirstPaintedRows(benchmark::State &state)
{
    bench::OpenOrdersWorld spreadsheet(kViewColumns);
    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    double loadTotal = 0;
    double outsideTotal = 0;
    int rows = 0;
    for (auto _ : state) {
        auto loadMs = std::make_shared<double>(0);
        QElapsedTimer timer;
        timer.start();
        ListRoute *page = makePage(spreadsheet.front, loadMs);
        page->show();
        bench::runUntil([&] { return page->list()->loaded(); });
        render(page, image);
        const double totalMs = double(timer.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        loadTotal += *loadMs;
        outsideTotal += totalMs - *loadMs;
        rows = int(page->list()->currentResult()->lines.size());
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    state.counters["load_ms"] = loadTotal / iterations;
    state.counters["outside_ms"] = outsideTotal / iterations;
    state.counters["rows"] = rows;
}

QCoro::Task<ListDatas> answerAtOnce(ListDatas result)
{
    co_return result;
}

// The same opening with the load request answered at once by a result loaded beforehand (its lines
// shared, not copied): the page's own part alone.
void BM_OpenWithTheResultAtHand(benchmark::State &state)
{
    bench::OpenOrdersWorld spreadsheet(kViewColumns);
    const LoadListOptions options{.sort = true};
    const ListDatas held = QCoro::waitFor(spreadsheet.front->loadList(std::nullopt, 0, QString(), Context(), options));
    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        ListRouteParams params;
        params.store = spreadsheet.front;
        params.title = QStringLiteral("Open orders");
        auto *page = new ListRoute(params);
        page->list()->loadRequest = [&held](std::optional<QString>, int, QString, Context, LoadListOptions) {
            return answerAtOnce(held);
        };
        page->resize(kPageSize);
        page->show();
        bench::runUntil([&] { return page->list()->loaded(); });
        render(page, image);
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(held.lines.size());
}

void BM_ScrollTopToBottom(benchmark::State &state)
{
    bench::OpenOrdersWorld spreadsheet(kViewColumns);
    const double storeMb = residentMegabytes();
    {
        // The list's own result, held without a page: what the store's lines weigh.
        const LoadListOptions options{.sort = true};
        const ListDatas held = QCoro::waitFor(spreadsheet.front->loadList(std::nullopt, 0, QString(), Context(), options));
        state.counters["result_MB"] = residentMegabytes() - storeMb;
    }
    // What the store keeps of that load: the computed values of the listed rows.
    state.counters["kept_by_store_MB"] = residentMegabytes() - storeMb;
    ListRoute *page = makePage(spreadsheet.front, std::make_shared<double>(0));
    page->show();
    bench::runUntil([&] { return page->list()->loaded(); });
    QListView *rows = page->list()->table()->rowsView();
    QWidget *viewport = rows->viewport();
    QScrollBar *bar = rows->verticalScrollBar();
    const int rowHeight = page->list()->table()->rowHeight();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    QRandomGenerator random(42);
    for (auto _ : state) {
        bar->setValue(0);
        render(viewport, image);
        while (bar->value() < bar->maximum()) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(bar->value() + int(random.bounded(1, 41)) * rowHeight);
            render(viewport, image);
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(frames.begin(), frames.end());
    const auto at = [&](double quantile) { return frames.at(size_t(quantile * double(frames.size() - 1))); };
    state.counters["frames"] = double(frames.size());
    state.counters["frame_median_ms"] = at(0.5);
    state.counters["frame_p99_ms"] = at(0.99);
    const double pageMb = residentMegabytes();
    state.counters["store_MB"] = storeMb;
    state.counters["page_MB"] = pageMb;
    state.counters["page_extra_MB"] = pageMb - storeMb;
    delete page;
}

} // namespace

BENCHMARK(BM_OpenToFirstPaintedRows)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithTheResultAtHand)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollTopToBottom)->Iterations(3)->Unit(benchmark::kMillisecond);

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
