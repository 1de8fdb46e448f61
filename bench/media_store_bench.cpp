// The media store on disk, against the local service on loopback.
//
// - BM_PassOverCopiedFiles: a media pass over 10,000 synchronized references whose files are
//   already copied: the refresh (nothing changed), the collection, 10,000 checks that download
//   nothing, and a purge that finds nothing to remove. The state is read from "_INFOS_" afresh
//   each time, as after any change.
// - BM_PurgeVanished: a pass after every cell was emptied: 10,000 state entries and their 20,000
//   copies ("_SYNC_" and "_THUMB_") go, in one rewrite of the state; BM_PurgeVanishedOneByOne
//   removes the entries one rewrite each, as the plain reading of the purge does (the copies
//   matched against every remaining reference), for comparison. Both are timed until the copies
//   are deleted (on the files store's worker, after the pass's task ends), and report the longest
//   and 95th-percentile stall of the event loop meanwhile (a 5 ms timer's lateness).
// - BM_ReadFiftyOneWholeFiles: resident memory after reading 51 whole files of 8 MiB through the
//   media read (the memory cache keeps up to 50 with their bytes), and after the 52nd.

#include "event_loop_stall.h"
#include "parser/parser.h"
#include "resident_memory.h"
#include "service_bench.h"
#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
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
#include <QFile>
#include <QSet>
#include <benchmark/benchmark.h>

#include <functional>
#include <tuple>

using namespace tabulon;
using namespace tabulon::test;
using tabulon::bench::EventLoopStall;
using tabulon::bench::batch;
using tabulon::bench::openedStore;
using tabulon::bench::residentMegabytes;

namespace {

const QString kPhotos = QStringLiteral("Photos");
constexpr int kFiles = 10000;

QString reference(int i)
{
    return QStringLiteral("_media_%1").arg(i + 1);
}

MetaDatas photosStructure()
{
    PersistentColumns columns;
    columns.insert_or_assign(QStringLiteral("ID"), PersistentColumnDescriptor(QStringLiteral("ID"), column_type::string(),
                                                                              TypeSpecificDescriptor{}, QStringLiteral("ID"),
                                                                              QString(), true, false, false, false,
                                                                              PersistentColumnOptions{}));
    columns.insert_or_assign(QStringLiteral("PHOTO"),
                             PersistentColumnDescriptor(QStringLiteral("PHOTO"), column_type::picture(),
                                                        TypeSpecificDescriptor{}, QStringLiteral("PHOTO"), QString(),
                                                        false, false, true, false, PersistentColumnOptions{}));
    MetaDatas metadata;
    metadata.sheets.insert({kPhotos, SheetDescriptor::fromUserValues(QString(), columns, {}, {}, QString(), {})});
    return metadata;
}

// A spreadsheet on the service whose "Photos" rows hold the first `withReference` references
// (the others empty), and its store on disk, started with its loops off and refreshed.
struct MediaWorld {
    LocalService svc;
    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
    std::shared_ptr<AsyncStore> store;

    explicit MediaWorld(int withReference)
    {
        qputenv(UrlService::kTestPortVariable, QByteArray::number(svc.port()));
        UrlService::resetForTesting();
        const LocalService::User user = svc.createUser("bench@example.com");
        account = signedInAccount(user);
        spreadsheetId = svc.createSpreadsheet(user.token, "Media");
        QList<QStringList> rows;
        for (int i = 0; i < kFiles; ++i)
            rows.append({QStringLiteral("P%1").arg(i), i < withReference ? reference(i) : QString()});
        batch(account, spreadsheetId,
              {BatchOperation::createSheet(QStringLiteral("_METADATAS"), spreadsheetId),
               BatchOperation::appendRowsByName(Parser().formatMetadatas(photosStructure()), QStringLiteral("_METADATAS")),
               BatchOperation::createSheet(kPhotos, spreadsheetId), BatchOperation::appendRowsByName(rows, kPhotos)});

        auto globalState = std::make_shared<BackStoreGlobalState>();
        globalState->setOnline(true);
        globalState->setAccount(account);
        store = openedStore(globalState, spreadsheetId, AsyncStore::LocalFiles::disk);
    }

