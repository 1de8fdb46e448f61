// The journal's sending: 1,000 "modify" records, written straight into the journal, of a sheet of
// 100,000 rows, sent by one pass to the local service on loopback. Each record is written to the
// service, marked sent, and followed by a refresh that reads the changed sheet again and updates
// its cache; the pass's end drops the records with the sheet's copy.
//
// Reported: records per second; the time per record split between the service (the time it spent
// answering, from its own log, whole milliseconds per request) and the client (everything else);
// the client's own work per record, its CPU time (the checks, the journal's mark, decoding the
// answers, the cache update), which waiting for the network does not count: the mean, and the
// median and 95th percentile of each record's share; and the longest and 95th-percentile stall of
// the event loop during the pass (a 5 ms timer's lateness). Arg 0: the local files in memory, as
// test runs keep them (all of their work on this thread); arg 1: on disk, the journal and the
// sheet's copy written and synced on the files store's worker, as the application does; arg 2: on
// disk, the sheet's rows held meanwhile by a reader, as an open data page holds them. On disk, the
// round trips to the files store's worker per record are reported too.
// TABULON_BENCH_RECORDS sets the number of records (default 1,000).

#include "event_loop_stall.h"
#include "model/file_update.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "store/files/abstract_store.h"
#include "store/files/files_store.h"
#include "support/local_service.h"
#include "support/run_task.h"
#include "utils/app_dirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>


using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::EventLoopStall;
using tabulon::bench::openedStore;
using tabulon::bench::processCpuMilliseconds;
using tabulon::bench::serviceMilliseconds;
using tabulon::bench::threadCpuMilliseconds;

namespace {

constexpr int kRows = 100000;
const QString kItems = QStringLiteral("Items");

// The CPU time of this thread from one record's sending to the next's, the pass's end closing the
// last one: each request the pass sends notes the record in flight, so a record's share starts at
// its first request (its row write), the checks before it counted with the record before. Noted
// as the requests go rather than by a polling timer, whose ticks would wake the thread more often
// than the pass itself does and be counted as the pass's work.
class PerRecordWork {
public:
    explicit PerRecordWork(const AsyncStore &store)
    {
        ServiceCall::observeSentForTesting([this, &store](const QByteArray &, const QString &) {
            if (store.updateInFlight() && !(store.updateInFlight() == m_last)) {
                m_last = store.updateInFlight();
                m_starts.push_back(threadCpuMilliseconds());
            }
        });
    }
    ~PerRecordWork() { ServiceCall::observeSentForTesting({}); }
    PerRecordWork(const PerRecordWork &) = delete;
    PerRecordWork &operator=(const PerRecordWork &) = delete;

