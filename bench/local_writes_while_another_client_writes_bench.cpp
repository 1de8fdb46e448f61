// Grid commits while another client changes the sheet: `modifyDatas` of one row of a 100,000 × 10
// sheet as the grid makes it (sent at once), each timed on its own, while passes run one after the
// other, each reading the service's changes into the store (and writing the sheet's local copy
// when they bring any).
//   arg 0: no remote change, the passes find nothing new (the baseline of the same run);
//   arg 1: before every pass, another client changes one row of the sheet;
//   arg 2: no pass at all, the commits left in the journal (what the journal's append alone costs
//          on this disk, the floor of the two others).
// The local files are on disk (under the temporary directory, or TABULON_BENCH_DIR), the journal
// and the copies written and synced as the application keeps them.
//
// Reported: the commits' median, 99th percentile and longest wall time; the passes run and the
// other client's changes made while the commits were made; `remote_seen`: 1 when the store shows
// the other client's last change afterwards. Every run ends by sending what is left and reading
// the service's rows back: every commit is there (else the run fails). TABULON_BENCH_ROWS and
// TABULON_BENCH_COMMITS (default 200) set the sizes.

#include "items_sheet.h"
#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "utils/app_dirs.h"
#include "utils/async.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::envCount;
using tabulon::bench::percentile;
using tabulon::bench::batch;
using tabulon::bench::itemKey;
using tabulon::bench::itemRow;
using tabulon::bench::kItemsSheet;

