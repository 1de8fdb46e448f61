// Sheet texts written and read without a JSON tree: stored rows, answers and request bodies must
// be byte for byte what the JSON library makes of them.

#include "api_error.h"
#include "compact_rows.h"
#include "json_text.h"
#include "sheet_data.h"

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

} // namespace
