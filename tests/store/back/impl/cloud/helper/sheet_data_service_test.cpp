/*
 * Tests the client for a sheet's import, export and PDF calls at three levels: its body writer and
 * answer readers called directly, the client against set answers, and round trips through the test
 * service. An import goes in order: extract stages an archive and gives a token, and apply or
 * cancel uses that token up. An apply answer can be read whole or as it arrives, into lists or a
 * matrix, and the tests hold these ways to the same rows, null cells and failure messages. They
 * also check that values repeating the sent rows share the sent memory instead of holding a copy.
 */
#include "store/back/impl/cloud/helper/sheet_data_service.h"

#include "cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "utils/json.h"

#include <QRegularExpression>

using namespace tabulon;
using namespace tabulon::test;

TEST(ImportExtractResultTest, EachValueIsReadAsItsText)
{
    const auto full = ImportExtractResult::fromJson(Json::parse(R"({"csv": "a,b\r\n", "stagingToken": "tok"})"));
    EXPECT_EQ(full.csv, QByteArray("a,b\r\n"));
    EXPECT_EQ(full.stagingToken, QStringLiteral("tok"));
    // A null csv and a missing token both read as empty texts, and a number as its digits. An
    // array in place of the object is a type error, not an empty result.
    const auto empty = ImportExtractResult::fromJson(Json::parse(R"({"csv": null})"));
    EXPECT_EQ(empty.csv, QByteArray());
    EXPECT_EQ(empty.stagingToken, QString());
    EXPECT_EQ(ImportExtractResult::fromJson(Json::parse(R"({"csv": 5})")).csv, QByteArray("5"));
    EXPECT_THROW(ImportExtractResult::fromJson(Json::parse("[]")), JsonTypeError);
}

// The export's body is the text the JSON library gives for {"csv", "medias"}, byte for byte.
TEST(ExportZipBodyTest, IsTheLibrarysTextOfTheCsvAndMedias)
{
    // JSON requires the units below 0x20 to be escaped but not 0x7f, so this text covers both
    // sides of that border.
    QString everyControl;
    for (char16_t unit = 0; unit < 0x20; ++unit)
        everyControl += QChar(unit);
    everyControl += QChar(0x7f);
    QString longRows;
    // Both %1 marks of a row take the same number: row 7 starts with r7 and holds =A7+B2.
    for (int r = 0; r < 2000; ++r)
        longRows += QStringLiteral("r%1,\"x \"\"q\"\",=A%1+B2,\u00e9\\end\r\n").arg(r);
    OrderedMap<QString, QString> medias;
    // The file name holds a non-ASCII letter and quotes, so the names in the media map need the
    // same care as the CSV.
    medias[QStringLiteral("_media_12")] = QStringLiteral("files/12/r\u00e9sum\u00e9 \"1\".pdf");
    medias[QStringLiteral("_media_3")] = QStringLiteral("files/3.jpg");
    const struct {
        const char *name;
        QString csv;
        OrderedMap<QString, QString> medias;
    } cases[] = {
        {"empty", QString(), {}},
        {"one row", QStringLiteral("a,b,c\r\n"), {}},
        {"non-ASCII", QStringLiteral("\u00e9t\u00e9,\u65e5\u672c,\U0001F600\r\n"), medias},
        {"quotes and backslashes", QStringLiteral("\"a,b\",\"\"\"\",c\\d\\\r\n"), {}},
        {"formulas and references", QStringLiteral("=SUM(A1:A3),_media_12,ref:CLIENTS/7\r\n"), medias},
        {"every control", everyControl, {}},
        {"lone surrogates", QString(QChar(0xd83d)) + QStringLiteral("a") + QChar(0xde00), {}},
        {"ends in an escape", QStringLiteral("a\n"), {}},
        {"many rows", longRows, medias},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json map = Json::object();
        for (const auto &[reference, name] : c.medias)
            map[reference.toStdString()] = name.toStdString();
        Json whole = Json::object();
        whole["csv"] = c.csv.toStdString();
        whole["medias"] = std::move(map);
        // The expected text is built as a JSON object and dumped by the library, while
        // exportZipBody gets the raw texts. Whatever the library's side makes of a lone surrogate,
        // the body must hold the same bytes.
        EXPECT_EQ(exportZipBody(c.csv, c.medias), json::dumpUtf8(whole));
    }
}

namespace {

// The service's per-sheet import, export and PDF calls, answered through the fault hook.
class SheetDataServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        // A client of a new user for each test. The sheet number in a call must match the one in
        // the path given to setFault, 41 in these tests, or the set answer does not apply.
        client = std::make_unique<SheetDataService>(accountOf(newUser()));
    }

    std::unique_ptr<SheetDataService> client;
};

} // namespace

TEST_F(SheetDataServiceTest, ExtractGivesTheCsvAndTheStagingToken)
{
    service().setFault("POST", "/v1/sheets/41/import/extract", 200,
                       R"({"csv": "T1,\"a, b\"\r\n", "stagingToken": "c0ffee"})", 0, 1);
    const auto result = runTask(client->extractImport(41, QByteArray("PK\x03\x04", 4)));
    EXPECT_EQ(result.csv, QByteArray("T1,\"a, b\"\r\n"));
    EXPECT_EQ(result.stagingToken, QStringLiteral("c0ffee"));
}

