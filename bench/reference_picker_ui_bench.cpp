// The grid's reference picker over the 100,000 tasks of the "Orders" world (open_orders_world.h),
// offscreen, the store started from its local copies (the service's answers play no part):
// - BM_OpenerToFirstPaintedCandidates: the Task cell of a "Visits" row naming client c5 (the
//   pairing rule keeps the tasks of that client: 100 of 100,000), from the opener's call to the
//   picker painted with its first candidates. Counters: open_median_ms, open_p95_ms, and the same
//   for the store's getSuggestions with that source alone (suggestions_*), its share of the open.
// - BM_ChosenRowToPaintedLabel: a candidate chosen in the open picker, from the choice to the grid
//   painted with the label (the page's callback answers at once). Counters: commit_median_ms,
//   commit_p95_ms.

#include "data_editor/viewer/cells/cell_openers.h"
#include "store/front/form_suggestion_item.h"
#include "widgets/reference/reference_dialog.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/viewer_grid.h"
#include "open_orders_world.h"
#include "store/front/front_store.h"
#include "utils/logger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace tabulon;

namespace {

constexpr int kTaskColumn = 1;
constexpr int kClientColumn = 2;

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, size_t(share * double(values.size())));
    return values.at(at);
}

void render(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    widget->render(&painter);
}

QCoro::Task<std::optional<QString>> answerAtOnce(SheetList, std::shared_ptr<Sheet>, int, int, QString,
                                                 std::optional<CustomFileState>, GridCompletion)
{
    co_return std::nullopt;
}

// A "Visits" grid whose first row names client c5, shown in a window with the page's openers.
struct VisitsGrid {
    explicit VisitsGrid(const std::shared_ptr<FrontStore> &store)
    {
        model = std::make_shared<Sheet>(QStringLiteral("Visits"), QStringLiteral("Visits"), QStringLiteral("Visits"), 50);
        model->setColumnAsText(0);
        ColumnConfig key = model->getColumnConfig(0);
        key.isPrimaryKey = true;
        model->setColumnConfig(0, key);
        model->setColumnAsReference(kTaskColumn, {{ColumnConfig::columnReference(), QStringLiteral("Tasks")},
                                                  {ColumnConfig::columnCode(), QStringLiteral("Task")}});
        model->setColumnAsReference(kClientColumn, {{ColumnConfig::columnReference(), QStringLiteral("Clients")},
                                                    {ColumnConfig::columnCode(), QStringLiteral("Client")}});
        model->setCell(0, 0, UIValue(QStringLiteral("v1")));
        model->setCell(0, kClientColumn, UIValue(QStringLiteral("c5")), QStringLiteral("Client 5"));
        model->rowKeys.append(QStringLiteral("v1"));
        window.resize(1024, 720);
        grid = new SheetGrid({.sheet = model, .sheets = {model}, .onCellChanged = answerAtOnce, .store = store.get()},
                             &window);
        grid->resize(window.size());
        grid->state()->setOpenerFactory(CellOpeners::factory(store));
        window.show();
        QCoreApplication::processEvents();
    }

    ReferenceDialog *picker() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<ReferenceDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // Opens the picker and waits for its candidates, painted.
    ReferenceDialog *open() const
    {
        grid->state()->opener(ColumnType::reference, cellKey(0, kTaskColumn))();
        ReferenceDialog *dialog = nullptr;
        bench::runUntil([&] { return (dialog = picker()) && !dialog->field()->loading(); });
        QCoreApplication::processEvents();
        render(dialog);
        return dialog;
    }
    void close(ReferenceDialog *dialog) const
    {
        if (dialog)
            dialog->reject();
        bench::runUntil([&] { return picker() == nullptr; });
        QCoreApplication::processEvents();
    }

    QWidget window;
    std::shared_ptr<Sheet> model;
    SheetGrid *grid = nullptr;
};

void BM_OpenerToFirstPaintedCandidates(benchmark::State &state)
{
    bench::OpenOrdersWorld world;
    VisitsGrid visits(world.front);
    SuggestionSource source;
    source.sourceSheet = QStringLiteral("Visits");
    source.sourceColumn = QStringLiteral("Task");
    source.otherValues = QHash<QString, QString>{{QStringLiteral("Client"), QStringLiteral("c5")}};
    source.sourceRowKey = QStringLiteral("v1");
    std::vector<double> opens;
    std::vector<double> suggestions;
    int candidates = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ReferenceDialog *dialog = visits.open();
        opens.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        candidates = int(dialog->field()->allCandidates().size());
        visits.close(dialog);
        timer.restart();
        QCoro::waitFor(world.front->getSuggestions(QStringLiteral("Tasks"), source));
        suggestions.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    state.counters["open_median_ms"] = percentile(opens, 0.5);
    state.counters["open_p95_ms"] = percentile(opens, 0.95);
    state.counters["suggestions_median_ms"] = percentile(suggestions, 0.5);
    state.counters["suggestions_p95_ms"] = percentile(suggestions, 0.95);
    state.counters["candidates"] = candidates;
}

void BM_ChosenRowToPaintedLabel(benchmark::State &state)
{
    bench::OpenOrdersWorld world;
    VisitsGrid visits(world.front);
    std::vector<double> commits;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ReferenceDialog *dialog = visits.open();
        const int row = turn++ % int(dialog->field()->shownCandidates().size());
        const QString label = dialog->field()->shownCandidates().at(row).label;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        dialog->field()->choose(row);
        bench::runUntil([&] { return visits.model->getCellReferenceLabel(0, kTaskColumn) == label; });
        QCoreApplication::processEvents();
        render(visits.grid->viewport());
        commits.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        visits.close(nullptr);
        state.ResumeTiming();
    }
    state.counters["commit_median_ms"] = percentile(commits, 0.5);
    state.counters["commit_p95_ms"] = percentile(commits, 0.95);
}

} // namespace

BENCHMARK(BM_OpenerToFirstPaintedCandidates)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChosenRowToPaintedLabel)->Iterations(40)->Unit(benchmark::kMillisecond);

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
