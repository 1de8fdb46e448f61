#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tabulon::service {

// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 256;

// A JPEG thumbnail of a JPEG or PNG picture, longest side at most kThumbnailSide (never
// enlarged); nullopt for other files or pictures that cannot be decoded. Thread-safe.
std::optional<std::string> makeThumbnail(std::string_view bytes, const std::string &mimeType);

} // namespace tabulon::service
