// The structure edit operations end to end: a spreadsheet's facade over the local service, the
// changed structure read back from the service as a fresh client reads it.

#include "model/sheet.h"
#include "store/front/front_store_access.h"
#include "utils/async.h"
#include "store/front/metadata_utils.h"
#include "support/utf8.h"

#include "data_editor/other_client.h"
#include "store/async/sync_fixture.h"
#include "store/front/front_store.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kItems = QStringLiteral("Items");
// The request that saves a changed structure. The tests count it in the log after a mark: zero
// means that an edit saved nothing, not even an unchanged copy.
const std::string kBatch = "POST /v1/sheets/batchUpdate";


VirtualColumnDescriptor computed(const QString &name, std::optional<double> width = std::nullopt)
{
    return VirtualColumnDescriptor(name, column_type::number(), NumberFormatDescriptor{qs("0.0")}, name, {}, width,
                                   qs("PRICE * QTY"));
}

// A key left out is absent from the settings, which is not the same as one given as an empty text:
// the edits keep some values of a column when their key is absent.
ColumnSettings settingsOf(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    ColumnSettings settings;
    for (const auto &[key, value] : entries)
        settings.insert({qs(key), qs(value)});
    return settings;
}

// A test publishes a structure with its rows, opens the facade on it, runs edits and reads the
// outcome from the service. Publishing must come first, since openFront() refreshes the store from
// what the service then holds.
class MetadataUtilsTest : public SyncServiceTest {
protected:
    // Items (ID, NAME, PRICE, QTY; virtual TOTAL, DOUBLE) and Tags (ID).
    static MetaDatas shopStructure()
    {
        MetaDatas metadata;
        SheetDescriptor items = sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PRICE"), column_type::number()),
                                         stored(qs("QTY"), column_type::number())},
                                        qs("Items label"));
        // The order of insertion is the order of the columns: TOTAL stands before DOUBLE, which
        // the move and add tests rely on. TOTAL has the width 90 and DOUBLE none, so an edit that
        // loses or misplaces a width shows.
        items.virtualColumns.insert({qs("TOTAL"), computed(qs("TOTAL"), 90.0)});
        items.virtualColumns.insert({qs("DOUBLE"), computed(qs("DOUBLE"))});
        metadata.sheets.insert({kItems, items});
        metadata.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID"))}, qs("Tags label"))});
        metadata.views.append(FormDescriptor{kItems, qs("All items"), {}, {}, {qs("NAME")}, {}, true});
        return metadata;
    }

    void publishShopStructure(const MetaDatas &metadata = shopStructure())
    {
        publish(metadata, {{kItems, {{"i1", "Pen", "3", "10"}}}, {qs("Tags"), {{"t1"}}}});
    }

    // The spreadsheet's facade, its store started with its loops off and refreshed.
    std::shared_ptr<FrontStore> openFront()
    {
        front = std::make_shared<FrontStore>(backStore);
        // Ties the facade to the spreadsheet; without this call an edit throws
        // NoSpreadsheetException, as the last test shows.
        front->loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        store = FrontStoreAccess::store(*front);
        // With both loops off, the batch requests counted after a mark come from the edits and not
        // from work in the background, and the refresh happens where the test asks for it.
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
        runTask(store->checkAndRefresh());
        return front;
    }

    // Reads the service again at each call and returns a copy, so that a descriptor kept from
    // before an edit can be compared with the one after it.
    SheetDescriptor serviceSheet(const QString &name = kItems) const { return serviceStructure().sheets.at(name); }

    std::shared_ptr<FrontStore> front;
};