TEST_F(SheetDataServiceTest, ExtractAnswerOfAnyShapeReadsAsEachValuesText)
{
    // Two texts are read without a document; any other shape as before.
    struct Case {
        const char *name;
        std::string body;
        QString csv;
        QString token;
        // Text that is not valid JSON is a parse error; valid JSON of the wrong shape is a type
        // error. With neither flag set, the csv and the token are compared.
        bool parseError = false;
        bool typeError = false;
    };
    const std::vector<Case> cases{
        {"escapes", R"({"csv": "a,\"b\"\r\n\u00e9\ud83d\ude00\/\\\t", "stagingToken": "t"})",
         QString::fromUtf8("a,\"b\"\r\n\xc3\xa9\xf0\x9f\x98\x80/\\\t"), "t"},
        {"the other order, white space", " {\n\"stagingToken\" :\"t\" ,\t\"csv\":\"x\xc3\xa9\"\r} ",
         QString::fromUtf8("x\xc3\xa9"), "t"},
        {"one of them", R"({"csv": "x"})", "x", ""},
        {"a null and a number", R"({"csv": null, "stagingToken": 5})", "", "5"},
        {"other members", R"({"csv": "x", "size": [1], "stagingToken": "t"})", "x", "t"},
        {"other members after a text of escapes", R"({"csv": "a\r\n\u00e9\"", "size": [1], "stagingToken": "t"})",
         QString::fromUtf8("a\r\n\xc3\xa9\""), "t"},
        {"a byte order mark before a text of no escape", "{\"csv\": \"\xef\xbb\xbf" "a,b\"}", "a,b", ""},
        {"a byte order mark before escapes", "{\"csv\": \"\xef\xbb\xbf" "a\\r\\n\"}", QChar(0xFEFF) + QString("a\r\n"), ""},
        {"an escaped byte order mark", R"({"csv": "\ufeffa"})", QChar(0xFEFF) + QString("a"), ""},
        {"the token first, then a longer text", R"({"stagingToken": "t", "csv": "\"q\"\r\n\ud83d\ude00\u0001\t"})",
         QString::fromUtf8("\"q\"\r\n\xf0\x9f\x98\x80\x01\t"), "t"},
        {"the last of two", R"({"csv": "x", "csv": "y", "stagingToken": "t"})", "y", "t"},
        {"text after the object", R"({"csv": "x"} x)", {}, {}, true},
        {"a lone surrogate", R"({"csv": "\udc00"})", {}, {}, true},
        {"an unknown escape", R"({"csv": "\x"})", {}, {}, true},
        {"a control character in a text", "{\"csv\": \"a\nb\"}", {}, {}, true},
        {"not an object", R"(["x"])", {}, {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().setFault("POST", "/v1/sheets/41/import/extract", 200, c.body, 0, 1);
        // The call is made once, outside the checks, and its task is then moved into whichever of
        // the three branches fits the case.
        auto extract = client->extractImport(41, QByteArray("PK\x03\x04", 4));
        if (c.parseError) {
            EXPECT_THROW(runTask(std::move(extract)), JsonParseError);
        } else if (c.typeError) {
            EXPECT_THROW(runTask(std::move(extract)), JsonTypeError);
        } else {
            const ImportExtractResult result = runTask(std::move(extract));
            EXPECT_EQ(result.csv, c.csv.toUtf8());
            EXPECT_EQ(result.csv.size(), c.csv.toUtf8().size());
            EXPECT_EQ(result.stagingToken, c.token);
        }
    }
}

TEST_F(SheetDataServiceTest, ApplyGivesTheWrittenRowsWithNullCellsAsEmptyTexts)
{
    // Rows may differ in length: the null becomes an empty text, and the empty row in the middle
    // keeps its place instead of being skipped.
    service().setFault("POST", "/v1/sheets/41/import/apply", 200, R"({"rows": [["T1", null, "_media_5"], [], ["2"]]})",
                       0, 1);
    const auto rows = runTask(client->applyImport(41, QStringLiteral("add"), QStringLiteral("tok"),
                                                  {{"T1", "", "photo.jpg"}}, {RowDeleteInfo(42, 3)},
                                                  {QStringLiteral("2")}, QStringLiteral("sum")));
    EXPECT_EQ(rows, (QList<QStringList>{{"T1", "", "_media_5"}, {}, {"2"}}));

    // An answer without "rows" gives an empty list, not a failure.
    service().setFault("POST", "/v1/sheets/41/import/apply", 200, "{}", 0, 1);
    EXPECT_TRUE(runTask(client->applyImport(41, QStringLiteral("replace"), QStringLiteral("tok"), {}, {}, {},
                                            QStringLiteral("sum")))
                    .isEmpty());

    // A row that is a text instead of a list is a type error, though the answer is valid JSON.
    service().setFault("POST", "/v1/sheets/41/import/apply", 200, R"({"rows": ["T1"]})", 0, 1);
    EXPECT_THROW(runTask(client->applyImport(41, QStringLiteral("add"), {}, {}, {}, {}, QStringLiteral("sum"))),
                 JsonTypeError);
}

TEST_F(SheetDataServiceTest, ApplyAnswerSharesTheSentRowsAndTextsItRepeats)
{
    // Row by row against the rows sent: one repeated whole, one with a file renamed, one with a
    // null where an empty text was sent, one more than sent.
    service().setFault("POST", "/v1/sheets/41/import/apply", 200,
                       R"({"rows": [["K1", "a", "b"], ["K2", "c", "_media_9"], ["K3", null], ["K4", "x"]]})", 0, 1);
    // The literals' rows and texts are kept here for the whole test, because the checks below
    // compare the blocks of memory behind them with those of the answer.
    const QList<QStringList> sent{{"K1", "a", "b"}, {"K2", "c", "photo.jpg"}, {"K3", ""}};
    const auto rows = runTask(client->applyImport(41, QStringLiteral("replace"), QStringLiteral("tok"), sent, {},
                                                  {QStringLiteral("2")}, QStringLiteral("sum")));
    // A null QString equals an empty one, so this comparison accepts "" for the null in the third
    // row. The last check of the test is what tells them apart.
    ASSERT_EQ(rows, (QList<QStringList>{{"K1", "a", "b"}, {"K2", "c", "_media_9"}, {"K3", ""}, {"K4", "x"}}));
    // A row equal to the one sent at its place is that row's own block. A row with one changed
    // cell gets a new block, yet its unchanged cells still share their texts: "K2" and "c" do,
    // "_media_9" does not.
    EXPECT_TRUE(rows[0].isSharedWith(sent[0]));
    EXPECT_FALSE(rows[1].isSharedWith(sent[1]));
    EXPECT_TRUE(rows[1][0].isSharedWith(sent[1][0]));
    EXPECT_TRUE(rows[1][1].isSharedWith(sent[1][1]));
    EXPECT_FALSE(rows[1][2].isSharedWith(sent[1][2]));
    // Null where an empty text was sent counts as a change, so the row is not shared although it
    // compares equal.
    EXPECT_FALSE(rows[2].isSharedWith(sent[2]));
    EXPECT_TRUE(rows[2][0].isSharedWith(sent[2][0]));
    EXPECT_TRUE(rows[2][1].isNull());
}

