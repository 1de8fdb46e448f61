// The PDF page's reports, Release build, against the local service on loopback.
//
// - FlatTableDocument: the flat table's document of a 10,000-row, 20-column grid with 1,000
//   picture cells (rendering excluded): build time, and the document's size against the service's
//   20 MiB limit.
// - FlatTableEndToEnd/<rows>: the press of "Generate PDF" to the file written, 20 columns, on the
//   service's real renderer: the whole, the renderer's share (the service's time for the request,
//   from its log) and the application's (build, request, save). Past what the renderer can make
//   within the service's limits, the generation ends in the refusal's message, which is reported
//   (40,000 rows make a document over the service's 20 MiB). flatTableEndToEnd/ten_columns: the
//   same for 10,000 rows of 10 columns.
// - FlatTableHold/<rows>: the press of "Generate PDF" on a grid of <rows> rows of 8 columns, up to
//   the service's answer (the service answers the PDF request at once, without rendering): the
//   longest the window's event loop waited meanwhile (a 5 ms timer's latest tick), beside the same
//   document built in one piece on the calling thread and encoded as the request (what the window
//   would wait for were it all done there at once). Both row counts run in one go, so 1,000 rows
//   give the small report's figures in the same run.
// - RelatedDocument: the related-records document of 1,000 parent rows with a direct relation of
//   20,000 rows and a crossed one through a 20,000-row junction sheet, twenty distinct far rows
//   per parent (rendering excluded).
// - RelationTree: the tree of 10 sheets each referring to 3 others: nodes, the analysis's time and
//   the time to show its lines.
//
// Each reports the median and the 95th percentile of its runs (TABULON_BENCH_RUNS sets their
// number; the end-to-end runs use fewer).

#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "data_editor/pdf/relation_tree_view.h"
#include "data_editor/viewer/sheet.h"
#include "event_loop_stall.h"
#include "model/sheet_datas.h"
#include "model/user_error.h"
#include "parser/parser.h"
#include "grid_model.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "support/fake_file_dialogs.h"
#include "support/scoped_translated_errors.h"
#include "utils/json.h"
#include "ui_kit/snack_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <regex>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::gridOf;
using tabulon::bench::sheetIdOf;

namespace {

constexpr auto kLong = std::chrono::minutes(10);
constexpr int kColumns = 20;

int runs(int fallback)
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("TABULON_BENCH_RUNS", &ok);
    return ok && count > 0 ? count : fallback;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = fraction * double(values.size() - 1);
    const size_t low = size_t(std::floor(rank));
    const size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

void reportTimes(benchmark::State &state, const char *name, const std::vector<double> &milliseconds)
{
    state.counters[std::string(name) + "_median_ms"] = percentile(milliseconds, 0.5);
    state.counters[std::string(name) + "_p95_ms"] = percentile(milliseconds, 0.95);
}

PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                  const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), {}, name, reference,
                                      name == QLatin1String("ID"), false, false, false);
}

SheetDescriptor sheetOf(const QList<PersistentColumnDescriptor> &columns)
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert_or_assign(c.name, c);
    return SheetDescriptor::fromUserValues(QString(), stored, {}, {}, QString(), {});
}

// The service's own time for the PDF requests logged after `from` (a length of an earlier log), in
// milliseconds: the rendering with the request around it.
double rendererMilliseconds(const LocalService &svc, std::size_t from)
{
    const std::string log = svc.log().substr(from);
    static const std::regex answered(R"(POST /v1/sheets/\d+/pdf \d+ (\d+(?:\.\d+)?)ms\n)");
    double total = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), answered); it != std::sregex_iterator(); ++it)
        total += std::stod((*it)[1].str());
    return total;
}

