// The journal's sending: 1,000 "modify" records, written straight into the journal, of a sheet of
// 100,000 rows, sent by one pass to the local service on loopback. Each record is written to the
// service, dropped from the journal, and followed by a refresh that reads the changed sheet again
// and rebuilds its cache.
//
// Reported: records per second; the time per record split between the service (the time it spent
// answering, from its own log, whole milliseconds per request) and the client (everything else);
// and the client's own work per
// record, its CPU time (the checks, the journal's drop, decoding the answers, the local copy and
// the cache rebuild), which waiting for the network does not count; and the longest stall of the
// event loop during the pass (a 5 ms timer's lateness). Arg 0: the local files in memory; arg 1:
// on disk, the journal and the sheet's copy written and synced as the application does.
// TABULON_BENCH_RECORDS sets the number of records (default 1,000).

#include "event_loop_stall.h"
#include "model/file_update.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "store/files/abstract_store.h"
#include "support/local_service.h"
#include "support/run_task.h"
#include "utils/app_dirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>


using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::batch;
using tabulon::bench::EventLoopStall;
using tabulon::bench::openedStore;
using tabulon::bench::serviceMilliseconds;
using tabulon::bench::threadCpuMilliseconds;

namespace {

constexpr int kRows = 100000;
const QString kItems = QStringLiteral("Items");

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
    const bool onDisk = state.range(0) == 1;
    state.SetLabel(onDisk ? "on disk" : "in memory");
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
    double totalMs = 0;
    double cpuMs = 0;
    double stallMs = 0;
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
        runTask(store->filesStore->saveAllSheetUpdates(journal));
        const std::size_t mark = svc.log().size();
        state.ResumeTiming();

        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuMilliseconds();
        {
            const EventLoopStall stall;
            runTask(store->synchronizeDatas(), std::chrono::hours(2));
            stallMs = std::max(stallMs, stall.longestMs());
        }
        cpuMs += threadCpuMilliseconds() - cpuBefore;
        totalMs += double(elapsed.elapsed());

        state.PauseTiming();
        // The service's log reaches this process a little later.
        runUntil([] { return false; }, std::chrono::milliseconds(500));
        serviceMs += serviceMilliseconds(svc, mark);
        if (!runTask(store->filesStore->loadSheetUpdates()).isEmpty())
            state.SkipWithError("records left in the journal");
        state.ResumeTiming();
    }
    const double sent = double(records) * double(state.iterations());
    state.counters["records_per_s"] = sent / (totalMs / 1000.0);
    state.counters["ms_per_record"] = totalMs / sent;
    state.counters["service_ms_per_record"] = serviceMs / sent;
    state.counters["client_ms_per_record"] = (totalMs - serviceMs) / sent;
    // All of the client's work runs on this thread; waiting for the network costs it nothing.
    state.counters["client_cpu_ms_per_record"] = cpuMs / sent;
    state.counters["longest_stall_ms"] = stallMs;
    store->stop();
    if (onDisk)
        AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_SendModifiesOfALargeSheet)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
