/*
 * Works out how the reference columns of one row restrict each other: when the sheets two columns
 * point to both lead to a common sheet, the anchor, both must arrive at the same key there. The
 * work has two layers. Descriptors alone yield walks, then column plans, then pair plans, all held
 * in a memo; cell values are read through the source for each question and not stored in it.
 * constraintsFor turns the other columns' current values into expected keys, and matches tests a
 * candidate key against them by following the same kind of path. Exceptions in a sheet's
 * descriptor can take a column out, switch a pair off or pin its anchor.
 */
#include "store/reference_constraint_engine.h"

#include "model/sheet.h"

#include <QHashFunctions>

#include <algorithm>
#include <deque>

namespace tabulon {

namespace {

// The stored reference column of that name; nullptr when the sheet has none.
const PersistentColumnDescriptor *referenceColumn(const SheetDescriptor &descriptor, const QString &name)
{
    // The returned pointer points into the descriptor, so the caller must hold the descriptor for
    // as long as it uses the pointer.
    const auto it = descriptor.columns.find(name);
    if (it == descriptor.columns.end() || !ReferenceConstraintEngine::isReferenceColumn(it->second))
        return nullptr;
    return &it->second;
}

// The order of the two names does not matter, but an exception that lists one column or three
// matches no pair.
bool isExactPair(const QStringList &columns, const QString &p, const QString &q)
{
    return columns.size() == 2
        && ((columns[0] == p && columns[1] == q) || (columns[0] == q && columns[1] == p));
}

// What can be reached from one sheet. The depths also include the sheet itself, so that a sheet
// one column references directly can be the anchor for the other.
struct SheetWalk {
    AncestorMap ancestors;
    DepthMap depths;
};

struct ColumnKey {
    QString sheet;
    QString column;
    bool operator==(const ColumnKey &) const = default;
};

// QHash finds this overload through the key's namespace. It must cover the same fields as the
// equality above, so that equal keys hash alike.
size_t qHash(const ColumnKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.sheet, key.column);
}

// The order counts here: (a, b) and (b, a) are separate entries, because a plan's first path
// belongs to the column being asked about.
struct PairKey {
    QString sheet;
    QString column;
    QString other;
    bool operator==(const PairKey &) const = default;
};

size_t qHash(const PairKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.sheet, key.column, key.other);
}

// What constraintsFor needs of a column, from descriptors only.
struct ColumnPlan {
    // The column is a stored, non-leaf reference column of a known sheet.
    bool constrained = false;
    // Empty, with a null walk, when the sheet is unknown or the column is not a reference column.
    // A leaf column has both set but stays unconstrained.
    QString referenced;
    std::shared_ptr<const SheetWalk> walk;
    // The columns that may constrain it, in column order: other reference columns, not leaves,
    // not disabled with it.
    QStringList others;
};

// The anchor of a pair and the paths to it; `valid` is false when the pair has none.
struct PairPlan {
    bool valid = false;
    QString anchor;
    // Each path starts in the sheet its column references, not in the sheet that holds the pair.
    // An empty path means the referenced sheet is itself the anchor.
    ConstraintPath firstPath;
    ConstraintPath secondPath;
};

} // namespace

namespace detail {

// Answers drawn from descriptors, each table building on the ones before it. Negative answers are
// kept as well: a null descriptor, an unconstrained column, an invalid pair. A memo that lives on
// therefore does not notice a sheet or column added later.
struct EngineMemo {
    QHash<QString, std::shared_ptr<const SheetDescriptor>> descriptors;
    QHash<QString, std::shared_ptr<const SheetWalk>> walks;
    QHash<ColumnKey, std::shared_ptr<const ColumnPlan>> columns;
    QHash<PairKey, std::shared_ptr<const PairPlan>> pairs;
};

} // namespace detail

