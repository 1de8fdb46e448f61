#pragma once

// Driving the grid's headers as a person does: clicks on row numbers and column headers, their
// menus opened and picked from, a column border dragged; and the page's header callbacks
// recorded and answered as told.

#include "data_editor/viewer/grid_header_menu.h"
#include "data_editor/viewer/grid_headers.h"
#include "data_editor/viewer/grid_test_driver.h"
#include "ui_kit/confirm_dialog.h"
#include "utils/logger.h"

#include <QPushButton>

#include <chrono>
#include <functional>

namespace tabulon::test {

inline QPoint rowHeaderCentre(const SheetGrid &grid, int row)
{
    const std::optional<QRect> header = grid.rowHeaders()->headerRect(row);
    EXPECT_TRUE(header) << "row " << row << " has no header shown";
    // Left of the centre: clear of the selected row's button.
    return header ? QPoint(header->left() + 10, header->center().y()) : QPoint();
}

inline QPoint columnHeaderCentre(const SheetGrid &grid, int column)
{
    const std::optional<QRect> header = grid.columnHeaders()->headerRect(column);
    EXPECT_TRUE(header) << "column " << column << " has no header shown";
    return header ? QPoint(header->left() + 12, header->center().y()) : QPoint();
}

inline void clickRowHeader(SheetGrid &grid, int row, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(grid.rowHeaders(), button, {}, rowHeaderCentre(grid, row));
}

inline void clickColumnHeader(SheetGrid &grid, int column, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(grid.columnHeaders(), button, {}, columnHeaderCentre(grid, column));
}

// A click and the double click that follows it, as the platform delivers them.
inline void doubleClickColumnHeader(SheetGrid &grid, int column)
{
    clickColumnHeader(grid, column);
    QTest::mouseDClick(grid.columnHeaders(), Qt::LeftButton, {}, columnHeaderCentre(grid, column));
}

// A click on the menu button of the selected row or column.
inline void clickRowMenuButton(SheetGrid &grid, int row)
{
    const std::optional<QRect> button = grid.rowHeaders()->menuButtonRect(row);
    ASSERT_TRUE(button) << "row " << row << " shows no menu button";
    QTest::mouseClick(grid.rowHeaders(), Qt::LeftButton, {}, button->center());
}

inline void clickColumnMenuButton(SheetGrid &grid, int column)
{
    const std::optional<QRect> button = grid.columnHeaders()->menuButtonRect(column);
    ASSERT_TRUE(button) << "column " << column << " shows no menu button";
    QTest::mouseClick(grid.columnHeaders(), Qt::LeftButton, {}, button->center());
}

// Selects the column by a click and waits for the double-click interval to let it act.
inline void selectColumn(SheetGrid &grid, int column)
{
    clickColumnHeader(grid, column);
    EXPECT_TRUE(runUntil([&] { return grid.state()->selectedColumn() == column; }));
}

// Presses the column's resize handle, moves by each step in turn and releases.
inline void dragColumnBorder(SheetGrid &grid, int column, const QList<int> &steps)
{
    const std::optional<QRect> handle = grid.columnHeaders()->resizeHandleRect(column);
    ASSERT_TRUE(handle);
    QPoint at = handle->center();
    QTest::mousePress(grid.columnHeaders(), Qt::LeftButton, {}, at);
    for (const int step : steps) {
        at += QPoint(step, 0);
        QTest::mouseMove(grid.columnHeaders(), at);
    }
    QTest::mouseRelease(grid.columnHeaders(), Qt::LeftButton, {}, at);
}

// The header menu open now; nullptr when none is.
inline GridHeaderMenu *openHeaderMenu()
{
    return qobject_cast<GridHeaderMenu *>(QApplication::activePopupWidget());
}

// The texts of a menu's entries, "--" for a divider.
inline QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

// The object names of a menu's entries, "--" for a divider.
inline QStringList menuEntryNames(const QMenu *menu)
{
    QStringList names;
    for (const QAction *action : menu->actions())
        names << (action->isSeparator() ? QStringLiteral("--") : action->objectName());
    return names;
}

// Picks the entry of the open header menu, as a click on it does: the menu closes, the entry acts.
inline void pickHeaderMenuEntry(const char *entry)
{
    GridHeaderMenu *menu = openHeaderMenu();
    ASSERT_NE(menu, nullptr) << "no header menu open";
    QAction *action = menu->findChild<QAction *>(QLatin1String(entry));
    ASSERT_NE(action, nullptr) << "no entry " << entry;
    menu->close();
    action->trigger();
}

// Closes the open header menu, if any, and makes the grid's window active again (on offscreen a
// closed popup leaves no window active).
inline void closeHeaderMenu(SheetGrid &grid)
{
    if (GridHeaderMenu *menu = openHeaderMenu())
        menu->close();
    QCoreApplication::processEvents();
    grid.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&grid));
}

