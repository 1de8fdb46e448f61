// The facade's reads for record forms: the row with its presets and fixed columns, the candidates
// of a reference field, the unique and pairing checks, the presets of a new referenced row, and
// the account-wide facade.

#include "model/typed_value.h"
#include "store/front/datas_row.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store_access.h"
#include "store/front/front_store_fixture.h"
#include "filters/variables.h"
#include "store/front/front_store_meta_source.h"
#include "store/front/list_datas.h"
#include "store/metrics.h"

#include <QElapsedTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Checks what a record form and a picture field get from the facade, over small spreadsheets
// seeded as local copies. One world gives the structure and rows for the form tests, and each test
// opens it first, because the helpers dereference a facade that is null until then. The helpers
// run one asynchronous read to its end and flatten the result to texts or keys, so that order is
// compared too. The file tests also share the request counters of the Metrics instance, which
// their fixture resets before each test.
const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");
const QString kLines = QStringLiteral("Lines");

// Orders belong to clients; a line names an order and a client, which must agree. Orders carry a
// DATE done column.
MetaDatas pairingWorld()
{
    // "Client>Clients" declares a column Client that refers to the sheet Clients. The key column
    // ID is not listed but comes first in every sheet, which is why a row of Orders below has four
    // cells for three listed columns.
    MetaDatas metadata = worldOf({
        {.name = kClients, .columns = {"NAME"}, .labelColumns = {"NAME"}},
        {.name = kOrders, .columns = {"Client>Clients", "TITLE", "DONE"}, .labelColumns = {"TITLE"}},
        {.name = kLines, .columns = {"Order>Orders", "Client>Clients", "NOTE"}},
        {.name = "Accounts", .columns = {"NAME"}, .labelColumns = {"NAME"}},
        {.name = "Transfers", .columns = {"From>Accounts", "To>Accounts"}},
        {.name = "Events", .columns = {"NAME"}},
        {.name = "People", .columns = {"NAME"}, .labelColumns = {"NAME"}},
        {.name = "Seats", .columns = {"Event>Events", "Person>People"}, .uniques = {{{"Event", "Person"}}}},
    });
    // The short notation carries names, references, labels and uniques; the date type, the done
    // column, the action and the form's own items are set on the built descriptor.
    SheetDescriptor &orders = metadata.sheets.at(kOrders);
    orders.columns.at("DONE").type = column_type::date();
    orders.columns.at("DONE").typeSpecific = DateSpecificDescriptor{};
    orders.doneColumn = QStringLiteral("DONE");
    orders.formVirtualColumns = {"SHOUT"};
    orders.virtualColumns.insert({"SHOUT", computed("SHOUT", "TITLE + '!'")});
    orders.actions = {{ActionType::sms, "TITLE"}};
    orders.formDescriptors = {FormDescriptor{.sheet = kLines, .label = "Lines", .refCol = "Order", .columns = {"ID"}}};
    return metadata;
}

class FrontStoreFormsTest : public FrontStoreFixture {
protected:
    FrontStore &openWorld()
    {
        // Cells follow the column order, the key first. The odd rows each serve a test: o3 has a
        // done date that does not read as one, the last order has no key, l2 to l4 have no order
        // and so are free to be linked, l4 has no client either, and p1 sits at both events while
        // p2 sits only at e1.
        return open(pairingWorld(),
                    {{kClients, {{"c1", "Ann"}, {"c2", "Bob"}}},
                     {kOrders,
                      {{"o1", "c1", "Zeta", "2024-01-02"},
                       {"o2", "c2", "Alpha", ""},
                       {"o3", "c1", "Mid", "garbage"},
                       {"", "c1", "Nameless", ""}}},
                     {kLines, {{"l1", "o1", "c1", ""}, {"l2", "", "c1", ""}, {"l3", "", "c2", ""}, {"l4", "", "", ""}}},
                     {"Accounts", {{"a1", "Main"}, {"a2", "Savings"}}},
                     {"Transfers", {{"t1", "a1", "a2"}}},
                     {"Events", {{"e1", "Fair"}, {"e2", "Show"}}},
                     {"People", {{"p1", "Pat"}, {"p2", "Sam"}, {"p3", "Lou"}}},
                     {"Seats", {{"s1", "e1", "p1"}, {"s2", "e1", "p2"}, {"s3", "e2", "p1"}}}});
    }

