/*
 * Works out where the row and column header menus open and builds those menus as self-deleting
 * QMenu objects. The position functions are pure arithmetic: they start from the header's
 * rectangle if there is one, else from the grid's, and move the menu when it would pass the right
 * or bottom edge. The clamp functions are a separate step that bounds a point on both axes. For
 * the menus, a static factory creates the object and addEntry stores each entry's colour as a
 * property on its action. initStyleOption reads that property back when the entry is drawn, so an
 * action added without addEntry keeps the style's own colours.
 */
#include "data_editor/viewer/grid_header_menu.h"

#include "data_editor/viewer/sheet_grid_state.h"
#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QAction>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

// The fit and clamp arithmetic uses these four sizes in place of the menu's real size, so they
// have to follow any change to the entries' height or number.
constexpr int kRowMenuWidth = 150;
constexpr int kRowMenuHeight = 60;
constexpr int kColumnMenuWidth = 200;
constexpr int kColumnMenuHeight = 160;
// Below a header: its height and a gap of 5.
constexpr int kBelowHeader = SheetGridState::kHeaderHeight + 5;

// The key under which addEntry writes the colour and entryColor reads it; both must use this same
// constant.
const char *kColorProperty = "entryColor";

// Left of the window's right edge by `margin` when a menu `width` wide would pass it.
int fitRight(int x, int width, int margin, QSize window)
{
    // A menu that ends exactly on the right edge still fits. With a window 200 wide, x = 60 and
    // width 150 reach 210, so x becomes 200 - 160 = 40, which leaves 10 free at the right.
    return x + width > window.width() ? window.width() - margin : x;
}

int clampTo(int value, int high)
{
    // The outer max wins when `high` is negative, that is when the window is smaller than the
    // menu: the result is then 0 and the menu's top left corner stays in view. std::clamp would
    // not allow such bounds.
    return std::max(0, std::min(value, high));
}

} // namespace

std::optional<QPoint> rowMenuPositionFromIcon(
    std::optional<QRect> header, std::optional<QRect> grid, int rowsBelowFirst, QSize window, int rowHeaderWidth)
{
    if (!header && !grid)
        return std::nullopt;
    // The header is preferred because it gives the row's real place; the check above ensures that
    // the grid is there when the header is not.
    const int x0 = header ? header->left() : grid->left();
    const int x = fitRight(x0 + rowHeaderWidth + 10, kRowMenuWidth, 160, window);
    int y = 0;
    if (header) {
        // Example: a header top of 500 gives y = 537. In a window 580 high the menu would end at
        // 597, so y becomes 435 and the menu ends at 495, 5 above the header.
        y = header->top() + kBelowHeader;
        if (y + kRowMenuHeight > window.height())
            y = header->top() - 65;
    } else {
        // Rebuilds the row's top from the grid: past the column header band, then one row height
        // for each row below the first, and from there the same drop as under a real header.
        y = grid->top() + SheetGridState::kHeaderHeight + rowsBelowFirst * SheetGridState::kRowHeight + kBelowHeader;
        if (y + kRowMenuHeight > window.height())
            y -= 65;
    }
    return QPoint(x, y);
}

QPoint clampRowMenuPosition(QPoint position, QSize window)
{
    // Also catches negative places. A header top of 20 in a window 100 high gives 57, which does
    // not fit, then 20 - 65 = -45; the clamp turns that into 0.
    return {clampTo(position.x(), window.width() - kRowMenuWidth), clampTo(position.y(), window.height() - kRowMenuHeight)};
}

