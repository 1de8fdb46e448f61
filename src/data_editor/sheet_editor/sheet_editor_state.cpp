/*
 * Keeps the sheet editor's working state and works out which reference constraints concern the
 * edited sheet. The constructor fills a current and an initial copy of each editable part; setters
 * change the current copy and emit changed(), _hasChanges() compares the two, and result() hands
 * over the current one. Edits to the exemption rules also go through rulesChanged(), which starts
 * an asynchronous _computeSectionState() run over copied inputs. A finished run replaces
 * m_analysis and emits changed() again, so the queries on pairs and back links answer from the
 * last accepted analysis, while the rules themselves are read live. start() launches the first
 * run.
 */
#include "data_editor/sheet_editor/sheet_editor_state.h"

#include "store/in_memory_reference_meta_source.h"
#include "store/reference_constraint_engine.h"
#include "utils/async.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace tabulon {

namespace {

// What one analysis reads: copies, so that a run never sees the editor change under it.
struct AnalysisInputs {
    MetaDatas metadatas;
    QString sheetName;
    // The rules as they stand in the editor; they may differ from those that metadatas still holds
    // for the same sheet.
    QList<ReferenceConstraintException> rules;
};

// A primary key column is left out even when the engine counts it as a reference.
bool isReference(const PersistentColumnDescriptor &column)
{
    return !column.primaryKey && ReferenceConstraintEngine::isReferenceColumn(column);
}

// Names come in the sheet's column order, which fixes which column of a pair is "first" everywhere
// below.
QStringList referenceColumnsOf(const SheetDescriptor &sheet)
{
    QStringList names;
    for (const auto &[name, column] : sheet.columns)
        if (isReference(column))
            names.append(name);
    return names;
}

// The referenced sheets of the reference columns, in column order, repeats kept.
QStringList targetsOf(const SheetDescriptor &sheet)
{
    QStringList targets;
    for (const auto &[name, column] : sheet.columns)
        if (isReference(column))
            targets.append(column.reference);
    return targets;
}

// Yields each unordered pair once, the earlier column first: [a, b, c] gives (a, b), (a, c), (b,
// c). Fewer than two columns give no pair.
QList<std::pair<QString, QString>> pairsOf(const QStringList &columns)
{
    QList<std::pair<QString, QString>> pairs;
    for (qsizetype i = 0; i < columns.size(); ++i)
        for (qsizetype j = i + 1; j < columns.size(); ++j)
            pairs.append({columns[i], columns[j]});
    return pairs;
}

// An unknown sheet is shown by its name, so callers need no check of their own.
QString sheetLabelIn(const MetaDatas &metadatas, const QString &sheetName)
{
    const auto found = metadatas.sheets.find(sheetName);
    return found == metadatas.sheets.end() ? sheetName : found->second.label;
}

QString columnLabelIn(const MetaDatas &metadatas, const QString &sheetName, const QString &columnName)
{
    const auto sheet = metadatas.sheets.find(sheetName);
    if (sheet == metadatas.sheets.end())
        return columnName;
    const auto column = sheet->second.columns.find(columnName);
    return column == sheet->second.columns.end() ? columnName : column->second.label;
}

// Takes the metadata by value and moves it into the engine's source, so each engine answers for
// one fixed set of rules.
std::shared_ptr<ReferenceConstraintEngine> engineOver(MetaDatas metadatas)
{
    return std::make_shared<ReferenceConstraintEngine>(
        std::make_shared<InMemoryReferenceMetaSource>(std::move(metadatas)));
}

// Looks through the sheets for one whose references can be constrained, then asks whether the
// edited sheet is one of that sheet's targets or lies above one. Both arguments are shared
// pointers taken by value, so the coroutine frame keeps them alive across its suspensions.
QCoro::Task<bool> onConstrainableSpine(std::shared_ptr<const AnalysisInputs> inputs,
                                       std::shared_ptr<ReferenceConstraintEngine> engine)
{
    for (const auto &[name, sheet] : inputs->metadatas.sheets) {
        const QStringList targets = targetsOf(sheet);
        if (targets.size() < 2)
            continue;
        bool constrainable = false;
        // One pair with a common ancestor is enough, and both loops stop there. Repeated targets
        // matter: two columns pointing at the same sheet form a pair to test too.
        for (qsizetype i = 0; i < targets.size() && !constrainable; ++i)
            for (qsizetype j = i + 1; j < targets.size() && !constrainable; ++j)
                constrainable = !(co_await engine->sharedAncestors(targets[i], targets[j])).isEmpty();
        if (!constrainable)
            continue;
        // All the sheet's targets are tried here, not just those of the pair that shared an
        // ancestor.
        for (const QString &target : targets) {
            if (target == inputs->sheetName)
                co_return true;
            // Pairing a target with itself is how the engine is asked for the sheets that one
            // target leads up to.
            if ((co_await engine->sharedAncestors(target, target)).contains(inputs->sheetName))
                co_return true;
        }
    }
    co_return false;
}

// Tests the edited sheet's own pairs first and falls back to the search over all sheets when none
// of them shares an ancestor. A sheet missing from the metadata goes straight to that search.
QCoro::Task<bool> relevant(std::shared_ptr<const AnalysisInputs> inputs,
                           std::shared_ptr<ReferenceConstraintEngine> engine)
{
    const auto sheet = inputs->metadatas.sheets.find(inputs->sheetName);
    if (sheet != inputs->metadatas.sheets.end()) {
        const SheetDescriptor &edited = sheet->second;
        // The common target is kept here: two references to one sheet always make the section apply.
        for (const auto &[first, second] : pairsOf(referenceColumnsOf(edited))) {
            const QString t1 = edited.columns.at(first).reference;
            const QString t2 = edited.columns.at(second).reference;
            if (!(co_await engine->sharedAncestors(t1, t2)).isEmpty())
                co_return true;
        }
    }
    co_return co_await onConstrainableSpine(inputs, engine);
}

// Runs three engines over the same sheets with different rules: the stored ones for the possible
// pin levels, none for relevance and back links, and the edited ones for the impacts. Mixing them
// up would let a rule under edit change the choices offered for it.
QCoro::Task<SheetEditorAnalysis> analyse(std::shared_ptr<const AnalysisInputs> inputs, SheetDescriptor edited)
{
    SheetEditorAnalysis result;
    const QStringList columns = referenceColumnsOf(edited);

    // Stored rules, the edited sheet's included: what the pair may be pinned to today.
    const auto stored = engineOver(inputs->metadatas);
    for (const auto &[first, second] : pairsOf(columns)) {
        const QString t1 = edited.columns.at(first).reference;
        const QString t2 = edited.columns.at(second).reference;
        QStringList shared = co_await stored->sharedAncestors(t1, t2);
        // With both columns pointing at one sheet, that sheet is no useful level to pin to, so it
        // is dropped: for two references to B, a list of [B, A] becomes [A].
        if (t1 == t2)
            shared.removeAll(t1);
        result.sharedParents.insert(SheetEditorState::_pairKey(first, second), shared);
    }

    // Without any rule: whether the section applies, and which references lead back up.
    const auto bare = engineOver(SheetEditorState::_metadataWithoutExceptions(inputs->metadatas));
    // Asked of the engine without rules, so an existing exemption cannot hide the section in which
    // it would be lifted.
    result.relevant = co_await relevant(inputs, bare);
    for (const QString &name : columns) {
        const PersistentColumnDescriptor &column = edited.columns.at(name);
        // Mandatory columns and references from the sheet to itself are not treated as back links.
        // The self-reference has to be skipped before the question below, because a sheet counts
        // among its own shared ancestors.
        if (column.mandatory || column.reference == inputs->sheetName)
            continue;
        if ((co_await bare->sharedAncestors(column.reference, column.reference)).contains(inputs->sheetName))
            result.backLinks.insert(name);
    }

    // With the rules being edited: the constraints each reference column of the sheet takes part in.
    MetaDatas working = inputs->metadatas.clone();
    // The edited rules go into a clone, as the inputs are shared and const. If the sheet is not in
    // the metadata, the clone keeps its stored rules.
    if (auto found = working.sheets.find(inputs->sheetName); found != working.sheets.end()) {
        SheetReplacements replacements;
        replacements.newReferenceConstraintExceptions = inputs->rules;
        found.value() = found->second.clone(std::move(replacements));
    }
    const auto withRules = engineOver(std::move(working));
    // For each column, the pairs already listed under it. A pair can reach the same column through
    // both of its paths, and must still appear once.
    QHash<QString, QSet<QString>> recorded;
    // Goes over every sheet, not just the edited one, because a constraint declared by a pair
    // elsewhere may run its paths through this sheet's columns.
    for (const auto &[sheetName, sheet] : inputs->metadatas.sheets) {
        const QStringList sheetColumns = referenceColumnsOf(sheet);
        for (const auto &[first, second] : pairsOf(sheetColumns)) {
            const std::optional<ReferencePairTopology> topology =
                co_await withRules->pairTopology(sheetName, first, second);
            // Without a topology the pair has no constraint under the edited rules and adds no
            // impact.
            if (!topology)
                continue;
            // Built from names, not labels, since two columns may carry the same label. For
            // example, columns client and site of sheet Visits give "Visits|client|site".
            const QString pairId = sheetName + u'|' + first + u'|' + second;
            const RefImpact impact{sheetLabelIn(inputs->metadatas, sheetName),
                                   columnLabelIn(inputs->metadatas, sheetName, first),
                                   columnLabelIn(inputs->metadatas, sheetName, second),
                                   sheetLabelIn(inputs->metadatas, topology->ancestor)};
            // Lists the impact under a column if the step lies on the edited sheet and the pair is
            // not there yet; other steps are dropped.
            const auto attribute = [&](const QString &stepSheet, const QString &column) {
                if (stepSheet != inputs->sheetName)
                    return;
                QSet<QString> &ids = recorded[column];
                if (ids.contains(pairId))
                    return;
                ids.insert(pairId);
                result.impacts[column].append(impact);
            };
            // The pair's own columns count when the pair belongs to the edited sheet; for another
            // sheet these two calls do nothing.
            attribute(sheetName, first);
            attribute(sheetName, second);
            // Steps are matched by sheet. Say Sites is being edited and the pair (client, site) of
            // Visits has a second path with the step Sites.client: the Visits impact is then
            // listed under the client column of Sites.
            for (const ConstraintStep &step : topology->firstPath)
                attribute(step.sheet, step.column);
            for (const ConstraintStep &step : topology->secondPath)
                attribute(step.sheet, step.column);
        }
    }
    // Tells a finished analysis with empty results from one that has not run;
    // showsReferenceConstraints() depends on the difference.
    result.analysed = true;
    co_return result;
}

bool hasLeafRule(const QList<ReferenceConstraintException> &rules, const QString &column)
{
    return std::any_of(rules.begin(), rules.end(), [&](const ReferenceConstraintException &rule) {
        return rule.kind == RefExceptionKind::leaf && rule.columns.contains(column);
    });
}

// Removes the whole rule that names the column, including any further columns the rule lists.
// leafRule() writes one column per rule, so rules made here affect just their own column.
void removeLeafRules(QList<ReferenceConstraintException> &rules, const QString &column)
{
    rules.removeIf([&](const ReferenceConstraintException &rule) {
        return rule.kind == RefExceptionKind::leaf && rule.columns.contains(column);
    });
}

ReferenceConstraintException leafRule(const QString &column)
{
    return ReferenceConstraintException{RefExceptionKind::leaf, {column}, std::nullopt, QString()};
}

} // namespace

