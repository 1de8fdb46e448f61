// Batch writes against the local service on loopback.
//
// Import: 10,000 rows added to "Orders" (a unique number, a reference to "Clients") while a
// 100,000-row "Lines" sheet pairs its "Order" and "Client" references through "Clients", so that
// every imported row is checked for uniqueness and pairing. Removal: every row of a 100,000-row
// sheet with a 100,000-row child sheet that cascades from it.
//
// Reported: the whole operation (journal, reads, checks or plan, undo, request, refresh), the
// service's own time in it (from its log), the client's share and this thread's CPU time.
// TABULON_BENCH_ROWS sets the rows of the large sheets (default 100,000; the import takes a tenth).

#include "parser/parser.h"
#include "service_bench.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/strict_csv.h"

#include <QElapsedTimer>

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

// The limit given to openedStore and to the store tasks below, each of which may handle whole
// sheets of 100,000 rows by default.
constexpr auto kLong = std::chrono::minutes(10);

// One signed-in user on a service of its own, shared by the iterations of a benchmark. The service
// is declared first, so it is built before anything that needs its port and destroyed last, after
// the account and the global state.
struct Bench {
    LocalService svc;
    LocalService::User user;
    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();

    Bench()
    {
        // The port goes into the environment before the URL service is reset and the user signs
        // in, so that no call of the account is made without it.
        qputenv(UrlService::kTestPortVariable, QByteArray::number(svc.port()));
        UrlService::resetForTesting();
        user = svc.createUser("bench@example.com");
        account = signedInAccount(user);
        globalState->setOnline(true);
        globalState->setAccount(account);
    }

    // A spreadsheet with the structure and the sheets' rows, sent in chunks.
    qint64 publish(const std::string &name, const MetaDatas &metadata,
                   const QList<std::pair<QString, QList<QStringList>>> &sheets)
    {
        const qint64 spreadsheetId = svc.createSpreadsheet(user.token, name);
        // Operations of one batch depend on their order: _METADATAS has to be created before rows
        // are appended to it. That append goes by name because the sheet's id cannot be known
        // until the batch has run.
        QList<BatchOperation> create{
            BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
            BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), QStringLiteral("_METADATAS"))};
        for (const auto &[sheet, rows] : sheets)
            create.append(BatchOperation::createSheet(sheet, spreadsheetId));
        batch(account, spreadsheetId, create);
        for (const auto &[sheet, rows] : sheets) {
            // The id exists only once the batch above has created the sheet, hence one lookup per
            // sheet here.
            const qint64 id = sheetIdOf(account, spreadsheetId, sheet);
            constexpr int kChunk = 10000;
            // The last chunk may be short, as mid() stops at the end of the list: 25,000 rows go
            // out as 10,000, 10,000 and 5,000. A sheet without rows sends nothing.
            for (qsizetype start = 0; start < rows.size(); start += kChunk)
                batch(account, spreadsheetId, {BatchOperation::appendRows(rows.mid(start, kChunk), id)});
        }
        return spreadsheetId;
    }
};

