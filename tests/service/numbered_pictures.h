#pragma once

// Pictures for reports with many of them: each number gives a picture of its own, so that no two
// are the same to a cache or to the PDF.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <string>

namespace tabulon::test::report {

// A 1000 × 1000 PNG of its own for each number: a colour field with a mark where the number puts it.
inline std::string numberedPicture(int number)
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((number * 37) % 360, 90, 230));
    const int x = (number * 53) % 900, y = (number * 91) % 900;
    for (int row = y; row < y + 100; ++row)
        std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(row)) + x, 100, qRgb(number % 256, 40, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace tabulon::test::report