TEST_F(SheetDataServiceTest, ApplyAnswerOfAnyShapeReadsAsEachValuesText)
{
    // Texts and nulls are read without a document; any other shape as before.
    struct Case {
        const char *name;
        std::string body;
        QList<QStringList> rows;
        bool parseError = false;
        bool typeError = false;
    };
    const std::vector<Case> cases{
        {"escapes", R"({"rows": [["a\u00e9\n\"", ""], []]})", {{QStringLiteral("a\u00e9\n\""), ""}, {}}},
        {"numbers and booleans", R"({"rows": [["a", 1, 2.50, true, null]]})", {{"a", "1", "2.5", "true", ""}}},
        {"other members", R"({"other": {"x": [1]}, "rows": [["x", "y"]]})", {{"x", "y"}}},
        {"the last of two lists", R"({"rows": [["a"]], "rows": [["b"]]})", {{"b"}}},
        {"text after the object", R"({"rows": [["a"]]} x)", {}, true},
        {"not an object", "[]", {}, false, true},
        {"a row not a list", R"({"rows": [["a"], "b"]})", {}, false, true},
        {"a pair of surrogates", R"({"rows": [["\ud83d\ude00 \/x\\"]]})", {{QString::fromUtf8("\xf0\x9f\x98\x80 /x\\")}}},
        {"white space around everything", " {\n \"rows\" :\t[ [ \"a\" , null ] ,[ ] ]\r} \n", {{"a", ""}, {}}},
        {"an escaped name", R"({"r\u006fws": [["a"]]})", {{"a"}}},
        {"a lone surrogate", R"({"rows": [["\ud83d x"]]})", {}, true},
        {"a control character in a text", "{\"rows\": [[\"a\tb\"]]}", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().setFault("POST", "/v1/sheets/41/import/apply", 200, c.body, 0, 1);
        auto apply = client->applyImport(41, QStringLiteral("add"), QStringLiteral("tok"), {{"a"}}, {}, {},
                                         QStringLiteral("sum"));
        if (c.parseError) {
            EXPECT_THROW(runTask(std::move(apply)), JsonParseError);
        } else if (c.typeError) {
            EXPECT_THROW(runTask(std::move(apply)), JsonTypeError);
        } else {
            const QList<QStringList> rows = runTask(std::move(apply));
            EXPECT_EQ(rows, c.rows);
            // Picks the case with numbers, the one whose first row has five cells. Its fifth cell
            // was null in the answer, which the comparison above cannot tell from an empty text.
            if (!rows.isEmpty() && rows[0].size() == 5) {
                EXPECT_TRUE(rows[0][4].isNull());
            }
        }
    }
}

