/*
 * Answers searches from one buffer of ready-made lower-cased displays for number and date cells,
 * and from the sheet itself for plain texts and reference labels. A Source gathers the cells,
 * build turns them into the buffer, in several parts for a larger sheet, and a Scan carries words,
 * position and matches from startFind through repeated findMore calls. The buffer holds no cell
 * positions: a full scan walks it in step with the sheet's cells, so both must stand at the same
 * revision and column count. A narrowing scan uses the offsets saved by an earlier one instead.
 */
#include "data_editor/viewer/grid_search_index.h"

#include "data_editor/viewer/sheet.h"
#include "model/number_display.h"
#include "utils/worker.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tabulon {

namespace {

bool isAscii(QStringView text)
{
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Four characters at a time.
    for (; i + 4 <= size; i += 4) {
        quint64 four;
        // Copied rather than cast, as the text need not be aligned for a 64-bit read.
        std::memcpy(&four, chars + i, sizeof(four));
        // Each 16-bit lane keeps a bit only for a unit of 0x80 or more: "é" (0x00E9) leaves 0x80,
        // "z" (0x7A) leaves 0.
        if (four & 0xFF80FF80FF80FF80ull)
            return false;
    }
    for (; i < size; ++i) {
        if (chars[i] >= 0x80)
            return false;
    }
    return true;
}

char16_t asciiLower(char16_t c)
{
    // The unsigned difference makes one comparison enough: "Z" gives 25 and becomes "z", while "@"
    // gives −1, which wraps to a huge number and stays as it is.
    return char16_t(unsigned(c - u'A') < 26u ? c + 32 : c);
}

// Whether the ASCII text, lower-cased, holds the lower-case ASCII word.
bool asciiContains(QStringView text, QStringView word)
{
    const qsizetype size = text.size();
    const qsizetype length = word.size();
    const char16_t *chars = text.utf16();
    const char16_t *letters = word.utf16();
    // The word must not be empty, as its first letter is read unchecked; searchWords yields no
    // empty ones. The bound i + length <= size keeps chars[i + j] inside the text.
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

// The display (lower-cased UTF-8) holds every word.
bool shownHoldsEvery(std::string_view shown, const std::vector<Word> &words)
{
    // The check for an empty display matters when there are no words: all_of alone would then be
    // true.
    return !shown.empty() && std::all_of(words.begin(), words.end(), [shown](const Word &word) {
        return shown.find(word.utf8) != std::string_view::npos;
    });
}

// The text, lower-cased, holds every word.
bool holdsEvery(QStringView text, const std::vector<Word> &words)
{
    if (text.isEmpty())
        return false;
    // Most texts are ASCII: compared without a lower-cased copy.
    if (isAscii(text)) {
        // A word with a non-ASCII character cannot occur in an ASCII text, so it fails without a
        // comparison.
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
        // For ASCII the UTF-8 byte equals the UTF-16 unit, so no conversion is needed.
        for (const QChar c : text)
            out.push_back(c.unicode() == 0 ? ' ' : char(asciiLower(c.unicode())));
        return;
    }
    QByteArray utf8 = text.toLower().toUtf8();
    // In UTF-8 a 0 byte stands only for the character U+0000, so this breaks no longer character.
    utf8.replace('\0', ' ');
    out.append(utf8.constData(), size_t(utf8.size()));
}

} // namespace

QStringList searchWords(const QString &query)
{
    // simplified() trims the ends and turns each run of white space into one blank: "  Foo\t BAR "
    // gives "foo" and "bar".
    return query.toLower().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

namespace {

int rowsRead(const Sheet &sheet)
{
    // Both the Source and its describes count rows through here, so a change of either count is
    // noticed as a change of the source.
    return std::max(0, std::min(sheet.rowCount, sheet.storedRowCount()));
}

} // namespace

GridSearchIndex::Source::Source(const Sheet &sheet, int columnCount) : Source(sheet, columnCount, true) {}

// m_cells is declared last in the class and therefore initialised last; its initialiser needs
// m_rows and m_columns already set and clamped.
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
    // 10000 cells over 30 columns make 333 rows. The lower bound of 1 guarantees progress even
    // when a row is wider than the budget, and the upper bound is at least 1 so that the clamp
    // stays valid for a sheet without rows.
    const qint64 rows = std::clamp<qint64>(cells / std::max(1, m_columns), 1, std::max(1, m_rows));
    const int end = int(std::min<qint64>(m_rows, qint64(m_cells.rowCount()) + rows));
    m_model->addDisplaySources(m_cells, end);
    return m_cells.rowCount() >= m_rows;
}

bool GridSearchIndex::Source::describes(const Sheet &sheet, int columnCount) const
{
    // The kept address is only compared here, never followed; the revision is asked of the sheet
    // passed in.
    return m_model == &sheet && m_revision == sheet.revision() && m_rows == rowsRead(sheet)
        && m_columns == std::max(0, columnCount);
}

GridSearchIndex::GridSearchIndex(const Source &source)
    : m_model(source.m_model), m_revision(source.m_revision), m_rows(source.m_rows), m_columns(source.m_columns)
{
}

namespace {

// A date in the stored form ("2024-05-01", "2024-05-01 10:30") as a number that no other text of
// that form has; none for any other text.
std::optional<quint64> storedDateKey(QStringView text)
{
    static constexpr char16_t dateForm[] = u"dddd-dd-dd";
    static constexpr char16_t dateTimeForm[] = u"dddd-dd-dd dd:dd";
    const qsizetype size = text.size();
    if (size != 10 && size != 16)
        return std::nullopt;
    const char16_t *form = size == 10 ? dateForm : dateTimeForm;
    // The leading 1 or 2 tells the two forms apart and preserves leading zeros: "2024-05-01" gives
    // 120240501 and "2024-05-01 10:30" gives 2202405011030. Thirteen digits fit easily in 64 bits.
    // Digits are not checked as a calendar date, since the key only has to identify the text.
    quint64 key = size == 10 ? 1 : 2;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (form[i] != u'd') {
            if (c != form[i])
                return std::nullopt;
        } else if (c >= u'0' && c <= u'9') {
            key = key * 10 + (c - u'0');
        } else {
            return std::nullopt;
        }
    }
    return key;
}

// How the displays of the cells of one meta (kind and settings) are made.
struct DisplayMaker {
    explicit DisplayMaker(quintptr meta) : meta(meta)
    {
        if (Sheet::kindOf(meta) == UIValue::Kind::number)
            numbers = PlainNumberDisplay::of(Sheet::numberSettingsOf(meta));
    }