// A key, text or number columns and a picture column: `count` in all.
QList<PersistentColumnDescriptor> tableColumns(int count = kColumns)
{
    QList<PersistentColumnDescriptor> columns{column(QStringLiteral("ID"))};
    for (int c = 1; c < count - 1; ++c)
        columns.append(column(QStringLiteral("C%1").arg(c), c % 3 == 0 ? column_type::number() : column_type::string()));
    columns.append(column(QStringLiteral("PHOTO"), column_type::picture()));
    return columns;
}

// Row i of the table of `count` columns: every tenth row with a picture.
QStringList tableRow(int i, int count = kColumns)
{
    QStringList row{QStringLiteral("K%1").arg(i, 6, 10, QLatin1Char('0'))};
    for (int c = 1; c < count - 1; ++c)
        row.append(c % 3 == 0 ? QString::number(i * c % 100000) : QStringLiteral("Text %1-%2 & more").arg(i).arg(c));
    row.append(i % 10 == 0 ? QStringLiteral("_media_%1").arg(1000 + i) : QString());
    return row;
}

// The local service with one signed-in user, and spreadsheets published on it.
struct Bench {
    bench::BenchService service;

    qint64 publish(const std::string &name, const MetaDatas &metadata,
                   const QList<std::pair<QString, QList<QStringList>>> &sheets)
    {
        const auto &account = service.account;
        const qint64 spreadsheetId = service.svc.createSpreadsheet(service.user.token, name);
        QList<BatchOperation> create{
            BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
            BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS"))};
        for (const auto &[sheet, rows] : sheets)
            create.append(BatchOperation::createSheet(sheet, spreadsheetId));
        batch(account, spreadsheetId, create, kLong);
        for (const auto &[sheet, rows] : sheets) {
            const qint64 id = sheetIdOf(account, spreadsheetId, sheet);
            constexpr int kChunk = 10000;
            for (qsizetype start = 0; start < rows.size(); start += kChunk)
                batch(account, spreadsheetId, {BatchOperation::appendRows(rows.mid(start, kChunk), id)}, kLong);
        }
        return spreadsheetId;
    }

    // The spreadsheet's facade, its store loaded with its loops off.
    std::shared_ptr<FrontStore> open(qint64 spreadsheetId)
    {
        auto front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(service.globalState));
        front->loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        FrontStoreAccess::store(*front)->binaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh(), kLong);
        return front;
    }
};

void BM_FlatTableDocument(benchmark::State &state)
{
    constexpr int kRows = 10000;
    const QList<PersistentColumnDescriptor> columns = tableColumns();
    QList<QStringList> rows;
    for (int i = 0; i < kRows; ++i)
        rows.append(tableRow(i));
    const std::shared_ptr<Sheet> grid = gridOf(QStringLiteral("Items"), columns, rows);
    auto pageState = std::make_shared<GenerateSheetPdfPageState>(
        grid, std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>())));
    const QString noData = QStringLiteral("This sheet has no data.");

    std::vector<double> times;
    qsizetype bytes = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs(20); ++run) {
            QElapsedTimer elapsed;
            elapsed.start();
            const QString document = runTask(pageState->flatTableDocument(noData), kLong);
            times.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            bytes = document.toUtf8().size();
            if (pageState->galleryCounter != kRows / 10)
                state.SkipWithError("not every picture was numbered");
        }
    }
    reportTimes(state, "build", times);
    state.counters["document_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["share_of_20MiB_limit"] = double(bytes) / (20.0 * 1024 * 1024);
}

