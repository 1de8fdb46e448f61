#pragma once

// Finding a screen's widgets by object name, as the screens' tests drive them.

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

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

} // namespace tabulon::test
