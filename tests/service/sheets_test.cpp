// sheets/*: delta reads, checksum-guarded row writes, sheet deletion, and revision timestamps.

#include "service_test_support.h"

#include "database.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"

#include <random>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

// Drives a locally started service over HTTP and checks what the sheet routes answer and what is
// stored afterwards. Most tests use SheetsFixture, which sets up one owner, one spreadsheet and
// one sheet named "Data"; its helpers send a row write together with a checksum. That checksum
// stands for the spreadsheet's current revisions, so it has to be fetched after the previous
// accepted write and before the next one. Tests write, then read back through sync, readSheet or
// getSpreadsheet, and the random test keeps local copies of the cells to compare with those reads.
struct SheetsFixture {
    // Members are initialised in the order they are declared, and each initialiser below uses the
    // ones above it: the user needs the running service, the spreadsheet needs the user's token,
    // the sheet needs both. Reordering them would read members that are not yet built.
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token);
    std::int64_t sheet = createSheet(svc, owner.token, spreadsheet, "Data");

    // Asks the service anew on each call. A value kept across an accepted write is stale, which
    // some tests do on purpose.
    std::string checksum() const { return checksumFor(svc, owner.token, spreadsheet); }
    HttpReply put(std::int64_t row, const std::vector<std::string> &values, const std::string &sum) const
    {
        return svc.call("PUT", "sheets/" + std::to_string(sheet) + "/rows/" + std::to_string(row), owner.token,
                        Json{{"values", values}}.dump(), checksumHeader(sum));
    }
    // Takes pairs of sheet id and row index, so one request can name rows of several sheets, while
    // the checksum covers a single spreadsheet.
    HttpReply remove(const std::vector<std::pair<std::int64_t, std::int64_t>> &rows, const std::string &sum) const
    {
        // Starts as an array so that an empty list is sent as [] and not as null.
        Json list = Json::array();
        for (const auto &[sheetId, row] : rows)
            list.push_back({{"sheetId", sheetId}, {"rowIndex", row}});
        return svc.call("DELETE", "sheets/rows/multiple", owner.token, Json{{"rows", list}}.dump(), checksumHeader(sum));
    }
};

// The checksum as the application computes it over its copy of the cells: another
// implementation of the contract than the service's.
std::string clientChecksum(const Matrix &rows)
{
    // Rebuilds the rows in the application's own types; fromStdString decodes UTF-8, so an emoji
    // of four bytes becomes two UTF-16 units here.
    tabulon::SheetMatrix matrix;
    for (const auto &row : rows) {
        QStringList cells;
        for (const auto &cell : row)
            cells.append(QString::fromStdString(cell));
        matrix.append(cells);
    }
    // Written as decimal text because the sync reply carries its checksum as a string.
    return std::to_string(tabulon::SheetDeltaCache::checksumOf(matrix));
}

} // namespace

TEST(Sync, ChecksumsAreTheContractsFixedValues)
{
    // Literal values pin the result itself: comparing two implementations with each other would
    // not notice both changing alike. The second case holds é and an emoji as UTF-8 bytes, to
    // cover text whose length differs between bytes, UTF-16 units and characters.
    const std::pair<Matrix, const char *> cases[] = {
        {{{"a"}}, "46104909"},
        {{{"\xC3\xA9", "\xF0\x9F\x98\x80"}}, "1477156907"},
    };
    SheetsFixture f;
    for (const auto &[rows, checksum] : cases) {
        // A new sheet for each case keeps the other case's cells out of the checksum; the expected
        // value doubles as a distinct sheet name.
        const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, checksum);
        ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, rows).status, 200);
        EXPECT_EQ(sync(f.svc, f.owner.token, sheet)["checksum"], checksum);
    }
}

