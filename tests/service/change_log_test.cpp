// The change log and the kept cell checksum: the changes after any logged version, applied as the
// application applies them to the rows of that version, give exactly the current rows; the kept
// sums always equal the ones recomputed from the rows; the log survives a restart and gives way to
// a whole answer where it cannot reach.

#include "service_test_support.h"
#include "support/build_paths.h"
#include "zip_fixture.h"

#include "database.h"
#include "sheet_data.h"

#include <QProcess>

#include <map>
#include <set>
#include <random>

using namespace tabulon::test;
using namespace tabulon::test::service;
using Row = std::vector<std::string>;

namespace {

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

struct ChangeLogFixture {
    explicit ChangeLogFixture(LocalService::Options options = {}) : svc(std::move(options)) {}

    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token);

    HttpReply write(const std::string &method, const std::string &path, const Json &body) const
    {
        return svc.call(method, path, owner.token, body.dump(), checksumHeader(checksumFor(svc, owner.token, spreadsheet)));
    }
    HttpReply run(const Json &operations) const { return batch(svc, owner.token, spreadsheet, operations); }
    Json syncFrom(std::int64_t sheet, std::optional<std::int64_t> version) const
    {
        return sync(svc, owner.token, sheet, version);
    }
    // Every difference between the kept sums and the rows.
    std::vector<std::string> keptSumProblems() const
    {
        tabulon::service::Database db(svc.databasePath());
        tabulon::service::ReadTransaction read(db);
        return tabulon::service::sheets::verifyKeptSums(db);
    }
};

// The rows of a sheet at each version a test saw, and replays from them.
class History {
public:
    // Reads the sheet whole, checks the answer's own count and checksum, and records it.
    void record(const ChangeLogFixture &f, std::int64_t sheet)
    {
        const auto whole = f.syncFrom(sheet, std::nullopt);
        Matrix rows;
        applyDelta(rows, whole);
        EXPECT_EQ(whole["totalChanges"], whole["changes"].size());
        EXPECT_EQ(whole["checksum"], std::to_string(tabulon::service::cellChecksum(rows)));
        m_rows[sheet][whole["version"].get<std::int64_t>()] = rows;
        m_current[sheet] = whole["version"];
        m_cells[sheet] = whole["totalChanges"];
    }

    std::int64_t current(std::int64_t sheet) const { return m_current.at(sheet); }
    // Non-empty cells now.
    std::int64_t cells(std::int64_t sheet) const { return m_cells.at(sheet); }

    // The answer to a client at `version`, applied to that version's rows, must be the current
    // rows; returns the answer's syncType.
    std::string replay(const ChangeLogFixture &f, std::int64_t sheet, std::int64_t version) const
    {
        const auto answer = f.syncFrom(sheet, version);
        Matrix rows = answer["isFullSync"] ? Matrix{} : m_rows.at(sheet).at(version);
        try {
            applyDelta(rows, answer);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "from version " << version << ": " << e.what() << "\n" << answer.dump();
            return {};
        }
        const auto &expected = m_rows.at(sheet).at(m_current.at(sheet));
        EXPECT_EQ(rows, expected) << "from version " << version << ": " << answer.dump();
        EXPECT_EQ(answer["checksum"], std::to_string(tabulon::service::cellChecksum(expected)));
        EXPECT_EQ(answer["version"], m_current.at(sheet));
        return answer["syncType"];
    }

    std::vector<std::int64_t> versions(std::int64_t sheet) const
    {
        std::vector<std::int64_t> result;
        for (const auto &[version, rows] : m_rows.at(sheet))
            result.push_back(version);
        return result;
    }

private:
    std::map<std::int64_t, std::map<std::int64_t, Matrix>> m_rows;
    std::map<std::int64_t, std::int64_t> m_current;
    std::map<std::int64_t, std::int64_t> m_cells;
};

} // namespace

