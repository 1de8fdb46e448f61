// The log viewer's refresh with a full ring (1,001 lines of 120 characters), shown offscreen in a
// window of 880 × 620 pixels:
// - the refresh as the loop runs it: the ring read, the whole text set again and the view moved
//   to its last line;
// - the same followed by painting the view, as the next frame does.
// Ten refreshes a second must stay a small share of the event loop.

#include "settings/view_debug_widget.h"
#include "utils/logger.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace tabulon;

namespace {

constexpr int kLines = 1001;
constexpr int kLineLength = 120;

ViewDebugWidget *viewer = nullptr;

void fillRing()
{
    Logger::setConsoleOutput(false);
    Logger::resetForTesting();
    for (int i = 0; i < kLines; ++i) {
        QString line = QStringLiteral("12:00:00:%1 [debug] ").arg(i % 1000, 3, 10, QLatin1Char('0'));
        line += QStringLiteral("step %1 of the synchronisation pass; ").arg(i);
        while (line.size() < kLineLength)
            line += QLatin1Char('x');
        Logger::storeMsg(line.left(kLineLength));
    }
}

void BM_Refresh(benchmark::State &state)
{
    for (auto _ : state) {
        viewer->rebuild(true);
        benchmark::DoNotOptimize(viewer->view()->verticalScrollBar()->value());
    }
    state.counters["lines"] = double(viewer->view()->document()->blockCount());
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

void BM_RefreshAndPaint(benchmark::State &state)
{
    for (auto _ : state) {
        viewer->rebuild(true);
        viewer->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_RefreshAndPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fillRing();
    ViewDebugWidget widget;
    // The loop is not wanted here: each refresh is made by the benchmark.
    widget.stopThread();
    widget.resize(880, 620);
    widget.show();
    QCoreApplication::processEvents();
    viewer = &widget;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    viewer = nullptr;
    return 0;
}