TEST_F(MetadataUtilsTest, ASheetFromALabelTakesAFreeNameItsTwoColumnsAndAMainView)
{
    MetaDatas existing = shopStructure();
    existing.sheets.insert({qs("MY_CLIENTS"), sheetOf({stored(qs("ID"))}, qs("Old clients"))});
    publish(existing, {{kItems, {{"i1", "Pen", "3", "10"}}}, {qs("Tags"), {}}, {qs("MY_CLIENTS"), {}}});
    openFront();

    // The label is upper-cased, blanks become underscores and accents are dropped: "Été 2024"
    // gives ETE_2024. MY_CLIENTS is in use, so the first label gets MY_CLIENTS_1.
    runTask(MetadataUtils::createSheetFromLabel(qs("My clients"), front));
    runTask(MetadataUtils::createSheetFromLabel(qs("Été 2024"), front));

    EXPECT_TRUE(serviceSheetNames().contains(qs("MY_CLIENTS_1")));
    EXPECT_TRUE(serviceSheetNames().contains(qs("ETE_2024")));
    const MetaDatas after = serviceStructure();
    const SheetDescriptor &sheet = after.sheets.at(qs("MY_CLIENTS_1"));
    EXPECT_EQ(sheet.label, qs("My clients"));
    // The key column takes the name made from the label, without the number that made the sheet's
    // name free: MY_CLIENTS_ID in the sheet MY_CLIENTS_1, not MY_CLIENTS_1_ID.
    EXPECT_EQ(namesOf(sheet.columns), QStringList({qs("MY_CLIENTS_ID"), qs("LABEL")}));
    const PersistentColumnDescriptor &key = sheet.columns.at(qs("MY_CLIENTS_ID"));
    EXPECT_EQ(key.label, qs("MY_CLIENTS_ID"));
    EXPECT_TRUE(key.primaryKey);
    EXPECT_FALSE(key.mandatory);
    EXPECT_EQ(sheet.primaryKey, qs("MY_CLIENTS_ID"));
    const PersistentColumnDescriptor &label = sheet.columns.at(qs("LABEL"));
    EXPECT_EQ(label.label, qs("label"));
    EXPECT_EQ(label.type, column_type::string());
    EXPECT_TRUE(label.mandatory);
    EXPECT_FALSE(label.primaryKey);
    EXPECT_EQ(sheet.refDisplayName, QStringList{qs("LABEL")});
    EXPECT_EQ(namesOf(after.sheets.at(qs("ETE_2024")).columns), QStringList({qs("ETE_2024_ID"), qs("LABEL")}));
    // One view was there for Items and each new sheet adds one at the end, in the order of the
    // calls, so index 1 is the view of MY_CLIENTS_1. The assertion stops the test before views[1]
    // could be read out of range.
    ASSERT_EQ(after.views.size(), 3);
    EXPECT_EQ(after.views[1], (FormDescriptor{qs("MY_CLIENTS_1"), qs("My clients"), {}, {}, {qs("LABEL")}, {}, true}));
    EXPECT_EQ(after.sheets.at(qs("MY_CLIENTS")).label, qs("Old clients"));
    EXPECT_EQ(runTask(front->getMetadatas()), after);
}

TEST_F(MetadataUtilsTest, MovingASheetSwapsItWithItsNeighbourAndNothingAtEitherEnd)
{
    publishShopStructure();
    openFront();
    const MetaDatas before = serviceStructure();
    const auto mark = logMark();
    runTask(MetadataUtils::moveSheet(kItems, qs("left"), front));
    runTask(MetadataUtils::moveSheet(qs("Tags"), qs("right"), front));
    EXPECT_EQ(requestsSince(mark, kBatch), 0);
    EXPECT_EQ(namesOf(serviceStructure().sheets), QStringList({kItems, qs("Tags")}));

    runTask(MetadataUtils::moveSheet(kItems, qs("right"), front));
    const MetaDatas after = serviceStructure();
    EXPECT_EQ(namesOf(after.sheets), QStringList({qs("Tags"), kItems}));
    EXPECT_EQ(after.sheets.at(kItems), before.sheets.at(kItems));
    EXPECT_EQ(after.views, before.views);

    // An unknown sheet is an error for a move, while updateColumnWidth() quietly ignores one.
    EXPECT_THROW(runTask(MetadataUtils::moveSheet(qs("Nowhere"), qs("left"), front)), StoreSheetException);
}

TEST_F(MetadataUtilsTest, AWidthGoesToTheColumnOfItsName)
{
    publishShopStructure();
    openFront();
    // One call serves both kinds of column: DOUBLE is virtual and NAME is stored, and the name
    // decides which descriptor takes the width.
    runTask(MetadataUtils::updateColumnWidth(kItems, qs("DOUBLE"), front, 140));
    runTask(MetadataUtils::updateColumnWidth(kItems, qs("NAME"), front, 80));
    // A column or a sheet that is gone takes nothing, and nothing else takes its width.
    const auto mark = logMark();
    runTask(MetadataUtils::updateColumnWidth(kItems, qs("GONE"), front, 10));
    runTask(MetadataUtils::updateColumnWidth(qs("Nowhere"), qs("ID"), front, 10));
    EXPECT_EQ(requestsSince(mark, kBatch), 0);

    const SheetDescriptor sheet = serviceSheet();
    EXPECT_EQ(sheet.virtualColumns.at(qs("DOUBLE")).width, 140.0);
    EXPECT_EQ(sheet.virtualColumns.at(qs("TOTAL")).width, 90.0);
    EXPECT_EQ(sheet.columns.at(qs("NAME")).width, 80.0);
    EXPECT_EQ(sheet.columns.at(qs("ID")).width, std::nullopt);
}

