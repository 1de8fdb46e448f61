// The facade's list loading and expression entry points.

#include "store/front/front_store.h"

#include "filters/basic_expressions.h"
#include "filters/expression.h"
#include "filters/expression_cache.h"
#include "filters/filter_parser.h"
#include "filters/operators.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/context.h"
#include "model/error_variable.h"
#include "model/filter_exceptions.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "model/typed_value.h"
#include "store/async/async_store.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/compiled_columns.h"
#include "store/front/datas_row.h"
#include "store/async/file_item.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"
#include "store/front/reference_labels.h"
#include "store/reference_constraint_engine.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/transfer_progress.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace tabulon {

namespace {

// A line's key of words (addresses, number bits) hashed word by word.
struct WordsHash {
    template <typename Word>
    size_t operator()(const std::vector<Word> &key) const
    {
        size_t hash = key.size();
        for (const Word word : key)
            hash = (hash ^ size_t(word)) * 0x100000001b3ULL;
        return hash;
    }
};

using namespace std::chrono_literals;
using front_parts::describedSheet;

const QString kIncorrectSyntax = QStringLiteral("Condition : incorrect syntax.");

// A long list gives the event loop a turn this often (scaled by the time factor), so that the
// window stays responsive.
constexpr std::chrono::milliseconds kYieldAfter{20};
constexpr int kRowsBetweenClockReads = 256;

// Evaluates with the context's parent record; an unloaded sheet is logged and gives nothing.
TypedValue evaluateInContext(Expression &expression, Variables &variables, const Context &context)
{
    if (context.sheetItemId)
        variables.setSheetItemId(context.sheetItemId);
    if (context.sheetName)
        variables.setSheetName(context.sheetName);
    try {
        return expression.eval(variables);
    } catch (const UnavailableSheetsException &e) {
        Logger::error(QStringLiteral("Condition : ") + QString::fromUtf8(e.what()));
        return {};
    }
}

// The variables of one row over a layout shared by the rows of the sheet, seeded with the values
// kept for the row in the context.
Variables rowVariables(const std::shared_ptr<const ColumnsLayout> &layout, const SheetDatas &datas,
                       const std::shared_ptr<const StoreApi> &store, const QString &sheetName, int rowIndex,
                       const Context &context)
{
    Variables variables = Variables::forRow(layout, rowIndex);
    variables.setStore(store);
    variables.setCurrentSheet(sheetName);
    const VirtualValuesTable::Row kept = datas.virtualRowOf(context, rowIndex);
    if (kept && !kept.empty()) {
        VirtualValues seed;
        kept.forEach([&seed](const QString &name, const TypedValue &value) {
            if (!value.isNothing())
                seed.insert({name, value});
        });
        variables.setVirtualColumns(std::move(seed));
    } else {
        variables.setVirtualColumns();
    }
    return variables;
}

// The condition text of a view, extended with the terms that the list needs.
class ConditionText {
public:
    explicit ConditionText(QString condition) : m_text(std::move(condition)) {}

    void wrap(const QString &term)
    {
        m_text = m_text.isEmpty() ? term
                                  : QStringLiteral("( (") + term + QStringLiteral(" ) AND (") + m_text
                                        + QStringLiteral(") )");
    }
    // A term that makes the evaluation compute a virtual column, once per column.
    void force(const QString &virtualColumn)
    {
        if (m_forced.contains(virtualColumn))
            return;
        if (m_forced.isEmpty())
            m_base = m_text;
        m_forced.append(virtualColumn);
        wrap(virtualColumn + QStringLiteral(" = ") + virtualColumn);
    }
    const QString &text() const { return m_text; }
    // The text before the first forced term.
    const QString &base() const { return m_forced.isEmpty() ? m_text : m_base; }
    // The forced columns, in the order their terms were wrapped around the text.
    const QStringList &forced() const { return m_forced; }

private:
    QString m_text;
    QString m_base;
    QStringList m_forced;
};

ConditionText conditionOf(const FormDescriptor &view, const SheetDatas &datas, const SheetDescriptor *descriptor,
                          const std::optional<QString> &parentSheet, bool applyParentFilter)
{
    ConditionText condition(view.condition);
    if (applyParentFilter && !view.refCol.isEmpty() && parentSheet)
        condition.wrap(view.refCol + QStringLiteral(" = CURRENT('") + *parentSheet + QStringLiteral("')"));
    for (const QString &name : view.columns) {
        if (datas.virtualColumns().contains(name))
            condition.force(name);
    }
    if (descriptor) {
        for (const ActionDescriptor &action : descriptor->actions) {
            if (datas.virtualColumns().contains(action.column))
                condition.force(action.column);
        }
    }
    return condition;
}

// The parse tree of the condition; nullptr for none or for a condition that does not parse (logged).
std::shared_ptr<Expression> parseCondition(const QString &condition)
{
    if (condition.isEmpty())
        return nullptr;
    try {
        ParseResult parsed = filterParser().parse(condition);
        if (parsed.isSuccess())
            return parsed.root;
        Logger::error(kIncorrectSyntax);
    } catch (const ParserException &) {
        Logger::error(kIncorrectSyntax);
    } catch (const FilterUnknownFunctionException &) {
        // A function this version does not know (a view written by a newer one) fails the parse.
        Logger::error(kIncorrectSyntax);
    } catch (const UnavailableSheetsException &e) {
        Logger::error(QStringLiteral("Condition : ") + QString::fromUtf8(e.what()));
    }
    return nullptr;
}

// A condition made only of AND, OR and comparisons of a stored column with a literal, read
// straight from the row's slots: what its tree gives, without a variables map per row and a
// node call per operand. A comparison that does not compare gives nothing, and AND or OR over
// anything but two booleans fails, which leaves the row out as the tree's failure does.
class SlotCondition {
public:
    // None when the tree has another shape.
    static std::optional<SlotCondition> of(const Expression &tree, const ColumnsLayout &layout)
    {
        // A tree too deep for an evaluation fails every row: it stays with the tree.
        if (tree.depth() > kMaxDepth)
            return std::nullopt;
        SlotCondition condition;
        condition.m_keys = layout.keys();
        if (condition.add(tree, layout) < 0)
            return std::nullopt;
        return condition;
    }

    bool passes(const RowValues &row) const { return evaluate(int(m_nodes.size()) - 1, row) == Outcome::yes; }

private:
    enum class Outcome { no, yes, nothing };
    enum class Kind { andOp, orOp, compare };
    // The comparison operators, by what they ask of the comparison's sign.
    enum class Holds { equal, different, above, aboveOrEqual, below, belowOrEqual };
    struct Node {
        Kind kind = Kind::compare;
        // AND, OR: the operands' nodes.
        int left = -1;
        int right = -1;
        // Comparisons: the column and the literal, and which side the column is on.
        Holds holds = Holds::equal;
        QString column;
        const ColumnsLayout::Column *stored = nullptr;
        TypedValue literal;
        bool columnFirst = true;
    };

