/*
 * Keeps the cells, labels and column settings of one grid and answers reads and edits of them. A
 * read goes through stored(), which finds a text and its packed meta word in the row's own cells
 * or in the shared values; valueFrom() then builds a value from the two. An edit goes through
 * slot(), which turns a shared row into an own one before handing out a cell. Column moves and
 * removals must change both the slot table, for shared rows, and the cell vectors, for own rows.
 * Display sources and row shifts are copied out first and used in a later call.
 */
#include "data_editor/viewer/sheet.h"

#include <algorithm>

namespace tabulon {

namespace {

// Alignment to 8 bytes leaves three zero bits at the bottom of a settings pointer. Two take the
// kind, so its values must stay within 0 to 3, and the third marks presence; one more flag would
// need a stricter alignment.
constexpr quintptr kKindBits = 0b011;
constexpr quintptr kPresentBit = 0b100;
static_assert(alignof(TypeSpecificSettings) >= 8, "the cell keeps its kind in the settings pointer's low bits");

UIValue::Kind kindIn(quintptr meta)
{
    return UIValue::Kind(meta & kKindBits);
}

const TypeSpecificSettings *settingsIn(quintptr meta)
{
    return reinterpret_cast<const TypeSpecificSettings *>(meta & ~(kKindBits | kPresentBit));
}

// Null settings, or settings that hold another alternative of the variant, give a default
// descriptor, so callers need not check the kind first.
NumberFormatDescriptor numberSettingsIn(const TypeSpecificSettings *settings)
{
    const auto *number = settings ? std::get_if<NumberFormatDescriptor>(settings) : nullptr;
    return number ? *number : NumberFormatDescriptor{};
}

} // namespace

QString toString(ColumnType type)
{
    switch (type) {
    case ColumnType::text:
        return QStringLiteral("ColumnType.text");
    case ColumnType::number:
        return QStringLiteral("ColumnType.number");
    case ColumnType::date:
        return QStringLiteral("ColumnType.date");
    case ColumnType::image:
        return QStringLiteral("ColumnType.image");
    case ColumnType::document:
        return QStringLiteral("ColumnType.document");
    case ColumnType::reference:
        return QStringLiteral("ColumnType.reference");
    case ColumnType::paragraph:
        return QStringLiteral("ColumnType.paragraph");
    }
    return {};
}

QString cellKey(int row, int column)
{
    return QString::number(row) + QLatin1Char(',') + QString::number(column);
}

// Splits at the first comma and requires a whole non-negative number on both sides: "12,3" gives
// 12 and 3, while "12", "-1,3" and "1,2,3" give none, the last because "2,3" does not convert.
std::optional<std::pair<int, int>> parseCellKey(const QString &key)
{
    const qsizetype comma = key.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    bool rowOk = false;
    bool columnOk = false;
    const int row = QStringView(key).left(comma).toInt(&rowOk);
    const int column = QStringView(key).mid(comma + 1).toInt(&columnOk);
    if (!rowOk || !columnOk || row < 0 || column < 0)
        return std::nullopt;
    return std::pair{row, column};
}

QString ColumnConfig::textParameter(const QString &key) const
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? QString() : found->second.toString();
}

Sheet::Sheet(QString id, QString name, QString label, int rowCount)
    : id(std::move(id)), name(std::move(name)), label(std::move(label)), rowCount(rowCount)
{
}

ColumnConfig Sheet::getColumnConfig(int column) const
{
    const auto found = m_columnConfigs.find(column);
    return found == m_columnConfigs.end() ? ColumnConfig{} : found->second;
}

// Hands out a pointer into the map where getColumnConfig copies the configuration, parameters
// included.
const ColumnConfig *Sheet::findColumnConfig(int column) const
{
    const auto found = m_columnConfigs.find(column);
    return found == m_columnConfigs.end() ? nullptr : &found->second;
}

void Sheet::setColumnConfig(int column, ColumnConfig config)
{
    ++m_revision;
    m_columnConfigs[column] = std::move(config);
}

void Sheet::setColumnAsReference(int column, OrderedMap<QString, QVariant> parameters)
{
    setColumnConfig(column, {ColumnType::reference, std::move(parameters)});
}