// The rows given back are kept after the import: read cell by cell and row by row, neither they
// nor their list hold spare room, whatever the rows sent and however the answer is read.
TEST_F(SheetDataServiceTest, ApplyAnswerRowsHoldNoSpareRoom)
{
    // Makes texts that differ within a list and, through the prefix, between the sent rows and the
    // answer: row 2, cell 3 is "a203" in one and "s203" in the other. So no row or cell can be
    // taken over from the sent ones.
    const auto rowsOf = [](int rows, int cells, const QString &prefix) {
        QList<QStringList> list;
        for (int i = 0; i < rows; ++i) {
            QStringList row;
            for (int j = 0; j < cells; ++j)
                row.append(prefix + QString::number(i * 100 + j));
            list.append(row);
        }
        return list;
    };
    // Writes the rows as the answer's JSON without escaping, which is enough for texts made of a
    // letter and digits.
    const auto bodyOf = [](const QList<QStringList> &rows, bool withNumber) {
        std::string body = R"({"rows": [)";
        for (qsizetype i = 0; i < rows.size(); ++i) {
            body += i ? ",[" : "[";
            for (qsizetype j = 0; j < rows[i].size(); ++j)
                body += (j ? ",\"" : "\"") + rows[i][j].toStdString() + "\"";
            // A number is read through the document.
            if (withNumber && i == 0)
                body += ",7";
            body += "]";
        }
        return body + "]}";
    };
    // The cases vary how the sent rows differ from the answer in number and length, as room set
    // aside by the sent sizes would be too small or too large.
    struct Case {
        const char *name;
        QList<QStringList> sent;
        QList<QStringList> answer;
        bool withNumber;
    };
    const Case cases[] = {
        {"more rows than sent, other texts", rowsOf(2, 5, "s"), rowsOf(9, 5, "a"), false},
        {"rows shorter than sent", rowsOf(9, 7, "s"), rowsOf(9, 3, "a"), false},
        {"rows longer than sent", rowsOf(9, 2, "s"), rowsOf(9, 5, "a"), false},
        {"read through the document", rowsOf(2, 5, "s"), rowsOf(9, 5, "a"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().setFault("POST", "/v1/sheets/41/import/apply", 200, bodyOf(c.answer, c.withNumber), 0, 1);
        const auto rows = runTask(
            client->applyImport(41, QStringLiteral("replace"), QStringLiteral("tok"), c.sent, {}, {}, QStringLiteral("sum")));
        QList<QStringList> expected = c.answer;
        // The number added to the first row in the body comes back as the text "7" after its five
        // cells.
        if (c.withNumber)
            expected[0].append(QStringLiteral("7"));
        ASSERT_EQ(rows, expected);
        // Equal capacity and size mean that nothing more was allocated than is used, for the list
        // here and for its rows below.
        EXPECT_EQ(rows.capacity(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].capacity(), rows[i].size()) << "row " << i;
    }
}

namespace {

// What reading an apply answer gives: its rows and which cells are null, or its failure.
struct ReadOutcome {
    QList<QStringList> rows;
    // Kept beside the rows because a null text equals an empty one: comparing the rows alone would
    // miss a cell that changed from one to the other.
    QList<QList<bool>> nulls;
    // Empty when the read worked; otherwise the kind of failure and its message, so two failures
    // are equal only if both agree.
    std::string failure;
    bool operator==(const ReadOutcome &) const = default;
};

// GoogleTest finds this by the type's namespace and uses it in failure messages, so a mismatch
// shows rows or an error text instead of raw bytes.
void PrintTo(const ReadOutcome &outcome, std::ostream *out)
{
    *out << (outcome.failure.empty() ? "rows" : outcome.failure);
    for (const QStringList &row : outcome.rows)
        *out << " [" << row.join(QLatin1Char('|')).toStdString() << "]";
}

// Runs a read and turns its two JSON failures into text, so that results and failures can be
// compared alike. When the read throws, the rows stay empty, as the assignment did not take place.
// An exception of another type passes through and fails the test.
template <typename Read>
ReadOutcome outcomeOf(Read read)
{
    ReadOutcome outcome;
    try {
        outcome.rows = read();
        // Looping over a const view keeps Qt from detaching the list, which would copy blocks that
        // may be shared.
        for (const QStringList &row : std::as_const(outcome.rows)) {
            QList<bool> nulls;
            for (const QString &cell : row)
                nulls.append(cell.isNull());
            outcome.nulls.append(nulls);
        }
    } catch (const JsonParseError &e) {
        outcome.failure = std::string("parse error: ") + e.what();
    } catch (const JsonTypeError &e) {
        outcome.failure = std::string("type error: ") + e.what();
    }
    return outcome;
}

} // namespace

// Wherever the network cuts the answer, it reads as the whole answer read at once: the usual
// shape row by row, anything else whole at the end, with the same failure to the character.
TEST(ImportedRowsArrivalTest, AnAnswerCutAnywhereReadsAsTheWholeAnswer)
{
    // The sent rows are given to both ways of reading, so rows taken over from them are covered
    // along with rows that differ.
    const QList<QStringList> sent{{"K1", "a"}, {"K2", "b"}, {"K3", ""}};
    // The answers go from the plain shape, through valid JSON written with other spacing or
    // members, to broken JSON. For the broken ones the expected result is the failure message, so
    // an arrival that has already let go of earlier bytes must still report the same place.
    const std::vector<std::pair<const char *, std::string>> answers{
        {"the rows sent", R"({"rows":[["K1","a"],["K2","b"],["K3",""]]})"},
        {"no row", R"({"rows":[]})"},
        {"nulls, empty texts and an empty row", R"({"rows":[["K1",null],["","x"],[],["K3",""]]})"},
        {"texts of several bytes a character", "{\"rows\":[[\"\xc3\xa9t\xc3\xa9\",\"\xf0\x9f\x98\x80\"],"
                                               "[\"\xef\xbb\xbf" "bom\",\"\xef\xbf\xbe\xef\xbf\xbf\"]]}"},
        {"escapes and brackets in texts", R"({"rows":[["a\"b","c\\d","\u00e9\n"],["][","[\\"]]})"},
        {"spaces inside rows", R"({"rows":[["a"],[ "b" ,null ],["c"]]})"},
        {"spaces between rows", R"({"rows":[["a"] , ["b"]]})"},
        {"spaces in the opening", R"({"rows": [["a"],["b"]]})"},
        {"space after the end", "{\"rows\":[[\"a\"]]}\r\n "},
        {"text after the end", R"({"rows":[["a"],["b"]]} x)"},
        {"cut short in a row", R"({"rows":[["a"],["b")"},
        {"cut short after the rows", R"({"rows":[["a"],["b"]])"},
        {"cut short in the opening", R"({"ro)"},
        {"nothing", ""},
        {"a number and a boolean", R"({"rows":[["a"],["b",1,true]]})"},
        {"a list in a row", R"({"rows":[["a"],["b",["c"]]]})"},
        {"a row not a list", R"({"rows":[["a"],"b"]})"},
        {"a comma after the last row", R"({"rows":[["a"],["b"],]})"},
        {"text after a row", R"({"rows":[["a"]x]})"},
        {"another member after the rows", R"({"rows":[["a"],["b"]],"other":1})"},
        {"the rows twice", R"({"rows":[["a"]],"rows":[["b"]]})"},
        {"rows null", R"({"rows":null})"},
        {"not an object", "[]"},
        {"a control character", "{\"rows\":[[\"a\"],[\"b\tc\"]]}"},
        {"a lone surrogate", R"({"rows":[["a"],["\ud83d x"]]})"},
        {"bytes that are not UTF-8", "{\"rows\":[[\"a\"],[\"\xc3\x28\"]]}"},
        // Read back to the character before the failure: its place is in the message.
        {"a failure after rows of every kind",
         "{\"rows\":[[\"K1\",\"a\"],[\"\xc3\xa9\\\"q\\\"\",null,\"\"],[ \"b\" ],[],[\"K2\",\"b\"]],}"},
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        const QByteArray whole = QByteArray::fromStdString(answer);
        // The whole read gives the expected outcome, so the table needs no results of its own.
        const ReadOutcome expected = outcomeOf([&] { return importedRowsOf(whole, sent); });
        // Feeds the answer in pieces that end at the given offsets, which must be in rising order.
        // Cuts {5} on 12 bytes give the pieces 0 to 5 and 5 to 12. A failure may come from take or
        // from rows; both run inside outcomeOf and are caught alike.
        const auto readInPieces = [&](const std::vector<qsizetype> &cuts) {
            return outcomeOf([&] {
                ImportedRowsArrival arrival(sent);
                qsizetype from = 0;
                for (const qsizetype cut : cuts) {
                    arrival.take(whole.constData() + from, cut - from);
                    from = cut;
                }
                // What follows the last cut, possibly nothing. It must be handed over before
                // rows() is asked, since that call settles what was read.
                arrival.take(whole.constData() + from, whole.size() - from);
                return arrival.rows();
            });
        };
        // Both ends are included: a cut at 0 gives an empty first piece and a cut at the full size
        // an empty last one.
        for (qsizetype cut = 0; cut <= whole.size(); ++cut)
            ASSERT_EQ(readInPieces({cut}), expected) << "cut at " << cut;
        // Cuts at 1, 2, 3 and so on up to the last byte make pieces of one byte, which splits
        // characters and escapes over several calls. An empty answer gets no cut and one empty
        // piece.
        std::vector<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < whole.size(); ++cut)
            everyByte.push_back(cut);
        ASSERT_EQ(readInPieces(everyByte), expected) << "a byte at a time";
    }
}

