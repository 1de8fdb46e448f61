// The sheet editor's reference-constraint analysis over a structure of 30 sheets: a root, four
// chains of six sheets under it, four sheets that each refer to a chain and to the root, and the
// edited sheet with 8 reference columns (28 pairs) into the chains and those four. Offscreen:
// - the first complete analysis (the working state alone);
// - opening the dialog to its first analysis shown (sections rebuilt);
// - the analysis after a leaf tick in the open dialog.
// The analysis reads the structure only, never a row, so a sheet's rows do not enter these
// figures. Then, over the local service (loopback) with a 31st sheet whose 100,000 rows refer to
// the edited one, the data page open:
// - one save of an editor's result with the reload of the page that follows (the store's refresh,
//   the structure read, the save with its refresh, every sheet's rows reloaded into the grid
//   models), the service's own time apart (from its log).
// Each is repeated; median and p95 are reported.

#include "data_editor/data_route.h"
#include "model/sheet.h"
#include "store/async/async_store.h"
#include "store/front/front_store_access.h"
#include "store/front/metadata_utils.h"
#include "data_editor/edit_sheet_action.h"
#include "data_editor/sheet_editor/sheet_editor.h"
#include "data_editor/sheet_editor/sheet_editor_state.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/sheet.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/front/front_store.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace tabulon;
using tabulon::bench::batch;
using tabulon::bench::serviceMilliseconds;
using tabulon::test::runTask;

namespace {

// These two counts fix the size of the structure: 4 chains of 6 are 24 sheets, which with the
// root, 4 extra sheets and the edited one make the 30. The edited sheet refers to fixed depths, up
// to 6, and to chain numbers up to 3, so lowering either count would leave references to sheets
// that are not there.
constexpr int kChains = 4;
constexpr int kDepth = 6;
constexpr int kRepetitions = 30;
constexpr int kSaveRepetitions = 10;
// Passed to the batches and tasks that touch the whole spreadsheet, which at 100,000 rows can take
// long.
constexpr auto kLong = std::chrono::minutes(5);
const QString kEdited = QStringLiteral("EDITED");

// A non-empty `reference` is what makes this a reference column; without one it holds strings.
PersistentColumnDescriptor column(const QString &name, const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name.toLower(), reference, name == QLatin1String("ID"),
                                      false, false, false);
}

// Every sheet starts with ID and NAME, so `list` names only the columns beyond them, and the
// display name set below always has its column. Rows appended to these sheets give their values in
// the same order: ID, NAME, then the rest.
SheetDescriptor sheet(const QString &name, QList<PersistentColumnDescriptor> list)
{
    SheetDescriptor descriptor;
    descriptor.label = name.toLower();
    descriptor.columns.insert({QStringLiteral("ID"), column(QStringLiteral("ID"))});
    descriptor.columns.insert({QStringLiteral("NAME"), column(QStringLiteral("NAME"))});
    for (const PersistentColumnDescriptor &each : list)
        descriptor.columns.insert({each.name, each});
    descriptor.refDisplayName = {QStringLiteral("NAME")};
    return descriptor;
}

// Chains count from 0 and depths from 1, so the names run from C0_1 to C3_6.
QString chainSheet(int chain, int depth)
{
    return QStringLiteral("C%1_%2").arg(chain).arg(depth);
}

MetaDatas structure()
{
    MetaDatas metadata;
    const QString root = QStringLiteral("ROOT");
    metadata.sheets.insert({root, sheet(root, {})});
    for (int chain = 0; chain < kChains; ++chain)
        for (int depth = 1; depth <= kDepth; ++depth) {
            // Depth 1 hangs from the root and each deeper sheet from the one above it: C2_1 refers
            // to ROOT, C2_2 to C2_1. Every chain therefore leads up to ROOT.
            const QString parent = depth == 1 ? root : chainSheet(chain, depth - 1);
            metadata.sheets.insert({chainSheet(chain, depth), sheet(chainSheet(chain, depth),
                                                                    {column(QStringLiteral("PARENT"), parent)})});
        }
    // One extra sheet for each chain, with two ways up: X1 reaches ROOT directly through TOP and
    // also through C1_3, C1_2 and C1_1.
    for (int extra = 0; extra < kChains; ++extra) {
        const QString name = QStringLiteral("X%1").arg(extra);
        metadata.sheets.insert({name, sheet(name, {column(QStringLiteral("CHAIN"), chainSheet(extra, 3)),
                                                   column(QStringLiteral("TOP"), root)})});
    }
    // The targets are chosen to overlap in different ways. R1 and R2 end different chains and meet
    // only at ROOT, R1 and R5 lie on the same chain (C0_6 is below C0_4), and R7 joins chain 0 at
    // C0_3 by way of X0. As every target leads to ROOT, each pair of columns has at least one
    // sheet in common.
    metadata.sheets.insert(
        {kEdited, sheet(kEdited, {column(QStringLiteral("R1"), chainSheet(0, 6)), column(QStringLiteral("R2"), chainSheet(1, 6)),
                                  column(QStringLiteral("R3"), chainSheet(2, 6)), column(QStringLiteral("R4"), chainSheet(3, 6)),
                                  column(QStringLiteral("R5"), chainSheet(0, 4)), column(QStringLiteral("R6"), chainSheet(1, 5)),
                                  column(QStringLiteral("R7"), QStringLiteral("X0")),
                                  column(QStringLiteral("R8"), QStringLiteral("X1"))})});
    return metadata;
}

