// A child process for the crash tests of the on-disk journal: appends numbered records to the
// journal of one spreadsheet, one at a time, and prints each record's number once its append has
// completed. The test kills it at a random moment and checks what the journal kept.
//
// Usage: journal_writer <application-support dir> <spreadsheet id> <last record number>
// Numbering goes on from the records already in the journal.

#include "store/files/file_update.h"
#include "store/files/files_store.h"
#include "support/journal_test_records.h"
#include "support/run_task.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

using namespace tabulon;

namespace {

QCoro::Task<> appendUntil(FileStore &store, int last)
{
    const QList<FileUpdate> journal = co_await store.loadSheetUpdates();
    for (int index = int(journal.size()); index <= last; ++index) {
        const FileUpdate record = test::journalTestRecord(index);
        co_await store.saveSheetUpdate(record);
        std::printf("%d\n", index);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <application-support dir> <spreadsheet id> <last record number>\n", argv[0]);
        return 2;
    }
    Logger::setConsoleOutput(false);
    AppDirs::setApplicationSupportDirForTesting(QString::fromLocal8Bit(argv[1]));
    FileStore store(QString::fromLocal8Bit(argv[2]));
    try {
        test::runTask(appendUntil(store, QByteArray(argv[3]).toInt()), std::chrono::hours(1));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "journal writer failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