// The initial copies are taken after entries with missing columns have been filtered out. Opening
// a sheet with such leftovers therefore does not count as a change by itself. The body reads
// m_sheet because the parameter has been moved from.
SheetEditorState::SheetEditorState(SheetDescriptor sheet, QString sheetName, MetaDatas metadatas, QObject *parent)
    : QObject(parent)
    , m_sheet(std::move(sheet))
    , m_sheetName(std::move(sheetName))
    , m_metadatas(std::move(metadatas))
{
    m_selectedColumns = m_sheet.refDisplayName;
    m_initialColumns = m_sheet.refDisplayName;
    m_label = m_sheet.label;
    m_initialLabel = m_sheet.label;
    // A done column that is gone or no longer a date column is treated as no done column.
    if (!m_sheet.doneColumn.isEmpty() && _getDateColumns().contains(m_sheet.doneColumn))
        m_doneColumn = m_sheet.doneColumn;
    m_initialDoneColumn = m_doneColumn;
    for (const QString &name : m_sheet.formVirtualColumns)
        if (m_sheet.virtualColumns.contains(name))
            m_selectedFormVirtualColumns.append(name);
    m_initialFormVirtualColumns = m_selectedFormVirtualColumns;
    const OrderedMap<QString, QString> actionColumns = _getActionColumnsMap();
    // Actions on columns that no longer exist are left behind: with actions on phone and on a
    // deleted column, the editor starts with one action.
    for (const ActionDescriptor &action : m_sheet.actions)
        if (actionColumns.contains(action.column))
            m_actions.append(action.clone());
    m_initialActions = m_actions;
    m_exceptions = m_sheet.referenceConstraintExceptions;
    m_initialExceptions = m_exceptions;
    m_uniqueConstraints = m_sheet.uniqueConstraints;
    m_initialUniqueConstraints = m_uniqueConstraints;
    // Uses the column type alone, the same test by which _columnsIfChanged() later decides where
    // to write the flag back. The two must stay in step.
    for (const auto &[name, column] : m_sheet.columns)
        if (column.type == column_type::reference() && column.preventLinkExisting)
            m_linkDisabled.insert(name);
    m_initialLinkDisabled = m_linkDisabled;
}