void Sheet::setColumnAsParagraph(int column, OrderedMap<QString, QVariant> parameters)
{
    setColumnConfig(column, {ColumnType::paragraph, std::move(parameters)});
}

void Sheet::setColumnName(int column, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        m_customColumnNames.erase(column);
    else
        m_customColumnNames[column] = trimmed;
}

QString Sheet::getColumnName(int column) const
{
    const auto found = m_customColumnNames.find(column);
    return found == m_customColumnNames.end() ? columnLetters(column) : found->second;
}

QString Sheet::columnLetters(int column)
{
    QString letters;
    // Letters count without a zero digit, hence the - 1 at each step. For 27: 27 % 26 = 1 gives
    // "B", then n = 27 / 26 - 1 = 0 puts "A" before it, then n = -1 ends the loop with "AB". A
    // negative column gives an empty text.
    for (int n = column; n >= 0; n = n / 26 - 1)
        letters.prepend(QChar(u'A' + n % 26));
    return letters;
}

void Sheet::setColumnEmptyValue(int column, UIValue value)
{
    m_columnEmptyValues[column] = std::move(value);
}

const UIValue *Sheet::columnEmptyValue(int column) const
{
    const auto found = m_columnEmptyValues.find(column);
    return found == m_columnEmptyValues.end() ? nullptr : &found->second;
}

bool Sheet::Cell::present() const
{
    return meta & kPresentBit;
}

UIValue::Kind Sheet::Cell::kind() const
{
    return kindIn(meta);
}

const TypeSpecificSettings *Sheet::Cell::settings() const
{
    return settingsIn(meta);
}

UIValue::Kind Sheet::Stored::kind() const
{
    return kindIn(meta);
}

const TypeSpecificSettings *Sheet::Stored::settings() const
{
    return settingsIn(meta);
}

namespace {

// Packs settings pointer, kind and presence into one word. The presence bit keeps the word
// non-zero even for a value without settings, which tells a stored value from an empty slot, whose
// meta is 0. The pointer is not owned.
quintptr metaOf(const UIValue &value)
{
    return reinterpret_cast<quintptr>(value.settings()) | quintptr(value.kind()) | kPresentBit;
}

} // namespace

Sheet::Stored Sheet::stored(int row, int column) const
{
    // Every read of a single cell comes through here, so a position outside the stored rows or
    // columns reads as an empty cell and callers need no bounds check of their own.
    if (row < 0 || column < 0 || size_t(row) >= m_rows.size())
        return {};
    const Row &held = m_rows[size_t(row)];
    if (held.shared) {
        // A shared row is addressed by slot, not by column: the table translates, and a column
        // past its end holds nothing.
        if (size_t(column) >= m_sharedSlots.size())
            return {};
        const RowValues::ValueRef value = held.shared->valueAt(m_sharedSlots[size_t(column)]);
        return value ? Stored{RowValues::TextRef(value), metaOf(*value)} : Stored{};
    }
    if (!held.own)
        return {};
    const std::pmr::vector<Cell> &cells = held.own->cells;
    if (size_t(column) >= cells.size() || !cells[size_t(column)].present())
        return {};
    const Cell &cell = cells[size_t(column)];
    // The reference points at the text inside the row's cell vector. It must not be used after a
    // write, which may move the cells.
    return {RowValues::TextRef(&cell.text), cell.meta};
}

namespace {

// Inverse of metaOf: unpacks the word and makes the value of the matching class. A date without
// date settings is made with none, and a plain value ignores its settings.
UIValue valueFrom(const QString &text, quintptr meta, const UIValue::StoreRef &store)
{
    const TypeSpecificSettings *settings = settingsIn(meta);
    switch (kindIn(meta)) {
    case UIValue::Kind::number:
        return UINumberValue(text, numberSettingsIn(settings), store);
    case UIValue::Kind::date: {
        const auto *date = settings ? std::get_if<DateSpecificDescriptor>(settings) : nullptr;
        return UIDateValue(text, date ? std::optional(*date) : std::nullopt, store);
    }
    case UIValue::Kind::plain:
        break;
    }
    return UIValue(text, store);
}

} // namespace

