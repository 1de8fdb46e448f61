// Grid commits while the journal drains: `modifyDatas` of one row of a 100,000-row sheet, each
// timed on its own, while a pass sends 1,000 older records (each a write to the service and the
// refresh that follows it) through a loopback proxy in front of the local service.
//   arg 0: no drain (the commit alone, the baseline);
//   arg 1: the drain, the proxy adding 300 ms to every answer;
//   arg 2: the drain, then the service stalls (the proxy accepts requests and passes none on)
//          right after the second record's write, where the pass reads the service again; the
//          commits are made during the stall, then the service answers again and the pass goes on;
//   arg 3: no drain, offline, the 1,000 records waiting in the journal (what the journal's length
//          alone costs a commit).
// Every run ends by draining the journal in full and reading the service's rows back: every
// record and every commit is there, and a row that two records change holds the later one.
//
// Reported: the commits' median, 99th percentile and longest time; commits that took longer than
// 5 s (`blocked`, each counted at 5 s; a blocked commit ends the stall); the records sent while
// the commits were made. The local
// files are in memory (arg 1 of the second axis: on disk, the journal written and synced on the
// files store's worker, as the application keeps it). TABULON_BENCH_ROWS, TABULON_BENCH_RECORDS
// and TABULON_BENCH_COMMITS (default 200) set the sizes.

#include "model/file_update.h"
#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "service_bench.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/files/abstract_store.h"
#include "utils/app_dirs.h"
#include "utils/async.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::envCount;
using tabulon::bench::percentile;
using tabulon::bench::batch;
using tabulon::bench::openedStore;

namespace {

const QString kItems = QStringLiteral("Items");
constexpr std::chrono::milliseconds kBlocked{5000};

// A loopback proxy to the service: each answer's bytes are passed on `delay` after they arrive;
// once stalled, the requests that come after the one named are held (their connections stay
// open) until `resume`.
class Proxy : public QObject {
public:
    explicit Proxy(int servicePort) : m_servicePort(quint16(servicePort))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Proxy::accept);
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("proxy: no port");
    }

    int port() const { return m_server.serverPort(); }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // Stalls once the `count`-th request whose text holds `request` has been passed on.
    void stallAfter(QByteArray request, int count)
    {
        m_stallRequest = std::move(request);
        m_stallCount = count;
    }
    bool holding() const
    {
        return std::any_of(m_pairs.cbegin(), m_pairs.cend(), [](const auto &pair) { return !pair->held.isEmpty(); });
    }
    void resume()
    {
        m_stalled = false;
        m_stallCount = 0;
        for (const auto &pair : m_pairs) {
            if (pair->service && !pair->held.isEmpty())
                pair->service->write(std::exchange(pair->held, {}));
        }
    }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> service;
        QByteArray held;
        // Answer bytes waiting for their time, with the time.
        std::deque<std::pair<qint64, QByteArray>> answers;
        QTimer timer;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto pair = std::make_shared<Pair>();
            pair->client = client;
            pair->service = new QTcpSocket(this);
            pair->service->connectToHost(QHostAddress::LocalHost, m_servicePort);
            pair->timer.setSingleShot(true);
            pair->timer.setTimerType(Qt::PreciseTimer);
            Pair *raw = pair.get();
            connect(client, &QTcpSocket::readyRead, this, [this, raw] { fromClient(*raw); });
            connect(pair->service, &QTcpSocket::readyRead, this, [this, raw] {
                raw->answers.emplace_back(m_clock.elapsed() + m_delay.count(), raw->service->readAll());
                flushAnswers(*raw);
            });
            connect(&pair->timer, &QTimer::timeout, this, [this, raw] { flushAnswers(*raw); });
            connect(client, &QTcpSocket::disconnected, pair->service, &QTcpSocket::disconnectFromHost);
            connect(pair->service, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            m_pairs.push_back(std::move(pair));
        }
    }

    void fromClient(Pair &pair)
    {
        const QByteArray bytes = pair.client->readAll();
        if (m_stalled) {
            pair.held += bytes;
            return;
        }
        pair.service->write(bytes);
        if (m_stallCount > 0 && bytes.contains(m_stallRequest) && --m_stallCount == 0)
            m_stalled = true;
    }

    void flushAnswers(Pair &pair)
    {
        const qint64 now = m_clock.elapsed();
        while (!pair.answers.empty() && pair.answers.front().first <= now) {
            if (pair.client)
                pair.client->write(pair.answers.front().second);
            pair.answers.pop_front();
        }
        if (!pair.answers.empty())
            pair.timer.start(int(std::max<qint64>(pair.answers.front().first - now, 0)));
    }

    QTcpServer m_server;
    quint16 m_servicePort;
    std::vector<std::shared_ptr<Pair>> m_pairs;
    std::chrono::milliseconds m_delay{0};
    QByteArray m_stallRequest;
    int m_stallCount = 0;
    bool m_stalled = false;
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

