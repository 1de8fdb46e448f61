// The record form over the 100,000-row "Orders" world (orders_world.h) as the store's local copies
// hold it, given what the form's write side and header work with: a unique constraint over
// TITLE and AMOUNT, the paired reference columns Client and Owner (an order's owner must be of its
// client's region), the virtual columns TOTAL and CITY shown in forms, and two actions (an e-mail
// on TITLE, a map search on the virtual CITY). The store's loops are off and the service plays no
// part: a form's save is written to the journal only. Offscreen, in a 1024 × 720 navigator.
// - BM_SaveChangedRow: an existing order in edit mode, one field changed, from the click on the
//   save button to the page closed (validation against the store, the unique and pairing checks,
//   modifyDatas and its journal record). Aggregates: mean, median, p95 in milliseconds.
// - BM_OneActionRefresh: an existing order in edit mode whose TITLE was typed, one refresh of its
//   actions (the e-mail on the typed TITLE, the map search's virtual CITY evaluated with the
//   editors' texts in place) up to the header redrawn. Aggregates as above.
// - BM_LoadVirtualValues: an existing order in view mode, its computed values loaded afresh (the
//   single-row list, the cached values, the header's box). Aggregates as above.

#include "forms/form_route.h"
#include "forms/my_custom_form.h"
#include "forms/my_custom_form_test_access.h"
#include "forms/my_custom_form_text_controller.h"
#include "open_orders_world.h"
#include "orders_world.h"
#include "parser/parser.h"
#include "store/front/front_store_access.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tabulon;

namespace {

constexpr QSize kPageSize(1024, 720);
const QString kOrders = QStringLiteral("Orders");

// The orders' structure of the record form's benchmarks.
MetaDatas recordFormWorld()
{
    MetaDatas metadata = bench::world();
    auto orders = metadata.sheets.find(kOrders);
    SheetDescriptor &sheet = orders.value();
    sheet.uniqueConstraints = {UniqueConstraint{{QStringLiteral("TITLE"), QStringLiteral("AMOUNT")}}};
    sheet.formVirtualColumns = {QStringLiteral("TOTAL"), QStringLiteral("CITY")};
    sheet.actions = {ActionDescriptor{ActionType::email, QStringLiteral("TITLE")},
                     ActionDescriptor{ActionType::mapAddress, QStringLiteral("CITY")}};
    return metadata;
}

// An order whose owner is of its client's region (writeWorld's scattering), so that its pairing
// holds and its save goes through.
QString pairedOrderKey()
{
    for (int i = 50000; i < bench::kRows; ++i) {
        const int client = int((i * 7919L) % bench::kClients);
        const int owner = (i * 31) % bench::kOwners;
        if (client % bench::kRegions == owner % bench::kRegions)
            return bench::keyOf("o", i);
    }
    return bench::keyOf("o", 50000);
}

// The world written with the structure above, its store started over the local copies, and a
// navigator shown offscreen for the form pages. Built once for every benchmark of the program.
struct RecordFormWorld {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FrontStore> front;
    std::unique_ptr<Navigator> navigator;
    QString orderKey = pairedOrderKey();

    RecordFormWorld()
    {
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/record-form-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        {
            FileStore files(bench::kSpreadsheet);
            bench::writeWorld(files);
            QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(recordFormWorld())));
        }
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()));
        front->loadSheet(FileItem{bench::kSpreadsheet}, AsyncStore::LocalFiles::disk);
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        QCoro::waitFor(FrontStoreAccess::store(*front)->waitForStoreCachesAvailable());
        navigator = std::make_unique<Navigator>(new QWidget());
        navigator->resize(kPageSize);
        navigator->show();
    }
    ~RecordFormWorld()
    {
        navigator->popToHome();
        navigator.reset();
        QCoro::waitFor(front->stop());
        AppDirs::setApplicationSupportDirForTesting(QString());
    }

    // The order's form page pushed and loaded, in edit mode or not.
    FormRoute *openOrder(bool editMode)
    {
        FormRouteParams params;
        params.store = front;
        params.sheetName = kOrders;
        params.itemId = orderKey;
        params.editMode = editMode;
        auto *page = new FormRoute(params);
        spawn(navigator->push(page));
        bench::runUntil([&] { return page->form() && page->form()->loaded(); });
        return page;
    }
};

std::unique_ptr<RecordFormWorld> g_world;

RecordFormWorld &sharedWorld()
{
    if (!g_world)
        g_world = std::make_unique<RecordFormWorld>();
    return *g_world;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values.at(at);
}

void BM_SaveChangedRow(benchmark::State &state)
{
    RecordFormWorld &world = sharedWorld();
    int saved = 0;
    for (auto _ : state) {
        FormRoute *page = world.openOrder(true);
        // A change that keeps the row valid and unique.
        page->form()->textController(QStringLiteral("TITLE"))->setText(QStringLiteral("Order saved %1").arg(saved));
        const QPointer<FormRoute> shown(page);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(inspectForm(page->form()).saveButton(), Qt::LeftButton);
        bench::runUntil([&] { return !shown || world.navigator->topPage() != shown; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        ++saved;
        QCoreApplication::processEvents();
    }
    state.counters["journaled"] = double(QCoro::waitFor(FrontStoreAccess::store(*world.front)->filesStore()->loadSheetUpdates()).size());
}

void BM_OneActionRefresh(benchmark::State &state)
{
    RecordFormWorld &world = sharedWorld();
    FormRoute *page = world.openOrder(true);
    MyCustomForm *form = page->form();
    int typed = 0;
    for (auto _ : state) {
        const QString title = QStringLiteral("someone%1@example.com").arg(typed++);
        form->textController(QStringLiteral("TITLE"))->setText(title);
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(form->refreshActionStates());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (inspectForm(form).actionValues().at(QStringLiteral("TITLE")) != title || inspectForm(form).actionValues().at(QStringLiteral("CITY")).isEmpty())
            state.SkipWithError("the refresh did not resolve the actions");
        QCoreApplication::processEvents();
    }
    world.navigator->popToHome();
    QCoreApplication::processEvents();
}

void BM_LoadVirtualValues(benchmark::State &state)
{
    RecordFormWorld &world = sharedWorld();
    FormRoute *page = world.openOrder(false);
    MyCustomForm *form = page->form();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(form->loadVirtualValues(true));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (inspectForm(form).virtualValuesRowId() != world.orderKey || inspectForm(form).virtualValues().empty())
            state.SkipWithError("the computed values did not load");
        QCoreApplication::processEvents();
    }
    world.navigator->popToHome();
    QCoreApplication::processEvents();
}

} // namespace

BENCHMARK(BM_OneActionRefresh)
    ->Repetitions(30)
    ->Iterations(1)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95",
                        [](const std::vector<double> &values) -> double { return percentile(values, 0.95); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoadVirtualValues)
    ->Repetitions(30)
    ->Iterations(1)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95",
                        [](const std::vector<double> &values) -> double { return percentile(values, 0.95); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SaveChangedRow)
    ->Repetitions(30)
    ->Iterations(1)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95",
                        [](const std::vector<double> &values) -> double { return percentile(values, 0.95); })
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return 0;
}