std::optional<QPoint> columnMenuPositionFromIcon(std::optional<QRect> header, std::optional<QRect> grid,
    double columnLeftInView, QSize window, int rowHeaderWidth)
{
    if (!header && !grid)
        return std::nullopt;
    // A header's left edge already includes the row numbers' strip and the scroll offset; the
    // grid's does not, so both are added here. With the grid at 0, a strip of 50 and a column at
    // 119.6 in the view, x0 is 0 + 50 + 120 = 170.
    const int x0 = header ? header->left() : grid->left() + rowHeaderWidth + int(std::lround(columnLeftInView));
    // The margin of 210 is the menu's width plus 10, so a corrected menu stays 10 clear of the
    // window's right edge.
    const int x = fitRight(x0 + 10, kColumnMenuWidth, 210, window);
    int y = 0;
    if (header) {
        y = header->top() + kBelowHeader;
        if (y + kColumnMenuHeight > window.height())
            y = header->top() - 165;
    } else {
        y = grid->top() + kBelowHeader;
        if (y + kColumnMenuHeight > window.height())
            y -= 165;
    }
    return QPoint(x, y);
}

QPoint clampColumnMenuPosition(QPoint position, QSize window)
{
    return {clampTo(position.x(), window.width() - kColumnMenuWidth),
        clampTo(position.y(), window.height() - kColumnMenuHeight)};
}

GridHeaderMenu::GridHeaderMenu(QWidget *parent) : QMenu(parent)
{
    // The menu deletes itself when it closes, so it must be created with new, as the factories do,
    // and a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // Entries 48 high: the icon, an 8-px gap, the text; the divider 16 high.
    setLook(this, Look::GridHeaderMenu);
}

QAction *GridHeaderMenu::addEntry(const char *name, const char *icon, const QString &text, const QColor &color)
{
    // The colour is drawn into the icon here, once; the text gets it at each painting through
    // initStyleOption.
    QAction *action = addAction(QIcon(lineIcon(icon, color, 16)), text);
    // The characters are copied into the object name, so `name` need only live for this call.
    // columnMenu relies on that with its temporary byte array.
    action->setObjectName(QLatin1String(name));
    action->setProperty(kColorProperty, color);
    return action;
}

GridHeaderMenu *GridHeaderMenu::rowMenu(QWidget *parent)
{
    auto *menu = new GridHeaderMenu(parent);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->addEntry("remove_row", line_icons::bin, tr2(QStringLiteral("Remove Row"), QStringLiteral("Supprimer la ligne")), QColor::fromRgba(material::red));
    return menu;
}

QString GridHeaderMenu::columnMenuEntryName(ColumnMenuEntry entry)
{
    // There is no default case, so a compiler can warn about an entry without a name; the return
    // after the switch covers values outside the enumeration.
    switch (entry) {
    case ColumnMenuEntry::addVirtualColumnBefore:
        return QStringLiteral("add_virtual_column_before");
    case ColumnMenuEntry::addVirtualColumnAfter:
        return QStringLiteral("add_virtual_column_after");
    case ColumnMenuEntry::moveVirtualColumnLeft:
        return QStringLiteral("move_virtual_column_left");
    case ColumnMenuEntry::moveVirtualColumnRight:
        return QStringLiteral("move_virtual_column_right");
    case ColumnMenuEntry::divider:
        return {};
    case ColumnMenuEntry::addColumnBefore:
        return QStringLiteral("add_column_before");
    case ColumnMenuEntry::addColumnAfter:
        return QStringLiteral("add_column_after");
    case ColumnMenuEntry::editColumn:
        return QStringLiteral("edit_column");
    case ColumnMenuEntry::moveColumnLeft:
        return QStringLiteral("move_column_left");
    case ColumnMenuEntry::moveColumnRight:
        return QStringLiteral("move_column_right");
    case ColumnMenuEntry::deleteColumn:
        return QStringLiteral("delete_column");
    }
    return {};
}

