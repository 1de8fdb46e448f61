// Row writes over a store opened from its local files with the service unavailable: what each
// write journals, what the caches show afterwards, the files a write stores or leaves behind, the
// checks it runs, the undo entries of the grid's writes and the cancel of a removal. (The
// immediate sending finds the service unavailable here and sends nothing.)

#include "async_store_fixture.h"
#include "store/async/async_store_constraints.h"
#include "store/async/binary_async_store.h"
#include "store/reference_world.h"
#include "utils/random.h"

#include <QRegularExpression>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");
const QString kLines = QStringLiteral("Lines");
const QString kInvoices = QStringLiteral("Invoices");

// Clients ← Orders ← Lines through cascade-delete references; Invoices protect their client.
MetaDatas shop()
{
    // A file pick is keyed by the position of its column counted from 0: with ID, NAME, PHOTO and
    // DOC in this order, "2" means PHOTO and "3" means DOC in the tests below. Moving a column
    // here would silently redirect those picks.
    MetaDatas metadata;
    metadata.sheets.insert({kClients, sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PHOTO"), column_type::picture()),
                                               stored(qs("DOC"), column_type::document())})});
    // The third argument of referenceTo makes the reference cascade and the fourth, used for
    // Invoices, makes it protect. Removing a client thus takes its orders and their lines along,
    // but is refused while an invoice points to it.
    metadata.sheets.insert({kOrders, sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClients, true), stored(qs("AMOUNT"))})});
    metadata.sheets.insert({kLines, sheetOf({stored(qs("ID")), referenceTo(qs("ORDER"), kOrders, true)})});
    // The second argument of sheetOf is a label distinct from the sheet name; the refusal message
    // for a protected client shows both.
    metadata.sheets.insert({kInvoices, sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClients, false, true)},
                                               qs("Client invoices"))});
    return metadata;
}

QList<std::pair<QString, SheetMatrix>> shopRows()
{
    // The rows give each client a role: c1 owns two orders (o1 with l1, o3 with l2), so its
    // removal shows the cascade order; c2 owns o2 with l3, which must survive that removal; c3 has
    // invoice i1 and cannot be removed.
    return {
        {kClients, {{"c1", "Ann", "_media_a1", ""}, {"c2", "Bob", "", ""}, {"c3", "Cy", "", ""}}},
        {kOrders, {{"o1", "c1", "10"}, {"o2", "c2", "20"}, {"o3", "c1", "30"}}},
        {kLines, {{"l1", "o1"}, {"l2", "o3"}, {"l3", "o2"}}},
        {kInvoices, {{"i1", "c3"}}},
    };
}

CustomFileState picked(const char *bytes)
{
    // The three fields are whether the file changed, its current local name, and its new bytes. A
    // pick has the flag and the bytes but no name yet, since the write chooses the name.
    return CustomFileState{true, std::nullopt, QByteArray(bytes)};
}

CustomFileState cleared()
{
    // Changed but without bytes is how a file is cleared: the write then empties the cell and
    // lists a _REMOVE_ entry with the column's name.
    return CustomFileState{true, std::nullopt, std::nullopt};
}

// The local files store of a test, with a look at every read of the journal.
class WatchedFilesStore : public AbstractFilesStore {
public:
    // Called at each journal read when set, those of the store as well as those of the fixture's
    // journal(). A test whose hook captures locals must unset it before they go out of scope.
    std::function<void()> beforeJournalRead;

    // This is a plain function, not a coroutine, so the hook runs synchronously at the call,
    // before the inner read is even created. Whatever the hook writes to the journal without
    // suspending is already there when the read begins.
    QCoro::Task<QList<FileUpdate>> loadSheetUpdates() override
    {
        if (beforeJournalRead)
            beforeJournalRead();
        return m_inner.loadSheetUpdates();
    }
    QCoro::Task<> saveSheetUpdate(FileUpdate update) override { return m_inner.saveSheetUpdate(std::move(update)); }
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override
    {
        return m_inner.saveMultipleSheetUpdates(std::move(updates));
    }
    QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) override
    {
        return m_inner.saveAllSheetUpdates(std::move(updates));
    }
    QCoro::Task<> removeSheetUpdate() override { return m_inner.removeSheetUpdate(); }
    QCoro::Task<std::optional<SheetMatrix>> loadSheetFile(QString sheetName) override
    {
        return m_inner.loadSheetFile(std::move(sheetName));
    }
    QCoro::Task<> saveSheetFile(QString sheetName, SheetMatrix rows) override
    {
        return m_inner.saveSheetFile(std::move(sheetName), std::move(rows));
    }
    QCoro::Task<std::optional<QByteArray>> loadFile(QString name) override { return m_inner.loadFile(std::move(name)); }
    QCoro::Task<> saveFile(QString name, QByteArray bytes) override
    {
        return m_inner.saveFile(std::move(name), std::move(bytes));
    }
    QCoro::Task<> removeFile(QString name) override { return m_inner.removeFile(std::move(name)); }
    QCoro::Task<QList<FileInfo>> loadMultipleFiles(QString prefix) override
    {
        return m_inner.loadMultipleFiles(std::move(prefix));
    }
    QCoro::Task<> clear() override { return m_inner.clear(); }

    // Gives a test the concrete store, so that it can plant raw bytes that the interface would not
    // accept as a list of records.
    WebFilesStore &inner() { return m_inner; }