// The confirmation shown over the grid; nullptr when none is.
inline ConfirmDialog *shownConfirmation(const SheetGrid &grid)
{
    for (ConfirmDialog *dialog : grid.findChildren<ConfirmDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Answers the confirmation with its button ("confirmButton" or "cancelButton") once it shows.
inline void answerConfirmation(SheetGrid &grid, const char *button)
{
    ASSERT_TRUE(runUntil([&] { return shownConfirmation(grid) != nullptr; })) << "no confirmation shown";
    auto *push = shownConfirmation(grid)->findChild<QPushButton *>(QLatin1String(button));
    ASSERT_NE(push, nullptr);
    QTest::mouseClick(push, Qt::LeftButton);
}

// Whether a logged line ends with the text.
inline bool logged(const QString &text)
{
    for (const QString &line : Logger::debugMessages()) {
        if (line.endsWith(text))
            return true;
    }
    return false;
}

// One call of a header callback: its name ("onRowRemoved", …), the index and, for moves, the
// direction; for onColumnWidthChanged the width as the direction.
struct HeaderCall {
    QString callback;
    int index = 0;
    QString direction{};

    bool operator==(const HeaderCall &) const = default;
};

inline void PrintTo(const HeaderCall &call, std::ostream *out)
{
    *out << call.callback.toStdString() << "(" << call.index;
    if (!call.direction.isEmpty())
        *out << ", " << call.direction.toStdString();
    *out << ")";
}

} // namespace tabulon::test

namespace tabulon {

inline void PrintTo(const HeaderTarget &target, std::ostream *out)
{
    *out << "{" << target.index << ", " << (target.name ? target.name->toStdString() : std::string("none"))
         << (target.after ? ", after" : "") << "}";
}

} // namespace tabulon

namespace tabulon::test {

inline QCoro::Task<> answerHeaderCall(bool fail, std::function<void()> during, int *answered)
{
    // The page asks, writes and reloads: the grid waits meanwhile.
    co_await delay(std::chrono::milliseconds(10));
    if (during)
        during();
    ++*answered;
    if (fail)
        throw std::runtime_error("refused by the page");
}

// Records the grid's header callbacks and answers each after a short wait: with a failure when
// `fail`, having run `during` first (a page handing over new models) when set.
struct HeaderCallRecorder {
    QList<HeaderCall> calls;
    // What each call of a menu's operation acted on, in order.
    QList<HeaderTarget> targets;
    int answered = 0;
    bool fail = false;
    std::function<void()> during;

    using IndexCallback = std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)>;
    using MoveCallback =
        std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion)>;

    IndexCallback indexCallback(const char *name)
    {
        return [this, name = QLatin1String(name)](SheetList, std::shared_ptr<Sheet>, HeaderTarget target,
                   GridCompletion) {
            calls.append({name, target.index});
            targets.append(target);
            return answerHeaderCall(fail, during, &answered);
        };
    }

    MoveCallback moveCallback(const char *name)
    {
        return [this, name = QLatin1String(name)](SheetList, std::shared_ptr<Sheet>, HeaderTarget target,
                   QString direction, GridCompletion) {
            calls.append({name, target.index, direction});
            targets.append(target);
            return answerHeaderCall(fail, during, &answered);
        };
    }

    // Every header callback of the grid's parameters, recording into this.
    void install(SheetGridParams &params)
    {
        params.onRowRemoved = indexCallback("onRowRemoved");
        params.onColumnAdded = indexCallback("onColumnAdded");
        params.onVirtualColumnAdded = indexCallback("onVirtualColumnAdded");
        params.onColumnEdited = indexCallback("onColumnEdited");
        params.onColumnDeleted = indexCallback("onColumnDeleted");
        params.onColumnMoved = moveCallback("onColumnMoved");
        params.onVirtualColumnMoved = moveCallback("onVirtualColumnMoved");
        params.onColumnWidthChanged = [this](std::shared_ptr<Sheet>, int column, double width) {
            calls.append({QStringLiteral("onColumnWidthChanged"), column, QString::number(width)});
            return answerHeaderCall(false, {}, &answered);
        };
    }

    // Waits until `count` calls were answered.
    bool waitForAnswers(int count)
    {
        return runUntil([&] { return answered >= count; });
    }
};

// A grid shown with recorded header callbacks (and the cell recorder of GridTest).
class GridHeaderTest : public GridTest {
public:
    void showWithHeaders(std::shared_ptr<Sheet> sheet, QSize size = QSize(1280, 800))
    {
        model = std::move(sheet);
        SheetGridParams params{.sheet = model, .sheets = {model}, .onCellChanged = recorder.callback()};
        params.onCellSelected = [this](const QString &key) { selections << key; };
        headerCalls.install(params);
        grid = showGrid(std::move(params), size);
    }

    // Hands the grid a new model, as the tabs editor does after the page reloaded.
    void handOver(std::shared_ptr<Sheet> sheet)
    {
        grid->updateSheet(sheet, {sheet}, std::nullopt);
    }

    HeaderCallRecorder headerCalls;
    QStringList selections;
};

} // namespace tabulon::test