TEST_F(MetadataUtilsTest, VirtualColumnsAreAddedMovedEditedAndDeleted)
{
    publishShopStructure();
    openFront();

    // Labelled like a stored column, inserted between TOTAL and DOUBLE.
    runTask(MetadataUtils::addVirtualColumn(
        ColumnPlace::after(qs("TOTAL")), kItems,
        settingsOf({{"label", "Name"}, {"type", "PARAGRAPH"}, {"expression", "NAME"}, {"linesCount", "x"}}),
        front));
    SheetDescriptor sheet = serviceSheet();
    // NAME belongs to a stored column and the two kinds share one set of names, so the label
    // "Name" gives NAME_1.
    EXPECT_EQ(namesOf(sheet.virtualColumns), QStringList({qs("TOTAL"), qs("NAME_1"), qs("DOUBLE")}));
    const VirtualColumnDescriptor added = sheet.virtualColumns.at(qs("NAME_1"));
    // "x" is no number of lines, so the paragraph falls back to 3. The new column starts without a
    // width.
    EXPECT_EQ(added, VirtualColumnDescriptor(qs("NAME_1"), column_type::paragraph(), ParagraphDescriptor{3}, qs("Name"),
                                             {}, std::nullopt, qs("NAME")));

    runTask(MetadataUtils::moveVirtualColumn(kItems, qs("TOTAL"), qs("right"), front));
    EXPECT_EQ(namesOf(serviceSheet().virtualColumns), QStringList({qs("NAME_1"), qs("TOTAL"), qs("DOUBLE")}));
    const auto mark = logMark();
    runTask(MetadataUtils::moveVirtualColumn(kItems, qs("NAME_1"), qs("left"), front));
    runTask(MetadataUtils::moveVirtualColumn(kItems, qs("DOUBLE"), qs("right"), front));
    EXPECT_EQ(requestsSince(mark, kBatch), 0);

    // The width stays; everything else comes from the settings.
    runTask(MetadataUtils::editVirtualColumn(settingsOf({{"label", "Due"},
                                                         {"type", "DATE"},
                                                         {"expression", "TODAY()"},
                                                         {"includeTime", "true"},
                                                         {"hideDate", "true"}}),
                                             qs("TOTAL"), kItems, front));
    sheet = serviceSheet();
    EXPECT_EQ(namesOf(sheet.virtualColumns), QStringList({qs("NAME_1"), qs("TOTAL"), qs("DOUBLE")}));
    // The name stays TOTAL although the label becomes "Due". A virtual column may hide the date
    // when it shows the time; the edit of a stored column ignores that setting, as a case further
    // down shows.
    EXPECT_EQ(sheet.virtualColumns.at(qs("TOTAL")),
              VirtualColumnDescriptor(qs("TOTAL"), column_type::date(), DateSpecificDescriptor{{}, true, true}, qs("Due"),
                                      {}, 90.0, qs("TODAY()")));
    // What is missing is the expression. A type may be left out, since the settings used next have
    // none and are accepted at the end of the test.
    EXPECT_THROW(runTask(MetadataUtils::addVirtualColumn(ColumnPlace::before(qs("TOTAL")), kItems,
                                                         settingsOf({{"label", "X"}}), front)),
                 std::invalid_argument);
    // A column that is gone: nothing goes to a neighbour.
    const ColumnSettings settings = settingsOf({{"label", "X"}, {"expression", "1"}});
    // These settings are valid, so the exception comes from the missing column. The place of an
    // insertion is checked as well as the target of an edit, a move and a deletion.
    EXPECT_THROW(runTask(MetadataUtils::editVirtualColumn(settings, qs("GONE"), kItems, front)), StoreColumnException);
    EXPECT_THROW(runTask(MetadataUtils::moveVirtualColumn(kItems, qs("GONE"), qs("left"), front)),
                 StoreColumnException);
    EXPECT_THROW(runTask(MetadataUtils::addVirtualColumn(ColumnPlace::after(qs("GONE")), kItems, settings, front)),
                 StoreColumnException);
    EXPECT_THROW(runTask(MetadataUtils::deleteVirtualColumn(kItems, qs("GONE"), front)), StoreColumnException);
    EXPECT_EQ(serviceSheet(), sheet);

    // Beside a stored column, a virtual column goes first among the virtual ones.
    runTask(MetadataUtils::addVirtualColumn(ColumnPlace::after(qs("QTY")), kItems, settings, front));
    EXPECT_EQ(namesOf(serviceSheet().virtualColumns), QStringList({qs("X"), qs("NAME_1"), qs("TOTAL"), qs("DOUBLE")}));
}