private:
    WebFilesStore m_inner;
};

class AsyncStoreMutationsTest : public AsyncStoreTestBase {
protected:
    // Builds a store with its own in-memory files for each test. One test also calls it by hand
    // inside a loop, so it has to replace the store and the files pointer completely.
    void SetUp() override
    {
        AsyncStoreTestBase::SetUp();
        auto watched = std::make_unique<WatchedFilesStore>();
        // The raw pointer has to be taken before the unique_ptr is moved into the store;
        // afterwards watched is null.
        files = watched.get();
        store = AsyncStore::create(backStore, FileItem{QString::fromLatin1(kSpreadsheetId)}, AsyncStore::LocalFiles::memory,
                                   std::move(watched));
        backStore->setAsyncStore(store.get());
        // With both loops off, no background pass can touch the journal or the stored files
        // between a write and the check that follows it.
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
    }

    void open(const MetaDatas &metadata = shop(), const QList<std::pair<QString, SheetMatrix>> &sheets = shopRows(),
              const QList<FileUpdate> &records = {})
    {
        // The files are seeded before the start, because the start loads from them. Records passed
        // here are therefore part of the cached rows from the beginning, unlike records saved into
        // the files store later.
        seed(*store->filesStore(), metadata, sheets, records);
        runTask(store->start());
    }

    // Reads the stored journal, not a cached copy, so it also shows records that a test saved
    // behind the store's back. It goes through the watched store and fires its hook.
    QList<FileUpdate> journal() const { return runTask(store->filesStore()->loadSheetUpdates()); }
    QStringList localFiles() const
    {
        QStringList names;
        // The prefix keeps the sheet files and the journal out: what remains are the files that
        // writes stored for picked pictures and documents.
        for (const FileInfo &file : runTask(store->filesStore()->loadMultipleFiles(QStringLiteral("_LOCAL_"))))
            names.append(file.name);
        return names;
    }
    // Shows the cached rows in sheet order, with the journal's effect applied. The sheet must
    // exist, as the result is dereferenced unchecked.
    QStringList ids(const QString &sheet) const { return columnOf(*store->getSheetDatas(sheet), qs("ID")); }

    // Returns the key of the new row, given or generated. With syncMode true the write counts as
    // one of the grid's and records an undo entry; the default stands for lists and forms, which
    // record none. An exception of the write comes out of the call, which the tests on refusals
    // rely on.
    QString create(const QString &sheet, const RawRow &values, const CustomFileStates &picks = {}, bool syncMode = false)
    {
        return runTask(store->createDatas(sheet, values, picks, syncMode));
    }
    // The row to change is named by the ID inside values; the other entries are the columns to
    // write.
    void modify(const QString &sheet, const RawRow &values, const CustomFileStates &picks = {}, bool syncMode = false)
    {
        runTask(store->modifyDatas(sheet, values, picks, syncMode));
    }
    void remove(const QString &sheet, const QString &key, bool syncMode = false)
    {
        runTask(store->removeData(sheet, key, syncMode));
    }

    // Shared, because the helper coroutines below take their own reference to the store.
    std::shared_ptr<AsyncStore> store;
    // Not owned: it points into the store and is valid only while that store lives.
    WatchedFilesStore *files = nullptr;
};

// The store is taken by value, so the coroutine frame keeps it alive across its suspensions. The
// signature must match the write pointer of the test that lets a write land during a removal.
QCoro::Task<> createOrderOfFirstClient(std::shared_ptr<AsyncStore> store)
{
    // Named first: g++ 12 cannot build the row's initializer list inside a co_await expression.
    const RawRow order = worldRow({{"ID", "o9"}, {"CLIENT", "c1"}, {"AMOUNT", "5"}});
    co_await store->createDatas(kOrders, order, {}, false);
}

QCoro::Task<> removeFirstClient(std::shared_ptr<AsyncStore> store)
{
    // Passes true, so this removal would record an undo entry of its own if it succeeded. That is
    // what lets the test prove that just one of two competing removals leaves an entry.
    co_await store->removeData(kClients, qs("c1"), true);
}