    // The node's index, after its operands'; -1 for a tree of another shape.
    int add(const Expression &node, const ColumnsLayout &layout)
    {
        if (const auto *both = dynamic_cast<const expr::Binary *>(&node)) {
            const std::vector<const Expression *> sides = both->children();
            const int left = add(*sides.at(0), layout);
            const int right = left < 0 ? -1 : add(*sides.at(1), layout);
            if (right < 0)
                return -1;
            Node made;
            made.kind = both->op() == expr::Binary::Op::andOp ? Kind::andOp : Kind::orOp;
            made.left = left;
            made.right = right;
            m_nodes.push_back(std::move(made));
            return int(m_nodes.size()) - 1;
        }
        std::optional<Holds> holds;
        if (dynamic_cast<const expr::EqualsBinary *>(&node))
            holds = Holds::equal;
        else if (dynamic_cast<const expr::DifferentBinary *>(&node))
            holds = Holds::different;
        else if (dynamic_cast<const expr::SupBinary *>(&node))
            holds = Holds::above;
        else if (dynamic_cast<const expr::SupOrEqualBinary *>(&node))
            holds = Holds::aboveOrEqual;
        else if (dynamic_cast<const expr::LessBinary *>(&node))
            holds = Holds::below;
        else if (dynamic_cast<const expr::LessOrEqualBinary *>(&node))
            holds = Holds::belowOrEqual;
        if (!holds)
            return -1;
        const std::vector<const Expression *> sides = node.children();
        if (sides.size() != 2)
            return -1;
        Node made;
        made.holds = *holds;
        for (int side = 0; side < 2; ++side) {
            const auto *variable = dynamic_cast<const expr::Variable *>(sides[size_t(side)]);
            const auto *value = dynamic_cast<const expr::Value *>(sides[size_t(1 - side)]);
            if (!variable || !value || variable->name().startsWith(QLatin1Char('#')))
                continue;
            made.stored = layout.find(variable->name());
            if (!made.stored)
                return -1;
            try {
                made.literal = expr::Value::read(value->text());
            } catch (...) {
                return -1;
            }
            made.column = variable->name();
            made.columnFirst = side == 0;
            m_nodes.push_back(std::move(made));
            return int(m_nodes.size()) - 1;
        }
        return -1;
    }

    Outcome evaluate(int index, const RowValues &row) const
    {
        const Node &node = m_nodes[size_t(index)];
        if (node.kind != Kind::compare) {
            const Outcome left = evaluate(node.left, row);
            const Outcome right = evaluate(node.right, row);
            if (left == Outcome::nothing || right == Outcome::nothing)
                return Outcome::nothing;
            const bool result = node.kind == Kind::andOp ? left == Outcome::yes && right == Outcome::yes
                                                         : left == Outcome::yes || right == Outcome::yes;
            return result ? Outcome::yes : Outcome::no;
        }
        const auto cell = row.keys().get() == m_keys ? row.valueAt(node.stored->slot) : row.value(node.column);
        TypedValue read;
        if (cell) {
            read = node.stored->reading == ColumnsLayout::Column::Reading::text
                       ? TypedValue::fromText(cell->text())
                       : expr::Variable::parse(node.stored->descriptor, &cell->text());
        }
        const std::optional<int> comparison =
            node.columnFirst ? values::compare(read, node.literal) : values::compare(node.literal, read);
        if (!comparison)
            return Outcome::nothing;
        bool holds = false;
        switch (node.holds) {
        case Holds::equal: holds = *comparison == 0; break;
        case Holds::different: holds = *comparison != 0; break;
        case Holds::above: holds = *comparison > 0; break;
        case Holds::aboveOrEqual: holds = *comparison >= 0; break;
        case Holds::below: holds = *comparison < 0; break;
        case Holds::belowOrEqual: holds = *comparison <= 0; break;
        }
        return holds ? Outcome::yes : Outcome::no;
    }

