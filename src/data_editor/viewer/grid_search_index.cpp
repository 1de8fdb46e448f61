#include "data_editor/viewer/grid_search_index.h"

#include "data_editor/viewer/sheet.h"
#include "utils/worker.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

namespace tabulon {

namespace {

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t c)
{
    return char16_t(unsigned(c - u'A') < 26u ? c + 32 : c);
}

// Whether the ASCII text, lower-cased, holds the lower-case ASCII word.
bool asciiContains(QStringView text, QStringView word)
{
    const qsizetype size = text.size();
    const qsizetype length = word.size();
    const char16_t *chars = text.utf16();
    const char16_t *letters = word.utf16();
    for (qsizetype i = 0; i + length <= size; ++i) {
        if (asciiLower(chars[i]) != letters[0])
            continue;
        qsizetype j = 1;
        while (j < length && asciiLower(chars[i + j]) == letters[j])
            ++j;
        if (j == length)
            return true;
    }
    return false;
}

using Word = GridSearchIndex::Word;

// The text, lower-cased, holds every word.
bool holdsEvery(QStringView text, const std::vector<Word> &words)
{
    if (text.isEmpty())
        return false;
    // Most texts are ASCII: compared without a lower-cased copy.
    if (isAscii(text)) {
        return std::all_of(words.begin(), words.end(),
            [text](const Word &word) { return word.ascii && asciiContains(text, word.lowered); });
    }
    const QString lowered = text.toString().toLower();
    return std::all_of(
        words.begin(), words.end(), [&lowered](const Word &word) { return lowered.contains(word.lowered); });
}

// Appends the text lower-cased in UTF-8; a 0 byte, which would end the entry, becomes a blank
// (no word holds one either).
void appendLowered(std::string &out, const QString &text)
{
    if (isAscii(text)) {
        for (const QChar c : text)
            out.push_back(c.unicode() == 0 ? ' ' : char(asciiLower(c.unicode())));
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

namespace {

int rowsRead(const Sheet &sheet)
{
    return std::max(0, std::min(sheet.rowCount, sheet.storedRowCount()));
}

} // namespace

GridSearchIndex::Source::Source(const Sheet &sheet, int columnCount) : Source(sheet, columnCount, true) {}

GridSearchIndex::Source::Source(const Sheet &sheet, int columnCount, bool whole)
    : m_model(&sheet),
      m_revision(sheet.revision()),
      m_rows(rowsRead(sheet)),
      m_columns(std::max(0, columnCount)),
      m_cells(whole ? sheet.displaySources(m_rows, m_columns) : sheet.beginDisplaySources(m_rows, m_columns))
{
}

GridSearchIndex::Source GridSearchIndex::Source::begin(const Sheet &sheet, int columnCount)
{
    return Source(sheet, columnCount, false);
}

bool GridSearchIndex::Source::takeMore(qint64 cells)
{
    const qint64 rows = std::clamp<qint64>(cells / std::max(1, m_columns), 1, std::max(1, m_rows));
    const int end = int(std::min<qint64>(m_rows, qint64(m_cells.rowCount()) + rows));
    m_model->addDisplaySources(m_cells, end);
    return m_cells.rowCount() >= m_rows;
}

bool GridSearchIndex::Source::describes(const Sheet &sheet, int columnCount) const
{
    return m_model == &sheet && m_revision == sheet.revision() && m_rows == rowsRead(sheet)
        && m_columns == std::max(0, columnCount);
}

GridSearchIndex::GridSearchIndex(const Source &source)
    : m_model(source.m_model), m_revision(source.m_revision), m_rows(source.m_rows), m_columns(source.m_columns)
{
}

namespace {

// The displays of the number and date cells of rows [begin, end), lower-cased, each ended by a 0
// byte. Columns repeat their values (dates, quantities, codes): each distinct value is formatted
// once.
std::string makeDisplays(const Sheet::DisplaySources &cells, int begin, int end, const std::atomic<bool> *stop)
{
    std::string displays;
    std::vector<std::pair<quintptr, QHash<QString, std::string>>> made;
    size_t read = 0;
    bool stopped = false;
    for (int row = begin; row < end && !stopped; ++row) {
        cells.forEach(row, row + 1, [&](const QString &text, quintptr meta) {
            if (stop && (++read & 1023) == 0 && stop->load(std::memory_order_relaxed))
                stopped = true;
            auto byMeta = std::find_if(made.begin(), made.end(), [meta](const auto &entry) { return entry.first == meta; });
            if (byMeta == made.end())
                byMeta = made.insert(made.end(), {meta, {}});
            auto known = byMeta->second.constFind(text);
            if (known == byMeta->second.constEnd()) {
                std::string lowered;
                appendLowered(lowered, Sheet::displayOf({text, meta}).text);
                known = byMeta->second.insert(text, std::move(lowered));
            }
            displays.append(*known);
            displays.push_back('\0');
        });
    }
    return stopped ? std::string() : displays;
}

} // namespace

std::unique_ptr<GridSearchIndex> GridSearchIndex::build(Source source, int threads, const std::atomic<bool> *stop)
{
    std::unique_ptr<GridSearchIndex> index(new GridSearchIndex(source));
    const int rows = source.m_cells.rowCount();
    const size_t cells = size_t(rows) * size_t(std::max(1, source.m_cells.columnCount()));
    // Parts of at least a few thousand cells: a smaller one costs more to hand over than to make.
    const size_t parts = std::clamp<size_t>(cells / 16384, 1, size_t(std::max(1, threads)));
    std::vector<std::string> displays(parts);
    const auto makePart = [&](size_t part) {
        displays[part] = makeDisplays(source.m_cells, int(size_t(rows) * part / parts),
                                      int(size_t(rows) * (part + 1) / parts), stop);
    };
    if (parts == 1) {
        makePart(0);
    } else {
        std::vector<size_t> numbers(parts);
        std::iota(numbers.begin(), numbers.end(), size_t(0));
        QtConcurrent::blockingMap(workerPool(), numbers, makePart);
    }
    if (stop && stop->load())
        return nullptr;
    if (parts == 1) {
        index->m_displays = std::move(displays[0]);
        index->m_displays.shrink_to_fit();
        return index;
    }
    size_t size = 0;
    for (const std::string &part : displays)
        size += part.size();
    index->m_displays.reserve(size);
    for (const std::string &part : displays)
        index->m_displays.append(part);
    return index;
}

GridSearchIndex::GridSearchIndex(const Sheet &sheet, int columnCount)
    : GridSearchIndex(std::move(*build(Source(sheet, columnCount))))
{
}

bool GridSearchIndex::describes(const Sheet &sheet) const
{
    return m_model == &sheet && m_revision == sheet.revision();
}

QList<CellMatch> GridSearchIndex::find(const QStringList &lowered) const
{
    if (lowered.isEmpty())
        return {};
    Scan scan = startFind(lowered);
    findMore(scan, std::numeric_limits<qint64>::max());
    return scan.m_matches;
}

GridSearchIndex::Scan GridSearchIndex::startFind(const QStringList &lowered) const
{
    Scan scan;
    for (const QString &word : lowered) {
        const QByteArray utf8 = word.toUtf8();
        scan.m_words.push_back({word, isAscii(word), std::string(utf8.constData(), size_t(utf8.size()))});
    }
    scan.m_rows = lowered.isEmpty() ? 0 : m_rows;
    return scan;
}

bool GridSearchIndex::findMore(Scan &scan, qint64 cells) const
{
    const std::vector<Word> &words = scan.m_words;
    const Sheet &sheet = *m_model;
    // Labels repeat (every row that refers to one row shows its label): each is read once.
    QHash<QString, bool> &labels = scan.m_labels;
    const char *display = m_displays.data() + scan.m_display;
    qint64 read = 0;
    for (; scan.m_row < scan.m_rows && read < cells; ++scan.m_row) {
        const int row = scan.m_row;
        ++read;
        for (int column = 0; column < m_columns; ++column) {
            const std::optional<UIValue::Kind> kind = sheet.cellKind(row, column);
            if (!kind)
                continue;
            ++read;
            bool found = false;
            if (*kind == UIValue::Kind::plain) {
                found = holdsEvery(sheet.cellTextView(row, column), words);
            } else {
                const std::string_view text(display, std::strlen(display));
                display += text.size() + 1;
                found = !text.empty() && std::all_of(words.begin(), words.end(), [text](const Word &word) {
                    return text.find(word.utf8) != std::string_view::npos;
                });
            }
            if (!found) {
                const QString label = sheet.getCellReferenceLabel(row, column);
                if (!label.isEmpty()) {
                    auto known = labels.constFind(label);
                    if (known == labels.constEnd())
                        known = labels.insert(label, holdsEvery(label, words));
                    found = *known;
                }
            }
            if (found)
                scan.m_matches.append({row, column});
        }
    }
    scan.m_display = size_t(display - m_displays.data());
    return scan.done();
}

size_t GridSearchIndex::memoryBytes() const
{
    return m_displays.capacity() + sizeof(*this);
}

} // namespace tabulon