// The cell must hold a text, as it is dereferenced unchecked: callers test the Stored first.
UIValue Sheet::valueOf(const Stored &cell) const
{
    return valueFrom(*cell.text, cell.meta, m_store);
}

Sheet::Row Sheet::newRow(std::optional<RowValues> shared)
{
    // One per row of the sheet: 100,000 rows of 104 bytes before the own part went behind a
    // pointer.
    static_assert(sizeof(Row) <= sizeof(std::optional<RowValues>) + sizeof(void *));
    return Row{std::move(shared), nullptr};
}

Sheet::Own &Sheet::ownOf(Row &row) const
{
    // The vector draws from the sheet's monotonic resource, which takes nothing back until it is
    // destroyed. Each reallocation of a row's cells therefore leaves its former block behind,
    // which is why slot() reserves before it grows.
    if (!row.own)
        row.own = std::make_unique<Own>(Own{std::pmr::vector<Cell>(m_cellBlocks.get()), {}});
    return *row.own;
}

// Gaps do not end the scan: with values in columns 0 and 2 of five, the width is 3. A row without
// values gives 0.
size_t Sheet::sharedWidth(const RowValues &shared) const
{
    size_t width = 0;
    for (size_t column = 0; column < m_sharedSlots.size(); ++column) {
        if (shared.valueAt(m_sharedSlots[column]))
            width = column + 1;
    }
    return width;
}

void Sheet::copySharedCells(const RowValues &shared, Cell *cells, size_t width) const
{
    // The width may not exceed the slot table, which is indexed unchecked. Absent values are
    // skipped, so their cells must already be empty.
    for (size_t column = 0; column < width; ++column) {
        if (const auto value = shared.valueAt(m_sharedSlots[column]))
            cells[column] = Cell{value->text(), metaOf(*value)};
    }
}

// Expects a non-negative row and column, which the callers ensure: a negative one would turn into
// a huge size. The reference returned lasts until the row's cells or the row list grow again.
Sheet::Cell &Sheet::slot(int row, int column)
{
    // Rows skipped over are added without cells: with three rows stored, asking for row 5 adds
    // rows 3, 4 and 5.
    while (m_rows.size() <= size_t(row))
        m_rows.push_back(newRow());
    Row &target = m_rows[size_t(row)];
    std::pmr::vector<Cell> &cells = ownOf(target).cells;
    if (target.shared) {
        // First change to a shared row: all its values are copied, not just the one being written,
        // since a row is read either from its shared values or from its own cells.
        const size_t width = sharedWidth(*target.shared);
        cells.reserve(std::max(width, m_widestRow));
        cells.resize(width);
        copySharedCells(*target.shared, cells.data(), width);
        // Must come after the copy, which reads from these values. From here on stored() reads the
        // row's own cells.
        target.shared.reset();
    }
    if (size_t(column) >= cells.size()) {
        // Rows are filled column by column: reserving the widest row seen so far saves the
        // doubling growth's slack, a third of the model in a 10-column sheet.
        m_widestRow = std::max(m_widestRow, size_t(column) + 1);
        // m_widestRow is now at least column + 1, so the resize below cannot reallocate. Slots
        // added before the target have meta 0 and read as absent.
        cells.reserve(m_widestRow);
        cells.resize(size_t(column) + 1);
    }
    return cells[size_t(column)];
}

void Sheet::store(int row, int column, const UIValue &value)
{
    ++m_revision;
    // A value whose store is gone, or that never had one, leaves the sheet's store as it is, so
    // the other cells keep theirs when read.
    if (!value.store().expired())
        m_store = value.store();
    Cell &cell = slot(row, column);
    cell.text = value.text();
    cell.meta = metaOf(value);
}