SheetEditorState::~SheetEditorState() = default;

// The constructor does not start an analysis, so this call is needed to get one before the first
// rule change.
void SheetEditorState::start()
{
    spawn(_computeSectionState());
}

// ---- Columns -----------------------------------------------------------------------------------

QStringList SheetEditorState::_referenceColumns() const
{
    return referenceColumnsOf(m_sheet);
}

QList<std::pair<QString, QString>> SheetEditorState::_referencePairs() const
{
    return pairsOf(_referenceColumns());
}

QStringList SheetEditorState::_optionalReferenceColumns() const
{
    QStringList names;
    for (const QString &name : _referenceColumns())
        if (!m_sheet.columns.at(name).mandatory)
            names.append(name);
    return names;
}

OrderedMap<QString, QString> SheetEditorState::_getDateColumns() const
{
    OrderedMap<QString, QString> map;
    for (const auto &[name, column] : m_sheet.columns)
        if (!column.primaryKey && column.type == column_type::date())
            map.insert({name, column.label});
    return map;
}

OrderedMap<QString, QString> SheetEditorState::_getVirtualColumnsMap() const
{
    OrderedMap<QString, QString> map;
    for (const auto &[name, column] : m_sheet.virtualColumns)
        map.insert({name, column.label});
    return map;
}

