/*
 * Names a file's type by trying ever weaker evidence: fixed box signatures, then the MIME
 * database, then the share of high bytes. typeOf runs the whole chain, while signatureType stops
 * before the last step and so leaves plain text without a type. Nothing is kept between calls.
 */
#include "widgets/files/mime_detector.h"

#include <QMimeDatabase>

#include <array>
#include <cstring>

namespace tabulon {

namespace {

struct BoxSignature {
    const char *bytes; // bytes 4 to 11
    const char *type;
};

constexpr std::array<BoxSignature, 2> kBoxSignatures{{
    {"ftypM4A ", "audio/mp4"},
    {"ftypqt  ", "video/mp4"},
}};
// The 4 bytes skipped plus the 8 compared; shorter input must not reach the memcmp.
constexpr qsizetype kBoxSignatureLength = 12;

bool isGuess(const QString &type)
{
    return type == QLatin1String("application/octet-stream") || type == QLatin1String("text/plain")
           || type == QLatin1String("application/x-zerosize");
}

} // namespace

std::optional<QString> MimeDetector::signatureType(const QByteArray &bytes)
{
    if (bytes.size() >= kBoxSignatureLength) {
        for (const BoxSignature &signature : kBoxSignatures) {
            if (std::memcmp(bytes.constData() + 4, signature.bytes, 8) == 0)
                return QString::fromLatin1(signature.type);
        }
    }
    const QString type = QMimeDatabase().mimeTypeForData(bytes).name();
    if (type.isEmpty() || isGuess(type))
        return std::nullopt;
    return type;
}

QString MimeDetector::extensionOf(const QString &type)
{
    const QString extension = QMimeDatabase().mimeTypeForName(type).preferredSuffix();
    if (type.startsWith(QLatin1String("audio/")) && extension == QLatin1String("mpga"))
        return QStringLiteral("mp3");
    return extension;
}

std::optional<QString> MimeDetector::typeOf(const QByteArray &bytes)
{
    if (std::optional<QString> type = signatureType(bytes))
        return type;
    if (bytes.isEmpty())
        return std::nullopt;
    qsizetype high = 0;
    for (const char byte : bytes) {
        // char may be signed, in which case byte 0xE9 would compare as -23 and never count as
        // high.
        if (static_cast<unsigned char>(byte) > 127)
            ++high;
    }
    // Of 100 bytes, 9 high ones give 0.09 and "text"; 10 give 0.1, which is not below the limit,
    // and no type. Empty input has returned above, so the divisor is not zero.
    if (double(high) / double(bytes.size()) < 0.1)
        return QStringLiteral("text");
    return std::nullopt;
}

} // namespace tabulon
