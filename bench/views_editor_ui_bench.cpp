// The views editor over a structure of 50 sheets with 10 form views each and 20 main views, its
// store opened on the local service (loopback), offscreen:
// - opening the page to its first paint (every main view's card, the 50 closed sections);
// - opening one sheet's section to its paint (its list editor with 10 cards);
// - one save of the main views (the store's refresh, the structure read, the write with its
//   refresh), with the service's own time in it (from its log).
// Each is repeated; median and p95 are reported.

#include "model/sheet.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "ui_kit/theme.h"
#include "views/editor/edit_views_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::column;
using tabulon::bench::serviceMilliseconds;
using tabulon::bench::sheetOf;

namespace {

constexpr int kSheets = 50;
constexpr int kFormViews = 10;
constexpr int kMainViews = 20;
constexpr int kRepetitions = 30;
constexpr auto kLong = std::chrono::minutes(5);

QString sheetName(int index)
{
    return QStringLiteral("S%1").arg(index, 2, 10, QLatin1Char('0'));
}

FormDescriptor viewOf(const QString &sheet, const QString &label, const QString &refCol)
{
    FormDescriptor view;
    view.sheet = sheet;
    view.label = label;
    view.refCol = refCol;
    view.condition = QStringLiteral("VALUE <> ''");
    view.columns = {QStringLiteral("NAME"), QStringLiteral("VALUE")};
    view.sortColumn = QStringLiteral("NAME");
    return view;
}

// Sheet i refers to sheet i - 1 (the first to the last) through PARENT; each sheet's form views
// list the next sheet's rows that refer to it.
MetaDatas structure()
{
    MetaDatas metadata;
    for (int i = 0; i < kSheets; ++i) {
        const QString parent = sheetName((i + kSheets - 1) % kSheets);
        SheetDescriptor sheet = sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("NAME")),
                                         column(QStringLiteral("PARENT"), parent), column(QStringLiteral("VALUE"))});
        sheet.label = QStringLiteral("Sheet %1").arg(i);
        const QString child = sheetName((i + 1) % kSheets);
        for (int v = 0; v < kFormViews; ++v)
            sheet.formDescriptors.append(viewOf(child, QStringLiteral("View %1 of %2").arg(v).arg(i), QStringLiteral("PARENT")));
        metadata.sheets.insert({sheetName(i), std::move(sheet)});
    }
    for (int v = 0; v < kMainViews; ++v)
        metadata.views.append(viewOf(sheetName(v), QStringLiteral("Main view %1").arg(v), {}));
    return metadata;
}

// The spreadsheet on the service and its store, opened once for the whole program.
struct Opened {
    bench::BenchService bench;
    qint64 spreadsheetId = bench.svc.createSpreadsheet(bench.user.token, "Views bench");
    std::shared_ptr<FrontStore> front;
    MetaDatas metadata;

    Opened()
    {
        QList<BatchOperation> operations{
            BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
            BatchOperation::appendRowsByName(Parser().formatMetadatas(structure()), QStringLiteral("_METADATAS"))};
        for (int i = 0; i < kSheets; ++i)
            operations.append(BatchOperation::createSheet(sheetName(i), spreadsheetId));
        batch(bench.account, spreadsheetId, operations);
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(bench.globalState));
        front->loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        FrontStoreAccess::store(*front)->binaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh(), kLong);
        metadata = runTask(front->getMetadatas(), kLong);
    }
};

Opened &opened()
{
    static Opened instance;
    return instance;
}

EditViewsPage *shownPage()
{
    auto *page = new EditViewsPage(opened().metadata, opened().front);
    page->resize(1280, 800);
    page->show();
    // The layout requests that showing posted, then one paint.
    QCoreApplication::sendPostedEvents();
    page->repaint();
    return page;
}

double p95(const std::vector<double> &values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, std::size_t(sorted.size() * 0.95))];
}

void BM_OpenPageToFirstPaint(benchmark::State &state)
{
    opened();
    for (auto _ : state) {
        EditViewsPage *page = shownPage();
        state.PauseTiming();
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_OpenOneSheetSection(benchmark::State &state)
{
    opened();
    int section = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EditViewsPage *page = shownPage();
        const QList<QWidget *> headers = page->findChildren<QWidget *>(QStringLiteral("formViewsSectionHeader"));
        QWidget *header = headers.at(section++ % headers.size());
        state.ResumeTiming();
        QTest::mouseClick(header, Qt::LeftButton);
        QCoreApplication::sendPostedEvents();
        page->repaint();
        state.PauseTiming();
        if (page->findChildren<QWidget *>(QStringLiteral("viewCard")).size() != kMainViews + kFormViews)
            state.SkipWithError("the section did not open with its cards");
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_SaveMainViews(benchmark::State &state)
{
    Opened &spreadsheet = opened();
    EditViewsPage *page = shownPage();
    std::vector<double> serviceShares;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<FormDescriptor> views = page->mainViews();
        views.first().label = QStringLiteral("Renamed %1").arg(++round);
        const std::size_t mark = spreadsheet.bench.svc.log().size();
        state.ResumeTiming();
        runTask(page->saveMainViews(std::move(views)), kLong);
        state.PauseTiming();
        state.counters["service_ms"] = serviceMilliseconds(spreadsheet.bench.svc, mark);
        state.ResumeTiming();
    }
    delete page;
}

void addStatistics(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Repetitions(kRepetitions)
        ->Iterations(1)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p95", p95)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_OpenPageToFirstPaint)->Apply(addStatistics);
BENCHMARK(BM_OpenOneSheetSection)->Apply(addStatistics);
BENCHMARK(BM_SaveMainViews)->Apply(addStatistics);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::prepareTestEnvironment();
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    applyTheme(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