// Persistent columns come before virtual ones, so the first entry, which addAction() takes as its
// default, is a persistent column whenever there is one besides the primary key.
OrderedMap<QString, QString> SheetEditorState::_getActionColumnsMap() const
{
    OrderedMap<QString, QString> map = _getAvailableColumnsMap();
    for (const auto &[name, column] : m_sheet.virtualColumns)
        map.insert({name, column.label});
    return map;
}

OrderedMap<QString, QString> SheetEditorState::_getAvailableColumnsMap() const
{
    OrderedMap<QString, QString> map;
    for (const auto &[name, column] : m_sheet.columns)
        if (!column.primaryKey)
            map.insert({name, column.label});
    return map;
}

QString SheetEditorState::_sheetLabel(const QString &sheetName) const
{
    return sheetLabelIn(m_metadatas, sheetName);
}

QString SheetEditorState::_columnLabel(const QString &columnName) const
{
    const auto column = m_sheet.columns.find(columnName);
    return column == m_sheet.columns.end() ? columnName : column->second.label;
}

// Returns an empty string for an unknown column; _setLeaf() relies on that to leave the other
// references alone.
QString SheetEditorState::referencedSheet(const QString &columnName) const
{
    const auto column = m_sheet.columns.find(columnName);
    return column == m_sheet.columns.end() ? QString() : column->second.reference;
}