// Builds the record that a removal adds for a row it hides, the removed row itself or one of its
// cascade. It carries nothing but the key.
FileUpdate hiding(const QString &sheet, const char *key)
{
    return journalRecord(QStringLiteral("removeFromCache"), sheet, {{"ID", key}});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Create

TEST_F(AsyncStoreMutationsTest, ACreateWithoutAKeyOrWithAnEmptyOneGetsANewSixCharacterKey)
{
    open();
    const QRegularExpression randomId(QStringLiteral("^[A-Za-z0-9_]{6}$"));
    const RawRow withoutKey = worldRow({{"NAME", "Dan"}});
    const RawRow withEmptyKey = worldRow({{"ID", ""}, {"NAME", "Eve"}});
    // A missing ID and an empty ID must lead to the same result, so both rows run through the same
    // checks.
    for (const RawRow &values : {withoutKey, withEmptyKey}) {
        const QString key = create(kClients, values);
        EXPECT_TRUE(randomId.match(key).hasMatch()) << key.toStdString();
        // The second row already holds an empty ID, which a plain insert would leave in place;
        // assigning covers both rows.
        RawRow written = values;
        written.insert_or_assign(qs("ID"), key);
        // The generated key has to be in the journaled values, not just in the returned string:
        // the record is the only place from which the row can be rebuilt with the same key.
        EXPECT_EQ(journal().last(), (FileUpdate{qs("create"), kClients, written, {}, {}}));
        EXPECT_EQ(ids(kClients).last(), key);
    }
    // A key that the caller gives is kept as it is, here c9. The generated keys checked next are
    // read back from the first two journal records.
    EXPECT_EQ(create(kClients, worldRow({{"ID", "c9"}, {"NAME", "Fay"}})), qs("c9"));
    EXPECT_EQ(ids(kClients), QStringList({"c1", "c2", "c3", journal().at(0).datas.at(qs("ID")),
                                          journal().at(1).datas.at(qs("ID")), "c9"}));
}

TEST_F(AsyncStoreMutationsTest, ACreateWithAKeyThatACachedRowHoldsIsRefusedBeforeAnyFileIsStored)
{
    // c4 exists only in the journal: the cached rows hold it all the same.
    open(shop(), shopRows(), {journalRecord(qs("create"), kClients, {{"ID", "c4"}, {"NAME", "Dee"}})});
    // c1 comes from the sheet's own rows and c4 from the journal record, so the duplicate check
    // has to look at the merged rows.
    for (const char *key : {"c1", "c4"}) {
        try {
            // The picture is there to fail the test if the key were checked after the file is
            // stored: the refused create would then leave a local file.
            create(kClients, worldRow({{"ID", key}, {"NAME", "Twin"}}), {{qs("2"), picked("png")}});
            ADD_FAILURE() << "no failure for " << key;
        } catch (const StoreDuplicateKeyException &e) {
            EXPECT_EQ(e.sheetName(), kClients);
            EXPECT_EQ(e.primaryKey(), qs(key));
        }
    }
    // The one record is the seeded create of c4; neither refused create added anything.
    EXPECT_EQ(journal().size(), 1);
    EXPECT_TRUE(localFiles().isEmpty());
    EXPECT_EQ(ids(kClients), QStringList({"c1", "c2", "c3", "c4"}));
}

TEST_F(AsyncStoreMutationsTest, ACreateStoresPickedFilesUnderLocalNamesAndListsThemInItsRecord)
{
    open();
    // Three kinds of pick meet in one create: new bytes for PHOTO, a clearing of DOC, and an
    // untouched state for NAME, which must have no effect at all.
    const QString key = create(kClients, worldRow({{"ID", "c9"}, {"NAME", "Fay"}}),
                               {{qs("2"), picked("png bytes")}, {qs("3"), cleared()}, {qs("1"), CustomFileState{}}});
    EXPECT_EQ(key, qs("c9"));

    // One file for three picks: clearing and leaving alone store nothing.
    const QStringList stored = localFiles();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_LOCAL_Clients_[A-Za-z0-9_]{6}$")).match(stored.first()).hasMatch())
        << stored.first().toStdString();
    EXPECT_EQ(runTask(store->filesStore()->loadFile(stored.first())), QByteArray("png bytes"));

    // The list of changed files follows the columns: the new local name for PHOTO, then the
    // removal entry for DOC.
    FileUpdate expected{qs("create"), kClients,
                        worldRow({{"ID", "c9"}, {"NAME", "Fay"}}), {stored.first(), qs("_REMOVE_DOC")}, {}};
    // The cells agree with that list: PHOTO holds the local name, which is how the row finds its
    // bytes, and DOC is journaled as an empty text instead of being left out.
    expected.datas.insert({qs("PHOTO"), stored.first()});
    expected.datas.insert({qs("DOC"), QString()});
    EXPECT_EQ(journal(), QList<FileUpdate>({expected}));
    // The cached row shows the local name at once, so the picture can be found before anything is
    // sent.
    const RowValues *row = store->getSheetDatas(kClients)->getDataByPrimaryKey(qs("c9"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row->text(qs("PHOTO")), stored.first());
}

TEST_F(AsyncStoreMutationsTest, ACreateChecksOnlyTheUniqueConstraintsAndARefusedOneLeavesNoFileBehind)
{
    // Lines pair their client and their order through Clients; a product's code is unique.
    MetaDatas world = worldOf({
        {qs("Clients"), {qs("Name")}},
        {qs("Orders"), {qs("Client>Clients")}},
        {qs("Lines"), {qs("Client>Clients"), qs("Order>Orders")}},
        {qs("Products"), {qs("Code"), qs("Photo")}, {}, {}, {UniqueConstraint{{qs("Code")}}}},
    });
    // The column is turned into a picture so that the pick at position 2 (ID, Code, Photo)
    // concerns a file column; otherwise the check for leftover files would prove nothing.
    world.sheets.at(qs("Products")).columns.at(qs("Photo")).type = column_type::picture();
    open(world, {{qs("Clients"), {{"c1", "Ann"}, {"c2", "Bob"}}},
                 {qs("Orders"), {{"o1", "c1"}}},
                 {qs("Lines"), {}},
                 {qs("Products"), {{"p1", "X", ""}}}});

    // o1 belongs to c1: the pair breaks the rule, which a create does not check.
    create(qs("Lines"), worldRow({{"ID", "l1"}, {"Client", "c2"}, {"Order", "o1"}}));
    // A correct pair, c1 with its own order o1. It is the row that a later move of o1 breaks.
    create(qs("Lines"), worldRow({{"ID", "l2"}, {"Client", "c1"}, {"Order", "o1"}}));
    EXPECT_EQ(journal().size(), 2);

    // The code X is already held by p1. The new key p2 is free, so the refusal can come from the
    // unique constraint alone.
    EXPECT_THROW(create(qs("Products"), worldRow({{"ID", "p2"}, {"Code", "X"}}), {{qs("2"), picked("jpg")}}),
                 StoreUniqueConflictException);
    EXPECT_TRUE(localFiles().isEmpty());

    // A change checks the pairing, and the rows that depend on a changed reference: moving o1 to
    // c2 mends l1 but breaks l2.
    EXPECT_THROW(modify(qs("Lines"), worldRow({{"ID", "l2"}, {"Client", "c2"}})), StoreReferencePairConflictException);
    // The changed order is valid in itself; the refusal comes from l2, which would pair c1 with an
    // order of c2. The check must therefore look beyond the written row.
    EXPECT_THROW(modify(qs("Orders"), worldRow({{"ID", "o1"}, {"Client", "c2"}})), StoreReferencePairConflictException);
    // Still the two creates: a refused change must not reach the journal.
    EXPECT_EQ(journal().size(), 2);
}

// ---------------------------------------------------------------------------------------------
// Change

TEST_F(AsyncStoreMutationsTest, AChangeJournalsTheGivenColumnsOnlyAndDropsStaleLocalNames)
{
    open();
    struct Case {
        const char *name;
        RawRow values;
        CustomFileStates picks;
        RawRow journaled;
        QStringList changedFiles;
    };
    // The cases run in order on one store and their effects add up: c2 is first named Bobby, then
    // _LOCAL_x. A local name in a file column counts only when a changed file comes with it;
    // otherwise the column is dropped from the record, leaving the ID alone. In a text column the
    // same text is ordinary data.
    const QList<Case> cases = {
        {"a plain change", worldRow({{"ID", "c2"}, {"NAME", "Bobby"}}), {}, worldRow({{"ID", "c2"}, {"NAME", "Bobby"}}), {}},
        {"a local name without its file", worldRow({{"ID", "c2"}, {"PHOTO", "_LOCAL_Clients_abcdef"}}), {},
         worldRow({{"ID", "c2"}}), {}},
        {"a local name whose file did not change", worldRow({{"ID", "c2"}, {"DOC", "_LOCAL_Clients_abcdef"}}),
         {{qs("3"), CustomFileState{false, qs("_LOCAL_Clients_abcdef"), std::nullopt}}}, worldRow({{"ID", "c2"}}), {}},
        {"a local name in a text column stays", worldRow({{"ID", "c2"}, {"NAME", "_LOCAL_x"}}), {},
         worldRow({{"ID", "c2"}, {"NAME", "_LOCAL_x"}}), {}},
        {"a cleared picture", worldRow({{"ID", "c1"}, {"PHOTO", "_media_a1"}}), {{qs("2"), cleared()}},
         worldRow({{"ID", "c1"}, {"PHOTO", ""}}), {qs("_REMOVE_PHOTO")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modify(kClients, c.values, c.picks);
        // A copy, because the row's other cells are checked separately and then emptied, so that
        // the rest of the record can be compared as a whole.
        FileUpdate last = journal().last();
        // Beside the change, the row's other cells; none of the changed ones.
        EXPECT_FALSE(last.rowCells.empty());
        // The ID is among the journaled columns, so this also proves that the key is not repeated
        // among the other cells.
        for (const auto &[column, text] : c.journaled)
            EXPECT_FALSE(last.rowCells.contains(column)) << column.toStdString();
        last.rowCells = RecordTexts();
        EXPECT_EQ(last, (FileUpdate{qs("modify"), kClients, c.journaled, c.changedFiles, {}, {}}));
    }
    // Only the given columns changed in the cached rows.
    const SheetDatas &clients = *store->getSheetDatas(kClients);
    EXPECT_EQ(columnOf(clients, qs("NAME")), QStringList({"Ann", "_LOCAL_x", "Cy"}));
    // c1 lost its picture through the clearing. c2 stays empty, which shows that the stale local
    // name did not reach the cache either.
    EXPECT_EQ(columnOf(clients, qs("PHOTO")), QStringList({"", "", ""}));
    EXPECT_EQ(localFiles(), QStringList());
}

TEST_F(AsyncStoreMutationsTest, AChangeWhoseJournalAppendFailsLeavesNoFileBehind)
{
    open();
    // A damaged journal cannot take a record.
    FilesStoreTestAccess::setRawEntry(files->inner(), qs("_UPDATES"), QByteArray("[{"));
    // A file whose record was never written would be named by nothing in the journal, so a failed
    // write must not leave it in the store.
    EXPECT_ANY_THROW(modify(kClients, worldRow({{"ID", "c2"}, {"NAME", "Bobby"}}), {{qs("2"), picked("png")}}));
    EXPECT_TRUE(localFiles().isEmpty());
    // The same rule for a create, here with a generated key and a document instead of a picture.
    EXPECT_ANY_THROW(create(kClients, worldRow({{"NAME", "Dan"}}), {{qs("3"), picked("pdf")}}));
    EXPECT_TRUE(localFiles().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Removal

TEST_F(AsyncStoreMutationsTest, ARemovalJournalsTheRowThenItsCascadeDepthFirstAndHidesThemEverywhere)
{
    open();
    remove(kClients, qs("c1"));
    // Only c1 gets a remove record; the rows it takes along are merely hidden. Depth first means
    // that each order is followed by its own lines before the next order: o1, l1, then o3, l2.
    EXPECT_EQ(journal(), QList<FileUpdate>({journalRecord(qs("remove"), kClients, {{"ID", "c1"}}),
                                            hiding(kClients, "c1"), hiding(kOrders, "o1"), hiding(kLines, "l1"),
                                            hiding(kOrders, "o3"), hiding(kLines, "l2")}));
    EXPECT_TRUE(loggedLines().contains(qs("----- removeData Clients c1")));
    EXPECT_EQ(ids(kClients), QStringList({"c2", "c3"}));
    EXPECT_EQ(ids(kOrders), QStringList({"o2"}));
    // l3 belongs to o2 of client c2, so the cascade must not touch it.
    EXPECT_EQ(ids(kLines), QStringList({"l3"}));
}

TEST_F(AsyncStoreMutationsTest, ARemovalAndItsCacheRecordsAreAppendedWithNoOtherWriteBetweenThem)
{
    open();
    auto removing = std::make_shared<TaskOutcome<void>>();
    auto creating = std::make_shared<TaskOutcome<QString>>();
    // Neither task is awaited here: both are under way together, which gives the create a chance
    // to slip in between the removal's records.
    runInto<void>(store->removeData(kOrders, qs("o1"), false), removing);
    runInto<QString>(store->createDatas(kClients, worldRow({{"ID", "c8"}}), {}, false), creating);
    // Runs the event loop until both writes are done, as the journal is only worth reading then.
    ASSERT_TRUE(runUntil([&] { return removing->finished && creating->finished; }));
    // Rethrows a failure of the removal, which would otherwise show up only as a confusing list of
    // actions.
    removing->take();
    const QList<FileUpdate> records = journal();
    QStringList actions;
    for (const FileUpdate &record : records)
        actions.append(record.action);
    // Removing o1 writes three records: the removal, then the hiding of o1 and of l1. The create
    // may come before or after this block, and both orders are right; inside it is not.
    EXPECT_TRUE(actions == QStringList({"remove", "removeFromCache", "removeFromCache", "create"})
                || actions == QStringList({"create", "remove", "removeFromCache", "removeFromCache"}))
        << actions.join(QLatin1Char(' ')).toStdString();
}

TEST_F(AsyncStoreMutationsTest, ARemovalOnASheetOutsideTheStructureDoesNothing)
{
    open();
    // An unknown sheet is no error: the call returns without an exception, a record or the usual
    // log line.
    remove(qs("Ghosts"), qs("g1"));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_FALSE(loggedLines().contains(qs("----- removeData Ghosts g1")));
}

TEST_F(AsyncStoreMutationsTest, ARemovalThatThePlanRefusesJournalsNothing)
{
    // A record already pending shows two things: that the plan logs what it reads, and that a
    // refusal leaves the journal exactly as it was.
    const FileUpdate pending = journalRecord(qs("modify"), kOrders, {{"ID", "o2"}, {"AMOUNT", "25"}});
    open(shop(), shopRows(), {pending});
    try {
        // No client c7 exists, so the plan fails on the row itself before it considers any
        // reference.
        remove(kClients, qs("c7"));
        ADD_FAILURE() << "no failure";
    } catch (const StoreRecordException &e) {
        EXPECT_STREQ(e.what(), "The record [Clients,c7] cannot be found.");
    }
    // Each journal record was logged first: its action and its key.
    EXPECT_TRUE(loggedLines().contains(qs("modify o2")));
    try {
        remove(kClients, qs("c3"));
        ADD_FAILURE() << "no failure";
    } catch (const StoreReferencedRecordException &e) {
        // The message names the sheet by its label and then by its name in brackets, and gives the
        // column through which i1 holds c3.
        EXPECT_STREQ(e.what(),
                     "The record [Clients,c3] is still referenced by column CLIENT of sheet Client invoices (Invoices).");
    }
    EXPECT_EQ(journal(), QList<FileUpdate>({pending}));
    EXPECT_EQ(ids(kClients), QStringList({"c1", "c2", "c3"}));
}

// ---------------------------------------------------------------------------------------------
// The undo entries of the grid's writes

TEST_F(AsyncStoreMutationsTest, TheGridsWritesRecordTheirUndoEntries)
{
    open();
    // A reference, not a copy, so the checks below see the entries that later writes add.
    const SnapshotManager &history = store->snapshotManager();

    create(kClients, worldRow({{"ID", "c9"}, {"NAME", "Fay"}}), {}, true);
    ASSERT_EQ(history.operations().size(), 1);
    EXPECT_EQ(history.operations().at(0).type, OperationType::create);
    // A created row has no old values and no following key; the new values are those given to the
    // create.
    EXPECT_EQ(history.operations().at(0).entities,
              QList<EntityOperation>({EntityOperation{kClients, qs("c9"), {}, worldRow({{"ID", "c9"}, {"NAME", "Fay"}}), std::nullopt}}));

    modify(kClients, worldRow({{"ID", "c2"}, {"NAME", "Bobby"}}), {}, true);
    ASSERT_EQ(history.operations().size(), 2);
    EXPECT_EQ(history.operations().at(1).type, OperationType::update);
    // The two sides differ in extent: the old values are the whole cached row, so that it can be
    // put back, while the new values are just the columns that the change gave.
    EXPECT_EQ(history.operations().at(1).entities,
              QList<EntityOperation>({EntityOperation{kClients, qs("c2"),
                                                      worldRow({{"ID", "c2"}, {"NAME", "Bob"}, {"PHOTO", ""}, {"DOC", ""}}),
                                                      worldRow({{"ID", "c2"}, {"NAME", "Bobby"}}), std::nullopt}}));

    // A row the cache does not hold is journaled with no entry.
    modify(kClients, worldRow({{"ID", "zz"}, {"NAME", "Nobody"}}), {}, true);
    EXPECT_EQ(journal().last().datas, worldRow({{"ID", "zz"}, {"NAME", "Nobody"}}));
    // Still two entries, although the change of zz was journaled: without a cached row there are
    // no old values to return to.
    EXPECT_EQ(history.operations().size(), 2);

    // Each removed row with the key of the row after it; o3 and l3 are last in their sheets.
    remove(kClients, qs("c1"), true);
    ASSERT_EQ(history.operations().size(), 3);
    const UndoableOperation &removal = history.operations().at(2);
    EXPECT_EQ(removal.type, OperationType::remove);
    QStringList anchors;
    // Flattens each entity to sheet, key and following key, so that the order and the positions
    // can be compared in one list.
    for (const EntityOperation &entity : removal.entities)
        anchors.append(entity.sheetName + QLatin1Char(':') + entity.entityId + QLatin1Char('>')
                       + entity.next.value_or(qs("none")));
    // The following keys are those from before the removal: l1 names l2 even though l2 goes too.
    // The entities come in the same depth-first order as the journal's hiding records.
    EXPECT_EQ(anchors, QStringList({"Clients:c1>c2", "Orders:o1>o2", "Lines:l1>l2", "Orders:o3>none", "Lines:l2>l3"}));
    EXPECT_EQ(removal.entities.at(0).oldValues, worldRow({{"ID", "c1"}, {"NAME", "Ann"}, {"PHOTO", "_media_a1"}, {"DOC", ""}}));
    EXPECT_TRUE(removal.entities.at(0).newValues.empty());
    // The index is counted from 0 and points to the newest of the three entries.
    EXPECT_EQ(history.index(), 2);

    // The cascade already took l1 and l2, so l3 is the one line left and has no row after it.
    remove(kLines, qs("l3"), true);
    EXPECT_EQ(history.operations().at(3).entities.at(0).next, std::nullopt);

    // The writes of lists and forms record nothing.
    create(kClients, worldRow({{"NAME", "Gus"}}));
    // The count stays at four after a create and a removal made without syncMode, although the
    // removal cascades to o2.
    remove(kClients, qs("c2"));
    EXPECT_EQ(history.operations().size(), 4);
}

TEST_F(AsyncStoreMutationsTest, ASheetThatCannotBeReadForTheUndoEntryIsLoggedAndLeftOut)
{
    open();
    // Once the plan is made, a refresh takes Orders out of the structure: the rows of Orders
    // can no longer be read.
    files->beforeJournalRead = [this] {
        // While the lock is held, the removal is planning or appending, and the structure must
        // stay whole for that. The second condition makes the change happen once, as Orders is
        // gone afterwards.
        if (store->cacheLock().isLocked() || !store->metaDatasCache()->metaDatas.sheets.contains(kOrders))
            return;
        // The cache object is shared, so the sheet is taken out of a copy that then replaces it.
        // Erasing in place would change the structure under any code still holding the old
        // pointer.
        auto changed = std::make_shared<MetaDatasCache>(*store->metaDatasCache());
        changed->metaDatas.sheets.erase(kOrders);
        store->putMetaDatasCache(changed);
    };
    // Run as a grid removal, since the rows are read for the undo entry alone. The journal gets
    // six records in the end: one removal and the hiding of c1, o1, l1, o3 and l2.
    remove(kClients, qs("c1"), true);

    const QStringList lines = loggedLines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(qs("removeData: could not capture sheet data for Orders: "));
    }));
    EXPECT_TRUE(lines.contains(qs("removeData: entity NOT FOUND Orders o1")));
    EXPECT_TRUE(lines.contains(qs("removeData: entity NOT FOUND Orders o3")));
    QStringList kept;
    // The lines are kept although their orders are missing: each sheet is captured on its own, so
    // one that cannot be read does not spoil the others.
    for (const EntityOperation &entity : store->snapshotManager().operations().at(0).entities)
        kept.append(entity.entityId);
    EXPECT_EQ(kept, QStringList({"c1", "l1", "l2"}));
    // The removal itself went through whole.
    EXPECT_EQ(journal().size(), 6);
}

TEST_F(AsyncStoreMutationsTest, AWriteThatLandsWhileAGridRemovalReadsItsRowsIsSeenByThatRemoval)
{
    // The grid's removal reads the rows for its undo entry without holding the cache lock; a
    // write that comes in right then must not escape the removal's plan.
    struct Case {
        const char *name;
        // A plain function pointer: the store is passed in at the call, because each case works on
        // a store of its own.
        QCoro::Task<> (*write)(std::shared_ptr<AsyncStore>);
    };
    const QList<Case> cases = {
        {"an order of the removed client", &createOrderOfFirstClient},
        {"a second removal of the same client", &removeFirstClient},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A second case on the same store would start with c1 already removed, so each one gets a
        // fresh store and fresh files.
        SetUp();
        open();
        // Shared with the running task, which stores its result or its exception there when it
        // ends.
        auto landed = std::make_shared<TaskOutcome<void>>();
        bool started = false;
        files->beforeJournalRead = [&] {
            // The first read of the journal with the lock free: the removal reading its rows.
            if (started || store->cacheLock().isLocked())
                return;
            // Set before the write starts, because that write reads the journal too and would
            // otherwise enter this hook again and start another write.
            started = true;
            runInto<void>(c.write(store), landed);
        };
        auto removing = std::make_shared<TaskOutcome<void>>();
        runInto<void>(store->removeData(kClients, qs("c1"), true), removing);
        // Had the hook never found the lock free, the second write would not have started and this
        // wait would fail.
        ASSERT_TRUE(runUntil([&] { return removing->finished && landed->finished; }));
        // The hook refers to locals of this iteration, and the journal reads below would call it
        // again, so it is removed first.
        files->beforeJournalRead = nullptr;
        ASSERT_TRUE(started);

        const QList<FileUpdate> records = journal();
        int removals = 0;
        for (const FileUpdate &record : records)
            removals += record.action == qs("remove") ? 1 : 0;
        // One removal of c1 reached the journal: a second one would fail on the service.
        EXPECT_EQ(removals, 1);
        EXPECT_EQ(ids(kClients), QStringList({"c2", "c3"}));
        // In the first case this also covers o9, which was created during the removal: it must
        // have gone with its client.
        EXPECT_EQ(ids(kOrders), QStringList({"o2"}));
        EXPECT_EQ(ids(kLines), QStringList({"l3"}));

        // The undo entry holds every row the journaled removal hid, the new order included.
        QStringList hidden;
        // Collects the hidden rows in journal order, since the undo entry is compared with them in
        // that same order.
        for (const FileUpdate &record : records) {
            if (record.action == qs("removeFromCache"))
                hidden.append(record.sheetName + QLatin1Char(':') + record.datas.at(qs("ID")));
        }
        // One entry in both cases: the create runs without syncMode and records none, and the
        // removal that fails must not leave one.
        ASSERT_EQ(store->snapshotManager().operations().size(), 1);
        QStringList undone;
        for (const EntityOperation &entity : store->snapshotManager().operations().at(0).entities)
            undone.append(entity.sheetName + QLatin1Char(':') + entity.entityId);
        EXPECT_EQ(undone, hidden);
        if (std::string(c.name) == "an order of the removed client") {
            // In this case the removal has to succeed; taking its result rethrows an exception if
            // it did not.
            removing->take();
            EXPECT_TRUE(hidden.contains(qs("Orders:o9"))) << hidden.join(QLatin1Char(' ')).toStdString();
        } else {
            // Whichever came second found the row gone.
            const bool firstFailed = removing->error != nullptr;
            const bool secondFailed = landed->error != nullptr;
            // Which removal wins depends on the scheduling, so the test demands only that exactly
            // one of them fails.
            EXPECT_NE(firstFailed, secondFailed);
            // Taking the failed outcome rethrows its exception: the loser must report a record
            // that cannot be found, not some other error.
            EXPECT_THROW(firstFailed ? removing->take() : landed->take(), StoreRecordException);
        }
        // Stops this case's store before the next SetUp replaces it.
        store->stop();
    }
}

// ---------------------------------------------------------------------------------------------
// Cancelling a removal

TEST_F(AsyncStoreMutationsTest, CancellingTheLastRemovalWithdrawsItAndItsCacheRecordsOnly)
{
    open();
    const FileUpdate before = journalRecord(qs("modify"), kOrders, {{"ID", "o2"}, {"AMOUNT", "25"}});
    // Saved straight into the files store, past the write path, to place a foreign record before
    // the first removal. The one saved as between lies between the two removals.
    runTask(store->filesStore()->saveSheetUpdate(before));
    remove(kOrders, qs("o2"));
    const FileUpdate between = journalRecord(qs("create"), kClients, {{"ID", "c8"}});
    runTask(store->filesStore()->saveSheetUpdate(between));
    remove(kClients, qs("c1"));
    // Both removals together empty the sheet: o2 was removed directly, o1 and o3 went with c1. The
    // cancel must bring back just the last two.
    EXPECT_EQ(ids(kOrders), QStringList());

    store->startCancelRemoveState();
    runTask(store->cancelLastRemove());

    // Six records are withdrawn: the removal of c1 and its five hiding records. The earlier
    // removal of o2 keeps its own hiding records, and the two foreign records keep their places.
    EXPECT_EQ(journal(), QList<FileUpdate>({before, journalRecord(qs("remove"), kOrders, {{"ID", "o2"}}),
                                            hiding(kOrders, "o2"), hiding(kLines, "l3"), between}));
    EXPECT_FALSE(store->cancelRemoveWindowOpen());
    // The rows of the withdrawn removal are back; those of the earlier one stay hidden.
    EXPECT_EQ(ids(kClients), QStringList({"c1", "c2", "c3", "c8"}));
    // o2 is still missing because its hiding record was kept, and l3 below is missing for the same
    // reason.
    EXPECT_EQ(ids(kOrders), QStringList({"o1", "o3"}));
    EXPECT_EQ(ids(kLines), QStringList({"l1", "l2"}));
}

TEST_F(AsyncStoreMutationsTest, CancellingWithoutARemovalWithdrawsNothingAndStillReloads)
{
    const FileUpdate change = journalRecord(qs("modify"), kClients, {{"ID", "c1"}, {"NAME", "Annie"}});
    open();
    // The journal changed behind the caches' back: the cancel's reload shows it.
    runTask(store->filesStore()->saveSheetUpdate(change));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), qs("NAME")).first(), qs("Ann"));
    // No cancel window was opened and no removal is in the journal, so the reload is the one
    // effect left to observe.
    runTask(store->cancelLastRemove());
    // The last record is a change, not a removal, so it must not be withdrawn just for being last.
    EXPECT_EQ(journal(), QList<FileUpdate>({change}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), qs("NAME")).first(), qs("Annie"));
}

