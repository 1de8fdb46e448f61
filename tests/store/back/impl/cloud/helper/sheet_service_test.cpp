/*
 * Checks the JSON forms of row deletion, the reading of an answer's message text, and the sheet
 * and row calls as a client makes them against the test service. The plain tests need no service;
 * the fixture tests start with a new user who owns one spreadsheet and one sheet. Row writes carry
 * a checksum of the spreadsheet, and rows() reads the outcome back through a sync rather than
 * trusting the write's own answer. Where the service would not give a wanted answer by itself, a
 * fault on the method and path supplies it before the call.
 */
#include "store/back/impl/cloud/helper/sheet_service.h"

#include "cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "utils/json.h"

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

TEST(SheetRecordsTest, RowDeleteInfoWritesSheetThenRow)
{
    // Writing is compared as exact text, so the key order matters here, while reading takes the
    // keys in either order. A missing rowIndex throws instead of becoming 0, which would name a
    // real row.
    EXPECT_EQ(json::dump(RowDeleteInfo(4, 2).toJson()), QStringLiteral(R"({"sheetId":4,"rowIndex":2})"));
    EXPECT_EQ(RowDeleteInfo::fromJson(Json::parse(R"({"rowIndex": 2, "sheetId": 4})")), RowDeleteInfo(4, 2));
    EXPECT_THROW(RowDeleteInfo::fromJson(Json::parse(R"({"sheetId": 4})")), JsonTypeError);
}

TEST(SheetRecordsTest, DeletionResultIsReadStrictly)
{
    // The two counts may differ: of 3 requested rows 2 went, and the errors list describes a row
    // that did not.
    const auto full = RowDeletionResult::fromJson(Json::parse(
        R"({"totalRequested": 3, "successfullyDeleted": 2, "errors": [{"sheetId": 1, "rowIndex": 9, "error": "gone"}]})"));
    EXPECT_EQ(full.totalRequested, 3);
    EXPECT_EQ(full.successfullyDeleted, 2);
    ASSERT_EQ(full.errors.size(), 1);
    EXPECT_EQ(full.errors[0].rowIndex, 9);
    EXPECT_EQ(full.errors[0].error, QStringLiteral("gone"));
    // An absent errors key reads as an empty list, but one of the wrong type is refused below.
    EXPECT_TRUE(RowDeletionResult::fromJson(Json::parse(R"({"totalRequested": 0, "successfullyDeleted": 0})"))
                    .errors.isEmpty());
    // In order: a missing count, a count given as a string, an object where the list belongs, and
    // an error entry without its text.
    for (const char *bad : {R"({"totalRequested": 1})", R"({"totalRequested": "1", "successfullyDeleted": 1})",
                            R"({"totalRequested": 1, "successfullyDeleted": 1, "errors": {}})",
                            R"({"totalRequested": 1, "successfullyDeleted": 1, "errors": [{"sheetId": 1, "rowIndex": 1}]})"})
        EXPECT_THROW(RowDeletionResult::fromJson(Json::parse(bad)), JsonTypeError) << bad;
}

TEST(ServiceAnswersTest, MessageTextReadsAsItsDocumentDoes)
{
    const QString fallback = QStringLiteral("Done");
    // What the document gives: the text, or the failure's kind and message.
    const auto read = [&fallback](const std::function<QString()> &message) {
        // Failures become strings too, so both readers can be compared on the kind of exception
        // and its exact message. An exception of another type is not caught and fails the test.
        try {
            return QStringLiteral("text: ") + message();
        } catch (const JsonParseError &e) {
            return QStringLiteral("JsonParseError: ") + QString::fromUtf8(e.what());
        } catch (const JsonTypeError &e) {
            return QStringLiteral("JsonTypeError: ") + QString::fromUtf8(e.what());
        }
    };
    const QByteArray texts[] = {
        R"({"message":"Row updated successfully"})",
        R"({"message":""})",
        " {\n\t\"message\" : \"Row\\n \\\"updated\\\" \\u00e9\\ud83d\\ude00\" } ",
        R"({"m\u0065ssage":"escaped key"})",
        R"({})",
        R"({"message":null})",
        R"({"message":3})",
        R"({"message":"a","message":"b"})",
        R"({"other":"a","message":"b"})",
        R"({"other":"a"})",
        R"({"message":"a","other":[1,{"x":null}]})",
        R"({"message":"a\ud800"})",
        "{\"message\":\"a\tb\"}",
        "{\"message\":\"a\xff\"}",
        R"({"message":"a"} x)",
        R"({"message":"a"}{})",
        R"({"message":"a")",
        R"({"message" "a"})",
        R"(["message"])",
        R"("message")",
        "",
    };
    for (const QByteArray &text : texts) {
        // The expected value comes from parsing the whole document, not from a written list.
        // messageOf is therefore held to the same result as that route, including how it fails.
        const QString expected = read([&] {
            return json::optionalString(answers::objectOf(text), "message").value_or(fallback);
        });
        EXPECT_EQ(read([&] { return answers::messageOf(text, fallback); }), expected) << text.toStdString();
    }
}

