/*
 * Checks a row about to be written against two rules of the structure: a set of unique columns
 * must not repeat the values of another row, and two reference columns of one row must agree with
 * each other. Each check waits for the structure, picks a source of rows (local or service), works
 * out the values the row will have after the write, and throws at the first conflict. The pair
 * check can go on to other rows that depend on a changed reference, comparing answers with and
 * without the written cell so that only pairs broken by the write are reported.
 */
#include "store/async/async_store_constraints.h"

#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/async_store.h"
#include "store/async/backstore_ref_data_source.h"
#include "store/async/local_ref_data_source.h"

#include <QHash>
#include <QHashFunctions>
#include <QSet>

#include <vector>

namespace tabulon {

namespace {

// A missing column gives the same empty result as an empty cell, so callers that test the key with
// isEmpty() leave out both cases at once.
QString valueIn(const RawRow &values, const QString &column)
{
    const auto it = values.find(column);
    return it == values.end() ? QString() : it->second;
}

// A missing cell becomes an empty string, which the dependents' scan then skips as an unset
// reference.
QString textOr(const QString *text)
{
    return text ? *text : QString();
}

// A missing cell reads as "".
bool textIs(const QString *text, const QString &value)
{
    return text ? *text == value : value.isEmpty();
}

// The value the row will have in the column: the written one, else the stored one ("" for none).
QCoro::Task<QString> valueAfterWrite(RefDataSource &source, const RawRow &values, const QString &sheet,
                                     const QString &key, const QString &column)
{
    // A column present in the write wins even when its value is "": the write clears the cell, so
    // the stored value must not be read in its place.
    if (const auto it = values.find(column); it != values.end())
        co_return it->second;
    std::optional<QString> stored = co_await source.field(sheet, key, column);
    co_return stored.value_or(QString());
}

// A column the structure does not describe is shown under its own name, so a conflict message can
// still be built.
QString columnLabel(const SheetDescriptor &descriptor, const QString &column)
{
    const auto it = descriptor.columns.find(column);
    return it == descriptor.columns.end() ? column : it->second.label;
}

// The result points at the structure inside the loaded record but shares ownership of the whole
// record. Nothing is copied, and a check keeps its structure alive across awaits even if the store
// loads another one meanwhile.
std::shared_ptr<const MetaDatas> structureOf(std::shared_ptr<const MetaDatasCache> loaded)
{
    return std::shared_ptr<const MetaDatas>(loaded, &loaded->metaDatas);
}

// Which rows of a sheet can read the written cell through one pair of its reference columns (j
// before k): constraintsFor(j, {k}) follows the second path from k's value, matches the first
// path from j's value. A row that never reads the cell gets one answer in both states, and a
// pair broken in both is tolerated, so such rows can never be reported and are not asked about.
struct PairReach {
    QString first;
    QString second;
    // Some row may read the cell.
    bool reachable = false;
    // The cell is read past the first step of a path: every row has to be asked.
    bool everyRow = false;
    // The cell is the first step of a path: only rows whose value there is the written key.
    bool firstFromKey = false;
    bool secondFromKey = false;

