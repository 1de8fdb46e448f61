// The reference suggestion field and dialog over the 100,000 rows of the "Tasks" sheet of the
// "Orders" world (orders_world.h), the store started from the local copies before the clock runs,
// offscreen:
// - BM_KeystrokeIn100kField: one key typed into a field that holds the 100,000 candidates, through
//   the filter, the model's update and the field painted into an image. Counters:
//   keystroke_median_ms, keystroke_p99_ms, keystrokes.
// - BM_OpenDialogToFirstPaintedCandidates/0: the dialog without a source, from its making to its
//   first painted candidates; /1: the same while linking to the owner "w1" (link column "Owner",
//   every task's Owner being empty).

#include "widgets/reference/reference_dialog.h"
#include "open_orders_world.h"
#include "utils/logger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace tabulon;

namespace {

const QString kTasks = QStringLiteral("Tasks");
constexpr QSize kFieldSize(500, 576);

void render(QWidget *widget, QImage &image)
{
    QPainter painter(&image);
    widget->render(&painter);
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, size_t(share * double(values.size())));
    return values.at(at);
}

void BM_KeystrokeIn100kField(benchmark::State &state)
{
    bench::OpenOrdersWorld world;
    ReferenceSuggestionFieldParams params;
    params.store = world.front;
    params.targetSheet = kTasks;
    ReferenceSuggestionField field(std::move(params));
    field.resize(kFieldSize);
    field.show();
    bench::runUntil([&] { return !field.loading(); });
    QImage image(kFieldSize, QImage::Format_ARGB32_Premultiplied);
    render(&field, image);
    // Typed, then taken back: the filter grows and shrinks over the whole list.
    const QString typed = QStringLiteral("task 12");
    std::vector<double> keystrokes;
    int position = 0;
    bool typing = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (typing)
            QTest::keyClick(field.searchField(), typed.at(position).toLatin1());
        else
            QTest::keyClick(field.searchField(), Qt::Key_Backspace);
        QCoreApplication::processEvents();
        render(&field, image);
        keystrokes.push_back(double(timer.nsecsElapsed()) / 1e6);
        position += typing ? 1 : -1;
        if (position == typed.size() || position == 0)
            typing = !typing;
    }
    state.counters["keystroke_median_ms"] = percentile(keystrokes, 0.5);
    state.counters["keystroke_p99_ms"] = percentile(keystrokes, 0.99);
    state.counters["keystrokes"] = double(keystrokes.size());
    state.counters["candidates"] = double(field.allCandidates().size());
}

void BM_OpenDialogToFirstPaintedCandidates(benchmark::State &state)
{
    bench::OpenOrdersWorld world;
    QWidget window;
    window.resize(1024, 720);
    window.show();
    QImage image(kFieldSize, QImage::Format_ARGB32_Premultiplied);
    const bool linking = state.range(0) == 1;
    int candidates = 0;
    for (auto _ : state) {
        ReferenceDialogParams params;
        params.store = world.front;
        params.targetSheet = kTasks;
        if (linking) {
            params.linkColumn = QStringLiteral("Owner");
            params.parentRowId = QStringLiteral("w1");
        }
        auto *dialog = new ReferenceDialog(std::move(params), &window);
        dialog->show();
        bench::runUntil([&] { return !dialog->field()->loading(); });
        QCoreApplication::processEvents();
        render(dialog, image);
        state.PauseTiming();
        candidates = int(dialog->field()->allCandidates().size());
        delete dialog;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["candidates"] = candidates;
}

} // namespace

BENCHMARK(BM_KeystrokeIn100kField)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDialogToFirstPaintedCandidates)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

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
