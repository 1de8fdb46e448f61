// The facade's reads at the scale of a 100,000-row sheet, the store loaded from local copies (the
// service unavailable throughout; files under the temporary directory, or TABULON_BENCH_DIR):
// - loadList of a view with a two-clause condition that most rows pass, sorted on a reference
//   column, over rows with two reference columns whose referenced rows are labelled through a
//   reference of their own;
// - loadListForEdition of the spreadsheet, whose 100,000-row sheet has two computed columns, one
//   a forward join: with the cache of computed values emptied first (arg 0) or left warm (arg 1);
// - getSuggestions on a 100,000-row target: with the pairing constraint of the source column
//   (arg 1: every candidate checked), and with a link column and a parent key (arg 2: every
//   candidate's pairing for the link column asked).

#include "orders_world.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;

namespace {

using namespace tabulon::bench;

// The spreadsheet's facade over its local copies, every sheet loaded.
struct Opened {
    QTemporaryDir dir{qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath()) + QStringLiteral("/front-bench-XXXXXX")};
    std::shared_ptr<CloudBackStore> backStore =
        std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    std::unique_ptr<FrontStore> facade;

    Opened()
    {
        AppDirs::setApplicationSupportDirForTesting(dir.path());
        {
            FileStore files(kSpreadsheet);
            writeWorld(files);
        }
        facade = std::make_unique<FrontStore>(backStore);
        facade->loadSheet(FileItem{kSpreadsheet}, AsyncStore::LocalFiles::disk);
        QCoro::waitFor(facade->store()->waitForStoreCachesAvailable());
    }
    ~Opened()
    {
        facade->store()->stop();
        AppDirs::setApplicationSupportDirForTesting(QString());
    }
};

Opened &opened()
{
    static Opened instance;
    return instance;
}

void BM_LoadList(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    qsizetype lines = 0;
    for (auto _ : state) {
        const LoadListOptions options{.sort = true};
        ListDatas list = QCoro::waitFor(facade.loadList(std::nullopt, 0, QString(), Context(), options));
        // The screen keeps the list: its release is not part of the load.
        state.PauseTiming();
        lines = list.lines.size();
        list = ListDatas();
        state.ResumeTiming();
    }
    state.counters["lines"] = double(lines);
}

void BM_LoadListForEdition(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    const bool warm = state.range(0) == 1;
    QCoro::waitFor(facade.loadListForEdition());
    qsizetype lines = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            facade.store()->_clearVirtualColumns();
            state.ResumeTiming();
        }
        OrderedMap<QString, ListDatas> lists = QCoro::waitFor(facade.loadListForEdition());
        state.PauseTiming();
        lines = lists.at(QStringLiteral("Orders")).lines.size();
        lists.clear();
        state.ResumeTiming();
    }
    state.counters["order_lines"] = double(lines);
}

void BM_GetSuggestions(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    const bool pairing = state.range(0) == 1;
    const bool link = state.range(0) >= 2;
    SuggestionSource source;
    QString target = QStringLiteral("Tasks");
    if (pairing) {
        // A line's order must be of the line's client.
        target = QStringLiteral("Orders");
        source.sourceSheet = QStringLiteral("Lines");
        source.sourceColumn = QStringLiteral("Order");
        source.otherValues = OtherReferenceValues{{QStringLiteral("Client"), QStringLiteral("c7")}};
    }
    if (state.range(0) == 3) {
        source.sourceSheet = QStringLiteral("Visits");
        source.sourceColumn = QStringLiteral("Task");
        source.otherValues = OtherReferenceValues{{QStringLiteral("Client"), QStringLiteral("c7")}};
    }
    if (link) {
        source.linkColumn = QStringLiteral("Owner");
        source.parentKey = QStringLiteral("w7");
    }
    qsizetype items = 0;
    for (auto _ : state)
        items = QCoro::waitFor(facade.getSuggestions(target, source)).size();
    state.counters["items"] = double(items);
}

} // namespace

BENCHMARK(BM_LoadList)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListForEdition)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSuggestions)->Arg(1)->Arg(2)->Arg(3)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