    // Example: the cell is only the first step of the second path and the written key is "K7". A
    // row whose second value is "K7" has to be asked; one holding "K8" is passed over without a
    // call to the engine.
    bool mayRead(const QString &firstValue, const QString &secondValue, const QString &writtenKey) const
    {
        return reachable
            && (everyRow || (firstFromKey && firstValue == writtenKey) || (secondFromKey && secondValue == writtenKey));
    }
};

// Without a topology for the pair, or without a written cell, `reachable` stays false and the pair
// is never asked about.
PairReach reachOf(QString first, QString second, const std::optional<ReferencePairTopology> &topology,
                  const std::optional<CellOverride> &written)
{
    PairReach reach{std::move(first), std::move(second)};
    if (!topology || !written)
        return reach;
    // Walks one path and notes where it reads the written cell. A path can meet the cell both at
    // its start and further on; both flags are then set, and `everyRow` decides.
    const auto scan = [&](const ConstraintPath &path, bool &fromKey) {
        for (qsizetype i = 0; i < path.size(); ++i) {
            if (path[i].sheet == written->sheet && path[i].column == written->column) {
                reach.reachable = true;
                // Step 0 is looked up with the row's own reference value, so comparing that value
                // with the written key is enough. Later steps use keys found along the way, which
                // the row itself does not show.
                if (i == 0)
                    fromKey = true;
                else
                    reach.everyRow = true;
            }
        }
    };
    scan(topology->firstPath, reach.firstFromKey);
    scan(topology->secondPath, reach.secondFromKey);
    return reach;
}

// The constraint lists of one sheet's pairs asked so far, by pair and second value.
struct ListKey {
    // An index into the pairs of the sheet being scanned. It means nothing for another sheet, so
    // lists and passed values must start empty for each sheet.
    int pair;
    QString secondValue;
    bool operator==(const ListKey &) const = default;
};

// Hashes the same fields that equality compares, as QHash needs to find equal keys.
size_t qHash(const ListKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.pair, key.secondValue);
}

using ConstraintLists = QHash<ListKey, QList<ReferenceConstraint>>;

// A pair's values in a row: rows that repeat them get the same answers.
struct PairValues {
    int pair;
    QString firstValue;
    QString secondValue;
    bool operator==(const PairValues &) const = default;
};

size_t qHash(const PairValues &values, size_t seed = 0)
{
    return qHashMulti(seed, values.pair, values.firstValue, values.secondValue);
}

// The engine's answer, kept for the rest of the sheet while the source's rows stay the same.
QCoro::Task<QList<ReferenceConstraint>> listFor(ReferenceConstraintEngine &engine, ConstraintLists &lists,
                                                const QString &sheet, const PairReach &pair, int pairIndex,
                                                const QString &secondValue)
{
    // The first value is left out of the key because the engine's list depends on the second value
    // alone; the caller matches the first value against the list afterwards. Rows that share a
    // second value therefore share one list.
    const ListKey key{pairIndex, secondValue};
    if (const auto it = lists.constFind(key); it != lists.cend())
        co_return *it;
    const OtherReferenceValues others{{pair.second, secondValue}};
    QList<ReferenceConstraint> list = co_await engine.constraintsFor(sheet, pair.first, others);
    lists.insert(key, list);
    co_return list;
}

} // namespace

// Holds the store for as long as this object lives. `keep` is passed to each engine the checks
// create.
AsyncStoreConstraints::AsyncStoreConstraints(std::shared_ptr<AsyncStore> store, ReferenceConstraintEngine::Keep keep)
    : m_store(std::move(store)), m_keep(keep)
{
}

// A service source is reused while both the structure and the `datasCache` are the same objects,
// so the unique and pair checks of one write can share what was read. The comparison is by
// address: pointers made separately from one loaded record compare equal. A different cache or a
// newly loaded structure replaces the source.
std::shared_ptr<RefDataSource> AsyncStoreConstraints::makeSource(std::shared_ptr<const MetaDatas> metaDatas,
                                                                 bool fromService,
                                                                 std::shared_ptr<DatasCache> datasCache)
{
    if (fromService) {
        // The cast relies on `m_serviceSource` being either null or a BackstoreRefDataSource; null
        // leads to a new source.
        const auto *kept = static_cast<const BackstoreRefDataSource *>(m_serviceSource.get());
        if (!kept || kept->sharedMetaDatas() != metaDatas || kept->datasCache() != datasCache)
            m_serviceSource = std::make_shared<BackstoreRefDataSource>(m_store, std::move(metaDatas), std::move(datasCache));
        return m_serviceSource;
    }
    // A local source is built anew on each call and makes no use of `datasCache`.
    return std::make_shared<LocalRefDataSource>(m_store, std::move(metaDatas));
}

// Unique columns go first, so a row that breaks both rules is reported as a unique conflict and
// its pairs are not looked at.
QCoro::Task<> AsyncStoreConstraints::_checkConstraints(QString sheet, RawRow values, bool fromService,
                                                       ConstraintCheckOptions options)
{
    co_await _checkUniqueConflicts(sheet, values, options.datasCache, fromService);
    if (options.checkPairing)
        co_await _checkReferencePairConflicts(sheet, values, options.datasCache, fromService);
}

