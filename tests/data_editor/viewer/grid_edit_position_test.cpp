// Where the overlay edit field goes: a pure function of the cell, the widths, the offsets, the
// grid's size and the on-screen keyboard's height.

#include "data_editor/viewer/sheet_grid_state.h"

#include "data_editor/viewer/grid_test_models.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

struct Case {
    const char *name;
    EditFieldGeometry geometry;
    EditFieldPlacement placed;
};

} // namespace

namespace tabulon {
void PrintTo(const EditFieldPlacement &placement, std::ostream *out)
{
    *out << "(" << placement.position.x() << ", " << placement.position.y() << ") scroll " << placement.scrollBy;
}
} // namespace tabulon

TEST(EditFieldPositionTest, FieldWidthIsTheColumnsWhenWiderThan200)
{
    auto sheet = gridModelWithTextInRow(10, std::nullopt);
    sheet->setColumnWidth(0, 150);
    sheet->setColumnWidth(1, 300);
    sheet->setColumnWidth(2, 200);
    const SheetGridState state({.sheet = sheet});
    EXPECT_EQ(state.editFieldWidthFor(0), 200);
    EXPECT_EQ(state.editFieldWidthFor(1), 300);
    EXPECT_EQ(state.editFieldWidthFor(2), 200);
    EXPECT_EQ(state.editFieldWidthFor(3), 200);
}

TEST(EditFieldPositionTest, FieldIsCentredOverItsColumnAndKeptInsideTheGridAndAboveTheKeyboard)
{
    const QSize grid(800, 600);
    const Case cases[] = {
        // x = left − sx + 50 − (w − c) / 2; y = row × 32 − sy + 32.
        {"150-px column, centred", {2, 300, 150, 200, {0, 0}, grid, 0}, {{325, 96}, 0}},
        {"300-px column", {2, 300, 300, 300, {0, 0}, grid, 0}, {{350, 96}, 0}},
        {"scrolled", {6, 300, 100, 200, {120, 64}, grid, 0}, {{180, 160}, 0}},
        {"left edge: at least 50", {2, 0, 100, 200, {0, 0}, grid, 0}, {{50, 96}, 0}},
        {"right edge: 20 clear", {2, 650, 100, 200, {0, 0}, grid, 0}, {{580, 96}, 0}},
        {"scrolled past the top: under the header band", {0, 0, 100, 200, {0, 100}, grid, 0}, {{50, 32}, 0}},
        {"past the bottom: 20 clear", {20, 0, 100, 200, {0, 0}, grid, 0}, {{50, 548}, 0}},
        {"keyboard, field above its line", {2, 0, 100, 200, {0, 0}, grid, 300}, {{50, 96}, 0}},
        // The line lies at 600 − 300 − 40 = 260: the field's bottom goes there.
        {"keyboard, field below its line", {8, 0, 100, 200, {0, 0}, grid, 300}, {{50, 228}, 0}},
        // The line at 60 leaves less than a row: at 32, and the body scrolls 192 − (28 − 10).
        {"keyboard, too little room", {5, 0, 100, 200, {0, 0}, grid, 500}, {{50, 32}, 174}},
        {"keyboard, too little room, row already high", {0, 0, 100, 200, {0, 0}, grid, 530}, {{50, 32}, 44}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SheetGridState::placeEditField(c.geometry), c.placed) << c.name;
}