void flatTableEndToEnd(benchmark::State &state, int columnCount)
{
    const int rowCount = int(state.range(0));
    Bench bench;
    const QList<PersistentColumnDescriptor> columns = tableColumns(columnCount);
    QList<QStringList> rows;
    for (int i = 0; i < rowCount; ++i)
        rows.append(tableRow(i, columnCount));
    MetaDatas metadata;
    SheetDescriptor items = sheetOf(columns);
    metadata.sheets.insert({QStringLiteral("Items"), items});
    const qint64 spreadsheetId = bench.publish("Items", metadata, {{QStringLiteral("Items"), rows}});
    const std::shared_ptr<FrontStore> front = bench.open(spreadsheetId);
    const std::shared_ptr<Sheet> grid = gridOf(QStringLiteral("Items"), columns, rows);

    QTemporaryDir folder;
    auto dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::install(dialogs);
    // A page of the state's own, where the outcome's snack bar shows, in the user's words.
    QWidget host;
    const ScopedTranslatedErrors translated(bench.service.svc.port());
    std::vector<double> total, renderer, application;
    QString failure;
    for (auto _ : state) {
        const int count = runs(rowCount <= 500 ? 5 : rowCount <= 1000 ? 3 : 1);
        for (int run = 0; run < count; ++run) {
            auto pageState = std::make_shared<GenerateSheetPdfPageState>(grid, front);
            pageState->setPage(&host);
            runTask(pageState->loadRelationTree(), kLong);
            const QString path = folder.filePath(QStringLiteral("items-%1.pdf").arg(run));
            dialogs->saveAnswers.push_back(path);
            const std::size_t mark = bench.service.svc.log().size();
            const QString noData = QStringLiteral("This sheet has no data.");
            QElapsedTimer elapsed;
            elapsed.start();
            runTask(pageState->generate([pageState, noData] { return pageState->buildPdf(noData); }), kLong);
            const double wall = double(elapsed.nsecsElapsed()) / 1e6;
            const double service = rendererMilliseconds(bench.service.svc, mark);
            total.push_back(wall);
            renderer.push_back(service);
            application.push_back(wall - service);
            SnackBar *bar = SnackBar::of(&host);
            if (!QFile::exists(path))
                failure = bar->kind() == SnackBar::Kind::failure ? bar->text() : QStringLiteral("no file written");
        }
    }
    FileDialogs::install(nullptr);
    reportTimes(state, "total", total);
    reportTimes(state, "renderer", renderer);
    reportTimes(state, "application", application);
    state.counters["rendered"] = failure.isEmpty() ? 1 : 0;
    if (!failure.isEmpty())
        state.SetLabel(("not rendered: " + failure).toStdString());
}

void BM_FlatTableEndToEnd(benchmark::State &state)
{
    flatTableEndToEnd(state, kColumns);
}