// For each unique constraint the write touches, gathers the row's values after the write and looks
// for another row holding the same ones. Returns without a check when the sheet is not described,
// has no unique constraint, or the row has no key.
QCoro::Task<> AsyncStoreConstraints::_checkUniqueConflicts(QString sheet, RawRow values,
                                                           std::shared_ptr<DatasCache> datasCache, bool fromService)
{
    const std::shared_ptr<AsyncStore> store = m_store;
    const std::shared_ptr<const MetaDatas> metaDatas = structureOf(co_await store->waitForMetadatas());
    const auto described = metaDatas->sheets.find(sheet);
    if (described == metaDatas->sheets.end() || described->second.uniqueConstraints.isEmpty())
        co_return;
    const std::shared_ptr<const SheetDescriptor> descriptor(metaDatas, &described->second);
    const QString key = valueIn(values, descriptor->primaryKey);
    // The key is what tells the row from the others; without it the row's stored version could not
    // be left out of the search.
    if (key.isEmpty())
        co_return;
    const std::shared_ptr<RefDataSource> source =
        makeSource(metaDatas, fromService, datasCache ? datasCache : std::make_shared<DatasCache>());

    for (const UniqueConstraint &unique : descriptor->uniqueConstraints) {
        // A constraint is checked when at least one of its columns is in the write, even if the
        // value given equals the stored one.
        const bool touched = std::any_of(unique.columns.cbegin(), unique.columns.cend(),
                                         [&](const QString &column) { return values.count(column) > 0; });
        if (!touched)
            continue;
        QStringList uniqueValues;
        for (const QString &column : unique.columns) {
            QString value = co_await valueAfterWrite(*source, values, sheet, key, column);
            // One empty value exempts the row from the constraint. For three columns holding "x",
            // "" and "z" the loop stops with one value gathered, and the size test below (1 < 3)
            // moves on to the next constraint.
            if (value.isEmpty())
                break;
            uniqueValues.append(std::move(value));
        }
        if (uniqueValues.size() < unique.columns.size())
            continue;

        const RefRows rows = co_await source->rows(sheet);
        bool conflict = false;
        const SheetDatas *loaded = rows.sheetDatas();
        // Loaded rows keyed on the same column can answer by themselves. Under another primary
        // key, or without such an object, the key passed here would not identify the row, so the
        // cells are compared one by one.
        if (loaded && loaded->primaryKey() == descriptor->primaryKey) {
            conflict = loaded->holdsElsewhere(unique.columns, uniqueValues, key);
        } else {
            const RefColumn keyColumn(descriptor->primaryKey);
            std::vector<RefColumn> uniqueColumns(unique.columns.cbegin(), unique.columns.cend());
            for (int r = 0; r < rows.size() && !conflict; ++r) {
                // The row's own stored version is skipped; otherwise, saving a row unchanged would
                // conflict with itself.
                if (textIs(rows.text(r, keyColumn).get(), key))
                    continue;
                bool same = true;
                for (size_t c = 0; c < uniqueColumns.size() && same; ++c)
                    same = textIs(rows.text(r, uniqueColumns[c]).get(), uniqueValues[qsizetype(c)]);
                conflict = same;
            }
        }
        if (!conflict)
            continue;
        QStringList columnLabels;
        for (const QString &column : unique.columns)
            columnLabels.append(columnLabel(*descriptor, column));
        // Labels may need further reads, so they are fetched only once a conflict is certain.
        const QStringList valueLabels = co_await _uniqueValueLabels(source, descriptor, unique.columns, uniqueValues);
        throw StoreUniqueConflictException(descriptor->label, columnLabels, valueLabels);
    }
}

// `values` runs parallel to `columns` and must be at least as long. A reference value is replaced
// by the label of the row it points to; other values are shown as they are.
QCoro::Task<QStringList> AsyncStoreConstraints::_uniqueValueLabels(std::shared_ptr<RefDataSource> source,
                                                                   std::shared_ptr<const SheetDescriptor> descriptor,
                                                                   QStringList columns, QStringList values)
{
    QStringList labels;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const auto column = descriptor->columns.find(columns[i]);
        if (column != descriptor->columns.end() && column->second.type == column_type::reference()
            && !column->second.reference.isEmpty())
            labels.append(co_await _referenceLabel(source, column->second.reference, values[i]));
        else
            labels.append(values[i]);
    }
    co_return labels;
}

// Joins the non-empty display columns of the referenced row with spaces: "North", "" and "12" give
// "North 12". The key itself is returned when it is empty, the sheet is unknown or has no display
// columns, or all of them are empty.
QCoro::Task<QString> AsyncStoreConstraints::_referenceLabel(std::shared_ptr<RefDataSource> source, QString sheet,
                                                            QString key)
{
    if (key.isEmpty())
        co_return key;
    const auto described = source->metaDatas().sheets.find(sheet);
    if (described == source->metaDatas().sheets.end() || described->second.refDisplayName.isEmpty())
        co_return key;
    const QStringList labelColumns = described->second.refDisplayName;
    QStringList parts;
    for (const QString &column : labelColumns) {
        const std::optional<QString> value = co_await source->field(sheet, key, column);
        if (value && !value->isEmpty())
            parts.append(*value);
    }
    co_return parts.isEmpty() ? key : parts.join(QLatin1Char(' '));
}