// Several hundred random writes of every kind over three sheets: after each, the kept sums match
// the rows, and clients at earlier versions catch up exactly; after a small change the previous
// version gets the change alone.
TEST(ChangeLog, ReplaysFromEveryEarlierVersionGiveTheCurrentRows)
{
    ChangeLogFixture f;
    std::mt19937 random(15);
    const auto pick = [&](std::size_t n) { return static_cast<std::int64_t>(random() % n); };
    const auto text = [&] {
        static const std::vector<std::string> values = {"", "", "x", "été", "😀", "a\"b\\c", "row_inserted", "0", "\t"};
        return values[static_cast<std::size_t>(pick(values.size()))];
    };
    const auto randomRow = [&](std::size_t longest) {
        std::vector<std::string> row(static_cast<std::size_t>(pick(longest + 1)));
        for (auto &cell : row)
            cell = text();
        return row;
    };
    const std::vector<std::int64_t> sheets = {createSheet(f.svc, f.owner.token, f.spreadsheet, "A"),
                                              createSheet(f.svc, f.owner.token, f.spreadsheet, "B"),
                                              createSheet(f.svc, f.owner.token, f.spreadsheet, "C")};
    History history;
    tabulon::service::Database db(f.svc.databasePath());
    std::map<std::int64_t, std::int64_t> rowCount;
    for (const auto sheet : sheets) { // 40 rows to start, so that a small change stays small
        Matrix rows(40);
        for (std::size_t r = 0; r < rows.size(); ++r)
            rows[r] = {"k" + std::to_string(r), "v", "w", "😀"};
        ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, rows).status, 200);
        history.record(f, sheet);
        rowCount[sheet] = 40;
    }
    std::optional<std::int64_t> snapshot;
    int deltas = 0;

    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto sheet = sheets[static_cast<std::size_t>(pick(sheets.size()))];
        const auto sid = std::to_string(sheet);
        const auto count = rowCount[sheet];
        std::map<std::int64_t, std::int64_t> before;
        for (const auto any : sheets)
            before[any] = history.current(any);
        std::set<std::int64_t> changed{sheet};
        bool small = true;
        HttpReply reply;
        switch (count == 0 ? 0 : pick(14)) {
        case 0:
        case 1: { // appended rows, some empty
            Matrix rows(static_cast<std::size_t>(1 + pick(3)));
            for (auto &row : rows)
                row = randomRow(4);
            reply = f.write("POST", "sheets/" + sid + "/rows/multiple", {{"rows", rows}});
            break;
        }
        case 2:
        case 3: // one row rewritten
            reply = f.write("PUT", "sheets/" + sid + "/rows/" + std::to_string(pick(count)), {{"values", randomRow(5)}});
            break;
        case 4: // the last row emptied
            reply = f.write("PUT", "sheets/" + sid + "/rows/" + std::to_string(count - 1),
                            {{"values", Json::array({"", ""})}});
            break;
        case 5:
        case 6: // rows deleted, in the middle and at the end
            reply = f.write("DELETE", "sheets/rows/multiple",
                            {{"rows", {{{"sheetId", sheet}, {"rowIndex", pick(count)}},
                                       {{"sheetId", sheet}, {"rowIndex", count - 1}}}}});
            break;
        case 7:
        case 8: { // anchored inserts, each index counting the earlier ones, some past the end
            Json inserts = Json::array();
            const auto n = 1 + pick(3);
            for (std::int64_t k = 0, at = pick(static_cast<std::size_t>(count + 1)); k < n; ++k, at += 1 + pick(2))
                inserts.push_back({{"rowIndex", at}, {"values", randomRow(4)}});
            reply = f.run(Json::array({{{"type", "INSERT_ROWS"}, {"sheetId", sheet}, {"insertRows", inserts}}}));
            break;
        }
        case 9: // an undo-style batch: an update and a deletion in one version
            reply = f.run(Json::array({{{"type", "UPDATE_ROW"}, {"sheetId", sheet}, {"rowIndex", pick(count)},
                                        {"values", randomRow(3)}},
                                       {{"type", "DELETE_ROWS"}, {"sheetId", 0},
                                        {"deleteRows", {{{"sheetId", sheet}, {"rowIndex", pick(count)}}}}}}));
            break;
        case 10: { // a column inserted, moved or deleted
            const char *types[] = {"INSERT_COLUMN", "DELETE_COLUMN", "MOVE_COLUMN"};
            Json op{{"type", types[pick(3)]}, {"sheetId", sheet}, {"columnIndex", pick(3)}, {"direction", "right"}};
            if (op["type"] == "INSERT_COLUMN")
                op["values"] = randomRow(static_cast<std::size_t>(count));
            reply = f.run(Json::array({op}));
            small = false;
            break;
        }
        case 11: { // the data replaced (cleared, then rows), or an import in either mode
            Matrix rows(static_cast<std::size_t>(pick(2) == 0 ? pick(3) : 20 + pick(20)));
            for (auto &row : rows)
                row = randomRow(3);
            if (pick(2) == 0) {
                reply = f.run(Json::array({{{"type", "CLEAR_SHEET"}, {"sheetId", sheet}},
                                           {{"type", "APPEND_ROWS"}, {"sheetId", sheet}, {"rows", rows}}}));
            } else {
                const auto staged = f.svc.upload("sheets/" + sid + "/import/extract", f.owner.token,
                                                 zipfixture::archive({zipfixture::stored("data.csv", "a\r\n")}));
                ASSERT_EQ(staged.status, 200) << staged.body;
                reply = f.write("POST", "sheets/" + sid + "/import/apply",
                                {{"mode", pick(2) == 0 ? "replace" : "add"}, {"stagingToken", json(staged)["stagingToken"]},
                                 {"rows", rows}, {"fileColumns", Json::array()}, {"cascadeDeletes", Json::array()}});
            }
            small = false;
            break;
        }
        case 12: { // a snapshot now, restored later: every sheet changes
            const auto versions = "spreadsheets/" + std::to_string(f.spreadsheet) + "/versions";
            if (!snapshot) {
                const auto created = f.svc.call("POST", versions, f.owner.token, R"({"name": "kept"})");
                ASSERT_EQ(created.status, 201) << created.body;
                snapshot = json(created)["id"];
                continue;
            }
            reply = f.svc.call("POST", versions + "/" + std::to_string(*snapshot) + "/restore", f.owner.token);
            snapshot.reset();
            changed.insert(sheets.begin(), sheets.end());
            small = false;
            break;
        }
        default: { // rows of two sheets deleted together, as a cascade does
            const auto other = sheets[static_cast<std::size_t>(pick(sheets.size()))];
            Json rows = Json::array({{{"sheetId", sheet}, {"rowIndex", pick(count)}}});
            if (other != sheet && rowCount[other] > 0) {
                rows.push_back({{"sheetId", other}, {"rowIndex", pick(rowCount[other])}});
                changed.insert(other);
            }
            reply = f.write("DELETE", "sheets/rows/multiple", {{"rows", rows}});
            break;
        }
        }
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(joined(f.keptSumProblems()), "");
        for (const auto any : changed) {
            history.record(f, any);
            rowCount[any] = tabulon::service::sheets::rowCount(db, any);
            // The previous version, and a few older ones.
            const auto type = history.replay(f, any, before[any]);
            // A small change to a sheet much larger than it comes alone.
            if (small && history.current(any) != before[any] && history.cells(any) >= 40) {
                EXPECT_EQ(type, "DELTA");
                deltas += type == "DELTA";
            }
            const auto versions = history.versions(any);
            for (int k = 0; k < 2; ++k)
                history.replay(f, any, versions[static_cast<std::size_t>(pick(versions.size()))]);
        }
    }
    EXPECT_GT(deltas, 100);
}

