#pragma once

#include "checksums.h"
#include "json_fields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

struct ServiceConfig;

// Rows of texts as a request sends them, held compactly: every cell's text in one buffer with its
// end, and each row's end as a count of cells. A body of millions of short cells takes little more
// than its own size here, where a tree of JSON values takes fifteen times it.
class CompactRows {
public:
    std::size_t size() const { return m_rowEnds.size(); }
    bool empty() const { return m_rowEnds.empty(); }
    // Row i's texts, copied into row (whose strings keep their memory from one call to the next).
    void copyRow(std::size_t i, Row &row) const;
    // Every row, as a matrix (for the callers that change rows in place).
    Matrix toMatrix() const;
    // Row i's number of cells, and its cell c (c < width(i)).
    std::size_t width(std::size_t i) const { return m_rowEnds[i] - (i == 0 ? 0 : m_rowEnds[i - 1]); }
    std::string_view cell(std::size_t i, std::size_t c) const
    {
        const std::size_t at = (i == 0 ? 0 : m_rowEnds[i - 1]) + c;
        const std::size_t begin = at == 0 ? 0 : m_cellEnds[at - 1];
        return std::string_view(m_text).substr(begin, m_cellEnds[at] - begin);
    }
    // The memory held, in bytes.
    std::size_t bytes() const;

    void reserve(std::size_t textBytes, std::size_t cells);
    // No rows, the memory kept.
    void clear();
    void addCell(std::string_view text);
    void endRow();

private:
    std::string m_text;
    std::vector<std::uint32_t> m_cellEnds; // end of each cell's text in m_text
    std::vector<std::uint32_t> m_rowEnds;  // end of each row's cells in m_cellEnds
};

// The member `key` of a JSON body, a list of lists of texts, read straight into compact rows
// without a tree: in one pass, in time linear in the body, every other member checked for syntax
// and left. Rows over --max-columns cells or cells over --max-cell-bytes are refused as they come.
// reserve is called first with the memory the rows may take, and may refuse by throwing. Throws
// ApiError 400 (malformed JSON, not UTF-8, nested over 32 levels, the member missing or not such a
// list, a limit passed).
CompactRows readRows(std::string_view body, const char *key, const ServiceConfig &config,
                     const std::function<void(std::size_t)> &reserve = {});

// A JSON body read in one pass: its member `key` (the last one, when repeated), if a list, into
// compact rows, with no limit checked, so that the caller checks in its own order; everything
// else into a tree, as Json::parse gives it, with that member null in it.
struct BodyWithRows {
    Json rest;
    bool rowsRead = false;    // the member was a list, now in rows
    bool rowsAreTexts = true; // and every item of it a list of texts
    CompactRows rows;
};
// Throws ApiError 400 "The body is not valid JSON" as fields::parse does; the caller checks the
// nesting first (fields::estimateParsedSize).
BodyWithRows readBodyWithRows(std::string_view body, const char *key);

// A batch's operations as the JSON library parses them, except that an operation's member
// "rows", when a list of lists of texts, may be held apart: every such member's rows one after
// the other in `rows`, and the operation's object without the member.
struct BatchBody {
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    Json operations = Json::array();
    // Per operation: where its rows lie in `rows`, when held apart.
    std::vector<std::optional<Span>> rowsOf;
    CompactRows rows;

    // Appends rows to `rows`; their place there.
    Span add(const Matrix &matrix);
};

// The body read straight from its bytes when it has the shape clients send: an object whose one
// member "operations" is a list of objects, each member of those a text, an integer, true, false,
// null or a list of texts, and "rows" a list of lists of texts (or null). nullopt for any other
// text, valid JSON or not: the caller then parses it as usual and judges it as before.
std::optional<BatchBody> readBatchBody(std::string_view body);

} // namespace tabulon::service