TEST(Sync, AnswersTheWholeSheetThenAnEmptyDeltaForTheSameVersion)
{
    SheetsFixture f;
    // The second row has a gap in the middle, so the reply has to keep "b" in its column although
    // the cell before it is left out.
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.sheet, {{"ID", "Name"}, {"x1", "", "b"}}).status, 200);
    // No version is passed, which asks for everything.
    const auto full = sync(f.svc, f.owner.token, f.sheet);
    EXPECT_EQ(full["isFullSync"], true);
    EXPECT_EQ(full["sheetId"], f.sheet);
    EXPECT_EQ(full["checksum"], "2084133066");
    EXPECT_EQ(full["changes"].size(), 4u); // empty cells are not sent
    // Changes run row by row, and positions count from 0: after ID, Name and x1, the fourth change
    // is "b" at row 1, column 2.
    EXPECT_EQ(full["changes"][3], (Json{{"row", 1}, {"col", 2}, {"newValue", "b"}, {"type", "INSERT"}}));
    const auto version = full["version"].get<std::int64_t>();
    EXPECT_EQ(version, 2); // created at 1, one append

    const auto same = sync(f.svc, f.owner.token, f.sheet, version);
    // The caller is already at version 2, so there is nothing to send, yet the checksum still
    // comes along to let it verify its copy.
    EXPECT_EQ(same["isFullSync"], false);
    EXPECT_TRUE(same["changes"].empty());
    EXPECT_EQ(same["checksum"], "2084133066");
    // One version behind: the append, from the change log.
    const auto behind = sync(f.svc, f.owner.token, f.sheet, version - 1);
    EXPECT_EQ(behind["isFullSync"], false);
    EXPECT_EQ(behind["syncType"], "DELTA");
    EXPECT_EQ(behind["previousVersion"], version - 1);
    // Version 1 was the empty sheet, so the single append since then amounts to the whole content.
    EXPECT_EQ(behind["changes"], full["changes"]);
    // A version the log does not reach: the whole sheet.
    const auto unknown = sync(f.svc, f.owner.token, f.sheet, version + 5);
    EXPECT_EQ(unknown["isFullSync"], true);
    EXPECT_EQ(unknown["changes"], full["changes"]);

    // An unknown numeric id is a missing sheet, while an id sent as text is a malformed request.
    EXPECT_EQ(f.svc.call("POST", "sheets/sync", f.owner.token, R"({"sheetId": 999})").status, 404);
    EXPECT_EQ(f.svc.call("POST", "sheets/sync", f.owner.token, R"({"sheetId": "1"})").status, 400);
}

TEST(Rows, AppendUpdateAndDeleteAnswerTheirMessagesAndBumpRevisions)
{
    SheetsFixture f;
    auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    const auto appended = appendRows(f.svc, f.owner.token, f.spreadsheet, f.sheet, {{"a"}, {"b"}, {"c"}, {"d"}});
    ASSERT_EQ(appended.status, 200);
    EXPECT_EQ(json(appended)["message"], "Multiple rows appended successfully");
    auto after = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    // Timestamps are compared as text. They are fixed-width, from year down to millisecond, so
    // text order is time order. The comparison is strict: two writes within the same millisecond
    // must still get different revisions.
    EXPECT_GT(after["updatedAt"].get<std::string>(), before["updatedAt"].get<std::string>());
    // The sheet carries a revision of its own, which has to move along with the spreadsheet's.
    EXPECT_GT(after["sheets"][0]["updatedAt"].get<std::string>(), before["sheets"][0]["updatedAt"].get<std::string>());

    // The new row may be wider than the old one: {"b"} becomes {"B", "2"}.
    const auto updated = f.put(1, {"B", "2"}, f.checksum());
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(json(updated)["message"], "Row updated successfully");
    // Four rows have indexes 0 to 3, so 4 is just past the end; a row update does not append.
    EXPECT_EQ(f.put(4, {"x"}, f.checksum()).status, 404);

    // Indexes mean the rows as they stood before the request, and a repeated one counts once:
    // three are requested, two deleted. From a, B, c, d, removing 0 and 2 leaves B and d; had 2
    // been applied after row 0 was gone, d would have been lost and c kept.
    const auto deleted = f.remove({{f.sheet, 0}, {f.sheet, 2}, {f.sheet, 2}}, f.checksum());
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(json(deleted)["totalRequested"], 3);
    EXPECT_EQ(json(deleted)["successfullyDeleted"], 2);
    EXPECT_TRUE(json(deleted)["errors"].is_array());
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.sheet), (Matrix{{"B", "2"}, {"d"}}));
}