// A client older than the log's reach, or from before a clear, gets the whole sheet, and so does
// one whose changes would outweigh the sheet; the log stays within its bound.
TEST(ChangeLog, ClientsBeyondTheLogsReachGetTheWholeSheet)
{
    ChangeLogFixture f(LocalService::Options{.testHooks = true, .extraArgs = {"--change-log-max", "6"}, .env = {}});
    const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, "S");
    const auto sid = std::to_string(sheet);
    const auto put = [&](const Row &values) {
        ASSERT_EQ(f.write("PUT", "sheets/" + sid + "/rows/0", {{"values", values}}).status, 200);
    };
    History history;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, {{"a", "b", "c", "d"}, {"e", "f"}, {"g", "h"}}).status, 200);
    history.record(f, sheet);
    const auto early = history.current(sheet);
    for (int k = 0; k < 4; ++k) { // two changes each: the first ones leave the log
        put({"a" + std::to_string(k), "b" + std::to_string(k), "c", "d"});
        history.record(f, sheet);
    }
    EXPECT_EQ(history.replay(f, sheet, early), "FULL");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet) - 3), "DELTA");
    {
        tabulon::service::Database db(f.svc.databasePath());
        auto query = db.prepare("SELECT count(*) FROM sheet_changes WHERE sheet_id = ?");
        query.bind(1, sheet);
        query.step();
        EXPECT_LE(query.columnInt(0), 6);
    }

    // Four changes since then for a sheet of two cells: the whole sheet is the smaller answer.
    const auto beforeShrink = history.current(sheet);
    ASSERT_EQ(f.write("DELETE", "sheets/rows/multiple",
                      {{"rows", {{{"sheetId", sheet}, {"rowIndex", 1}}, {{"sheetId", sheet}, {"rowIndex", 2}}}}})
                  .status,
              200);
    put({"", "b3", "c", "d"});
    history.record(f, sheet);
    put({"", "", "c", "d"});
    history.record(f, sheet);
    EXPECT_EQ(history.replay(f, sheet, beforeShrink), "FULL");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet) - 1), "DELTA");

    // One write larger than the whole bound restarts the log at its version.
    const auto beforeBig = history.current(sheet);
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, Matrix(4, {"p", "q"})).status, 200);
    history.record(f, sheet);
    EXPECT_EQ(history.replay(f, sheet, beforeBig), "FULL");

    const auto beforeClear = history.current(sheet);
    ASSERT_EQ(f.run(Json::array({{{"type", "CLEAR_SHEET"}, {"sheetId", sheet}}})).status, 200);
    history.record(f, sheet);
    EXPECT_EQ(history.replay(f, sheet, beforeClear), "FULL");
    const auto afterClear = history.current(sheet);
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, {{"new"}}).status, 200);
    history.record(f, sheet);
    EXPECT_EQ(history.replay(f, sheet, afterClear), "DELTA");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet)), "NONE");
}

