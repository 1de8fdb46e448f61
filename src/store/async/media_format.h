#pragma once

// What a screen may ask of the store's media read, and the largest media file the media store
// copies.

#include "utils/service_limits.h"

#include <QString>
#include <QtGlobal>

namespace tabulon {

// A rendition of a media file; asking for none means the whole file.
enum class PictureFormat { thumbnail };

// The format's name as the service takes it ("thumbnail").
inline QString pictureFormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::thumbnail:
        break;
    }
    return QStringLiteral("thumbnail");
}

// 32 MiB. The media loop records a larger file as "Max size exceeded (32 Mb)" and never copies it.
inline constexpr qint64 maxSizeInBytes = service_limits::megabytes(service_limits::kMediaMaxMegabytes);
static_assert(maxSizeInBytes == 33554432);

} // namespace tabulon