TEST(Rows, AStaleOrMissingChecksumChangesNothing)
{
    SheetsFixture f;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.sheet, {{"a"}, {"b"}}).status, 200);
    const auto stale = f.checksum();
    ASSERT_EQ(f.put(0, {"A"}, stale).status, 200); // moves the revision on
    // Taken after the accepted write, so any later difference must come from the requests that are
    // meant to be refused.
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    const auto rows = readSheet(f.svc, f.owner.token, f.sheet);

    const auto sid = std::to_string(f.sheet);
    // Covers append, row update, row deletion and batch update. The rows and the sheet named here
    // exist, which leaves the old checksum as the reason for refusal.
    std::vector<HttpReply> refused = {
        f.svc.call("POST", "sheets/" + sid + "/rows/multiple", f.owner.token, R"({"rows":[["c"]]})", checksumHeader(stale)),
        f.put(1, {"B"}, stale),
        f.remove({{f.sheet, 0}}, stale),
        f.svc.call("POST", "sheets/batchUpdate", f.owner.token,
                   Json{{"operations", {{{"type", "CLEAR_SHEET"}, {"sheetId", f.sheet}}}}}.dump(), checksumHeader(stale)),
    };
    for (const auto &reply : refused) {
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(errorCode(reply), "STALE_DATA");
    }
    // Leaving the header out has an error code of its own, so a client can tell it from outdated
    // data.
    const auto missing = f.svc.call("POST", "sheets/" + sid + "/rows/multiple", f.owner.token, R"({"rows":[["c"]]})");
    EXPECT_EQ(errorCode(missing), "MISSING_DATA_CHECKSUM");
    // Compares the whole record, timestamps included: a refused write must not move a revision
    // either.
    EXPECT_EQ(getSpreadsheet(f.svc, f.owner.token, f.spreadsheet), before);
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.sheet), rows);
    // Upper-case hex is the same checksum.
    auto upper = f.checksum();
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(f.put(1, {"B"}, upper).status, 200);
}

TEST(Rows, DeletionIsAllOrNothingAndWithinOneSpreadsheet)
{
    SheetsFixture f;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.sheet, {{"a"}, {"b"}}).status, 200);
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto otherSheet = createSheet(f.svc, f.owner.token, other, "Elsewhere");
    // This request and the next two start with a valid row 0. If rows were deleted one at a time
    // before the whole list was checked, "a" would be missing from the final read.
    EXPECT_EQ(f.remove({{f.sheet, 0}, {f.sheet, 2}}, f.checksum()).status, 404);
    EXPECT_EQ(f.remove({{f.sheet, 0}, {999, 0}}, f.checksum()).status, 404);
    // The other sheet belongs to the same owner and has no rows, yet the answer is 400 and not
    // 404: mixing spreadsheets is refused before the row is looked up.
    EXPECT_EQ(f.remove({{f.sheet, 0}, {otherSheet, 0}}, f.checksum()).status, 400);
    // A negative index is an invalid request, unlike one past the end, which answers 404.
    EXPECT_EQ(f.remove({{f.sheet, -1}}, f.checksum()).status, 400);
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.sheet), (Matrix{{"a"}, {"b"}}));
}

