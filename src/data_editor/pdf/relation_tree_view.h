#pragma once

// The relation tree as the PDF page shows it: the top node on one line (its label in bold and its
// sort control), then every other node indented by 20 pixels per depth with its expand chevron,
// its tick box, its label, the relation's label, the already-listed mark and its sort control.
// The view changes the nodes it is given (ticks, expansion, sort settings) and tells its owner
// through `changed`. Screens library.

#include <QHash>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

struct RelationNode;

// A node's sort settings: a drop-down 150 pixels wide, "Original order" and then the node's
// sortable columns, beside the direction button (A→Z / Z→A), enabled only with a column.
class SortControl : public QWidget {
    Q_OBJECT
public:
    // `node` must outlive the control.
    explicit SortControl(RelationNode *node, QWidget *parent = nullptr);

    QComboBox *columnBox() const { return m_columns; }
    QToolButton *directionButton() const { return m_direction; }
    // Shows the node's settings again (another control of the same node changed them).
    void sync();

Q_SIGNALS:
    // The user changed the node's column or direction.
    void changed();

private:
    void showDirection();

    RelationNode *m_node;
    QComboBox *m_columns = nullptr;
    QToolButton *m_direction = nullptr;
};

class RelationTreeView : public QWidget {
    Q_OBJECT
public:
    // `root` must outlive the view.
    explicit RelationTreeView(RelationNode *root, QWidget *parent = nullptr);

    // The line that shows the node; nullptr while the node is hidden beneath a collapsed one.
    QWidget *lineOf(const RelationNode *node) const;
    // Shows the nodes' ticks and sort settings again.
    void sync();

Q_SIGNALS:
    // The user changed a tick, an expansion or a sort setting.
    void changed();

private:
    // Makes the lines of the visible nodes again.
    void rebuild();
    void buildTreeWidgets(RelationNode *node, int depth);
    QWidget *nodeLine(RelationNode *node, int depth);
    SortControl *sortControl(RelationNode *node, QWidget *parent);

    RelationNode *m_root;
    QWidget *m_lines = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QHash<const RelationNode *, QPointer<QWidget>> m_lineOf;
};

} // namespace tabulon