    static constexpr int kMaxDepth = 64;
    const RowKeys *m_keys = nullptr;
    // Operands before the nodes that use them; the whole condition last.
    std::vector<Node> m_nodes;
};

QStringList searchWords(const QString &search)
{
    return search.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// What the sort compares of one line, computed once per line.
struct SortKey {
    // In ascending order: values, then unavailable labels (references only), then absent values.
    enum Group { value, unavailable, absent };
    Group group = value;
    double number = 0;
    // Texts and labels: the rank of the compared text among the distinct ones.
    int rank = 0;
};

enum class SortKind { number, reference, string, raw };

double storedNumber(const QString &text, const NumberFormatDescriptor &settings)
{
    try {
        const double value = settings.parseFromSheet(text);
        return std::isnan(value) ? 0 : value;
    } catch (const std::exception &) {
        return 0;
    }
}

bool ascendingLess(bool numbers, const SortKey &a, const SortKey &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    if (a.group != SortKey::value)
        return false;
    return numbers ? a.number < b.number : a.rank < b.rank;
}

// Gives texts the rank of their compared form, so that lines compare as integers. Labels repeat
// (a list names few distinct rows, and the lines of one row share its label's storage), so each
// label storage is lowered and compared once; other texts are mostly distinct and are taken one
// per line. Equal texts in distinct storage get equal ranks all the same.
class TextRanks {
public:
    enum class Form { asIs, lowered };

    TextRanks(Form form, bool repeated) : m_lowered(form == Form::lowered), m_repeated(repeated) {}

    void reserve(qsizetype texts)
    {
        if (!m_repeated)
            m_compared.reserve(size_t(texts));
    }

    // A provisional index of the text; ranks() turns it into its rank once every text is seen.
    int add(const QString &text)
    {
        if (m_repeated) {
            const auto found = m_indexes.constFind(text.constData());
            if (found != m_indexes.cend())
                return *found;
            m_indexes.insert(text.constData(), int(m_compared.size()));
        }
        m_compared.push_back(m_lowered ? text.toLower() : text);
        return int(m_compared.size()) - 1;
    }

    // By provisional index: the rank by character code of the compared forms, equal forms sharing
    // a rank.
    std::vector<int> ranks() const
    {
        // Past the prefix that every text shares, three code units as one integer decide most
        // comparisons without reaching the texts.
        qsizetype shared = m_compared.empty() ? 0 : m_compared.front().size();
        for (const QString &text : m_compared) {
            shared = std::min(shared, text.size());
            while (shared > 0 && QStringView(text).left(shared) != QStringView(m_compared.front()).left(shared))
                --shared;
        }
        std::vector<quint64> heads(m_compared.size());
        for (size_t i = 0; i < m_compared.size(); ++i) {
            const QString &text = m_compared[i];
            quint64 head = 0;
            for (qsizetype at = shared; at < shared + 3; ++at)
                head = (head << 17) | (at < text.size() ? quint64(text.at(at).unicode()) + 1 : 0);
            heads[i] = head;
        }
        std::vector<int> byText(m_compared.size());
        std::iota(byText.begin(), byText.end(), 0);
        std::sort(byText.begin(), byText.end(), [this, &heads](int a, int b) {
            if (heads[size_t(a)] != heads[size_t(b)])
                return heads[size_t(a)] < heads[size_t(b)];
            return m_compared[size_t(a)] < m_compared[size_t(b)];
        });
        std::vector<int> ranks(m_compared.size());
        int rank = 0;
        for (size_t i = 0; i < byText.size(); ++i) {
            if (i > 0 && m_compared[size_t(byText[i])] != m_compared[size_t(byText[i - 1])])
                ++rank;
            ranks[size_t(byText[i])] = rank;
        }
        return ranks;
    }

private:
    bool m_lowered;
    bool m_repeated;
    // By the storage of the texts, which the caller keeps alive while it adds.
    QHash<const QChar *, int> m_indexes;
    std::vector<QString> m_compared;
};

// The sort of a list's lines, their keys taken as the lines are made (while they are in the
// cache), the order decided once every line is in.
class LineSorter {
public:
    LineSorter(const QString &column, bool ascending, const SheetDatas &datas, std::shared_ptr<RowKeys> registry)
        : m_column(column), m_ascending(ascending), m_registry(std::move(registry))
    {
        const std::optional<MetaColDescriptor> meta =
            MetaColDescriptor::getDescriptor(datas.columns(), datas.virtualColumns(), column);
        const QString type = meta ? meta->type : QString();
        if (type == column_type::number())
            m_kind = SortKind::number;
        else if (type == column_type::reference())
            m_kind = SortKind::reference;
        else if (type == column_type::string())
            m_kind = SortKind::string;

        if (const auto stored = datas.columns().find(column); stored != datas.columns().end()) {
            if (const auto *settings = std::get_if<NumberFormatDescriptor>(&stored->second.typeSpecific))
                m_numberSettings = *settings;
        } else if (const auto computed = datas.virtualColumns().find(column);
                   computed != datas.virtualColumns().end()) {
            if (const auto *settings = std::get_if<NumberFormatDescriptor>(&computed->second.typeSpecific))
                m_numberSettings = *settings;
        }
        m_texts.emplace(m_kind == SortKind::raw ? TextRanks::Form::asIs : TextRanks::Form::lowered,
                        m_kind == SortKind::reference);
    }

    void reserve(qsizetype lines)
    {
        m_keys.reserve(size_t(lines));
        m_texts->reserve(lines);
    }

    // The key of the last line of the list; the lines are added in their order, every one.
    void add(const FilteredLine &line)
    {
        SortKey &key = m_keys.emplace_back();
        const RowValues &values = line.values;
        // The slot is resolved on the first line: a name may reach the registry while the list
        // is made.
        if (m_slot < 0 && m_registry)
            m_slot = m_registry->indexOf(m_column);
        const auto value = m_slot >= 0 && values.keys() == m_registry ? values.valueAt(m_slot) : values.value(m_column);
        // An empty cell has no value: it sorts with the absent ones, never as 0 or as "".
        if (!value || value->text().isEmpty()) {
            key.group = SortKey::absent;
            return;
        }
        if (m_kind == SortKind::number) {
            key.number = storedNumber(value->text(), m_numberSettings);
        } else if (m_kind == SortKind::reference) {
            const auto label = line.referenceLabels.find(m_column);
            if (label == line.referenceLabels.end() || label->second == QLatin1String("-"))
                key.group = SortKey::unavailable;
            else
                key.rank = m_texts->add(label->second);
        } else {
            key.rank = m_texts->add(value->text());
        }
    }

    // Orders the lines, each of which was added.
    void sort(QList<FilteredLine> &lines)
    {
        Q_ASSERT(size_t(lines.size()) == m_keys.size());
        if (m_kind != SortKind::number) {
            const std::vector<int> ranks = m_texts->ranks();
            for (SortKey &key : m_keys) {
                if (key.group == SortKey::value)
                    key.rank = ranks[size_t(key.rank)];
            }
        }
        const bool numbers = m_kind == SortKind::number;
        std::vector<qsizetype> order(m_keys.size());
        std::iota(order.begin(), order.end(), 0);
        // Descending is the exact reverse of ascending, absent values and labels included.
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return m_ascending ? ascendingLess(numbers, m_keys[size_t(a)], m_keys[size_t(b)])
                               : ascendingLess(numbers, m_keys[size_t(b)], m_keys[size_t(a)]);
        });
        QList<FilteredLine> sorted;
        sorted.reserve(lines.size());
        for (qsizetype index : order)
            sorted.append(std::move(lines[index]));
        lines = std::move(sorted);
    }

private:
    QString m_column;
    bool m_ascending;
    std::shared_ptr<RowKeys> m_registry;
    int m_slot = -1;
    SortKind m_kind = SortKind::raw;
    NumberFormatDescriptor m_numberSettings;
    std::vector<SortKey> m_keys;
    // Texts kept by the lines, which live longer than this.
    std::optional<TextRanks> m_texts;
};

// The columns a list reads on every row, resolved once per list.
struct ListColumns {
    struct Virtual {
        QString name;
        const VirtualColumnDescriptor *descriptor = nullptr;
        // In the key registry of the sheet's rows, which the lines' copies share.
        int slot = -1;
    };
    struct Reference {
        QString name;
        QString sheet;
        // The referenced sheet's labels.
        ReferenceLabels::SheetLabels *labels = nullptr;
        // Stored references: the column's slot in the registry; -1 when it has none yet.
        int slot = -1;
    };
    struct Searched {
        QString name;
        bool reference = false;
    };
    // The registry of the sheet's rows.
    std::shared_ptr<RowKeys> keys;
    std::vector<Virtual> virtuals;
    std::vector<Reference> storedReferences;
    std::vector<Reference> virtualReferences;
    std::vector<Searched> searched;
    // The primary-key column's slot; -1 when it has none yet.
    int keySlot = -1;

    ListColumns(const SheetDatas &datas, const FormDescriptor &view, ReferenceLabels &labels)
    {
        // Copies of the rows take the computed columns under their names, in the rows' registry.
        keys = datas.rows().empty() ? std::make_shared<RowKeys>() : datas.rows().front().keys();
        for (const auto &[name, column] : datas.virtualColumns()) {
            virtuals.push_back({name, &column, keys->add(name)});
            if (column.type == column_type::reference())
                virtualReferences.push_back({name, column.reference, &labels.labelsOf(column.reference)});
        }
        for (const auto &[name, column] : datas.columns()) {
            if (column.type == column_type::reference())
                storedReferences.push_back(
                    {name, column.reference, &labels.labelsOf(column.reference), keys->indexOf(name)});
        }
        keySlot = keys->indexOf(datas.primaryKey());
        for (const QString &name : view.columns) {
            const std::optional<MetaColDescriptor> meta =
                MetaColDescriptor::getDescriptor(datas.columns(), datas.virtualColumns(), name);
            if (meta)
                searched.push_back({name, meta->type == column_type::reference()});
        }
    }