    ~MediaWorld()
    {
        store->stop();
        ServiceCall::closeIdleConnections();
    }

    BinaryAsyncStore &media() const { return *store->binaryAsyncStore(); }

    // The state of every file copied without error, with its copies; "_INFOS_" read afresh next.
    void copiedFiles(bool withThumbnails) const
    {
        FilesSyncInfos infos;
        infos.files.reserve(kFiles);
        const FileSyncInfos copied(DateTime::nowLocal(), std::nullopt, std::nullopt, false, 16);
        AbstractFilesStore &files = media().filesStore();
        // Put straight into the store's directory, as its own writes name them, without a sync
        // each: 30,000 synced writes would make the setup take minutes.
        const QString dir = AppDirs::applicationSupportDir() + QLatin1Char('/') + QString::number(spreadsheetId);
        QDir().mkpath(dir);
        const auto put = [&dir](const QString &entry, const QByteArray &bytes) {
            QFile file(dir + QLatin1Char('/')
                       + FileStore::encodeEntryName(QString::fromLatin1(AbstractFilesStore::kFilePrefix) + entry));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                qFatal("cannot write a copy");
        };
        for (int i = 0; i < kFiles; ++i) {
            infos.files.insert({reference(i), copied});
            const QString id = QString::number(i + 1);
            put(BinaryAsyncStore::syncEntry(id), QByteArray(16, 'x'));
            if (withThumbnails)
                put(BinaryAsyncStore::thumbEntry(id), QByteArray(8, 't'));
        }
        // Written behind the media store's back, which must then read it afresh.
        runTask(files.saveFile(QString::fromLatin1(BinaryAsyncStore::kInfosEntry), BinaryAsyncStore::encodeFileState(infos)));
        media().forgetHeldState();
    }

