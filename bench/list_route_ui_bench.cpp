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
//   frame_p99_ms, frames; frame_cpu_median_ms and frame_cpu_p99_ms, the window thread's own CPU
//   time per frame (what a loaded machine's waits for a core leave out); store_MB, the process's resident size with the store started alone;
//   result_MB, above it while one list result is held without a page; kept_by_store_MB, above it
//   once that result is released (what the store keeps of a load); page_MB, with the page open and
//   scrolled to the end; page_extra_MB, page_MB − store_MB.
// - BM_ScrollPictureColumn: the same scroll with the orders' PICTURE column "PHOTO" shown, the rows
//   citing 100 pictures uploaded to the local service, whose thumbnails the rows' image views load
//   from it (the rows stay the local copies: the store's loops are off). Each frame is the scroll,
//   the events that came meanwhile (thumbnails arriving) and the rows painted. Counters as above,
//   plus events_median_ms and events_p99_ms, the events' part of a frame, thumbnail_requests, the
//   media requests the service received, and visible_rows. Compare its page_MB with
//   BM_ScrollTopToBottom's, each run in a process of its own (--benchmark_filter).
// - BM_LiveUpdateToPaintedRows: the store tells the open list (scrolled to the middle, a row
//   current) that its rows changed; the list loads them again and redraws where it stands, and the
//   rows are painted. Counters: load_ms, the load; redraw_ms, the rest.
// - BM_LiveUpdateWithTheResultAtHand: the same with the load answering at once: the redraw alone.

#include "open_orders_world.h"
#include "orders_world.h"
#include "resident_memory.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "store/front/list_datas.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"
#include "utils/test_run.h"
#include "views/layouts/list_table.h"
#include "views/list_route.h"
#include "views/my_custom_list.h"

#include <QApplication>
#include <QBuffer>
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
#include <ctime>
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

// The calling thread's CPU time so far.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Scrolls the page's rows from the top to the end in random steps of 1 to 40 rows, each frame (the
// scroll, with `withEvents` the events that came meanwhile, and the rows painted into an image)
// timed; sets the counters frames, frame_median_ms and frame_p99_ms, and the same for the thread's
// CPU time.
void scrollTopToBottom(benchmark::State &state, ListRoute *page, bool withEvents)
{
    QListView *rows = page->list()->table()->rowsView();
    QWidget *viewport = rows->viewport();
    QScrollBar *bar = rows->verticalScrollBar();
    const int rowHeight = page->list()->table()->rowHeight();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    std::vector<double> cpu;
    std::vector<double> events;
    QRandomGenerator random(42);
    for (auto _ : state) {
        bar->setValue(0);
        if (withEvents)
            QCoreApplication::processEvents();
        render(viewport, image);
        while (bar->value() < bar->maximum()) {
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = threadCpuMs();
            bar->setValue(bar->value() + int(random.bounded(1, 41)) * rowHeight);
            if (withEvents) {
                const qint64 before = timer.nsecsElapsed();
                QCoreApplication::processEvents();
                events.push_back(double(timer.nsecsElapsed() - before) / 1e6);
            }
            render(viewport, image);
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(threadCpuMs() - cpuBefore);
        }
    }
    const auto at = [](std::vector<double> &values, double quantile) {
        std::sort(values.begin(), values.end());
        return values.at(size_t(quantile * double(values.size() - 1)));
    };
    state.counters["frames"] = double(frames.size());
    state.counters["frame_median_ms"] = at(frames, 0.5);
    state.counters["frame_p99_ms"] = at(frames, 0.99);
    state.counters["frame_cpu_median_ms"] = at(cpu, 0.5);
    state.counters["frame_cpu_p99_ms"] = at(cpu, 0.99);
    if (withEvents) {
        // The events' share of a frame.
        state.counters["events_median_ms"] = at(events, 0.5);
        state.counters["events_p99_ms"] = at(events, 0.99);
    }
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
    scrollTopToBottom(state, page, false);
    const double pageMb = residentMegabytes();
    state.counters["store_MB"] = storeMb;
    state.counters["page_MB"] = pageMb;
    state.counters["page_extra_MB"] = pageMb - storeMb;
    delete page;
}

// A picture of its own for each index: a 640 × 480 PNG of two colours.
QByteArray pictureOf(int index)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor base = QColor::fromHsv((index * 37) % 360, 160, 220);
    painter.fillRect(image.rect(), base);
    painter.setBrush(base.darker(160));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(120 + (index * 53) % 400, 100 + (index * 29) % 280), 90, 90);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

constexpr int kPictures = 100;

