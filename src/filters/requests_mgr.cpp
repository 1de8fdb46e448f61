/*
 * Turns the table paths used in a filter, such as #Orders#Lines, into joined rows and keeps the
 * combinations for which the filter is true. Paths are first collected from the expression tree,
 * then resolved into hops, each naming the column that links two sheets; hops are cached per
 * thread until a sheet behind them changes. A depth-first walk from the current row then binds one
 * row per hop. Finally each combination is written into the variables under its path keys and the
 * expression is evaluated against it. Hop order matters throughout: a parent path must come before
 * the paths that extend it.
 */
#include "filters/requests_mgr.h"

#include "filters/expression.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/filter_exceptions.h"
#include "model/sheet_datas.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

namespace tabulon {

namespace {

// Depth first, the node before its children, so references come out in order of first use. That
// order becomes the order of the hops and part of the cache key.
void collect(const Expression &node, QStringList &references, QSet<QString> &seen)
{
    if (const auto *variable = dynamic_cast<const expr::Variable *>(&node)) {
        // Names with a leading # are table paths; other variables need no join. #Tasks.Name and
        // #Tasks.Owner both reduce to #Tasks, which is kept once.
        if (variable->name().startsWith(QLatin1Char('#'))) {
            const QString reference = RequestsMgr::tableReferenceOf(variable->name());
            if (!seen.contains(reference)) {
                seen.insert(reference);
                references.append(reference);
            }
        }
    }
    for (const Expression *child : node.children())
        collect(*child, references, seen);
}

// The sheets read during one request, each once (a request reaches only a few).
class SheetReader {
public:
    explicit SheetReader(const StoreApi &store) : m_store(store) {}

    // The returned reference stays valid while the reader lives: growing the vector moves the
    // shared pointers, not the sheets they own. The row pointers held during the walk depend on
    // this.
    const SheetDatas &sheet(const QString &name)
    {
        for (const auto &[known, datas] : m_sheets) {
            if (known == name)
                return *datas;
        }
        m_sheets.emplace_back(name, m_store.getSheetDatas(name));
        return *m_sheets.back().second;
    }

private:
    const StoreApi &m_store;
    std::vector<std::pair<QString, std::shared_ptr<SheetDatas>>> m_sheets;
};

// The sheet a path ends on: #A#B gives B. Without any #, lastIndexOf gives -1 and the whole text
// is returned.
QString targetOf(const QString &pathKey)
{
    return pathKey.mid(pathKey.lastIndexOf(QLatin1Char('#')) + 1);
}

// Walks the hops depth first, binding one row per hop.
class JoinWalker {
public:
    // Keeps references to the request and the variables, so both must outlive the walker.
    JoinWalker(const JoinedRequest &request, const StoreApi &store, const Variables &variables)
        : m_request(request), m_sheets(store), m_variables(variables)
    {
    }

    std::vector<Combination> run()
    {
        // With no hops there is no combination at all, rather than a single empty one.
        if (!m_request.subRequests.isEmpty())
            walk(0);
        // Moves the output away, so a walker is good for one run.
        return std::move(m_output);
    }

private:
    // The row belongs to a sheet held by m_sheets. It may be null when an aggregate's starting
    // cell has no row in its sheet.
    struct Bound {
        QString pathKey;
        const RowValues *row;
    };

    // Null means either that the path is not bound or that it was bound without a row; callers
    // treat both as having no source row.
    const RowValues *boundRow(const QString &pathKey) const
    {
        for (const Bound &bound : m_rows) {
            if (bound.pathKey == pathKey)
                return bound.row;
        }
        return nullptr;
    }

    std::optional<RequestResultCell> boundCell(const QString &pathKey) const
    {
        return findCell(m_cells, pathKey);
    }

    // Binds the row and goes on with the next hop, or outputs the combination after the last.
    void bindAndContinue(int hopIndex, const QString &pathKey, RequestResultCell cell, const RowValues *row)
    {
        // Cells and rows are pushed and popped together, so on return both stacks are as the
        // caller left them and the next sibling row can be tried. The output takes a copy of the
        // cells for the same reason.
        m_cells.emplace_back(pathKey, std::move(cell));
        m_rows.push_back(Bound{pathKey, row});
        if (hopIndex + 1 == int(m_request.subRequests.size()))
            m_output.push_back(m_cells);
        else
            walk(hopIndex + 1);
        m_rows.pop_back();
        m_cells.pop_back();
    }