    // The entries and copies as the files store holds them, without the media store reading (and
    // so holding) the state.
    std::tuple<qsizetype, qsizetype, qsizetype> stored() const
    {
        AbstractFilesStore &files = media().filesStore();
        const auto infos = runTask(files.loadFile(QString::fromLatin1(BinaryAsyncStore::kInfosEntry)));
        const qsizetype entries = infos ? qsizetype(BinaryAsyncStore::decodeFileState(*infos).files.size()) : 0;
        return {entries, runTask(files.loadMultipleFiles(QString::fromLatin1(BinaryAsyncStore::kSyncPrefix))).size(),
                runTask(files.loadMultipleFiles(QString::fromLatin1(BinaryAsyncStore::kThumbPrefix))).size()};
    }
};

void BM_PassOverCopiedFiles(benchmark::State &state)
{
    MediaWorld world(kFiles);
    world.copiedFiles(false);
    for (auto _ : state) {
        state.PauseTiming();
        // As after any change of the state: the pass reads "_INFOS_" afresh.
        world.media().forgetHeldState();
        const std::size_t mark = world.svc.log().size();
        state.ResumeTiming();
        runTask(world.media().synchronize(), std::chrono::minutes(10));
        state.PauseTiming();
        if (world.svc.log().find("/download", mark) != std::string::npos) {
            state.SkipWithError("a copied file was downloaded again");
            break;
        }
        state.ResumeTiming();
    }
    if (world.stored() != std::tuple<qsizetype, qsizetype, qsizetype>(kFiles, kFiles, 0))
        state.SkipWithError("the pass changed the state or the copies");
    state.counters["references"] = kFiles;
}
BENCHMARK(BM_PassOverCopiedFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The purge as the plain reading has it: one rewrite of "_INFOS_" per vanished reference, then
// every copy matched against every reference left.
QCoro::Task<> purgeOneByOne(BinaryAsyncStore &media, QStringList collected)
{
    const QSet<QString> kept(collected.cbegin(), collected.cend());
    const FilesSyncInfos before = co_await media.readFileState();
    for (const auto &[ref, infos] : before.files)
        if (!kept.contains(ref))
            co_await media.removeFileState(ref);
    const FilesStats stats = co_await media.readSyncFileStats();
    const auto orphans = [&](const QList<FileInfo> &entries, qsizetype prefixLength) {
        for (const FileInfo &entry : entries) {
            const QString id = entry.name.mid(prefixLength);
            bool used = false;
            for (const auto &[ref, infos] : stats.infos.files)
                used = used || CloudBackStore::getIdFromUrl(ref) == id;
            if (!used)
                spawn(media.filesStore().removeFile(entry.name));
        }
    };
    orphans(stats.syncFiles, 6);
    orphans(stats.thumbFiles, 7);
}

// Each iteration: 10,000 copied files with their thumbnails, no cell referring to any; `purge`
// must leave nothing.
void measurePurge(benchmark::State &state, const std::function<QCoro::Task<>(BinaryAsyncStore &)> &purge)
{
    MediaWorld world(0);
    double stallMs = 0;
    double stallP95Ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.copiedFiles(true);
        state.ResumeTiming();
        {
            const EventLoopStall stall;
            runTask(purge(world.media()), std::chrono::hours(2));
            // The deletions run on the files store's worker after the purge's task ends: a read
            // queued behind them ends once they are done.
            runTask(world.media().filesStore().loadMultipleFiles(QString::fromLatin1(BinaryAsyncStore::kSyncPrefix)),
                    std::chrono::hours(2));
            stallMs = std::max(stallMs, stall.longestMs());
            stallP95Ms = std::max(stallP95Ms, stall.p95Ms());
        }
        state.PauseTiming();
        if (world.stored() != std::tuple<qsizetype, qsizetype, qsizetype>(0, 0, 0)) {
            state.SkipWithError("something was left");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["references"] = kFiles;
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["p95_stall_ms"] = stallP95Ms;
}

void BM_PurgeVanished(benchmark::State &state)
{
    measurePurge(state, [](BinaryAsyncStore &media) { return media.synchronize(); });
}
BENCHMARK(BM_PurgeVanished)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PurgeVanishedOneByOne(benchmark::State &state)
{
    measurePurge(state, [](BinaryAsyncStore &media) { return purgeOneByOne(media, {}); });
}
BENCHMARK(BM_PurgeVanishedOneByOne)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ReadFiftyOneWholeFiles(benchmark::State &state)
{
    constexpr int kWholeFiles = 52;
    constexpr qsizetype kSize = 8 * 1024 * 1024;
    auto globalState = std::make_shared<BackStoreGlobalState>();
    auto backStore = std::make_shared<CloudBackStore>(globalState);
    auto store = AsyncStore::create(backStore, FileItem{QStringLiteral("4242")}, AsyncStore::LocalFiles::disk);
    backStore->setAsyncStore(store.get());
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    for (int i = 0; i < kWholeFiles; ++i)
        runTask(store->filesStore()->saveFile(BinaryAsyncStore::syncEntry(QString::number(i + 1)), QByteArray(kSize, char('a' + i % 26))));
    double before = 0;
    double after51 = 0;
    double after52 = 0;
    for (auto _ : state) {
        store->media().clear();
        before = residentMegabytes();
        for (int i = 0; i < 51; ++i)
            benchmark::DoNotOptimize(runTask(store->getMediaRaw(reference(i), false)));
        after51 = residentMegabytes();
        benchmark::DoNotOptimize(runTask(store->getMediaRaw(reference(51), false)));
        after52 = residentMegabytes();
    }
    state.counters["rss_mb_before"] = before;
    state.counters["rss_mb_after_51"] = after51;
    state.counters["rss_mb_after_52"] = after52;
    store->stop();
    runTask(store->clear());
}
BENCHMARK(BM_ReadFiftyOneWholeFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tabulon::bench::runBenchmarks(argc, argv);
}