namespace {

using Memo = detail::EngineMemo;

// The source and memo are taken by reference across suspensions, so the public methods hold both
// in local shared pointers until the answer is complete. The same goes for the other coroutines
// here that take them.
QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptorOf(ReferenceMetaSource &source, Memo &memo,
                                                                 QString sheet)
{
    if (const auto it = memo.descriptors.constFind(sheet); it != memo.descriptors.cend())
        co_return *it;
    std::shared_ptr<const SheetDescriptor> descriptor = co_await source.descriptor(sheet);
    // Two overlapping questions may both load the same sheet; the later insert simply replaces the
    // earlier entry.
    memo.descriptors.insert(sheet, descriptor);
    co_return descriptor;
}

// Breadth-first search along reference columns, so the first path found to a sheet is a shortest
// one. If cities has a column region to regions, and regions a column country to countries,
// starting at cities gives regions at depth 1 by [cities.region] and countries at depth 2 by
// [cities.region, regions.country].
QCoro::Task<AncestorMap> walkAncestors(ReferenceMetaSource &source, Memo &memo, QString start)
{
    AncestorMap result;
    // Each sheet is queued once, which ends the search when references form a cycle.
    QSet<QString> visited{start};
    std::deque<QueueEntry> queue;
    queue.push_back(QueueEntry{start, 0, {}});
    while (!queue.empty()) {
        const QueueEntry entry = std::move(queue.front());
        queue.pop_front();
        const std::shared_ptr<const SheetDescriptor> descriptor = co_await descriptorOf(source, memo, entry.sheet);
        // A sheet without a descriptor has already been recorded as an ancestor by the column that
        // led to it; the search just goes no further from there.
        if (!descriptor)
            continue;
        const QSet<QString> leaves = ReferenceConstraintEngine::_leafColumns(*descriptor);
        for (const auto &[name, column] : descriptor->columns) {
            // Leaf columns are skipped in each sheet on the way, not only in the one the question
            // is about, so nothing is reached through them.
            if (!ReferenceConstraintEngine::isReferenceColumn(column) || leaves.contains(name))
                continue;
            const QString &next = column.reference;
            ConstraintPath path = entry.path;
            path.append(ConstraintStep{entry.sheet, name});
            auto found = result.find(next);
            if (found == result.end())
                result.insert({next, AncestorInfo{entry.depth + 1, path}});
            else if (found->second.depth > entry.depth + 1)
                found.value() = AncestorInfo{entry.depth + 1, path};
            if (!visited.contains(next)) {
                visited.insert(next);
                // The path may be moved only here, after the result has taken its copy.
                queue.push_back(QueueEntry{next, entry.depth + 1, std::move(path)});
            }
        }
    }
    co_return result;
}

QCoro::Task<std::shared_ptr<const SheetWalk>> walkOf(ReferenceMetaSource &source, Memo &memo, QString sheet)
{
    if (const auto it = memo.walks.constFind(sheet); it != memo.walks.cend())
        co_return *it;
    auto walk = std::make_shared<SheetWalk>();
    walk->ancestors = co_await walkAncestors(source, memo, sheet);
    walk->depths = ReferenceConstraintEngine::_withSelf(sheet, walk->ancestors);
    memo.walks.insert(sheet, walk);
    co_return walk;
}

// Keeps the order of the first map, which decides between sheets that _nearest finds equally good.
QStringList sharedKeys(const DepthMap &first, const DepthMap &second)
{
    QStringList shared;
    for (const auto &entry : first) {
        if (second.count(entry.first))
            shared.append(entry.first);
    }
    return shared;
}

// The anchor of the pair (p, q) of a sheet, p referencing `first` and q `second`; none when the
// pair has none. Two columns that reference one sheet are paired only through a pin.
std::optional<QString> anchorOf(const SheetDescriptor &descriptor, const QString &p, const QString &q,
                                const QString &first, const SheetWalk &firstWalk, const QString &second,
                                const SheetWalk &secondWalk)
{
    const QStringList shared = sharedKeys(firstWalk.depths, secondWalk.depths);
    if (shared.isEmpty())
        return std::nullopt;
    std::optional<QString> pin = ReferenceConstraintEngine::_pinnedAncestor(descriptor, p, q);
    // A pin that one of the sides cannot reach is ignored, and the pair is treated as if it had
    // none.
    if (pin && !shared.contains(*pin))
        pin.reset();
    if (pin)
        return pin;
    // Without this test the anchor could be the referenced sheet itself, forcing both columns to
    // hold the same key. A billing and a shipping column that both reference addresses must be
    // free to differ.
    if (first == second)
        return std::nullopt;
    return ReferenceConstraintEngine::_nearest(shared, firstWalk.depths, secondWalk.depths);
}

// Example: city references cities, country references countries, and cities has a column country
// to countries. The depths are {cities 0, countries 1} and {countries 0}, so the only shared sheet
// is countries. The first path is [cities.country] and the second is empty.
PairPlan planPair(const SheetDescriptor &descriptor, const QString &p, const QString &q, const QString &first,
                  const SheetWalk &firstWalk, const QString &second, const SheetWalk &secondWalk)
{
    PairPlan plan;
    const std::optional<QString> anchor = anchorOf(descriptor, p, q, first, firstWalk, second, secondWalk);
    if (!anchor)
        return plan;
    std::optional<ConstraintPath> firstPath = ReferenceConstraintEngine::_pathTo(first, *anchor, firstWalk.ancestors);
    std::optional<ConstraintPath> secondPath =
        ReferenceConstraintEngine::_pathTo(second, *anchor, secondWalk.ancestors);
    if (!firstPath || !secondPath)
        return plan;
    plan.valid = true;
    plan.anchor = *anchor;
    plan.firstPath = std::move(*firstPath);
    plan.secondPath = std::move(*secondPath);
    return plan;
}

QCoro::Task<std::shared_ptr<const ColumnPlan>> columnPlanOf(ReferenceMetaSource &source, Memo &memo,
                                                            QString sheet, QString column)
{
    const ColumnKey key{sheet, column};
    if (const auto it = memo.columns.constFind(key); it != memo.columns.cend())
        co_return *it;
    auto plan = std::make_shared<ColumnPlan>();
    const std::shared_ptr<const SheetDescriptor> descriptor = co_await descriptorOf(source, memo, sheet);
    // Points into the descriptor held just above, which keeps it valid across the walk below.
    const PersistentColumnDescriptor *own = descriptor ? referenceColumn(*descriptor, column) : nullptr;
    if (own) {
        plan->referenced = own->reference;
        const QSet<QString> leaves = ReferenceConstraintEngine::_leafColumns(*descriptor);
        plan->walk = co_await walkOf(source, memo, plan->referenced);
        plan->constrained = !leaves.contains(column);
        if (plan->constrained) {
            for (const auto &[name, other] : descriptor->columns) {
                if (name != column && ReferenceConstraintEngine::isReferenceColumn(other) && !leaves.contains(name)
                    && !ReferenceConstraintEngine::_isPairDisabled(*descriptor, column, name))
                    plan->others.append(name);
            }
        }
    }
    // Stored for unknown sheets and ordinary columns too, so asking about them again costs one
    // lookup.
    memo.columns.insert(key, plan);
    co_return plan;
}

// Call this only with a constrained column plan and a name from its others. Otherwise the walk may
// be null and the lookup of the other column may fail. The caller must hold the plan until this
// completes.
QCoro::Task<std::shared_ptr<const PairPlan>> pairPlanOf(ReferenceMetaSource &source, Memo &memo, QString sheet,
                                                        QString column, QString other, const ColumnPlan &columnPlan)
{
    const PairKey key{sheet, column, other};
    if (const auto it = memo.pairs.constFind(key); it != memo.pairs.cend())
        co_return *it;
    // The column plan exists, so the descriptor is known and `other` is one of its reference columns.
    const std::shared_ptr<const SheetDescriptor> descriptor = co_await descriptorOf(source, memo, sheet);
    const QString otherSheet = descriptor->columns.at(other).reference;
    const std::shared_ptr<const SheetWalk> otherWalk = co_await walkOf(source, memo, otherSheet);
    auto plan = std::make_shared<const PairPlan>(planPair(*descriptor, column, other, columnPlan.referenced,
                                                          *columnPlan.walk, otherSheet, *otherWalk));
    memo.pairs.insert(key, plan);
    co_return plan;
}

// Follows the path cell by cell: the value read in one sheet is the row key in the next. An empty
// path gives the key back without reading anything.
QCoro::Task<std::optional<QString>> resolve(ReferenceMetaSource &source, const ConstraintPath &path, QString key)
{
    for (const ConstraintStep &step : path) {
        std::optional<QString> next = co_await source.field(step.sheet, key, step.column);
        // An unknown or empty cell breaks the chain, and the result is "not known" rather than
        // some key. Callers treat the two cases differently.
        if (!next || next->isEmpty())
            co_return std::nullopt;
        key = std::move(*next);
    }
    co_return key;
}

} // namespace

