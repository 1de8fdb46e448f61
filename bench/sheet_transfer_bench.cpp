// A sheet's data moved in and out through the screens, against the local service on loopback:
// the CSV sheet wizard creating a sheet of 100,000 rows × 10 columns (about 12 MB, fields of 8 to
// 16 characters) from the continue on step 0 to the page closed with the sheet on the service;
// the same file's reading and the importer on their own; the export page saving that sheet, and
// the import page replacing its rows with the saved archive.
//
// Counters: the longest stretch the read keeps the event loop waiting (ms); the rows the wizard
// holds after the read, file bytes included, against the file's size; the process's peak
// resident memory over the import and where it goes (the importer's rows, then the store's batch
// and refresh). BM_MemoryThroughThePages takes one spreadsheet through the data page and its
// wizard, export and import pages and a refused file, then closes it: the resident memory as the
// system sees it after each (no trim by the benchmark), the longest stall of the window's event
// loop during each (and, after the wizard, while the grid fills with the new sheet), and the peak
// over each; beside each resident figure, the heap in use and the anonymous resident memory (heaps,
// stacks, written pages: what the files' pages, which the system may drop, leave out). For the
// wizard's and the import's longest stall, what the window's thread did during it (CPU, waiting for
// a core), the CPU of our other threads and of the service, and the page's step (also printed).
// TABULON_BENCH_MEMORY prints where the resident memory lies at each stage.
// TABULON_BENCH_ROWS sets the rows (default 100,000).

#include "data_editor/csv/create_sheet_with_datas.h"
#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/viewer_grid.h"
#include "event_loop_stall.h"
#include "data_editor/csv/create_sheet_with_datas_importer.h"
#include "data_editor/transfer/export_sheet_data_page.h"
#include "data_editor/transfer/import_sheet_data_page.h"
#include "main/screen_ui_hooks.h"
#include "memory_map.h"
#include "parser/parser.h"
#include "resident_memory.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "ui_kit/file_dialogs.h"
#include "utils/app_dirs.h"
#include "utils/memory_trim.h"
#include "utils/worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::residentMegabytes;
using tabulon::bench::rowCount;

namespace {

constexpr int kColumns = 10;
constexpr auto kLong = std::chrono::minutes(10);

// File dialogs that pick the bytes given and save where told.
class BenchFileDialogs : public FileDialogs {
public:
    QByteArray picked;
    QString pickedName = QStringLiteral("data.csv");
    QString savePath;

    using FileDialogs::openFile;
    // A copy: QCoro's co_return moves from a named member.
    QCoro::Task<std::optional<QString>> saveFile(QWidget *, QString, QString, QString) override
    {
        co_return std::optional<QString>(savePath);
    }
    QCoro::Task<std::optional<OpenedFile>> openFile(QWidget *, QString, qint64) override
    {
        co_return OpenedFile{pickedName, picked};
    }
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *, PickFilter) override { co_return std::nullopt; }
};

// Fields of 8 to 16 letters and digits, 10 a row, rows ended by CR LF.
QByteArray csvFile(int rows)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QRandomGenerator random(42);
    QByteArray csv;
    csv.reserve(qsizetype(rows) * kColumns * 13);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            if (c > 0)
                csv += ',';
            const int length = 8 + int(random.bounded(9));
            for (int i = 0; i < length; ++i)
                csv += alphabet[random.bounded(62)];
        }
        csv += "\r\n";
    }
    return csv;
}