// The usual answer is let go of as it is read: what is held at any time is the piece that came
// and the row it cut, besides the few rows written otherwise than the service writes them.
TEST(ImportedRowsArrivalTest, TheUsualAnswerIsLetGoOfAsItsRowsAreRead)
{
    QList<QStringList> sent;
    QByteArray answer = "{\"rows\":[";
    qsizetype escapedBytes = 0;
    // Builds the sent rows and the answer side by side. The answer repeats them, except that rows
    // 7, 107, 207 and so on get a ninth cell holding an escaped line break, 30 rows in total.
    for (int r = 0; r < 3000; ++r) {
        QStringList row;
        for (int c = 0; c < 8; ++c)
            row.append(QStringLiteral("r%1c%2\u00e9").arg(r).arg(c));
        sent.append(row);
        const QByteArray cells = '"' + row.join(QStringLiteral("\",\"")).toUtf8() + '"';
        // One row in a hundred with an escape, which keeps its own bytes.
        const QByteArray written = r % 100 == 7 ? "[" + cells + ",\"\\n\"]" : "[" + cells + "]";
        if (r % 100 == 7)
            escapedBytes += written.size();
        answer += (r > 0 ? "," : "") + written;
    }
    answer += "]}";
    constexpr qsizetype kPiece = 4096;
    ImportedRowsArrival arrival(sent);
    qsizetype mostHeld = 0;
    for (qsizetype from = 0; from < answer.size(); from += kPiece) {
        arrival.take(answer.constData() + from, std::min(kPiece, answer.size() - from));
        // Measured after each piece, when the bytes not yet read as rows are what remains.
        mostHeld = std::max(mostHeld, arrival.heldBytes());
    }
    // The 512 bytes allow for a row cut by the end of a piece; a row here takes about 100. The 30
    // rows with an escape add 2964 bytes, so the limit is 4096 + 512 + 2964 = 7572.
    EXPECT_LE(mostHeld, kPiece + 512 + escapedBytes);
    // The answer is about 285,000 bytes, more than 20 times even the 7572 allowed above. A reader
    // that kept the whole answer would fail here.
    EXPECT_GT(answer.size(), 20 * mostHeld);
    const QList<QStringList> rows = arrival.rows();
    ASSERT_EQ(rows, importedRowsOf(answer, sent));
    EXPECT_TRUE(rows[0].isSharedWith(sent[0]));
    // Row 7 has a cell more than the sent one, so the row is a new block, but its first cell still
    // shares the sent text.
    EXPECT_TRUE(rows[7][0].isSharedWith(sent[7][0]));
    EXPECT_EQ(rows.capacity(), rows.size());
}

