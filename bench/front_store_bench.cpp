// The facade's reads at the scale of a 100,000-row sheet, the store loaded from local copies (the
// service unavailable throughout; files under the temporary directory, or TABULON_BENCH_DIR):
// - loadList of a view with a two-clause condition that most rows pass, sorted on a reference
//   column, over rows with two reference columns whose referenced rows are labelled through a
//   reference of their own: through FrontStore::loadList, whose lines are copies (arg 0), and as
//   the list page asks for it, lines sharing the cached cells (arg 1). Counter held_B_per_line:
//   the heap that one more such list takes while it is held, per line;
// - the same list made by a hand loop over the cached rows, the baseline that loadList is held
//   to: the condition read by slot, the lines as row indices, each referenced row's label built
//   once, the indices sorted on the client's label;
// - loadListForEdition of the spreadsheet, whose 100,000-row sheet has two computed columns, one
//   a forward join: with the cache of computed values emptied first (arg 0) or left warm (arg 1);
// - getSuggestions on a 100,000-row target: with the pairing constraint of the source column
//   (arg 1: every candidate checked), and with a link column and a parent key (arg 2: every
//   candidate's pairing for the link column asked).

#include "model/sheet_datas.h"
#include "orders_world.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"
#include "store/front/reference_labels.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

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
        QCoro::waitFor(FrontStoreAccess::store(*facade)->waitForStoreCachesAvailable());
    }
    ~Opened()
    {
        FrontStoreAccess::store(*facade)->stop();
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
    const bool shared = state.range(0) == 1;
    qsizetype lines = 0;
    const auto load = [&facade, shared] {
        const LoadListOptions options{.sort = true};
        if (shared) {
            front_parts::ListRequest request;
            request.index = 0;
            request.options = options;
            request.sharesCells = true;
            return QCoro::waitFor(front_parts::loadList(FrontStoreAccess::store(facade), std::move(request)));
        }
        return QCoro::waitFor(facade.loadList(std::nullopt, 0, QString(), Context(), options));
    };
    for (auto _ : state) {
        ListDatas list = load();
        // The screen keeps the list: its release is not part of the load.
        state.PauseTiming();
        lines = list.lines.size();
        list = ListDatas();
        state.ResumeTiming();
    }
    state.counters["lines"] = double(lines);
    // What a held list weighs per line: the heap in use while it is held, above that without it.
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return double(info.uordblks + info.hblkhd);
    };
    const double before = inUse();
    ListDatas held = load();
    state.counters["held_B_per_line"] = (inUse() - before) / double(held.lines.size());
}

// The view's list by hand: what loadList does for it, with nothing general about it.
void BM_LoadListHandLoop(benchmark::State &state)
{
    const std::shared_ptr<AsyncStore> store = FrontStoreAccess::store(*opened().facade);
    const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(QStringLiteral("Orders"));
    const std::shared_ptr<RowKeys> keys = datas->rows().front().keys();
    const int amount = keys->indexOf(QStringLiteral("AMOUNT"));
    const int status = keys->indexOf(QStringLiteral("STATUS"));
    const int client = keys->indexOf(QStringLiteral("Client"));
    const int owner = keys->indexOf(QStringLiteral("Owner"));
    const QString cancelled = QStringLiteral("cancelled");
    qsizetype lines = 0;
    for (auto _ : state) {
        const std::shared_ptr<const MetaDatasCache> metadata = QCoro::waitFor(store->waitForMetadatas());
        ReferenceLabels labels(store, metadata);
        ReferenceLabels::SheetLabels &clients = labels.labelsOf(QStringLiteral("Clients"));
        ReferenceLabels::SheetLabels &owners = labels.labelsOf(QStringLiteral("Owners"));
        // Per referenced row: its label, and for clients the rank of the label's lowered text.
        QHash<QString, int> clientRank;
        QStringList clientLabels;
        QHash<QString, QString> ownerLabel;
        std::vector<int> indices;
        std::vector<int> ranks;
        const auto &rows = datas->rows();
        for (int index = 0; index < int(rows.size()); ++index) {
            const RowValues &row = rows[size_t(index)];
            const auto amountValue = row.valueAt(amount);
            const auto statusValue = row.valueAt(status);
            if (!amountValue || amountValue->text().toDouble() <= 10)
                continue;
            if (statusValue && statusValue->text() == cancelled)
                continue;
            const auto clientValue = row.valueAt(client);
            const auto ownerValue = row.valueAt(owner);
            const QString clientKey = clientValue ? clientValue->text() : QString();
            const QString ownerKey = ownerValue ? ownerValue->text() : QString();
            auto known = clientRank.constFind(clientKey);
            if (known == clientRank.cend()) {
                clientLabels.append(labels.labelOf(clients, clientKey));
                known = clientRank.insert(clientKey, int(clientLabels.size()) - 1);
            }
            auto ownerKnown = ownerLabel.constFind(ownerKey);
            if (ownerKnown == ownerLabel.cend())
                ownerKnown = ownerLabel.insert(ownerKey, labels.labelOf(owners, ownerKey));
            indices.push_back(index);
            ranks.push_back(*known);
        }
        // Rank the distinct labels once, then sort the indices on the ranks.
        std::vector<int> order(size_t(clientLabels.size()));
        std::iota(order.begin(), order.end(), 0);
        QStringList lowered;
        for (const QString &label : clientLabels)
            lowered.append(label.toLower());
        std::sort(order.begin(), order.end(), [&](int a, int b) { return lowered[a] < lowered[b]; });
        std::vector<int> rankOf(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            rankOf[size_t(order[i])] = int(i);
        std::vector<size_t> sorted(indices.size());
        std::iota(sorted.begin(), sorted.end(), size_t(0));
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](size_t a, size_t b) { return rankOf[size_t(ranks[a])] < rankOf[size_t(ranks[b])]; });
        benchmark::DoNotOptimize(sorted.data());
        lines = qsizetype(sorted.size());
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
            FrontStoreAccess::store(facade)->_clearVirtualColumns();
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

BENCHMARK(BM_LoadList)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListHandLoop)->Iterations(10)->Unit(benchmark::kMillisecond);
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