    // The row's stored text in a column whose slot was resolved above; nullptr when it has none.
    RowValues::TextRef text(const RowValues &row, int slot, const QString &name) const
    {
        return RowValues::TextRef(slot >= 0 && row.keys() == keys ? row.valueAt(slot) : row.value(name));
    }
};

// The cells of a list's computed values, as UIValue::fromTypedValue makes them, each number's
// text formatted once per column: a column's numbers repeat along a long list.
class ComputedCells {
public:
    explicit ComputedCells(size_t columns) : m_texts(columns) {}

    UIValue cellOf(const ListColumns::Virtual &column, const TypedValue &value, const UIValue::StoreRef &store)
    {
        const auto *settings = std::get_if<NumberFormatDescriptor>(&column.descriptor->typeSpecific);
        if (!value.isNumber() || !settings)
            return UIValue::fromTypedValue(value, store, &column.descriptor->typeSpecific);
        const double number = value.toDouble();
        QHash<quint64, QString> &texts = m_texts[size_t(&column - m_first)];
        const quint64 bits = std::bit_cast<quint64>(number);
        auto found = texts.constFind(bits);
        if (found == texts.cend()) {
            if (texts.size() >= kMaxTexts)
                return UINumberValue(settings->formatToSheetFormat(number), *settings, store);
            found = texts.insert(bits, settings->formatToSheetFormat(number));
        }
        return UINumberValue(*found, *settings, store);
    }
    // Formats may change while the event loop turns: texts are formatted anew after.
    void forget()
    {
        for (QHash<quint64, QString> &texts : m_texts)
            texts.clear();
    }
    // The columns' first, whose index the others' addresses give.
    void setColumns(const std::vector<ListColumns::Virtual> &columns) { m_first = columns.data(); }

private:
    static constexpr qsizetype kMaxTexts = 4096;
    const ListColumns::Virtual *m_first = nullptr;
    std::vector<QHash<quint64, QString>> m_texts;
};

// The labels of a list's lines, made once per distinct set: lines that name the same referenced
// rows share one block of labels instead of each allocating its own. A set is known by the
// storage of its labels, which the label cache gives once per referenced row.
class LineLabelSets {
public:
    explicit LineLabelSets(qsizetype columns) { m_pending.reserve(size_t(columns)); }

    // The labels of the next line, in the order its columns come (the caller keeps `column` alive).
    void set(const QString &column, QString label) { m_pending.push_back({&column, std::move(label)}); }
    // Whether the next line has the column's label already.
    bool has(const QString &column) const
    {
        return std::any_of(m_pending.cbegin(), m_pending.cend(),
                           [&column](const Pending &entry) { return *entry.column == column; });
    }
    // The labels set since the last call, shared with an earlier line that has the same ones.
    LineLabels take()
    {
        // Lines that mostly name rows of their own share little: they each get their own labels.
        if (m_interning && ++m_taken >= kTrial && m_sets.size() * 2 > m_taken) {
            m_interning = false;
            m_sets = {};
        }
        if (!m_interning)
            return built();
        m_key.clear();
        for (const Pending &entry : m_pending) {
            m_key.push_back(quintptr(entry.column));
            m_key.push_back(quintptr(entry.label.constData()));
            m_key.push_back(quintptr(entry.label.size()));
        }
        auto found = m_sets.find(m_key);
        if (found == m_sets.end())
            return m_sets.emplace(m_key, built()).first->second;
        m_pending.clear();
        return found->second;
    }

private:
    struct Pending {
        const QString *column;
        QString label;
    };
    // The labels set since the last call, taken.
    LineLabels built()
    {
        LineLabels labels;
        labels.reserve(qsizetype(m_pending.size()));
        for (Pending &entry : m_pending)
            labels.insert({*entry.column, std::move(entry.label)});
        m_pending.clear();
        return labels;
    }
    using KeyHash = WordsHash;
    // Lines seen before sharing is judged: enough for a few thousand referenced rows to repeat.
    static constexpr size_t kTrial = 16384;
    std::vector<Pending> m_pending;
    bool m_interning = true;
    size_t m_taken = 0;
    std::vector<quintptr> m_key;
    // Each set holds its labels, so their storage outlives the keys made of it.
    std::unordered_map<std::vector<quintptr>, LineLabels, KeyHash> m_sets;
};

// Lines whose computed columns show the same values share one block of those cells: a long list
// repeats a few of them (a joined row's text, a number), and a block per line would weigh more
// than the rest of the line. The first line with the values is kept and lends its block to the
// next ones. Values are the same when texts share their storage and numbers and booleans their
// bits; lines with values of other kinds keep blocks of their own.
class SharedComputedCells {
public:
    using Values = std::vector<std::optional<TypedValue>>;

    // The line kept for these values (by column); nullptr when there is none.
    const RowValues *find(const Values &values)
    {
        m_keyed = m_sharing && keyOf(values);
        if (!m_keyed)
            return nullptr;
        ++m_seen;
        const auto found = m_lines.find(m_key);
        return found == m_lines.end() ? nullptr : &found->second.line;
    }
    // Keeps the line for the values last looked up, unless they had no key.
    void keep(const RowValues &line, const Values &values)
    {
        if (!m_keyed)
            return;
        Kept &kept = m_lines.emplace(m_key, Kept{line, {}}).first->second;
        for (const std::optional<TypedValue> &value : values) {
            if (value && value->isText())
                kept.texts.push_back(value->asText());
        }
        // Lines that mostly show values of their own share little: they keep their own blocks.
        if (++m_kept * 2 > m_seen && m_seen >= kTrial) {
            m_sharing = false;
            m_lines = {};
        }
    }
    // Formats may change while the event loop turns: the cells are made anew after.
    void forget() { m_lines.clear(); }

private:
    bool keyOf(const Values &values)
    {
        m_key.clear();
        for (const std::optional<TypedValue> &value : values) {
            if (!value || value->isList()) {
                m_key.insert(m_key.end(), {0, 0, 0});
                continue;
            }
            switch (value->kind()) {
            case TypedValue::Kind::integer: m_key.insert(m_key.end(), {1, quint64(value->asInteger()), 0}); break;
            case TypedValue::Kind::real:
                m_key.insert(m_key.end(), {2, std::bit_cast<quint64>(value->asReal()), 0});
                break;
            case TypedValue::Kind::text:
                m_key.insert(m_key.end(),
                             {3, quint64(quintptr(value->asText().constData())), quint64(value->asText().size())});
                break;
            case TypedValue::Kind::boolean: m_key.insert(m_key.end(), {4, value->asBoolean() ? 1u : 0u, 0}); break;
            default: return false;
            }
        }
        return true;
    }
    using KeyHash = WordsHash;
    // Lines looked up before sharing is judged.
    static constexpr size_t kTrial = 16384;
    bool m_sharing = true;
    bool m_keyed = false;
    size_t m_seen = 0;
    size_t m_kept = 0;
    std::vector<quint64> m_key;
    struct Kept {
        RowValues line;
        // The texts whose storage the key names, held so that no other text takes it.
        std::vector<QString> texts;
    };
    std::unordered_map<std::vector<quint64>, Kept, KeyHash> m_lines;
};

