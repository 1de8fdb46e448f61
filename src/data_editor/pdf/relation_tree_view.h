#pragma once

// The relation tree as the PDF page shows it: the top node on one line (its label in bold and its
// sort control), then every other node indented by 20 pixels per depth with its expand chevron,
// its tick box, its label, the relation's label, the already-listed mark and its sort control.
// The view changes the nodes it is given (ticks, expansion, sort settings) and tells its owner
// through `changed`. A large tree gets its lines a batch at a time, the window answering between
// batches (`built` tells when all are there). Screens library.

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

    // Lines made at once; a larger tree gets the rest in batches of this size.
    static constexpr int kBatch = 200;

    // The line that shows the node; nullptr while the node is hidden beneath a collapsed one or
    // its line is not made yet.
    QWidget *lineOf(const RelationNode *node) const;
    // Every line of the shown nodes is made.
    bool isBuilt() const { return m_next >= m_rows.size(); }
    // Shows the nodes' ticks and sort settings again.
    void sync();

    // The lines' height, and the width of the widest.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The user changed a tick, an expansion or a sort setting.
    void changed();
    // The last line of the shown nodes was made.
    void built();

private:
    // Makes the lines of the shown nodes again.
    void rebuild();
    // The shown nodes from this one down, with their depths, in tree order.
    void buildTreeWidgets(RelationNode *node, int depth);
    // Makes the next batch of lines; schedules the one after while some are left.
    void buildBatch(int generation);
    QWidget *topLine(RelationNode *node);
    QWidget *nodeLine(RelationNode *node, int depth);
    SortControl *sortControl(RelationNode *node, QWidget *parent);
    void resizeEvent(QResizeEvent *event) override;

    RelationNode *m_root;
    // Placed by hand, one under the other: a layout of thousands of lines would be laid out
    // again at each batch.
    std::vector<QPointer<QWidget>> m_lines;
    int m_widest = 0;
    QHash<const RelationNode *, QPointer<QWidget>> m_lineOf;
    // The shown nodes and their depths; lines are made for them in order.
    std::vector<std::pair<RelationNode *, int>> m_rows;
    size_t m_next = 0;
    // Grows at each rebuild: a batch of an earlier one makes nothing.
    int m_generation = 0;
};

} // namespace tabulon