TEST_F(SheetDataServiceTest, ApplyFailureKeepsTheMissingFilesMessage)
{
    const std::string body = R"({"errorCode": "IMPORT_FILES_NOT_FOUND", "message": "a.jpg, b.pdf"})";
    service().setFault("POST", "/v1/sheets/41/import/apply", 400, body, 0, 1);
    const auto failure = httpFailure(
        client->applyImport(41, QStringLiteral("add"), QStringLiteral("tok"), {}, {}, {}, QStringLiteral("sum")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 400);
    // The body is kept as it came, so a caller can read the error code and the missing file names
    // from it.
    EXPECT_EQ(failure->body(), QString::fromStdString(body));
}

TEST_F(SheetDataServiceTest, ExportMediasAreAMapOfTexts)
{
    service().setFault("GET", "/v1/sheets/41/export/medias", 200,
                       R"({"_media_5": "files/5.jpg", "_media_7": null, "_media_6": "files/6.pdf"})", 0, 1);
    const auto medias = runTask(client->exportSheetMedias(41));
    ASSERT_EQ(medias.size(), 3);
    EXPECT_EQ(medias.at(QStringLiteral("_media_5")), QStringLiteral("files/5.jpg"));
    // A null name keeps its key with an empty text, which is why the map has three entries.
    EXPECT_EQ(medias.at(QStringLiteral("_media_7")), QString());
    EXPECT_EQ(medias.begin()->first, QStringLiteral("_media_5"));
    service().setFault("GET", "/v1/sheets/41/export/medias", 200, "[]", 0, 1);
    EXPECT_THROW(runTask(client->exportSheetMedias(41)), JsonTypeError);
}

TEST_F(SheetDataServiceTest, ArchiveAndPdfAreTheAnswersBytes)
{
    service().setFault("POST", "/v1/sheets/41/export/zip", 200, "PK zip", 0, 1);
    OrderedMap<QString, QString> medias;
    medias[QStringLiteral("_media_5")] = QStringLiteral("files/5.jpg");
    // The body is handed back as bytes without being parsed: neither "PK zip" nor the PDF text
    // below is JSON.
    EXPECT_EQ(runTask(client->buildExportZip(41, QStringLiteral("a,b\r\n"), medias)), QByteArray("PK zip"));
    service().setFault("POST", "/v1/sheets/41/pdf", 200, "%PDF-1.7", 0, 1);
    EXPECT_EQ(runTask(client->generatePdf(41, QStringLiteral("<html/>"))), QByteArray("%PDF-1.7"));
}

TEST_F(SheetDataServiceTest, EveryCallAcceptsOnlyItsStatusAndKeepsTheBody)
{
    SheetDataService &c = *client;
    // Lists each call with its method, path and accepted status for the shared check. The token in
    // the cancel case has a space, a plus and a slash, which have meanings in a URL, and the call
    // must still arrive at the path named here.
    const std::vector<CallCase> cases = {
        {"extractImport", "POST", "/v1/sheets/41/import/extract", 200, true,
         [&] { return ignoreResult(c.extractImport(41, QByteArray("PK"))); }},
        {"applyImport", "POST", "/v1/sheets/41/import/apply", 200, true,
         [&] { return ignoreResult(c.applyImport(41, QStringLiteral("add"), {}, {}, {}, {}, QStringLiteral("s"))); }},
        {"cancelImport", "DELETE", "/v1/sheets/41/import/staging", 204, true,
         [&] { return c.cancelImport(41, QStringLiteral("t o+k/")); }, "", 201},
        {"buildExportZip", "POST", "/v1/sheets/41/export/zip", 200, true,
         [&] { return ignoreResult(c.buildExportZip(41, {}, {})); }},
        {"exportSheetMedias", "GET", "/v1/sheets/41/export/medias", 200, true,
         [&] { return ignoreResult(c.exportSheetMedias(41)); }},
        {"generatePdf", "POST", "/v1/sheets/41/pdf", 200, true,
         [&] { return ignoreResult(c.generatePdf(41, QStringLiteral("<html/>"))); }},
    };
    expectOnlyTheAcceptedStatus(cases);
    // Cancelling accepts 200 as well as the 204 in the table. That is why its entry names 201, a
    // status it must refuse.
    service().setFault("DELETE", "/v1/sheets/41/import/staging", 200, "{}", 0, 1);
    EXPECT_NO_THROW(runTask(c.cancelImport(41, QStringLiteral("tok"))));
}

namespace {

// A sheet whose row holds a stored document, on a service that has the per-sheet transfers.
class SheetTransferTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        user = newUser();
        account = accountOf(user);
        client = std::make_unique<SheetDataService>(account);
        // The order matters: the document is uploaded into the spreadsheet, and the sheet's row
        // refers to the document by its id.
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Transfers"))).id;
        mediaId = runTask(MediaService(account).uploadMedia(QByteArray("%PDF-1.4 a document"), spreadsheetId));
        sheetId = createSheet(account, spreadsheetId, QStringLiteral("DOCS"), {{"D1", QStringLiteral("_media_") + mediaId}});
    }

    // Reads the sheet back from the service through a new cache and without earlier state, so it
    // shows what is stored, not what an apply call returned.
    SheetMatrix cells() const
    {
        SheetDeltaCache cache;
        return cache.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheetId)));
    }

    LocalService::User user;
    std::shared_ptr<CloudAccount> account;
    std::unique_ptr<SheetDataService> client;
    qint64 spreadsheetId = 0;
    qint64 sheetId = 0;
    QString mediaId;
};

} // namespace

TEST_F(SheetTransferTest, ExportedArchiveIsStagedAndAppliedBack)
{
    const QString reference = QStringLiteral("_media_") + mediaId;
    // The map leads from the reference in a cell to the file's name in the archive, such as
    // _media_12 to files/12.pdf. The CSV must use that name for the import to find the file again.
    const auto medias = runTask(client->exportSheetMedias(sheetId));
    ASSERT_EQ(medias.size(), 1);
    const QString fileName = medias.at(reference);
    EXPECT_EQ(fileName, QStringLiteral("files/%1.pdf").arg(mediaId));

    const QString csv = QStringLiteral("D1,") + fileName + QStringLiteral("\r\n");
    const QByteArray archive = runTask(client->buildExportZip(sheetId, csv, medias));
    EXPECT_TRUE(archive.startsWith("PK"));
    const auto staged = runTask(client->extractImport(sheetId, archive));
    EXPECT_EQ(staged.csv, csv.toUtf8());
    // Without a token there is nothing to apply, so the test stops here.
    ASSERT_FALSE(staged.stagingToken.isEmpty());

    // File column "1" counts from zero and is the second cell, the one with the file name. The
    // checksum is read right before the call, so it matches the spreadsheet as it stands.
    const auto written = runTask(client->applyImport(sheetId, QStringLiteral("replace"), staged.stagingToken,
                                                     {{"D2", fileName}}, {}, {QStringLiteral("1")},
                                                     currentChecksum(account, spreadsheetId)));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0][0], QStringLiteral("D2"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_media_[0-9]+$")).match(written[0][1]).hasMatch());
    // The imported file is stored as a new document, so the cell refers to another id than the one
    // exported.
    EXPECT_NE(written[0][1], reference);
    // In replace mode the old row D1 is gone and the written row is all the sheet holds.
    EXPECT_EQ(cells(), (SheetMatrix{written[0]}));

    // The first apply used the staged import up. The checksum is read again because that apply
    // changed the spreadsheet; with the old one, the refusal could have another cause than the
    // token.
    const auto consumed = httpFailure(client->applyImport(sheetId, QStringLiteral("add"), staged.stagingToken, {{"D3", ""}},
                                                          {}, {}, currentChecksum(account, spreadsheetId)));
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->statusCode(), 400);
    ASSERT_TRUE(consumed->body());
    EXPECT_TRUE(consumed->body()->contains(QStringLiteral("IMPORT_STAGING_NOT_FOUND")));
    EXPECT_NO_THROW(runTask(client->cancelImport(sheetId, staged.stagingToken))); // already gone: still accepted
}