// Peak resident megabytes since the last reset (Linux: VmHWM).
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the event loop until the condition holds, the thread sleeping between events as the
// application's does. processEvents with a time limit never sleeps: the loop spun, taking a core
// from the workers and making the window's thread a busy one that the scheduler served last.
template <typename Condition>
void runUntil(Condition condition)
{
    if (condition())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

// A spreadsheet with an empty structure on the service, and its facade open over it; its local
// files on disk, as the application keeps them.
struct Spreadsheet {
    tabulon::bench::BenchService service;
    std::unique_ptr<QTemporaryDir> supportDir = filesDir();
    qint64 id = 0;
    std::shared_ptr<FrontStore> front;
    Navigator *navigator = nullptr;
    std::shared_ptr<BenchFileDialogs> dialogs = std::make_shared<BenchFileDialogs>();

    static std::unique_ptr<QTemporaryDir> filesDir()
    {
        auto dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                                   + QStringLiteral("/transfer-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        return dir;
    }

    Spreadsheet()
    {
        id = service.svc.createSpreadsheet(service.user.token, "Bench");
        const QString metadata = QStringLiteral("_METADATAS");
        bench::batch(service.account, id,
                     {BatchOperation::createSheet(metadata, id),
                      BatchOperation::appendRowsByName(Parser().formatMetadatas(MetaDatas{}), metadata)});
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(service.globalState));
        front->loadSheet(FileItem{QString::number(id)}, AsyncStore::LocalFiles::disk);
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        front->getBinaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh(), kLong);
        navigator = new Navigator(new QWidget);
        navigator->resize(1280, 800);
        navigator->show();
        // Painted once before anything is measured, as the application's window is at its start.
        runUntil([&] { return navigator->windowHandle() && navigator->windowHandle()->isExposed(); });
        navigator->repaint();
        FileDialogs::install(dialogs);
    }
    ~Spreadsheet()
    {
        FileDialogs::install(nullptr);
        delete navigator;
        runTask(front->stop(), kLong);
    }

    // Opens a page through its opener; the page once shown, its result in `result`.
    template <typename PageType>
    PageType *open(QCoro::Task<bool> opener, std::shared_ptr<std::optional<bool>> result)
    {
        spawn([](QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
            *into = co_await std::move(task);
        }(std::move(opener), result));
        runUntil([&] { return qobject_cast<PageType *>(navigator->topPage()) != nullptr; });
        return qobject_cast<PageType *>(navigator->topPage());
    }

    // The wizard over the file, on step 0 with its label typed and the file picked.
    CreateSheetWithDatas *wizardReady(const QString &label, std::shared_ptr<std::optional<bool>> result)
    {
        auto *wizard = open<CreateSheetWithDatas>(CreateSheetWithDatas::open(navigator, front), result);
        wizard->findChild<QLineEdit *>(QStringLiteral("sheetLabelField"))->setText(label);
        wizard->findChild<QToolButton *>(QStringLiteral("pickFileButton"))->click();
        runUntil([&] { return wizard->state().pickedFile.has_value(); });
        return wizard;
    }
};

void clickContinue(CreateSheetWithDatas *wizard)
{
    int handled = 0;
    const auto connection = QObject::connect(wizard, &CreateSheetWithDatas::continued, [&] { ++handled; });
    wizard->findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
    runUntil([&] { return handled > 0; });
    QObject::disconnect(connection);
}

void addPercentiles(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("p95", [](const std::vector<double> &v) {
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
    });
}

