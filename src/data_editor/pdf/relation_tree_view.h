#pragma once

// The relation tree as the PDF page shows it: the top node on one line (its label in bold and its
// sort control), then every other node indented by 20 pixels per depth with its expand chevron,
// its tick box, its label, the relation's label, the already-listed mark and its sort control.
// The view changes the nodes it is given (ticks, expansion, sort settings) and tells its owner
// through `changed`. A large tree has lines only where it is in view (and a screen around it):
// a tree of thousands of nodes holds a few dozen lines, made as they come into view and let go as
// they leave it, so that opening, scrolling and closing it stay short. Screens library.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

class QComboBox;
class QToolButton;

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
    ~RelationTreeView() override;

    // A tree of up to this many shown nodes has all its lines at once.
    static constexpr int kAllLinesUpTo = 200;

    // The line that shows the node, made now when it is not yet; nullptr while the node is
    // hidden beneath a collapsed one.
    QWidget *lineOf(const RelationNode *node);
    // Lines made now.
    int lineCount() const;
    // The lines' extent is known (sizeHint).
    bool isBuilt() const { return m_measured; }
    // Shows the nodes' ticks and sort settings again.
    void sync();

    // The lines' height, and the width of the widest.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The user changed a tick, an expansion or a sort setting.
    void changed();
    // The lines' extent is known, after the view was made or a node folded or unfolded.
    void built();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Makes the lines of the shown nodes again.
    void rebuild();
    // The shown nodes from this one down, with their depths, in tree order.
    void collectRows(RelationNode *node, int depth);
    // The width each row's line needs, read from its texts without making it.
    void measureRows();
    // Makes the lines in view and a screen around them; lets go of those further away.
    void showLinesInView();
    // The part of the view its ancestors leave in view.
    QRect inViewRect() const;
    // Watches the view's ancestors: their moves and sizes change what is in view.
    void watchAncestors();
    QWidget *makeLine(size_t row);
    QWidget *topLine(RelationNode *node);
    QWidget *nodeLine(RelationNode *node, int depth);
    SortControl *sortControl(RelationNode *node, QWidget *parent);

    RelationNode *m_root;
    // The shown nodes and their depths, in tree order, and each one's line when made. Lines are
    // placed by hand, one under the other, at 40 pixels per row.
    std::vector<std::pair<RelationNode *, int>> m_rows;
    std::vector<QPointer<QWidget>> m_lines;
    QHash<const RelationNode *, size_t> m_rowOf;
    int m_widest = 0;
    bool m_measured = false;
    // Grows at each rebuild: a `built` of an earlier one is not told.
    int m_generation = 0;
    std::vector<QPointer<QWidget>> m_watched;
};

} // namespace tabulon