TEST(Rows, CellsAreStoredExactlyAndLimitsAreEnforced)
{
    LocalService::Options options;
    // Small limits let a few short rows reach them.
    options.extraArgs = {"--max-rows", "3", "--max-columns", "4", "--max-cell-bytes", "16"};
    LocalService svc(options);
    const auto owner = svc.createUser("owner@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, id, "Data");
    // Reaches the limits without passing them: three rows, the last with four cells. The emoji
    // cell ends in an e followed by a combining accent, which must not be merged into one
    // character; it takes 8 of the 16 bytes.
    const Matrix exact = {{"  padded  ", "", "\xF0\x9F\x98\x80 e\xCC\x81"}, {}, {"", "", "", "last"}};
    ASSERT_EQ(appendRows(svc, owner.token, id, sheet, exact).status, 200);
    EXPECT_EQ(readSheet(svc, owner.token, sheet), trimmed(exact));
    EXPECT_EQ(appendRows(svc, owner.token, id, sheet, {{"one too many"}}).status, 400);
    // Five cells against a limit of four. Row 0 exists and the checksum is fresh, so the width is
    // what gets refused.
    EXPECT_EQ(svc.call("PUT", "sheets/" + std::to_string(sheet) + "/rows/0", owner.token,
                       R"({"values":["a","b","c","d","e"]})", checksumHeader(checksumFor(svc, owner.token, id)))
                  .status,
              400);
    // The text is 17 bytes long, one over the limit.
    EXPECT_EQ(svc.call("PUT", "sheets/" + std::to_string(sheet) + "/rows/0", owner.token,
                       R"({"values":["seventeen bytes!!"]})", checksumHeader(checksumFor(svc, owner.token, id)))
                  .status,
              400);
}

TEST(Sheets, DeletionAnswers204AndProtectsTheStructureSheet)
{
    SheetsFixture f;
    // The name is what marks this sheet as protected.
    const auto metadata = createSheet(f.svc, f.owner.token, f.spreadsheet, "_METADATAS");
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet)["updatedAt"].get<std::string>();
    // Deleting a sheet sends no checksum, unlike the row writes, and has a content type but no
    // body.
    const auto reply = f.svc.call("DELETE", "sheets/" + std::to_string(f.sheet), f.owner.token, {},
                                  {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, 204);
    const auto after = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    ASSERT_EQ(after["sheets"].size(), 1u);
    EXPECT_GT(after["updatedAt"].get<std::string>(), before);
    EXPECT_EQ(f.svc.call("DELETE", "sheets/" + std::to_string(f.sheet), f.owner.token).status, 404);
    // Refused even for the owner, and even when it is the last sheet left.
    EXPECT_EQ(f.svc.call("DELETE", "sheets/" + std::to_string(metadata), f.owner.token).status, 400);
}

TEST(Revisions, StayStrictlyIncreasingAcrossARestartWithAClockBehind)
{
    SheetsFixture f;
    // Revisions issued "in the future", as after a clock that went back.
    f.svc.advanceClock(7200);
    // This append gets a revision about two hours ahead of the real time.
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.sheet, {{"a"}}).status, 200);
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);
    // After the restart the next revision has to follow the stored one, so neither the clock nor
    // anything held in memory is enough to issue it.
    f.svc.restart();
    const auto token = f.svc.login(f.owner.email, f.owner.password);
    ASSERT_EQ(appendRows(f.svc, token, f.spreadsheet, f.sheet, {{"b"}}).status, 200);
    const auto after = getSpreadsheet(f.svc, token, f.spreadsheet);
    EXPECT_GT(after["updatedAt"].get<std::string>(), before["updatedAt"].get<std::string>());
    EXPECT_GT(after["sheets"][0]["updatedAt"].get<std::string>(), before["sheets"][0]["updatedAt"].get<std::string>());
    // The checksum follows the revisions, so one taken before the restart no longer matches.
    EXPECT_NE(checksumOf(after), checksumOf(before));
}

