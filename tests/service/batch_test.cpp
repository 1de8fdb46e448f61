// POST sheets/batchUpdate: every operation type, atomicity, the target spreadsheet's checks, the
// application-version policy and the batch check.

#include "service_test_support.h"

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

// Sends lists of operations to the batch endpoint of a service the test starts for itself, then
// judges the status and, in most tests, what is stored afterwards. The fixture supplies an owner
// and an empty spreadsheet, and op() builds the operations that run() posts as that owner. Sheet
// ids are not taken from the batch reply: tests look them up by name after the batch that creates
// the sheet. State carries over between calls on one fixture, so loops over steps or cases depend
// on their order.
struct Fixture {
    explicit Fixture(LocalService::Options options = {}) : svc(std::move(options)) {}
    // Must stay declared before owner and spreadsheet: members are initialised in declaration
    // order, and both initialisers below call the service.
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token);

    HttpReply run(const Json &operations, LocalService::Headers headers = {}) const
    {
        return batch(svc, owner.token, spreadsheet, operations, std::move(headers));
    }
    // Asks the service afresh on each call, so an id is found only once the batch creating the
    // sheet has committed. Returns 0 for a name that is absent, which the tests use to assert that
    // a sheet is gone or was never made.
    std::int64_t sheetId(const std::string &name) const
    {
        const auto dto = getSpreadsheet(svc, owner.token, spreadsheet);
        for (const auto &sheet : dto["sheets"])
            if (sheet["name"] == name)
                return sheet["id"];
        return 0;
    }
    Matrix rows(const std::string &name) const { return readSheet(svc, owner.token, sheetId(name)); }
};

// Takes the fields by value and sets type and sheetId last, so these win over the same keys in
// fields. Callers pass sheetId 0 where the target is given another way: by spreadsheetId for
// CREATE_SHEET, by sheetName for some APPEND_ROWS, by a sheetId in each row for DELETE_ROWS.
Json op(const std::string &type, std::int64_t sheetId, Json fields = Json::object())
{
    fields["type"] = type;
    fields["sheetId"] = sheetId;
    return fields;
}

} // namespace

TEST(Batch, CreatesASheetAndAppendsToItByNameInOneBatch)
{
    Fixture f;
    // The appends must address their sheets by name, since the ids do not exist until the batch
    // runs. Each append depends on the creation before it.
    const auto reply = f.run(Json::array({
        op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "_METADATAS"}}),
        op("APPEND_ROWS", 0, {{"sheetName", "_METADATAS"}, {"rows", {{"spreadsheet"}, {"", "name", "x"}, Json::array()}}}),
        op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "Items"}}),
        op("APPEND_ROWS", 0, {{"sheetName", "Items"}, {"rows", {{"a"}, {"b"}}}}),
    }));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json(reply)["message"], "Batch update executed successfully");
    // Three rows were sent, but the last is empty and is not expected back.
    EXPECT_EQ(f.rows("_METADATAS"), (Matrix{{"spreadsheet"}, {"", "name", "x"}}));
    EXPECT_EQ(f.rows("Items"), (Matrix{{"a"}, {"b"}}));
    const auto dto = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    EXPECT_EQ(dto["sheets"][0]["orderIndex"], 0);
    EXPECT_EQ(dto["sheets"][1]["orderIndex"], 1);
    // Creating the sheet and appending to it count as one change, so the version is 1 and not 2.
    EXPECT_EQ(sync(f.svc, f.owner.token, f.sheetId("Items"))["version"], 1); // created in this batch
}