// Removing a label from a row without an own part must not create one, hence the early return. A
// label may be set on a shared row: it gets an own part with no cells and stays shared.
void Sheet::setLabel(Row &row, int column, const QString &label)
{
    if (label.isEmpty() && !row.own)
        return;
    std::vector<std::pair<int, QString>> &labels = ownOf(row).labels;
    auto found = std::find_if(labels.begin(), labels.end(), [column](const auto &entry) { return entry.first == column; });
    if (label.isEmpty()) {
        if (found != labels.end())
            labels.erase(found);
        return;
    }
    // The set returns the equal text it already holds, if there is one, and QString copies share
    // their buffer, so equal labels take one allocation.
    const QString &text = *m_labelTexts.insert(label);
    if (found != labels.end())
        found->second = text;
    else
        labels.emplace_back(column, text);
}

void Sheet::setCell(int row, int column, UIValue value, const QString &referenceLabel, bool forceUpdate)
{
    if (row < 0 || column < 0 || (isColumnReadonly(column) && !forceUpdate))
        return;
    // Storing comes first because it creates the row that the next line indexes. An empty label
    // there removes the one the cell had.
    store(row, column, value);
    setLabel(m_rows[size_t(row)], column, referenceLabel);
}

void Sheet::setCellFromString(int row, int column, const QString &text, bool forceUpdate, const QString &referenceLabel)
{
    if (row < 0 || column < 0 || (isColumnReadonly(column) && !forceUpdate))
        return;
    UIValue value;
    if (text.isEmpty()) {
        value = UIValue(QStringLiteral(""));
    } else if (const Stored held = stored(row, column)) {
        // Starting from the held value keeps its kind and settings as the base for the typed text;
        // a new UIValue would begin as plain.
        value = valueOf(held);
        value.setUserEnteredValue(text);
    } else {
        value = UIValue(text);
    }
    setCell(row, column, std::move(value), referenceLabel, forceUpdate);
}

// Writes through store() and not setCell(), so the reference label stays and read-only columns are
// not refused.
bool Sheet::enterIntoCell(int row, int column, const QString &text)
{
    const Stored held = stored(row, column);
    if (!held)
        return false;
    UIValue value = valueOf(held);
    value.setUserEnteredValue(text);
    store(row, column, value);
    return true;
}

void Sheet::shareColumns(const std::shared_ptr<RowKeys> &keys, const QStringList &columns)
{
    // Displays read through the former slots are stale.
    ++m_revision;
    // Rows already shared are not touched: they would be read through the new slots from now on.
    m_sharedKeys = keys;
    m_sharedSlots.assign(size_t(columns.size()), -1);
    // Without a registry each column gets -1, the mark for no slot.
    for (qsizetype column = 0; column < columns.size(); ++column)
        m_sharedSlots[size_t(column)] = keys ? keys->indexOf(columns[column]) : -1;
}

bool Sheet::shareRow(int row, const RowValues &values, std::vector<std::pair<int, QString>> labels)
{
    // Shared rows are only appended: with five rows stored, row 5 or later is accepted and row 4
    // refused. The registry has to be the very one the slots were looked up in, as a slot means
    // nothing in another.
    if (row < 0 || size_t(row) < m_rows.size() || !m_sharedKeys || values.keys() != m_sharedKeys)
        return false;
    ++m_revision;
    // The rows the grid offers, at the first: a list grown by doubling keeps up to half of it
    // spare.
    if (m_rows.empty())
        m_rows.reserve(size_t(std::max(rowCount, row + 1)));
    while (m_rows.size() < size_t(row))
        m_rows.push_back(newRow());
    Row &added = m_rows.emplace_back(newRow(values));
    // Sharing bypasses store(), so the sheet's store is picked up here, from the first value of
    // the row whose store is alive. Once one is found, later rows skip the search while it lives.
    if (m_store.expired()) {
        for (const int slot : m_sharedSlots) {
            const auto value = values.valueAt(slot);
            if (value && !value->store().expired()) {
                m_store = value->store();
                break;
            }
        }
    }
    // The reference to the added row stays good, since setLabel changes the row's own part and
    // never the row list.
    for (auto &[column, label] : labels)
        setLabel(added, column, label);
    return true;
}

UIValue Sheet::getCell(int row, int column) const
{
    const Stored held = stored(row, column);
    return held ? valueOf(held) : UIValue(QStringLiteral(""));
}

std::optional<UIValue> Sheet::findCell(int row, int column) const
{
    const Stored held = stored(row, column);
    return held ? std::optional(valueOf(held)) : std::nullopt;
}