    // Binds every row that the hop can reach from its source. A return without binding drops the
    // combination under construction, as in an inner join. Sibling hops multiply: with 2 rows for
    // #A and 3 for #B there are 6 combinations, the rows of #A varying slowest.
    void walk(int hopIndex)
    {
        const JoinedSubRequest &hop = m_request.subRequests[hopIndex];
        const QString target = targetOf(hop.path);
        // For #A#B the last # is at 2, so the parent is #A; for #A it is at 0, and the hop starts
        // from the current row instead.
        const qsizetype parentEnd = hop.path.lastIndexOf(QLatin1Char('#'));

        std::optional<QString> key;
        const RowValues *sourceRow = nullptr;
        if (parentEnd > 0) {
            const QString parent = hop.path.left(parentEnd);
            const std::optional<RequestResultCell> parentCell = boundCell(parent);
            if (!parentCell)
                return;
            key = parentCell->primaryKey;
            sourceRow = boundRow(parent);
        } else {
            if (m_variables.aggregateRowContext()) {
                const std::optional<TypedValue> bound = m_variables.entry(hop.path);
                if (bound && bound->isRequestResultCell()) {
                    // Inside an aggregate's condition: the row being folded is the start.
                    const RequestResultCell cell = bound->asRequestResultCell();
                    // A missing row ends the branch only if hops remain. On the last hop the cell
                    // is enough, because the output holds cells and not rows.
                    const RowValues *row = m_sheets.sheet(cell.sheet).getDataByPrimaryKey(cell.primaryKey);
                    if (hopIndex + 1 < int(m_request.subRequests.size()) && !row)
                        return;
                    bindAndContinue(hopIndex, hop.path, cell, row);
                    return;
                }
            }
            // The current sheet must be set here; executeRequest returns early when it is not. The
            // current row is known by the entry named after the sheet's primary key column, and
            // without a text there neither direction below can bind anything.
            const SheetDatas &current = m_sheets.sheet(*m_variables.currentSheet());
            if (const std::optional<TypedValue> entry = m_variables.entry(current.primaryKey());
                entry && entry->isText()) {
                key = entry->asText();
                sourceRow = current.getDataByPrimaryKey(*key);
            }
        }

        const SheetDatas &targetSheet = m_sheets.sheet(target);
        // The linking column is on the target sheet: every target row that refers to the source
        // key matches, so one source row can give many. Only the key is needed, not the source
        // row. A sheet joined to itself also comes this way, since source and target have the same
        // name.
        if (hop.sheet == target) {
            if (!key)
                return;
            for (const RowValues *row : targetSheet.getDatasByForeignKey(hop.column, *key)) {
                // A cell is identified by its primary key, so a row without one cannot be bound.
                const auto primaryKey = row->value(targetSheet.primaryKey());
                if (!primaryKey)
                    continue;
                bindAndContinue(hopIndex, hop.path, RequestResultCell{target, primaryKey->text()}, row);
            }
            return;
        }
        // The linking column is on the source sheet: its text is the primary key of the target, so
        // at most one row matches, and an absent or unmatched reference gives none.
        if (!sourceRow)
            return;
        const auto reference = sourceRow->text(hop.column);
        if (!reference)
            return;
        const RowValues *row = targetSheet.getDataByPrimaryKey(*reference);
        if (!row)
            return;
        bindAndContinue(hopIndex, hop.path, RequestResultCell{target, *reference}, row);
    }

    const JoinedRequest &m_request;
    SheetReader m_sheets;
    const Variables &m_variables;
    // One entry per bound hop, in hop order and in step with m_rows.
    Combination m_cells;
    std::vector<Bound> m_rows;
    std::vector<Combination> m_output;
};

// Records the sheets a join request is built from, so that the request can be reused while the
// store serves the same sheets.
class RecordingStore : public StoreApi {
public:
    explicit RecordingStore(const StoreApi &store) : m_store(store) {}

    // Records each call, repeats included, so that the cache can later ask for the same sheets
    // again.
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override
    {
        std::shared_ptr<SheetDatas> sheet = m_store.getSheetDatas(sheetName);
        consulted.emplace_back(sheetName, sheet);
        return sheet;
    }

