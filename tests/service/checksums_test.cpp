// The two checksums the application compares with the service's: any deviation makes every write
// fail (data checksum) or every read a full re-read (cell checksum).

#include "checksums.h"
#include "crypto.h"
#include "service_clock.h"
#include "text_util.h"

#include <gtest/gtest.h>

using namespace tabulon::service;

namespace {

// Takes the fields as UTC and returns epoch milliseconds. timegm ignores the machine's time zone,
// so the expected values below hold anywhere; tm counts years from 1900 and months from 0, hence
// the two subtractions.
std::int64_t ms(int y, int mo, int d, int h, int mi, int s, int milli)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + milli;
}

} // namespace

TEST(DataChecksum, ReproducesTheDocumentedExamples)
{
    initCrypto();
    // No entries gives the SHA-256 of an empty string, so no fixed header or terminator goes into
    // the hash.
    EXPECT_EQ(dataChecksum({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(dataChecksum({{"_METADATAS", ms(2024, 3, 5, 10, 15, 29, 1)}, {"TASKS", ms(2024, 3, 5, 10, 15, 30, 123)}}),
              "cfcf3bd164653b6055d9425ab8dfe1676baafd97d4e847a754f59effe3c8a33c");
    // U+FF21 sorts after U+1F600 by UTF-16 code units (0xFF21 > 0xD83D), before it by UTF-8 bytes.
    const auto t = ms(2024, 3, 5, 10, 15, 30, 123);
    EXPECT_EQ(dataChecksum({{"\xEF\xBC\xA1", t}, {"\xF0\x9F\x98\x80", t}}),
              "f6c21f46ed5d358c0d2f9c41a13098ae44c6a7f1a1d00cf1adea26a1c68be383");
}

TEST(DataChecksum, RevisionTextHasMillisecondsAndNoZone)
{
    EXPECT_EQ(formatRevision(ms(2024, 3, 5, 10, 15, 29, 1)), "2024-03-05T10:15:29.001");
    EXPECT_EQ(formatUtcMillis(ms(1999, 12, 31, 23, 59, 59, 999)), "1999-12-31T23:59:59.999Z");
}

TEST(CellChecksum, MatchesTheDocumentedVectors)
{
    EXPECT_EQ(cellChecksum({}), 0u);
    // By hand: "0:0:a" is hashed with h = h * 31 + unit, giving 48, 1546, 47974, 1487252 and
    // 46104909.
    EXPECT_EQ(cellChecksum({{"a"}}), 46104909u);
    // The empty cell still takes up a column, so b is hashed as "1:2:b". The four cell hashes are
    // added modulo 2^32: 1429251503 + 3444936414 + 1457882092 + 47030353 wraps to 2084133066.
    EXPECT_EQ(cellChecksum({{"ID", "Name"}, {"x1", "", "b"}}), 2084133066u);
    EXPECT_EQ(cellChecksum({{"\xC3\xA9", "\xF0\x9F\x98\x80"}}), 1477156907u);
    // Empty cells and padding do not count.
    EXPECT_EQ(cellChecksum({{"a", "", ""}, {}, {""}}), 46104909u);
}

// A row's kept sums give its share at any index, so a row that moves changes the checksum by
// (indexHash(new) - indexHash(old)) * weight, without reading its cells.
TEST(CellChecksum, RowSumsGiveTheShareAtAnyIndex)
{
    const std::vector<Row> rows = {
        {},
        {"", ""},
        {"a"},
        {"x1", "", "b"},
        {"\xC3\xA9", "\xF0\x9F\x98\x80", "mixed \xE2\x82\xAC text"},
        {"", "", "", "", "", "", "", "", "", "", "tenth", "eleventh"}, // two-digit columns
        {"bad \xFF byte"},                                              // counted as U+FFFD, like toUtf16
    };
    for (const auto &row : rows) {
        const auto sums = rowSums(row);
        EXPECT_EQ(sums.filled, std::count_if(row.begin(), row.end(), [](const auto &cell) { return !cell.empty(); }));
        for (const std::int64_t index : {0, 7, 10, 99, 12345, 99999}) {
            std::uint32_t expected = 0; // the hash of "i:j:v" over UTF-16 units, cell by cell
            for (std::size_t col = 0; col < row.size(); ++col) {
                if (row[col].empty())
                    continue;
                std::uint32_t hash = 0;
                for (char16_t unit : toUtf16(std::to_string(index) + ":" + std::to_string(col) + ":" + row[col]))
                    hash = hash * 31u + unit;
                expected += hash;
            }
            // A cell's hash is the index hash times 31 to the length of the remaining text, plus
            // the hash of that text. For "a" in column 0 the remainder is ":0:a", so index 0 gives
            // 48 * 923521 + 1775901 = 46104909 and index 7 gives 55 * 923521 + 1775901 = 52569556.
            EXPECT_EQ(rowShare(index, sums), expected) << index;
        }
    }
}

TEST(ServiceClock, IssuesStrictlyIncreasingTimestampsAboveTheSeed)
{
    ServiceClock clock;
    const auto future = clock.nowMs() + 3'600'000;
    // The seed lies an hour ahead of the clock, so issued values must follow the last one issued
    // rather than the current time.
    clock.seedIssued(future);
    const auto first = clock.issueTimestamp();
    EXPECT_EQ(first, future + 1);
    EXPECT_EQ(clock.issueTimestamp(), first + 1);
}

TEST(TextUtil, DecodesPercentEscapesOnceAndKeepsPlus)
{
    struct Case {
        const char *in;
        std::optional<std::string> out;
    };
    // %2541 must give the text %41; a second decoding pass would turn it into A. A cut-off or
    // non-hex escape leaves the whole input without a value.
    const Case cases[] = {{"a%2Fb+c%20%2541%C3%A9", std::string("a/b+c %41\xC3\xA9")}, {"%", std::nullopt},
                          {"%4", std::nullopt}, {"%zz", std::nullopt}, {"plain", std::string("plain")}};
    for (const auto &c : cases)
        EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

TEST(TextUtil, AcceptsOnlyPlainDecimalIdsThatFitIn63Bits)
{
    EXPECT_EQ(parseDecimalId("0"), 0);
    EXPECT_EQ(parseDecimalId("9223372036854775807"), INT64_MAX);
    // 9223372036854775808 is one above INT64_MAX, and the twenty nines overflow even an unsigned
    // 64-bit integer.
    for (const char *bad : {"", "-1", "+1", "1.5", "9223372036854775808", "99999999999999999999", "12a", " 1"})
        EXPECT_FALSE(parseDecimalId(bad).has_value()) << bad;
}

TEST(TextUtil, ComparesVersionsPartByPartAsNumbers)
{
    // As text, 1.10 would sort before 1.4; a missing part counts as 0.
    EXPECT_LT(compareVersions("1.4", "1.10"), 0);
    EXPECT_EQ(compareVersions("1.4", "1.4.0"), 0);
    EXPECT_GT(compareVersions("2", "1.99"), 0);
}

TEST(TextUtil, RejectsMalformedUtf8)
{
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80 ok"));
    // In order: an overlong form of '/', the surrogate U+D800, U+110000 just past the last code
    // point, and a sequence missing its third byte.
    for (const char *bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(isValidUtf8(bad));
}

TEST(Passwords, AreArgon2idHashesThatVerify)
{
    initCrypto();
    const auto hash = hashPassword("correct horse");
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(verifyPassword(hash, "correct horse"));
    EXPECT_FALSE(verifyPassword(hash, "correct horsE"));
}