    // The per-record CPU times, the pass having ended now.
    std::vector<double> finish()
    {
        ServiceCall::observeSentForTesting({});
        std::vector<double> works;
        m_starts.push_back(threadCpuMilliseconds());
        for (std::size_t i = 1; i < m_starts.size(); ++i)
            works.push_back(m_starts[i] - m_starts[i - 1]);
        return works;
    }

private:
    std::optional<FileUpdate> m_last;
    std::vector<double> m_starts;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + qsizetype(double(values.size() - 1) * fraction);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

int recordCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("TABULON_BENCH_RECORDS", &ok);
    return ok && count > 0 ? count : 1000;
}

MetaDatas itemsStructure()
{
    PersistentColumns columns;
    for (const char *name : {"ID", "NAME", "VALUE"}) {
        const QString column = QString::fromLatin1(name);
        columns.insert_or_assign(column, PersistentColumnDescriptor(column, column_type::string(), TypeSpecificDescriptor{},
                                                                    column, QString(), column == QLatin1String("ID"),
                                                                    false, false, false, PersistentColumnOptions{}));
    }
    MetaDatas metadata;
    metadata.sheets.insert({kItems, SheetDescriptor::fromUserValues(QString(), columns, {}, {}, QString(), {})});
    return metadata;
}

void BM_SendModifiesOfALargeSheet(benchmark::State &state)
{
    LocalService svc;
    qputenv(UrlService::kTestPortVariable, QByteArray::number(svc.port()));
    UrlService::resetForTesting();
    const LocalService::User user = svc.createUser("bench@example.com");
    const auto account = signedInAccount(user);
    const qint64 spreadsheetId = svc.createSpreadsheet(user.token, "Bench");

    batch(account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(itemsStructure()), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kItems, spreadsheetId)});
    qint64 itemsId = 0;
    for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
        if (sheet.name == kItems)
            itemsId = sheet.id;
    constexpr int kChunk = 10000;
    for (int start = 0; start < kRows; start += kChunk) {
        QList<QStringList> rows;
        for (int i = start; i < start + kChunk; ++i)
            rows.append({QStringLiteral("K%1").arg(i), QStringLiteral("Item %1").arg(i), QString::number(i)});
        batch(account, spreadsheetId, {BatchOperation::appendRows(rows, itemsId)});
    }

    auto globalState = std::make_shared<BackStoreGlobalState>();
    globalState->setOnline(true);
    globalState->setAccount(account);
    const bool onDisk = state.range(0) >= 1;
    const bool withReader = state.range(0) == 2;
    state.SetLabel(withReader ? "on disk, rows held by a reader" : onDisk ? "on disk" : "in memory");
    std::unique_ptr<QTemporaryDir> supportDir;
    if (onDisk) {
        supportDir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                                     + QStringLiteral("/sending-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(supportDir->path());
    }
    const std::shared_ptr<AsyncStore> store =
        openedStore(globalState, spreadsheetId, onDisk ? AsyncStore::LocalFiles::disk : AsyncStore::LocalFiles::memory);

    const int records = recordCount();
    double serviceMs = 0;
    double serviceCpuMs = 0;
    double totalMs = 0;
    double cpuMs = 0;
    double stallMs = 0;
    double stallP95Ms = 0;
    std::vector<double> perRecord;
    quint64 roundTrips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<FileUpdate> journal;
        for (int i = 0; i < records; ++i) {
            FileUpdate update;
            update.action = QStringLiteral("modify");
            update.sheetName = kItems;
            // Spread over the sheet, so that rows are found everywhere in it.
            const int row = int((qint64(i) * 99991) % kRows);
            update.datas.insert({QStringLiteral("ID"), QStringLiteral("K%1").arg(row)});
            update.datas.insert({QStringLiteral("VALUE"), QStringLiteral("v%1").arg(i)});
            journal.append(update);
        }
        runTask(store->filesStore()->saveAllSheetUpdates(journal));
        const std::size_t mark = svc.log().size();
        state.ResumeTiming();

        // As an open data page holds them until the pass's end tells it to read them again.
        std::shared_ptr<SheetDatas> held;
        if (withReader)
            held = runTask(store->getDatas(kItems));
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuMilliseconds();
        const double serviceCpuBefore = processCpuMilliseconds(svc.pid());
        const quint64 queuedBefore = FileStore::diskWorkQueued();
        {
            const EventLoopStall stall;
            PerRecordWork work(*store);
            runTask(store->synchronizeDatas(), std::chrono::hours(2));
            const std::vector<double> works = work.finish();
            perRecord.insert(perRecord.end(), works.begin(), works.end());
            stallMs = std::max(stallMs, stall.longestMs());
            stallP95Ms = std::max(stallP95Ms, stall.p95Ms());
        }
        cpuMs += threadCpuMilliseconds() - cpuBefore;
        roundTrips += FileStore::diskWorkQueued() - queuedBefore;
        totalMs += double(elapsed.elapsed());

        state.PauseTiming();
        // The service's log reaches this process a little later.
        runUntil([] { return false; }, std::chrono::milliseconds(500));
        serviceMs += serviceMilliseconds(svc, mark);
        // Idle meanwhile: the service has nothing else to do but log.
        serviceCpuMs += processCpuMilliseconds(svc.pid()) - serviceCpuBefore;
        if (!runTask(store->filesStore()->loadSheetUpdates()).isEmpty())
            state.SkipWithError("records left in the journal");
        state.ResumeTiming();
    }
    const double sent = double(records) * double(state.iterations());
    state.counters["records_per_s"] = sent / (totalMs / 1000.0);
    state.counters["ms_per_record"] = totalMs / sent;
    state.counters["service_ms_per_record"] = serviceMs / sent;
    // The service's own work per record as CPU time, measured as the client's is.
    state.counters["service_cpu_ms_per_record"] = serviceCpuMs / sent;
    state.counters["client_ms_per_record"] = (totalMs - serviceMs) / sent;
    // All of the client's work runs on this thread; waiting for the network costs it nothing.
    state.counters["client_cpu_ms_per_record"] = cpuMs / sent;
    state.counters["client_cpu_ms_median"] = percentile(perRecord, 0.5);
    state.counters["client_cpu_ms_p95"] = percentile(perRecord, 0.95);
    // The operations handed to the files store's worker (on disk), the pass's own included.
    state.counters["files_round_trips_per_record"] = double(roundTrips) / sent;
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["p95_stall_ms"] = stallP95Ms;
    store->stop();
    if (onDisk)
        AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_SendModifiesOfALargeSheet)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