void BM_ScrollPictureColumn(benchmark::State &state)
{
    // The client reaches the local service by the test run's address only.
    TestRun::setForTesting(true);
    bench::BenchService service;
    const qint64 spreadsheetId = service.svc.createSpreadsheet(service.user.token, "Orders");
    QStringList photos;
    for (int i = 0; i < kPictures; ++i)
        photos.append(QStringLiteral("_media_")
                      + test::runTask(MediaService(service.account).uploadMedia(pictureOf(i), spreadsheetId)));
    QStringList columns = kViewColumns;
    columns.append(QStringLiteral("PHOTO"));
    bench::OpenOrdersWorld spreadsheet(columns, photos, QString::number(spreadsheetId));
    // The service reachable for the media only once the rows are the local copies.
    spreadsheet.globalState->setAccount(service.account);
    spreadsheet.globalState->setOnline(true);
    const double storeMb = residentMegabytes();
    const std::size_t logFrom = service.svc.log().size();
    ListRoute *page = makePage(spreadsheet.front, std::make_shared<double>(0));
    page->show();
    bench::runUntil([&] { return page->list()->loaded(); });
    scrollTopToBottom(state, page, true);
    state.counters["rows"] = double(page->list()->currentResult()->lines.size());
    QListView *rows = page->list()->table()->rowsView();
    state.counters["visible_rows"] = double(rows->viewport()->height()) / page->list()->table()->rowHeight();
    const std::string log = service.svc.log().substr(logFrom);
    int requests = 0;
    for (std::size_t found = log.find("GET /v1/media/"); found != std::string::npos;
         found = log.find("GET /v1/media/", found + 1))
        ++requests;
    state.counters["thumbnail_requests"] = requests;
    const double pageMb = residentMegabytes();
    state.counters["store_MB"] = storeMb;
    state.counters["page_MB"] = pageMb;
    state.counters["page_extra_MB"] = pageMb - storeMb;
    delete page;
    TestRun::setForTesting(std::nullopt);
}

// A live update of the open list: the store tells it its rows changed (as LiveManager does when
// another client's change reached the store), the list loads them again and redraws where it
// stands (the rows scrolled to the middle, a row current), and the rows are painted.
// `withLoad` false: the load request answers at once with a result at hand, the list's own part
// alone (the baseline of the redraw). Counters: load_ms, the load itself; redraw_ms, the rest.
void liveUpdateToPaintedRows(benchmark::State &state, bool withLoad)
{
    bench::OpenOrdersWorld spreadsheet(kViewColumns);
    auto loadMs = std::make_shared<double>(0);
    ListRoute *page = makePage(spreadsheet.front, loadMs);
    page->show();
    bench::runUntil([&] { return page->list()->loaded(); });
    MyCustomList *list = page->list();
    const LoadListOptions options{.sort = true};
    const ListDatas held = QCoro::waitFor(spreadsheet.front->loadList(std::nullopt, 0, QString(), Context(), options));
    if (!withLoad) {
        list->loadRequest = [&held](std::optional<QString>, int, QString, Context, LoadListOptions) {
            return answerAtOnce(held);
        };
    }
    QListView *rows = list->table()->rowsView();
    rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum() / 2);
    rows->setCurrentIndex(rows->indexAt(rows->viewport()->rect().center()));
    QCoreApplication::processEvents();
    int redraws = 0;
    QObject::connect(list, &MyCustomList::redrawn, list, [&redraws] { ++redraws; });
    QImage image(rows->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    double totalMs = 0;
    double loadTotal = 0;
    for (auto _ : state) {
        *loadMs = 0;
        const int before = redraws;
        QElapsedTimer timer;
        timer.start();
        list->storeChanged();
        bench::runUntil([&] { return redraws > before; });
        render(rows->viewport(), image);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        loadTotal += *loadMs;
    }
    const double iterations = double(state.iterations());
    state.counters["load_ms"] = loadTotal / iterations;
    state.counters["redraw_ms"] = (totalMs - loadTotal) / iterations;
    state.counters["rows"] = double(list->currentResult()->lines.size());
    delete page;
}

void BM_LiveUpdateToPaintedRows(benchmark::State &state)
{
    liveUpdateToPaintedRows(state, true);
}

void BM_LiveUpdateWithTheResultAtHand(benchmark::State &state)
{
    liveUpdateToPaintedRows(state, false);
}

} // namespace

BENCHMARK(BM_LiveUpdateToPaintedRows)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveUpdateWithTheResultAtHand)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstPaintedRows)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithTheResultAtHand)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollTopToBottom)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPictureColumn)->Iterations(3)->Unit(benchmark::kMillisecond);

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
