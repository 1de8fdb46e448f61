/*
 * Checks how a grid cell looks, first through the CellUtils helpers that pick border and fill from
 * selection flags, then through SheetGridState::cellFace, which turns a row and column of a sheet
 * model into text, alignment, colours, icon and cursor. The face tests build a model with
 * gridModelOfEveryKind, hand it to the state and compare the resulting faces field by field. The
 * last two tests change the selection or the model between calls and expect the next face to
 * follow.
 */
#include "data_editor/viewer/cells/cell_face.h"
#include "data_editor/viewer/cells/cell_utils.h"
#include "data_editor/viewer/sheet_grid_state.h"

#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"
#include "ui_kit/color_utils.h"
#include "ui_kit/theme.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

// The border call gets no disabled flag. In these cases being selected gives width 2, while lying
// in the selected row or column gives the grid colour at width 1.
TEST(CellUtilsTest, FrameAndFillFollowTheSelection)
{
    const QColor gridColor = ColorUtils::getGridBorderColor(nullptr);
    const QColor gridBackground = ColorUtils::getGridBackground(nullptr);
    struct Case {
        const char *name;
        bool inColumn, disabled, inRow, selected;
        CellBorder border;
        QColor background;
    };
    // Disabled alone gives grey50 and disabled with selected gives grey200, but disabled in the
    // selected row gives the grid background, so there the row wins over the disabled fill.
    const Case cases[] = {
        {"selected in the selected row", false, false, true, true, {gridColor, 2}, gridBackground},
        {"disabled outside any selection", false, true, false, false, {QColor::fromRgba(material::grey300), 1}, QColor::fromRgba(material::grey50)},
        {"selected and disabled", false, true, false, true, {gridColor, 2}, QColor::fromRgba(material::grey200)},
        {"in the selected column", true, false, false, false, {gridColor, 1}, gridBackground},
        {"disabled in the selected row", false, true, true, false, {gridColor, 1}, gridBackground},
        {"plain", false, false, false, false, {QColor::fromRgba(material::grey300), 1}, QColor(Qt::white)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CellUtils::getCellBorder(nullptr, c.inColumn, c.inRow, c.selected), c.border) << c.name;
        EXPECT_EQ(CellUtils::getCellBackgroundColor(nullptr, c.inColumn, c.disabled, c.inRow, c.selected), c.background)
            << c.name;
    }
}

TEST(CellFaceTest, EachKindOfCellShowsItsValue)
{
    // The expected texts 1,250.50 and 03/01/2024 are written the English way, so the locale is set
    // before any face is built.
    const ScopedUserLocale english(QStringLiteral("en"));
    auto sheet = gridModelOfEveryKind(20);
    // Row 10 gets a key with an empty label and row 11 an empty key. The link icon follows the
    // key: row 10 shows the icon without text, row 11 shows neither.
    sheet->setCell(10, col::client, UIValue(QStringLiteral("C10")), QString());
    sheet->setCell(11, col::client, UIValue(QString()), QString());
    // A text cell may hold such a prefix as ordinary data. It has to appear whole, unlike the
    // failed computed value in row 3, which shows #ERR.
    sheet->setCell(5, col::name, UIValue(QStringLiteral("__ERROR__stored as it is")));
    const SheetGridState state({.sheet = sheet});

    struct Case {
        const char *name;
        int row, column;
        QString text;
        Qt::Alignment horizontal;
        bool italic;
        QColor textColor;
        CellIcon icon;
        Qt::CursorShape cursor;
    };
    const QColor black(Qt::black);
    const QColor grey = QColor::fromRgba(material::grey600);
    // Alignment depends on the value as well as the column: amount is right-aligned for 1,250.50
    // but left-aligned for lots, and total moves left when its computation fails. Italic and grey
    // go together, for read-only, virtual, computed and unconfigured cells. The cursor is decided
    // separately: the virtual reference is italic and grey, yet keeps the arrow.
    const Case cases[] = {
        {"valid number", 1, col::amount, QStringLiteral("1,250.50"), Qt::AlignRight, false, black, CellIcon::none,
            Qt::PointingHandCursor},
        {"invalid number", 3, col::amount, QStringLiteral("lots"), Qt::AlignLeft, false, black, CellIcon::none,
            Qt::PointingHandCursor},
        {"date", 0, col::ordered, QStringLiteral("03/01/2024"), Qt::AlignRight, false, black, CellIcon::none,
            Qt::PointingHandCursor},
        {"read-only text", 2, col::id, QStringLiteral("K2"), Qt::AlignLeft, true, grey, CellIcon::none,
            Qt::ForbiddenCursor},
        {"editable text", 2, col::name, QStringLiteral("Name 2"), Qt::AlignLeft, false, black, CellIcon::none,
            Qt::CrossCursor},
        {"picture with a file", 0, col::photo, QString(), Qt::AlignLeft, false, black, CellIcon::picture,
            Qt::ArrowCursor},
        {"picture without a file", 1, col::photo, QString(), Qt::AlignLeft, false, black, CellIcon::none,
            Qt::ArrowCursor},
        {"document with a file", 0, col::contract, QString(), Qt::AlignLeft, false, black, CellIcon::document,
            Qt::ArrowCursor},
        {"document without a file", 1, col::contract, QString(), Qt::AlignLeft, false, black, CellIcon::none,
            Qt::ArrowCursor},
        {"reference with key and label", 1, col::client, QStringLiteral("Client 1"), Qt::AlignLeft, false, black,
            CellIcon::link, Qt::ArrowCursor},
        {"reference with a key alone", 10, col::client, QString(), Qt::AlignLeft, false, black, CellIcon::link,
            Qt::ArrowCursor},
        {"empty reference", 11, col::client, QString(), Qt::AlignLeft, false, black, CellIcon::none, Qt::ArrowCursor},
        {"virtual reference", 1, col::manager, QStringLiteral("Manager 1"), Qt::AlignLeft, true, grey, CellIcon::link,
            Qt::ArrowCursor},
        {"paragraph", 0, col::notes, QStringLiteral("Note 0") + QChar(0x2026), Qt::AlignLeft, false, black,
            CellIcon::none, Qt::PointingHandCursor},
        {"failed computed value", 3, col::total, QStringLiteral("#ERR"), Qt::AlignLeft, true, grey, CellIcon::none,
            Qt::WhatsThisCursor},
        {"computed value", 2, col::total, QStringLiteral("4.00"), Qt::AlignRight, true, grey, CellIcon::none,
            Qt::ForbiddenCursor},
        {"stored text that looks like an error", 5, col::name, QStringLiteral("__ERROR__stored as it is"),
            Qt::AlignLeft, false, black, CellIcon::none, Qt::CrossCursor},
        {"column without configuration", 0, 15, QString(), Qt::AlignLeft, true, grey, CellIcon::none,
            Qt::ForbiddenCursor},
    };
    for (const Case &c : cases) {
        const CellFace face = state.cellFace(c.row, c.column);
        EXPECT_EQ(face.text, c.text) << c.name;
        // Qt keeps both directions in one flag set, so each mask isolates its half before
        // comparing.
        EXPECT_EQ(face.alignment & Qt::AlignHorizontal_Mask, c.horizontal) << c.name;
        EXPECT_EQ(face.alignment & Qt::AlignVertical_Mask, Qt::AlignVCenter) << c.name;
        EXPECT_EQ(face.italic, c.italic) << c.name;
        EXPECT_EQ(face.textColor, c.textColor) << c.name;
        EXPECT_EQ(face.icon, c.icon) << c.name;
        EXPECT_EQ(face.cursor, c.cursor) << c.name;
    }
}