QString Sheet::cellText(int row, int column) const
{
    const Stored held = stored(row, column);
    return held ? *held.text : QString();
}

QStringView Sheet::cellTextView(int row, int column) const
{
    const Stored held = stored(row, column);
    return held ? QStringView(*held.text) : QStringView();
}

std::optional<UIValue::Kind> Sheet::cellKind(int row, int column) const
{
    const Stored held = stored(row, column);
    return held ? std::optional(held.kind()) : std::nullopt;
}

UIFormattedValue Sheet::cellDisplay(int row, int column) const
{
    const Stored held = stored(row, column);
    if (!held)
        return {};
    // A plain value shows its text as it is, so no value has to be built for it.
    if (held.kind() == UIValue::Kind::plain)
        return {*held.text, false};
    return valueOf(held).getFormattedValue();
}

std::optional<Sheet::DisplaySource> Sheet::displaySource(int row, int column) const
{
    const Stored held = stored(row, column);
    if (!held || held.kind() == UIValue::Kind::plain)
        return std::nullopt;
    return DisplaySource{*held.text, held.meta};
}

quintptr Sheet::sourceMeta(const UIValue &value)
{
    return metaOf(value);
}

Sheet::DisplaySources Sheet::displaySources(int rows, int columns) const
{
    DisplaySources sources = beginDisplaySources(rows, columns);
    addDisplaySources(sources, rows);
    return sources;
}

Sheet::DisplaySources Sheet::beginDisplaySources(int rows, int columns) const
{
    DisplaySources sources;
    sources.m_columns = std::max(0, columns);
    // The slots are copied so that a column moved or removed in the model later does not change
    // what these sources read.
    sources.m_slots = m_sharedSlots;
    const size_t count = std::min(m_rows.size(), size_t(std::max(0, rows)));
    sources.m_shared.reserve(count);
    sources.m_ownStarts.reserve(count + 1);
    return sources;
}

// Goes on where the last piece stopped, the number of rows held so far being the next row to take:
// with 3 taken, an end of 5 adds rows 3 and 4, and an end of 3 or less adds nothing.
void Sheet::addDisplaySources(DisplaySources &sources, int end) const
{
    const size_t begin = sources.m_shared.size();
    const size_t count = std::min(m_rows.size(), size_t(std::max(0, end)));
    if (count <= begin)
        return;
    sources.m_shared.resize(count);
    for (size_t row = begin; row < count; ++row) {
        const Row &held = m_rows[row];
        if (held.shared) {
            sources.m_shared[row] = held.shared;
        } else if (held.own) {
            const size_t width = std::min(held.own->cells.size(), size_t(sources.m_columns));
            for (size_t column = 0; column < width; ++column) {
                const Cell &cell = held.own->cells[column];
                // Only kind and settings go along, not the column, so the sources of own rows
                // cannot tell which column they came from.
                if (cell.present() && cell.kind() != UIValue::Kind::plain)
                    sources.m_own.push_back({cell.text, cell.meta});
            }
        }
        // Pushed for shared and empty rows too, so that row and row + 1 always index a valid
        // range. An own row with two sources, a shared row and an own row with one give 0, 2, 2,
        // 3.
        sources.m_ownStarts.push_back(sources.m_own.size());
    }
}

bool Sheet::holdsMoreDisplaysThan(int rows, int columns, size_t limit) const
{
    size_t count = 0;
    const int rowCount = std::min(int(m_rows.size()), rows);
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < columns; ++column) {
            const Stored held = stored(row, column);
            // The count rises only for a number or date cell, as the tests before it stop the
            // expression. Exactly `limit` cells give false; one more ends the search.
            if (held && held.kind() != UIValue::Kind::plain && ++count > limit)
                return true;
        }
    }
    return false;
}

UIFormattedValue Sheet::displayOf(const DisplaySource &source)
{
    // The store is not read by a display: none is copied from the model's thread.
    return valueFrom(source.text, source.meta, {}).getFormattedValue();
}