// Entries appear in the order of the list, with nothing sorted or filtered; an empty list gives a
// menu without actions.
GridHeaderMenu *GridHeaderMenu::columnMenu(const QList<ColumnMenuEntry> &entries, QWidget *parent)
{
    auto *menu = new GridHeaderMenu(parent);
    menu->setObjectName(QStringLiteral("columnMenu"));
    const QColor grey = QColor::fromRgba(material::grey800);
    const QString moveLeft = tr2(QStringLiteral("Move Left"), QStringLiteral("Déplacer à gauche"));
    const QString moveRight = tr2(QStringLiteral("Move Right"), QStringLiteral("Déplacer à droite"));
    for (const ColumnMenuEntry entry : entries) {
        const QByteArray name = columnMenuEntryName(entry).toLatin1();
        QAction *action = nullptr;
        switch (entry) {
        case ColumnMenuEntry::divider:
            menu->addSeparator();
            // Goes on with the next entry of the loop, past setData below: `action` is still null
            // here and a divider carries no data.
            continue;
        case ColumnMenuEntry::addVirtualColumnBefore:
            action = menu->addEntry(name, line_icons::addColumnBefore,
                tr2(QStringLiteral("Add Virtual Column Before"), QStringLiteral("Ajouter une colonne virtuelle avant")),
                QColor::fromRgba(material::purple));
            break;
        case ColumnMenuEntry::addVirtualColumnAfter:
            action = menu->addEntry(name, line_icons::addColumnAfter,
                tr2(QStringLiteral("Add Virtual Column After"), QStringLiteral("Ajouter une colonne virtuelle après")),
                QColor::fromRgba(material::purple));
            break;
        case ColumnMenuEntry::moveVirtualColumnLeft:
            action = menu->addEntry(name, line_icons::arrowLeft, moveLeft, QColor::fromRgba(material::purple));
            break;
        case ColumnMenuEntry::moveVirtualColumnRight:
            action = menu->addEntry(name, line_icons::arrowRight, moveRight, QColor::fromRgba(material::purple));
            break;
        case ColumnMenuEntry::addColumnBefore:
            action = menu->addEntry(name, line_icons::addColumnBefore,
                tr2(QStringLiteral("Add Column Before"), QStringLiteral("Ajouter une colonne avant")), grey);
            break;
        case ColumnMenuEntry::addColumnAfter:
            action = menu->addEntry(name, line_icons::addColumnAfter,
                tr2(QStringLiteral("Add Column After"), QStringLiteral("Ajouter une colonne après")), grey);
            break;
        case ColumnMenuEntry::editColumn:
            action = menu->addEntry(
                name, line_icons::pencil, tr2(QStringLiteral("Edit Column"), QStringLiteral("Modifier la colonne")), grey);
            break;
        case ColumnMenuEntry::moveColumnLeft:
            action = menu->addEntry(name, line_icons::arrowLeft, moveLeft, grey);
            break;
        case ColumnMenuEntry::moveColumnRight:
            action = menu->addEntry(name, line_icons::arrowRight, moveRight, grey);
            break;
        case ColumnMenuEntry::deleteColumn:
            action = menu->addEntry(
                name, line_icons::bin, tr2(QStringLiteral("Delete Column"), QStringLiteral("Supprimer la colonne")), QColor::fromRgba(material::red));
            break;
        }
        // Each case that ends in break has set `action`. A new entry needs a case of its own
        // above, or this would use a null pointer.
        action->setData(int(entry));
    }
    return menu;
}

QColor GridHeaderMenu::entryColor(const QAction *action)
{
    // A null action, or one without the property such as a separator, gives an invalid colour,
    // which initStyleOption takes as "leave the palette alone".
    return action ? action->property(kColorProperty).value<QColor>() : QColor();
}

void GridHeaderMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    // The base class goes first because it fills the whole option, palette included; a colour set
    // before it would be lost.
    QMenu::initStyleOption(option, action);
    const QColor color = entryColor(action);
    // An entry that does not apply is drawn as the platform draws disabled entries, whatever its
    // colour: the style greys its text and its icon.
    if (!color.isValid() || !action || !action->isEnabled())
        return;
    // setColor without a colour group changes the active, inactive and disabled groups alike,
    // which is why disabled entries must have returned above. Three roles are set because styles
    // differ in the one they use for menu text.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        option->palette.setColor(role, color);
}

} // namespace tabulon
