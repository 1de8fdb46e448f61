// A sheet's deletion against the local service on loopback: a sheet of 100,000 rows whose rows a
// 100,000-row child sheet refers to through a cascade-delete column, so that the deletion plans,
// records for undo and deletes 200,000 rows in one batch, then rewrites the structure and
// refreshes.
//
// Reported: the whole deletion (journal, reads, plan, undo capture, batch, refresh); the service's
// own time in it (from its log) and the client's; and the local share, measured on the same store
// just before the deletion: the reads of the sheet from the service (as lists, then as rows to
// plan over), and the plan with the undo capture.
// TABULON_BENCH_ROWS sets the rows of each sheet (default 100,000).

#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "support/local_service.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>


using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::openedStore;
using tabulon::bench::serviceMilliseconds;
using tabulon::bench::column;
using tabulon::bench::rowCount;
using tabulon::bench::sheetIdOf;
using tabulon::bench::sheetOf;
using tabulon::bench::threadCpuMilliseconds;

namespace {

const QString kParents = QStringLiteral("Parents");
const QString kChildren = QStringLiteral("Children");
constexpr auto kLong = std::chrono::minutes(10);

MetaDatas structure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kParents, sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("NAME"))})});
    metadata.sheets.insert({kChildren, sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("PARENT"), kParents, true),
                                                column(QStringLiteral("VALUE"))})});
    return metadata;
}

void BM_DeleteSheetWithCascade(benchmark::State &state)
{
    const int rows = rowCount();
    const tabulon::bench::BenchService bench;
    const LocalService &svc = bench.svc;
    const LocalService::User &user = bench.user;
    const std::shared_ptr<CloudAccount> &account = bench.account;
    const std::shared_ptr<BackStoreGlobalState> &globalState = bench.globalState;

    double totalMs = 0;
    double serviceMs = 0;
    double cpuMs = 0;
    double readsMs = 0;
    double localMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 spreadsheetId = svc.createSpreadsheet(user.token, "Bench " + std::to_string(++iteration));
        batch(account, spreadsheetId,
              {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
               BatchOperation::appendRowsByName(Parser().formatMetadatas(structure()), QStringLiteral("_METADATAS")),
               BatchOperation::createSheet(kParents, spreadsheetId), BatchOperation::createSheet(kChildren, spreadsheetId)});
        const qint64 parentsId = sheetIdOf(account, spreadsheetId, kParents);
        const qint64 childrenId = sheetIdOf(account, spreadsheetId, kChildren);
        constexpr int kChunk = 10000;
        for (int start = 0; start < rows; start += kChunk) {
            QList<QStringList> parents;
            QList<QStringList> children;
            for (int i = start; i < std::min(rows, start + kChunk); ++i) {
                parents.append({QStringLiteral("P%1").arg(i), QStringLiteral("Parent %1").arg(i)});
                children.append({QStringLiteral("C%1").arg(i), QStringLiteral("P%1").arg(i), QString::number(i)});
            }
            batch(account, spreadsheetId,
                  {BatchOperation::appendRows(parents, parentsId), BatchOperation::appendRows(children, childrenId)});
        }

        const std::shared_ptr<AsyncStore> store =
            openedStore(globalState, spreadsheetId, AsyncStore::LocalFiles::memory, kLong);
        const MetaDatas metadata = runTask(store->getMetadatas());

        // The local share, on the same store and rows as the deletion below.
        QElapsedTimer phase;
        phase.start();
        runTask(store->backStore()->getRawSheet(kParents), kLong);
        runTask(store->loadBackstoreDatas(metadata, kParents), kLong);
        readsMs += double(phase.elapsed());
        phase.restart();
        // The same reads again, as warm as the deletion meets them, then the plan and the capture.
        const AsyncStore::SheetDeletion deletion = runTask(store->prepareSheetDeletion(metadata, kParents), kLong);
        localMs += double(phase.elapsed());
        if (deletion.items.size() != 2 * rows || deletion.entities.size() != rows)
            state.SkipWithError("the plan does not hold every row");
        const std::size_t mark = svc.log().size();
        state.ResumeTiming();

        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuMilliseconds();
        runTask(store->deleteSheet(kParents), kLong);
        cpuMs += threadCpuMilliseconds() - cpuBefore;
        totalMs += double(elapsed.elapsed());

        state.PauseTiming();
        serviceMs += serviceMilliseconds(svc, mark);
        const QList<UndoableOperation> &undo = store->snapshotManager().operations();
        if (undo.size() != 1 || undo.first().entities.size() != rows || undo.first().sheet->rows.size() != rows)
            state.SkipWithError("the undo entry does not hold every row");
        store->stop();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["service_ms"] = serviceMs / n;
    state.counters["client_ms"] = (totalMs - serviceMs) / n;
    state.counters["client_cpu_ms"] = cpuMs / n;
    state.counters["reads_ms"] = readsMs / n;
    state.counters["local_ms"] = localMs / n;
    state.counters["plan_undo_ms"] = (localMs - readsMs) / n;
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_DeleteSheetWithCascade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