    // Appends the cell's display, lower-cased.
    void append(const QString &text, std::string &out)
    {
        // Most numbers are written digit by digit: they are mostly distinct, a cache would cost
        // more than it spares.
        if (numbers && numbers->appendLowered(text, out))
            return;
        // Dates repeat: each distinct one is formatted once, known by its stored fields.
        if (Sheet::kindOf(meta) == UIValue::Kind::date) {
            if (const std::optional<quint64> key = storedDateKey(text)) {
                // try_emplace makes an empty entry only for a new key, so the formatting below
                // runs once per distinct date of this meta.
                auto [known, added] = dates.try_emplace(*key);
                if (added)
                    appendLowered(known->second, Sheet::displayOf({text, meta}).text);
                out += known->second;
                return;
            }
        }
        // Reached by numbers that the digit-by-digit way declined, by dates not in the stored form
        // and by other kinds. The text alone can be the key because a maker serves a single meta.
        auto known = others.constFind(text);
        if (known == others.constEnd()) {
            std::string lowered;
            appendLowered(lowered, Sheet::displayOf({text, meta}).text);
            known = others.insert(text, std::move(lowered));
        }
        out += *known;
    }

    quintptr meta;
    // Stays empty for a meta that is not a number.
    std::optional<PlainNumberDisplay> numbers;
    std::unordered_map<quint64, std::string> dates;
    QHash<QString, std::string> others;
};

// The displays of the number and date cells of rows [begin, end), lower-cased, each ended by a 0
// byte.
std::string makeDisplays(const Sheet::DisplaySources &cells, int begin, int end, const std::atomic<bool> *stop)
{
    std::string displays;
    // A few metas at most: one per number or date column's settings.
    std::deque<DisplayMaker> makers;
    // Points into the deque, whose emplace_back leaves existing elements where they are, so it
    // stays valid as makers are added. Neighbouring cells of one meta skip the search.
    DisplayMaker *last = nullptr;
    size_t read = 0;
    bool stopped = false;
    for (int row = begin; row < end && !stopped; ++row) {
        cells.forEach(row, row + 1, [&](const QString &text, quintptr meta) {
            // The flag is read once per 1024 cells. Raising it does not break off the current row,
            // only the loop over rows; what was appended until then is thrown away at the end.
            if (stop && (++read & 1023) == 0 && stop->load(std::memory_order_relaxed))
                stopped = true;
            if (!last || last->meta != meta) {
                auto byMeta = std::find_if(
                    makers.begin(), makers.end(), [meta](const DisplayMaker &maker) { return maker.meta == meta; });
                last = byMeta == makers.end() ? &makers.emplace_back(meta) : &*byMeta;
            }
            last->append(text, displays);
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
        // Each part ends where the next begins, so no row is lost or made twice: 10 rows in 3
        // parts are 0–3, 3–6 and 6–10, ends excluded. The product is taken in size_t, beyond the
        // range of int. Each part writes only its own string, so no lock is needed.
        displays[part] = makeDisplays(source.m_cells, int(size_t(rows) * part / parts),
                                      int(size_t(rows) * (part + 1) / parts), stop);
    };
    if (parts == 1) {
        makePart(0);
    } else {
        std::vector<size_t> numbers(parts);
        std::iota(numbers.begin(), numbers.end(), size_t(0));
        // Returns only when every part is made, which keeps the locals captured by reference alive
        // and lets the sources be released afterwards.
        QtConcurrent::blockingMap(workerPool(), numbers, makePart);
    }
    // A large sheet's sources hold a row handle or a text per cell: they are let go of on a worker
    // of their own rather than before the index is handed over.
    if (parts > 1)
        releaseOffWindow(std::move(source.m_cells));
    // A stopped part came back empty, so the parts must not be joined. This relies on the flag
    // staying raised once it was raised.
    if (stop && stop->load())
        return nullptr;
    if (parts == 1) {
        index->m_displays = std::move(displays[0]);
        // Appending piece by piece may leave spare capacity, which would be held as long as the
        // index.
        index->m_displays.shrink_to_fit();
        return index;
    }
    size_t size = 0;
    for (const std::string &part : displays)
        size += part.size();
    index->m_displays.reserve(size);
    // Joined in part order, which is row order: findMore relies on it to pair entries with cells.
    for (const std::string &part : displays)
        index->m_displays.append(part);
    return index;
}

// build returns null only when a stop flag was raised; none is passed, so the result can be
// dereferenced.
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
    // An unlimited budget finishes the scan in this one call.
    findMore(scan, std::numeric_limits<qint64>::max());
    return scan.m_matches;
}

GridSearchIndex::Scan GridSearchIndex::startFind(const QStringList &lowered) const
{
    Scan scan;
    for (const QString &word : lowered) {
        const QByteArray utf8 = word.toUtf8();
        // Each word is kept in two forms: UTF-16 for plain texts and labels, UTF-8 for the buffer
        // of displays.
        scan.m_words.push_back({word, isAscii(word), std::string(utf8.constData(), size_t(utf8.size()))});
    }
    // Without words the scan is done at once; otherwise every non-empty cell would match.
    scan.m_rows = lowered.isEmpty() ? 0 : m_rows;
    return scan;
}

bool GridSearchIndex::narrows(const Scan &earlier, const QStringList &words)
{
    // Going from "jan" to "janu" narrows, since a text holding "janu" holds "jan" too; going from
    // "jan" to "feb" does not. A scan without words found nothing, so it cannot serve as a base.
    return !earlier.m_words.empty() && std::all_of(earlier.m_words.begin(), earlier.m_words.end(), [&words](const Word &word) {
        return std::any_of(
            words.begin(), words.end(), [&word](const QString &longer) { return longer.contains(word.lowered); });
    });
}

GridSearchIndex::Scan GridSearchIndex::startFindAmong(const QStringList &words, const Scan &earlier) const
{
    Scan scan = startFind(words);
    // Set even without words: the candidate list is then empty and the scan is done at once.
    scan.m_narrowing = true;
    if (!words.isEmpty()) {
        scan.m_candidates = earlier.m_matches;
        scan.m_candidatesShownAt = earlier.m_shownAt;
    }
    return scan;
}

bool GridSearchIndex::findMore(Scan &scan, qint64 cells) const
{
    const std::vector<Word> &words = scan.m_words;
    const Sheet &sheet = *m_model;
    // Labels repeat (every row that refers to one row shows its label): each is read once.
    const auto labelHolds = [&words, &labels = scan.m_labels](const QString &label) {
        const auto known = labels.find(label.constData());
        // A label at a known address but of another length is judged afresh and not stored, as the
        // entry keeps the text it was made for.
        if (known != labels.end() && known->second.first.size() == label.size())
            return known->second.second;
        const bool holds = holdsEvery(label, words);
        if (known == labels.end())
            labels.emplace(label.constData(), std::pair(label, holds));
        return holds;
    };
    if (scan.m_narrowing) {
        qint64 read = 0;
        for (; scan.m_candidate < scan.m_candidates.size() && read < cells; ++scan.m_candidate, ++read) {
            const CellMatch cell = scan.m_candidates[scan.m_candidate];
            const size_t shownAt = scan.m_candidatesShownAt[size_t(scan.m_candidate)];
            // The offset leads straight to the entry, and the view ends at its 0 byte. An npos
            // offset marks a plain cell, whose text is read from the sheet.
            bool found = shownAt == std::string::npos
                ? holdsEvery(sheet.cellTextView(cell.row, cell.column), words)
                : shownHoldsEvery(std::string_view(m_displays.data() + shownAt), words);
            // The words must all lie in the display or all in the label; one word in each is no
            // match.
            if (!found) {
                const QString label = sheet.getCellReferenceLabel(cell.row, cell.column);
                if (!label.isEmpty())
                    found = labelHolds(label);
            }
            if (found) {
                scan.m_matches.append(cell);
                // Grows in step with m_matches, so that this scan can be narrowed in its turn.
                scan.m_shownAt.push_back(shownAt);
            }
        }
        return scan.done();
    }
    // Entries differ in length, so the place reached by the previous piece is taken from the scan
    // and not computed from the row.
    const char *display = m_displays.data() + scan.m_display;
    qint64 read = 0;
    // The budget is checked between rows only, so the saved offset always belongs to the start of
    // a row.
    for (; scan.m_row < scan.m_rows && read < cells; ++scan.m_row) {
        const int row = scan.m_row;
        // Counting the row itself lets a long run of empty rows use up the budget too.
        ++read;
        const std::vector<std::pair<int, QString>> *rowLabels = sheet.rowLabels(row);
        sheet.forEachCell(row, m_columns, [&](int column, UIValue::Kind kind, QStringView text) {
            ++read;
            bool found = false;
            size_t shownAt = std::string::npos;
            if (kind == UIValue::Kind::plain) {
                found = holdsEvery(text, words);
            } else {
                shownAt = size_t(display - m_displays.data());
                const std::string_view shown(display, std::strlen(display));
                // Moves on whether or not the cell matches, or every later cell would be compared
                // with another cell's display. With "12" and "1,500" the entries begin at 0 and 3,
                // and the next one at 9.
                display += shown.size() + 1;
                found = shownHoldsEvery(shown, words);
            }
            if (!found && rowLabels) {
                const auto label = std::find_if(rowLabels->begin(), rowLabels->end(),
                    [column](const auto &entry) { return entry.first == column; });
                if (label != rowLabels->end() && !label->second.isEmpty())
                    found = labelHolds(label->second);
            }
            if (found) {
                scan.m_matches.append({row, column});
                scan.m_shownAt.push_back(shownAt);
            }
        });
    }
    scan.m_display = size_t(display - m_displays.data());
    return scan.done();
}

size_t GridSearchIndex::memoryBytes() const
{
    // Capacity rather than size, as spare room is held too.
    return m_displays.capacity() + sizeof(*this);
}

} // namespace tabulon
