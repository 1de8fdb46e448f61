#pragma once

// Screens' tests save what they show, so that a person can look at it after a run: a widget's
// grab() as PNG under build/screenshots/<suite>.<test>/<name>.png. Nothing compares them.
// Header-only: the support library links no widgets.

#include "support/screenshot_image.h"

#include <QPixmap>
#include <QWidget>

namespace tabulon::test {

// The widget as grab() shows it (one widget tree: popups and other windows are not in it).
inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    return saveScreenshotImage(widget->grab().toImage(), name);
}

} // namespace tabulon::test
