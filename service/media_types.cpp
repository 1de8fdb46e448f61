/*
 * Recognises a file's type by comparing its first bytes with known signatures, and maps MIME types
 * to file name extensions. Both functions are stateless chains of tests that end in a general
 * fallback, so a type added to the first needs a line in the second, or its files are named "bin".
 */
#include "media_types.h"

namespace tabulon::service {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    // substr() stops at the end, so input shorter than the prefix compares unequal.
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string detectMimeType(std::string_view bytes)
{
    using namespace std::string_view_literals;
    if (startsWith(bytes, "\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n"sv))
        return "image/png";
    if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv))
        return "image/gif";
    // RIFF also wraps other formats, such as WAV; the tag at bytes 8 to 11 decides.
    if (startsWith(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
        return "image/webp";
    if (startsWith(bytes, "BM"sv) && bytes.size() > 14)
        return "image/bmp";
    if (startsWith(bytes, "%PDF-"sv))
        return "application/pdf";
    if (startsWith(bytes, "PK\x03\x04"sv))
        return "application/zip";
    return "application/octet-stream";
}

std::string extensionFor(const std::string &mimeType)
{
    if (mimeType == "image/jpeg")
        return "jpg";
    if (mimeType == "image/png")
        return "png";
    if (mimeType == "image/gif")
        return "gif";
    if (mimeType == "image/webp")
        return "webp";
    if (mimeType == "image/bmp")
        return "bmp";
    if (mimeType == "application/pdf")
        return "pdf";
    if (mimeType == "application/zip")
        return "zip";
    return "bin";
}

} // namespace tabulon::service