const std::vector<std::pair<int, QString>> *Sheet::rowLabels(int row) const
{
    // The row's shared part does not matter here: a shared row may have labels in its own part.
    if (row < 0 || size_t(row) >= m_rows.size() || !m_rows[size_t(row)].own)
        return nullptr;
    const std::vector<std::pair<int, QString>> &labels = m_rows[size_t(row)].own->labels;
    return labels.empty() ? nullptr : &labels;
}

UIValue::Kind Sheet::kindOf(quintptr meta)
{
    return kindIn(meta);
}

NumberFormatDescriptor Sheet::numberSettingsOf(quintptr meta)
{
    return numberSettingsIn(settingsIn(meta));
}

QString Sheet::getCellReferenceLabel(int row, int column) const
{
    if (row < 0 || size_t(row) >= m_rows.size() || !m_rows[size_t(row)].own)
        return {};
    for (const auto &[labelColumn, label] : m_rows[size_t(row)].own->labels) {
        if (labelColumn == column)
            return label;
    }
    return {};
}

// ---- Structure ----

void Sheet::remapColumnSettings(const std::function<std::optional<int>(int)> &to)
{
    // Each container is rebuilt aside and then swapped in, because old and new indexes overlap:
    // moving 3 to 2 in place could overwrite an entry not yet moved. `to` must not send two kept
    // columns to one index.
    QSet<int> readOnly;
    for (const int column : std::as_const(m_readOnlyColumns)) {
        if (const std::optional<int> target = to(column))
            readOnly.insert(*target);
    }
    m_readOnlyColumns = std::move(readOnly);
    const auto remap = [&to](auto &map) {
        std::remove_reference_t<decltype(map)> remapped;
        for (auto &[column, value] : map) {
            if (const std::optional<int> target = to(column))
                remapped.insert({*target, std::move(value)});
        }
        map = std::move(remapped);
    };
    remap(m_customColumnNames);
    remap(m_columnConfigs);
    remap(m_columnEmptyValues);
}

void Sheet::deleteColumn(int column)
{
    if (column < 0)
        return;
    ++m_revision;
    for (Row &row : m_rows) {
        if (row.own && size_t(column) < row.own->cells.size())
            row.own->cells.erase(row.own->cells.begin() + column);
    }
    // Dropping one slot removes the column from all shared rows at once, without touching their
    // values.
    if (size_t(column) < m_sharedSlots.size())
        m_sharedSlots.erase(m_sharedSlots.begin() + column);
    // For column 2 removed: 1 stays 1, 2 is dropped and 3 becomes 2.
    remapColumnSettings([column](int k) -> std::optional<int> {
        if (k == column)
            return std::nullopt;
        return k > column ? k - 1 : k;
    });
}

void Sheet::moveColumn(int column, const QString &direction)
{
    const int target = direction == QLatin1String("left") ? column - 1 : column + 1;
    // The menu offers moves between columns of one kind only; no cell lies left of column 0.
    if (column < 0 || target < 0)
        return;
    ++m_revision;
    const size_t far = size_t(std::max(column, target));
    for (Row &row : m_rows) {
        // A row that ends before both columns has nothing to exchange and is not grown.
        if (!row.own || size_t(std::min(column, target)) >= row.own->cells.size())
            continue;
        std::pmr::vector<Cell> &cells = row.own->cells;
        // When just the nearer column exists, the row grows by an empty slot to swap with. Two
        // cells with column 1 moved right become three: column 2 takes the value and column 1 is
        // left absent.
        if (far >= cells.size())
            cells.resize(far + 1);
        std::swap(cells[size_t(column)], cells[size_t(target)]);
    }
    if (size_t(std::min(column, target)) < m_sharedSlots.size()) {
        // The same growth for shared rows, with -1 as the empty slot.
        if (far >= m_sharedSlots.size())
            m_sharedSlots.resize(far + 1, -1);
        std::swap(m_sharedSlots[size_t(column)], m_sharedSlots[size_t(target)]);
    }
    remapColumnSettings([column, target](int k) { return k == column ? target : k == target ? column : k; });
}

