#pragma once

#include <QByteArray>

#include <simdjson.h>

namespace tabulon {

// The on-demand parser reads a little past the end of its text: a buffer with that room is read
// in place, any other is copied once into `copy`, which must outlive the returned view.
inline simdjson::padded_string_view paddedJsonText(const QByteArray &bytes, simdjson::padded_string &copy)
{
    if (std::size_t(bytes.capacity()) >= std::size_t(bytes.size()) + simdjson::SIMDJSON_PADDING)
        return simdjson::padded_string_view(bytes.constData(), std::size_t(bytes.size()), std::size_t(bytes.capacity()));
    copy = simdjson::padded_string(bytes.constData(), std::size_t(bytes.size()));
    return copy;
}

} // namespace tabulon
