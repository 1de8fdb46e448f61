// A closed files store writes nothing and makes no directory, while its clear still deletes.

#include "store/files/files_store_test_support.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSpreadsheetId = QStringLiteral("5151");

// Every write of the store, each refused once the store is closed.
struct Write {
    // The method's name, shown in the trace of a failure. It differs from `logged` for
    // saveSheetUpdate and removeSheetUpdate, whose refusals are logged as saveUpdate and
    // removeUpdate.
    const char *name;
    // The operation as the refusal's debug line names it.
    const char *logged;
    std::function<QCoro::Task<>(AbstractFilesStore &)> run;
};

// The table is built on the first call and shared by both tests. Its arguments are picked to show
// up against what `fill` stores: a key k9 beside k1 and k2, "new" over "old", an entry _LOCAL_x
// that was never there.
const std::vector<Write> &writes()
{
    static const std::vector<Write> all = {
        {"saveSheetUpdate", "saveUpdate", [](AbstractFilesStore &s) { return s.saveSheetUpdate(record(QStringLiteral("k9"))); }},
        {"saveMultipleSheetUpdates", "saveMultipleSheetUpdates",
         [](AbstractFilesStore &s) { return s.saveMultipleSheetUpdates({record(QStringLiteral("k9"))}); }},
        {"saveAllSheetUpdates", "saveAllSheetUpdates", [](AbstractFilesStore &s) { return s.saveAllSheetUpdates({}); }},
        {"removeSheetUpdate", "removeUpdate", [](AbstractFilesStore &s) { return s.removeSheetUpdate(); }},
        {"saveSheetFile", "saveSheetFile",
         [](AbstractFilesStore &s) { return s.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("new")}}); }},
        {"saveFile", "saveFile", [](AbstractFilesStore &s) { return s.saveFile(QStringLiteral("_LOCAL_x"), QByteArray("new")); }},
        {"removeFile", "removeFile", [](AbstractFilesStore &s) { return s.removeFile(QStringLiteral("_LOCAL_a")); }},
    };
    return all;
}

// A journal of two records, a sheet copy and a byte entry.
void fill(AbstractFilesStore &store)
{
    runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("k1")), record(QStringLiteral("k2"))}));
    runTask(store.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("old")}}));
    runTask(store.saveFile(QStringLiteral("_LOCAL_a"), QByteArray("old")));
}

// Reads back through the same store, so it also needs the loads to go on working after the close.
void expectUnchanged(AbstractFilesStore &store)
{
    EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), QStringList({QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Clients"))),
              std::optional<QList<QStringList>>({{QStringLiteral("old")}}));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_LOCAL_a"))), std::optional<QByteArray>("old"));
    // `fill` never writes this entry: it can exist only if the refused saveFile went through.
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_LOCAL_x"))), std::nullopt);
}

} // namespace

TEST(FilesStoreCloseTest, EveryWriteOfAClosedStoreIsRefusedQuietly)
{
    ScopedSupportDir supportDir;
    FileStore disk(kSpreadsheetId);
    WebFilesStore memory;
    // The casts give both pointers one type, which the braced list needs.
    for (AbstractFilesStore *store : {static_cast<AbstractFilesStore *>(&disk), static_cast<AbstractFilesStore *>(&memory)}) {
        // Filled before the close, since a closed store would refuse these writes too. One fill
        // serves the whole table because each refused write must leave it intact.
        fill(*store);
        store->close();
        for (const Write &write : writes()) {
            SCOPED_TRACE(write.name);
            // Both stores log the same names, so without this the second store's check could be
            // met by a line from the first.
            Logger::resetForTesting();
            EXPECT_NO_THROW(runTask(write.run(*store)));
            EXPECT_TRUE(loggedLines().contains(QStringLiteral("files store closed: ") + QString::fromLatin1(write.logged)
                                               + QStringLiteral(" refused")));
            expectUnchanged(*store);
        }
        EXPECT_TRUE(store->isClosed());
    }
}

TEST(FilesStoreCloseTest, AClosedDiskStoreStillClearsAndNeverMakesItsDirectoryAgain)
{
    ScopedSupportDir supportDir;
    const QString directory = supportDir.spreadsheetDir(kSpreadsheetId);
    FileStore store(kSpreadsheetId);
    fill(store);
    // Without this check, the later ones for a missing directory would pass even if none had ever
    // been made.
    ASSERT_TRUE(QFileInfo(directory).isDir());

    store.close();
    runTask(store.clear());
    EXPECT_FALSE(QFileInfo::exists(directory));

    // Run after the clear, so that a write that slipped through would show as a directory made
    // again.
    for (const Write &write : writes())
        runTask(write.run(store));
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Clients"))), std::nullopt);
    EXPECT_TRUE(runTask(store.loadMultipleFiles(QString())).isEmpty());
    // Checked after the loads as well, so neither they nor the writes may bring the directory
    // back.
    EXPECT_FALSE(QFileInfo::exists(directory));

    // Another store over the spreadsheet, as the next opening makes, finds nothing.
    FileStore reopened(kSpreadsheetId);
    EXPECT_TRUE(runTask(reopened.loadSheetUpdates()).isEmpty());
}