// True when the entry that a list keeps for a row from the values its evaluation computed (those
// of the sheet's computed columns, in their order, nothing left out) is `kept`, value for value.
bool keepsTheSame(const VirtualValuesTable::Row &kept, const VirtualValues &computed,
                  const std::vector<ListColumns::Virtual> &virtuals)
{
    auto column = virtuals.cbegin();
    // The next computed value that an entry would keep, from `column` on; nullptr past the last.
    const auto nextKept = [&]() -> const TypedValue * {
        for (; column != virtuals.cend(); ++column) {
            const auto value = computed.find(column->name);
            if (value != computed.end() && !value->second.isNothing())
                return &value->second;
        }
        return nullptr;
    };
    bool same = true;
    kept.forEach([&](const QString &name, const TypedValue &value) {
        if (!same)
            return;
        const TypedValue *expected = nextKept();
        same = expected && column->name == name && *expected == value;
        if (same)
            ++column;
    });
    return same && !nextKept();
}

bool matchesSearch(const QStringList &words, const ListColumns &columns, const FilteredLine &line)
{
    if (words.isEmpty())
        return true;
    QStringList texts;
    for (const ListColumns::Searched &column : columns.searched) {
        QString text;
        if (column.reference) {
            const auto label = line.referenceLabels.find(column.name);
            if (label != line.referenceLabels.end())
                text = label->second;
        } else if (const auto value = line.values.value(column.name)) {
            text = value->getFormattedValue().text;
        }
        if (!text.isEmpty())
            texts.append(text.toLower());
    }
    for (const QString &word : words) {
        const bool found = std::any_of(texts.cbegin(), texts.cend(),
                                       [&word](const QString &text) { return text.contains(word); });
        if (!found)
            return false;
    }
    return true;
}

FormDescriptor singleRowView(const MetaDatas &metadata, const QString &sheetName, const QString &primaryKey)
{
    FormDescriptor view = front_parts::allColumnsView(metadata, sheetName);
    view.label = QStringLiteral("Single row");
    const SheetDescriptor *descriptor = describedSheet(metadata, sheetName);
    const QString keyColumn = descriptor ? descriptor->primaryKey : SheetDescriptor::defaultPrimaryKey();
    QString quoted = primaryKey;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    view.condition = keyColumn + QStringLiteral(" = '") + quoted + QLatin1Char('\'');
    return view;
}

QCoro::Task<OrderedMap<QString, ListDatas>> listsForEdition(std::shared_ptr<AsyncStore> store)
{
    front_parts::requireStore(store);
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    OrderedMap<QString, ListDatas> lists;
    for (const auto &[name, sheet] : metadata->metaDatas.sheets) {
        front_parts::ListRequest request;
        request.sheetName = name;
        request.index = -1;
        ListDatas list = co_await front_parts::loadList(store, std::move(request));
        lists.insert({name, std::move(list)});
    }
    co_return lists;
}

QCoro::Task<ListDatas> singleRowList(std::shared_ptr<AsyncStore> store, QString sheetName, QString primaryKey)
{
    front_parts::requireStore(store);
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    front_parts::ListRequest request;
    request.sheetName = sheetName;
    request.index = -1;
    request.onlyKey = primaryKey;
    request.reportedView = singleRowView(metadata->metaDatas, sheetName, primaryKey);
    ListDatas list = co_await front_parts::loadList(store, std::move(request));
    co_return list;
}

} // namespace

namespace front_parts {

ForcedColumns::ForcedColumns() = default;
ForcedColumns::ForcedColumns(ForcedColumns &&) noexcept = default;
ForcedColumns &ForcedColumns::operator=(ForcedColumns &&) noexcept = default;
ForcedColumns::~ForcedColumns() = default;

std::optional<ForcedColumns> ForcedColumns::of(const std::shared_ptr<Expression> &tree, const QStringList &forced,
                                               bool hasRest, const SheetDatas &datas, const ColumnsLayout &layout)
{
    ForcedColumns pass;
    pass.m_tree = tree;
    const Expression *node = tree.get();
    for (qsizetype i = forced.size() - 1; i >= 0; --i) {
        const QString &name = forced.at(i);
        const Expression *term = node;
        const Expression *rest = nullptr;
        if (i > 0 || hasRest) {
            const auto *both = dynamic_cast<const expr::Binary *>(node);
            if (!both || both->op() != expr::Binary::Op::andOp)
                return std::nullopt;
            term = both->children().at(0);
            rest = both->children().at(1);
        }
        if (!isSelfComparison(term, name))
            return std::nullopt;
        Column column;
        column.name = name;
        column.term = const_cast<Expression *>(term);
        const auto computed = datas.virtualColumns().find(name);
        // A name that the row or the map resolves before the computed columns goes through the
        // term itself.
        column.direct = computed != datas.virtualColumns().end() && !layout.find(name)
                        && !name.startsWith(QLatin1Char('_')) && !name.startsWith(QLatin1Char('#'));
        if (column.direct) {
            column.expression = computed->second.expression;
            if (!column.expression.isEmpty()) {
                try {
                    column.tree = filterParser().parseOrThrow(column.expression);
                } catch (...) {
                    column.parseError = std::current_exception();
                }
            }
        }
        pass.m_columns.push_back(std::move(column));
        node = rest;
    }
    pass.m_rest = const_cast<Expression *>(node);
    return pass;
}

bool ForcedColumns::compute(Variables &variables)
{
    for (Column &column : m_columns) {
        if (!column.direct) {
            try {
                const TypedValue holds = column.term->eval(variables);
                if (!holds.isBoolean() || !holds.asBoolean())
                    return false;
            } catch (...) {
                return false;
            }
            continue;
        }
        const VirtualValues &memo = *variables.virtualColumns();
        const auto remembered = memo.find(column.name);
        if (remembered != memo.end() && !remembered->second.isNothing())
            continue;
        TypedValue result;
        variables.beginVirtualColumn(column.name);
        if (column.expression.isEmpty()) {
            result = TypedValue::fromText(QString());
        } else if (column.parseError) {
            result = TypedValue::fromError(std::make_shared<ErrorVariable>(column.expression, column.parseError));
        } else {
            try {
                result = column.tree->eval(variables);
            } catch (...) {
                result = TypedValue::fromError(
                    std::make_shared<ErrorVariable>(column.expression, std::current_exception()));
            }
        }
        variables.endVirtualColumn(column.name);
        // The computation may have added other columns: look the map up again.
        (*variables.virtualColumns())[column.name] = std::move(result);
    }
    return true;
}

bool ForcedColumns::isSelfComparison(const Expression *term, const QString &name)
{
    if (!dynamic_cast<const expr::EqualsBinary *>(term))
        return false;
    const std::vector<const Expression *> sides = term->children();
    if (sides.size() != 2)
        return false;
    for (const Expression *side : sides) {
        const auto *variable = dynamic_cast<const expr::Variable *>(side);
        if (!variable || variable->name() != name)
            return false;
    }
    return true;
}

AsyncStore &requireStore(const std::shared_ptr<AsyncStore> &store)
{
    if (!store)
        throw NoSpreadsheetException();
    return *store;
}

const SheetDescriptor *describedSheet(const MetaDatas &metadata, const QString &sheetName)
{
    const auto found = metadata.sheets.find(sheetName);
    return found == metadata.sheets.end() ? nullptr : &found->second;
}

QString listCondition(const FormDescriptor &view, const SheetDatas &datas, const SheetDescriptor *descriptor,
                      const std::optional<QString> &parentSheet, bool applyParentFilter)
{
    return conditionOf(view, datas, descriptor, parentSheet, applyParentFilter).text();
}

FormDescriptor allColumnsView(const MetaDatas &metadata, const QString &sheetName)
{
    FormDescriptor view;
    view.sheet = sheetName;
    view.label = QStringLiteral("All columns");
    if (const SheetDescriptor *descriptor = describedSheet(metadata, sheetName)) {
        for (const auto &[name, column] : descriptor->columns)
            view.columns.append(name);
        for (const auto &[name, column] : descriptor->virtualColumns)
            view.columns.append(name);
    }
    return view;
}

namespace {

// One list load, a function per phase: the view, the rows and their condition, the columns and
// the order, each row's line, then the result. The load calls them in this order; the builder
// stays in the load's frame (it holds references into itself).
class ListBuilder {
public:
    ListBuilder(std::shared_ptr<AsyncStore> store, ListRequest request, std::shared_ptr<ReferenceLabels> labels)
        : m_store(std::move(store)),
          m_request(std::move(request)),
          m_labels(std::move(labels)),
          m_storeApi(m_store),
          m_storeRef(std::static_pointer_cast<StoreApi>(m_store)),
          m_emptyComputed(QString(), m_storeRef)
    {
        Logger::debug(QStringLiteral("front load list ") + m_request.sheetName.value_or(QString()) + QLatin1Char(' ')
                      + QString::number(m_request.index) + QLatin1Char(' ') + m_request.search);
        m_elapsed.start();
    }
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;