// Rows sent as a matrix reach the service as the same texts, and those it gives back as sent
// are the sent rows' blocks.
TEST_F(SheetTransferTest, RowsSentAsAMatrixAreStoredAsTheyAreAndSharedBack)
{
    const auto medias = runTask(client->exportSheetMedias(sheetId));
    // The archive serves to get a staging token. Its own row, D9, is not among the rows applied
    // below.
    const QByteArray archive = runTask(client->buildExportZip(sheetId, QStringLiteral("D9,x\r\n"), medias));
    const auto staged = runTask(client->extractImport(sheetId, archive));
    // The texts hold what a JSON writer could get wrong: quotes, backslashes, line breaks, a
    // control character, JSON's own brackets, characters outside the basic plane and an empty
    // text.
    const SheetMatrix sent{
        {QStringLiteral("D1"), QStringLiteral("say \"hi\", then \\ go")},
        {QStringLiteral("D2"), QStringLiteral("line\r\nbreak\ttab")},
        {QStringLiteral("D3"), QStringLiteral("é € 😀 \U0010FFFF")},
        {QStringLiteral("D4"), QString(QChar(0x01)) + QStringLiteral("[],{}")},
        {QStringLiteral("D5"), QStringLiteral("")},
    };
    const SheetMatrix written = runTask(client->applyImportRows(sheetId, QStringLiteral("replace"), staged.stagingToken,
                                                                sent, {}, {}, currentChecksum(account, spreadsheetId)));
    ASSERT_EQ(written, sent);
    // An equal matrix could still be a copy, so the blocks are compared row by row.
    for (qsizetype r = 0; r < sent.size(); ++r)
        EXPECT_TRUE(written.at(r).isSharedWith(sent.at(r))) << "row " << r;
    // The empty text comes back from the sheet as a null one, which compares equal.
    EXPECT_EQ(cells(), sent);
}

TEST_F(SheetTransferTest, StagedImportCanBeCancelled)
{
    const auto medias = runTask(client->exportSheetMedias(sheetId));
    const QByteArray archive = runTask(client->buildExportZip(sheetId, QStringLiteral("D9,x\r\n"), medias));
    const auto staged = runTask(client->extractImport(sheetId, archive));
    // Cancelling removes the staged files, so the same token is refused with 400 by the apply that
    // follows.
    runTask(client->cancelImport(sheetId, staged.stagingToken));
    const auto cancelled = httpFailure(client->applyImport(sheetId, QStringLiteral("add"), staged.stagingToken,
                                                           {{"D9", "x"}}, {}, {}, currentChecksum(account, spreadsheetId)));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->statusCode(), 400);

    // Bytes that are no archive are refused at extraction, before there is a token, and the
    // failure keeps the service's message.
    const auto noCsv = httpFailure(client->extractImport(sheetId, QByteArray("not an archive")));
    ASSERT_TRUE(noCsv);
    EXPECT_EQ(noCsv->statusCode(), 400);
    EXPECT_TRUE(noCsv->body().has_value());
}

TEST_F(SheetTransferTest, PdfIsRenderedFromTheDocument)
{
    // A report as the application writes one, reduced to its frame, title and note.
    const QString html = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html><head><meta "
                                        "charset=\"UTF-8\"/><style>\n@page { size: A4; margin: 1.5cm; }\n</style></head><body>\n"
                                        "<h1>Tâches</h1><p class=\"note\">This sheet has no data.</p>\n</body></html>");
    try {
        // Checks the opening bytes alone, as the rest depends on the renderer.
        EXPECT_TRUE(runTask(client->generatePdf(sheetId, html)).startsWith("%PDF-"));
    } catch (const BackStoreHttpException &e) {
        // Skips for this one answer: status 503 with the renderer's error code. Another status, or
        // a 503 without that code, is thrown on and fails the test.
        if (e.statusCode() == 503 && e.body() && e.body()->contains(QStringLiteral("PDF_RENDERER_UNAVAILABLE")))
            GTEST_SKIP() << "no PDF renderer on this machine";
        throw;
    }
}

