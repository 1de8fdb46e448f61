#pragma once

// What the sheet editor edits, apart from its widgets: working copies of one sheet's settings
// (label, title columns, done column, form virtual columns, actions, reference-constraint
// exemptions, unique constraints, linkable references) with their initial copies, the change test,
// the result, and the analysis of the spreadsheet's reference constraints that decides which
// containment edges and reference pairs the dialog offers, what a pair may be pinned to and which
// constraints each reference column takes part in. The dialog (SheetEditor) shows it and redraws
// on `changed`; tests drive it without any widget.
//
// The inputs (descriptor, name, metadata) are never modified. Every mutation emits `changed`;
// those that touch the exemption rules start a new analysis without waiting for it. Analyses run
// over in-memory sources, so they complete in the order they start; should one ever suspend, only
// the newest one applies its result.

#include "model/sheet.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace tabulon {

class ReferenceConstraintEngine;

// How a pair of reference columns is constrained: by the engine's own choice, never, or at a
// chosen shared ancestor.
enum class PairMode { automatic, off, pin };

// One constraint a reference column takes part in, as the dialog words it: in `pairSheet`, the
// columns `firstColumn` and `secondColumn` must share the same `ancestor`. Labels from the
// metadata given to the editor (a name where the label's entry is missing).
struct RefImpact {
    QString pairSheet{};
    QString firstColumn{};
    QString secondColumn{};
    QString ancestor{};

    bool operator==(const RefImpact &) const = default;
};

// What Save hands back; the page applies it to the sheet as it then stands.
struct SheetEditorResult {
    // Trimmed.
    QString label{};
    QStringList titleColumns{};
    // "" for none.
    QString doneColumn{};
    QStringList formVirtualColumns{};
    QList<ActionDescriptor> actions{};
    QList<ReferenceConstraintException> referenceConstraintExceptions{};
    QList<UniqueConstraint> uniqueConstraints{};
    // Every stored column with its link-existing flag as chosen; none when the choice is unchanged.
    std::optional<PersistentColumns> columns{};
};

// The outcome of an analysis.
struct SheetEditorAnalysis {
    // Pair key → the sheets the pair may be pinned to, nearest first.
    QHash<QString, QStringList> sharedParents{};
    // False until the first analysis has completed.
    bool analysed = false;
    // Whether the reference constraints section applies to the sheet at all.
    bool relevant = false;
    // Optional reference columns whose referenced sheet leads back up to the edited sheet.
    QSet<QString> backLinks{};
    // Reference column → the constraints it takes part in, each once, in discovery order.
    QHash<QString, QList<RefImpact>> impacts{};
};

class SheetEditorState : public QObject {
    Q_OBJECT
public:
    // Most actions a sheet is given through the editor.
    static constexpr int kMaxActions = 5;

    // Fills the working and initial values from the sheet (actions and form virtual columns on
    // columns the sheet lacks are dropped; a done column that is no date column reads none). The
    // first analysis starts with start().
    SheetEditorState(SheetDescriptor sheet, QString sheetName, MetaDatas metadatas, QObject *parent = nullptr);
    ~SheetEditorState() override;

    // Starts the first analysis without waiting for it.
    void start();

    const SheetDescriptor &sheet() const { return m_sheet; }
    const QString &sheetName() const { return m_sheetName; }
    const MetaDatas &metadatas() const { return m_metadatas; }

    // ---- Columns ------------------------------------------------------------------------------

    // Stored, non-key "REFERENCE" columns naming a referenced sheet, in stored order.
    QStringList _referenceColumns() const;
    // Every two reference columns, the earlier first, first-column-major.
    QList<std::pair<QString, QString>> _referencePairs() const;
    // The reference columns that are not mandatory.
    QStringList _optionalReferenceColumns() const;
    // Name → label, in stored order: non-key "DATE" columns; virtual columns; non-key stored then
    // virtual columns (the actions' choices); non-key stored columns (the title columns' choices).
    OrderedMap<QString, QString> _getDateColumns() const;
    OrderedMap<QString, QString> _getVirtualColumnsMap() const;
    OrderedMap<QString, QString> _getActionColumnsMap() const;
    OrderedMap<QString, QString> _getAvailableColumnsMap() const;
    // The label in the given metadata; the name only when the sheet (column) is absent.
    QString _sheetLabel(const QString &sheetName) const;
    QString _columnLabel(const QString &columnName) const;
    // The referenced sheet of a stored column; "" when none.
    QString referencedSheet(const QString &columnName) const;

    // ---- Analysis -----------------------------------------------------------------------------

    // The two names in ascending code-unit order joined by U+0000.
    static QString _pairKey(const QString &first, const QString &second);
    // The rule's column list names exactly this pair, in either order.
    static bool _samePair(const QStringList &columns, const QString &first, const QString &second);
    // A clone of the metadata in which no sheet has exemption rules.
    static MetaDatas _metadataWithoutExceptions(const MetaDatas &metadatas);

