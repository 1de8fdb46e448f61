#pragma once

// Saves a picture of what a test shows under build/screenshots/<suite>.<test>/<name>.png, to be
// looked at after a run; nothing compares them. Needs no widgets (service tests use it for the
// pages of a PDF).

#include <QDir>
#include "support/build_paths.h"
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

namespace tabulon::test {

// The file written for `name` in the running test, or an empty text when it could not be saved.
inline QString saveScreenshotImage(const QImage &image, const QString &name)
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    QString folder = info ? QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())
                          : QStringLiteral("outside-tests");
    folder.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QDir dir(tabulon::test::screenshotDir() + QStringLiteral("/") + folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return {};
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

} // namespace tabulon::test