TEST_F(MetadataUtilsTest, DeletingAVirtualColumnDropsItsFormPlaceAndItsActionsButNotItsOtherUses)
{
    MetaDatas structure = shopStructure();
    SheetDescriptor &items = structure.sheets.at(kItems);
    // TOTAL is put in three lists, each time beside a column that must survive, so that a deletion
    // that clears a whole list would show as well.
    items.formVirtualColumns = {qs("DOUBLE"), qs("TOTAL")};
    items.actions = {ActionDescriptor{ActionType::phoneCall, qs("NAME")}, ActionDescriptor{ActionType::sms, qs("TOTAL")}};
    items.refDisplayName = {qs("NAME"), qs("TOTAL")};
    publishShopStructure(structure);
    openFront();

    runTask(MetadataUtils::deleteVirtualColumn(kItems, qs("TOTAL"), front));

    const SheetDescriptor sheet = serviceSheet();
    EXPECT_EQ(namesOf(sheet.virtualColumns), QStringList{qs("DOUBLE")});
    EXPECT_EQ(sheet.formVirtualColumns, QStringList{qs("DOUBLE")});
    EXPECT_EQ(sheet.actions, QList<ActionDescriptor>{(ActionDescriptor{ActionType::phoneCall, qs("NAME")})});
    // The display name is left alone and still lists TOTAL, a column that is no longer there.
    EXPECT_EQ(sheet.refDisplayName, QStringList({qs("NAME"), qs("TOTAL")}));
}