// For each reference column whose value changes, checks the new value against the row's other
// references, one at a time. With `withDependents` set, it then looks for pairs in the structure's
// sheets that the change breaks.
QCoro::Task<> AsyncStoreConstraints::_checkReferencePairConflicts(QString sheet, RawRow values,
                                                                  std::shared_ptr<DatasCache> datasCache,
                                                                  bool fromService, bool withDependents)
{
    const std::shared_ptr<AsyncStore> store = m_store;
    const std::shared_ptr<const MetaDatas> metaDatas = structureOf(co_await store->waitForMetadatas());
    const auto described = metaDatas->sheets.find(sheet);
    if (described == metaDatas->sheets.end())
        co_return;
    const SheetDescriptor &descriptor = described->second;
    const QString key = valueIn(values, descriptor.primaryKey);
    if (key.isEmpty())
        co_return;
    const std::shared_ptr<RefDataSource> source =
        makeSource(metaDatas, fromService, datasCache ? datasCache : std::make_shared<DatasCache>());
    ReferenceConstraintEngine engine(source, m_keep);

    for (const auto &[name, column] : descriptor.columns) {
        if (!ReferenceConstraintEngine::isReferenceColumn(column) || name == descriptor.primaryKey)
            continue;
        const auto written = values.find(name);
        // Clearing a reference is not checked: an empty value has nothing to agree with.
        if (written == values.end() || written->second.isEmpty())
            continue;
        const QString value = written->second;
        const std::optional<QString> stored = co_await source->field(sheet, key, name);
        // A reference set to what it holds is neither checked nor followed.
        if (value == stored.value_or(QString()))
            continue;

        for (const auto &[otherName, other] : descriptor.columns) {
            if (otherName == name || otherName == descriptor.primaryKey
                || !ReferenceConstraintEngine::isReferenceColumn(other))
                continue;
            // The other reference is taken as it will be after the write, so two references
            // changed together are compared by their new values, not one new against one old.
            const QString otherValue = co_await valueAfterWrite(*source, values, sheet, key, otherName);
            if (otherValue.isEmpty())
                continue;
            const OtherReferenceValues others{{otherName, otherValue}};
            const QList<ReferenceConstraint> constraints = co_await engine.constraintsFor(sheet, name, others);
            // An empty list means the two columns do not restrict each other, so any value is
            // accepted; otherwise the new value has to match the list.
            if (constraints.isEmpty() || co_await engine.matches(constraints, value))
                continue;
            const QString valueLabel = co_await _referenceLabel(source, column.reference, value);
            const QString otherValueLabel = co_await _referenceLabel(source, other.reference, otherValue);
            throw StoreReferencePairConflictException(descriptor.label, column.label, other.label, valueLabel,
                                                      otherValueLabel);
        }
        if (!withDependents)
            continue;
        // The overriding source answers with the new value for this one cell, while `source` keeps
        // answering with the stored one. Together they give the state after and before the change.
        const std::shared_ptr<RefDataSource> overridden = source->withOverride(CellOverride{sheet, key, name, value});
        co_await _checkDependentConflicts(metaDatas, sheet, overridden, source);
    }
}

