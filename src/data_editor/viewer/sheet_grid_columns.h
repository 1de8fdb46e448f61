#pragma once

// The column widths a sheet grid uses, and the drag on a header's border that changes one. The
// widths in use start as the model's and change with the drag; the model takes a width only
// when the drag ends.

#include "utils/ordered_map.h"

#include <optional>

namespace tabulon {

class Sheet;

class SheetGridColumns {
public:
    // Copies the model's widths as the widths in use.
    void load(const Sheet &sheet);
    // The width in use (100 when none is set).
    double width(int column) const;
    // The sum of the widths in use of the columns before it.
    double left(int column) const;
    // The column under a horizontal position; -1 before the first or past the last of `count`.
    int columnAt(double x, int count) const;
    // Sets a width in use, kept between 50 and 500.
    void setWidth(int column, double width);

    // The drag starts on the column, from its width in use.
    void startResize(int column);
    std::optional<int> resizing() const { return m_resizing; }
    // Ends the drag of the column: the width it began with; none when the drag was of another
    // column, or none was under way.
    std::optional<double> endResize(int column);

private:
    OrderedMap<int, double> m_widths;
    std::optional<int> m_resizing;
    double m_resizeStartWidth = 0;
};

} // namespace tabulon
