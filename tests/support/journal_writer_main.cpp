// A child process for the crash tests of the on-disk journal. The test kills it at a random moment
// and checks what the journal (and the sheet copy) kept. It prints one line per step completed.
//
// Usage: journal_writer <application-support dir> <spreadsheet id> <last record number> [mode]
// Modes:
//   append (default) appends numbered records one at a time ("<n>" once record n is in);
//   churn            appends large records and removes the oldest in turn, five kept, so that the
//                    journal is compacted every few removals ("A <n>" once record n is appended,
//                    "R <n>" once it is removed);
//   commit           appends a record, marks it sent, then drops it with the sheet copy "Clients"
//                    that shows every record dropped so far, one row each ("A <n>", "M <n>",
//                    "D <n>"): the sending of a record and the copy written after it.
//   rows             row writes of a spreadsheet's store on disk, sent to the local service:
//                    for each number n from the next one given, row "R<n>" of the sheet "Rows"
//                    created ("C <n>"), changed ("M <n>"), removed when n is a multiple of 3
//                    ("X <n>"), then a pass that sends them ("S <n>"). More arguments: the next
//                    number, the service's port, a signed-in user's token and e-mail.
// Numbering goes on from what the journal (and the copy) already hold.
//
// With TABULON_JOURNAL_TEAR_SIDE=<n> in its environment, the writer dies (SIGKILL) in its n-th write
// of the journal's side file, after only part of the write reached the file: the torn write that
// a power loss leaves. With TABULON_JOURNAL_DAMAGE_SIDE=<n>, it dies there with both slots of the
// side file spoilt: a journal that lost its head.

#include "model/file_update.h"
#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/files/files_store.h"
#include "store/files/journal_file.h"
#include "store/files/journal_state.h"
#include "support/journal_test_records.h"
#include "support/run_task.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"
#include "utils/test_run.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

using namespace tabulon;

namespace {

void report(const char *step, int index)
{
    if (*step)
        std::printf("%s %d\n", step, index);
    else
        std::printf("%d\n", index);
    std::fflush(stdout);
}

int indexOf(const FileUpdate &record)
{
    return record.datas.at(QStringLiteral("ID")).mid(1).toInt();
}

QCoro::Task<> appendUntil(FileStore &store, int last)
{
    const QList<FileUpdate> journal = co_await store.loadSheetUpdates();
    for (int index = int(journal.size()); index <= last; ++index) {
        const FileUpdate record = test::journalTestRecord(index);
        co_await store.saveSheetUpdate(record);
        report("", index);
    }
}

QCoro::Task<> churnUntil(FileStore &store, int last, int next)
{
    const QList<FileUpdate> journal = co_await store.loadSheetUpdates();
    int appended = journal.isEmpty() ? next : indexOf(journal.last()) + 1;
    qsizetype kept = journal.size();
    while (appended <= last) {
        if (kept < 5) {
            const FileUpdate record = test::journalTestRecord(appended, test::kChurnPadding);
            co_await store.saveSheetUpdate(record);
            report("A", appended++);
            ++kept;
        } else {
            const QList<FileUpdate> waiting = co_await store.loadSheetUpdates();
            co_await store.removeSheetUpdate();
            report("R", indexOf(waiting.first()));
            --kept;
        }
    }
}

QCoro::Task<> commitUntil(FileStore &store, int last)
{
    const JournalState journal = co_await store.loadJournal();
    const std::optional<SheetMatrix> read = co_await store.loadSheetFile(QStringLiteral("Clients"));
    QList<QStringList> copy = read ? read->toLists() : QList<QStringList>();
    // What an interrupted run left marked is dropped first, with its rows.
    if (journal.sent > 0) {
        for (int i = 0; i < journal.sent; ++i)
            copy.append({journal.records.at(i).datas.at(QStringLiteral("ID"))});
        const QList<AbstractFilesStore::SheetCopy> copies{{QStringLiteral("Clients"), copy}};
        co_await store.dropSentSheetUpdates(journal.sent, copies);
    }
    int next = int(copy.size() + journal.records.size() - journal.sent);
    // The records left waiting are sent first, in order.
    for (int i = journal.sent; i < journal.records.size(); ++i) {
        co_await store.markSheetUpdatesSent(1);
        copy.append({journal.records.at(i).datas.at(QStringLiteral("ID"))});
        const QList<AbstractFilesStore::SheetCopy> copies{{QStringLiteral("Clients"), copy}};
        co_await store.dropSentSheetUpdates(1, copies);
    }
    for (; next <= last; ++next) {
        const FileUpdate record = test::journalTestRecord(next);
        co_await store.saveSheetUpdate(record);
        report("A", next);
        co_await store.markSheetUpdatesSent(1);
        report("M", next);
        copy.append({record.datas.at(QStringLiteral("ID"))});
        const QList<AbstractFilesStore::SheetCopy> copies{{QStringLiteral("Clients"), copy}};
        co_await store.dropSentSheetUpdates(1, copies);
        report("D", next);
    }
}

QCoro::Task<> rowWritesFrom(std::shared_ptr<AsyncStore> store, int next, int last)
{
    const QString rows = QStringLiteral("Rows");
    for (int n = next; n <= last; ++n) {
        const QString key = QStringLiteral("R%1").arg(n);
        RawRow created;
        created.insert({QStringLiteral("ID"), key});
        created.insert({QStringLiteral("V"), QStringLiteral("c")});
        co_await store->createDatas(rows, created, {}, false);
        report("C", n);
        RawRow changed;
        changed.insert({QStringLiteral("ID"), key});
        changed.insert({QStringLiteral("V"), QStringLiteral("m")});
        co_await store->modifyDatas(rows, changed, {}, false);
        report("M", n);
        if (n % 3 == 0) {
            co_await store->removeData(rows, key, false);
            report("X", n);
        }
        co_await store->synchronizeDatas();
        report("S", n);
    }
}

// The spreadsheet's store on disk, signed in to the local service on `port`, started.
std::shared_ptr<AsyncStore> openedRowsStore(const QString &spreadsheetId, const QByteArray &port, const QString &token,
                                            const QString &email)
{
    TestRun::setForTesting(true);
    qputenv(UrlService::kTestPortVariable, port);
    UrlService::resetForTesting();
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(token);
    sign->setEmail(email);
    sign->setUsername(email);
    auto globalState = std::make_shared<BackStoreGlobalState>();
    globalState->setOnline(true);
    globalState->setAccount(std::make_shared<CloudAccount>(email, sign));
    auto backStore = std::make_shared<CloudBackStore>(globalState);
    auto store = AsyncStore::create(backStore, FileItem{spreadsheetId}, AsyncStore::LocalFiles::disk);
    backStore->setAsyncStore(store.get());
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    test::runTask(store->start(), std::chrono::minutes(5));
    test::runTask(store->checkAndRefresh(), std::chrono::minutes(5));
    return store;
}

// Both slots spoilt, then the process dies there.
void damageSide(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadWrite)) {
        file.write(QByteArray(2 * 96, 'x'));
        file.flush();
    }
    std::raise(SIGKILL);
}