ReferenceConstraintEngine::ReferenceConstraintEngine(std::shared_ptr<ReferenceMetaSource> source, Keep keep)
    : m_source(std::move(source)), m_keep(keep), m_memo(std::make_shared<Memo>())
{
}

ReferenceConstraintEngine::~ReferenceConstraintEngine() = default;

bool ReferenceConstraintEngine::isReferenceColumn(const PersistentColumnDescriptor &column)
{
    // A reference type without a target sheet does not count, so a walk never follows an empty
    // sheet name.
    return column.type == column_type::reference() && !column.reference.isEmpty();
}

std::shared_ptr<detail::EngineMemo> ReferenceConstraintEngine::memoForQuestion()
{
    // With kept results, all questions share one memo and go on using the descriptors first read.
    // Otherwise each question starts with an empty memo and reads each descriptor afresh, though
    // it still reuses what it finds along the way.
    return m_keep == Keep::descriptorResults ? m_memo : std::make_shared<Memo>();
}

QCoro::Task<QStringList> ReferenceConstraintEngine::sharedAncestors(QString a, QString b)
{
    // Local copies keep the source and the memo alive if the engine is destroyed while this is
    // suspended. The other questions do the same, and none reads a member after its first
    // co_await.
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    const std::shared_ptr<Memo> memo = memoForQuestion();
    const std::shared_ptr<const SheetWalk> first = co_await walkOf(*source, *memo, a);
    const std::shared_ptr<const SheetWalk> second = co_await walkOf(*source, *memo, b);
    co_return sharedKeys(first->depths, second->depths);
}