// ---- Analysis ----------------------------------------------------------------------------------

QString SheetEditorState::_pairKey(const QString &first, const QString &second)
{
    // QString's operator< compares UTF-16 code units.
    const bool ordered = !(second < first);
    // The key is the same for either order: (b, a) and (a, b) both give a, NUL, b. The separator
    // keeps pairs such as (ab, c) and (a, bc) apart.
    return (ordered ? first : second) + QChar(u'\0') + (ordered ? second : first);
}

// Column order does not matter, but the rule must name exactly two columns; a longer list does not
// match.
bool SheetEditorState::_samePair(const QStringList &columns, const QString &first, const QString &second)
{
    return columns.size() == 2 && columns.contains(first) && columns.contains(second);
}

// Clears the rules on a clone, so the caller's metadata keeps its own.
MetaDatas SheetEditorState::_metadataWithoutExceptions(const MetaDatas &metadatas)
{
    MetaDatas bare = metadatas.clone();
    for (auto it = bare.sheets.begin(); it != bare.sheets.end(); ++it)
        it.value().referenceConstraintExceptions.clear();
    return bare;
}

QCoro::Task<> SheetEditorState::_computeSectionState()
{
    // The editor can be closed while the analysis is awaited; this pointer then turns null,
    // whereas "this" would dangle.
    const QPointer<SheetEditorState> self(this);
    // Numbers the runs so that the latest one wins. If run 1 finishes after run 2 has started, 1
    // != 2 and its outdated result is dropped.
    const int run = ++m_runsStarted;
    auto inputs = std::make_shared<const AnalysisInputs>(AnalysisInputs{m_metadatas, m_sheetName, m_exceptions});
    SheetEditorAnalysis analysis = co_await analyse(inputs, m_sheet);
    // The order of the tests matters: m_runsStarted is a member and may be read only once the
    // object is known to exist.
    if (!self || run != m_runsStarted)
        co_return;
    m_analysis = std::move(analysis);
    // Goes up with each accepted analysis, not with each started run.
    ++m_analysisVersion;
    Q_EMIT changed();
}

// Lets the caller pick the engine, and with it the rules that count. The members are copied before
// the await and not read after it.
QCoro::Task<bool> SheetEditorState::_isRelevant(ReferenceConstraintEngine &engine) const
{
    auto inputs = std::make_shared<const AnalysisInputs>(AnalysisInputs{m_metadatas, m_sheetName, m_exceptions});
    // Not owned: the caller's engine outlives the awaited question.
    std::shared_ptr<ReferenceConstraintEngine> borrowed(&engine, [](ReferenceConstraintEngine *) {});
    co_return co_await relevant(inputs, borrowed);
}

QCoro::Task<bool> SheetEditorState::_isOnConstrainableSpine(ReferenceConstraintEngine &engine) const
{
    auto inputs = std::make_shared<const AnalysisInputs>(AnalysisInputs{m_metadatas, m_sheetName, m_exceptions});
    std::shared_ptr<ReferenceConstraintEngine> borrowed(&engine, [](ReferenceConstraintEngine *) {});
    co_return co_await onConstrainableSpine(inputs, borrowed);
}

// Leaves out the back links found by the last analysis; until one has been accepted, every
// reference column is listed.
QStringList SheetEditorState::edgeColumns() const
{
    QStringList names;
    for (const QString &name : _referenceColumns())
        if (!m_analysis.backLinks.contains(name))
            names.append(name);
    return names;
}

