#pragma once

// Driving the sheet tabs editor as a person does: clicks on tabs, their drop-down buttons and the
// bar's buttons, the tab menu opened and picked from, its confirmation answered.

#include "data_editor/sheet_tabs_editor.h"
#include "support/run_task.h"
#include "ui_kit/confirm_dialog.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tabulon::test {

// The tab menu open now; nullptr when none is.
inline QMenu *openTabMenu()
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && menu->objectName() == QLatin1String("tabMenu") ? menu : nullptr;
}

// The object names of the menu's entries.
inline QStringList tabMenuEntryNames(const QMenu *menu)
{
    QStringList names;
    if (menu) {
        for (const QAction *action : menu->actions())
            names << action->objectName();
    }
    return names;
}

// A right click on the tab's label; the menu it opens.
inline QMenu *rightClickTab(SheetTabsEditor &editor, int index)
{
    QTest::mouseClick(editor.tabBar(), Qt::RightButton, {}, editor.tabBar()->tabRect(index).topLeft() + QPoint(14, 14));
    EXPECT_TRUE(runUntil([] { return openTabMenu() != nullptr; })) << "no tab menu for tab " << index;
    return openTabMenu();
}

// A click on the tab's drop-down button; the menu it opens.
inline QMenu *clickTabMenuButton(SheetTabsEditor &editor, int index, Qt::MouseButton button = Qt::LeftButton)
{
    QToolButton *dropDown = editor.tabMenuButton(index);
    EXPECT_NE(dropDown, nullptr) << "tab " << index << " has no drop-down button";
    if (!dropDown)
        return nullptr;
    QTest::mouseClick(dropDown, button);
    EXPECT_TRUE(runUntil([] { return openTabMenu() != nullptr; })) << "no tab menu for tab " << index;
    return openTabMenu();
}

// Closes the open tab menu, if any, and makes the editor's window active again (on offscreen a
// closed popup leaves no window active).
inline void closeTabMenu(SheetTabsEditor &editor)
{
    if (QMenu *menu = openTabMenu())
        menu->close();
    QCoreApplication::processEvents();
    editor.window()->activateWindow();
}

// Picks the entry of the open tab menu, as a click on it does: the menu closes, the entry acts.
inline void pickTabMenuEntry(SheetTabsEditor &editor, const char *entry)
{
    QMenu *menu = openTabMenu();
    ASSERT_NE(menu, nullptr) << "no tab menu open";
    QAction *action = menu->findChild<QAction *>(QLatin1String(entry));
    ASSERT_NE(action, nullptr) << "no entry " << entry;
    menu->close();
    editor.window()->activateWindow();
    action->trigger();
}

// The confirmation shown over the editor; nullptr when none is.
inline ConfirmDialog *confirmationOver(const QWidget &root)
{
    for (ConfirmDialog *dialog : root.window()->findChildren<ConfirmDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Answers the confirmation with its button ("confirmButton" or "cancelButton") once it shows.
inline void answerConfirmationOver(const QWidget &root, const char *button)
{
    ASSERT_TRUE(runUntil([&] { return confirmationOver(root) != nullptr; })) << "no confirmation shown";
    auto *push = confirmationOver(root)->findChild<QPushButton *>(QLatin1String(button));
    ASSERT_NE(push, nullptr);
    QTest::mouseClick(push, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return confirmationOver(root) == nullptr; }));
}

} // namespace tabulon::test