MetaDatas itemsStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, bench::sheetOf({bench::column(QStringLiteral("ID")),
                                                    bench::column(QStringLiteral("NAME")),
                                                    bench::column(QStringLiteral("VALUE"))})});
    return metadata;
}

QString key(int row)
{
    return QStringLiteral("K%1").arg(row);
}

// The journal's records: spread over the sheet, each row changed by two records, the later one
// last, so that a record sent out of order shows.
QList<FileUpdate> drainRecords(int records, int rows)
{
    QList<FileUpdate> journal;
    for (int i = 0; i < records; ++i) {
        FileUpdate update;
        update.action = QStringLiteral("modify");
        update.sheetName = kItems;
        update.datas.insert({QStringLiteral("ID"), key(int((qint64(i % ((records + 1) / 2)) * 99991) % rows))});
        update.datas.insert({QStringLiteral("VALUE"), QStringLiteral("v%1").arg(i)});
        journal.append(update);
    }
    return journal;
}

QCoro::Task<> commit(std::shared_ptr<AsyncStore> store, int row, QString name, std::shared_ptr<bool> done)
{
    RawRow values;
    values.insert({QStringLiteral("ID"), key(row)});
    values.insert({QStringLiteral("NAME"), std::move(name)});
    co_await store->modifyDatas(kItems, std::move(values), {}, false);
    *done = true;
}

QCoro::Task<> drain(std::shared_ptr<AsyncStore> store, std::shared_ptr<bool> done)
{
    co_await store->synchronizeDatas();
    *done = true;
}