// From the continue on step 0 to the page closed with the sheet on the service.
void BM_CsvWizardImport(benchmark::State &state)
{
    Spreadsheet spreadsheet;
    spreadsheet.dialogs->picked = csvFile(rowCount());
    int round = 0;
    for (auto _ : state) {
        auto result = std::make_shared<std::optional<bool>>();
        CreateSheetWithDatas *wizard = spreadsheet.wizardReady(QStringLiteral("Wizard %1").arg(++round), result);
        QElapsedTimer clock;
        clock.start();
        for (int step = 0; step < 4; ++step)
            clickContinue(wizard);
        wizard->findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
        runUntil([&] { return result->has_value(); });
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!**result)
            state.SkipWithError("the wizard did not create the sheet");
    }
    state.counters["rows"] = rowCount();
    state.counters["file_MB"] = double(spreadsheet.dialogs->picked.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CsvWizardImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(addPercentiles);

// The reading alone, and the longest stretch it keeps the event loop from its other work.
void BM_CsvWizardRead(benchmark::State &state)
{
    const QByteArray csv = csvFile(rowCount());
    double longest = 0;
    double ratio = 0;
    for (auto _ : state) {
        QElapsedTimer gap;
        gap.start();
        double worst = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        ticker.start(0);
        gap.restart();
        QElapsedTimer clock;
        clock.start();
        const CsvRows rows = runTask(CreateSheetWithDatas::readCsvFromPlatformFile(OpenedFile{QStringLiteral("data.csv"), csv}), kLong);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6);
        ticker.stop();
        longest = std::max(longest, worst);
        ratio = double(rows.heldBytes()) / double(csv.size());
        benchmark::DoNotOptimize(rows.rowCount());
    }
    state.counters["longest_stretch_ms"] = longest;
    state.counters["held_over_file"] = ratio;
}
BENCHMARK(BM_CsvWizardRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(addPercentiles);

// The importer alone on rows already read: its rows, then the store's batch and refresh; the
// process's resident memory at each stage.
void BM_CsvImporterRun(benchmark::State &state)
{
    Spreadsheet spreadsheet;
    auto rows = std::make_shared<const CsvRows>(runTask(CsvRows::read(csvFile(rowCount())), kLong));
    QStringList labels;
    for (int c = 0; c < kColumns; ++c)
        labels.append(QStringLiteral("Column %1").arg(c));
    double baseline = 0, withRows = 0, peak = 0, rowsMs = 0, clientCpuMs = 0, serviceMs = 0;
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("IMPORTED_%1").arg(++round);
        baseline = residentMegabytes();
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        CreateSheetWithDatasImporter importer(spreadsheet.front, name, name, true, labels, false, rows, 0);
        {
            const QList<QStringList> built = importer.storedLists();
            rowsMs = double(clock.nsecsElapsed()) / 1e6;
            withRows = residentMegabytes();
        }
        const std::size_t mark = spreadsheet.service.svc.log().size();
        const double cpuBefore = bench::threadCpuMilliseconds();
        QElapsedTimer whole;
        whole.start();
        runTask(importer.run(), kLong);
        state.SetIterationTime(double(whole.nsecsElapsed()) / 1e9 + rowsMs / 1000.0);
        clientCpuMs = bench::threadCpuMilliseconds() - cpuBefore;
        serviceMs = bench::serviceMilliseconds(spreadsheet.service.svc, mark);
        peak = peakMegabytes();
    }
    state.counters["run_client_cpu_ms"] = clientCpuMs;
    state.counters["run_service_ms"] = serviceMs;
    state.counters["rows_build_ms"] = rowsMs;
    state.counters["baseline_MB"] = baseline;
    state.counters["importer_rows_MB"] = withRows - baseline;
    state.counters["peak_over_baseline_MB"] = peak - baseline;
    state.counters["wizard_rows_MB"] = double(rows->heldBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CsvImporterRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(addPercentiles);

// The export page from its button to the file written, then the import page replacing the
// sheet's rows with that archive.
void BM_ExportThenReplaceImport(benchmark::State &state)
{
    Spreadsheet spreadsheet;
    spreadsheet.dialogs->picked = csvFile(rowCount());
    auto created = std::make_shared<std::optional<bool>>();
    CreateSheetWithDatas *wizard = spreadsheet.wizardReady(QStringLiteral("Transfer"), created);
    for (int step = 0; step < 4; ++step)
        clickContinue(wizard);
    wizard->findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
    runUntil([&] { return created->has_value(); });
    const QString sheet = QStringLiteral("TRANSFER");
    QTemporaryDir dir;
    spreadsheet.dialogs->savePath = dir.filePath(QStringLiteral("transfer.zip"));

    double importMs = 0;
    for (auto _ : state) {
        auto exported = std::make_shared<std::optional<bool>>();
        auto *exportPage = spreadsheet.open<ExportSheetDataPage>(
            ExportSheetDataPage::open(spreadsheet.navigator, spreadsheet.front, sheet, sheet), exported);
        QElapsedTimer clock;
        clock.start();
        exportPage->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
        const QPointer<ExportSheetDataPage> exporting(exportPage);
        runUntil([&] { return exported->has_value() || (exporting && !exporting->exporting()); });
        if (!exported->has_value()) {
            state.SkipWithError("the export failed (TABULON_TEST_VERBOSE=1 shows why)");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);

        spreadsheet.dialogs->picked = *FileDialogs::readFile(spreadsheet.dialogs->savePath);
        spreadsheet.dialogs->pickedName = QStringLiteral("transfer.zip");
        auto imported = std::make_shared<std::optional<bool>>();
        auto *importPage = spreadsheet.open<ImportSheetDataPage>(
            ImportSheetDataPage::open(spreadsheet.navigator, spreadsheet.front, sheet, sheet), imported);
        importPage->findChild<QPushButton *>(QStringLiteral("chooseFileButton"))->click();
        runUntil([&] { return importPage->file().has_value(); });
        importPage->findChild<QRadioButton *>(QStringLiteral("replaceMode"))->click();
        clock.restart();
        importPage->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
        const QPointer<ImportSheetDataPage> importing(importPage);
        runUntil([&] { return imported->has_value() || (importing && !importing->importing()); });
        if (!imported->has_value()) {
            state.SkipWithError("the import failed (TABULON_TEST_VERBOSE=1 shows why)");
            break;
        }
        importMs = double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["replace_import_ms"] = importMs;
    state.counters["archive_MB"] = double(spreadsheet.dialogs->picked.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportThenReplaceImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(addPercentiles);

// Resident megabytes as the system sees them, without handing anything back first.
double residentAsIs()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Heap megabytes in use, every arena's and the mapped blocks: the resident figure less this is the
// program and its libraries, and the freed memory the allocator keeps.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The anonymous resident megabytes (the heaps, stacks and written pages; not the files' pages,
// which the kernel may drop at will), and with TABULON_BENCH_MEMORY set, where all of it lies.
double anonymousAt(const char *stage)
{
    const bench::MemoryMap map = bench::memoryMap();
    if (qEnvironmentVariableIsSet("TABULON_BENCH_MEMORY"))
        map.print(stage);
    return map.rssAnon;
}

// Where a page's long operation stands, for the record of its longest stall: the wizard's step
// and whether it is importing, and the line under the page's progress bar.
std::function<QString()> pagePlace(QWidget *page, std::function<QString(QWidget *)> pageState = {})
{
    return [page = QPointer<QWidget>(page), text = QPointer<QLabel>(page->findChild<QLabel *>(QStringLiteral("transferProgressText"))),
            pageState = std::move(pageState)] {
        if (!page)
            return QStringLiteral("page closed");
        return (pageState ? pageState(page) + QStringLiteral(": ") : QString()) + (text ? text->text() : QString());
    };
}

// The record of a longest stall as counters, and on the error output with its place.
void recordStall(benchmark::State &state, const char *prefix, const bench::EventLoopStall &stall)
{
    const bench::EventLoopStall::Account &account = stall.longest();
    const std::string name(prefix);
    state.counters[name + "_cpu_ms"] = account.threadCpuMs;
    state.counters[name + "_runq_ms"] = account.runQueueMs;
    state.counters[name + "_others_cpu_ms"] = account.otherThreadsCpuMs;
    state.counters[name + "_service_cpu_ms"] = account.watchedCpuMs;
    std::fprintf(stderr,
                 "%s: %.1f ms late (%.1f ms between ticks): window's thread %.1f ms CPU, %.1f ms waiting for a core, "
                 "%.1f ms asleep; our other threads %.1f ms CPU; service %.1f ms CPU; from \"%s\" to \"%s\"\n",
                 prefix, stall.longestMs(), account.wallMs, account.threadCpuMs, account.runQueueMs, account.sleptMs(),
                 account.otherThreadsCpuMs, account.watchedCpuMs, qPrintable(account.placeBefore),
                 qPrintable(account.placeAfter));
}

// Settles what the last operation left to do (deferred deletions, posted events, the workers'
// work).
void settleEvents()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        waitForWorkers();
        memory_trim::waitForHandBack();
    }
}

void BM_MemoryThroughThePages(benchmark::State &state)
{
    for (auto _ : state) {
        auto spreadsheet = std::make_unique<Spreadsheet>();
        const double start = residentAsIs();
        const double startAnon = anonymousAt("start");
        auto *route = new DataRoute(spreadsheet->front);
        spawn([](QPointer<Navigator> navigator, Page *page) -> QCoro::Task<> {
            co_await navigator->push(page);
        }(spreadsheet->navigator, route));
        runUntil([&] { return route->loaded(); });
        const auto showSheet = [&](int index) {
            runTask(route->refreshGridStateAsync(index), kLong);
            if (SheetGrid *grid = route->getEditorState().currentGrid())
                grid->viewport()->repaint();
        };
        const auto showGrid = [&](int index) {
            showSheet(index);
            settleEvents();
        };
        const double pageEmpty = residentAsIs();
        const double pageEmptyAnon = anonymousAt("page empty");

        // The wizard, from the continue on step 0 to the grid showing the new sheet.
        spreadsheet->dialogs->picked = csvFile(rowCount());
        const double fileMB = double(spreadsheet->dialogs->picked.size()) / (1024.0 * 1024.0);
        resetPeak();
        double wizardStall = 0;
        double wizardMs = 0;
        {
            auto created = std::make_shared<std::optional<bool>>();
            auto *wizard = spreadsheet->open<CreateSheetWithDatas>(CreateSheetWithDatas::open(route, spreadsheet->front), created);
            wizard->findChild<QLineEdit *>(QStringLiteral("sheetLabelField"))->setText(QStringLiteral("Memory"));
            wizard->findChild<QToolButton *>(QStringLiteral("pickFileButton"))->click();
            runUntil([&] { return wizard->state().pickedFile.has_value(); });
            bench::EventLoopStall stall(pagePlace(wizard,
                                                  [](QWidget *page) {
                                                      const auto &at = static_cast<CreateSheetWithDatas *>(page)->state();
                                                      return QStringLiteral("step %1%2").arg(at.currentStep).arg(
                                                          at.busy ? QStringLiteral(" importing") : QString());
                                                  }),
                                        spreadsheet->service.svc.pid());
            QElapsedTimer clock;
            clock.start();
            for (int step = 0; step < 4; ++step)
                clickContinue(wizard);
            wizard->findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
            runUntil([&] { return created->has_value(); });
            wizardMs = double(clock.nsecsElapsed()) / 1e6;
            wizardStall = stall.longestMs();
            recordStall(state, "c_wizard_stall", stall);
            if (!**created)
                state.SkipWithError("the wizard did not create the sheet");
        }
        spreadsheet->dialogs->picked.clear();
        // The grid filled with the new sheet, as the page does once the wizard has closed.
        double wizardGridStall = 0;
        {
            bench::EventLoopStall stall;
            showSheet(0);
            wizardGridStall = stall.longestMs();
        }
        settleEvents();
        const double wizardPeak = peakMegabytes();
        const double withGrid = residentAsIs();
        const double withGridHeap = heapInUse();
        const double withGridAnon = anonymousAt("wizard, grid");

        // The export page saving the sheet.
        const QString sheet = QStringLiteral("MEMORY");
        QTemporaryDir dir;
        spreadsheet->dialogs->savePath = dir.filePath(QStringLiteral("memory.zip"));
        resetPeak();
        double exportStall = 0;
        double exportMs = 0;
        {
            auto exported = std::make_shared<std::optional<bool>>();
            auto *page = spreadsheet->open<ExportSheetDataPage>(ExportSheetDataPage::open(route, spreadsheet->front, sheet, sheet), exported);
            bench::EventLoopStall stall;
            QElapsedTimer clock;
            clock.start();
            page->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
            runUntil([&] { return exported->has_value(); });
            exportMs = double(clock.nsecsElapsed()) / 1e6;
            exportStall = stall.longestMs();
        }
        settleEvents();
        const double exportPeak = peakMegabytes();
        const double afterExport = residentAsIs();
        const double afterExportHeap = heapInUse();
        const double afterExportAnon = anonymousAt("export");

        // The import page replacing the rows with that archive, then the grid reloaded.
        spreadsheet->dialogs->picked = *FileDialogs::readFile(spreadsheet->dialogs->savePath);
        spreadsheet->dialogs->pickedName = QStringLiteral("memory.zip");
        const double archiveMB = double(spreadsheet->dialogs->picked.size()) / (1024.0 * 1024.0);
        resetPeak();
        const double beforeImport = residentAsIs();
        double importStall = 0;
        double importMs = 0;
        {
            auto imported = std::make_shared<std::optional<bool>>();
            auto *page = spreadsheet->open<ImportSheetDataPage>(ImportSheetDataPage::open(route, spreadsheet->front, sheet, sheet), imported);
            page->findChild<QPushButton *>(QStringLiteral("chooseFileButton"))->click();
            runUntil([&] { return page->file().has_value(); });
            spreadsheet->dialogs->picked.clear();
            page->findChild<QRadioButton *>(QStringLiteral("replaceMode"))->click();
            bench::EventLoopStall stall(pagePlace(page), spreadsheet->service.svc.pid());
            QElapsedTimer clock;
            clock.start();
            page->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
            const QPointer<ImportSheetDataPage> importing(page);
            runUntil([&] { return imported->has_value() || (importing && !importing->importing()); });
            importMs = double(clock.nsecsElapsed()) / 1e6;
            importStall = stall.longestMs();
            recordStall(state, "e_import_stall", stall);
            if (!imported->has_value())
                state.SkipWithError("the import failed");
        }
        showGrid(0);
        const double importPeak = peakMegabytes();
        const double afterImport = residentAsIs();
        const double afterImportHeap = heapInUse();
        const double afterImportAnon = anonymousAt("import");

        // A file of 280,000 rows the wizard refuses.
        spreadsheet->dialogs->picked = csvFile(280000);
        spreadsheet->dialogs->pickedName = QStringLiteral("big.csv");
        resetPeak();
        double refusedStall = 0;
        {
            auto refused = std::make_shared<std::optional<bool>>();
            auto *wizard = spreadsheet->open<CreateSheetWithDatas>(CreateSheetWithDatas::open(route, spreadsheet->front), refused);
            wizard->findChild<QLineEdit *>(QStringLiteral("sheetLabelField"))->setText(QStringLiteral("Too big"));
            wizard->findChild<QToolButton *>(QStringLiteral("pickFileButton"))->click();
            runUntil([&] { return wizard->state().pickedFile.has_value(); });
            spreadsheet->dialogs->picked.clear();
            bench::EventLoopStall stall;
            clickContinue(wizard);
            refusedStall = stall.longestMs();
            if (!wizard->state().errorMessage)
                state.SkipWithError("the wizard took the file of 280,000 rows");
            wizard->findChild<QPushButton *>(QStringLiteral("stepBackButton"))->click();
            runUntil([&] { return refused->has_value(); });
        }
        settleEvents();
        const double refusedPeak = peakMegabytes();
        const double afterRefused = residentAsIs();
        const double afterRefusedHeap = heapInUse();
        const double afterRefusedAnon = anonymousAt("refused");

        // The data page left, then the spreadsheet closed.
        spreadsheet->navigator->popToHome();
        settleEvents();
        const double home = residentAsIs();
        const double homeHeap = heapInUse();
        const double homeAnon = anonymousAt("home");
        spreadsheet.reset();
        settleEvents();
        const double closed = residentAsIs();
        const double closedHeap = heapInUse();
        const double closedAnon = anonymousAt("closed");
        // What is still held, the allocator's keeping handed back.
        const double closedTrimmed = residentMegabytes();
        const double closedTrimmedAnon = anonymousAt("closed, trimmed");

        state.counters["file_MB"] = fileMB;
        state.counters["archive_MB"] = archiveMB;
        state.counters["a_start_MB"] = start;
        state.counters["b_page_empty_MB"] = pageEmpty;
        state.counters["c_wizard_grid_MB"] = withGrid;
        state.counters["c_wizard_peak_MB"] = wizardPeak;
        state.counters["c_wizard_stall_ms"] = wizardStall;
        state.counters["c_wizard_grid_stall_ms"] = wizardGridStall;
        state.counters["c_wizard_ms"] = wizardMs;
        state.counters["d_export_MB"] = afterExport;
        state.counters["d_export_peak_MB"] = exportPeak;
        state.counters["d_export_stall_ms"] = exportStall;
        state.counters["d_export_ms"] = exportMs;
        state.counters["e_import_MB"] = afterImport;
        state.counters["e_import_peak_over_file"] = (importPeak - beforeImport) / archiveMB;
        state.counters["e_import_stall_ms"] = importStall;
        state.counters["e_import_ms"] = importMs;
        state.counters["f_refused_MB"] = afterRefused;
        state.counters["f_refused_peak_MB"] = refusedPeak;
        state.counters["f_refused_stall_ms"] = refusedStall;
        state.counters["g_home_MB"] = home;
        state.counters["h_closed_MB"] = closed;
        state.counters["h_closed_trimmed_MB"] = closedTrimmed;
        state.counters["c_wizard_grid_heap_MB"] = withGridHeap;
        state.counters["d_export_heap_MB"] = afterExportHeap;
        state.counters["e_import_heap_MB"] = afterImportHeap;
        state.counters["f_refused_heap_MB"] = afterRefusedHeap;
        state.counters["g_home_heap_MB"] = homeHeap;
        state.counters["h_closed_heap_MB"] = closedHeap;
        state.counters["a_start_anon_MB"] = startAnon;
        state.counters["b_page_empty_anon_MB"] = pageEmptyAnon;
        state.counters["c_wizard_grid_anon_MB"] = withGridAnon;
        state.counters["d_export_anon_MB"] = afterExportAnon;
        state.counters["e_import_anon_MB"] = afterImportAnon;
        state.counters["f_refused_anon_MB"] = afterRefusedAnon;
        state.counters["g_home_anon_MB"] = homeAnon;
        state.counters["h_closed_anon_MB"] = closedAnon;
        state.counters["h_closed_trimmed_anon_MB"] = closedTrimmedAnon;
    }
}
BENCHMARK(BM_MemoryThroughThePages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // As the application starts.
    memory_trim::configureAllocator();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::prepareTestEnvironment();
    installScreenUiHooks();
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