    // Runs the analysis over the given metadata and the working rules and, unless a newer run
    // started meanwhile or the state is gone, applies it and emits `changed`. A failure ends the
    // run and leaves the previous analysis in place.
    QCoro::Task<> _computeSectionState();
    // Some pair's referenced sheets share an ancestor (a common target counts), else the spine test.
    QCoro::Task<bool> _isRelevant(ReferenceConstraintEngine &engine) const;
    // Some sheet with a constrainable pair refers to the edited sheet or to a sheet below it.
    QCoro::Task<bool> _isOnConstrainableSpine(ReferenceConstraintEngine &engine) const;

    const SheetEditorAnalysis &analysis() const { return m_analysis; }
    // How many analyses have been applied.
    int analysisVersion() const { return m_analysisVersion; }
    // Reference columns that are not back links (the containment edges shown).
    QStringList edgeColumns() const;
    // Pairs in which neither column is a back link nor a leaf (the pair cards shown).
    QList<std::pair<QString, QString>> offeredPairs() const;
    // Whether the reference constraints section shows: some reference column, and not found
    // irrelevant.
    bool showsReferenceConstraints() const;

    // ---- Exemption rules ----------------------------------------------------------------------

    const QList<ReferenceConstraintException> &exceptions() const { return m_exceptions; }
    PairMode _pairMode(const QString &first, const QString &second) const;
    std::optional<QString> _pinnedAncestor(const QString &first, const QString &second) const;
    // Removes both kinds of pair rules of exactly this pair, then appends the mode's rule (pin
    // without an ancestor takes the pair's first shared parent; none → no rule) and reanalyses.
    void _setPairMode(const QString &first, const QString &second, PairMode mode,
                      std::optional<QString> ancestor = std::nullopt);
    bool _isLeaf(const QString &column) const;
    // Makes the column a leaf, or a containment edge (then the only one towards its referenced
    // sheet), and reanalyses.
    void _setLeaf(const QString &column, bool leaf);

    // ---- The simple sections ------------------------------------------------------------------

    // The label as typed.
    const QString &label() const { return m_label; }
    void setLabel(const QString &text);
    const QStringList &selectedColumns() const { return m_selectedColumns; }
    void _onColumnsChanged(const QStringList &columns);
    const std::optional<QString> &doneColumn() const { return m_doneColumn; }
    void setDoneColumn(std::optional<QString> column);
    const QStringList &selectedFormVirtualColumns() const { return m_selectedFormVirtualColumns; }
    void setFormVirtualColumns(const QStringList &columns);

    // ---- Actions ------------------------------------------------------------------------------

    const QList<ActionDescriptor> &actions() const { return m_actions; }
    // Fewer than kMaxActions and some action column.
    bool canAddAction() const;
    // A phone call on the first action column; nothing when canAddAction does not hold.
    void addAction();
    void removeAction(int index);
    void setActionType(int index, ActionType type);
    void setActionColumn(int index, const QString &column);
    // `newIndex` counts the card's own place: it is lowered by one when above the old one.
    void reorderAction(int oldIndex, int newIndex);

    // ---- Unique constraints and linkable references -------------------------------------------

    const QList<UniqueConstraint> &uniqueConstraints() const { return m_uniqueConstraints; }
    const QSet<QString> &pendingUnique() const { return m_pendingUnique; }
    void setPending(const QString &column, bool ticked);
    // A constraint of the pending columns in stored order, unless one of the same set exists;
    // the pending selection is emptied either way.
    void _addUniqueConstraint();
    void removeUniqueConstraint(int index);
    const QSet<QString> &linkDisabled() const { return m_linkDisabled; }
    // Ticked: rows may be linked through the column (it leaves the link-off set).
    void setLinkable(const QString &column, bool linkable);

    // ---- Change tracking and result -----------------------------------------------------------

    static QString _encodedExceptions(const QList<ReferenceConstraintException> &rules);
    static QString _encodedUnique(const QList<UniqueConstraint> &constraints);
    bool _hasChanges() const;
    std::optional<PersistentColumns> _columnsIfChanged() const;
    // A non-blank label and some title column.
    bool canSave() const;
    SheetEditorResult result() const;

Q_SIGNALS:
    // The working values or the analysis changed: the dialog redraws.
    void changed();

private:
    void rulesChanged();

    SheetDescriptor m_sheet;
    QString m_sheetName;
    MetaDatas m_metadatas;

    QString m_label;
    QString m_initialLabel;
    QStringList m_selectedColumns;
    QStringList m_initialColumns;
    std::optional<QString> m_doneColumn;
    std::optional<QString> m_initialDoneColumn;
    QStringList m_selectedFormVirtualColumns;
    QStringList m_initialFormVirtualColumns;
    QList<ActionDescriptor> m_actions;
    QList<ActionDescriptor> m_initialActions;
    QList<ReferenceConstraintException> m_exceptions;
    QList<ReferenceConstraintException> m_initialExceptions;
    QList<UniqueConstraint> m_uniqueConstraints;
    QList<UniqueConstraint> m_initialUniqueConstraints;
    QSet<QString> m_linkDisabled;
    QSet<QString> m_initialLinkDisabled;
    QSet<QString> m_pendingUnique;

    SheetEditorAnalysis m_analysis;
    int m_runsStarted = 0;
    int m_analysisVersion = 0;
};

} // namespace tabulon