TEST(Batch, AppliesEveryRowAndColumnOperation)
{
    Fixture f;
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}}),
                       op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "T"}})}));
    const auto s = f.sheetId("S");
    const auto t = f.sheetId("T");
    ASSERT_EQ(f.run(Json::array({op("APPEND_ROWS", s, {{"rows", {{"a", "b"}, {"c"}, {"d", "e", "f"}}}}),
                                 op("APPEND_ROWS", t, {{"rows", {{"t0"}, {"t1"}, {"t2"}}}})}))
                  .status,
              200);
    struct Step {
        Json operation;
        Matrix expected;
    };
    // Each expected matrix is the state after all the steps before it, so steps can't be reordered
    // alone. Inserts count the earlier ones: index 2 is taken after new0 went in, landing between
    // {a, b} and {c}, and 99 goes to the end. Deletions use the indexes from before the operation
    // and ignore repeats: 0, 5 and 0 remove new0 and end, while {a, b} stays. A column inserted at
    // 1 leaves the one-cell row {c} alone but puts an empty cell into {d, e, f}.
    const Step steps[] = {
        {op("INSERT_ROWS", s, {{"insertRows", {{{"rowIndex", 0}, {"values", {"new0"}}}, {{"rowIndex", 2}, {"values", {"new2"}}}, {{"rowIndex", 99}, {"values", {"end"}}}}}}),
         {{"new0"}, {"a", "b"}, {"new2"}, {"c"}, {"d", "e", "f"}, {"end"}}},
        {op("UPDATE_ROW", s, {{"rowIndex", 2}, {"values", {"N", "2"}}}),
         {{"new0"}, {"a", "b"}, {"N", "2"}, {"c"}, {"d", "e", "f"}, {"end"}}},
        {op("DELETE_ROWS", 0, {{"deleteRows", {{{"sheetId", s}, {"rowIndex", 0}}, {{"sheetId", s}, {"rowIndex", 5}}, {{"sheetId", s}, {"rowIndex", 0}}, {{"sheetId", t}, {"rowIndex", 1}}}}}),
         {{"a", "b"}, {"N", "2"}, {"c"}, {"d", "e", "f"}}},
        {op("INSERT_COLUMN", s, {{"columnIndex", 1}, {"values", {"x0", "x1"}}}),
         {{"a", "x0", "b"}, {"N", "x1", "2"}, {"c"}, {"d", "", "e", "f"}}},
        {op("INSERT_COLUMN", s, {{"columnIndex", 3}}),
         {{"a", "x0", "b"}, {"N", "x1", "2"}, {"c"}, {"d", "", "e", "", "f"}}},
        {op("DELETE_COLUMN", s, {{"columnIndex", 0}}), {{"x0", "b"}, {"x1", "2"}, {}, {"", "e", "", "f"}}},
        {op("MOVE_COLUMN", s, {{"columnIndex", 0}, {"direction", "right"}}), {{"b", "x0"}, {"2", "x1"}, {}, {"e", "", "", "f"}}},
        {op("MOVE_COLUMN", s, {{"columnIndex", 3}, {"direction", "left"}}), {{"b", "x0"}, {"2", "x1"}, {}, {"e", "", "f"}}},
        {op("CLEAR_SHEET", s), {}},
    };
    for (const auto &step : steps) {
        const auto reply = f.run(Json::array({step.operation}));
        ASSERT_EQ(reply.status, 200) << step.operation.dump() << " " << reply.body;
        // The expected rows go through trimmed() because the literals above are written without
        // regard to what reading drops at the end, such as the emptied sheet or trailing empty
        // rows.
        EXPECT_EQ(f.rows("S"), trimmed(step.expected)) << step.operation.dump();
    }
    // Only the deletion step named a row of T, so t1 is missing and the later column moves and the
    // clear of S have not touched it.
    EXPECT_EQ(f.rows("T"), (Matrix{{"t0"}, {"t2"}}));
    ASSERT_EQ(f.run(Json::array({op("DELETE_SHEET", t)})).status, 200);
    EXPECT_EQ(f.sheetId("T"), 0);
}