// A pair is dropped as soon as one of its columns is a back link or a leaf. With references a, b
// and c, making c a leaf leaves just (a, b). Leaves come from the current rules, so they take
// effect at once, while back links wait for the analysis.
QList<std::pair<QString, QString>> SheetEditorState::offeredPairs() const
{
    QList<std::pair<QString, QString>> pairs;
    for (const auto &pair : _referencePairs()) {
        const auto &[first, second] = pair;
        if (m_analysis.backLinks.contains(first) || m_analysis.backLinks.contains(second))
            continue;
        if (_isLeaf(first) || _isLeaf(second))
            continue;
        pairs.append(pair);
    }
    return pairs;
}

bool SheetEditorState::showsReferenceConstraints() const
{
    if (_referenceColumns().isEmpty())
        return false;
    // Until the first analysis arrives the section is shown, and it disappears if that analysis
    // finds it irrelevant.
    return !m_analysis.analysed || m_analysis.relevant;
}

// ---- Exemption rules ---------------------------------------------------------------------------

PairMode SheetEditorState::_pairMode(const QString &first, const QString &second) const
{
    // The first rule on this pair that is not a leaf rule decides. _setPairMode() removes such
    // rules before it adds one, so it leaves at most one per pair.
    for (const ReferenceConstraintException &rule : m_exceptions) {
        if (rule.kind == RefExceptionKind::leaf || !_samePair(rule.columns, first, second))
            continue;
        return rule.kind == RefExceptionKind::disablePair ? PairMode::off : PairMode::pin;
    }
    return PairMode::automatic;
}

std::optional<QString> SheetEditorState::_pinnedAncestor(const QString &first, const QString &second) const
{
    for (const ReferenceConstraintException &rule : m_exceptions)
        if (rule.kind == RefExceptionKind::pinLevel && _samePair(rule.columns, first, second))
            return rule.level;
    return std::nullopt;
}

void SheetEditorState::_setPairMode(const QString &first, const QString &second, PairMode mode,
                                    std::optional<QString> ancestor)
{
    // Dropping the pair's old rules first is all that automatic mode needs, as it is the absence
    // of a rule; the other modes then append their own. Leaf rules stay untouched.
    m_exceptions.removeIf([&](const ReferenceConstraintException &rule) {
        return rule.kind != RefExceptionKind::leaf && _samePair(rule.columns, first, second);
    });
    if (mode == PairMode::off) {
        m_exceptions.append(
            ReferenceConstraintException{RefExceptionKind::disablePair, {first, second}, std::nullopt, QString()});
    } else if (mode == PairMode::pin) {
        // Without a given level, the first shared parent from the last analysis is used:
        // [Customers, Regions] pins to Customers. If none is known, no rule is added and the pair
        // ends up automatic.
        if (!ancestor) {
            const QStringList parents = m_analysis.sharedParents.value(_pairKey(first, second));
            if (!parents.isEmpty())
                ancestor = parents.first();
        }
        if (ancestor)
            m_exceptions.append(
                ReferenceConstraintException{RefExceptionKind::pinLevel, {first, second}, ancestor, QString()});
    }
    rulesChanged();
}

bool SheetEditorState::_isLeaf(const QString &column) const
{
    return hasLeafRule(m_exceptions, column);
}

void SheetEditorState::_setLeaf(const QString &column, bool leaf)
{
    // Removing first keeps a repeated call from adding a second leaf rule for the column.
    removeLeafRules(m_exceptions, column);
    if (leaf) {
        m_exceptions.append(leafRule(column));
    } else if (const QString target = referencedSheet(column); !target.isEmpty()) {
        // One containment edge per referenced sheet: the others to it become leaves.
        for (const QString &other : _referenceColumns()) {
            // Suppose a and b both point at Customers: turning a's leaf rule off makes b a leaf. A
            // column to any other sheet keeps its rules.
            if (other == column || referencedSheet(other) != target)
                continue;
            // The other column may already be a leaf, so its rule is replaced rather than doubled.
            removeLeafRules(m_exceptions, other);
            m_exceptions.append(leafRule(other));
        }
    }
    rulesChanged();
}