    // The view: the one the options impose, the sheet's view of all its columns (index -1), or the
    // one the index selects among the main views or the sheet's form views.
    QCoro::Task<> chooseView()
    {
        m_metadata = co_await m_store->waitForMetadatas();
        const MetaDatas &meta = m_metadata->metaDatas;
        if (m_request.options.overrideForm) {
            m_view = *m_request.options.overrideForm;
        } else if (m_request.index == -1 && m_request.sheetName) {
            m_view = allColumnsView(meta, *m_request.sheetName);
        } else {
            QList<FormDescriptor> candidates;
            if (!m_request.sheetName)
                candidates = meta.views;
            else if (const SheetDescriptor *parent = describedSheet(meta, *m_request.sheetName))
                candidates = parent->formDescriptors;
            if (m_request.index < 0 || m_request.index >= candidates.size())
                throw StoreViewException();
            m_view = candidates.at(m_request.index);
        }
    }

    // The rows (this one object serves the whole load, whatever the store does meanwhile) and the
    // forms of the condition that the rows are tried against.
    QCoro::Task<> readRows()
    {
        co_await m_store->waitForStoreCachesAvailable();
        m_datas = m_store->getSheetDatas(m_view.sheet);
        m_descriptor = describedSheet(m_metadata->metaDatas, m_view.sheet);

        const ConditionText condition =
            conditionOf(m_view, *m_datas, m_descriptor, m_request.sheetName, m_request.options.applyParentFilter);
        m_tree = parseCondition(condition.text());
        if (!m_labels)
            m_labels = std::make_shared<ReferenceLabels>(m_store, m_metadata);
        m_layout = m_tree ? std::make_shared<const ColumnsLayout>(m_datas) : nullptr;
        if (m_tree && !condition.forced().isEmpty())
            m_forced = ForcedColumns::of(m_tree, condition.forced(), !condition.base().isEmpty(), *m_datas, *m_layout);
        if (m_tree && !m_forced)
            m_slotCondition = SlotCondition::of(*m_tree, *m_layout);
        // Forced columns of known shapes computed straight from the row, the condition inside them
        // read from the row's slots: the row needs no variables map at all.
        if (m_forced) {
            if (Expression *rest = m_forced->rest())
                m_restCondition = SlotCondition::of(*rest, *m_layout);
            if (!m_forced->rest() || m_restCondition)
                m_compiled = CompiledColumns::of(*m_forced, *m_layout, m_storeApi, m_view.sheet);
        }
    }

    // The columns, the search words, the room for the lines and the kept values, and the order.
    void prepareLines()
    {
        m_columns.emplace(*m_datas, m_view, *m_labels);
        m_words = searchWords(m_request.search);
        m_keyColumn = m_datas->primaryKey();
        m_rowCount = int(m_datas->rows().size());
        m_generation = m_datas->virtualGeneration();
        m_lines.reserve(m_request.onlyKey ? 1 : m_rowCount);
        m_computesColumns = !m_columns->virtuals.empty();
        // Without computed columns, the list's entries are all empty: in the context-free cache,
        // where a row without an entry reads as one with an empty entry, only the rows that hold
        // values need theirs; a list of a sheet without computed columns then keeps nothing.
        m_entryPerRow = m_computesColumns || !m_request.context.isEmpty();
        if (m_entryPerRow && !m_request.onlyKey) {
            m_computedEntries.reserve(size_t(m_rowCount));
            m_computedRows.reserve(size_t(m_rowCount));
        }
        m_sharesCells = m_request.sharesCells && m_words.isEmpty();
        m_hasReferences = !m_columns->storedReferences.empty() || !m_columns->virtualReferences.empty();
        m_labelSets.emplace(qsizetype(m_columns->storedReferences.size() + m_columns->virtualReferences.size()));
        m_numberTexts.emplace(m_columns->virtuals.size());
        m_numberTexts->setColumns(m_columns->virtuals);
        m_shownValues = SharedComputedCells::Values(m_columns->virtuals.size());
        prepareSorter();
    }

    // Every row's line, yielding to the event loop on long lists.
    QCoro::Task<> addLines()
    {
        QElapsedTimer sinceYield;
        sinceYield.start();
        const qint64 yieldAfter = TimeFactor::scale(kYieldAfter).count();
        for (int index = 0; index < m_rowCount; ++index) {
            if (index % kRowsBetweenClockReads == 0 && sinceYield.elapsed() >= yieldAfter) {
                co_await delay(0ms);
                sinceYield.restart();
                // The store may have replaced the joined sheets meanwhile.
                if (m_compiled && !m_compiled->refresh())
                    m_compiled.reset();
                m_numberTexts->forget();
                m_sharedCells.forget();
            }
            const RowValues &row = m_datas->rows()[size_t(index)];
            if (!keyKept(row))
                continue;
            // The values the evaluation computed, seeded values included; none without a condition.
            std::optional<Variables> variables;
            const VirtualValues *computed = nullptr;
            if (!passes(index, row, variables, computed))
                continue;
            addLine(index, row, computed);
        }
    }