TEST_F(MetadataUtilsTest, EditingAStoredColumnFieldByField)
{
    // Starts out with its flags set, because a flag that an edit clears can be seen only on a
    // column that had it.
    PersistentColumnDescriptor reference(qs("CLIENT"), column_type::reference(), TypeSpecificDescriptor{}, qs("Client"),
                                         qs("Clients"), false, true, false, true,
                                         PersistentColumnOptions{true, true, 120.0});
    PersistentColumnDescriptor date(qs("DUE"), column_type::date(), DateSpecificDescriptor{qs("dd.MM"), false, false},
                                    qs("Due"), {}, false, false, false, false);
    PersistentColumnDescriptor number(qs("PRICE"), column_type::number(), NumberFormatDescriptor{qs("#,##0.00")},
                                      qs("Price"), {}, false, false, false, false);
    PersistentColumnDescriptor picture(qs("PHOTO"), column_type::picture(), TypeSpecificDescriptor{}, qs("Photo"), {},
                                       false, false, true, false);
    // Takes the column by value, so one starting point serves several cases. An expected column
    // lists just its differences, which makes the comparison check as well that the other fields
    // were kept.
    const auto edited = [](PersistentColumnDescriptor column, auto change) {
        change(column);
        return column;
    };
    const struct {
        const char *name;
        PersistentColumnDescriptor column;
        ColumnSettings settings;
        PersistentColumnDescriptor expected;
    } cases[] = {
        {"reference to text drops the reference and its flags", reference,
         settingsOf({{"label", "Client name"}, {"type", "STRING"}, {"mandatory", "false"}}),
         edited(reference, [](auto &c) {
             // The settings name neither the reference nor its two flags. They go because of the
             // change of type, while mandatory goes because it is given as false.
             c.type = column_type::string();
             c.label = qs("Client name");
             c.reference.clear();
             c.cascadeDelete = false;
             c.preventRemoveIfReferenced = false;
             c.mandatory = false;
         })},
        {"reference to document drops the reference, prevent removal and (a choice) cascade delete", reference,
         settingsOf({{"label", "Contract"}, {"type", "DOCUMENT"}, {"synchronized", ""}, {"mandatory", "true"}}),
         edited(reference, [](auto &c) {
             c.type = column_type::document();
             c.label = qs("Contract");
             c.reference.clear();
             c.cascadeDelete = false;
             c.preventRemoveIfReferenced = false;
         })},
        {"reference keeps its sheet and prevent removal when the settings lack them", reference,
         settingsOf({{"label", "Client"}, {"type", "REFERENCE"}}),
         edited(reference, [](auto &c) { c.cascadeDelete = false; })},
        {"reference takes a new sheet and flags", reference,
         settingsOf({{"label", "Client"},
                     {"type", "REFERENCE"},
                     {"reference", "Tags"},
                     {"cascadeDelete", "false"},
                     {"preventRemoveIfReferenced", "true"}}),
         edited(reference, [](auto &c) {
             // A given key wins over the column's value. Set against the case above, where the
             // keys are absent: there the sheet and the prevention stay, but cascadeDelete still
             // falls to false.
             c.reference = qs("Tags");
             c.cascadeDelete = false;
             c.preventRemoveIfReferenced = true;
         })},
        {"a date keeps its format and takes the time", date,
         settingsOf({{"label", "Due"}, {"type", "DATE"}, {"includeTime", "true"}}),
         edited(date, [](auto &c) { c.typeSpecific = DateSpecificDescriptor{qs("dd.MM"), true, false}; })},
        {"a number without a format keeps its settings", number, settingsOf({{"label", "Cost"}, {"type", "NUMBER"}}),
         edited(number, [](auto &c) { c.label = qs("Cost"); })},
        {"a number takes a new format", number,
         settingsOf({{"label", "Price"}, {"type", "NUMBER"}, {"numberFormat", "0"}}),
         edited(number, [](auto &c) { c.typeSpecific = NumberFormatDescriptor{qs("0")}; })},
        {"a number into a paragraph of the default lines", number, settingsOf({{"label", "Price"}, {"type", "PARAGRAPH"}}),
         edited(number, [](auto &c) {
             // The number format means nothing to a paragraph, so the type settings are replaced
             // as a whole, with 3 lines for want of a count.
             c.type = column_type::paragraph();
             c.typeSpecific = ParagraphDescriptor{3};
         })},
        {"a text into a date never hides the date", stored(qs("NAME")),
         settingsOf({{"label", "NAME"}, {"type", "DATE"}, {"includeTime", "true"}, {"hideDate", "true"}}),
         edited(stored(qs("NAME")), [](auto &c) {
             // "hideDate" is ignored for a stored column, even together with "includeTime": the
             // last value stays false.
             c.type = column_type::date();
             c.typeSpecific = DateSpecificDescriptor{{}, true, false};
         })},
        {"a picture keeps offline without the key", picture, settingsOf({{"label", "Photo"}, {"type", "PICTURE"}}),
         picture},
        {"a picture into text is not offline", picture, settingsOf({{"label", "Photo"}, {"type", "STRING"}}),
         edited(picture, [](auto &c) {
             // A picture keeps the flag when the key is absent, as the case above has it; a text
             // cannot have it, so here the absent key gives false.
             c.type = column_type::string();
             c.synchronized = false;
         })},
    };
    // Works on plain values, without store or service. The checks do not stop at a failure, and
    // the name tells which case broke.
    for (const auto &c : cases)
        EXPECT_EQ(MetadataUtils::editedPersistentColumn(c.column, c.settings), c.expected) << c.name;
    EXPECT_THROW(MetadataUtils::editedPersistentColumn(number, settingsOf({{"type", "NUMBER"}})), std::invalid_argument);
}

TEST_F(MetadataUtilsTest, AStoredColumnIsEditedInItsPlaceOnTheService)
{
    publishShopStructure();
    openFront();
    runTask(MetadataUtils::editPersistentColumn(
        settingsOf({{"label", "Unit price"}, {"type", "NUMBER"}, {"numberFormat", "0.00"}, {"mandatory", "true"}}),
        qs("PRICE"), kItems, front));
    const SheetDescriptor sheet = serviceSheet();
    // The new label does not rename the column: it stays PRICE in third place, so expressions such
    // as PRICE * QTY still find it.
    EXPECT_EQ(namesOf(sheet.columns), QStringList({qs("ID"), qs("NAME"), qs("PRICE"), qs("QTY")}));
    const PersistentColumnDescriptor &price = sheet.columns.at(qs("PRICE"));
    EXPECT_EQ(price.label, qs("Unit price"));
    EXPECT_EQ(price.typeSpecific, TypeSpecificSettings(NumberFormatDescriptor{qs("0.00")}));
    EXPECT_TRUE(price.mandatory);
    // A virtual column is no stored column, and a column that is gone is nowhere.
    for (const char *name : {"TOTAL", "GONE"})
        EXPECT_THROW(
            runTask(MetadataUtils::editPersistentColumn(settingsOf({{"label", "X"}}), qs(name), kItems, front)),
            StoreColumnException)
            << name;
    EXPECT_EQ(serviceSheet(), sheet);
}