TEST(Batch, ASheetDeletionBatchMayFirstDeleteTheSheetsOwnRows)
{
    Fixture f;
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "Gone"}}),
                       op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "Kept"}}),
                       op("APPEND_ROWS", 0, {{"sheetName", "Gone"}, {"rows", {{"g"}}}}),
                       op("APPEND_ROWS", 0, {{"sheetName", "Kept"}, {"rows", {{"ref g"}, {"k"}}}})}));
    const auto gone = f.sheetId("Gone");
    const auto kept = f.sheetId("Kept");
    // The row deletions have to precede the sheet deletion, because an operation on a sheet
    // already deleted in the same batch is answered 404. One DELETE_ROWS covers both sheets, as
    // when a deleted row is referenced from elsewhere.
    const auto reply = f.run(Json::array({
        op("DELETE_ROWS", 0, {{"deleteRows", {{{"sheetId", gone}, {"rowIndex", 0}}, {{"sheetId", kept}, {"rowIndex", 0}}}}}),
        op("DELETE_SHEET", gone),
    }));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(f.sheetId("Gone"), 0);
    EXPECT_EQ(f.rows("Kept"), (Matrix{{"k"}}));
}

TEST(Batch, AFailureInTheLastOperationLeavesEverythingUnchanged)
{
    Fixture f;
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}}),
                       op("APPEND_ROWS", 0, {{"sheetName", "S"}, {"rows", {{"a"}, {"b"}}}})}));
    const auto s = f.sheetId("S");
    // Holds the whole description of the spreadsheet, so the comparison also catches a leftover
    // sheet or any other changed property it reports.
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    const auto beforeRows = f.rows("S");
    struct Case {
        Json last;
        int status;
    };
    // The control must stay last: it commits, deleting S and leaving New behind, and the cases
    // before it need S with its two rows.
    const Case cases[] = {
        {op("UPDATE_ROW", s, {{"rowIndex", 7}, {"values", {"x"}}}), 404},
        {op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}}), 400},
        {op("MOVE_COLUMN", s, {{"columnIndex", 0}, {"direction", "left"}}), 400},
        {op("APPEND_ROWS", 0, {{"sheetName", "Nowhere"}, {"rows", {{"x"}}}}), 404},
        {op("DELETE_SHEET", s), 200}, // control: the same batch without a failure commits
    };
    for (const auto &c : cases) {
        // The first three operations succeed by themselves, so there is work to undo when the last
        // one fails. Had a failed batch left New behind, the next round would already be refused
        // for the duplicate name.
        const auto reply = f.run(Json::array({
            op("APPEND_ROWS", s, {{"rows", {{"added"}}}}),
            op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "New"}}),
            op("CLEAR_SHEET", s),
            c.last,
        }));
        EXPECT_EQ(reply.status, c.status) << c.last.dump() << " " << reply.body;
        if (c.status != 200) {
            EXPECT_EQ(getSpreadsheet(f.svc, f.owner.token, f.spreadsheet), before) << c.last.dump();
            EXPECT_EQ(f.rows("S"), beforeRows);
        }
    }
    EXPECT_EQ(f.sheetId("S"), 0);
    EXPECT_NE(f.sheetId("New"), 0);
}