TEST(CellFaceTest, IconsHaveTheirSizesAndTheReferenceIconItsGap)
{
    auto sheet = gridModelOfEveryKind(2);
    const SheetGridState state({.sheet = sheet});
    EXPECT_EQ(state.cellFace(0, col::photo).iconSize, 20);
    EXPECT_EQ(state.cellFace(0, col::photo).iconGap, 0);
    EXPECT_EQ(state.cellFace(0, col::photo).iconColor, QColor::fromRgba(0xFF9E9E9E));
    EXPECT_EQ(state.cellFace(0, col::client).iconSize, 14);
    EXPECT_EQ(state.cellFace(0, col::client).iconGap, 4);
}

TEST(CellFaceTest, SelectionColoursTheCellItsRowAndItsColumn)
{
    auto sheet = gridModelOfEveryKind(5);
    SheetGridState state({.sheet = sheet});
    // Selecting the name cell leaves its read-only neighbour in the same row with the width-1
    // border and the grey50 fill; it turns grey200 once it is selected itself.
    state.selectCell(2, col::name, false);
    EXPECT_EQ(state.cellFace(2, col::name).border.width, 2);
    EXPECT_EQ(state.cellFace(2, col::name).background, ColorUtils::getGridBackground(nullptr));
    EXPECT_EQ(state.cellFace(2, col::id).border.width, 1);
    EXPECT_EQ(state.cellFace(2, col::id).background, QColor::fromRgba(material::grey50));
    // A selected read-only cell.
    state.selectCell(2, col::id, false);
    EXPECT_EQ(state.cellFace(2, col::id).background, QColor::fromRgba(material::grey200));
}

TEST(CellFaceTest, ANumberShownOnceFollowsItsNewValue)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    auto sheet = gridModelOfEveryKind(3);
    const SheetGridState state({.sheet = sheet});
    // This first read matters: it gives the state a chance to remember a formatted text, which the
    // later writes then make stale.
    EXPECT_EQ(state.cellFace(1, col::amount).text, QStringLiteral("1,250.50"));
    sheet->setCellFromString(1, col::amount, QStringLiteral("7"));
    EXPECT_EQ(state.cellFace(1, col::amount).text, QStringLiteral("7.00"));
    // The same text under other settings.
    sheet->setCell(1, col::amount, UINumberValue(QStringLiteral("7"), NumberFormatDescriptor{QStringLiteral("0")}));
    // The raw text is 7 both times, yet the earlier write gave 7.00 and the format 0 carried by
    // this value gives 7. Anything remembered under the text alone would still answer 7.00 here.
    EXPECT_EQ(state.cellFace(1, col::amount).text, QStringLiteral("7"));
}
