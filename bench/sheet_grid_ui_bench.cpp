// The sheet grid at the scale of a 100,000-row sheet: building the grid model from the store's
// listed lines, and painting the body of a 1280×800 grid into an image while it scrolls from top
// to bottom (steps of 1 to 40 rows) and sweeps sideways. Each paint includes the window changes
// it causes. Also prints the process's resident size with the model built and painted.
// The search: the first search of the model (which reads every display into the search index, on
// workers) and a follow-up keystroke typed into the panel's field, with the paint it causes; the resident
// size with the index held. The commit's local work: an edit committed with a callback that
// answers at once (the page's work left out). The header operations' local work near the top of
// the sheet, with callbacks that answer at once and the paint that follows: a row removal (the
// copy of the rows below and their move up one row), a column deletion and a column move.
//
// Counters: median_ms and p99_ms of one viewport paint (with its scroll step), of one keystroke,
// of one commit, of one header operation.

#include "data_editor/viewer/grid_search_index.h"
#include "data_editor/viewer/grid_search_panel.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/viewer_grid.h"
#include "model/column_descriptor.h"
#include "model/row.h"
#include "model/row_values.h"
#include "store/custom_file_state.h"
#include "store/front/list_datas.h"
#include "utils/async.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tabulon;

namespace {

constexpr int kRows = 100000;
constexpr QSize kGridSize(1280, 800);

PersistentColumns sheetColumns()
{
    PersistentColumns columns;
    const auto add = [&](const char *name, const QString &type, TypeSpecificSettings settings,
                         const QString &reference = {}, bool primaryKey = false) {
        const QString columnName = QString::fromLatin1(name);
        columns.insert({columnName, PersistentColumnDescriptor(columnName, type, std::move(settings), columnName,
                                        reference, primaryKey, false, false, false)});
    };
    add("ID", column_type::string(), TypeSpecificDescriptor{}, {}, true);
    add("Name", column_type::string(), TypeSpecificDescriptor{});
    add("City", column_type::string(), TypeSpecificDescriptor{});
    add("Amount", column_type::number(), NumberFormatDescriptor{QStringLiteral("#,##0.00")});
    add("Quantity", column_type::number(), NumberFormatDescriptor{});
    add("Ordered", column_type::date(), DateSpecificDescriptor{});
    add("Delivered", column_type::date(), DateSpecificDescriptor{{}, true, false});
    add("Client", column_type::reference(), TypeSpecificDescriptor{}, QStringLiteral("Clients"));
    add("Owner", column_type::reference(), TypeSpecificDescriptor{}, QStringLiteral("Users"));
    add("Note", column_type::string(), TypeSpecificDescriptor{});
    return columns;
}

// Line i as the store lists it for edition: every value its own text (as read from a file), the
// references with their labels.
FilteredLine listedLine(int i, const PersistentColumns &columns, const std::shared_ptr<RowKeys> &keys)
{
    FilteredLine line{RowValues(keys)};
    const auto column = [&](const char *name) { return &columns.at(QString::fromLatin1(name)); };
    const auto put = [&](const char *name, const QString &text) {
        line.values.insert(QString::fromLatin1(name), UIValue::fromRawValue(text, column(name)));
    };
    const QString n = QString::number(i);
    put("ID", QStringLiteral("R") + n);
    put("Name", QStringLiteral("Customer ") + n);
    put("City", QStringLiteral("City %1").arg(i % 977));
    put("Amount", QString::number(i * 3.25 + 0.5, 'f', 2));
    put("Quantity", QString::number(i % 500));
    put("Ordered",
        QStringLiteral("2024-%1-%2").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).arg(i % 28 + 1, 2, 10, QLatin1Char('0')));
    put("Delivered",
        QStringLiteral("2024-05-%1 10:%2").arg(i % 28 + 1, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')));
    put("Client", QStringLiteral("C%1").arg(i % 5000));
    put("Owner", QStringLiteral("U%1").arg(i % 40));
    put("Note", QStringLiteral("Note for row ") + n);
    line.referenceLabels.insert({QStringLiteral("Client"), QStringLiteral("Client company %1").arg(i % 5000)});
    line.referenceLabels.insert({QStringLiteral("Owner"), QStringLiteral("Owner %1").arg(i % 40)});
    line.primaryKey = QStringLiteral("R") + n;
    return line;
}

ListDatas listedLines(const PersistentColumns &columns)
{
    ListDatas datas;
    datas.columns = columns;
    datas.primaryKey = QStringLiteral("ID");
    datas.lines.reserve(kRows);
    auto keys = std::make_shared<RowKeys>();
    for (int i = 0; i < kRows; ++i)
        datas.lines.append(listedLine(i, columns, keys));
    return datas;
}

// What the data management page does with the lines of one sheet: the cells of every line, by
// the column's position among the columns ...
void putLine(Sheet &sheet, int row, const QStringList &names, const FilteredLine &line)
{
    for (int column = 0; column < names.size(); ++column) {
        if (const auto value = line.values.value(names[column])) {
            const auto label = line.referenceLabels.find(names[column]);
            sheet.setCell(row, column, *value, label == line.referenceLabels.end() ? QString() : label->second);
        }
    }
    sheet.rowKeys.append(line.primaryKey);
}

// ... then the columns.
void configureColumns(Sheet &sheet, const PersistentColumns &columns)
{
    int column = 0;
    for (const auto &[name, descriptor] : columns) {
        if (descriptor.primaryKey)
            sheet.setColumnReadonly(column);
        if (descriptor.type == column_type::number()) {
            sheet.setColumnAsNumber(column);
            sheet.setColumnEmptyValue(column, UIValue::fromRawValue(QString(), &descriptor));
        } else if (descriptor.type == column_type::date()) {
            sheet.setColumnAsDate(column);
            sheet.setColumnEmptyValue(column, UIValue::fromRawValue(QString(), &descriptor));
        } else if (descriptor.type == column_type::reference()) {
            sheet.setColumnAsReference(
                column, {{ColumnConfig::columnReference(), descriptor.reference}, {ColumnConfig::columnCode(), name}});
        } else {
            sheet.setColumnAsText(column);
        }
        sheet.setColumnName(column, descriptor.label);
        ColumnConfig config = sheet.getColumnConfig(column);
        config.isPrimaryKey = descriptor.primaryKey;
        sheet.setColumnConfig(column, config);
        ++column;
    }
}

std::shared_ptr<Sheet> newModel()
{
    return std::make_shared<Sheet>(QStringLiteral("Orders"), QStringLiteral("Orders"), QStringLiteral("Orders"), kRows + 100);
}

QStringList columnNames(const PersistentColumns &columns)
{
    QStringList names;
    for (const auto &[name, column] : columns)
        names << name;
    return names;
}

std::shared_ptr<Sheet> buildModel(const ListDatas &datas)
{
    auto sheet = newModel();
    const QStringList names = columnNames(datas.columns);
    sheet->rowKeys.reserve(datas.lines.size());
    for (int row = 0; row < int(datas.lines.size()); ++row)
        putLine(*sheet, row, names, datas.lines[row]);
    configureColumns(*sheet, datas.columns);
    return sheet;
}

// The same model with one line alive at a time: what the process holds is the model alone.
std::shared_ptr<Sheet> buildModelLineByLine(const PersistentColumns &columns)
{
    auto sheet = newModel();
    const QStringList names = columnNames(columns);
    auto keys = std::make_shared<RowKeys>();
    sheet->rowKeys.reserve(kRows);
    for (int row = 0; row < kRows; ++row)
        putLine(*sheet, row, names, listedLine(row, columns, keys));
    configureColumns(*sheet, columns);
    return sheet;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double heapMb()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

struct Fixture {
    std::shared_ptr<Sheet> model;
    std::unique_ptr<SheetGrid> grid;
    QImage image{kGridSize, QImage::Format_ARGB32_Premultiplied};
};

Fixture *fixture = nullptr;

void paintBody()
{
    fixture->grid->viewport()->render(&fixture->image);
}

void setPercentiles(benchmark::State &state, std::vector<double> &millis)
{
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    state.counters["paints"] = double(millis.size());
}

void BM_BuildModelFromListedLines(benchmark::State &state)
{
    const ListDatas datas = listedLines(sheetColumns());
    for (auto _ : state) {
        auto model = buildModel(datas);
        benchmark::DoNotOptimize(model);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildModelFromListedLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// One pass from the top to the bottom in steps of 1 to 40 rows, a paint after each step.
void BM_ScrollTopToBottom(benchmark::State &state)
{
    QScrollBar *bar = fixture->grid->verticalScrollBar();
    QRandomGenerator steps(31);
    std::vector<double> millis;
    QElapsedTimer timer;
    for (auto _ : state) {
        bar->setValue(0);
        while (bar->value() < bar->maximum()) {
            timer.start();
            bar->setValue(bar->value() + int(steps.bounded(1, 41)) * SheetGridState::kRowHeight);
            paintBody();
            millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    setPercentiles(state, millis);
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->Iterations(1);

// Fixed steps, from the top, for a few thousand paints.
void BM_ScrollByRows(benchmark::State &state)
{
    QScrollBar *bar = fixture->grid->verticalScrollBar();
    const int step = int(state.range(0)) * SheetGridState::kRowHeight;
    std::vector<double> millis;
    QElapsedTimer timer;
    bar->setValue(0);
    for (auto _ : state) {
        timer.start();
        bar->setValue(bar->value() + step >= bar->maximum() ? 0 : bar->value() + step);
        paintBody();
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setPercentiles(state, millis);
}
BENCHMARK(BM_ScrollByRows)->Arg(1)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(2000);

// Left to right and back in the middle of the sheet, 25 px at a time.
void BM_HorizontalSweep(benchmark::State &state)
{
    QScrollBar *vertical = fixture->grid->verticalScrollBar();
    QScrollBar *horizontal = fixture->grid->horizontalScrollBar();
    vertical->setValue(vertical->maximum() / 2);
    std::vector<double> millis;
    QElapsedTimer timer;
    for (auto _ : state) {
        for (const int direction : {1, -1}) {
            for (int i = 0; i <= horizontal->maximum() / 25; ++i) {
                timer.start();
                horizontal->setValue(direction > 0 ? i * 25 : horizontal->maximum() - i * 25);
                paintBody();
                millis.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    setPercentiles(state, millis);
}
BENCHMARK(BM_HorizontalSweep)->Unit(benchmark::kMillisecond)->Iterations(5);

// The calling thread's CPU time so far.
double windowThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the loop until the search answers, sleeping between events as the application does (a loop
// that never sleeps takes a core from the workers that make the index). The longest CPU time the
// window's thread spent in one turn.
double waitForSearch(SheetGridState *grid)
{
    // Wakes the loop should nothing else come.
    QTimer awake;
    awake.start(50);
    double longest = 0;
    while (grid->searchPending()) {
        const double before = windowThreadCpuMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, windowThreadCpuMs() - before);
    }
    return longest;
}

// From the panel opened empty to the matches of a first word: the index is read from the model
// and made on workers while the window goes on. stall_cpu_ms: the longest the window's thread
// worked without a turn of its loop (the query's call, call_ms, or one turn), in its own CPU time:
// the loop sleeps between events, so a turn's wall time would hold its sleep.
void BM_FirstSearch(benchmark::State &state)
{
    SheetGridState *grid = fixture->grid->state();
    std::vector<double> millis;
    double stallCpu = 0;
    double call = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        // Closing and opening again drops the index and the query.
        if (grid->searchVisible())
            grid->toggleSearch();
        grid->toggleSearch();
        QCoreApplication::processEvents();
        timer.start();
        const double callCpu = windowThreadCpuMs();
        grid->setSearchQuery(QStringLiteral("customer"));
        call = std::max(call, double(timer.nsecsElapsed()) / 1e6);
        stallCpu = std::max(stallCpu, windowThreadCpuMs() - callCpu);
        stallCpu = std::max(stallCpu, waitForSearch(grid));
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setPercentiles(state, millis);
    state.counters["call_ms"] = call;
    state.counters["stall_cpu_ms"] = stallCpu;
    malloc_trim(0);
    state.counters["matches"] = double(grid->matches().size());
    state.counters["index_mb"] = double(grid->searchIndex()->memoryBytes()) / (1024.0 * 1024.0);
    state.counters["resident_mb"] = double(residentKb()) / 1024.0;
}
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same over a model built as the data management page builds it: its rows share the listed
// lines' cells (the fixture's model has rows of their own, as after edits).
void BM_FirstSearchOverSharedRows(benchmark::State &state)
{
    const ListDatas datas = listedLines(sheetColumns());
    auto model = newModel();
    const QStringList names = columnNames(datas.columns);
    model->shareColumns(datas.lines.front().values.keys(), names);
    for (int row = 0; row < int(datas.lines.size()); ++row) {
        const FilteredLine &line = datas.lines[row];
        std::vector<std::pair<int, QString>> labels;
        for (const auto &[column, label] : line.referenceLabels) {
            if (!label.isEmpty() && line.values.value(column))
                labels.emplace_back(int(names.indexOf(column)), label);
        }
        if (!model->shareRow(row, line.values, std::move(labels))) {
            state.SkipWithError("a row was not shared");
            return;
        }
        model->rowKeys.append(line.primaryKey);
    }
    configureColumns(*model, datas.columns);
    SheetGrid view(SheetGridParams{.sheet = model, .sheets = {model}});
    view.resize(kGridSize);
    view.show();
    QCoreApplication::processEvents();
    SheetGridState *grid = view.state();
    double call = 0;
    // What the window's thread itself spent in its longest turn: on a loaded machine a turn's
    // wall time also holds the time it waited for a core.
    double stallCpu = 0;
    std::vector<double> millis;
    QElapsedTimer timer;
    for (auto _ : state) {
        if (grid->searchVisible())
            grid->toggleSearch();
        grid->toggleSearch();
        QCoreApplication::processEvents();
        timer.start();
        const double callCpu = windowThreadCpuMs();
        grid->setSearchQuery(QStringLiteral("customer"));
        call = std::max(call, double(timer.nsecsElapsed()) / 1e6);
        stallCpu = std::max(stallCpu, windowThreadCpuMs() - callCpu);
        stallCpu = std::max(stallCpu, waitForSearch(grid));
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setPercentiles(state, millis);
    state.counters["call_ms"] = call;
    state.counters["stall_cpu_ms"] = stallCpu;
    state.counters["matches"] = double(grid->matches().size());
}
BENCHMARK(BM_FirstSearchOverSharedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// One more character typed after "customer 1", then taken back: each keystroke searches every
// row, selects the first match, starts the scroll to it and repaints the body.
void BM_SearchKeystroke(benchmark::State &state)
{
    SheetGridState *grid = fixture->grid->state();
    QLineEdit *field = fixture->grid->searchPanel()->field();
    if (!grid->searchVisible())
        grid->toggleSearch();
    field->setText(QStringLiteral("customer 1"));
    // The keystrokes below are timed with the index made.
    while (grid->searchPending())
        QCoreApplication::processEvents();
    const char digits[] = "0123456789";
    std::vector<double> millis;
    QElapsedTimer timer;
    int i = 0;
    for (auto _ : state) {
        timer.start();
        QTest::keyClick(field, digits[i++ % 10]);
        // A large sheet's search answers over a few turns of the event loop.
        while (grid->searchPending())
            QCoreApplication::processEvents();
        paintBody();
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        QTest::keyClick(field, Qt::Key_Backspace);
        while (grid->searchPending())
            QCoreApplication::processEvents();
    }
    setPercentiles(state, millis);
    state.counters["matches"] = double(grid->matches().size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

QCoro::Task<std::optional<QString>> acceptAtOnce()
{
    co_return std::nullopt;
}

// An edit of a name in the middle of the sheet, committed: the value takes the typed text, the
// callback is called and answers at once, the model takes the text, the field goes.
void BM_CommitLocalWork(benchmark::State &state)
{
    SheetGrid grid(SheetGridParams{.sheet = fixture->model,
        .sheets = {fixture->model},
        .onCellChanged = [](SheetList, std::shared_ptr<Sheet>, int, int, QString, std::optional<CustomFileState>,
                             GridCompletion) { return acceptAtOnce(); }});
    grid.resize(kGridSize);
    grid.show();
    QCoreApplication::processEvents();
    SheetGridState *gridState = grid.state();
    std::vector<double> millis;
    QElapsedTimer timer;
    int row = kRows / 2;
    for (auto _ : state) {
        state.PauseTiming();
        gridState->startEditingWithoutFocus(row, 1);
        QCoreApplication::processEvents();
        gridState->editingField()->setText(QStringLiteral("Edited ") + QString::number(row++));
        state.ResumeTiming();
        timer.start();
        spawn(gridState->stopEditing());
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setPercentiles(state, millis);
}
BENCHMARK(BM_CommitLocalWork)->Unit(benchmark::kMillisecond)->Iterations(200);

QCoro::Task<> answerHeaderAtOnce()
{
    co_return;
}

// A grid over a copy of the sheet whose header callbacks answer at once.
struct HeaderGrid {
    std::shared_ptr<Sheet> model = std::make_shared<Sheet>(*fixture->model);
    SheetGrid grid{headerParams(model)};

    static SheetGridParams headerParams(const std::shared_ptr<Sheet> &model)
    {
        const auto answer = [](SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion) {
            return answerHeaderAtOnce();
        };
        SheetGridParams params{.sheet = model, .sheets = {model}, .onRowRemoved = answer, .onColumnDeleted = answer};
        params.onColumnMoved = [](SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion) {
            return answerHeaderAtOnce();
        };
        return params;
    }

    HeaderGrid()
    {
        grid.resize(kGridSize);
        grid.show();
        QCoreApplication::processEvents();
    }

    // Runs the operation to its end, then paints the body.
    void run(QCoro::Task<> operation)
    {
        bool done = false;
        spawn([](QCoro::Task<> task, bool *finished) -> QCoro::Task<> {
            co_await std::move(task);
            *finished = true;
        }(std::move(operation), &done));
        while (!done)
            QCoreApplication::processEvents();
        grid.viewport()->render(&fixture->image);
    }
};

// Times each run of the operation (the iteration's number given) to its end, with the paint.
void timeHeaderOperation(benchmark::State &state, const std::function<QCoro::Task<>(SheetGridState &, int)> &operation)
{
    HeaderGrid header;
    std::vector<double> millis;
    QElapsedTimer timer;
    int iteration = 0;
    for (auto _ : state) {
        timer.start();
        header.run(operation(*header.grid.state(), iteration++));
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setPercentiles(state, millis);
}

// "Remove Row" on row 10 of the 100,000: every row below moves up one row in the model.
void BM_HeaderRowRemoval(benchmark::State &state)
{
    timeHeaderOperation(state, [](SheetGridState &grid, int) { return grid.performRowRemoval(grid.rowTarget(10)); });
}
BENCHMARK(BM_HeaderRowRemoval)->Unit(benchmark::kMillisecond)->Iterations(10);

// "Delete Column" (confirmed) on column 3: the later columns' cells move left in every row.
void BM_HeaderColumnDeletion(benchmark::State &state)
{
    timeHeaderOperation(
        state, [](SheetGridState &grid, int) { return grid.performColumnDeletion(grid.columnTarget(3)); });
}
BENCHMARK(BM_HeaderColumnDeletion)->Unit(benchmark::kMillisecond)->Iterations(5);

// "Move Right" then "Move Left" on column 3: two columns exchange their cells in every row.
void BM_HeaderColumnMove(benchmark::State &state)
{
    timeHeaderOperation(state, [](SheetGridState &grid, int iteration) {
        return iteration % 2 == 0 ? grid.performColumnMove(grid.columnTarget(3), QStringLiteral("right"))
                                  : grid.performColumnMove(grid.columnTarget(4), QStringLiteral("left"));
    });
}
BENCHMARK(BM_HeaderColumnMove)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    malloc_trim(0);
    const long baseKb = residentKb();
    const double baseHeap = heapMb();
    Fixture data;
    data.model = buildModelLineByLine(sheetColumns());
    malloc_trim(0);
    const long modelKb = residentKb();
    const double modelHeap = heapMb() - baseHeap;

    data.grid = std::make_unique<SheetGrid>(SheetGridParams{.sheet = data.model, .sheets = {data.model}});
    data.grid->state()->setOpenerFactory([](SheetGridState &, ColumnType, int, int) -> CellOpener { return [] {}; });
    data.grid->resize(kGridSize);
    data.grid->show();
    QCoreApplication::processEvents();
    fixture = &data;
    paintBody();
    malloc_trim(0);
    const long paintedKb = residentKb();

    // The page's way: every line listed first, then the model built from them.
    auto datas = std::make_unique<ListDatas>(listedLines(sheetColumns()));
    QElapsedTimer timer;
    timer.start();
    auto fromLines = buildModel(*datas);
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;
    fromLines.reset();
    datas.reset();
    malloc_trim(0);

    std::printf("resident before the model: %.1f MB\n", baseKb / 1024.0);
    std::printf("resident with the model (%d rows x 10 columns): %.1f MB; the model's heap: %.1f MB\n", kRows,
        modelKb / 1024.0, modelHeap);
    std::printf("resident with the model built and painted: %.1f MB\n", paintedKb / 1024.0);
    std::printf("model built from %d listed lines in %.0f ms\n", kRows, buildMs);

    benchmark::RunSpecifiedBenchmarks();
    malloc_trim(0);
    std::printf("resident after the benchmarks: %.1f MB\n",
        residentKb() / 1024.0);
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
