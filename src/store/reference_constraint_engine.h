#pragma once

// The pairing rules between the reference columns of a sheet. Following references from sheet to
// sheet leads to ancestor sheets; when two reference columns of one row point at sheets that share
// an ancestor, the row is consistent only when both references lead to the same row of it. The
// engine picks that ancestor (honouring the sheet's leaf, disablePair and pinLevel exemptions),
// finds the paths to it and turns the value of one column into the key that the other column's
// value must reach.
//
// The engine raises nothing of its own: a sheet the source does not know ends a walk there, a
// broken chain of cells resolves to none, and failures of the source pass on unchanged.

#include "store/reference_meta_source.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class PersistentColumnDescriptor;
struct SheetDescriptor;

namespace detail {
struct EngineMemo;
}

// One hop: in the row of `sheet` that has the current key, read the reference cell `column`; its
// text is the next key.
struct ConstraintStep {
    QString sheet{};
    QString column{};

    bool operator==(const ConstraintStep &) const = default;
};

using ConstraintPath = QList<ConstraintStep>;

// A candidate key satisfies the constraint when following `path` from it reaches `expectedKey`.
struct ReferenceConstraint {
    ConstraintPath path{};
    QString expectedKey{};

    bool operator==(const ReferenceConstraint &) const = default;
};

// The shared ancestor chosen for two reference columns and the paths to it from the sheets that
// they reference (empty when that sheet is the ancestor).
struct ReferencePairTopology {
    QString ancestor{};
    ConstraintPath firstPath{};
    ConstraintPath secondPath{};

    bool operator==(const ReferencePairTopology &) const = default;
};

// How a sheet is reached from a start sheet.
struct AncestorInfo {
    int depth = 0;
    ConstraintPath path{};

    bool operator==(const AncestorInfo &) const = default;
};

// An entry of the breadth-first walk.
struct QueueEntry {
    QString sheet{};
    int depth = 0;
    ConstraintPath path{};
};

// Sheet name → how it is reached, in discovery order.
using AncestorMap = OrderedMap<QString, AncestorInfo>;
// Sheet name → depth, the start sheet first.
using DepthMap = OrderedMap<QString, int>;
// Column name → key, the values of a row's other reference columns.
using OtherReferenceValues = QHash<QString, QString>;

class ReferenceConstraintEngine {
public:
    // What one engine keeps between questions. `descriptorResults`: the descriptors it read, the
    // ancestor and depth maps and the anchor and paths of each pair, computed once for its life
    // (its source's structure is fixed). `nothing`: every question starts afresh, as a new engine
    // would; only useful to measure what keeping them saves. Cell answers are never kept.
    enum class Keep { descriptorResults, nothing };

    explicit ReferenceConstraintEngine(std::shared_ptr<ReferenceMetaSource> source,
                                       Keep keep = Keep::descriptorResults);
    ~ReferenceConstraintEngine();
    ReferenceConstraintEngine(const ReferenceConstraintEngine &) = delete;
    ReferenceConstraintEngine &operator=(const ReferenceConstraintEngine &) = delete;

    const std::shared_ptr<ReferenceMetaSource> &source() const { return m_source; }

    // A stored column of type "REFERENCE" with a referenced sheet.
    static bool isReferenceColumn(const PersistentColumnDescriptor &column);

    // The sheets reachable from both a and b, each counting as its own ancestor: the keys of a's
    // depth map, in their order, that are keys of b's. Empty when nothing is shared.
    QCoro::Task<QStringList> sharedAncestors(QString a, QString b);

    // The constraints on the key of reference column `column` of `sheet`, given the keys of the
    // row's other reference columns, in the order of those columns. Empty when the sheet is
    // unknown, the column is no reference column of it, or is a leaf.
    QCoro::Task<QList<ReferenceConstraint>> constraintsFor(QString sheet, QString column,
                                                           OtherReferenceValues otherValues);

    // True when the candidate key satisfies every constraint (true for none).
    QCoro::Task<bool> matches(QList<ReferenceConstraint> constraints, QString key);

    // The shared ancestor of two reference columns of a sheet and the paths to it; none when the
    // sheet is unknown, either column is no reference column or a leaf, the pair is disabled, the
    // referenced sheets share nothing, or both reference one sheet and no pin applies.
    QCoro::Task<std::optional<ReferencePairTopology>> pairTopology(QString sheet, QString firstColumn,
                                                                   QString secondColumn);

    // The breadth-first walk from `start` over the reference columns of each reached sheet, leaf
    // columns skipped; each sheet is walked once, so cycles end. `start` is in the result only when
    // a chain of references leads back to it.
    QCoro::Task<AncestorMap> _ancestors(QString start);
    // The key reached by following `path` from `key`; none when a cell on the way is absent or
    // empty. The start key itself for an empty path.
    QCoro::Task<std::optional<QString>> _resolveKey(ConstraintPath path, QString key);

    // `sheet` at depth 0, then every ancestor's depth in the ancestors' order; a sheet that is its
    // own ancestor keeps its first place and takes the depth of the cycle.
    static DepthMap _withSelf(const QString &sheet, const AncestorMap &ancestors);
    // The union of the columns of every leaf exemption of the sheet.
    static QSet<QString> _leafColumns(const SheetDescriptor &descriptor);
    // The empty path when `to` is `from`, else the ancestors' path to `to`; none when `to` is not
    // an ancestor.
    static std::optional<ConstraintPath> _pathTo(const QString &from, const QString &to,
                                                 const AncestorMap &ancestorsOfFrom);
    // Of the shared sheets, the one whose larger depth is smallest, then whose sum of depths is
    // smallest, then the first. The empty text when nothing is shared.
    static QString _nearest(const QStringList &shared, const DepthMap &first, const DepthMap &second);
    // The level of the first pinLevel exemption of exactly the columns p and q; none without one.
    static std::optional<QString> _pinnedAncestor(const SheetDescriptor &descriptor, const QString &p,
                                                  const QString &q);
    // A disablePair exemption of exactly the columns p and q exists.
    static bool _isPairDisabled(const SheetDescriptor &descriptor, const QString &p, const QString &q);

private:
    std::shared_ptr<detail::EngineMemo> memoForQuestion();

    std::shared_ptr<ReferenceMetaSource> m_source;
    Keep m_keep;
    std::shared_ptr<detail::EngineMemo> m_memo;
};

} // namespace tabulon