    DatasRow form(const QString &sheet, std::optional<QString> key, Context context = {}, LoadFormOptions options = {})
    {
        // A key of nullopt asks for a new row, any other key for an existing one.
        return runTask(facade->loadForm(sheet, std::move(key), std::move(context), std::move(options)));
    }

    QStringList suggestionKeys(const QString &target, SuggestionSource source = {})
    {
        // The keys stay in the order served, so an expected list checks the sort by label as well
        // as the selection.
        QStringList keys;
        for (const FormSuggestionItem &item : runTask(facade->getSuggestions(target, std::move(source))))
            keys.append(item.id);
        return keys;
    }
};

QStringList textsOf(const RowValues &values)
{
    QStringList texts;
    values.forEach([&texts](const QString &name, const UIValue &value) { texts.append(name + "=" + value.text()); });
    return texts;
}

} // namespace

TEST_F(FrontStoreFormsTest, AnExistingRowComesWithCopiesOfItsValuesItsLabelsAndWhatTheFormNeedsOfItsSheet)
{
    openWorld();
    const DatasRow row = form(kOrders, QStringLiteral("o1"));
    EXPECT_EQ(textsOf(row.values), QStringList({"ID=o1", "Client=c1", "TITLE=Zeta", "DONE=2024-01-02"}));
    EXPECT_TRUE(row.values.value("DONE")->isDate());
    EXPECT_EQ(row.referenceLabels, (OrderedMap<QString, QString>{{"Client", "Ann"}}));
    EXPECT_EQ(row.primaryKey, QStringLiteral("ID"));
    EXPECT_EQ(row.columns.size(), 4u);
    EXPECT_TRUE(row.files.empty());
    EXPECT_TRUE(row.fixedColumns.isEmpty());
    EXPECT_EQ(row.views.size(), 1);
    EXPECT_EQ(row.doneColumn, QStringLiteral("DONE"));
    EXPECT_EQ(row.formVirtualColumns, QStringList({"SHOUT"}));
    EXPECT_EQ(row.actions.size(), 1);
    EXPECT_EQ(row.virtualColumns.size(), 1u);

    // The values are copies.
    DatasRow changed = row;
    // An edit in an open form must not reach the cached row, or lists would show it before it is
    // saved.
    changed.values.value("TITLE")->setText("changed");
    EXPECT_EQ(*datasOf(kOrders)->rows()[0].text("TITLE"), QStringLiteral("Zeta"));

    // Opened from its client's list, the reference to the client is fixed.
    EXPECT_EQ(form(kOrders, QStringLiteral("o1"), Context(kClients, QStringLiteral("c1"))).fixedColumns,
              QStringList({"Client"}));
}

TEST_F(FrontStoreFormsTest, ANewRowFromAParentsListRefersToTheParentAndTakesTheInitialValues)
{
    openWorld();
    const Context client(kClients, QStringLiteral("c1"));
    const DatasRow fromParent = form(kOrders, std::nullopt, client);
    // Only the preset cell exists: the new row has no empty cells for ID, TITLE or DONE.
    EXPECT_EQ(textsOf(fromParent.values), QStringList({"Client=c1"}));
    EXPECT_EQ(fromParent.referenceLabels, (OrderedMap<QString, QString>{{"Client", "Ann"}}));
    EXPECT_EQ(fromParent.fixedColumns, QStringList({"Client"}));

    // Two references to the parent sheet: both preset, neither fixed.
    const DatasRow transfer = form(QStringLiteral("Transfers"), std::nullopt, Context("Accounts", "a2"));
    EXPECT_EQ(textsOf(transfer.values), QStringList({"From=a2", "To=a2"}));
    // With two candidate columns the parent does not tell which one is meant, so the user must
    // stay able to change either.
    EXPECT_TRUE(transfer.fixedColumns.isEmpty());

    // An initial value wins over the parent's preset: Client becomes c2 although the list belongs
    // to c1, and its label follows. The empty DONE is dropped, so it is neither a value nor a
    // fixed column, while TITLE becomes fixed by being given.
    LoadFormOptions options{.initialValues = {{"TITLE", "Draft"}, {"Client", "c2"}, {"DONE", ""}}};
    const DatasRow seeded = form(kOrders, std::nullopt, client, options);
    EXPECT_EQ(textsOf(seeded.values), QStringList({"Client=c2", "TITLE=Draft"}));
    EXPECT_EQ(seeded.referenceLabels, (OrderedMap<QString, QString>{{"Client", "Bob"}}));
    EXPECT_EQ(seeded.fixedColumns, QStringList({"Client", "TITLE"}));
}

