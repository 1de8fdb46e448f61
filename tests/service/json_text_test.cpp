// Sheet texts written and read without a JSON tree: stored rows, answers and request bodies must
// be byte for byte what the JSON library makes of them.

#include "api_error.h"
#include "compact_rows.h"
#include "json_text.h"
#include "sheet_data.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using tabulon::service::Json;
using ServiceRow = std::vector<std::string>;
namespace jsontext = tabulon::service::jsontext;

// Every byte a JSON string treats apart, and texts around them.
std::vector<std::string> trickyTexts()
{
    std::vector<std::string> texts{"", "plain", "quote\"d", "back\\slash", "\b\f\n\r\t", "\x01\x1f", "\x7f",
                                   "/slash/", "caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", std::string("nul\0in", 6),
                                   "\\u0041", "_media_12"};
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c)
        everyAscii += static_cast<char>(c);
    texts.push_back(everyAscii);
    return texts;
}

// Random texts of characters a JSON string treats apart and others, the same each run.
std::vector<std::string> randomTexts(std::size_t count)
{
    const std::string units[] = {"a", "Z", " ", "\"", "\\", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f", "/",
                                 std::string(1, '\0'), "u", "0", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"};
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (auto n = random() % 9; n > 0; --n)
            text += units[random() % std::size(units)];
        texts.push_back(text);
    }
    return texts;
}

TEST(JsonText, WritesTextsAndRowsAsTheLibraryDumpsThem)
{
    for (const auto &text : trickyTexts()) {
        std::string out = "x";
        jsontext::appendString(out, text);
        EXPECT_EQ(out, "x" + Json(text).dump()) << Json(text).dump();
    }
    const auto texts = randomTexts(3000);
    for (std::size_t i = 0; i + 3 <= texts.size(); i += 3) {
        const ServiceRow row(texts.begin() + static_cast<std::ptrdiff_t>(i), texts.begin() + static_cast<std::ptrdiff_t>(i + 3));
        EXPECT_EQ(tabulon::service::sheets::encodeRow(row), Json(row).dump());
    }
    EXPECT_EQ(tabulon::service::sheets::encodeRow({}), "[]");

    // Not UTF-8: refused as the library refuses it, or its bytes replaced as the library does.
    const std::string broken = "ok\xC3\x28";
    std::string out;
    EXPECT_THROW(jsontext::appendString(out, broken), Json::type_error);
    out.clear();
    jsontext::appendString(out, broken, true);
    EXPECT_EQ(out, Json(broken).dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonText, ReadsStoredRowsAndLeavesEveryOtherTextToTheLibrary)
{
    const auto texts = randomTexts(600);
    ServiceRow row(50, std::string(40, 'z')); // longer than any read: the extra cells go
    for (std::size_t i = 0; i + 4 <= texts.size(); i += 4) {
        const ServiceRow expected(texts.begin() + static_cast<std::ptrdiff_t>(i), texts.begin() + static_cast<std::ptrdiff_t>(i + 4));
        ASSERT_TRUE(jsontext::readStrings(Json(expected).dump(), row)) << Json(expected).dump();
        EXPECT_EQ(row, expected);
    }
    ASSERT_TRUE(jsontext::readStrings("[]", row));
    EXPECT_TRUE(row.empty());

    // Texts the writer here never makes: the reader declines them, and the decoded row is the
    // library's (or its refusal).
    const char *others[] = {
        R"(["a", "b"])", R"( ["a"])", R"(["a"] )", R"(["\u0041\u00e9"])", R"(["\ud83d\ude00"])", R"(["a",])",
        R"(["a")",       R"([1])",    R"(["a"]x)", "[\"raw\ttab\"]",     "[\"\xC3\x28\"]",      R"(["\x"])",
        R"(["a"],)",     "",          "[",
    };
    for (const std::string text : others) {
        ServiceRow read;
        EXPECT_FALSE(jsontext::readStrings(text, read)) << text;
        bool libraryRefuses = false;
        ServiceRow library;
        try {
            library = Json::parse(text).get<ServiceRow>();
        } catch (const Json::exception &) {
            libraryRefuses = true;
        }
        if (libraryRefuses) {
            EXPECT_THROW(tabulon::service::sheets::decodeRow(text), Json::exception) << text;
        } else {
            EXPECT_EQ(tabulon::service::sheets::decodeRow(text), library) << text;
        }
    }
    // An escaped slash is read as the library reads it.
    ASSERT_TRUE(jsontext::readStrings(R"(["a\/b"])", row));
    EXPECT_EQ(row, ServiceRow{"a/b"});
}

// A JSON string read as the library reads it, or refused where the library refuses it.
TEST(JsonText, ReadsAStringAsTheLibraryDoes)
{
    const char *strings[] = {
        R"("")",           R"("abc")",        R"("a\"b\\c\/d")",  R"("\b\f\n\r\t")",    R"("\u00e9\u00E9")",
        R"("\uD83D\uDE00")", R"("\u0000\u001f")", "\"caf\xC3\xA9\"", R"("\ud83d")",       R"("\ude00")",
        R"("\uD83Dx")",    R"("\uD83D\u0041")", R"("\u12")",        R"("\u12g4")",        R"("\x")",
        "\"raw\ttab\"",    "\"\xC3\x28\"",    "\"\xED\xA0\x80\"", R"("unterminated)",   R"("ends in \)",
        "\"\x7f\"",
    };
    for (const std::string text : strings) {
        std::string value = "old";
        const auto end = jsontext::readString(text, 0, value);
        try {
            const auto expected = Json::parse(text).get<std::string>();
            EXPECT_EQ(end, text.size()) << text;
            EXPECT_EQ(value, expected) << text;
        } catch (const Json::exception &) {
            EXPECT_EQ(end, 0u) << text;
        }
    }
    // Within a longer text: the index past the closing quote.
    const std::string within = R"({"a": "x\"y", "b": 1})";
    std::string value;
    EXPECT_EQ(jsontext::readString(within, 6, value), 12u);
    EXPECT_EQ(value, "x\"y");
    EXPECT_EQ(jsontext::readString(within, 5, value), 0u); // not at a quote
    for (const auto &text : randomTexts(500)) {
        ASSERT_EQ(jsontext::readString(Json(text).dump(), 0, value), Json(text).dump().size());
        EXPECT_EQ(value, text);
    }
}