// Turns the sums over the iterations into averages. The client's share is what the service's time
// leaves of the total, so 5,000 ms with 3,000 ms in the service gives 2,000 ms. That share
// includes transport and waiting, which the CPU time of this one thread does not show.
void report(benchmark::State &state, double totalMs, double serviceMs, double cpuMs)
{
    const double n = double(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["service_ms"] = serviceMs / n;
    state.counters["client_ms"] = (totalMs - serviceMs) / n;
    state.counters["client_cpu_ms"] = cpuMs / n;
}

void BM_ImportAddWithPairedLines(benchmark::State &state)
{
    const int lines = rowCount();
    const int imported = std::max(1, lines / 10);
    // With 100,000 lines there are 10,000 imported rows and 1,000 clients. The lower bound of 1
    // also keeps the remainders by clients below from dividing by zero.
    const int clients = std::max(1, lines / 100);
    Bench bench;
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("Clients"), sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("Name"))})});
    SheetDescriptor orders = sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("Client"), QStringLiteral("Clients")),
                                      column(QStringLiteral("Number"))});
    // Makes the import compare each new Number with those already in the sheet and with the others
    // in the file.
    orders.uniqueConstraints = {UniqueConstraint{{QStringLiteral("Number")}}};
    metadata.sheets.insert({QStringLiteral("Orders"), orders});
    metadata.sheets.insert({QStringLiteral("Lines"),
                            sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("Client"), QStringLiteral("Clients")),
                                     column(QStringLiteral("Order"), QStringLiteral("Orders"))})});

    QList<QStringList> clientRows, orderRows, lineRows, file;
    for (int i = 0; i < clients; ++i)
        clientRows.append({QStringLiteral("C%1").arg(i), QStringLiteral("Client %1").arg(i)});
    // The lines' orders: one per ten lines, each of the line's client.
    for (int i = 0; i < lines / 10; ++i)
        orderRows.append({QStringLiteral("O%1").arg(i), QStringLiteral("C%1").arg(i % clients), QStringLiteral("N%1").arg(i)});
    for (int i = 0; i < lines; ++i) {
        const int order = i / 10;
        lineRows.append({QStringLiteral("L%1").arg(i), QStringLiteral("C%1").arg(order % clients), QStringLiteral("O%1").arg(order)});
    }
    // The X keys and M numbers cannot meet the O keys and N numbers already in Orders, so these
    // rows are additions and pass the unique constraint. Their clients all exist.
    for (int i = 0; i < imported; ++i)
        file.append({QStringLiteral("X%1").arg(i), QStringLiteral("C%1").arg(i % clients), QStringLiteral("M%1").arg(i)});
    const QString csv = StrictCsv::write(file);

    double totalMs = 0, serviceMs = 0, cpuMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh spreadsheet: a second import into the same one would find
        // its keys and numbers already taken.
        const qint64 spreadsheetId = bench.publish("Import " + std::to_string(++iteration), metadata,
                                                   {{QStringLiteral("Clients"), clientRows},
                                                    {QStringLiteral("Orders"), orderRows},
                                                    {QStringLiteral("Lines"), lineRows}});
        const std::shared_ptr<AsyncStore> store =
            openedStore(bench.globalState, spreadsheetId, AsyncStore::LocalFiles::memory, kLong);
        // The file is packed while the timer is paused, so the figures cover the import alone.
        const QByteArray zip = runTask(store->backStore()->buildExportZip(QStringLiteral("Orders"), csv, {}), kLong);
        // Remembers where the service's log ends, so that the requests of publishing and opening
        // stay out of the service's time.
        const std::size_t mark = bench.svc.log().size();
        state.ResumeTiming();

        // A stopwatch beside the benchmark's own timer, because the counters of report() need the
        // total in a variable.
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuMilliseconds();
        runTask(store->importDataIntoSheet(QStringLiteral("Orders"), zip, SheetImportMode::add), kLong);
        cpuMs += threadCpuMilliseconds() - cpuBefore;
        totalMs += double(elapsed.elapsed());

        state.PauseTiming();
        // Read before the store stops, so that nothing sent while stopping can be counted.
        serviceMs += serviceMilliseconds(bench.svc, mark);
        // The import must leave a single undo entry, listing one Orders row to delete per imported
        // row. The size is tested first because first() needs a list that is not empty.
        const QList<UndoableOperation> &undo = store->snapshotManager().operations();
        if (undo.size() != 1 || undo.first().batchDelete->rowsBySheet.at(QStringLiteral("Orders")).size() != imported)
            state.SkipWithError("the import did not add every row");
        store->stop();
        state.ResumeTiming();
    }
    report(state, totalMs, serviceMs, cpuMs);
    // Done while the service still runs, since bench and its service are destroyed on return.
    ServiceCall::closeIdleConnections();
}
// Real time is used because this thread spends part of the import waiting for the service, which
// CPU time would leave out.
BENCHMARK(BM_ImportAddWithPairedLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RemoveDataBatchWithCascade(benchmark::State &state)
{
    const int rows = rowCount();
    Bench bench;
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("Parents"), sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("NAME"))})});
    // The true on PARENT makes the reference cascade: removing a parent also removes the children
    // that name it.
    metadata.sheets.insert({QStringLiteral("Children"),
                            sheetOf({column(QStringLiteral("ID")), column(QStringLiteral("PARENT"), QStringLiteral("Parents"), true),
                                     column(QStringLiteral("VALUE"))})});
    QList<QStringList> parents, children;
    // Child i names parent i, so every parent drags exactly one child and no child is reached
    // twice.
    for (int i = 0; i < rows; ++i) {
        parents.append({QStringLiteral("P%1").arg(i), QStringLiteral("Parent %1").arg(i)});
        children.append({QStringLiteral("C%1").arg(i), QStringLiteral("P%1").arg(i), QString::number(i)});
    }

    double totalMs = 0, serviceMs = 0, cpuMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The removal empties both sheets, so they are published again for each iteration.
        const qint64 spreadsheetId = bench.publish("Remove " + std::to_string(++iteration), metadata,
                                                   {{QStringLiteral("Parents"), parents},
                                                    {QStringLiteral("Children"), children}});
        const std::shared_ptr<AsyncStore> store =
            openedStore(bench.globalState, spreadsheetId, AsyncStore::LocalFiles::memory, kLong);
        const std::size_t mark = bench.svc.log().size();
        state.ResumeTiming();

        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuMilliseconds();
        // Only the sheet is named, with no keys, and the whole of it is removed.
        runTask(store->removeDataBatch(QStringLiteral("Parents")), kLong);
        cpuMs += threadCpuMilliseconds() - cpuBefore;
        totalMs += double(elapsed.elapsed());

        state.PauseTiming();
        serviceMs += serviceMilliseconds(bench.svc, mark);
        const QList<UndoableOperation> &undo = store->snapshotManager().operations();
        // Parents and cascaded children count alike: 100,000 rows per sheet must give 200,000
        // entities. A plan that missed the children would leave only half.
        if (undo.size() != 1 || undo.first().entities.size() != 2 * rows)
            state.SkipWithError("the undo entry does not hold every row");
        store->stop();
        state.ResumeTiming();
    }
    report(state, totalMs, serviceMs, cpuMs);
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_RemoveDataBatchWithCascade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

// The benchmarks are already registered when main starts, as BENCHMARK defines static objects.
int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