// The log and the kept sums are stored data: a restart keeps both, and `tabulon-service check`
// finds no difference, until a kept sum is made wrong.
TEST(ChangeLog, LogAndKeptSumsSurviveARestartAndTheCheckAgrees)
{
    ChangeLogFixture f;
    const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, "S");
    const auto sid = std::to_string(sheet);
    History history;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, {{"a"}, {"b", "c"}, {"d"}}).status, 200);
    history.record(f, sheet);
    const auto before = history.current(sheet);
    ASSERT_EQ(f.write("DELETE", "sheets/rows/multiple", {{"rows", {{{"sheetId", sheet}, {"rowIndex", 1}}}}}).status, 200);
    ASSERT_EQ(f.write("PUT", "sheets/" + sid + "/rows/1", {{"values", {"D", "é"}}}).status, 200);
    history.record(f, sheet);

    f.svc.restart();
    EXPECT_EQ(history.replay(f, sheet, before), "DELTA");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet)), "NONE");

    const auto check = [&] {
        QProcess process;
        process.start(tabulon::test::serviceBinary(),
                      {"check", "--data-dir", QString::fromStdString(f.svc.dataDir())});
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::pair{process.exitCode(), process.readAllStandardOutput().toStdString()};
    };
    EXPECT_EQ(check(), (std::pair{0, std::string("Every kept cell checksum matches its sheet's rows.\n")}));
    {
        tabulon::service::Database db(f.svc.databasePath());
        db.exec("UPDATE sheet_rows SET base = base + 1 WHERE sheet_id = " + sid + " AND position = 0");
        db.exec("UPDATE sheets SET cell_count = 9 WHERE id = " + sid);
    }
    const auto [status, output] = check();
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("kept sums of row 0 differ"), std::string::npos) << output;
    EXPECT_NE(output.find("kept non-empty cell count 9, rows give 3"), std::string::npos) << output;
}