Sheet::RowShift Sheet::takeRowShift(int row) const
{
    RowShift shift;
    // Kept even when the row lies past the stored ones: applyRowShift then moves no cells but
    // still removes the row's key. A negative row makes it do nothing.
    shift.m_row = row;
    if (row < 0 || size_t(row) >= m_rows.size())
        return shift;
    size_t count = 0;
    // An upper bound: a shared row counts all slots though it may span fewer, so the block
    // reserved below is not reallocated while it fills.
    for (auto it = m_rows.begin() + row; it != m_rows.end(); ++it)
        count += it->shared ? m_sharedSlots.size() : it->own ? it->own->cells.size() : 0;
    shift.m_cells.reserve(count);
    shift.m_rowStarts.reserve(m_rows.size() - size_t(row) + 1);
    for (auto it = m_rows.begin() + row; it != m_rows.end(); ++it) {
        if (it->shared) {
            // Straight into the shift: a copy taken from the model's blocks would stay there.
            const size_t width = sharedWidth(*it->shared);
            const size_t at = shift.m_cells.size();
            shift.m_cells.resize(at + width);
            copySharedCells(*it->shared, shift.m_cells.data() + at, width);
        } else if (it->own) {
            shift.m_cells.insert(shift.m_cells.end(), it->own->cells.begin(), it->own->cells.end());
        }
        // Pushed for a row without cells too, so positions in the list match rows. Widths 3, 0 and
        // 2 give 0, 3, 3, 5.
        shift.m_rowStarts.push_back(shift.m_cells.size());
    }
    return shift;
}

// Works from the copies in the shift and not from the live rows. If row 4 held "a", "b" and row 5,
// the last, held "c", row 4 ends as "c", "" and row 5 as "".
void Sheet::applyRowShift(RowShift shift)
{
    const int removed = shift.m_row;
    if (removed < 0)
        return;
    ++m_revision;
    const Cell empty{QStringLiteral(""), quintptr(UIValue::Kind::plain) | kPresentBit};
    // The list of starts has one entry more than there are rows; a shift taken past the stored
    // rows has the lone 0 and gives none.
    const size_t rows = shift.m_rowStarts.size() - 1;
    // One pass: a cell takes the one below it as taken, else, when it held one itself, "". A
    // moved-from cell keeps its presence bit, which is all that is read of it afterwards.
    for (size_t i = 0; i < rows; ++i) {
        Cell *const own = shift.m_cells.data() + shift.m_rowStarts[i];
        const size_t ownWidth = shift.m_rowStarts[i + 1] - shift.m_rowStarts[i];
        // The last row has nothing below it, so its cells turn into "" and the row itself stays.
        Cell *const below = i + 1 < rows ? shift.m_cells.data() + shift.m_rowStarts[i + 1] : nullptr;
        const size_t belowWidth = below ? shift.m_rowStarts[i + 2] - shift.m_rowStarts[i + 1] : 0;
        const int row = removed + int(i);
        for (size_t column = 0; column < std::max(ownWidth, belowWidth); ++column) {
            if (column < belowWidth && below[column].present())
                slot(row, int(column)) = std::move(below[column]);
            else if (column < ownWidth && own[column].present())
                slot(row, int(column)) = empty;
            else
                continue;
            // Looked up after slot(), which may have grown the row list and moved the rows.
            Row &target = m_rows[size_t(row)];
            if (target.own && !target.own->labels.empty())
                setLabel(target, int(column), QString());
        }
    }
    // Later keys move up by one, in step with the cells. The test matters because there may be
    // fewer keys than grid rows.
    if (removed < rowKeys.size())
        rowKeys.removeAt(removed);
}

OrderedMap<QString, UIValue> Sheet::cells() const
{
    OrderedMap<QString, UIValue> copy;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const Row &held = m_rows[row];
        // For a shared row this is the whole slot table, an upper bound; stored() filters out the
        // columns without a value.
        const size_t width = held.shared ? m_sharedSlots.size() : held.own ? held.own->cells.size() : 0;
        for (size_t column = 0; column < width; ++column) {
            if (const Stored held = stored(int(row), int(column)))
                copy.insert({cellKey(int(row), int(column)), valueOf(held)});
        }
    }
    return copy;
}

} // namespace tabulon