// Continuing the example of city and country: asked about city while country holds "FR", the
// second path is empty, so "FR" itself is expected. The result is one constraint, path
// [cities.country] with expected key "FR".
QCoro::Task<QList<ReferenceConstraint>> ReferenceConstraintEngine::constraintsFor(QString sheet, QString column,
                                                                                  OtherReferenceValues otherValues)
{
    // The dependent-rows check asks this once per row: kept plans are looked up without a
    // coroutine of their own.
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    const std::shared_ptr<Memo> memo = memoForQuestion();
    QList<ReferenceConstraint> constraints;
    std::shared_ptr<const ColumnPlan> plan = memo->columns.value(ColumnKey{sheet, column});
    if (!plan)
        plan = co_await columnPlanOf(*source, *memo, sheet, column);
    if (!plan->constrained)
        co_return constraints;
    for (const QString &other : plan->others) {
        const auto value = otherValues.constFind(other);
        // A column that is not filled in yet restricts nothing.
        if (value == otherValues.cend() || value->isEmpty())
            continue;
        std::shared_ptr<const PairPlan> pair = memo->pairs.value(PairKey{sheet, column, other});
        if (!pair)
            pair = co_await pairPlanOf(*source, *memo, sheet, column, other, *plan);
        if (!pair->valid)
            continue;
        std::optional<QString> expected = *value;
        if (!pair->secondPath.isEmpty())
            expected = co_await resolve(*source, pair->secondPath, *value);
        // When the other value does not lead to the anchor, there is nothing to compare with, so
        // the pair adds no constraint instead of ruling out every key.
        if (!expected)
            continue;
        // The path is copied because the plan is shared and may serve later questions.
        constraints.append(ReferenceConstraint{pair->firstPath, std::move(*expected)});
    }
    co_return constraints;
}

// All constraints must hold, and the first that fails ends the check; an empty list accepts any
// key. With the constraint [cities.country] = "FR", the key "PAR" passes only if the country cell
// of row "PAR" in cities is "FR".
QCoro::Task<bool> ReferenceConstraintEngine::matches(QList<ReferenceConstraint> constraints, QString key)
{
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    for (const ReferenceConstraint &constraint : constraints) {
        std::optional<QString> reached = key;
        if (!constraint.path.isEmpty())
            reached = co_await resolve(*source, constraint.path, key);
        // A candidate whose path breaks off is refused, unlike in constraintsFor, where a broken
        // path on the other column's side drops the constraint.
        if (!reached || *reached != constraint.expectedKey)
            co_return false;
    }
    co_return true;
}

// Explains a pair without looking at any cell. The answer is none for an unknown sheet, a column
// that is not a reference, a leaf, a disabled pair or a pair without an anchor. Descriptors and
// walks come from the memo, but the pair's plan is computed on each call.
QCoro::Task<std::optional<ReferencePairTopology>> ReferenceConstraintEngine::pairTopology(QString sheet,
                                                                                          QString firstColumn,
                                                                                          QString secondColumn)
{
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    const std::shared_ptr<Memo> memo = memoForQuestion();
    const std::shared_ptr<const SheetDescriptor> descriptor = co_await descriptorOf(*source, *memo, sheet);
    if (!descriptor)
        co_return std::nullopt;
    const PersistentColumnDescriptor *first = referenceColumn(*descriptor, firstColumn);
    const PersistentColumnDescriptor *second = referenceColumn(*descriptor, secondColumn);
    if (!first || !second)
        co_return std::nullopt;
    const QSet<QString> leaves = _leafColumns(*descriptor);
    if (leaves.contains(firstColumn) || leaves.contains(secondColumn)
        || _isPairDisabled(*descriptor, firstColumn, secondColumn))
        co_return std::nullopt;
    // Read before the walks: a walk may suspend, and the descriptor's columns are what the pair means.
    const QString firstSheet = first->reference;
    const QString secondSheet = second->reference;
    const std::shared_ptr<const SheetWalk> firstWalk = co_await walkOf(*source, *memo, firstSheet);
    const std::shared_ptr<const SheetWalk> secondWalk = co_await walkOf(*source, *memo, secondSheet);
    PairPlan plan = planPair(*descriptor, firstColumn, secondColumn, firstSheet, *firstWalk, secondSheet, *secondWalk);
    if (!plan.valid)
        co_return std::nullopt;
    co_return ReferencePairTopology{plan.anchor, std::move(plan.firstPath), std::move(plan.secondPath)};
}