const QString kLines = QStringLiteral("LINES");

// The 30 sheets and LINES, whose rows each refer to a row of the edited sheet.
MetaDatas structureWithLines()
{
    MetaDatas metadata = structure();
    metadata.sheets.insert({kLines, sheet(kLines, {column(QStringLiteral("OF"), kEdited)})});
    return metadata;
}

// The spreadsheet on the service, its store, and the data page shown over it.
struct Opened {
    // Declared first because the initializer of `spreadsheetId` already needs the running service
    // and its user.
    bench::BenchService bench;
    qint64 spreadsheetId = bench.svc.createSpreadsheet(bench.user.token, "Sheet editor bench");
    std::shared_ptr<FrontStore> front;
    DataRoute *page = nullptr;

    Opened()
    {
        const MetaDatas metadata = structureWithLines();
        // One batch writes the structure, creates the 31 sheets and fills the edited one. The
        // order matters: rows are appended by name, so each sheet must be created earlier in the
        // list.
        QList<BatchOperation> operations{
            BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
            BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS"))};
        for (const auto &[name, descriptor] : metadata.sheets)
            operations.append(BatchOperation::createSheet(name, spreadsheetId));
        SheetMatrix edited;
        for (int i = 0; i < 100; ++i)
            edited.append({QStringLiteral("e%1").arg(i), QStringLiteral("edited %1").arg(i)});
        operations.append(BatchOperation::appendRowsByName(edited, kEdited));
        batch(bench.account, spreadsheetId, operations, kLong);
        // LINES is filled by id, and the id can be looked up only once the batch above has created
        // the sheet.
        qint64 linesId = 0;
        for (const auto &each : runTask(UserSpreadsheetsService(bench.account).getSpreadsheetById(spreadsheetId)).sheets)
            if (each.name == kLines)
                linesId = each.id;
        const int rows = bench::rowCount();
        // Rows go up in slices of at most 20,000: 100,000 rows take five batches, and 50,000 take
        // three, the last with 10,000. `batch` reads the spreadsheet anew for its checksum on each
        // call, so every slice is checked against the state the previous one left.
        for (int start = 0; start < rows; start += 20000) {
            SheetMatrix lines;
            // The remainder spreads the references evenly over e0 to e99, the hundred rows given
            // to the edited sheet: l12345 refers to e45.
            for (int i = start; i < std::min(rows, start + 20000); ++i)
                lines.append({QStringLiteral("l%1").arg(i), QStringLiteral("line %1").arg(i),
                              QStringLiteral("e%1").arg(i % 100)});
            batch(bench.account, spreadsheetId, {BatchOperation::appendRows(lines, linesId)}, kLong);
        }
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(bench.globalState));
        front->loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        // With the loops off, the refresh below and those within the measured save are explicit,
        // and no periodic work falls into a timing.
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        FrontStoreAccess::store(*front)->binaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh(), kLong);
        page = new DataRoute(front);
        page->resize(1280, 800);
        page->show();
        // The page loads through the event loop, so it has to be pumped here; otherwise the first
        // save would be timed against a page still loading. The count keeps a page that never
        // loads from hanging the program.
        for (int spins = 0; !page->loaded() && spins < 10000000; ++spins)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
};

// Built on first use, so a run that filters out the save benchmark starts no service and uploads
// no rows. It also has to wait for main() to create the QApplication, since it holds a widget. All
// repetitions share the one instance.
Opened &opened()
{
    static Opened instance;
    return instance;
}

const MetaDatas &metadata()
{
    static const MetaDatas instance = structure();
    return instance;
}

// Runs the event loop until the state's analysis has been applied `version` times.
bool waitForAnalysis(const SheetEditorState &state, int version)
{
    // Polls without sleeping, so no wait interval is added to the measured time. The bound turns
    // an analysis that never arrives into a false result, which the timed loops report as an
    // error.
    for (int spins = 0; spins < 1000000 && state.analysisVersion() < version; ++spins)
        QCoreApplication::processEvents();
    return state.analysisVersion() >= version;
}

double p95(const std::vector<double> &values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The index is rounded down: 30 values give 28, the second largest, while 10 values give 9, so
    // for the save benchmark p95 is the slowest run.
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, std::size_t(sorted.size() * 0.95))];
}