TEST_F(FrontStoreFormsTest, AKeyThatNoRowHasGivesAnEmptyFormUnlessTheRowMustExist)
{
    openWorld();
    // The parent is passed on purpose: a key that is not found must not be treated as a new row,
    // which would have got Client=c1.
    const DatasRow missing = form(kOrders, QStringLiteral("nope"), Context(kClients, QStringLiteral("c1")));
    EXPECT_TRUE(missing.values.isEmpty());
    EXPECT_TRUE(missing.referenceLabels.empty());
    // Caught by hand rather than with EXPECT_THROW because the message, with sheet and key, is
    // checked too.
    try {
        form(kOrders, QStringLiteral("nope"), {}, {.mustExist = true});
        ADD_FAILURE() << "a missing row that must exist was served";
    } catch (const StoreRecordException &e) {
        EXPECT_STREQ(e.what(), "The record [Orders,nope] cannot be found.");
    }
    // An unknown sheet fails even without mustExist, unlike an unknown key.
    EXPECT_THROW(form(QStringLiteral("Unknown"), QStringLiteral("x")), UnavailableSheetsException);
}

TEST_F(FrontStoreFormsTest, SuggestionsAreTheTargetsRowsByLabelWithTheirDoneFlag)
{
    openWorld();
    const QList<FormSuggestionItem> all = runTask(facade->getSuggestions(kOrders));
    // The row without a key is left out; "garbage" is no date, so o3 is not done.
    const QList<FormSuggestionItem> expected = {{"o2", "Alpha", false}, {"o3", "Mid", false}, {"o1", "Zeta", true}};
    EXPECT_EQ(all, expected);
    // Without label columns, by key, labelled "#" and the key.
    EXPECT_EQ(runTask(facade->getSuggestions(kLines)).at(0), (FormSuggestionItem{"l1", "#l1", false}));
    // Suggestions of an unknown sheet are empty, where loading a form of it throws.
    EXPECT_TRUE(runTask(facade->getSuggestions(QStringLiteral("Unknown"))).isEmpty());
}

TEST_F(FrontStoreFormsTest, SuggestionsKeepTheCandidatesThatMeetThePairingOfTheSourceColumn)
{
    openWorld();
    // The line being filled already names client c1, so its order must belong to c1: o1 and o3 do,
    // o2 belongs to c2. By title, Mid (o3) comes before Zeta (o1).
    const SuggestionSource ofClientOne{.sourceSheet = kLines, .sourceColumn = "Order", .otherValues = {{{"Client", "c1"}}}};
    EXPECT_EQ(suggestionKeys(kOrders, ofClientOne), QStringList({"o3", "o1"}));
    const SuggestionSource unconstrained{.sourceSheet = kLines, .sourceColumn = "Order"};
    EXPECT_EQ(suggestionKeys(kOrders, unconstrained), QStringList({"o2", "o3", "o1"}));
}

