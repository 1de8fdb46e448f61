// Records sent again: a journal whose head was lost in both slots of its side file brings back
// records that already reached the service, and a removal may find its row removed by another
// client. The pass takes each for what it is (done, or the same write) instead of stopping the
// store at it. The local files are on disk, as the application keeps them.

#include "store/files/files_store.h"
#include "store/files/journal_file.h"
#include "sync_fixture.h"

#include <QFile>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class JournalHeadLostTest : public SyncServiceTest {
protected:
    // The rows of the sheet on the service, each as its cells.
    QList<QStringList> serviceLists(const QString &sheet) const { return serviceRows(sheet).toLists(); }

    // The store stopped and let go, its folder left as it was.
    void closeStore()
    {
        store->stop();
        runUntilIdle();
        store.reset();
        backStore = std::make_shared<CloudBackStore>(globalState);
    }

    // The journal of the folder holds `records`, the first `sent` marked sent, and its side file
    // then loses both slots.
    void journalThatLostItsHead(const QList<FileUpdate> &records, int sent)
    {
        const QString id = QString::number(spreadsheetId);
        {
            FileStore files(id);
            runTask(files.saveAllSheetUpdates(records));
            runTask(files.markSheetUpdatesSent(sent));
        }
        const QString side = JournalFile::sidePath(supportDir.spreadsheetDir(id) + QLatin1Char('/')
                                                   + FileStore::encodeEntryName(QStringLiteral("_UPDATES")));
        QFile file(side);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(192, 'x'));
    }

    ScopedSupportDir supportDir;
};

} // namespace

TEST_F(JournalHeadLostTest, ARemovalWhoseRowIsAlreadyGoneIsDone)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    const FileUpdate after = journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann 2"}});
    addToJournal({journalRecord("remove", kOrders, {{"ID", "o2"}}), journalRecord("removeFromCache", kOrders, {{"ID", "o2"}}),
                  after});
    // Another client removed the row first.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kOrders), 1)})});

    pass(SyncPassShape::synchronizeDatas);

    EXPECT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceLists(kOrders), (QList<QStringList>{{"o1", "c1", "10"}}));
    // The record behind it went too.
    EXPECT_EQ(serviceLists(kClients).value(0).value(1), QStringLiteral("Ann 2"));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), QStringList({"o1"}));
}

TEST_F(JournalHeadLostTest, RecordsBroughtBackAfterTheyWereSentAreTheSameWritesAgain)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    const QList<FileUpdate> written{
        journalRecord("create", kClients, {{"ID", "c3"}, {"NAME", "Cy"}, {"PHOTO", ""}}),
        journalRecord("modify", kClients, {{"ID", "c3"}, {"NAME", "Cyd"}}),
        journalRecord("create", kOrders, {{"ID", "o3"}, {"CLIENT", "c3"}, {"AMOUNT", "30"}}),
        journalRecord("remove", kOrders, {{"ID", "o3"}}),
        journalRecord("removeFromCache", kOrders, {{"ID", "o3"}}),
        journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann 2"}}),
    };
    addToJournal(written);
    pass(SyncPassShape::synchronizeDatas);
    ASSERT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    const QList<QStringList> clients = serviceLists(kClients);
    const QList<QStringList> orders = serviceLists(kOrders);
    ASSERT_EQ(clients.size(), 3);
    ASSERT_EQ(orders.size(), 2);
    closeStore();

    // Every record comes back as waiting, the first ones marked sent before the head was lost.
    journalThatLostItsHead(written, 3);
    openStore(AsyncStore::LocalFiles::disk);
    EXPECT_EQ(journal().size(), written.size());
    pass(SyncPassShape::synchronizeDatas);

    EXPECT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    EXPECT_TRUE(journal().isEmpty());
    // Nothing twice, nothing removed back, every row as last written.
    EXPECT_EQ(serviceLists(kClients), clients);
    EXPECT_EQ(serviceLists(kOrders), orders);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2", "c3"}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), QStringList({"o1", "o2"}));
}

TEST_F(JournalHeadLostTest, AWriteThatNeverReachedTheServiceStillMeetsAnotherClientsKey)
{
    // Only records brought back by a lost head are taken for the same write: a creation whose key
    // another client took meanwhile is still refused.
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    otherClient({BatchOperation::appendRows({{"c3", "Other", ""}}, sheetIdOf(kClients))});
    addToJournal({journalRecord("create", kClients, {{"ID", "c3"}, {"NAME", "Mine"}, {"PHOTO", ""}})});
    try {
        pass(SyncPassShape::synchronizeDatas);
        ADD_FAILURE() << "the creation went over another client's row";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate primary key"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(serviceLists(kClients).value(2), (QStringList{"c3", "Other"}));
}
