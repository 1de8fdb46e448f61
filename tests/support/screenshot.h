#pragma once

// Screens' tests save what they show, so that a person can look at it after a run: a widget's
// grab() as PNG under build/screenshots/<suite>.<test>/<name>.png. Nothing compares them.
// Header-only: the support library links no widgets.

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace tabulon::test {

// The file written for `name` in the running test, or an empty text when it could not be saved.
inline QString saveScreenshotImage(const QImage &image, const QString &name)
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    QString folder = info ? QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())
                          : QStringLiteral("outside-tests");
    folder.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QDir dir(QStringLiteral(TABULON_SCREENSHOT_DIR "/") + folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return {};
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

// The widget as grab() shows it (one widget tree: popups and other windows are not in it).
inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    return saveScreenshotImage(widget->grab().toImage(), name);
}

} // namespace tabulon::test
