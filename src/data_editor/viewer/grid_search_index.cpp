#include "data_editor/viewer/grid_search_index.h"

#include "data_editor/viewer/sheet.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tabulon {

namespace {

constexpr int kMaxColumns = 127;

// Appends the text lower-cased in UTF-8. A 0 byte would end the entry early: it becomes a blank,
// which no word holds either.
void appendLowered(std::string &out, const QString &text)
{
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    const bool ascii = std::all_of(chars, chars + size, [](char16_t c) { return c < 0x80; });
    if (ascii) {
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = chars[i];
            out.push_back(c >= u'A' && c <= u'Z' ? char(c + 32) : c == 0 ? ' ' : char(c));
        }
        return;
    }
    QByteArray utf8 = text.toLower().toUtf8();
    utf8.replace('\0', ' ');
    out.append(utf8.constData(), size_t(utf8.size()));
}

} // namespace

QStringList searchWords(const QString &query)
{
    return query.toLower().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct GridSearchIndex::Entry {
    size_t row = 0;
    // The tag byte and the 0 byte that ends the text.
    size_t start = 0;
    size_t end = 0;

    int column(const std::string &text) const { return (quint8(text[start]) - 1) / 2; }
};

GridSearchIndex::GridSearchIndex(const Sheet &sheet, int columnCount)
    : m_model(&sheet), m_revision(sheet.revision())
{
    const int columns = std::min(columnCount, kMaxColumns);
    const int rows = std::max(0, std::min(sheet.rowCount, sheet.storedRowCount()));
    m_rowStarts.reserve(size_t(rows) + 1);
    const auto add = [this](int tag, const QString &text) {
        if (text.isEmpty())
            return;
        m_text.push_back(char(tag));
        appendLowered(m_text, text);
        m_text.push_back('\0');
    };
    for (int row = 0; row < rows; ++row) {
        m_rowStarts.push_back(uint32_t(m_text.size()));
        for (int column = 0; column < columns; ++column) {
            if (!sheet.hasCell(row, column))
                continue;
            add(1 + 2 * column, sheet.cellDisplay(row, column).text);
            add(2 + 2 * column, sheet.getCellReferenceLabel(row, column));
        }
    }
    m_rowStarts.push_back(uint32_t(m_text.size()));
    m_text.shrink_to_fit();
}

GridSearchIndex::Entry GridSearchIndex::entryAt(size_t position) const
{
    Entry entry;
    // The last row that starts at or before the position: rows without entries share their start
    // with the next one.
    const auto next = std::upper_bound(m_rowStarts.begin(), m_rowStarts.end() - 1, uint32_t(position));
    entry.row = size_t(next - m_rowStarts.begin()) - 1;
    const char *base = m_text.data();
    size_t start = m_rowStarts[entry.row];
    for (;;) {
        const auto *zero = static_cast<const char *>(std::memchr(base + start + 1, 0, m_text.size() - start - 1));
        const size_t end = size_t(zero - base);
        if (position <= end) {
            entry.start = start;
            entry.end = end;
            return entry;
        }
        start = end + 1;
    }
}

QList<CellMatch> GridSearchIndex::find(const QStringList &words) const
{
    QList<CellMatch> matches;
    if (words.isEmpty() || m_text.empty())
        return matches;
    std::vector<std::string> needles;
    for (const QString &word : words) {
        const QByteArray utf8 = word.toUtf8();
        needles.emplace_back(utf8.constData(), size_t(utf8.size()));
    }
    // The longest word is the rarest, most likely: the scan looks for it, the entries it finds are
    // checked for the others.
    std::stable_sort(needles.begin(), needles.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    const std::string &scanned = needles.front();

    const char *base = m_text.data();
    const std::string_view all(m_text);
    size_t position = 0;
    while (position < all.size()) {
        const size_t at = all.find(scanned, position);
        if (at == std::string_view::npos)
            break;
        const Entry entry = entryAt(at);
        // A word that took in the tag or the end of an entry is no match.
        if (at <= entry.start || at + scanned.size() > entry.end) {
            position = at + 1;
            continue;
        }
        const std::string_view text(base + entry.start + 1, entry.end - entry.start - 1);
        const bool every = std::all_of(needles.begin() + 1, needles.end(),
            [&text](const std::string &needle) { return text.find(needle) != std::string_view::npos; });
        if (every) {
            const CellMatch match{int(entry.row), entry.column(m_text)};
            // A display and a label of one cell follow one another.
            if (matches.isEmpty() || matches.constLast() != match)
                matches.append(match);
        }
        position = entry.end + 1;
    }
    return matches;
}

size_t GridSearchIndex::memoryBytes() const
{
    return m_text.capacity() + m_rowStarts.capacity() * sizeof(uint32_t) + sizeof(*this);
}

} // namespace tabulon