namespace {

// Gives each test its own account, spreadsheet and sheet, so row indexes start from an empty
// sheet.
class SheetContentServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        // The order is fixed: the base set-up comes first, the spreadsheet needs the account, and
        // the sheet needs both.
        CloudServiceTest::SetUp();
        account = accountOf(newUser());
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Rows"))).id;
        sheetId = createSheet(account, spreadsheetId, QStringLiteral("TASKS"));
    }

    // Asks again on each call. A value kept across a write is stale afterwards, so tests that
    // write several times call this anew for each write.
    QString checksum() const { return currentChecksum(account, spreadsheetId); }

    SheetMatrix rows() const
    {
        // A new cache for each read keeps rows from an earlier read out of the result.
        SheetDeltaCache cache;
        return cache.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheetId)));
    }

    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
    qint64 sheetId = 0;
};

} // namespace

TEST_F(SheetContentServiceTest, AppendUpdateAndDeleteRows)
{
    SheetContentService client(account);
    // The rows have two, three and one cells. The matrix read back is as wide as the longest, so
    // the shorter ones are filled with empty strings to three cells.
    EXPECT_EQ(runTask(client.appendMultipleRows(sheetId, {{"T1", "Écrire"}, {"T2", "", "x"}, {"T3"}}, checksum())),
              QStringLiteral("Multiple rows appended successfully"));
    EXPECT_EQ(rows(), (SheetMatrix{{"T1", "Écrire", ""}, {"T2", "", "x"}, {"T3", "", ""}}));

    // An update replaces the whole row at the zero-based index. The old third cell "x" goes, and
    // as no other row has a third cell, the matrix shrinks to two columns.
    EXPECT_EQ(runTask(client.updateRow(sheetId, 1, {"T2", "Lire"}, checksum())), QStringLiteral("Row updated successfully"));
    EXPECT_EQ(rows(), (SheetMatrix{{"T1", "Écrire"}, {"T2", "Lire"}, {"T3", ""}}));

    // Both indexes refer to the rows as they stood before the call. If removing row 0 shifted the
    // rest first, index 2 would lie past the two remaining rows and T3 would survive.
    const auto result = runTask(client.deleteMultipleRows({RowDeleteInfo(sheetId, 0), RowDeleteInfo(sheetId, 2)},
                                                          checksum()));
    EXPECT_EQ(result.totalRequested, 2);
    EXPECT_EQ(result.successfullyDeleted, 2);
    EXPECT_EQ(rows(), (SheetMatrix{{"T2", "Lire"}}));
}

