/*
 * Turns a stored decimal into its displayed text by copying digits, with the locale's separators
 * and the pattern's limits prepared once. of() takes the layout from the settings and lower-cases
 * its pieces; appendLowered() then runs per cell without changing the object. It first scans and
 * measures the text and writes nothing until each refusal has been ruled out, so a false result
 * leaves the output untouched. A new reason to refuse therefore belongs before the first append.
 */
#include "model/number_display.h"

#include "utils/pattern_format.h"

namespace tabulon {

namespace {

std::string loweredUtf8(const QString &text)
{
    const QByteArray utf8 = text.toLower().toUtf8();
    // The size is passed on so that the conversion does not depend on a terminating zero.
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Beyond this a double no longer keeps every digit of a decimal: the formatter would write
// another number than the text's.
constexpr int kExactDigits = 15;
// The longest text read without the pattern formatter (as parseFromSheet reads it).
constexpr qsizetype kLongestPlainText = 64;

} // namespace

std::optional<PlainNumberDisplay> PlainNumberDisplay::of(const NumberFormatDescriptor &settings)
{
    if (!readsPlainDecimals(settings))
        return std::nullopt;
    const std::optional<NumberPatternFormat::DigitsLayout> layout =
        settings.getNumberFormatFromUserLocale().digitsLayout();
    if (!layout)
        return std::nullopt;
    PlainNumberDisplay display;
    display.m_asciiDigits = true;
    for (int digit = 0; digit < 10; ++digit) {
        display.m_digits[digit] = loweredUtf8(layout->digits[digit]);
        // One digit that differs from its ASCII form clears the flag for good, and all ten then
        // come from the table.
        display.m_asciiDigits = display.m_asciiDigits && display.m_digits[digit] == std::string(1, char('0' + digit));
    }
    display.m_decimalSeparator = loweredUtf8(layout->decimalSeparator);
    display.m_groupingSeparator = loweredUtf8(layout->groupingSeparator);
    display.m_negativePrefix = loweredUtf8(layout->negativePrefix);
    display.m_minimumInteger = layout->minimumInteger;
    display.m_maximumInteger = layout->maximumInteger;
    display.m_minimumFraction = layout->minimumFraction;
    display.m_maximumFraction = layout->maximumFraction;
    display.m_grouping = layout->grouping;
    // appendLowered() takes a remainder by this value, so a zero must not get through.
    display.m_secondaryGrouping = std::max(1, layout->secondaryGrouping);
    display.m_minimumGrouping = layout->minimumGrouping;
    return display;
}

bool PlainNumberDisplay::appendLowered(QStringView text, std::string &out) const
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    if (end - begin == 0 || end - begin > kLongestPlainText)
        return false;
    const char16_t *chars = text.utf16();
    const bool negative = chars[begin] == u'-';
    // The scan starts behind the sign. For "-007.50" it leaves the whole part "7" and the fraction
    // "5".
    qsizetype at = negative ? begin + 1 : begin;
    // The whole part's digits without leading zeros, then the fraction's without trailing zeros.
    while (at < end && chars[at] == u'0')
        ++at;
    const qsizetype wholeBegin = at;
    while (at < end && chars[at] >= u'0' && chars[at] <= u'9')
        ++at;
    const qsizetype wholeEnd = at;
    // Counts from before the skipped zeros, so that "0" passes although its whole part is now
    // empty. "-" and "." have no digit on either side and are refused below.
    const bool anyWholeDigit = wholeEnd > (negative ? begin + 1 : begin);
    qsizetype fractionBegin = at;
    qsizetype fractionEnd = at;
    if (at < end && chars[at] == u'.') {
        fractionBegin = ++at;
        while (at < end && chars[at] >= u'0' && chars[at] <= u'9')
            ++at;
        fractionEnd = at;
    }
    if (at != end || (!anyWholeDigit && fractionEnd == fractionBegin))
        return false;
    // Trailing zeros must go before the length test: "1.50" fits a pattern with one fraction
    // digit.
    while (fractionEnd > fractionBegin && chars[fractionEnd - 1] == u'0')
        --fractionEnd;
    const int wholeDigits = int(wholeEnd - wholeBegin);
    const int fractionDigits = int(fractionEnd - fractionBegin);
    if (fractionDigits > m_maximumFraction)
        return false;
    if (m_maximumInteger > 0 && wholeDigits > m_maximumInteger)
        return false;
    // Significant digits: from the first non-zero one to the last.
    int significant = 0;
    if (wholeDigits > 0) {
        qsizetype last = wholeEnd;
        if (fractionDigits == 0) {
            while (last > wholeBegin && chars[last - 1] == u'0')
                --last;
            // Zeros at the end of a whole number do not count: "1200" has two significant digits,
            // whereas "1200.5" has five.
            significant = int(last - wholeBegin);
        } else {
            significant = wholeDigits + fractionDigits;
        }
    } else if (fractionDigits > 0) {
        // The loop needs no end test: trailing zeros were cut, so a fraction that is left ends in
        // a non-zero digit.
        qsizetype first = fractionBegin;
        while (chars[first] == u'0')
            ++first;
        significant = int(fractionEnd - first);
    }
    if (significant > kExactDigits)
        return false;
    // A negative zero is written as zero.
    if (negative && significant > 0)
        out += m_negativePrefix;
    const auto digit = [&](char16_t c) {
        if (m_asciiDigits)
            out.push_back(char(c));
        else
            out += m_digits[c - u'0'];
    };
    const int shownWhole = std::max(wholeDigits, m_minimumInteger);
    // With groups of 3 and a minimum of 2, "1234" stays ungrouped (4 - 3 = 1) and "12345" is
    // grouped.
    const bool grouped = m_grouping > 0 && shownWhole - m_grouping >= m_minimumGrouping;
    // Digits left until the next separator: one follows the digit at each position
    // grouping + k * secondaryGrouping.
    int untilSeparator = grouped ? (shownWhole - 1 - m_grouping) % m_secondaryGrouping : -1;
    for (int position = shownWhole - 1; position >= 0; --position) {
        // `position` counts from the units digit leftwards; places beyond the stored digits are
        // padded with zeros up to the minimum.
        digit(position < wholeDigits ? chars[wholeEnd - 1 - position] : u'0');
        if (untilSeparator == 0 && position >= m_grouping) {
            out += m_groupingSeparator;
            untilSeparator = m_secondaryGrouping;
        }
        --untilSeparator;
    }
    const int shownFraction = std::max(fractionDigits, m_minimumFraction);
    if (shownFraction > 0) {
        out += m_decimalSeparator;
        for (int i = 0; i < shownFraction; ++i)
            digit(i < fractionDigits ? chars[fractionBegin + i] : u'0');
    }
    // The formatter writes a digit for a zero whose pattern shows none.
    if (shownWhole == 0 && shownFraction == 0)
        digit(u'0');
    return true;
}

} // namespace tabulon