// A database from before the sums were kept gets them computed at start; its log starts there.
TEST(ChangeLog, SumsMissingFromAnOlderDatabaseAreComputedAtStart)
{
    ChangeLogFixture f;
    const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, "S");
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, {{"a", "😀"}, {}, {"b"}}).status, 200);
    History history;
    history.record(f, sheet);
    f.svc.stop();
    {
        tabulon::service::Database db(f.svc.databasePath());
        db.exec("UPDATE sheets SET cell_checksum = NULL, cell_count = NULL, log_from = NULL");
        db.exec("UPDATE sheet_rows SET filled = NULL, weight = NULL, base = NULL");
        db.exec("DELETE FROM sheet_changes");
    }
    f.svc.start();
    EXPECT_EQ(joined(f.keptSumProblems()), "");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet)), "NONE");
    EXPECT_EQ(history.replay(f, sheet, history.current(sheet) - 1), "FULL");
    ASSERT_EQ(f.write("PUT", "sheets/" + std::to_string(sheet) + "/rows/1", {{"values", {"", "mid"}}}).status, 200);
    const auto before = history.current(sheet);
    history.record(f, sheet);
    EXPECT_EQ(history.replay(f, sheet, before), "DELTA");
}

namespace {

// What a reader of the stored sheet sees: its kept sums, version and log, and its logged changes.
struct StoredSheet {
    std::vector<std::string> state; // version, checksum, cell count, log start, log size
    std::vector<std::string> log;   // version, seq, row, col, type, value

    bool operator==(const StoredSheet &) const = default;
};

StoredSheet storedSheet(const ChangeLogFixture &f, std::int64_t sheet)
{
    tabulon::service::Database db(f.svc.databasePath());
    tabulon::service::ReadTransaction read(db);
    StoredSheet stored;
    auto state = db.prepare("SELECT version, cell_checksum, cell_count, log_from, log_size FROM sheets WHERE id = ?");
    state.bind(1, sheet);
    if (state.step())
        for (int c = 0; c < 5; ++c)
            stored.state.push_back(std::to_string(state.columnInt(c)));
    auto log = db.prepare("SELECT version, seq, row, col, type, coalesce(value, '<null>') FROM sheet_changes "
                          "WHERE sheet_id = ? ORDER BY version, seq");
    log.bind(1, sheet);
    while (log.step()) {
        std::string line;
        for (int c = 0; c < 5; ++c)
            line += std::to_string(log.columnInt(c)) + " ";
        stored.log.push_back(line + log.columnText(5));
    }
    return stored;
}

std::ostream &operator<<(std::ostream &out, const StoredSheet &stored)
{
    return out << joined(stored.state) << joined(stored.log);
}

// Inserts as one INSERT_ROWS operation, or as as many one-row operations, in one batch.
HttpReply insertRows(const ChangeLogFixture &f, std::int64_t sheet, const std::vector<std::pair<std::int64_t, Row>> &inserts,
                     bool oneByOne)
{
    Json operations = Json::array();
    Json rows = Json::array();
    for (const auto &[index, values] : inserts) {
        rows.push_back({{"rowIndex", index}, {"values", values}});
        if (oneByOne) {
            operations.push_back({{"type", "INSERT_ROWS"}, {"sheetId", sheet}, {"insertRows", rows}});
            rows = Json::array();
        }
    }
    if (!oneByOne)
        operations.push_back({{"type", "INSERT_ROWS"}, {"sheetId", sheet}, {"insertRows", rows}});
    return f.run(operations);
}

// The rows the inserts make, each at its index in the rows the earlier ones left.
Matrix insertedOneByOne(Matrix rows, const std::vector<std::pair<std::int64_t, Row>> &inserts)
{
    for (const auto &[index, values] : inserts)
        rows.insert(rows.begin() + std::min<std::int64_t>(index, static_cast<std::int64_t>(rows.size())), values);
    return rows;
}

} // namespace