// A body read with its rows apart: the rest as the library parses the body, with the rows member
// null, and the rows as the library reads them.
TEST(BodyWithRows, GivesTheRowsApartAndTheRestAsTheLibraryParsesIt)
{
    const struct {
        const char *body;
        bool rowsRead;
        bool rowsAreTexts;
    } cases[] = {
        {R"({"mode": "add", "rows": [["a", ""], [], ["\u00e9\"\\"]], "x": {"rows": [1]}, "n": [1.5, null, true]})", true, true},
        {R"({"rows": []})", true, true},
        {R"({"rows": [["a"]], "rows": "b"})", false, true},
        {R"({"rows": "b", "rows": [["c"]]})", true, true},
        {R"({"rows": [["a", 1]]})", true, false},
        {R"({"rows": ["a"]})", true, false},
        {R"({"rows": [[["a"]]]})", true, false},
        {R"({"rows": [["a", []]]})", true, false},
        {R"({"rows": [[{"a": "b"}]], "after": 1})", true, false},
        {R"({"rows": [null]})", true, false},
        {R"({"rows": [["a"], ["b", 2]], "rows": [["c"]]})", true, true},
        {R"({"rows": {"a": [["b"]]}})", false, true},
        {R"({"rows": null})", false, true},
        {R"({"other": [["a"]]})", false, true},
        {R"([["a"]])", false, true},
    };
    for (const auto &c : cases) {
        auto expected = Json::parse(c.body);
        const auto read = tabulon::service::readBodyWithRows(c.body, "rows");
        EXPECT_EQ(read.rowsRead, c.rowsRead) << c.body;
        EXPECT_EQ(read.rowsAreTexts, c.rowsAreTexts) << c.body;
        if (c.rowsRead) {
            if (c.rowsAreTexts) {
                EXPECT_EQ(read.rows.toMatrix(), expected["rows"].get<std::vector<ServiceRow>>()) << c.body;
            }
            expected["rows"] = nullptr;
        }
        EXPECT_EQ(read.rest, expected) << c.body;
        EXPECT_EQ(read.rest.dump(), expected.dump()) << c.body; // the members' order too
    }

    // No limit applies while reading: the caller checks them in its own order.
    const std::string longCell(5000, 'x');
    const auto long_ = tabulon::service::readBodyWithRows(R"({"rows": [[")" + longCell + R"("]]})", "rows");
    ASSERT_EQ(long_.rows.size(), 1u);
    EXPECT_EQ(long_.rows.cell(0, 0), longCell);

    const char *refused[] = {R"({"rows": [["a"]])", "{\"rows\": [[\"\xC3\x28\"]]}", R"({"rows": []} x)", "", R"({"a" 1})"};
    for (const char *body : refused)
        EXPECT_THROW(tabulon::service::readBodyWithRows(body, "rows"), tabulon::service::ApiError) << body;
}

// A batch's body read straight from its bytes: whatever that reader takes must be what the
// library makes of the same text, value and type alike; everything else is left to the library,
// which judges malformed bodies.
using tabulon::service::BatchBody;
using ServiceMatrix = std::vector<std::vector<std::string>>;