// Emits first so that the new rule shows at once against the old analysis; a second changed()
// follows when the spawned run is accepted.
void SheetEditorState::rulesChanged()
{
    Q_EMIT changed();
    spawn(_computeSectionState());
}

// ---- The simple sections -----------------------------------------------------------------------

void SheetEditorState::setLabel(const QString &text)
{
    // Kept as typed, spaces included; canSave() and result() do the trimming.
    m_label = text;
    Q_EMIT changed();
}

void SheetEditorState::_onColumnsChanged(const QStringList &columns)
{
    m_selectedColumns = columns;
    Q_EMIT changed();
}

void SheetEditorState::setDoneColumn(std::optional<QString> column)
{
    m_doneColumn = std::move(column);
    Q_EMIT changed();
}

void SheetEditorState::setFormVirtualColumns(const QStringList &columns)
{
    m_selectedFormVirtualColumns = columns;
    Q_EMIT changed();
}

// ---- Actions -----------------------------------------------------------------------------------

bool SheetEditorState::canAddAction() const
{
    // The check for an empty column map is what allows addAction() to read the map's first entry.
    return m_actions.size() < kMaxActions && !_getActionColumnsMap().empty();
}

void SheetEditorState::addAction()
{
    if (!canAddAction())
        return;
    m_actions.append(ActionDescriptor{ActionType::phoneCall, _getActionColumnsMap().begin()->first});
    Q_EMIT changed();
}

void SheetEditorState::removeAction(int index)
{
    if (index < 0 || index >= m_actions.size())
        return;
    m_actions.removeAt(index);
    Q_EMIT changed();
}

void SheetEditorState::setActionType(int index, ActionType type)
{
    if (index < 0 || index >= m_actions.size())
        return;
    // Rebuilds the action from its type and column, the two fields that _hasChanges() compares.
    m_actions[index] = ActionDescriptor{type, m_actions[index].column};
    Q_EMIT changed();
}

void SheetEditorState::setActionColumn(int index, const QString &column)
{
    if (index < 0 || index >= m_actions.size())
        return;
    m_actions[index] = ActionDescriptor{m_actions[index].type, column};
    Q_EMIT changed();
}

void SheetEditorState::reorderAction(int oldIndex, int newIndex)
{
    if (oldIndex < 0 || oldIndex >= m_actions.size())
        return;
    // newIndex is a gap counted while the moved item is still in the list, so moving down shifts
    // it by one. In [A, B, C], moving 0 to 3 becomes 2 and gives [B, C, A]; moving 2 to 0 needs no
    // shift and gives [C, A, B].
    if (oldIndex < newIndex)
        --newIndex;
    // The check on oldIndex has shown the list is not empty, so the upper bound is at least 0, as
    // std::clamp requires.
    newIndex = std::clamp(newIndex, 0, int(m_actions.size()) - 1);
    m_actions.move(oldIndex, newIndex);
    Q_EMIT changed();
}

// ---- Unique constraints and linkable references ------------------------------------------------

void SheetEditorState::setPending(const QString &column, bool ticked)
{
    // Ticks are a selection in progress: neither _hasChanges() nor result() looks at them until
    // _addUniqueConstraint() turns them into a constraint.
    if (ticked)
        m_pendingUnique.insert(column);
    else
        m_pendingUnique.remove(column);
    Q_EMIT changed();
}

void SheetEditorState::_addUniqueConstraint()
{
    QStringList collected;
    // Collects in the sheet's column order, not the order of ticking, and passes over ticks that
    // match no column.
    for (const auto &[name, column] : m_sheet.columns)
        if (m_pendingUnique.contains(name))
            collected.append(name);
    if (collected.isEmpty())
        return;
    const bool duplicate =
        std::any_of(m_uniqueConstraints.begin(), m_uniqueConstraints.end(), [&](const UniqueConstraint &existing) {
            // Compares regardless of order: with an existing constraint on (b, a), ticking a and b
            // adds nothing. The size test keeps a constraint on (a, b, c) from counting as the
            // same.
            return existing.columns.size() == collected.size() &&
                   std::all_of(collected.begin(), collected.end(),
                               [&](const QString &name) { return existing.columns.contains(name); });
        });
    if (!duplicate)
        m_uniqueConstraints.append(UniqueConstraint{collected});
    // The ticks are cleared for a duplicate too, so the next constraint starts from an empty
    // selection.
    m_pendingUnique.clear();
    Q_EMIT changed();
}

