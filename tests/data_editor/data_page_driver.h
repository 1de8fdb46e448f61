#pragma once

// Driving the data management page as a person does: its grid clicked as the grid's tests click
// it (grid_header_driver.h), keys sent to whatever holds the keyboard at that moment (never to a
// widget picked by the test).

#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/grid_header_driver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace tabulon::test {

inline SheetGrid *gridOf(DataRoute *page)
{
    return page->getEditorState().currentGrid();
}

// The widget that holds the keyboard; the test fails without one.
inline QWidget *keyboardHolder()
{
    QWidget *focus = QApplication::focusWidget();
    EXPECT_NE(focus, nullptr) << "no widget holds the keyboard";
    return focus;
}

// One key, to whatever holds the keyboard at that moment.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWidget *focus = keyboardHolder())
        QTest::keyClick(focus, key, modifiers);
}

// The text typed one character at a time, each to whatever holds the keyboard then (the first one
// may move the keyboard to a field). ASCII only.
inline void typeKeys(const QString &text)
{
    for (const QChar c : text) {
        if (QWidget *focus = keyboardHolder())
            QTest::keyClick(focus, c.toLatin1());
    }
}

// The edit of the cell open and shown over it, its field holding the keyboard or not.
inline bool waitForEdit(SheetGrid &grid, int row, int column, bool focused)
{
    return runUntil([&] {
        QLineEdit *field = grid.state()->editingField();
        return grid.state()->editingCell() == cellKey(row, column) && grid.editOverlay()->isVisible() && field
            && field->hasFocus() == focused;
    });
}

inline bool waitForNoEdit(SheetGrid &grid)
{
    return runUntil([&] { return !grid.state()->editingCell(); });
}

// The edit of the cell ended: Enter commits and goes to the cell below, whose edit may open.
inline bool waitForEditLeaving(SheetGrid &grid, int row, int column)
{
    return runUntil([&] { return grid.state()->editingCell() != cellKey(row, column); });
}

// The reason shown under the edit's field; empty when none shows.
inline QString editErrorShown(SheetGrid &grid)
{
    QLabel *label = grid.editOverlay()->errorLabel();
    return label->isVisible() ? label->text() : QString();
}

} // namespace tabulon::test