namespace {

constexpr int kNotesColumn = 7;

QString remoteNote(int change)
{
    return QStringLiteral("Remote %1").arg(change);
}

int remoteRow(int change, int rows)
{
    return int((qint64(change) * 7919 + 101) % rows);
}

// The passes, one after the other until `stop`, each after another client's change of one row
// when `change` is set.
struct Passes {
    bool stop = false;
    bool ended = false;
    int passes = 0;
    int changes = 0;
    int refused = 0;
};

QCoro::Task<> runPasses(std::shared_ptr<AsyncStore> store, std::shared_ptr<CloudAccount> other, qint64 spreadsheetId,
                        qint64 itemsId, int rows, bool change, std::shared_ptr<Passes> passes)
{
    while (!passes->stop) {
        if (change) {
            const int at = passes->changes;
            QStringList cells = itemRow(remoteRow(at, rows));
            cells[kNotesColumn] = remoteNote(at);
            QList<BatchOperation> change;
            change.append(BatchOperation::updateRow(remoteRow(at, rows), itemsId, cells));
            try {
                const SpreadsheetDTO spreadsheet = co_await UserSpreadsheetsService(other).getSpreadsheetById(spreadsheetId);
                co_await TransactionalUpdate(other).execute(change, dataChecksum(spreadsheet));
                ++passes->changes;
            } catch (const BackStoreHttpException &) {
                // A commit of this store reached the service in between: tried again next time.
                ++passes->refused;
            }
        }
        try {
            co_await store->synchronizeDatas();
        } catch (const std::exception &) {
        }
        ++passes->passes;
    }
    passes->ended = true;
}

QCoro::Task<> commit(std::shared_ptr<AsyncStore> store, int row, QString name, bool send, std::shared_ptr<bool> done)
{
    RawRow values;
    values.insert({QStringLiteral("ID"), itemKey(row)});
    values.insert({QStringLiteral("NAME"), std::move(name)});
    co_await store->modifyDatas(kItemsSheet, std::move(values), {}, send);
    *done = true;
}

void BM_GridCommitWhileAnotherClientChangesRows(benchmark::State &state)
{
    const bool remoteChanges = state.range(0) == 1;
    const bool passes = state.range(0) != 2;
    state.SetLabel(remoteChanges ? "another client changes a row before every pass"
                   : passes      ? "no remote change"
                                 : "no pass, the journal's append alone");
    const int rows = bench::rowCount();
    const int commits = envCount("TABULON_BENCH_COMMITS", 200);

    bench::BenchService service;
    const qint64 spreadsheetId = service.svc.createSpreadsheet(service.user.token, "Bench");
    batch(service.account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(bench::itemsMetadata()), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kItemsSheet, spreadsheetId)});
    const qint64 itemsId = bench::sheetIdOf(service.account, spreadsheetId, kItemsSheet);
    constexpr int kChunk = 10000;
    for (int start = 0; start < rows; start += kChunk) {
        QList<QStringList> chunk;
        for (int i = start; i < std::min(rows, start + kChunk); ++i)
            chunk.append(itemRow(i));
        batch(service.account, spreadsheetId, {BatchOperation::appendRows(chunk, itemsId)});
    }
    // Another device of the same user.
    const std::shared_ptr<CloudAccount> other = signedInAccount(service.user);

    const QTemporaryDir supportDir(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                   + QStringLiteral("/another-client-bench-XXXXXX"));
    AppDirs::setApplicationSupportDirForTesting(supportDir.path());
    const std::shared_ptr<AsyncStore> store =
        bench::openedStore(service.globalState, spreadsheetId, AsyncStore::LocalFiles::disk);
    // The grid holds its sheet's rows.
    const std::shared_ptr<SheetDatas> shown = runTask(store->getDatas(kItemsSheet), std::chrono::minutes(5));

    std::vector<double> times;
    bool complete = true;
    bool remoteSeen = true;
    auto ran = std::make_shared<Passes>();
    for (auto _ : state) {
        ran = std::make_shared<Passes>();
        if (passes)
            spawn(runPasses(store, other, spreadsheetId, itemsId, rows, remoteChanges, ran));
        else
            ran->ended = true;
        QList<std::pair<int, QString>> made;
        for (int i = 0; i < commits; ++i) {
            const int row = int((qint64(i) * 104729 + 13) % rows);
            const QString name = QStringLiteral("Edit %1").arg(i);
            auto done = std::make_shared<bool>(false);
            QElapsedTimer elapsed;
            elapsed.start();
            spawn(commit(store, row, name, passes, done));
            if (!runUntil([&] { return *done; }, std::chrono::minutes(5)))
                qFatal("a commit never ended");
            times.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            made.append({row, name});
            // A person's pace: the passes go on between commits.
            runUntil([] { return false; }, std::chrono::milliseconds(50));
        }

        state.PauseTiming();
        ran->stop = true;
        if (!runUntil([&] { return ran->ended; }, std::chrono::minutes(10)))
            qFatal("the passes never ended");
        runTask(store->synchronizeDatas(), std::chrono::minutes(10));
        if (!runTask(store->filesStore()->loadSheetUpdates()).isEmpty())
            complete = false;
        const std::shared_ptr<SheetDatas> after = store->getSheetDatas(kItemsSheet);
        if (remoteChanges && ran->changes > 0) {
            const RowValues *changed = after->getDataByPrimaryKey(itemKey(remoteRow(ran->changes - 1, rows)));
            remoteSeen = changed && changed->text(QStringLiteral("NOTES"))
                && *changed->text(QStringLiteral("NOTES")) == remoteNote(ran->changes - 1);
        }
        const auto sync = [account = service.account](std::optional<QString> version, std::optional<qint64> lastKnown,
                                                      qint64 id) { return SheetSyncService(account).sync(version, lastKnown, id); };
        const QList<QStringList> served =
            runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), itemsId, kItemsSheet, std::nullopt),
                    std::chrono::minutes(5))
                .matrix.toLists();
        QHash<QString, QString> lastName;
        for (const auto &[row, name] : std::as_const(made))
            lastName.insert(itemKey(row), name);
        QHash<QString, QString> servedName;
        for (const QStringList &row : served)
            servedName.insert(row.value(0), row.value(1));
        for (auto name = lastName.cbegin(); name != lastName.cend(); ++name) {
            if (servedName.value(name.key()) != name.value())
                complete = false;
        }
        state.ResumeTiming();
    }
    if (!complete)
        state.SkipWithError("a commit is missing on the service, or the journal did not drain");
    state.counters["commit_median_ms"] = percentile(times, 0.5);
    state.counters["commit_p99_ms"] = percentile(times, 0.99);
    state.counters["commit_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["passes"] = ran->passes;
    state.counters["remote_changes"] = ran->changes;
    state.counters["remote_seen"] = remoteSeen ? 1 : 0;
    store->stop();
    AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_GridCommitWhileAnotherClientChangesRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