    // Keeps the list's computed values for later lists, sorts the lines and gives the list.
    ListDatas finish()
    {
        m_datas->keepVirtualValues(m_request.context, m_generation, std::move(m_computedEntries), m_computedRows);
        if (m_sorter)
            m_sorter->sort(m_lines);

        Logger::debug(QStringLiteral("front load list nb items:") + QString::number(m_lines.size())
                      + QStringLiteral(" duration:") + QString::number(m_elapsed.elapsed()) + QStringLiteral("ms"));

        ListDatas result;
        result.lines = std::move(m_lines);
        result.primaryKey = m_datas->primaryKey();
        result.columns = m_datas->columns();
        result.virtualColumns = m_datas->virtualColumns();
        result.view = m_request.reportedView ? *m_request.reportedView : m_view;
        if (m_descriptor) {
            result.doneColumn = m_descriptor->doneColumn;
            result.actions = m_descriptor->actions;
        }
        return result;
    }

private:
    void prepareSorter()
    {
        if (!m_request.options.sort)
            return;
        const LoadListOptions &options = m_request.options;
        QString sortColumn;
        bool ascending = options.sortAscending;
        if (options.sortColumnName) {
            sortColumn = *options.sortColumnName;
        } else if (!m_view.sortColumn.isEmpty()) {
            sortColumn = m_view.sortColumn;
            ascending = m_view.sortAscending;
        } else if (!m_view.columns.isEmpty()) {
            sortColumn = m_view.columns.first();
        }
        if (!sortColumn.isEmpty()) {
            m_sorter.emplace(sortColumn, ascending, *m_datas, m_columns->keys);
            m_sorter->reserve(m_request.onlyKey ? 1 : m_rowCount);
        }
    }

    // Whether the row's key is one the request looks at.
    bool keyKept(const RowValues &row) const
    {
        if (!m_request.onlyKey && !m_request.keepsKey)
            return true;
        const auto key = m_columns->text(row, m_columns->keySlot, m_keyColumn);
        if (m_request.onlyKey && (!key || *key != *m_request.onlyKey))
            return false;
        return !m_request.keepsKey || m_request.keepsKey(key ? *key : QString());
    }

    // The row's kept computed values, as its variables map would be seeded with them.
    void seed(int index)
    {
        m_seeded.clear();
        m_datas->virtualRowOf(m_request.context, index).forEach([this](const QString &name, const TypedValue &value) {
            if (!value.isNothing())
                m_seeded.insert({name, value});
        });
    }

    // Whether the row passes the condition; `computed` then points at the values computed for it.
    bool passes(int index, const RowValues &row, std::optional<Variables> &variables, const VirtualValues *&computed)
    {
        if (m_compiled) {
            // Whether the row passes does not depend on the forced columns, which hold always.
            if (m_restCondition && !m_restCondition->passes(row))
                return false;
            seed(index);
            m_compiled->compute(row, m_seeded);
            computed = &m_seeded;
            return true;
        }
        if (m_slotCondition) {
            if (!m_slotCondition->passes(row))
                return false;
            if (m_computesColumns) {
                seed(index);
                computed = &m_seeded;
            }
            return true;
        }
        if (!m_tree)
            return true;
        variables.emplace(rowVariables(m_layout, *m_datas, m_storeApi, m_view.sheet, index, m_request.context));
        if (!evaluates(*variables))
            return false;
        if (m_computesColumns)
            computed = variables->virtualColumns();
        return true;
    }

    // The full condition on the row's variables; a row whose evaluation fails is left out, it
    // never fails the list.
    bool evaluates(Variables &variables)
    {
        const Context &context = m_request.context;
        try {
            if (!m_forced) {
                const TypedValue result = evaluateInContext(*m_tree, variables, context);
                return result.isBoolean() && result.asBoolean();
            }
            if (context.sheetItemId)
                variables.setSheetItemId(context.sheetItemId);
            if (context.sheetName)
                variables.setSheetName(context.sheetName);
            if (!m_forced->compute(variables))
                return false;
            Expression *rest = m_forced->rest();
            if (!rest)
                return true;
            const TypedValue result = evaluateInContext(*rest, variables, context);
            return result.isBoolean() && result.asBoolean();
        } catch (...) {
            return false;
        }
    }

    // The row's line, kept when it matches the search.
    void addLine(int index, const RowValues &row, const VirtualValues *computed)
    {
        // Built in place around the copy of the row (or its shared cells): a line is costly to
        // move, and an empty one costly to make. A copy holds the row's cells (same kind, text,
        // store and settings; no cached display), with room for the computed columns so that
        // adding them allocates nothing more.
        FilteredLine &line = m_lines.emplaceBack(m_sharesCells && row.keys() == m_columns->keys ? row : row.clone());
        if (m_hasReferences)
            labelReferences(line, row, computed);
        showComputed(line, keepComputed(index, computed));

        if (!matchesSearch(m_words, *m_columns, line)) {
            m_lines.removeLast();
            return;
        }
        const auto key = m_columns->text(row, m_columns->keySlot, m_keyColumn);
        line.primaryKey = key ? *key : QString();
        if (m_sorter)
            m_sorter->add(line);
    }

    void labelReferences(FilteredLine &line, const RowValues &row, const VirtualValues *computed)
    {
        for (const ListColumns::Reference &reference : m_columns->storedReferences) {
            const auto key = m_columns->text(row, reference.slot, reference.name);
            m_labelSets->set(reference.name, key ? m_labels->labelOf(*reference.labels, *key) : QString());
        }
        if (computed) {
            for (const ListColumns::Reference &reference : m_columns->virtualReferences) {
                const auto value = computed->find(reference.name);
                if (value != computed->end() && value->second.isText() && !m_labelSets->has(reference.name))
                    m_labelSets->set(reference.name, m_labels->labelOf(*reference.labels, value->second.asText()));
            }
        }
        line.referenceLabels = m_labelSets->take();
    }

    // The row's entry of computed values: the kept one, or a new one (in m_fresh), which the list
    // keeps for the row. Without an entry per row, a row gets one only to empty what was kept for
    // it. An entry that would replace the kept one by the same values is not made.
    VirtualValuesTable::Row keepComputed(int index, const VirtualValues *computed)
    {
        const VirtualValuesTable::Row kept = m_datas->virtualRowOf(m_request.context, index);
        if (computed && kept && keepsTheSame(kept, *computed, m_columns->virtuals))
            return kept;
        m_fresh.clear();
        if (computed) {
            for (const ListColumns::Virtual &column : m_columns->virtuals) {
                const auto value = computed->find(column.name);
                if (value != computed->end() && !value->second.isNothing())
                    m_fresh.insert({column.name, value->second});
            }
        }
        if (m_entryPerRow || (kept && !kept.empty())) {
            m_computedEntries.set(size_t(index), m_fresh);
            m_computedRows.push_back(index);
        }
        return VirtualValuesTable::Row(&m_fresh);
    }

