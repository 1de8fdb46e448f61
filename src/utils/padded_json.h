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

// The top object of a text, read in place by the thread's on-demand parser. Holds what the
// object's reading needs: it is read while this lives, and no other text of the thread is
// opened meanwhile.
class OnDemandObject {
public:
    // False when the text does not start as an object.
    bool open(const QByteArray &bytes)
    {
        thread_local simdjson::ondemand::parser parser;
        return parser.iterate(paddedJsonText(bytes, m_copy)).get(m_document) == simdjson::SUCCESS
            && m_document.get_object().get(m_object) == simdjson::SUCCESS;
    }

    simdjson::ondemand::object &object() { return m_object; }

    // True when the text goes on after the object.
    bool textAfter()
    {
        // OUT_OF_BOUNDS when nothing is left.
        const char *rest = nullptr;
        return m_document.current_location().get(rest) == simdjson::SUCCESS;
    }

private:
    simdjson::padded_string m_copy;
    simdjson::ondemand::document m_document;
    simdjson::ondemand::object m_object;
};

} // namespace tabulon