TEST(Batch, RefusesSheetsOfAnotherSpreadsheetAndMalformedOperations)
{
    Fixture f;
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}})}));
    const auto s = f.sheetId("S");
    // Belongs to the same owner, so a refusal below comes from the sheet lying outside the target
    // spreadsheet and not from missing rights.
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto foreign = createSheet(f.svc, f.owner.token, other, "Foreign");
    struct Case {
        Json operations;
        int status;
    };
    // Most cases begin with a valid clear, so the bad operation is found behind a good one. A
    // foreign sheet gets the same 404 as an id that does not exist, while creating a sheet in
    // another spreadsheet is a 400. The final case fails because its first operation has already
    // deleted the sheet the second one needs.
    const Case cases[] = {
        {Json::array({op("CLEAR_SHEET", s), op("CLEAR_SHEET", foreign)}), 404},
        {Json::array({op("CLEAR_SHEET", s), op("DELETE_ROWS", 0, {{"deleteRows", {{{"sheetId", foreign}, {"rowIndex", 0}}}}})}), 404},
        {Json::array({op("CLEAR_SHEET", s), op("CREATE_SHEET", 0, {{"spreadsheetId", other}, {"sheetName", "X"}})}), 400},
        {Json::array({op("CLEAR_SHEET", 424242)}), 404},
        {Json::array({op("CLEAR_SHEET", s), op("SHUFFLE", s)}), 400},
        {Json::array({op("CLEAR_SHEET", s), op("UPDATE_ROW", s, {{"values", {"x"}}})}), 400},
        {Json::array({op("APPEND_ROWS", s, {{"rows", {{1, 2}}}})}), 400},
        {Json::array({op("DELETE_SHEET", f.sheetId("S")), op("CLEAR_SHEET", s)}), 404},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f.run(c.operations).status, c.status) << c.operations.dump();
    // The final case deleted S before failing, so S still being there shows that the deletion was
    // rolled back.
    EXPECT_NE(f.sheetId("S"), 0);
    // An empty list is a valid batch that does nothing; an object in place of the list is
    // malformed.
    EXPECT_EQ(f.svc.call("POST", "sheets/batchUpdate", f.owner.token, R"({"operations": []})").status, 200);
    EXPECT_EQ(f.svc.call("POST", "sheets/batchUpdate", f.owner.token, R"({"operations": {}})").status, 400);
}

TEST(Batch, RecordsTheAppVersionOfStructureWritesAndRefusesTooOldOnes)
{
    LocalService::Options options;
    options.extraArgs = {"--min-app-version", "1.2"};
    Fixture f(options);
    const auto create = Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "_METADATAS"}}),
                                     op("APPEND_ROWS", 0, {{"sheetName", "_METADATAS"}, {"rows", {{"m"}}}})});
    const auto old = f.run(create, {{"X-App-Version", "1.1"}});
    EXPECT_EQ(errorCode(old), "VERSION_TOO_OLD");
    EXPECT_EQ(f.sheetId("_METADATAS"), 0);
    // Versions compare number by number: 1.10 is above the minimum 1.2 because 10 > 2, though as
    // text or as a decimal it would be below.
    ASSERT_EQ(f.run(create, {{"X-App-Version", "1.10"}}).status, 200);
    EXPECT_EQ(getSpreadsheet(f.svc, f.owner.token, f.spreadsheet)["appVersion"], "1.10");
    const auto metadata = f.sheetId("_METADATAS");

    const auto syncAs = [&](const char *version) {
        return json(f.svc.call("POST", "sheets/sync", f.owner.token,
                               Json{{"sheetId", metadata}, {"appVersion", version}}.dump()));
    };
    // Two thresholds apply. 1.1 is under the configured minimum 1.2 and gives ERROR; 1.9 passes
    // that but is older than the 1.10 that wrote the structure, giving WARN. An equal or newer
    // version gets no code at all.
    EXPECT_EQ(syncAs("1.1")["metadatasCode"], "ERROR");
    EXPECT_EQ(syncAs("1.9")["metadatasCode"], "WARN");
    EXPECT_FALSE(syncAs("1.10").contains("metadatasCode"));
    EXPECT_FALSE(syncAs("2.0").contains("metadatasCode"));
    // A batch that leaves the structure alone is not judged by version.
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "Data"}})}));
    EXPECT_EQ(f.run(Json::array({op("CLEAR_SHEET", f.sheetId("Data"))}), {{"X-App-Version", "1.0"}}).status, 200);
}