void BM_FlatTableHold(benchmark::State &state)
{
    constexpr int kHoldColumns = 8;
    const int rowCount = int(state.range(0));
    Bench bench;
    const QList<PersistentColumnDescriptor> columns = tableColumns(kHoldColumns);
    QList<QStringList> rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i)
        rows.append(tableRow(i, kHoldColumns));
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("Items"), sheetOf(columns)});
    // The service knows the sheet; the page reads its rows from the grid.
    const qint64 spreadsheetId = bench.publish("Items", metadata, {{QStringLiteral("Items"), {}}});
    const std::shared_ptr<FrontStore> front = bench.open(spreadsheetId);
    const std::shared_ptr<Sheet> grid = gridOf(QStringLiteral("Items"), columns, rows);
    // The document is taken and answered at once: what is measured is the application's side.
    bench.service.svc.setFault("POST", "/v1/sheets/[0-9]+/pdf", 503, R"({"errorCode":"BENCH"})", 0, -1);
    QWidget host;
    const QString noData = QStringLiteral("This sheet has no data.");

    std::vector<double> holds, p95s, generations, onePiece;
    qsizetype bytes = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs(5); ++run) {
            auto pageState = std::make_shared<GenerateSheetPdfPageState>(grid, front);
            pageState->setPage(&host);
            const std::size_t mark = bench.service.svc.log().size();
            QElapsedTimer elapsed;
            elapsed.start();
            {
                bench::EventLoopStall stall;
                runTask(pageState->generate([pageState, noData] { return pageState->buildPdf(noData); }), kLong);
                holds.push_back(stall.longestMs());
                p95s.push_back(stall.p95Ms());
            }
            generations.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            if (bench.service.svc.log().find("/pdf 503", mark) == std::string::npos) {
                state.SkipWithError("the document did not reach the service");
                return;
            }

            // The same work in one piece on this thread: the rows written, then the request's text.
            elapsed.restart();
            const QString document = runTask(pageState->flatTableDocument(noData), kLong);
            bytes = document.toUtf8().size();
            Json body = Json::object();
            body["html"] = document.toStdString();
            const QByteArray request = json::dumpUtf8(body);
            onePiece.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            benchmark::DoNotOptimize(request.size());
        }
    }
    reportTimes(state, "hold_longest", holds);
    state.counters["hold_longest_max_ms"] = *std::max_element(holds.begin(), holds.end());
    reportTimes(state, "tick_lateness_p95", p95s);
    reportTimes(state, "generation", generations);
    reportTimes(state, "one_piece_build", onePiece);
    state.counters["document_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_RelatedDocument(benchmark::State &state)
{
    constexpr int kParents = 1000;
    constexpr int kDirect = 20000;
    constexpr int kJunction = 20000;
    constexpr int kTags = 500;
    Bench bench;
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("Clients"), sheetOf({column("ID"), column("NAME"), column("CITY")})});
    metadata.sheets.insert({QStringLiteral("Orders"),
                            sheetOf({column("ID"), column("CLIENT", {}, QStringLiteral("Clients")),
                                     column("AMOUNT", column_type::number()), column("NOTE")})});
    metadata.sheets.insert({QStringLiteral("Tags"), sheetOf({column("ID"), column("LABEL")})});
    metadata.sheets.insert({QStringLiteral("ClientTags"), sheetOf({column("ID"), column("CLIENT", {}, QStringLiteral("Clients")),
                                                                   column("TAG", {}, QStringLiteral("Tags"))})});
    QList<QStringList> clients, orders, tags, links;
    for (int i = 0; i < kParents; ++i)
        clients.append({QStringLiteral("C%1").arg(i), QStringLiteral("Client %1").arg(i), QStringLiteral("City %1").arg(i % 50)});
    for (int i = 0; i < kDirect; ++i)
        orders.append({QStringLiteral("O%1").arg(i), QStringLiteral("C%1").arg(i % kParents), QString::number(i % 997),
                       QStringLiteral("Order note %1").arg(i)});
    for (int i = 0; i < kTags; ++i)
        tags.append({QStringLiteral("T%1").arg(i), QStringLiteral("Tag %1").arg(i)});
    for (int i = 0; i < kJunction; ++i)
        links.append({QStringLiteral("L%1").arg(i), QStringLiteral("C%1").arg(i % kParents),
                      QStringLiteral("T%1").arg((i % kParents * 7 + i / kParents * 13) % kTags)});
    const qint64 spreadsheetId = bench.publish("Related", metadata,
                                               {{QStringLiteral("Clients"), clients}, {QStringLiteral("Orders"), orders},
                                                {QStringLiteral("Tags"), tags}, {QStringLiteral("ClientTags"), links}});
    const std::shared_ptr<FrontStore> front = bench.open(spreadsheetId);
    auto grid = std::make_shared<Sheet>(QStringLiteral("Clients"), QStringLiteral("Clients"), QStringLiteral("Clients"), 0);
    // The state keeps what it found only while its page is open.
    QWidget host;

    std::vector<double> times;
    qsizetype bytes = 0;
    int records = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs(5); ++run) {
            // A new page each time: its caches are part of the work.
            auto pageState = std::make_shared<GenerateSheetPdfPageState>(grid, front);
            pageState->setPage(&host);
            runTask(pageState->loadRelationTree(), kLong);
            if (!pageState->root || pageState->root->children.size() != 2) {
                state.SkipWithError("the tree lacks its two relations");
                return;
            }
            // The report of the two relations alone: beneath the tags, the clients that carry
            // them again (already listed) are left out.
            for (const auto &child : pageState->root->children) {
                for (const auto &grandChild : child->children)
                    setSelected(*grandChild, false);
            }
            QElapsedTimer elapsed;
            elapsed.start();
            const QString document = runTask(
                pageState->recursiveDocument(QStringLiteral("no data"), QStringLiteral("(already listed above)")), kLong);
            times.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            bytes = document.toUtf8().size();
            records = int(document.count(QStringLiteral("class=\"record\"")));
        }
    }
    reportTimes(state, "build", times);
    state.counters["records"] = records;
    state.counters["document_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_RelationTree(benchmark::State &state)
{
    constexpr int kSheets = 10;
    Bench bench;
    MetaDatas metadata;
    QList<std::pair<QString, QList<QStringList>>> sheets;
    for (int s = 0; s < kSheets; ++s) {
        QList<PersistentColumnDescriptor> columns{column("ID"), column("NAME")};
        for (int step : {1, 2, 3})
            columns.append(column(QStringLiteral("REF%1").arg(step), {}, QStringLiteral("S%1").arg((s + step) % kSheets)));
        metadata.sheets.insert({QStringLiteral("S%1").arg(s), sheetOf(columns)});
        sheets.append({QStringLiteral("S%1").arg(s), {{QStringLiteral("r%1").arg(s), QStringLiteral("row")}}});
    }
    const qint64 spreadsheetId = bench.publish("Tree", metadata, sheets);
    const std::shared_ptr<FrontStore> front = bench.open(spreadsheetId);
    auto grid = std::make_shared<Sheet>(QStringLiteral("S0"), QStringLiteral("S0"), QStringLiteral("S0"), 0);
    QWidget host;

    std::vector<double> analysis, firstBatch, lines, closing;
    std::vector<double> steps;
    int nodes = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs(5); ++run) {
            auto pageState = std::make_shared<GenerateSheetPdfPageState>(grid, front);
            pageState->setPage(&host);
            QElapsedTimer elapsed;
            elapsed.start();
            runTask(pageState->loadRelationTree(), kLong);
            analysis.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            if (!pageState->root) {
                state.SkipWithError("no tree");
                return;
            }
            nodes = pageState->root->nodeCount();
            // The lines made, laid out and drawn as the page shows them; then taken down.
            QWidget window;
            window.resize(1000, 600);
            // As the page holds it: in an area that scrolls it.
            auto *area = new QScrollArea(&window);
            area->setWidgetResizable(true);
            area->resize(window.size());
            window.show();
            QApplication::processEvents();
            elapsed.restart();
            auto *view = new RelationTreeView(pageState->root.get());
            area->setWidget(view);
            // What the window waits for at once.
            firstBatch.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            while (!view->isBuilt())
                QApplication::processEvents();
            QApplication::processEvents();
            lines.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            // Through the whole tree a screen at a time, each step's lines made and drawn.
            QScrollBar *bar = area->verticalScrollBar();
            for (int y = 0; y <= bar->maximum(); y += area->viewport()->height()) {
                elapsed.restart();
                bar->setValue(y);
                QApplication::processEvents();
                steps.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            }
            elapsed.restart();
            delete view;
            QApplication::processEvents();
            closing.push_back(double(elapsed.nsecsElapsed()) / 1e6);
        }
    }
    reportTimes(state, "analysis", analysis);
    reportTimes(state, "lines_first_batch", firstBatch);
    reportTimes(state, "lines", lines);
    reportTimes(state, "lines_closing", closing);
    reportTimes(state, "scroll_step", steps);
    state.counters["scroll_step_max_ms"] = steps.empty() ? 0.0 : *std::max_element(steps.begin(), steps.end());
    state.counters["nodes"] = nodes;
}

} // namespace

BENCHMARK(BM_FlatTableDocument)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatTableEndToEnd)->Arg(200)->Arg(500)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flatTableEndToEnd, ten_columns, 10)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatTableHold)->Arg(1000)->Arg(90000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelatedDocument)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelationTree)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareTestEnvironment();
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