    // The line's computed cells from the entry, shared with an earlier line that shows the same.
    void showComputed(FilteredLine &line, const VirtualValuesTable::Row &entry)
    {
        const std::vector<ListColumns::Virtual> &virtuals = m_columns->virtuals;
        for (size_t i = 0; i < virtuals.size(); ++i)
            m_shownValues[i] = entry.find(virtuals[i].name);
        const bool ownKeys = line.values.keys() == m_columns->keys;
        // A line that computed nothing shows empty texts: it shares them with the line before.
        const bool computedNothing = std::none_of(m_shownValues.cbegin(), m_shownValues.cend(),
                                                  [](const std::optional<TypedValue> &value) {
                                                      return value && !value->isList();
                                                  });
        const bool sharesEmpty = computedNothing && ownKeys && m_emptiedLine && line.values.shareTailOf(*m_emptiedLine);
        // Another line that shows the same values lends its cells.
        const RowValues *same = !computedNothing && ownKeys ? m_sharedCells.find(m_shownValues) : nullptr;
        const bool sharesSame = same && line.values.shareTailOf(*same);
        for (size_t i = 0; i < virtuals.size() && !sharesEmpty; ++i) {
            const ListColumns::Virtual &column = virtuals[i];
            // A cell the lent block does not hold (the row's own cells reach its slot) is made.
            if (sharesSame && line.values.valueAt(column.slot) == same->valueAt(column.slot))
                continue;
            const std::optional<TypedValue> &value = m_shownValues[i];
            // Nothing computed (or a joined row) shows as an empty text.
            UIValue cell = !value || value->isList() ? m_emptyComputed : m_numberTexts->cellOf(column, *value, m_storeRef);
            if (line.values.keys() == m_columns->keys)
                line.values.insertAt(column.slot, std::move(cell));
            else
                line.values.insert(column.name, std::move(cell));
        }
        if (computedNothing && !sharesEmpty && !virtuals.empty() && line.values.keys() == m_columns->keys)
            m_emptiedLine = line.values;
        if (same == nullptr && !computedNothing && line.values.keys() == m_columns->keys)
            m_sharedCells.keep(line.values, m_shownValues);
    }

    std::shared_ptr<AsyncStore> m_store;
    ListRequest m_request;
    std::shared_ptr<ReferenceLabels> m_labels;
    const std::shared_ptr<const StoreApi> m_storeApi;
    const UIValue::StoreRef m_storeRef;
    const UIValue m_emptyComputed;
    QElapsedTimer m_elapsed;

    // The view and the rows.
    std::shared_ptr<const MetaDatasCache> m_metadata;
    FormDescriptor m_view;
    std::shared_ptr<SheetDatas> m_datas;
    const SheetDescriptor *m_descriptor = nullptr;

    // The condition's forms.
    std::shared_ptr<Expression> m_tree;
    std::shared_ptr<const ColumnsLayout> m_layout;
    std::optional<ForcedColumns> m_forced;
    std::optional<SlotCondition> m_slotCondition;
    std::optional<CompiledColumns> m_compiled;
    std::optional<SlotCondition> m_restCondition;

    // The columns and the lines.
    std::optional<ListColumns> m_columns;
    QStringList m_words;
    QString m_keyColumn;
    int m_rowCount = 0;
    bool m_computesColumns = false;
    bool m_entryPerRow = false;
    bool m_sharesCells = false;
    bool m_hasReferences = false;
    QList<FilteredLine> m_lines;
    std::optional<LineSorter> m_sorter;
    std::optional<LineLabelSets> m_labelSets;

    // The computed values: a row's seeded ones, a row's new entry, and this list's entries, kept
    // for later lists once every row is done.
    VirtualValues m_seeded;
    VirtualValues m_fresh;
    quint64 m_generation = 0;
    VirtualValuesTable m_computedEntries;
    std::vector<int> m_computedRows;

    // The computed cells: their texts, the cells lines share, the line's values by column, and the
    // last line whose computed columns all show empty texts (the next such line takes them).
    std::optional<ComputedCells> m_numberTexts;
    SharedComputedCells m_sharedCells;
    SharedComputedCells::Values m_shownValues;
    std::optional<RowValues> m_emptiedLine;
};

} // namespace

QCoro::Task<ListDatas> loadList(std::shared_ptr<AsyncStore> store, ListRequest request,
                                std::shared_ptr<ReferenceLabels> labels)
{
    requireStore(store);
    ListBuilder list(std::move(store), std::move(request), std::move(labels));
    co_await list.chooseView();
    co_await list.readRows();
    list.prepareLines();
    co_await list.addLines();
    co_return list.finish();
}

} // namespace front_parts

QCoro::Task<ListDatas> FrontStore::loadList(std::optional<QString> sheetName, int index, QString search,
                                            Context context, LoadListOptions options)
{
    front_parts::ListRequest request;
    request.sheetName = std::move(sheetName);
    request.index = index;
    request.search = std::move(search);
    request.context = std::move(context);
    request.options = std::move(options);
    return front_parts::loadList(m_store, std::move(request));
}

QCoro::Task<ListDatas> FrontStore::loadList(front_parts::ListRequest request)
{
    return front_parts::loadList(m_store, std::move(request));
}

QCoro::Task<OrderedMap<QString, ListDatas>> FrontStore::loadListForEdition()
{
    return listsForEdition(m_store);
}

QCoro::Task<ListDatas> FrontStore::loadListForSingleRow(QString sheetName, QString primaryKey)
{
    return singleRowList(m_store, std::move(sheetName), std::move(primaryKey));
}

Variables FrontStore::prepareVariables(std::shared_ptr<SheetDatas> datas, const QString &sheetName, int rowIndex)
{
    front_parts::requireStore(m_store);
    const std::shared_ptr<const StoreApi> store = m_store;
    const auto layout = std::make_shared<const ColumnsLayout>(datas);
    return rowVariables(layout, *datas, store, sheetName, rowIndex, Context());
}

TypedValue FrontStore::evalExpressionAst(Expression &expression, Variables &variables, const Context &context)
{
    front_parts::requireStore(m_store);
    return evaluateInContext(expression, variables, context);
}

TypedValue FrontStore::evalExpression(const QString &expression, Variables &variables, const Context &context)
{
    front_parts::requireStore(m_store);
    std::optional<ExpressionCache::Lease> tree;
    try {
        tree.emplace(ExpressionCache::acquire(expression));
    } catch (const ParserException &) {
        Logger::error(kIncorrectSyntax);
        return {};
    }
    return evaluateInContext(tree->tree(), variables, context);
}

} // namespace tabulon