TEST_F(FrontStoreFormsTest, ALinkColumnKeepsTheFreeCandidatesWhosePairingAcceptsTheParent)
{
    openWorld();
    // Only lines whose Order is empty are free; l1 already belongs to o1.
    EXPECT_EQ(suggestionKeys(kLines, {.linkColumn = "Order"}), QStringList({"l2", "l3", "l4"}));
    // l3's client is not o1's; l4 has no client to disagree with.
    EXPECT_EQ(suggestionKeys(kLines, {.linkColumn = "Order", .parentKey = "o1"}), QStringList({"l2", "l4"}));
}

TEST_F(FrontStoreFormsTest, KeysTakenUnderAUniqueConstraintByAnotherRowAreLeftOut)
{
    openWorld();
    const QString people = QStringLiteral("People");
    struct Case {
        const char *name;
        SuggestionSource source;
        QStringList expected;
    };
    // By label the people are Lou (p3), Pat (p1), Sam (p2). At e1 both p1 and p2 are seated, which
    // leaves p3. When the row being edited is s1, its own seat does not count, so p1 comes back.
    // With an empty event, or with E1, which equals no stored event, the constraint excludes
    // nobody.
    const QList<Case> cases = {
        {"another seat at e1", {.sourceSheet = "Seats", .sourceColumn = "Person", .sourceRowKey = "s9",
                                .otherValues = {{{"Event", "e1"}}}}, {"p3"}},
        {"a new seat at e1", {.sourceSheet = "Seats", .sourceColumn = "Person", .otherValues = {{{"Event", "e1"}}}},
         {"p3"}},
        {"s1 itself", {.sourceSheet = "Seats", .sourceColumn = "Person", .sourceRowKey = "s1",
                       .otherValues = {{{"Event", "e1"}}}}, {"p3", "p1"}},
        {"event left empty", {.sourceSheet = "Seats", .sourceColumn = "Person", .sourceRowKey = "s9",
                              .otherValues = {{{"Event", ""}}}}, {"p3", "p1", "p2"}},
        {"values compared exactly", {.sourceSheet = "Seats", .sourceColumn = "Person",
                                     .otherValues = {{{"Event", "E1"}}}}, {"p3", "p1", "p2"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(suggestionKeys(people, c.source), c.expected) << c.name;
}

TEST_F(FrontStoreFormsTest, UniqueViolationsNameEveryColumnOfTheBrokenConstraint)
{
    openWorld();
    const QString seats = QStringLiteral("Seats");
    const QSet<QString> both{"Event", "Person"};
    EXPECT_EQ(runTask(facade->uniqueViolationColumns(seats, {{"Event", "e1"}, {"Person", "p1"}}, std::nullopt)), both);
    // No seat has the key s9, so no row is exempt and s1 still collides.
    EXPECT_EQ(runTask(facade->uniqueViolationColumns(seats, {{"Event", "e1"}, {"Person", "p1"}}, "s9")), both);
    // The row itself is never counted against itself.
    EXPECT_TRUE(runTask(facade->uniqueViolationColumns(seats, {{"Event", "e1"}, {"Person", "p1"}}, "s1")).isEmpty());
    // A constraint applies only when all its columns have a value: an empty person here and an
    // absent one in the next check both break nothing.
    EXPECT_TRUE(runTask(facade->uniqueViolationColumns(seats, {{"Event", "e1"}, {"Person", ""}}, std::nullopt)).isEmpty());
    EXPECT_TRUE(runTask(facade->uniqueViolationColumns(seats, {{"Event", "e1"}}, std::nullopt)).isEmpty());
    EXPECT_TRUE(runTask(facade->uniqueViolationColumns(seats, {{"Event", "E1"}, {"Person", "p1"}}, std::nullopt)).isEmpty());
    // Orders has no unique constraint, so repeating the title of o1 is allowed.
    EXPECT_TRUE(runTask(facade->uniqueViolationColumns(kOrders, {{"TITLE", "Zeta"}}, std::nullopt)).isEmpty());
}

TEST_F(FrontStoreFormsTest, CompatibilityAndSeedsFollowThePairingOfTheColumn)
{
    openWorld();
    const OtherReferenceValues clientOne{{"Client", "c1"}};
    struct Case {
        const char *name;
        QString sheet;
        QString column;
        QString candidate;
        OtherReferenceValues others;
        bool expected;
    };
    // Only a known disagreement refuses a candidate: o2 belongs to c2 while the line names c1. An
    // empty candidate, no other value, or a column without a pairing leaves nothing to compare, so
    // the answer is true.
    const QList<Case> cases = {
        {"empty candidate", kLines, "Order", "", {{"Client", "c2"}}, true},
        {"order of the client", kLines, "Order", "o1", clientOne, true},
        {"order of another client", kLines, "Order", "o2", clientOne, false},
        {"no other value", kLines, "Order", "o2", {}, true},
        {"a column without pairing", kOrders, "Client", "c2", {}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runTask(facade->isReferenceCompatible(c.sheet, c.column, c.candidate, c.others)), c.expected)
            << c.name;
    }

    // An order created from the line's Order field starts with the line's client, so the new order
    // meets the pairing at once.
    EXPECT_EQ(runTask(facade->seedValuesForNewReference(kLines, "Order", clientOne)),
              (OrderedMap<QString, QString>{{"Client", "c1"}}));
    EXPECT_TRUE(runTask(facade->seedValuesForNewReference(kLines, "Order", {})).empty());
    EXPECT_TRUE(runTask(facade->seedValuesForNewReference(kLines, "NOTE", clientOne)).empty());
}

TEST_F(FrontStoreFormsTest, TheMetaSourceAnswersFromTheLoadedStructureAndRows)
{
    openWorld();
    FrontStoreMetaSource source(FrontStoreAccess::store(*facade));
    const auto lines = runTask(source.descriptor(kLines));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->columns.at("Order").reference, kOrders);
    EXPECT_EQ(runTask(source.descriptor(QStringLiteral("Unknown"))), nullptr);
    EXPECT_EQ(runTask(source.field(kOrders, "o1", "Client")), QStringLiteral("c1"));
    // A missing row and a missing column both give nullopt; only a missing sheet throws.
    EXPECT_EQ(runTask(source.field(kOrders, "nope", "Client")), std::nullopt);
    EXPECT_EQ(runTask(source.field(kOrders, "o1", "NOPE")), std::nullopt);
    EXPECT_THROW(runTask(source.field(QStringLiteral("Unknown"), "x", "ID")), UnavailableSheetsException);
}

TEST_F(FrontStoreFormsTest, TheAccountWideFacadeHasNoSpreadsheetToRead)
{
    FrontStore accountWide(backStore);
    // The call that makes the task stands outside EXPECT_THROW, as an argument, so each read must
    // fail when its task is run and not when it is called. The parameter is generic because the
    // tasks have different result types.
    const auto expectNoSpreadsheet = [](auto task) {
        EXPECT_THROW(runTask(std::move(task)), NoSpreadsheetException);
    };
    expectNoSpreadsheet(accountWide.loadList(std::nullopt, 0, {}, {}));
    expectNoSpreadsheet(accountWide.loadListForEdition());
    expectNoSpreadsheet(accountWide.loadListForSingleRow(kOrders, "o1"));
    expectNoSpreadsheet(accountWide.loadForm(kOrders, std::nullopt, {}));
    expectNoSpreadsheet(accountWide.getReferenceLabel(kOrders, "o1"));
    expectNoSpreadsheet(accountWide.getSuggestions(kOrders));
    expectNoSpreadsheet(accountWide.uniqueViolationColumns(kOrders, {}, std::nullopt));
    expectNoSpreadsheet(accountWide.isReferenceCompatible(kLines, "Order", "o1", {}));
    expectNoSpreadsheet(accountWide.seedValuesForNewReference(kLines, "Order", {}));
    Variables variables;
    EXPECT_THROW(accountWide.evalExpression("1", variables, {}), NoSpreadsheetException);
    // These last two are not tasks and throw from the call itself, here before the null rows are
    // used.
    EXPECT_THROW(accountWide.prepareVariables(nullptr, kOrders, 0), NoSpreadsheetException);
}

// ---- Files -----------------------------------------------------------------------------------

namespace {

class FrontStoreFilesTest : public FrontStoreFixture {
protected:
    void SetUp() override
    {
        FrontStoreFixture::SetUp();
        // The counters are reached through a shared instance, so without the reset a test could
        // count the requests of an earlier one.
        Metrics::resetForTesting();
    }

    // A picture waiting for upload, in the local files that an earlier run left.
    void openWithLocalPicture()
    {
        // The picture is saved before the facade opens the same spreadsheet, so the facade finds
        // it as a file already on disk.
        FileStore earlierRun(QString::fromLatin1(kSpreadsheetId));
        runTask(earlierRun.saveFile(kLocalPicture, QByteArray("picture bytes")));
        open(worldOf({{.name = kClients, .columns = {"NAME"}}}), {{kClients, {{"c1", "Ann"}}}});
    }

    // The file's bytes and the real time the read took.
    std::pair<std::optional<QByteArray>, qint64> timedLoad(FrontStore &facade, std::optional<QString> reference)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        std::optional<QByteArray> bytes = runTask(facade.loadFile(std::move(reference)));
        return {bytes, elapsed.elapsed()};
    }

    const QString kLocalPicture = QStringLiteral("_LOCAL_Clients_abc123");
    // The wait goes through the same TimeFactor scaling as the tests' other delays, so that a
    // shortened run still compares like with like; it is held against elapsed milliseconds.
    const qint64 kRetryWait = TimeFactor::scale(std::chrono::seconds(5)).count();
};

} // namespace

TEST_F(FrontStoreFilesTest, AFileThatTheStoreHasIsReadAtOnceAndCounted)
{
    openWithLocalPicture();
    // Loading is on, the state that allows a second request, to show that a file found at the
    // first one is not asked for again.
    hooks->isLoading = true;
    EXPECT_EQ(runTask(facade->loadFile(kLocalPicture)), QByteArray("picture bytes"));
    EXPECT_EQ(Metrics::instance().frontFileRequests(), 1);
}

TEST_F(FrontStoreFilesTest, AFileNotFoundWhileASpreadsheetIsLoadingIsAskedOnceMoreFiveSecondsLater)
{
    openWithLocalPicture();
    hooks->isLoading = true;
    const auto [bytes, took] = timedLoad(*facade, QStringLiteral("_LOCAL_Clients_nothing"));
    EXPECT_EQ(bytes, std::nullopt);
    // A coarse timer may fire a little early.
    EXPECT_GE(took, kRetryWait * 9 / 10);
    // The first request and one retry; still not finding the file ends the search.
    EXPECT_EQ(Metrics::instance().frontFileRequests(), 2);
}

TEST_F(FrontStoreFilesTest, AFileNotFoundOtherwiseIsNoneAfterOneRequest)
{
    openWithLocalPicture();
    EXPECT_EQ(runTask(facade->loadFile(QStringLiteral("_LOCAL_Clients_nothing"))), std::nullopt);
    EXPECT_EQ(Metrics::instance().frontFileRequests(), 1);
}

TEST_F(FrontStoreFilesTest, NoReferenceReadsNothingAndTheAccountWideFacadeHasNoFile)
{
    openWithLocalPicture();
    // Neither a missing nor an empty reference reaches the request counter.
    EXPECT_EQ(runTask(facade->loadFile(std::nullopt)), std::nullopt);
    EXPECT_EQ(runTask(facade->loadFile(QString())), std::nullopt);
    EXPECT_EQ(Metrics::instance().frontFileRequests(), 0);

    FrontStore accountWide(backStore);
    // Without a spreadsheet a file read gives nothing instead of throwing as the other reads do,
    // and the request is still counted.
    EXPECT_EQ(runTask(accountWide.loadFile(kLocalPicture)), std::nullopt);
    EXPECT_EQ(Metrics::instance().frontFileRequests(), 1);
}