    // Mutable because getSheetDatas is const. Weak pointers let a replaced sheet be freed although
    // a cached join still mentions it.
    mutable std::vector<std::pair<QString, std::weak_ptr<SheetDatas>>> consulted;

private:
    const StoreApi &m_store;
};

struct CachedJoin {
    JoinedRequest request;
    std::vector<std::pair<QString, std::weak_ptr<SheetDatas>>> consulted;
};

// Building the hops reads the columns of every sheet on the way; a list evaluates the same paths
// for every row, so the hops are kept until one of those sheets is replaced.
JoinedRequest cachedJoinedRequest(const QStringList &tableReferences, const StoreApi &store,
                                  const Variables &variables)
{
    if (!variables.currentSheet())
        throw EvaluationContextException(QStringLiteral("_CURRENT_SHEET"));
    constexpr int kCapacity = 256;
    // One cache per thread, so no lock is needed. The store is not part of the key: the check of
    // the consulted sheets tells stores apart.
    thread_local QHash<QString, CachedJoin> cache;
    const QString key = *variables.currentSheet() + QChar(0x1f) + tableReferences.join(QChar(0x1f));
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        bool valid = true;
        for (const auto &[name, sheet] : found->consulted) {
            const std::shared_ptr<SheetDatas> current = store.getSheetDatas(name);
            // Compares identity, not content. A freed sheet locks to null and so differs from any
            // sheet the store now serves, which forces a rebuild.
            if (current != sheet.lock()) {
                valid = false;
                break;
            }
        }
        if (valid)
            return found->request;
    }
    RecordingStore recording(store);
    // Braced initialisers are evaluated left to right, so the hops are built, and the sheets
    // recorded, before the record is moved out. If building throws, nothing is cached.
    CachedJoin built{RequestsMgr::buildJoinedRequest(tableReferences, recording, variables),
                     std::move(recording.consulted)};
    // Empties the whole cache once it holds 256 entries instead of choosing one to drop; the cost
    // is only rebuilding the hops.
    if (cache.size() >= kCapacity)
        cache.clear();
    cache.insert(key, built);
    return built.request;
}

} // namespace

// Returns a copy of the first match. Hop paths are unique within a request, so there is no second
// one in a walked combination.
std::optional<RequestResultCell> findCell(const Combination &combination, const QString &pathKey)
{
    for (const auto &[key, cell] : combination) {
        if (key == pathKey)
            return cell;
    }
    return std::nullopt;
}

QStringList RequestsMgr::collectTableReferences(const Expression &tree)
{
    QStringList references;
    QSet<QString> seen;
    collect(tree, references, seen);
    return references;
}

// Cuts at the first dot: #Tasks#Owner.Name gives #Tasks#Owner, and a name without a dot is
// returned whole.
QString RequestsMgr::tableReferenceOf(const QString &pathName)
{
    const qsizetype dot = pathName.indexOf(QLatin1Char('.'));
    return dot < 0 ? pathName : pathName.left(dot);
}

// Gives the key under which a reference's row is bound: #Tasks['Owner'] becomes #Tasks. It must
// agree with the path keys made in buildJoinedRequest, which also leave out the explicit column.
QString RequestsMgr::pathKeyOf(const QString &tableReference)
{
    if (!tableReference.contains(QLatin1Char('[')))
        return tableReference;
    static const QRegularExpression explicitColumn(QStringLiteral("\\['[^']*'\\]"));
    QString key = tableReference;
    key.remove(explicitColumn);
    return key;
}

RequestsMgr::TableEntry RequestsMgr::_parseTableEntry(const QString &part)
{
    // ^([^\[]+)(?:\['([^']+)'\])?$ read by hand: it runs for every joined row.
    const qsizetype bracket = part.indexOf(QLatin1Char('['));
    if (bracket < 0)
        return {part, std::nullopt};
    const qsizetype size = part.size();
    // The 5 is the shortest suffix, ['x'], and testing the size first keeps the at() calls in
    // range. For Tasks['Owner'] the bracket is at 5 and the size is 14, so the column is the 5
    // characters from 7. Text of another form is taken whole as the table name.
    const bool explicitForm = bracket > 0 && size >= bracket + 5 && part.at(bracket + 1) == QLatin1Char('\'')
        && part.at(size - 2) == QLatin1Char('\'') && part.at(size - 1) == QLatin1Char(']')
        && part.indexOf(QLatin1Char('\''), bracket + 2) == size - 2;
    if (!explicitForm)
        return {part, std::nullopt};
    return {part.left(bracket), part.mid(bracket + 2, size - bracket - 4)};
}

// Looks for the single column linking the two sheets, in either direction. The sheet stored in the
// hop is the one that owns the column, and walk derives the direction from it.
JoinedSubRequest RequestsMgr::_handleAutoDetectRelationship(const QString &pathKey, const QString &sourceSheet,
                                                              const QString &targetSheet, const StoreApi &store)
{
    const std::shared_ptr<SheetDatas> source = store.getSheetDatas(sourceSheet);
    const std::shared_ptr<SheetDatas> target = store.getSheetDatas(targetSheet);
    QStringList forward;
    for (const auto &[name, column] : source->columns()) {
        if (column.type == column_type::reference() && column.reference == targetSheet)
            forward.append(name);
    }
    QStringList reverse;
    for (const auto &[name, column] : target->columns()) {
        if (!column.reference.isEmpty() && column.reference == sourceSheet)
            reverse.append(name);
    }
    // Both directions count together. A reference column from a sheet to itself is found in both
    // lists, so a self join needs the explicit form.
    if (forward.size() + reverse.size() >= 2)
        throw FilterAmbiguousRelationShip(sourceSheet, targetSheet, forward + reverse);
    if (forward.size() == 1)
        return {pathKey, sourceSheet, forward.front()};
    if (reverse.size() == 1)
        return {pathKey, targetSheet, reverse.front()};
    throw FilterUnreachableRelationShip(sourceSheet, targetSheet);
}