void BM_FirstAnalysis(benchmark::State &state)
{
    for (auto _ : state) {
        // The state is local to the loop body, so building and destroying it are both part of the
        // measured time.
        SheetEditorState editor(metadata().sheets.at(kEdited), kEdited, metadata());
        editor.start();
        // 8 columns form 8 * 7 / 2 = 28 pairs, and all of them share a parent sheet. Fewer would
        // mean the figure covers less work than it claims.
        if (!waitForAnalysis(editor, 1) || editor._referencePairs().size() != 28 ||
            editor.analysis().sharedParents.size() != 28)
            state.SkipWithError("the analysis did not complete over 28 pairs");
    }
}

void BM_OpenDialogToFirstAnalysis(benchmark::State &state)
{
    for (auto _ : state) {
        auto *dialog = new SheetEditor(metadata().sheets.at(kEdited), kEdited, metadata());
        dialog->resize(1000, 600);
        dialog->show();
        const bool done = waitForAnalysis(dialog->state(), 1);
        // Delivers what the analysis left posted, such as layout requests, then paints at once, so
        // the time runs until the sections are really drawn.
        QCoreApplication::sendPostedEvents();
        dialog->repaint();
        state.PauseTiming();
        if (!done)
            state.SkipWithError("the dialog showed no analysis");
        delete dialog;
        // Objects released with deleteLater() would otherwise wait for an event loop and pile up
        // over the repetitions. Like the delete, this is kept out of the timing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_AnalysisAfterLeafTick(benchmark::State &state)
{
    auto *dialog = new SheetEditor(metadata().sheets.at(kEdited), kEdited, metadata());
    dialog->resize(1000, 600);
    dialog->show();
    // The first analysis finishes before the loop, so only the one caused by the tick is timed.
    waitForAnalysis(dialog->state(), 1);
    bool leaf = true;
    for (auto _ : state) {
        // Read before the tick, so the wait asks for a version that only a later analysis can
        // reach.
        const int version = dialog->state().analysisVersion() + 1;
        dialog->state()._setLeaf(QStringLiteral("R5"), leaf);
        leaf = !leaf;
        if (!waitForAnalysis(dialog->state(), version))
            state.SkipWithError("the tick's analysis did not complete");
        QCoreApplication::sendPostedEvents();
        dialog->repaint();
    }
    delete dialog;
}

void BM_SaveToGridReloaded(benchmark::State &state)
{
    Opened &spreadsheet = opened();
    const MetaDatas read = runTask(spreadsheet.front->getMetadatas(), kLong);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SheetEditorState editor(read.sheets.at(kEdited), kEdited, read);
        editor.setLabel(QStringLiteral("Edited %1").arg(++round));
        editor._setLeaf(QStringLiteral("R5"), round % 2 == 0);
        const SheetEditorResult result = editor.result();
        // Taken before timing resumes, so the service's time covers just the requests of this save
        // and reload.
        const std::size_t mark = spreadsheet.bench.svc.log().size();
        state.ResumeTiming();
        // Captures the result by value, as the function is handed to a task. It applies the edit
        // to the structure it is given at save time, not to the copy read above.
        std::function<std::optional<MetaDatas>(MetaDatas)> change = [result](MetaDatas current) {
            return std::optional<MetaDatas>(EditSheetAction::applyResult(std::move(current), kEdited, result));
        };
        runTask(MetadataUtils::editStructure(spreadsheet.front, std::move(change)), kLong);
        runTask(spreadsheet.page->refreshGridStateAsync(), kLong);
        state.PauseTiming();
        state.counters["service_ms"] = serviceMilliseconds(spreadsheet.bench.svc, mark);
        const auto &sheets = spreadsheet.page->getEditorState().sheets();
        int rows = 0;
        // Sums the rows over all grids: by default 100,000 lines and the 100 edited rows, 100,100
        // in all. The check below needs only the lines, but exactly 31 sheets.
        for (const auto &model : sheets)
            rows += int(model->rowKeys.size());
        state.counters["rows"] = rows;
        if (sheets.size() != 31 || rows < bench::rowCount())
            state.SkipWithError("the page did not reload every sheet");
        state.ResumeTiming();
    }
}

void addStatistics(benchmark::internal::Benchmark *benchmark, int repetitions)
{
    // One iteration per repetition makes each sample a single run, so median and p95 describe
    // separate runs rather than averages. Wall time is used because CPU time would miss the
    // waiting on the service and other threads. The library reports the median by itself; only p95
    // is added.
    benchmark->Repetitions(repetitions)
        ->Iterations(1)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p95", p95)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_FirstAnalysis)->Apply([](auto *b) { addStatistics(b, kRepetitions); });
BENCHMARK(BM_OpenDialogToFirstAnalysis)->Apply([](auto *b) { addStatistics(b, kRepetitions); });
BENCHMARK(BM_AnalysisAfterLeafTick)->Apply([](auto *b) { addStatistics(b, kRepetitions); });
BENCHMARK(BM_SaveToGridReloaded)->Apply([](auto *b) { addStatistics(b, kSaveRepetitions); });

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform when constructed. A value
    // already set is kept, so the windows can be shown on a real screen.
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