TEST_F(SheetContentServiceTest, StaleChecksumIs409WithTheBodyWhereKept)
{
    SheetContentService client(account);
    // This checksum is good for the first append only; that write changes the data, and the three
    // calls after it reuse the old value.
    const QString stale = checksum();
    runTask(client.appendMultipleRows(sheetId, {{"T1"}}, stale));

    const auto append = httpFailure(client.appendMultipleRows(sheetId, {{"T2"}}, stale));
    // Stops the test here if the call did not fail, since the next lines dereference the result.
    ASSERT_TRUE(append);
    EXPECT_EQ(append->statusCode(), 409);
    ASSERT_TRUE(append->body());
    EXPECT_TRUE(append->body()->contains(QStringLiteral("STALE_DATA")));

    // Row writes keep the body: the refusal's code says why (a size, a limit, stale data).
    const auto update = httpFailure(client.updateRow(sheetId, 0, {"T9"}, stale));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->statusCode(), 409);
    ASSERT_TRUE(update->body());
    EXPECT_TRUE(update->body()->contains(QStringLiteral("STALE_DATA")));

    const auto remove = httpFailure(client.deleteMultipleRows({RowDeleteInfo(sheetId, 0)}, stale));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->statusCode(), 409);
    ASSERT_TRUE(remove->body());
    EXPECT_TRUE(remove->body()->contains(QStringLiteral("STALE_DATA")));
    // The refused calls changed nothing: T2 was not added, T9 did not replace T1, and T1 was not
    // deleted.
    EXPECT_EQ(rows(), (SheetMatrix{{"T1"}}));
}

TEST_F(SheetContentServiceTest, DeleteSheetAcceptsBoth200And204)
{
    SheetContentService client(account);
    runTask(client.deleteSheet(sheetId));
    const auto sheets = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets;
    EXPECT_TRUE(sheets.isEmpty());
    // The fault answers 200 with a body for sheet 77, which this test never created.
    service().setFault("DELETE", "/v1/sheets/77", 200, R"({"message": "deleted"})", 0, 1);
    EXPECT_NO_THROW(runTask(client.deleteSheet(77)));
    // Deleting the same sheet again gives 404. Unlike the row writes above, this call does not
    // keep the failure's body.
    const auto missing = httpFailure(client.deleteSheet(sheetId));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_EQ(missing->body(), std::nullopt);
}

TEST_F(SheetContentServiceTest, EveryCallAcceptsOnlyItsStatus)
{
    SheetContentService c(account);
    // The lambdas hold the client by reference, so it must outlive the list. deleteMultipleRows
    // has no sheet id in its path because each RowDeleteInfo carries one, and its case needs a
    // body with both counts, as its result is read strictly.
    const std::vector<CallCase> cases = {
        {"deleteSheet", "DELETE", "/v1/sheets/41", 204, false, [&] { return c.deleteSheet(41); }, "", 201},
        {"appendMultipleRows", "POST", "/v1/sheets/41/rows/multiple", 200, true,
         [&] { return ignoreResult(c.appendMultipleRows(41, {{"a"}}, QStringLiteral("x"))); }},
        {"updateRow", "PUT", "/v1/sheets/41/rows/3", 200, true,
         [&] { return ignoreResult(c.updateRow(41, 3, {"a"}, QStringLiteral("x"))); }},
        {"deleteMultipleRows", "DELETE", "/v1/sheets/rows/multiple", 200, true,
         [&] { return ignoreResult(c.deleteMultipleRows({RowDeleteInfo(41, 0)}, QStringLiteral("x"))); },
         R"({"totalRequested": 1, "successfullyDeleted": 1})"},
    };
    expectOnlyTheAcceptedStatus(cases);
}

TEST_F(SheetContentServiceTest, AnswerWithoutMessageGivesTheDefaultText)
{
    SheetContentService c(account);
    // An empty object has no message, so the default text is returned. The next fault shows that a
    // message in the answer wins over the default, and the last that an array throws even with
    // status 200.
    service().setFault("POST", "/v1/sheets/41/rows/multiple", 200, "{}", 0, 1);
    EXPECT_EQ(runTask(c.appendMultipleRows(41, {}, QStringLiteral("x"))),
              QStringLiteral("Multiple rows appended successfully"));
    service().setFault("PUT", "/v1/sheets/41/rows/0", 200, R"({"message": "done"})", 0, 1);
    EXPECT_EQ(runTask(c.updateRow(41, 0, {}, QStringLiteral("x"))), QStringLiteral("done"));
    service().setFault("PUT", "/v1/sheets/41/rows/0", 200, "[]", 0, 1);
    EXPECT_THROW(runTask(c.updateRow(41, 0, {}, QStringLiteral("x"))), JsonTypeError);
}