// Decision: an edit never saves over a structure it has not seen.
TEST_F(MetadataUtilsTest, AnotherClientsChangeBetweenTheRefreshAndTheSaveFailsTheEditStaleAndStays)
{
    publishShopStructure();
    openFront();
    MetaDatas theirs = shopStructure();
    theirs.sheets.at(kItems).virtualColumns.insert({qs("THEIRS"), computed(qs("THEIRS"))});
    // Read before the edit starts: a wait here would run the edit to its end.
    const qint64 metadataId = sheetIdOf(qs("_METADATAS"));
    const SheetMatrix grid = Parser().formatMetadatas(theirs);

    // The task runs as soon as it is created, up to its first real wait, so the edit is already in
    // its refresh when the next line looks at the lock.
    QCoro::Task<> edit = MetadataUtils::updateColumnWidth(kItems, qs("NAME"), front, 150);
    // The edit's refresh holds the service lock: the other client's change is queued behind it.
    ASSERT_TRUE(store->serviceLock().isLocked());
    auto other = std::make_shared<TaskOutcome<void>>();
    // Has to be started while the lock is held. The lock lets it in once the edit's refresh is
    // done and before the edit saves, which is the gap under test.
    runInto<void>(otherClientBetweenRefreshAndSave(store, account, spreadsheetId, metadataId, grid), other);

    EXPECT_THROW(runTask(std::move(edit)), StaleDataException);
    ASSERT_TRUE(runUntil([&] { return other->finished; }));
    EXPECT_FALSE(other->error);
    const SheetDescriptor sheet = serviceSheet();
    EXPECT_TRUE(sheet.virtualColumns.contains(qs("THEIRS")));
    // The edit is refused as a whole: its width is not merged into the other client's structure.
    EXPECT_EQ(sheet.columns.at(qs("NAME")).width, std::nullopt);
    // The failure must release the structure lock, or the next edit would wait forever.
    EXPECT_FALSE(front->structureLock()->isLocked());
}

TEST_F(MetadataUtilsTest, EditsStartedTogetherRunOneAfterTheOtherAndBothLand)
{
    publishShopStructure();
    openFront();
    // Nothing is awaited between the three calls. The first holds the structure lock at its first
    // wait and the other two queue behind it, hence waiting() is 2.
    QCoro::Task<> width = MetadataUtils::updateColumnWidth(kItems, qs("NAME"), front, 150);
    QCoro::Task<> edit = MetadataUtils::editPersistentColumn(settingsOf({{"label", "Quantity"}, {"type", "NUMBER"}}),
                                                             qs("QTY"), kItems, front);
    QCoro::Task<> add = MetadataUtils::addVirtualColumn(
        ColumnPlace::after(qs("DOUBLE")), kItems,
        settingsOf({{"label", "Margin"}, {"type", "NUMBER"}, {"expression", "PRICE"}}), front);
    EXPECT_EQ(front->structureLock()->waiting(), 2u);
    runTask(std::move(width));
    runTask(std::move(edit));
    runTask(std::move(add));

    const SheetDescriptor sheet = serviceSheet();
    EXPECT_EQ(sheet.columns.at(qs("NAME")).width, 150.0);
    EXPECT_EQ(sheet.columns.at(qs("QTY")).label, qs("Quantity"));
    EXPECT_EQ(namesOf(sheet.virtualColumns), QStringList({qs("TOTAL"), qs("DOUBLE"), qs("MARGIN")}));
    // Each edit starts from the structure that the one before it saved. Had two read the same
    // structure, the later save would have been refused as stale.
    EXPECT_EQ(countLines(qs("Stale data detected")), 0);
}

TEST_F(MetadataUtilsTest, TheAccountWideFacadeHasNoStructureToEdit)
{
    auto searchFront = std::make_shared<FrontStore>(backStore);
    EXPECT_THROW(runTask(MetadataUtils::moveSheet(kItems, qs("left"), searchFront)), NoSpreadsheetException);
    EXPECT_FALSE(searchFront->structureLock()->isLocked());
}

} // namespace