void BM_GridCommitWhileTheJournalDrains(benchmark::State &state)
{
    const int scenario = int(state.range(0));
    const bool onDisk = state.range(1) == 1;
    state.SetLabel(QStringLiteral("%1, %2")
                       .arg(scenario == 0   ? QStringLiteral("no drain")
                            : scenario == 1 ? QStringLiteral("drain, 300 ms per answer")
                            : scenario == 2 ? QStringLiteral("drain, service stalled")
                                            : QStringLiteral("no drain, offline, records waiting"),
                            onDisk ? QStringLiteral("on disk") : QStringLiteral("in memory"))
                       .toStdString());
    const int rows = bench::rowCount();
    const int records = envCount("TABULON_BENCH_RECORDS", 1000);
    const int commits = envCount("TABULON_BENCH_COMMITS", 200);

    LocalService svc;
    Proxy proxy(svc.port());
    qputenv(UrlService::kTestPortVariable, QByteArray::number(proxy.port()));
    UrlService::resetForTesting();
    const LocalService::User user = svc.createUser("bench@example.com");
    const auto account = signedInAccount(user);
    const qint64 spreadsheetId = svc.createSpreadsheet(user.token, "Bench");
    batch(account, spreadsheetId,
          {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
           BatchOperation::appendRowsByName(Parser().formatMetadatas(itemsStructure()), QStringLiteral("_METADATAS")),
           BatchOperation::createSheet(kItems, spreadsheetId)});
    const qint64 itemsId = bench::sheetIdOf(account, spreadsheetId, kItems);
    constexpr int kChunk = 10000;
    for (int start = 0; start < rows; start += kChunk) {
        QList<QStringList> chunk;
        for (int i = start; i < std::min(rows, start + kChunk); ++i)
            chunk.append({key(i), QStringLiteral("Item %1").arg(i), QString::number(i)});
        batch(account, spreadsheetId, {BatchOperation::appendRows(chunk, itemsId)});
    }

    auto globalState = std::make_shared<BackStoreGlobalState>();
    globalState->setOnline(true);
    globalState->setAccount(account);
    std::unique_ptr<QTemporaryDir> supportDir;
    if (onDisk) {
        supportDir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                                     + QStringLiteral("/commit-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(supportDir->path());
    }
    const std::shared_ptr<AsyncStore> store =
        openedStore(globalState, spreadsheetId, onDisk ? AsyncStore::LocalFiles::disk : AsyncStore::LocalFiles::memory);
    // The grid holds its sheet's rows.
    const std::shared_ptr<SheetDatas> shown = runTask(store->getDatas(kItems));

    std::vector<double> times;
    int blocked = 0;
    int sentDuringCommits = 0;
    bool complete = true;
    for (auto _ : state) {
        const QList<FileUpdate> journal = drainRecords(scenario == 0 ? 0 : records, rows);
        runTask(store->filesStore()->saveAllSheetUpdates(journal));
        proxy.setDelay(std::chrono::milliseconds(scenario == 0 ? 0 : 300));
        if (scenario == 2)
            proxy.stallAfter("PUT /v1/sheets/", 2);
        const bool draining = scenario == 1 || scenario == 2;
        auto drained = std::make_shared<bool>(!draining);
        if (draining)
            spawn(drain(store, drained));
        else if (scenario == 3)
            globalState->setOnline(false);
        if (scenario == 2 && !runUntil([&] { return proxy.holding(); }, std::chrono::minutes(5)))
            qFatal("the service never stalled");
        const int pendingBefore = runTask(store->readDatasStats()).pendingUpdates;

        QList<std::pair<int, QString>> made;
        for (int i = 0; i < commits; ++i) {
            const int row = int((qint64(i) * 7919 + 13) % rows);
            const QString name = QStringLiteral("Edit %1").arg(i);
            auto done = std::make_shared<bool>(false);
            QElapsedTimer elapsed;
            elapsed.start();
            spawn(commit(store, row, name, done));
            if (!*done && !runUntil([&] { return *done; }, kBlocked)) {
                ++blocked;
                times.push_back(double(kBlocked.count()));
                // It waits on the service: the stall ends, so that it lands.
                proxy.resume();
                runUntil([&] { return *done; }, std::chrono::hours(1));
            } else {
                times.push_back(double(elapsed.nsecsElapsed()) / 1e6);
            }
            made.append({row, name});
            // A person's pace: the pass moves on between commits.
            runUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        sentDuringCommits += pendingBefore + commits - runTask(store->readDatasStats()).pendingUpdates;

        state.PauseTiming();
        globalState->setOnline(true);
        proxy.setDelay(std::chrono::milliseconds(0));
        proxy.resume();
        if (!runUntil([&] { return *drained; }, std::chrono::hours(2)))
            qFatal("the drain never ended");
        runTask(store->synchronizeDatas(), std::chrono::hours(1));
        if (!runTask(store->filesStore()->loadSheetUpdates()).isEmpty())
            complete = false;

        // What the service holds, read as a fresh client reads it.
        const auto sync = [account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
            return SheetSyncService(account).sync(version, lastKnown, id);
        };
        const QList<QStringList> served = runTask(
            readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), itemsId, kItems, std::nullopt), std::chrono::minutes(5))
                                       .matrix;
        QHash<QString, const QStringList *> byKey;
        for (const QStringList &row : served)
            byKey.insert(row.value(0), &row);
        QHash<QString, QString> lastValue;
        for (const FileUpdate &update : journal)
            lastValue.insert(update.datas.at(QStringLiteral("ID")), update.datas.at(QStringLiteral("VALUE")));
        for (auto value = lastValue.cbegin(); value != lastValue.cend(); ++value) {
            const QStringList *row = byKey.value(value.key());
            if (!row || row->value(2) != value.value())
                complete = false;
        }
        QHash<QString, QString> lastName;
        for (const auto &[row, name] : std::as_const(made))
            lastName.insert(key(row), name);
        for (auto name = lastName.cbegin(); name != lastName.cend(); ++name) {
            const QStringList *row = byKey.value(name.key());
            if (!row || row->value(1) != name.value())
                complete = false;
        }
        state.ResumeTiming();
    }
    if (!complete)
        state.SkipWithError("a record or a commit is missing on the service, or was sent out of order");
    state.counters["commit_median_ms"] = percentile(times, 0.5);
    state.counters["commit_p99_ms"] = percentile(times, 0.99);
    state.counters["commit_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["blocked"] = blocked;
    state.counters["sent_during_commits"] = sentDuringCommits;
    store->stop();
    if (onDisk)
        AppDirs::setApplicationSupportDirForTesting(QString());
    ServiceCall::closeIdleConnections();
}
BENCHMARK(BM_GridCommitWhileTheJournalDrains)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