// Equal values of equal types all the way down: 1 read as signed where the library reads it
// unsigned would pass ==, not this.
::testing::AssertionResult sameTree(const Json &read, const Json &parsed)
{
    if (read.type() != parsed.type())
        return ::testing::AssertionFailure() << read.dump() << " is a " << read.type_name() << ", the library's "
                                             << parsed.dump() << " a " << parsed.type_name();
    if (read != parsed || read.dump() != parsed.dump())
        return ::testing::AssertionFailure() << read.dump() << " differs from the library's " << parsed.dump();
    if (read.is_structured()) {
        auto a = read.begin();
        auto b = parsed.begin();
        for (; a != read.end(); ++a, ++b)
            if (auto same = sameTree(*a, *b); !same)
                return same;
    }
    return ::testing::AssertionSuccess();
}

// The body as the batch reads it from the library's tree: its operations, every "rows" a list
// of lists of texts held apart.
struct LibraryReading {
    Json operations;
    std::vector<std::optional<ServiceMatrix>> rows;
};

LibraryReading libraryReading(const std::string &body)
{
    LibraryReading reading;
    reading.operations = Json::parse(body).at("operations");
    for (auto &op : reading.operations) {
        const auto rows = op.find("rows");
        if (rows == op.end() || rows->is_null()) {
            reading.rows.emplace_back();
            continue;
        }
        reading.rows.emplace_back(rows->get<ServiceMatrix>());
        op.erase("rows");
    }
    return reading;
}

ServiceMatrix rowsOf(const BatchBody &body, const BatchBody::Span &span)
{
    ServiceMatrix rows(span.end - span.begin);
    for (std::size_t i = span.begin; i < span.end; ++i)
        body.rows.copyRow(i, rows[i - span.begin]);
    return rows;
}

const std::string kUsual =
    R"({"operations":[{"type":"CREATE_SHEET","sheetId":0,"spreadsheetId":12,"sheetName":"Items"},)"
    R"({"type":"CLEAR_SHEET","sheetId":7},{"type":"APPEND_ROWS","sheetId":7,"rows":[["spreadsheet"],["","name","x"],[]]},)"
    R"({"type":"APPEND_ROWS","sheetId":0,"sheetName":"Items","rows":[["a1","b1"],["a2","b2"]]}]})";