// Half of the block's text written where the side write goes, then the process dies there.
void tearSideWrite(const QString &path, qint64 at, const QByteArray &block)
{
    QFile file(path);
    if (file.open(QIODevice::ReadWrite) && file.seek(at)) {
        file.write(block.left(block.trimmed().size() / 2));
        file.flush();
    }
    std::raise(SIGKILL);
}

void tearSideWriteWhenAsked()
{
    bool torn = false;
    const int tearAt = qEnvironmentVariableIntValue("TABULON_JOURNAL_TEAR_SIDE", &torn);
    bool damaged = false;
    const int damageAt = qEnvironmentVariableIntValue("TABULON_JOURNAL_DAMAGE_SIDE", &damaged);
    if ((!torn || tearAt < 1) && (!damaged || damageAt < 1))
        return;
    // The hook runs on the store's one worker thread.
    auto writes = std::make_shared<int>(0);
    JournalFile::setSideWriteHookForTesting(
        [tearAt = torn ? tearAt : 0, damageAt = damaged ? damageAt : 0, writes](const QString &path, qint64 at,
                                                                                 const QByteArray &block) {
            ++*writes;
            if (*writes == tearAt)
                tearSideWrite(path, at, block);
            if (*writes == damageAt)
                damageSide(path);
        });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 9 && QByteArray(argv[4]) == "rows") {
        Logger::setConsoleOutput(false);
        AppDirs::setApplicationSupportDirForTesting(QString::fromLocal8Bit(argv[1]));
        tearSideWriteWhenAsked();
        try {
            const std::shared_ptr<AsyncStore> store = openedRowsStore(
                QString::fromLocal8Bit(argv[2]), QByteArray(argv[6]), QString::fromLocal8Bit(argv[7]), QString::fromLocal8Bit(argv[8]));
            test::runTask(rowWritesFrom(store, QByteArray(argv[5]).toInt(), QByteArray(argv[3]).toInt()), std::chrono::hours(1));
            store->stop();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "row writer failed: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: %s <application-support dir> <spreadsheet id> <last record number> [append|churn|commit]"
                     " [next record number]\n",
                     argv[0]);
        return 2;
    }
    Logger::setConsoleOutput(false);
    AppDirs::setApplicationSupportDirForTesting(QString::fromLocal8Bit(argv[1]));
    tearSideWriteWhenAsked();
    FileStore store(QString::fromLocal8Bit(argv[2]));
    const int last = QByteArray(argv[3]).toInt();
    const QByteArray mode = argc > 4 ? QByteArray(argv[4]) : QByteArray("append");
    const int next = argc > 5 ? QByteArray(argv[5]).toInt() : 0;
    try {
        if (mode == "churn")
            test::runTask(churnUntil(store, last, next), std::chrono::hours(1));
        else if (mode == "commit")
            test::runTask(commitUntil(store, last), std::chrono::hours(1));
        else
            test::runTask(appendUntil(store, last), std::chrono::hours(1));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "journal writer failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