// The column must refer to the other sheet, not merely exist. The target sheet is tried first, so
// if both sheets have a fitting column of that name, the target's is used.
JoinedSubRequest RequestsMgr::_handleExplicitColumn(const QString &column, const QString &pathKey,
                                                      const QString &sourceSheet, const QString &targetSheet,
                                                      const StoreApi &store)
{
    const std::shared_ptr<SheetDatas> target = store.getSheetDatas(targetSheet);
    if (const auto found = target->columns().find(column);
        found != target->columns().end() && found->second.reference == sourceSheet)
        return {pathKey, targetSheet, column};
    const std::shared_ptr<SheetDatas> source = store.getSheetDatas(sourceSheet);
    if (const auto found = source->columns().find(column);
        found != source->columns().end() && found->second.reference == targetSheet)
        return {pathKey, sourceSheet, column};
    throw FilterInvalidColumnSpec(targetSheet, column, sourceSheet);
}

JoinedRequest RequestsMgr::buildJoinedRequest(const QStringList &tableReferences, const StoreApi &store,
                                              const Variables &variables)
{
    if (!variables.currentSheet())
        throw EvaluationContextException(QStringLiteral("_CURRENT_SHEET"));
    JoinedRequest request;
    for (const QString &reference : tableReferences) {
        const QStringList parts = reference.mid(1).split(QLatin1Char('#'));
        QString pathKey;
        QString source = *variables.currentSheet();
        for (const QString &part : parts) {
            const TableEntry entry = _parseTableEntry(part);
            pathKey += QLatin1Char('#') + entry.tableName;
            const bool known = std::any_of(request.subRequests.cbegin(), request.subRequests.cend(),
                                           [&](const JoinedSubRequest &hop) { return hop.path == pathKey; });
            // Shared prefixes become one hop: #A#B and #A#C give #A, #A#B and #A#C. As the path
            // key omits the explicit column, the first mention of a path fixes its column. Adding
            // prefixes first is what lets walk find a parent already bound.
            if (!known) {
                request.subRequests.append(
                    entry.explicitColumn
                        ? _handleExplicitColumn(*entry.explicitColumn, pathKey, source, entry.tableName, store)
                        : _handleAutoDetectRelationship(pathKey, source, entry.tableName, store));
            }
            source = entry.tableName;
        }
    }
    return request;
}

std::vector<Combination> RequestsMgr::_getJoinedResults(const JoinedRequest &request, const StoreApi &store,
                                                    const Variables &variables)
{
    JoinWalker walker(request, store, variables);
    return walker.run();
}

std::optional<std::vector<Combination>> RequestsMgr::executeRequest(Expression &request, Variables &variables)
{
    return executeRequest(request, collectTableReferences(request), variables);
}

std::optional<std::vector<Combination>> RequestsMgr::executeRequest(Expression &request,
                                                                    const QStringList &tableReferences,
                                                                    Variables &variables)
{
    // No value means there is no current sheet to start from; an empty vector means the join ran
    // and kept nothing.
    if (!variables.currentSheet())
        return std::nullopt;
    if (!variables.store())
        throw EvaluationContextException(QStringLiteral("_STORE"));
    // Keep the store alive however the evaluations below change the map.
    const std::shared_ptr<const StoreApi> store = variables.store();
    // The result is dropped, but an error raised by the store for the current sheet then appears
    // even when the filter has no table path.
    store->getSheetDatas(*variables.currentSheet());
    const JoinedRequest joined = cachedJoinedRequest(tableReferences, *store, variables);
    // All combinations are complete before the loop below writes to the variables, because the
    // walk reads its starting row from those same variables.
    const std::vector<Combination> combinations = _getJoinedResults(joined, *store, variables);
    std::vector<Combination> kept;
    for (const Combination &combination : combinations) {
        // Set again for each combination, since the previous evaluation may have changed it. Every
        // combination has the same paths, so each one overwrites the bindings of the last.
        variables.setStore(store);
        for (const auto &[pathKey, cell] : combination)
            variables.set(pathKey, TypedValue::fromCell(cell));
        const TypedValue value = request.eval(variables);
        // A result that is not a boolean stops the whole request instead of counting as false.
        if (!value.isBoolean())
            throw EvaluationException(QStringLiteral("A join request must give a boolean, not: ") + value.toString(),
                                      QStringLiteral("Une jointure doit donner un booléen, pas : ") + value.toString());
        if (value.asBoolean())
            kept.push_back(combination);
    }
    return kept;
}

} // namespace tabulon
