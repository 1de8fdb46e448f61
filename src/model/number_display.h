#pragma once

// The display of a number cell written straight from its stored text, digit by digit, without
// reading it into a double and formatting it again: for the grid's search, which makes the
// display of every number cell of a sheet at once. The text written is exactly the one a
// UINumberValue of these settings shows (formatToUserFormat(parseFromSheet(text))), lower-cased,
// in UTF-8; the texts it does not take are for the general way.

#include "model/type_specific_descriptor.h"

#include <QStringView>

#include <optional>
#include <string>

namespace tabulon {

// Whether the settings' pattern reads a stored plain decimal ("-12.5", ".5", "007") as the
// number itself, without the pattern formatter.
bool readsPlainDecimals(const NumberFormatDescriptor &settings);

class PlainNumberDisplay {
public:
    // For the settings in the user locale as it is now; none when their pattern writes more than
    // digits and separators (see NumberPatternFormat::digitsLayout) or is invalid, or does not
    // read plain decimals.
    static std::optional<PlainNumberDisplay> of(const NumberFormatDescriptor &settings);

    // Appends the display of the stored text, lower-cased, in UTF-8; false, and nothing appended,
    // when the text is not a plain decimal (blanks around it aside) or the pattern would round it
    // (more fraction digits than it shows, more than 15 significant digits) or cut its whole part.
    bool appendLowered(QStringView text, std::string &out) const;

private:
    PlainNumberDisplay() = default;

    std::string m_digits[10];
    // The digits are "0" to "9": written as they are stored.
    bool m_asciiDigits = false;
    std::string m_decimalSeparator;
    std::string m_groupingSeparator;
    std::string m_negativePrefix;
    int m_minimumInteger = 1;
    int m_maximumInteger = 0;
    int m_minimumFraction = 0;
    int m_maximumFraction = 0;
    int m_grouping = 0;
    int m_secondaryGrouping = 0;
    int m_minimumGrouping = 1;
};

} // namespace tabulon