TEST(BatchBody, WhatItReadsFromTheBytesIsTheLibrarysReadingAndTheRestIsLeftToTheLibrary)
{
    const struct {
        std::string body;
        bool read; // straight from the bytes
    } cases[] = {
        // The client's shape, and spacing anywhere the grammar allows it.
        {kUsual, true},
        {" \r\n\t{ \"operations\" : [ { \"type\" : \"APPEND_ROWS\" , \"rows\" : [ [ \"a\" , \"b\" ] , [ ] ] } ] } \n", true},
        {R"({"operations":[]})", true},
        {R"({"operations":[{}]})", true},
        {R"({"operations":[{"rows":[]},{"rows":null},{"values":[]},{"values":["x","y"]}]})", true},
        // Escapes and non-ASCII texts, in cells, values and keys.
        {R"({"operations":[{"type":"UPDATE_ROW","values":["\"\\\/\b\f\n\r\t","\u00e9\u6f22\ud83d\ude00","\u0000"],)"
         R"("rows":[["q\"uote","back\\slash","\u0041\u001f"]]}]})",
         true},
        {"{\"operations\":[{\"sheetName\":\"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80\",\"rows\":[[\"\xC3\xA9\",\"\xF0\x9F\x98\x80\"]]}]}", true},
        {R"({"operation\u0073":[{"t\u0079pe":"CLEAR_SHEET","rows":[["x"]]}]})", true},
        // Integers typed as the library types them; the kinds the batch judges itself.
        {R"({"operations":[{"sheetId":0,"a":-0,"b":-7,"c":123456789012345678,"d":-123456789012345678}]})", true},
        {R"({"operations":[{"sheetId":"7","rowIndex":true,"columnIndex":false,"direction":null,"type":1}]})", true},
        {R"({"operations":[{"extra":"member","another":[],"sheetId":3}]})", true},
        // Valid, but not in the shape read here: the library reads them.
        {R"({"operations":[{"sheetId":1.0}]})", false},
        {R"({"operations":[{"sheetId":1e2}]})", false},
        {R"({"operations":[{"sheetId":1234567890123456789}]})", false},
        {R"({"operations":[{"sheetId":99999999999999999999999}]})", false},
        {R"({"operations":[{"deleteRows":[{"sheetId":1,"rowIndex":0}]}]})", false},
        {R"({"operations":[{"rows":[["a",1]]}]})", false},
        {R"({"operations":[{"rows":["a"]}]})", false},
        {R"({"operations":[{"rows":[null]}]})", false},
        {R"({"operations":[{"rows":[[["a"]]]}]})", false},
        {R"({"operations":[{"rows":{"a":[["b"]]}}]})", false},
        {R"({"operations":[{"rows":"a"}]})", false},
        {R"({"operations":[{"values":[["a"]]}]})", false},
        {R"({"operations":[{"values":[1]}]})", false},
        {R"({"operations":[{"type":{}}]})", false},
        {R"({"operations":[[]]})", false},
        {R"({"operations":[{"type":"A","type":"B"}]})", false},
        {R"({"operations":[{"rows":[["a"]],"rows":[["b"]]}]})", false},
        {R"({"operations":[{"rows":null,"rows":[["b"]]}]})", false},
        {R"({"operations":[],"extra":1})", false},
        {R"({"extra":1,"operations":[]})", false},
        {R"({"operations":[],"operations":[]})", false},
        {R"({"operations":{}})", false},
        {R"({"operations":null})", false},
        {R"({})", false},
        {R"([])", false},
        {"\xEF\xBB\xBF{\"operations\":[]}", false},
        // Malformed: the library's error, never a reading.
        {R"({"operations":[{"sheetId":01}]})", false},
        {R"({"operations":[{"sheetId":-}]})", false},
        {R"({"operations":[{"sheetId":+1}]})", false},
        {R"({"operations":[{"type":"A",}]})", false},
        {R"({"operations":[{"rows":[["a",]]}]})", false},
        {R"({"operations":[{"rows":[["a"],]}]})", false},
        {R"({"operations":[{},]})", false},
        {R"({"operations":[{"type" "A"}]})", false},
        {R"({"operations":[{"type":nul}]})", false},
        {R"({"operations":[{"type":nullx}]})", false},
        {R"({"operations":[{"type":True}]})", false},
        {R"({"operations":[{"rows":[["\x"]]}]})", false},
        {R"({"operations":[{"rows":[["\ud800"]]}]})", false},
        {R"({"operations":[{"rows":[["\udc00\ud800"]]}]})", false},
        {R"({"operations":[{"rows":[["\u00g1"]]}]})", false},
        {"{\"operations\":[{\"rows\":[[\"tab\there\"]]}]}", false},
        {"{\"operations\":[{\"rows\":[[\"\xC3\x28\"]]}]}", false},
        {"{\"operations\":[{\"type\":\"\xED\xA0\x80\"}]}", false},
        {"{\"operations\":[{\"rows\":[[\"\xF4\x90\x80\x80\"]]}]}", false},
        {R"({"operations":[]} x)", false},
        {R"({"operations":[]}})", false},
        {R"({'operations':[]})", false},
        {std::string(R"({"operations":[{"rows":[["a)") + '\0' + R"(b"]]}]})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const auto read = tabulon::service::readBatchBody(c.body);
        EXPECT_EQ(read.has_value(), c.read);
        if (!read)
            continue;
        const auto library = libraryReading(c.body);
        ASSERT_TRUE(sameTree(read->operations, library.operations));
        ASSERT_EQ(read->rowsOf.size(), library.rows.size());
        for (std::size_t i = 0; i < library.rows.size(); ++i) {
            ASSERT_EQ(read->rowsOf[i].has_value(), library.rows[i].has_value()) << "operation " << i;
            if (library.rows[i]) {
                EXPECT_EQ(rowsOf(*read, *read->rowsOf[i]), *library.rows[i]) << "operation " << i;
            }
        }
    }

    // Every text cut short of its closing brace is malformed: each left to the library.
    for (const auto &c : cases) {
        if (!c.read)
            continue;
        for (std::size_t cut = 0; cut < c.body.rfind('}'); ++cut) {
            const auto body = c.body.substr(0, cut);
            ASSERT_FALSE(Json::accept(body)) << body;
            EXPECT_FALSE(tabulon::service::readBatchBody(body).has_value()) << body;
        }
    }
}

TEST(BatchBody, RowsOfEveryOperationLieOneAfterTheOtherAndTheLibrarysRowsJoinThem)
{
    const auto read = tabulon::service::readBatchBody(kUsual);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rows.size(), 5u);
    ASSERT_TRUE(read->rowsOf[2] && read->rowsOf[3]);
    EXPECT_EQ(read->rowsOf[2]->begin, 0u);
    EXPECT_EQ(read->rowsOf[3]->begin, read->rowsOf[2]->end);
    EXPECT_FALSE(read->rowsOf[0] || read->rowsOf[1]);

    // Rows the library read go after the others, whatever was there before.
    BatchBody body = *read;
    const ServiceMatrix more{{"m", ""}, {}, {"\xC3\xA9"}};
    const auto span = body.add(more);
    EXPECT_EQ(span.begin, 5u);
    EXPECT_EQ(rowsOf(body, span), more);
    EXPECT_EQ(rowsOf(body, *read->rowsOf[3]), (ServiceMatrix{{"a1", "b1"}, {"a2", "b2"}}));
}

} // namespace