TEST(Batch, VerifiesTheBatchCheckWhenSent)
{
    LocalService::Options options;
    options.extraArgs = {"--batch-check-word", "Other123"};
    Fixture f(options);
    f.run(Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}})}));
    const auto clear = Json::array({op("CLEAR_SHEET", f.sheetId("S"))});
    // The check is the SHA-256 in hex of the caller's token followed directly by the configured
    // word, so it differs for each token.
    const auto good = tabulon::service::sha256Hex(f.owner.token + "Other123");
    const auto withDefaultWord = tabulon::service::sha256Hex(f.owner.token + "TbCheck1");
    // A hash over another word is refused once the option sets its own. The two spellings of the
    // header name, here and in the next call, also show that its case does not matter.
    EXPECT_EQ(errorCode(f.run(clear, {{"tabulon-batch-check", withDefaultWord}})), "INVALID_BATCH_CHECK");
    EXPECT_EQ(f.run(clear, {{"Tabulon-batch-check", good}}).status, 200);
    // Without the header the batch is accepted: the check is optional, but must be right when
    // present.
    EXPECT_EQ(f.run(clear).status, 200);
}

TEST(Batch, NeedsAdminRights)
{
    Fixture f;
    const auto editor = f.svc.createUser("editor@example.com");
    f.svc.grant(f.owner.token, f.spreadsheet, editor.email, "EDIT");
    // Sends a current checksum with an otherwise valid creation, leaving the EDIT right as the
    // reason for the 403.
    const auto reply = f.svc.call(
        "POST", "sheets/batchUpdate", editor.token,
        Json{{"operations", {op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "S"}})}}}.dump(),
        checksumHeader(checksumFor(f.svc, editor.token, f.spreadsheet)));
    EXPECT_EQ(reply.status, 403);
}

