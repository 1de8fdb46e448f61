/*
 * Holds the context in which one row is evaluated. A lookup passes through three layers: plain
 * entries, then the viewed row's cell, then the reserved names that begin with "_". The layout,
 * built once per sheet and shared by its rows' maps, supplies each stored column's slot,
 * descriptor and reading. Virtual column values and the names being computed sit together in one
 * state, made on first need and shared with copies when "_VIRTUAL_COLUMNS" is set.
 */
#include "filters/variables.h"

#include "model/row_values.h"
#include "model/sheet_datas.h"

#include <atomic>

namespace tabulon {

namespace {

quint64 nextLayoutId()
{
    // Atomic, so layouts built on different threads get different ids. The first is 1, which
    // leaves 0 for a node that has seen no layout.
    static std::atomic<quint64> counter{0};
    return ++counter;
}

const QString kStore = QStringLiteral("_STORE");
const QString kCurrentSheet = QStringLiteral("_CURRENT_SHEET");
const QString kColumns = QStringLiteral("_COLUMNS");
const QString kVirtualColumns = QStringLiteral("_VIRTUAL_COLUMNS");
const QString kSheetItemId = QStringLiteral("_SHEET_ITEM_ID");
const QString kSheetName = QStringLiteral("_SHEET_NAME");
const QString kMockEvaluation = QStringLiteral("_MOCK_EVALUATION");
const QString kAggregateRowContext = QStringLiteral("_AGGREGATE_ROW_CONTEXT");

TypedValue textOrNothing(const std::optional<QString> &text)
{
    return text ? TypedValue::fromText(*text) : TypedValue();
}

} // namespace

// --- ColumnsLayout ---

ColumnsLayout::ColumnsLayout(std::shared_ptr<const SheetDatas> sheet)
    : m_id(nextLayoutId()), m_sheet(std::move(sheet)), m_columns(m_sheet, &m_sheet->columns())
{
    // Slots are taken from the first row's registry, so readers must compare a row's registry with
    // this one before using them. Without rows there is no registry and the slots are -1.
    if (!m_sheet->rows().empty())
        m_keys = m_sheet->rows().front().keys();
    index();
}

ColumnsLayout::ColumnsLayout(PersistentColumns columns)
    : m_id(nextLayoutId()), m_columns(std::make_shared<const PersistentColumns>(std::move(columns)))
{
    index();
}

void ColumnsLayout::index()
{
    m_byName.reserve(qsizetype(m_columns->size()));
    // The index stores pointers to these descriptors; they stay valid because m_columns keeps the
    // map alive and unchanged.
    for (const auto &[name, descriptor] : *m_columns) {
        Column::Reading reading = Column::Reading::text;
        if (descriptor.type == column_type::number())
            reading = Column::Reading::number;
        else if (descriptor.type == column_type::date())
            reading = Column::Reading::date;
        m_byName.insert(name, Column{m_keys ? m_keys->indexOf(name) : -1, &descriptor, reading});
    }
}

const ColumnsLayout::Column *ColumnsLayout::find(const QString &name) const
{
    const auto found = m_byName.constFind(name);
    return found == m_byName.constEnd() ? nullptr : &*found;
}

// --- Variables ---

Variables Variables::forRow(std::shared_ptr<const ColumnsLayout> layout, int rowIndex)
{
    Variables variables;
    // Taken before the layout is moved from. The index is not checked, and the row stays valid
    // only as long as m_layout holds the sheet.
    variables.m_row = &layout->sheet()->rows()[size_t(rowIndex)];
    variables.m_layout = std::move(layout);
    return variables;
}

Variables::Variables(const Variables &other)
    : m_entries(other.m_entries),
      m_layout(other.m_layout),
      m_row(other.m_row),
      m_store(other.m_store),
      m_currentSheet(other.m_currentSheet),
      m_sheetItemId(other.m_sheetItemId),
      m_sheetName(other.m_sheetName),
      m_hasVirtualColumns(other.m_hasVirtualColumns),
      m_mockEvaluation(other.m_mockEvaluation),
      m_aggregateRowContext(other.m_aggregateRowContext)
{
    // The state is created in the source first, even though it is const; otherwise each map would
    // later make its own and computed values would not be shared.
    if (m_hasVirtualColumns) {
        other.virtualState();
        m_virtual = other.m_virtual;
    }
}

Variables &Variables::operator=(const Variables &other)
{
    if (this != &other) {
        // Goes through the copy constructor to get the same sharing; the assignment from an rvalue
        // then picks the move operator, so this one does not call itself.
        Variables copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Variables::~Variables() = default;

void Variables::set(const QString &name, TypedValue value)
{
    for (auto &[key, entry] : m_entries) {
        if (key == name) {
            entry = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(name, std::move(value));
}

const TypedValue *Variables::findEntry(const QString &name) const
{
    for (const auto &[key, entry] : m_entries) {
        if (key == name)
            return &entry;
    }
    return nullptr;
}

bool Variables::contains(const QString &name) const
{
    if (findEntry(name))
        return true;
    if (m_row && m_layout->find(name))
        return true;
    return name.startsWith(QLatin1Char('_')) && reservedEntry(name).has_value();
}

std::optional<TypedValue> Variables::entry(const QString &name) const
{
    if (const TypedValue *found = findEntry(name))
        return *found;
    // Tests the row, not the layout: after setColumns the columns describe texts but are not keys
    // until a text is set.
    if (m_row) {
        if (const ColumnsLayout::Column *column = m_layout->find(name)) {
            const auto cell = m_row->keys().get() == m_layout->keys() ? m_row->valueAt(column->slot)
                                                                      : m_row->value(name);
            // A column with no cell in this row is still a key and gives nothing. Returning no
            // value instead would send the evaluator on to virtual columns and constants.
            return cell ? TypedValue::fromText(cell->text()) : TypedValue();
        }
    }
    if (name.startsWith(QLatin1Char('_')))
        return reservedEntry(name);
    return std::nullopt;
}

std::optional<TypedValue> Variables::reservedEntry(const QString &name) const
{
    if (name == kStore)
        return m_store ? std::optional<TypedValue>(TypedValue()) : std::nullopt;
    if (name == kCurrentSheet)
        return m_currentSheet ? std::optional<TypedValue>(textOrNothing(m_currentSheet)) : std::nullopt;
    if (name == kColumns)
        return m_layout ? std::optional<TypedValue>(TypedValue()) : std::nullopt;
    if (name == kVirtualColumns)
        return m_hasVirtualColumns ? std::optional<TypedValue>(TypedValue()) : std::nullopt;
    if (name == kSheetItemId)
        return m_sheetItemId ? std::optional<TypedValue>(textOrNothing(m_sheetItemId)) : std::nullopt;
    if (name == kSheetName)
        return m_sheetName ? std::optional<TypedValue>(textOrNothing(m_sheetName)) : std::nullopt;
    // A flag that is off counts as an absent key, so a lookup gives true or no value, not false.
    if (name == kMockEvaluation)
        return m_mockEvaluation ? std::optional<TypedValue>(TypedValue::fromBoolean(true)) : std::nullopt;
    if (name == kAggregateRowContext)
        return m_aggregateRowContext ? std::optional<TypedValue>(TypedValue::fromBoolean(true)) : std::nullopt;
    return std::nullopt;
}

const PersistentColumnDescriptor *Variables::columnDescriptor(const QString &name) const
{
    // Needs no row, so texts set one by one are still read by their column's type.
    if (!m_layout)
        return nullptr;
    const ColumnsLayout::Column *column = m_layout->find(name);
    return column ? column->descriptor : nullptr;
}

void Variables::setColumns(std::shared_ptr<const ColumnsLayout> layout)
{
    m_layout = std::move(layout);
    // The row belongs to the previous layout's sheet, which may be freed once that layout is
    // released.
    m_row = nullptr;
}

void Variables::setVirtualColumns()
{
    m_hasVirtualColumns = true;
    // Cleared in place, so copies that share the state lose their values too; names in progress
    // are kept.
    if (m_virtual)
        m_virtual->values.clear();
}

void Variables::setVirtualColumns(VirtualValues seed)
{
    m_hasVirtualColumns = true;
    // With no state yet there is nothing to replace, so the allocation is put off.
    if (seed.empty() && !m_virtual)
        return;
    virtualState().values = std::move(seed);
}

Variables::VirtualState &Variables::virtualState() const
{
    if (!m_virtual)
        m_virtual = std::make_shared<VirtualState>();
    return *m_virtual;
}

const VirtualValues *Variables::virtualColumns() const
{
    if (!m_hasVirtualColumns)
        return nullptr;
    return &virtualState().values;
}

VirtualValues *Variables::virtualColumns()
{
    if (!m_hasVirtualColumns)
        return nullptr;
    return &virtualState().values;
}

bool Variables::beginVirtualColumn(const QString &name)
{
    VirtualState &state = virtualState();
    if (state.inProgress.contains(name))
        return false;
    state.inProgress.append(name);
    return true;
}

void Variables::endVirtualColumn(const QString &name)
{
    // Removing one occurrence is enough, since beginVirtualColumn refuses a name already listed.
    virtualState().inProgress.removeOne(name);
}

} // namespace tabulon