// Narrows the work in steps: sheets with two references, then those that can lead to the written
// sheet, then pairs whose paths read the written column, then rows whose values can reach the
// cell. Only the rows left are put to the engines.
QCoro::Task<> AsyncStoreConstraints::_checkDependentConflicts(std::shared_ptr<const MetaDatas> metaDatas,
                                                              QString writtenSheet,
                                                              std::shared_ptr<RefDataSource> withOverride,
                                                              std::shared_ptr<RefDataSource> withoutOverride)
{
    ReferenceConstraintEngine newState(withOverride, m_keep);
    ReferenceConstraintEngine oldState(withoutOverride, m_keep);
    const std::optional<CellOverride> written = withOverride->cellOverride();
    const QString writtenKey = written ? written->key : QString();

    for (const auto &[sheet, descriptor] : metaDatas->sheets) {
        std::vector<const PersistentColumnDescriptor *> references;
        for (const auto &entry : descriptor.columns) {
            if (ReferenceConstraintEngine::isReferenceColumn(entry.second))
                references.push_back(&entry.second);
        }
        if (references.size() < 2)
            continue;
        bool reaches = false;
        for (const PersistentColumnDescriptor *column : references) {
            // The target sheet is passed on both sides, so the result serves as the list of sheets
            // its references lead to. One column that leads to the written sheet is enough to keep
            // this sheet.
            const QStringList shared = co_await newState.sharedAncestors(column->reference, column->reference);
            if (shared.contains(writtenSheet)) {
                reaches = true;
                break;
            }
        }
        if (!reaches)
            continue;

        std::vector<PairReach> pairs;
        for (size_t j = 0; j < references.size(); ++j) {
            // Starting at j + 1 takes each pair once and never a column with itself: four
            // references give six pairs. Their position in `pairs` is the index used by the kept
            // lists.
            for (size_t k = j + 1; k < references.size(); ++k) {
                const std::optional<ReferencePairTopology> topology =
                    co_await newState.pairTopology(sheet, references[j]->name, references[k]->name);
                pairs.push_back(reachOf(references[j]->name, references[k]->name, topology, written));
            }
        }
        const bool anyReachable =
            std::any_of(pairs.cbegin(), pairs.cend(), [](const PairReach &pair) { return pair.reachable; });
        // Tested before the rows are fetched, so a sheet whose pairs never read the cell costs no
        // read of its rows.
        if (!anyReachable)
            continue;

        const RefRows rows = co_await withOverride->rows(sheet);
        // What the cells answered holds only while the rows behind the sources stay put.
        ConstraintLists newLists;
        ConstraintLists oldLists;
        // Value pairs already accepted or tolerated. A later row repeating them is skipped without
        // a question to either engine.
        QSet<PairValues> passed;
        // The two counters are summed so that a step forward in either one shows as a change.
        quint64 generation = withOverride->generation() + withoutOverride->generation();
        // Built once per pair, in the same order as `pairs`, because the loop below uses them for
        // each row.
        std::vector<std::pair<RefColumn, RefColumn>> pairColumns;
        pairColumns.reserve(pairs.size());
        for (const PairReach &pair : pairs)
            pairColumns.emplace_back(RefColumn(pair.first), RefColumn(pair.second));
        for (int r = 0; r < rows.size(); ++r) {
            for (int p = 0; p < int(pairs.size()); ++p) {
                const PairReach &pair = pairs[size_t(p)];
                const QString firstValue = textOr(rows.text(r, pairColumns[size_t(p)].first).get());
                const QString secondValue = textOr(rows.text(r, pairColumns[size_t(p)].second).get());
                if (firstValue.isEmpty() || secondValue.isEmpty() || !pair.mayRead(firstValue, secondValue, writtenKey))
                    continue;
                const quint64 now = withOverride->generation() + withoutOverride->generation();
                // The awaits in this loop can let the sources' rows change. Answers from before
                // such a change must not be mixed with newer ones, so all three stores are emptied
                // before this row is judged.
                if (now != generation) {
                    newLists.clear();
                    oldLists.clear();
                    passed.clear();
                    generation = now;
                }
                PairValues values{p, firstValue, secondValue};
                if (passed.contains(values))
                    continue;
                const QList<ReferenceConstraint> after = co_await listFor(newState, newLists, sheet, pair, p, secondValue);
                // The new state is asked first: most often its answer alone settles the row, and
                // the old state is needed only when the pair fails here.
                if (after.isEmpty() || co_await newState.matches(after, firstValue)) {
                    passed.insert(std::move(values));
                    continue;
                }
                const QList<ReferenceConstraint> before = co_await listFor(oldState, oldLists, sheet, pair, p, secondValue);
                // The pair did not match before the write either, so the write is not what broke
                // it. An empty `before` list counts as unbroken: if the write creates a
                // restriction the row fails, that is reported.
                if (!before.isEmpty() && !co_await oldState.matches(before, firstValue)) {
                    passed.insert(std::move(values));
                    continue;
                }
                const PersistentColumnDescriptor &first = descriptor.columns.at(pair.first);
                const PersistentColumnDescriptor &second = descriptor.columns.at(pair.second);
                // Labels are read without the override, so the message names the rows as they are
                // stored now.
                const QString firstLabel = co_await _referenceLabel(withoutOverride, first.reference, firstValue);
                const QString secondLabel = co_await _referenceLabel(withoutOverride, second.reference, secondValue);
                // The conflict names the dependent sheet and its two columns, which may differ
                // from the sheet being written.
                throw StoreReferencePairConflictException(descriptor.label, first.label, second.label, firstLabel,
                                                          secondLabel);
            }
        }
    }
}

} // namespace tabulon