QCoro::Task<AncestorMap> ReferenceConstraintEngine::_ancestors(QString start)
{
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    const std::shared_ptr<Memo> memo = memoForQuestion();
    const std::shared_ptr<const SheetWalk> walk = co_await walkOf(*source, *memo, start);
    // Copied because the walk is constant and may also belong to the memo.
    AncestorMap ancestors = walk->ancestors;
    co_return ancestors;
}

QCoro::Task<std::optional<QString>> ReferenceConstraintEngine::_resolveKey(ConstraintPath path, QString key)
{
    const std::shared_ptr<ReferenceMetaSource> source = m_source;
    // The path is a parameter taken by value, so it lives in this coroutine while resolve refers
    // to it.
    co_return co_await resolve(*source, path, std::move(key));
}

DepthMap ReferenceConstraintEngine::_withSelf(const QString &sheet, const AncestorMap &ancestors)
{
    DepthMap depths;
    depths.insert({sheet, 0});
    for (const auto &[name, info] : ancestors)
        depths[name] = info.depth;
    return depths;
}

// A leaf exception may name any number of columns, whereas the pair exceptions need exactly two.
QSet<QString> ReferenceConstraintEngine::_leafColumns(const SheetDescriptor &descriptor)
{
    QSet<QString> leaves;
    for (const ReferenceConstraintException &exemption : descriptor.referenceConstraintExceptions) {
        if (exemption.kind == RefExceptionKind::leaf) {
            for (const QString &column : exemption.columns)
                leaves.insert(column);
        }
    }
    return leaves;
}

std::optional<ConstraintPath> ReferenceConstraintEngine::_pathTo(const QString &from, const QString &to,
                                                                 const AncestorMap &ancestorsOfFrom)
{
    // Tested first so that the start sheet gives an empty path, meaning "already there", as
    // distinct from no path at all.
    if (to == from)
        return ConstraintPath{};
    const auto it = ancestorsOfFrom.find(to);
    if (it == ancestorsOfFrom.end())
        return std::nullopt;
    return it->second.path;
}

// The smaller of the larger depths wins, then the smaller sum. Depths (0, 3) lose to (2, 2), since
// 3 is more than 2 although the sum is lower; (1, 2) then beats (2, 2) with sum 3 against 4. Every
// shared sheet must be in both maps, and an empty list gives an empty name, so anchorOf returns
// before that case.
QString ReferenceConstraintEngine::_nearest(const QStringList &shared, const DepthMap &first, const DepthMap &second)
{
    // Both figures start above any real depth, so the first sheet is always taken.
    constexpr int start = 1 << 30;
    QString best;
    int bestLargest = start;
    int bestSum = start;
    for (const QString &sheet : shared) {
        const int a = first.at(sheet);
        const int b = second.at(sheet);
        const int largest = std::max(a, b);
        const int sum = a + b;
        // The strict comparisons keep the earlier sheet on a full tie, so the result follows the
        // order of the list.
        if (largest < bestLargest || (largest == bestLargest && sum < bestSum)) {
            best = sheet;
            bestLargest = largest;
            bestSum = sum;
        }
    }
    return best;
}

// The first pin listed for the pair decides, and later ones are not looked at. Whether both sides
// can reach the level is left to anchorOf.
std::optional<QString> ReferenceConstraintEngine::_pinnedAncestor(const SheetDescriptor &descriptor,
                                                                  const QString &p, const QString &q)
{
    for (const ReferenceConstraintException &exemption : descriptor.referenceConstraintExceptions) {
        if (exemption.kind == RefExceptionKind::pinLevel && isExactPair(exemption.columns, p, q))
            return exemption.level;
    }
    return std::nullopt;
}

bool ReferenceConstraintEngine::_isPairDisabled(const SheetDescriptor &descriptor, const QString &p, const QString &q)
{
    // Holds for the pair in either order, so disabling it frees both columns from each other while
    // their pairs with further columns stay in force.
    return std::any_of(descriptor.referenceConstraintExceptions.cbegin(),
                       descriptor.referenceConstraintExceptions.cend(), [&](const ReferenceConstraintException &e) {
                           return e.kind == RefExceptionKind::disablePair && isExactPair(e.columns, p, q);
                       });
}

} // namespace tabulon