TEST_F(AsyncStoreMutationsTest, TheCancelWindowClosesOnceAfterItsTimeAndCallsTheCallbackOnce)
{
    open();
    int expired = 0;
    // The counter tells a callback called twice from one called once, which a flag could not.
    store->setCancelRemoveExpiredCallback([&expired] { ++expired; });
    store->startCancelRemoveState();
    EXPECT_TRUE(store->cancelRemoveWindowOpen());
    // The window closes by a timer, so the event loop has to run until the callback has been
    // called.
    ASSERT_TRUE(runUntil([&] { return expired == 1; }));
    EXPECT_FALSE(store->cancelRemoveWindowOpen());
    // Taken out when called: a second window has no callback of its own.
    store->startCancelRemoveState();
    // Waits for the window itself, as there is no callback to wait for this time.
    ASSERT_TRUE(runUntil([&] { return !store->cancelRemoveWindowOpen(); }));
    EXPECT_EQ(expired, 1);

    // Reset closes at once and drops the callback uncalled.
    store->setCancelRemoveExpiredCallback([&expired] { ++expired; });
    store->startCancelRemoveState();
    // Closing by reset is not an expiry, so the callback must not run, now or later.
    store->resetCancelRemoveState();
    EXPECT_FALSE(store->cancelRemoveWindowOpen());
    // A timer left running could close the next window too early.
    EXPECT_FALSE(store->cancelRemoveTimer()->isActive());
    // The next window runs to its end: the dropped callback is not the one it calls.
    store->startCancelRemoveState();
    // Waiting through a whole window gives a callback that was wrongly kept the time to show
    // itself in the count.
    ASSERT_TRUE(runUntil([&] { return !store->cancelRemoveWindowOpen(); }));
    EXPECT_EQ(expired, 1);
}
