#include "model/number_display.h"

#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tabulon;
using tabulon::test::ScopedUserLocale;

namespace {

// What a number cell shows, the general way, lower-cased in UTF-8.
std::string generalDisplay(const NumberFormatDescriptor &settings, const QString &text)
{
    const QByteArray utf8 = settings.formatToUserFormat(settings.parseFromSheet(text)).toLower().toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Stored texts that the digit-by-digit way writes under every pattern below that shows two
// fraction digits or more: signs, zeros, blanks, long whole parts, grouping edges.
const std::vector<const char *> kPlainTexts = {
    "0", "-0", "0.00", "-0.000", "007", "1", "-1", "12", "123", "1234", "-1234", "12345", "123456", "1234567",
    "12345678", "100000000", "999999999999999", "-123456789012.25", "1234.5", "1234.50", "0.5", "-0.25", ".5",
    "-.5", "5.", "-5.", "  42.1 ", "\t7", "0.01", "0.1", "0.29", "1.1", "2.675", "1.005", "123456789.12",
    "100000000000000000000", "0000000000000000000012.5", "8.07", "1e3", "+5", "1,234", "12 34", "", "-", ".",
    "-.", "1.2.3", "abc", "٣", "12-", "--1"};

struct LayoutCase {
    const char *locale;
    const char *pattern;
};

void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << '"' << c.pattern << "\" in " << c.locale;
}

class PlainNumberDisplayTest : public testing::TestWithParam<LayoutCase> {};

// Whatever it takes, it writes exactly what the general way shows; what it leaves is left whole.
TEST_P(PlainNumberDisplayTest, WritesWhatTheFormatterShowsOrLeavesTheText)
{
    const LayoutCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromLatin1(c.locale));
    const NumberFormatDescriptor settings{QString::fromLatin1(c.pattern)};
    const std::optional<PlainNumberDisplay> display = PlainNumberDisplay::of(settings);
    ASSERT_TRUE(display) << c.pattern << " in " << c.locale;
    std::vector<QString> texts;
    for (const char *text : kPlainTexts)
        texts.push_back(QString::fromUtf8(text));
    // Amounts as a sheet stores them, and decimals of every size.
    for (int i = 0; i < 3000; ++i) {
        texts.push_back(QString::number(i * 3.25 + 0.5, 'f', 2));
        texts.push_back(QString::number(i * 7919 % 100003 / 100.0, 'f', 2));
        texts.push_back(QString::number(i % 1000 / 1000.0 + i * 1009, 'g', 12));
    }
    int taken = 0;
    for (const QString &text : texts) {
        std::string written = "before ";
        if (!display->appendLowered(text, written)) {
            EXPECT_EQ(written, "before ") << text.toStdString();
            continue;
        }
        ++taken;
        EXPECT_EQ(written, "before " + generalDisplay(settings, text)) << '"' << text.toStdString() << "\" with "
                                                                       << c.pattern << " in " << c.locale;
    }
    // Most amounts are plain decimals the patterns show as they are.
    EXPECT_GT(taken, int(texts.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlainNumberDisplayTest,
    testing::Values(LayoutCase{"en", ""}, LayoutCase{"en", "#,##0.00"}, LayoutCase{"fr", ""},
        LayoutCase{"fr", "#,##0.00"}, LayoutCase{"de", "#,##0.00"}, LayoutCase{"de_CH", "#,##0.00"},
        LayoutCase{"es", "#,##0.00"}, LayoutCase{"pl", "#,##0.000"}, LayoutCase{"ar", "#,##0.00"},
        LayoutCase{"fa", "#,##0.00"}, LayoutCase{"he", "#,##0.00"}, LayoutCase{"bn", "#,##,##0.00"},
        LayoutCase{"en", "#,##,##0.###"}, LayoutCase{"en", "000000.00"}, LayoutCase{"fr", "0.0000"},
        LayoutCase{"en", "#.##############"}, LayoutCase{"xx", "#,##0.00"}));

// The texts a pattern shows otherwise than digit for digit are left to the general way.
TEST(PlainNumberDisplayTest, LeavesTextsThePatternRoundsOrCuts)
{
    const ScopedUserLocale locale(QStringLiteral("en"));
    const auto takes = [](const char *pattern, const char *text) {
        std::string written;
        return PlainNumberDisplay::of(NumberFormatDescriptor{QString::fromLatin1(pattern)})
            .value()
            .appendLowered(QString::fromLatin1(text), written);
    };
    EXPECT_TRUE(takes("#,##0.00", "1.25"));
    EXPECT_FALSE(takes("#,##0.00", "1.255"));
    EXPECT_TRUE(takes("#,##0", "12"));
    EXPECT_FALSE(takes("#,##0", "12.5"));
    EXPECT_TRUE(takes("", "1234.12345678901"));
    EXPECT_FALSE(takes("", "1.123456789012"));
    EXPECT_TRUE(takes("", "123456789012345"));
    EXPECT_FALSE(takes("", "1234567890123456"));
    EXPECT_FALSE(takes("", "12345678901234.56"));
}

// Patterns that write more than digits and separators, or read stored texts otherwise, have none.
TEST(PlainNumberDisplayTest, NoneForPatternsThatWriteMoreThanDigits)
{
    const ScopedUserLocale locale(QStringLiteral("en"));
    for (const char *pattern : {"#.", "#,##0.00 €", "0.00%", "0.###E0", "@@@", "#,##0.05", "#.#.#", "'x'0"}) {
        EXPECT_FALSE(PlainNumberDisplay::of(NumberFormatDescriptor{QString::fromUtf8(pattern)})) << pattern;
    }
    EXPECT_TRUE(PlainNumberDisplay::of(NumberFormatDescriptor{QStringLiteral("#,##0.00")}));
}

} // namespace