// The same operations in the body clients send, which the service reads from its bytes, and with
// one more member, which takes the body through the JSON library: the same answers, to the
// message, and the same rows stored.
TEST(Batch, AUsualBodyIsAnsweredAsTheSameOperationsReadByTheLibrary)
{
    LocalService::Options options;
    // Limits small enough for short literals to cross: four columns, a nine-byte cell or five rows
    // are each one too many.
    options.extraArgs = {"--max-columns", "3", "--max-cell-bytes", "8", "--max-rows", "4"};
    Fixture f(options);
    const auto s = createSheet(f.svc, f.owner.token, f.spreadsheet, "S");
    // Brings S back to the single row r0, whatever a case did to it.
    const Json restore = Json::array({op("CLEAR_SHEET", s), op("APPEND_ROWS", s, {{"rows", {{"r0"}}}})});
    ASSERT_EQ(f.run(restore).status, 200);
    // Cells that need escaping in JSON or are not ASCII. The explicit length 4 keeps the NUL byte,
    // which a plain literal would lose. Three cells just fit the column limit.
    const std::vector<std::string> tricky = {"q\"uote", "\\\t\u00e9", std::string("nul\0", 4)};
    const Matrix unchanged{{"r0"}};
    struct Case {
        const char *what;
        Json operations; // {name} stands for a sheet of its own per path
        int status;
        Matrix stored; // in its own sheet, or else in S
    };
    // Rows that hold two strings are wrapped in Json(Matrix) because a braced list made only of
    // such pairs would become a JSON object. In the case with two appends the first is valid, so
    // r0 alone in S shows it was undone.
    const Case cases[] = {
        {"rows stored",
         Json::array({op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "{name}"}}),
                      op("APPEND_ROWS", 0, {{"sheetName", "{name}"}, {"rows", Json(Matrix{tricky, {}, {"x"}})}})}),
         200, Matrix{tricky, {}, {"x"}}},
        {"metadata and rows",
         Json::array({op("CLEAR_SHEET", s), op("APPEND_ROWS", s, {{"rows", Json(Matrix{{"a", "b"}})}}),
                      op("CREATE_SHEET", 0, {{"spreadsheetId", f.spreadsheet}, {"sheetName", "{name}"}}),
                      op("APPEND_ROWS", 0, {{"sheetName", "{name}"}, {"rows", Json(Matrix{{"1"}, {"2", "3"}})}})}),
         200, Matrix{{"1"}, {"2", "3"}}},
        {"row too wide", Json::array({op("APPEND_ROWS", s, {{"rows", Json(Matrix{{"a"}, {"a", "b", "c", "d"}})}})}), 400, unchanged},
        {"cell too long", Json::array({op("APPEND_ROWS", s, {{"rows", {{"a"}, {"123456789"}}}})}), 400, unchanged},
        {"too many rows", Json::array({op("APPEND_ROWS", s, {{"rows", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}}})}), 400, unchanged},
        {"second append too wide", Json::array({op("APPEND_ROWS", s, {{"rows", {{"a"}}}}),
                                                op("APPEND_ROWS", s, {{"rows", Json(Matrix{{"a", "b", "c", "d"}})}})}), 400, unchanged},
        {"no rows", Json::array({op("APPEND_ROWS", s, {{"rows", nullptr}})}), 400, unchanged},
        {"no sheet", Json::array({op("APPEND_ROWS", 0, {{"rows", {{"a"}}}})}), 400, unchanged},
        {"unknown type", Json::array({op("SHUFFLE", s, {{"rows", {{"a"}}}})}), 400, unchanged},
        {"sheet of text", Json::array({{{"type", "APPEND_ROWS"}, {"sheetId", std::to_string(s)}, {"rows", {{"a"}}}}}), 400, unchanged},
        {"negative index", Json::array({op("UPDATE_ROW", s, {{"rowIndex", -1}, {"values", {"x"}}})}), 400, unchanged},
        {"unknown sheet", Json::array({op("APPEND_ROWS", 424242, {{"rows", {{"a"}}}})}), 404, unchanged},
        {"update", Json::array({op("UPDATE_ROW", s, {{"rowIndex", 0}, {"values", Json::array({"z", "\u00e9"})}})}), 200,
         Matrix{{"z", "\u00e9"}}},
    };
    // Counts across cases and paths, giving N1, N2 and so on. The restore touches only S, so
    // sheets created earlier remain and a reused name would be refused.
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HttpReply> replies;
        std::vector<Matrix> stored;
        for (const bool throughLibrary : {false, true}) {
            const std::string name = "N" + std::to_string(++round);
            std::string operations = c.operations.dump();
            // Replaces each placeholder in the dumped text, 6 being its length; the loop ends
            // because the new name does not contain it.
            for (std::size_t at; (at = operations.find("{name}")) != std::string::npos;)
                operations.replace(at, 6, name);
            const std::string body = throughLibrary ? R"({"operations":)" + operations + R"(,"x":0})"
                                                    : R"({"operations":)" + operations + "}";
            // The checksum is fetched again for each request, since the previous batch and its
            // undo have changed the spreadsheet.
            replies.push_back(f.svc.call("POST", "sheets/batchUpdate", f.owner.token, body,
                                         checksumHeader(checksumFor(f.svc, f.owner.token, f.spreadsheet))));
            const bool ownSheet = c.operations.dump().find("{name}") != std::string::npos;
            // A refused batch has created no sheet of its own to read, so an empty matrix stands
            // in and the comparison below reports the difference.
            stored.push_back(ownSheet && replies.back().status != 200 ? Matrix{} : f.rows(ownSheet ? name : "S"));
            if (replies.back().status != 200)
                continue;
            // Undone for the next to start from the same rows.
            const auto undo = f.run(restore);
            ASSERT_EQ(undo.status, 200) << undo.body;
        }
        // Index 0 is the plain body and index 1 the one with the extra member. Each is held to the
        // expected status first, so two equal but wrong answers still fail.
        EXPECT_EQ(replies[0].status, c.status) << replies[0].body;
        EXPECT_EQ(replies[1].status, c.status) << replies[1].body;
        EXPECT_EQ(replies[0].body, replies[1].body);
        EXPECT_EQ(stored[0], c.stored);
        EXPECT_EQ(stored[1], c.stored);
    }
}
