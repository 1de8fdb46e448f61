/*
 * Picks a cell's frame and fill from its selection and disabled flags, testing the most specific
 * state first.
 */
#include "data_editor/viewer/cells/cell_utils.h"

#include "ui_kit/color_utils.h"
#include "ui_kit/theme.h"

namespace tabulon {

CellBorder CellUtils::getCellBorder(const QWidget *context, bool inSelectedColumn, bool inSelectedRow, bool selected)
{
    const bool marked = selected || inSelectedRow || inSelectedColumn;
    return {marked ? ColorUtils::getGridBorderColor(context) : QColor::fromRgba(material::grey300), selected ? 2 : 1};
}

QColor CellUtils::getCellBackgroundColor(
    const QWidget *context, bool inSelectedColumn, bool disabled, bool inSelectedRow, bool selected)
{
    // This has to precede the next test, which would give a selected disabled cell the grid
    // background. A disabled cell merely in the selected row or column still gets that background.
    if (selected && disabled)
        return QColor::fromRgba(material::grey200);
    if (selected || inSelectedRow || inSelectedColumn)
        return ColorUtils::getGridBackground(context);
    if (disabled)
        return QColor::fromRgba(material::grey50);
    return Qt::white;
}

} // namespace tabulon
