#pragma once

// The type of a file found from its bytes alone, never from a name: two signatures of MP4 boxes
// first (bytes 4 to 11; the first four hold the box's length), then the platform's MIME database.
// What the database only guesses (any bytes, text, an empty file) counts as no type, so that the
// caller's text rule decides. Screens library.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tabulon {

class MimeDetector {
public:
    MimeDetector() = delete;

    // The type that a signature gives: "audio/mp4" for "ftypM4A ", "video/mp4" for "ftypqt  " at
    // bytes 4 to 11 (files of 12 bytes or more), else the database's answer unless it is
    // "application/octet-stream", "text/plain" or "application/x-zerosize".
    static std::optional<QString> signatureType(const QByteArray &bytes);
    // The usual extension of the type, without its dot; empty when it has none. An audio type's
    // "mpga" becomes "mp3".
    static QString extensionOf(const QString &type);
    // The signature's type; without one, "text" when fewer than a tenth of the bytes are above
    // 127. None for an empty file and for other bytes.
    static std::optional<QString> typeOf(const QByteArray &bytes);
};

} // namespace tabulon