void SheetEditorState::removeUniqueConstraint(int index)
{
    if (index < 0 || index >= m_uniqueConstraints.size())
        return;
    m_uniqueConstraints.removeAt(index);
    Q_EMIT changed();
}

void SheetEditorState::setLinkable(const QString &column, bool linkable)
{
    // The set holds the exceptions, so allowing links means removing the column from it.
    if (linkable)
        m_linkDisabled.remove(column);
    else
        m_linkDisabled.insert(column);
    Q_EMIT changed();
}

// ---- Change tracking and result ----------------------------------------------------------------

QString SheetEditorState::_encodedExceptions(const QList<ReferenceConstraintException> &rules)
{
    // Sorting makes the text independent of rule order. Switching a leaf rule off and on again
    // moves it to the end of the list, yet the encoded text is the same and no change is reported.
    QStringList texts;
    for (const ReferenceConstraintException &rule : rules)
        texts.append(rule.encode());
    texts.sort();
    return texts.join(u'|');
}

QString SheetEditorState::_encodedUnique(const QList<UniqueConstraint> &constraints)
{
    QStringList texts;
    for (const UniqueConstraint &constraint : constraints)
        texts.append(constraint.encode());
    texts.sort();
    return texts.join(u'|');
}

// Order counts for title columns, form virtual columns and actions, which are compared by
// position; rules and unique constraints are compared through their sorted encodings.
bool SheetEditorState::_hasChanges() const
{
    if (m_label != m_initialLabel)
        return true;
    if (m_selectedColumns != m_initialColumns)
        return true;
    if (m_doneColumn != m_initialDoneColumn)
        return true;
    if (m_selectedFormVirtualColumns != m_initialFormVirtualColumns)
        return true;
    // Must come before the loop below, which uses one index for both lists.
    if (m_actions.size() != m_initialActions.size())
        return true;
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].type != m_initialActions[i].type || m_actions[i].column != m_initialActions[i].column)
            return true;
    if (_encodedExceptions(m_exceptions) != _encodedExceptions(m_initialExceptions))
        return true;
    if (_encodedUnique(m_uniqueConstraints) != _encodedUnique(m_initialUniqueConstraints))
        return true;
    return m_linkDisabled != m_initialLinkDisabled;
}

// Returns nothing when no link setting differs, which tells the receiver that the columns need no
// update. Otherwise the full set is returned, in the same order, with the flag set on every
// reference column.
std::optional<PersistentColumns> SheetEditorState::_columnsIfChanged() const
{
    if (m_linkDisabled == m_initialLinkDisabled)
        return std::nullopt;
    PersistentColumns columns;
    for (const auto &[name, column] : m_sheet.columns) {
        if (column.type == column_type::reference())
            columns.insert({name, column.copyWith(m_linkDisabled.contains(name))});
        else
            columns.insert({name, column.clone()});
    }
    return columns;
}

// Needs at least one title column and a label with something besides whitespace: "   " is refused.
bool SheetEditorState::canSave() const
{
    return !m_selectedColumns.isEmpty() && !m_label.trimmed().isEmpty();
}

// Does not check canSave() itself, so the caller has to ask first.
SheetEditorResult SheetEditorState::result() const
{
    SheetEditorResult result;
    result.label = m_label.trimmed();
    result.titleColumns = m_selectedColumns;
    // No done column is passed on as an empty string, the same form the constructor reads as none.
    result.doneColumn = m_doneColumn.value_or(QString());
    result.formVirtualColumns = m_selectedFormVirtualColumns;
    result.actions = m_actions;
    result.referenceConstraintExceptions = m_exceptions;
    result.uniqueConstraints = m_uniqueConstraints;
    result.columns = _columnsIfChanged();
    return result;
}

} // namespace tabulon
