// Undo, then redo, of a sheet's deletion against the local service on loopback: a sheet of 10,000
// rows whose deletion removed 10,000 rows in cascade from two child sheets (5,000 each, every
// one followed by a row that stays, its anchor). The undo recreates the sheet with its rows and
// puts the cascaded rows back before their anchors; the redo reads the child sheets again and
// deletes the sheet with those rows. Each is one batch.
//
// Reported for each: the whole undo or redo (journal pass, replay, refresh), the service's own
// time in it (from its log) and the client's, the batches sent, their operations and the size of
// their operations' JSON. TABULON_BENCH_ROWS sets the rows of the deleted sheet (default 10,000).

#include "parser/parser.h"
#include "service_bench.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/recording_back_store.h"

#include <QElapsedTimer>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::column;
using tabulon::bench::openedStore;
using tabulon::bench::serviceMilliseconds;
using tabulon::bench::sheetIdOf;
using tabulon::bench::sheetOf;
using tabulon::bench::threadCpuMilliseconds;

namespace {

const QString kOrders = QStringLiteral("Orders");
const QString kLines = QStringLiteral("Lines");
const QString kPayments = QStringLiteral("Payments");
constexpr auto kLong = std::chrono::minutes(10);

MetaDatas structure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kOrders, sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("NAME"))})});
    for (const QString &child : {kLines, kPayments})
        metadata.sheets.insert({child, sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("ORDER"), kOrders, true),
                                                column(QStringLiteral("VALUE"))})});
    return metadata;
}

int deletedRows()
{
    return qEnvironmentVariableIsSet("TABULON_BENCH_ROWS") ? tabulon::bench::rowCount() : 10000;
}

// Orders O0…; each child sheet: a cascading row on its own order, then a row that stays.
void fill(const std::shared_ptr<CloudAccount> &account, qint64 spreadsheetId, int rows)
{
    batch(account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(structure()), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kOrders, spreadsheetId), BatchOperation::createSheet(kLines, spreadsheetId),
           BatchOperation::createSheet(kPayments, spreadsheetId)});
    const qint64 ordersId = sheetIdOf(account, spreadsheetId, kOrders);
    const qint64 linesId = sheetIdOf(account, spreadsheetId, kLines);
    const qint64 paymentsId = sheetIdOf(account, spreadsheetId, kPayments);
    QList<QStringList> orders;
    QList<QStringList> lines;
    QList<QStringList> payments;
    for (int i = 0; i < rows; ++i) {
        orders.append({QStringLiteral("O%1").arg(i), QStringLiteral("Order %1").arg(i)});
        QList<QStringList> &child = i % 2 == 0 ? lines : payments;
        child.append({QStringLiteral("C%1").arg(i), QStringLiteral("O%1").arg(i), QString::number(i)});
        child.append({QStringLiteral("K%1").arg(i), QString(), QString::number(i)});
    }
    batch(account, spreadsheetId,
          {BatchOperation::appendRows(orders, ordersId), BatchOperation::appendRows(lines, linesId),
           BatchOperation::appendRows(payments, paymentsId)});
}

struct Measure {
    double totalMs = 0;
    double serviceMs = 0;
    double cpuMs = 0;
    double batches = 0;
    double operations = 0;
    double jsonBytes = 0;
};

// Runs the undo or the redo and adds its figures to `measure`.
void measured(benchmark::State &state, const LocalService &svc, RecordingBackStore &recording,
              const std::function<QCoro::Task<>()> &replay, Measure &measure)
{
    recording.batches.clear();
    const std::size_t mark = svc.log().size();
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuBefore = threadCpuMilliseconds();
    state.ResumeTiming();
    runTask(replay(), kLong);
    state.PauseTiming();
    measure.cpuMs += threadCpuMilliseconds() - cpuBefore;
    measure.totalMs += double(elapsed.elapsed());
    measure.serviceMs += serviceMilliseconds(svc, mark);
    measure.batches += double(recording.batches.size());
    for (const SentBatch &sent : recording.batches) {
        measure.operations += double(sent.operations.size());
        for (const QString &operation : sent.operations)
            measure.jsonBytes += double(operation.toUtf8().size());
    }
}

qsizetype serviceRowCount(AsyncStore &store, const QString &sheet)
{
    return runTask(store.backStore()->getRawSheet(sheet), kLong).size();
}

void BM_UndoRedoSheetDeleteWithCascade(benchmark::State &state)
{
    const int rows = deletedRows();
    const tabulon::bench::BenchService bench;
    const LocalService &svc = bench.svc;
    const LocalService::User &user = bench.user;
    const std::shared_ptr<CloudAccount> &account = bench.account;
    const std::shared_ptr<BackStoreGlobalState> &globalState = bench.globalState;

    Measure undo;
    Measure redo;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 spreadsheetId = svc.createSpreadsheet(user.token, "Bench " + std::to_string(++iteration));
        fill(account, spreadsheetId, rows);
        const auto recording = std::make_shared<RecordingBackStore>(globalState);
        const std::shared_ptr<AsyncStore> store =
            openedStore(recording, spreadsheetId, AsyncStore::LocalFiles::memory, kLong);
        runTask(store->deleteSheet(kOrders), kLong);
        const QList<UndoableOperation> &history = store->snapshotManager().operations();
        if (history.size() != 1 || history.first().entities.size() != rows)
            state.SkipWithError("the deletion did not record every cascaded row");

        measured(state, svc, *recording, [store] { return store->undo(); }, undo);
        if (serviceRowCount(*store, kOrders) != rows
            || serviceRowCount(*store, kLines) + serviceRowCount(*store, kPayments) != 2 * rows)
            state.SkipWithError("the undo did not bring every row back");

        measured(state, svc, *recording, [store] { return store->redo(); }, redo);
        if (serviceRowCount(*store, kLines) + serviceRowCount(*store, kPayments) != rows
            || store->metaDatasCache()->metaDatas.sheets.contains(kOrders))
            state.SkipWithError("the redo did not delete the sheet and its cascaded rows");
        store->stop();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    const auto report = [&](const char *name, const Measure &m) {
        const std::string prefix(name);
        state.counters[prefix + "_ms"] = m.totalMs / n;
        state.counters[prefix + "_service_ms"] = m.serviceMs / n;
        state.counters[prefix + "_client_ms"] = (m.totalMs - m.serviceMs) / n;
        state.counters[prefix + "_client_cpu_ms"] = m.cpuMs / n;
        state.counters[prefix + "_batches"] = m.batches / n;
        state.counters[prefix + "_operations"] = m.operations / n;
        state.counters[prefix + "_json_kB"] = m.jsonBytes / n / 1000.0;
    };
    report("undo", undo);
    report("redo", redo);
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_UndoRedoSheetDeleteWithCascade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