// After many random edits, a client that follows deltas holds exactly what a full read gives,
// and the service's cell checksum matches the one computed over that copy.
TEST(Deltas, FullAndIncrementalReadsAgreeAfterRandomEdits)
{
    SheetsFixture f;
    // A fixed seed with this generator gives the same numbers on every run, so a failing round can
    // be repeated.
    std::mt19937 random(20240305);
    // Gives 0 to n - 1. n must be above zero, as the remainder by zero is undefined.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto cell = [&] {
        // Mixes values that are easily mishandled: empty and blank cells, accents, an emoji, a
        // comma, a media reference.
        static const std::vector<std::string> values = {"", "x", "été", "😀", "a,b", "  ", "_media_12", "0"};
        return values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))];
    };
    const auto randomRow = [&] {
        // Zero to four cells, so wholly empty rows occur too.
        std::vector<std::string> row(static_cast<std::size_t>(pick(5)));
        for (auto &c : row)
            c = cell();
        return row;
    };
    // model receives each edit directly, while follower learns of them through sync alone.
    Matrix model;
    Matrix follower;
    std::int64_t followerVersion = 0;
    for (int round = 0; round < 200; ++round) {
        const auto sum = f.checksum();
        // Kind 0 appends, 1 replaces, 2 deletes, and 3 and 4 both insert. An empty model allows
        // appending only, since the other kinds need a row or would call pick(0).
        const int kind = model.empty() ? 0 : pick(5);
        HttpReply reply;
        if (kind == 0) {
            Matrix rows(static_cast<std::size_t>(1 + pick(3)));
            for (auto &row : rows)
                row = randomRow();
            reply = f.svc.call("POST", "sheets/" + std::to_string(f.sheet) + "/rows/multiple", f.owner.token,
                               Json{{"rows", rows}}.dump(), checksumHeader(sum));
            model.insert(model.end(), rows.begin(), rows.end());
        } else if (kind == 1) {
            const auto index = static_cast<std::size_t>(pick(static_cast<int>(model.size())));
            const auto row = randomRow();
            reply = f.put(static_cast<std::int64_t>(index), row, sum);
            // The whole row is replaced: a shorter one leaves none of the old cells behind.
            model[index] = row;
        } else if (kind == 2) {
            const auto index = pick(static_cast<int>(model.size()));
            reply = f.remove({{f.sheet, index}}, sum);
            model.erase(model.begin() + index);
        } else {
            // May point one beyond the end: with three rows it ranges from 0 to 4.
            const auto index = pick(static_cast<int>(model.size()) + 2);
            const auto row = randomRow();
            reply = f.svc.call("POST", "sheets/batchUpdate", f.owner.token,
                               Json{{"operations",
                                     {{{"type", "INSERT_ROWS"},
                                       {"sheetId", f.sheet},
                                       {"insertRows", {{{"rowIndex", index}, {"values", row}}}}}}}}
                                   .dump(),
                               checksumHeader(sum));
            // An index past the end counts as the end, so with three rows index 4 inserts at 3 and
            // leaves no gap.
            model.insert(model.begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(model.size())), row);
        }
        // The model has already been changed, so a refused edit must end the test here; later
        // rounds would compare diverging data.
        ASSERT_EQ(reply.status, 200) << "round " << round << ": " << reply.body;

        // Skipping rounds makes a delta span several edits, including ones that shift rows already
        // held.
        if (pick(3) == 0) { // the follower catches up now and then
            const auto delta = sync(f.svc, f.owner.token, f.sheet, followerVersion);
            applyDelta(follower, delta);
            followerVersion = delta["version"];
            EXPECT_EQ(delta["checksum"], clientChecksum(follower));
        }
    }
    // The last rounds may not have been followed yet.
    const auto last = sync(f.svc, f.owner.token, f.sheet, followerVersion);
    applyDelta(follower, last);
    // Empty cells are not sent, so the follower cannot know of those at the end of a row; the
    // model goes through trimmed first.
    EXPECT_EQ(follower, trimmed(model));
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.sheet), trimmed(model));
    // Here the model is passed untrimmed: the cells that trimmed drops must not alter the
    // checksum.
    EXPECT_EQ(last["checksum"], clientChecksum(model));
}

// The documented example, end to end: with the example's sheets and revisions stored, the
// example's checksum is the one the service accepts, and only that one.
TEST(Rows, TheDocumentedChecksumExampleIsAcceptedOverHttp)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    const auto tasks = createSheet(svc, owner.token, id, "TASKS");
    createSheet(svc, owner.token, id, "_METADATAS");
    // Comes before the timestamps are set, because an append would replace them with a new
    // revision.
    ASSERT_EQ(appendRows(svc, owner.token, id, tasks, {{"a"}}).status, 200);
    {
        // Writes to the service's own database file while it runs. The inner block ends the
        // connection's life before the next HTTP call.
        tabulon::service::Database db(svc.databasePath());
        // 2024-03-05T10:15:30.123Z and 2024-03-05T10:15:29.001Z
        db.exec("UPDATE sheets SET updated_at = 1709633730123 WHERE name = 'TASKS'");
        // Stored as milliseconds since 1970: the two values differ by 1122, the 1.122 seconds
        // between the example's times.
        db.exec("UPDATE sheets SET updated_at = 1709633729001 WHERE name = '_METADATAS'");
    }
    const auto put = [&](const std::string &checksum) {
        return svc.call("PUT", "sheets/" + std::to_string(tasks) + "/rows/0", owner.token, R"({"values":["b"]})",
                        checksumHeader(checksum));
    };
    EXPECT_EQ(put("cfcf3bd164653b6055d9425ab8dfe1676baafd97d4e847a754f59effe3c8a33c").status, 200);
    // The write moved the revision on: the same checksum is stale now.
    EXPECT_EQ(put("cfcf3bd164653b6055d9425ab8dfe1676baafd97d4e847a754f59effe3c8a33c").status, 409);
}
