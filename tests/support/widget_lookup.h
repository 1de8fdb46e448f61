#pragma once

// Finding a screen's widgets by object name, as the screens' tests drive them.

#include "support/run_task.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

namespace tabulon::test {

// The descendant of `root` with the object name and type; nullptr, with a test failure, when
// there is none.
template <typename T = QWidget>
T *findWidget(const QWidget &root, const char *name)
{
    auto *widget = root.findChild<T *>(QLatin1String(name));
    if (!widget)
        ADD_FAILURE() << "no widget " << name;
    return widget;
}

// Whether that widget would show with `root` (false, with a test failure, when there is none).
inline bool widgetShown(const QWidget &root, const char *name)
{
    const auto *widget = findWidget(root, name);
    return widget && widget->isVisibleTo(&root);
}

// Clicks the widget's centre after scrolling it into view, as a person does: the click lands where
// the window shows it. A test failure when it is missing or hidden.
inline void clickInView(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
            scroll->ensureWidgetVisible(widget);
            QCoreApplication::processEvents();
        }
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

// Types the text into the line edit of that name under `root`, over what it holds; an empty text
// clears it.
inline void typeInto(QWidget &root, const char *name, const QString &text)
{
    auto *field = findWidget<QLineEdit>(root, name);
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// The text of the label of that name under `root` while it shows (a field's message); none while
// it is hidden.
inline std::optional<QString> message(QWidget &root, const char *name)
{
    auto *label = findWidget<QLabel>(root, name);
    if (!label || !label->isVisible())
        return std::nullopt;
    return label->text();
}

// Opens the drop-down and clicks the entry whose text is `text`, as a person picks it.
inline void chooseEntry(QComboBox &combo, const QString &text)
{
    const int row = combo.findText(text);
    ASSERT_GE(row, 0) << "no entry " << text.toStdString();
    combo.showPopup();
    QAbstractItemView *view = combo.view();
    ASSERT_TRUE(runUntil([&] { return view->isVisible(); }));
    const QModelIndex index = combo.model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QCoreApplication::processEvents();
}

} // namespace tabulon::test