// A cell of the answer is compared with the one sent at its place in its bytes, escapes and all;
// the rows are still exactly those of the answer with every text decoded, each cell shared with
// the sent one where it equals it.
TEST(ImportedRowsTest, ACellComparedWithTheSentOneInItsBytesReadsAsItsDecodedText)
{
    struct Case {
        const char *name;
        QString sent;
        // The cell as it stands in the JSON, with its quotes or as a bare null, so that a case can
        // hold escapes and broken texts.
        std::string answered;
    };
    const QString smiley = QString::fromUtf8("\xf0\x9f\x98\x80");
    const Case cases[] = {
        {"equal", QStringLiteral("abc"), R"("abc")"},
        {"equal, several bytes a character", QString::fromUtf8("\xc3\xa9t\xc3\xa9 ") + smiley, "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"differs in its last character", QStringLiteral("abc"), R"("abd")"},
        {"sent one longer", QStringLiteral("abcd"), R"("abc")"},
        {"sent one shorter", QStringLiteral("ab"), R"("abc")"},
        {"differs in a character past the basic plane", smiley, "\"\xf0\x9f\x98\x81\""},
        {"equal but for escaping", QStringLiteral("a/b\"c\\d\n\te\u00e9\b\f\r"), R"("a\/b\"c\\d\n\te\u00e9\b\f\r")"},
        {"equal but for an escaped pair of surrogates", smiley, R"("\ud83d\ude00")"},
        {"an escape read as what it stands for", QStringLiteral("n"), R"("\n")"},
        {"an escape's own text", QStringLiteral("\\u00e9"), R"("\u00e9")"},
        {"a leading byte order mark", QStringLiteral("\ufeffbom"), "\"\xef\xbb\xbf" "bom\""},
        {"a byte order mark further in", QStringLiteral("a\ufeff"), "\"a\xef\xbb\xbf\""},
        {"empty", QStringLiteral(""), R"("")"},
        {"empty where null was sent", QString(), R"("")"},
        {"null where a text was sent", QStringLiteral("x"), "null"},
        {"a control character", QStringLiteral("a\tb"), "\"a\tb\""},
        {"a lone surrogate", QStringLiteral("\xd83d x"), R"("\ud83d x")"},
        {"an unknown escape", QStringLiteral("ax"), R"("a\x")"},
        {"cut short in an escape", QStringLiteral("a\""), R"("a\")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Texts of their own: a literal's text is shared with no other.
        const auto own = [](const QString &text) { return text.isNull() ? QString() : QString(text.constData(), text.size()); };
        // The tested cell stands between two unchanged ones, so the row as a whole is shared
        // exactly when the middle cell repeats the sent one.
        const QList<QStringList> sent{{own(QStringLiteral("K")), own(c.sent), own(QStringLiteral("z"))}};
        const QByteArray answer = QByteArray::fromStdString(R"({"rows":[["K",)" + c.answered + R"(,"z"]]})");
        // Nothing sent to compare with: every text decoded.
        const ReadOutcome decoded = outcomeOf([&] { return importedRowsOf(answer, {}); });
        const ReadOutcome whole = outcomeOf([&] { return importedRowsOf(answer, sent); });
        ASSERT_EQ(whole, decoded);
        const ReadOutcome arrived = outcomeOf([&] {
            ImportedRowsArrival arrival(sent);
            arrival.take(answer.constData(), answer.size());
            return arrival.rows();
        });
        ASSERT_EQ(arrived, decoded);
        if (!decoded.failure.empty())
            continue;
        const QString &cell = whole.rows.at(0).at(1);
        // Null and empty texts are equal to Qt but not the same answer, so a repeated cell must
        // agree in that as well.
        const bool repeated = cell == c.sent && cell.isNull() == c.sent.isNull();
        // An empty text holds nothing to share.
        if (!cell.isEmpty()) {
            EXPECT_EQ(cell.isSharedWith(sent.at(0).at(1)), repeated);
        }
        // Stands outside the check for empty texts: an empty cell has no memory to share, yet its
        // row does.
        EXPECT_EQ(whole.rows.at(0).isSharedWith(sent.at(0)), repeated);
        EXPECT_TRUE(whole.rows.at(0).at(0).isSharedWith(sent.at(0).at(0)));
    }
}

// The answer read into a matrix, whole or as it arrives cut anywhere, gives the rows, null states
// and failures the lists give; a row repeating the one sent at its place is that row's block, and
// a cell repeating the sent one is that text wherever the lists share it.
TEST(ImportedRowsTest, AnAnswerReadAsAMatrixIsTheListsRowsSharingTheSentBlocks)
{
    // Copies the text into memory of its own, so that two equal texts here do not share and a
    // shared block can come from one place alone.
    const auto own = [](const char *text) {
        const QString literal = QString::fromUtf8(text);
        return QString(literal.constData(), literal.size());
    };
    // Rows 0 and 3 have equal texts in separate blocks. Sharing goes by place, so an answer that
    // repeats row 3 must give back the block of row 3, not that of row 0.
    const SheetMatrix sent{{own("K1"), own("a")}, {own("K2"), own("\xc3\xa9\xf0\x9f\x98\x80")}, {own("K3"), own("")},
                           {own("K1"), own("a")}};
    // The same rows as lists. The list reader gets these, and its sharing is what the matrix
    // reader's is measured against.
    const QList<QStringList> sentLists = sent.toLists();
    const std::vector<std::pair<const char *, std::string>> answers{
        {"the rows sent", "{\"rows\":[[\"K1\",\"a\"],[\"K2\",\"\xc3\xa9\xf0\x9f\x98\x80\"],[\"K3\",\"\"],[\"K1\",\"a\"]]}"},
        {"a row changed, one longer, one shorter, one more",
         R"({"rows":[["K1","b"],["K2","\u00e9\ud83d\ude00","x"],["K3"],["K1","a"],["K5","q"]]})"},
        {"nulls and empty rows", R"({"rows":[["K1",null],[],["K3",""],[null,"a"]]})"},
        {"escapes and brackets in texts", R"({"rows":[["K1","a\"b"],["][","\n"]]})"},
        {"no row", R"({"rows":[]})"},
        {"numbers, read through the document", R"({"rows":[["K1","a"],["K2",1]]})"},
        {"a row not a list", R"({"rows":[["K1","a"],"b"]})"},
        {"cut short in a row", R"({"rows":[["K1","a"],["K2")"},
        {"a lone surrogate", R"({"rows":[["K1","a"],["\ud83d x"]]})"},
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        const QByteArray whole = QByteArray::fromStdString(answer);
        // Filled inside the lambda and kept for the sharing checks below. It stays empty when the
        // read throws.
        std::optional<QList<QStringList>> lists;
        const ReadOutcome expected = outcomeOf([&] { return *(lists = importedRowsOf(whole, sentLists)); });
        std::optional<SheetMatrix> matrix;
        // Turned into lists so that the same outcome type compares rows, null cells and failure
        // messages of both readers.
        ASSERT_EQ(outcomeOf([&] { return (matrix = importedMatrixOf(whole, sent))->toLists(); }), expected);
        // Repeats the read as two pieces for each possible cut, the empty first and last piece
        // included.
        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            const ReadOutcome arrived = outcomeOf([&] {
                ImportedMatrixArrival arrival(sent);
                arrival.take(whole.constData(), cut);
                arrival.take(whole.constData() + cut, whole.size() - cut);
                return arrival.rows().toLists();
            });
            ASSERT_EQ(arrived, expected) << "cut at " << cut;
        }
        // A failed read left no rows whose sharing could be compared.
        if (!lists)
            continue;
        for (qsizetype r = 0; r < lists->size(); ++r) {
            const bool sentRow = r < sent.size();
            // An answer can have more rows than were sent, such as K5 as a fifth. The test on
            // sentRow comes first, so sent is not read past its end, and both sides are then
            // false.
            EXPECT_EQ(sentRow && matrix->at(r).isSharedWith(sent.at(r)),
                      sentRow && lists->at(r).isSharedWith(sentLists.at(r)))
                << "row " << r;
            for (qsizetype c = 0; c < lists->at(r).size(); ++c) {
                // The same guard for cells: the longer K2 row has a third cell without a
                // counterpart. Empty texts are left out because they hold nothing to share.
                const bool sentCell = sentRow && c < sent.rowSize(r) && !sent.text(r, c).isEmpty();
                EXPECT_EQ(sentCell && matrix->text(r, c).isSharedWith(sent.text(r, c)),
                          sentCell && lists->at(r).at(c).isSharedWith(sentLists.at(r).at(c)))
                    << "row " << r << " cell " << c;
            }
        }
    }
}