// Many inserts in one operation give what the same inserts give one operation each: the same rows,
// kept sums, version and logged changes, hence the same answer to every client. The sheets hold
// empty rows, an empty tail and a log that a small bound stops mid-operation.
TEST(ChangeLog, AnchoredInsertsInOneOperationMatchTheSameInsertsOneByOne)
{
    for (const char *logMax : {"100000", "40"}) {
        SCOPED_TRACE(std::string("change log bound ") + logMax);
        LocalService::Options options;
        options.extraArgs = {"--change-log-max", logMax, "--max-rows", "400"};
        ChangeLogFixture f(std::move(options));
        // Enough cells that the changes are logged, then empty rows and an empty tail.
        Matrix start(20, {"p", "q", "r"});
        start.insert(start.end(), {{"k0", "v"}, {}, {"k2"}, {"", ""}, {"k4", "", "w"}, {}, {"", ""}});
        std::mt19937 random(7);
        const auto pick = [&](std::int64_t n) { return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n)); };
        const std::vector<std::string> texts = {"", "", "x", "été", "😀", "row_inserted", "0"};
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const auto one = createSheet(f.svc, f.owner.token, f.spreadsheet, "One" + std::to_string(round));
            const auto each = createSheet(f.svc, f.owner.token, f.spreadsheet, "Each" + std::to_string(round));
            for (const auto sheet : {one, each})
                ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, start).status, 200);
            History history;
            history.record(f, one);
            const auto before = history.current(one);

            // The first round a fixed mix, then random ones growing past the log bound.
            std::vector<std::pair<std::int64_t, Row>> inserts = {
                {0, {"a"}},     {23, {"b"}},       {23, {"c"}}, {23, {}},   {21, {"d", "", "e"}}, {21, {"before d"}},
                {99, {"end"}},  {34, {"at count"}}, {36, {""}}, {32, {"f"}}, {33, {}},            {0, {"", "row_inserted"}}};
            if (round > 0) {
                inserts.clear();
                auto count = static_cast<std::int64_t>(start.size());
                for (std::int64_t k = 0, n = 1 + pick(8 * round); k < n; ++k, ++count) {
                    Row row(static_cast<std::size_t>(pick(4)));
                    for (auto &cell : row)
                        cell = texts[static_cast<std::size_t>(pick(static_cast<std::int64_t>(texts.size())))];
                    // Mostly anchored inside, some at or past the end, some repeating the last index.
                    const auto index = pick(5) == 0 ? count + pick(3) : (pick(3) == 0 && k > 0 ? inserts.back().first : pick(count));
                    inserts.emplace_back(index, row);
                }
            }
            ASSERT_EQ(insertRows(f, one, inserts, false).status, 200);
            ASSERT_EQ(insertRows(f, each, inserts, true).status, 200);

            const auto expected = trimmed(insertedOneByOne(start, inserts));
            EXPECT_EQ(readSheet(f.svc, f.owner.token, one), expected);
            EXPECT_EQ(readSheet(f.svc, f.owner.token, each), expected);
            const auto stored = storedSheet(f, one);
            EXPECT_EQ(stored, storedSheet(f, each));
            ASSERT_EQ(stored.state.size(), 5u);
            EXPECT_EQ(stored.state[1], std::to_string(tabulon::service::cellChecksum(expected)));
            EXPECT_EQ(joined(f.keptSumProblems()), "");
            const auto answer = f.syncFrom(one, before);
            EXPECT_EQ(answer["changes"], f.syncFrom(each, before)["changes"]);
            history.record(f, one);
            const auto type = history.replay(f, one, before);
            if (round == 0 && std::string(logMax) == "100000") { // the fixed mix is logged, not answered whole
                EXPECT_EQ(type, "DELTA");
                EXPECT_FALSE(stored.log.empty());
            }
        }

        // A bad row or a full sheet fails the whole operation where the single inserts fail.
        const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, "Full");
        ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, Matrix(398, {"r"})).status, 200);
        const auto unchanged = storedSheet(f, sheet);
        const std::vector<std::vector<std::pair<std::int64_t, Row>>> failing = {
            {{0, {"a"}}, {1, {"b"}}, {2, {"c"}}},              // the third goes past 400 rows
            {{0, {"a"}}, {1, Row(1001, "w")}, {2, {"c"}}},     // the second is too wide
            {{0, {"a"}}, {1, {"b"}}, {2, {"c"}}, {3, Row(1001, "w")}}, // the row limit comes first
        };
        for (const auto &inserts : failing) {
            const auto once = insertRows(f, sheet, inserts, false);
            const auto single = insertRows(f, sheet, inserts, true);
            EXPECT_EQ(once.status, 400);
            EXPECT_EQ(once.status, single.status);
            EXPECT_EQ(once.body, single.body);
            EXPECT_EQ(storedSheet(f, sheet), unchanged);
        }
    }
}
