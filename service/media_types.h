#pragma once

#include <string>
#include <string_view>

namespace tabulon::service {

// The MIME type recognised from a file's first bytes; "application/octet-stream" when unknown.
std::string detectMimeType(std::string_view bytes);
// The file name extension for a MIME type ("jpg", "png", …, else "bin").
std::string extensionFor(const std::string &mimeType);

} // namespace tabulon::service
