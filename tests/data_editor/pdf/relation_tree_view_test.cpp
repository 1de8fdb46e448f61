// The relation tree's lines on their own: a large tree has lines only where it is in view, in
// tree order at their rows, made as the rows come into view and let go as they leave it; a fold
// takes the rows beneath out, and a tick on any line ticks its whole branch.

#include "data_editor/pdf/relation_tree.h"
#include "data_editor/pdf/relation_tree_view.h"

#include "support/run_task.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tabulon;
using tabulon::test::runUntil;

namespace {

// A top node with `branches` children of `leaves` children each: 1 + branches × (1 + leaves).
std::unique_ptr<RelationNode> wideTree(int branches, int leaves)
{
    auto root = std::make_unique<RelationNode>();
    root->label = QStringLiteral("Top");
    for (int b = 0; b < branches; ++b) {
        auto branch = std::make_unique<RelationNode>();
        branch->label = QStringLiteral("B%1").arg(b);
        branch->relation = Relation{branch->label, QStringLiteral("REF"), QStringLiteral("Ref")};
        for (int l = 0; l < leaves; ++l) {
            auto leaf = std::make_unique<RelationNode>();
            leaf->label = QStringLiteral("B%1.L%2").arg(b).arg(l);
            leaf->relation = Relation{leaf->label, QStringLiteral("REF"), QStringLiteral("Ref")};
            branch->children.push_back(std::move(leaf));
        }
        root->children.push_back(std::move(branch));
    }
    return root;
}

// The lines still standing, top to bottom, after the ones let go are gone.
QList<QWidget *> standingLines(const RelationTreeView &view)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QWidget *> lines;
    for (QWidget *line : view.findChildren<QWidget *>(QRegularExpression(QStringLiteral("^tree(Top)?Line$")),
                                                      Qt::FindDirectChildrenOnly)) {
        if (!line->isHidden())
            lines.append(line);
    }
    std::sort(lines.begin(), lines.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    return lines;
}

QStringList shownLabels(const RelationTreeView &view)
{
    QStringList labels;
    for (QWidget *line : standingLines(view))
        labels.append(line->findChild<QLabel *>(QStringLiteral("treeLabel"))->text());
    return labels;
}

// The tree in a scroll area of the given size, as the page holds it.
struct ShownTree {
    explicit ShownTree(RelationNode *root, QSize size)
    {
        area.resize(size);
        area.setWidgetResizable(true);
        view = new RelationTreeView(root);
        area.setWidget(view);
        area.show();
    }
    void scrollTo(int y)
    {
        area.verticalScrollBar()->setValue(y);
        QCoreApplication::processEvents();
    }
    QScrollArea area;
    RelationTreeView *view = nullptr;
};

} // namespace

TEST(RelationTreeView, ALargeTreeHasItsLinesWhereItIsInViewInTreeOrder)
{
    const std::unique_ptr<RelationNode> root = wideTree(30, 14);
    ASSERT_EQ(root->nodeCount(), 451);
    ShownTree shown(root.get(), QSize(900, 400));
    RelationTreeView &view = *shown.view;
    ASSERT_TRUE(runUntil([&] { return view.isBuilt(); }));
    EXPECT_EQ(view.sizeHint().height(), 451 * 40);

    // At the top: the first rows, and no line further than a screen below the view.
    QStringList labels = shownLabels(view);
    ASSERT_GE(labels.size(), 10);
    EXPECT_LE(labels.size(), 3 * 400 / 40 + 1);
    EXPECT_EQ(labels.mid(0, 4), (QStringList{QStringLiteral("Top"), QStringLiteral("B0"), QStringLiteral("B0.L0"),
                                             QStringLiteral("B0.L1")}));
    for (QWidget *line : standingLines(view))
        EXPECT_LT(line->y(), 3 * 400);

    // At the end: the last rows at their places, the first ones let go.
    shown.scrollTo(shown.area.verticalScrollBar()->maximum());
    labels = shownLabels(view);
    EXPECT_LE(labels.size(), 3 * 400 / 40 + 1);
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.last(), QStringLiteral("B29.L13"));
    EXPECT_FALSE(labels.contains(QStringLiteral("B0")));
    const RelationNode *last = root->children.back()->children.back().get();
    EXPECT_EQ(view.lineOf(last)->y(), 450 * 40);
    EXPECT_EQ(view.lineOf(last)->layout()->contentsMargins().left(), 20);
    // Each row's line stands at the row, whichever way it came.
    const QList<QWidget *> lines = standingLines(view);
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i]->y() - lines[i - 1]->y(), 40);
}

TEST(RelationTreeView, ATreeOfThousandsOfNodesHoldsAFewScreensOfLinesWhereverItIsScrolled)
{
    const std::unique_ptr<RelationNode> root = wideTree(200, 15);
    ASSERT_EQ(root->nodeCount(), 3201);
    ShownTree shown(root.get(), QSize(1000, 600));
    RelationTreeView &view = *shown.view;
    ASSERT_TRUE(runUntil([&] { return view.isBuilt(); }));
    QCoreApplication::processEvents();
    // Three screens of 15 rows, each with its sort drop-down.
    const int most = 3 * 600 / 40 + 1;
    const QScrollBar *bar = shown.area.verticalScrollBar();
    for (int y = 0; y <= bar->maximum(); y += 7 * 600 / 3) {
        shown.scrollTo(y);
        SCOPED_TRACE(y);
        EXPECT_LE(int(view.findChildren<QComboBox *>().size()), most);
        // The row at the top of the area has its line.
        const int row = y / 40;
        const QList<QWidget *> lines = standingLines(view);
        const auto atTop = std::find_if(lines.cbegin(), lines.cend(), [row](QWidget *line) { return line->y() == row * 40; });
        EXPECT_NE(atTop, lines.cend());
    }
}

TEST(RelationTreeView, FoldingTakesTheRowsBeneathOutAndATickOnAnyLineTicksItsBranch)
{
    const std::unique_ptr<RelationNode> root = wideTree(30, 14);
    ShownTree shown(root.get(), QSize(900, 400));
    RelationTreeView &view = *shown.view;
    int changes = 0;
    QObject::connect(&view, &RelationTreeView::changed, [&] { ++changes; });

    QTest::mouseClick(view.lineOf(root->children.front().get())->findChild<QToolButton *>(QStringLiteral("treeChevron")),
                      Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(root->children.front()->expanded);
    ASSERT_TRUE(runUntil([&] { return view.isBuilt(); }));
    const QStringList labels = shownLabels(view);
    EXPECT_EQ(labels.mid(0, 3), (QStringList{QStringLiteral("Top"), QStringLiteral("B0"), QStringLiteral("B1")}));
    EXPECT_EQ(view.lineOf(root->children.front()->children.front().get()), nullptr);
    EXPECT_EQ(view.sizeHint().height(), (451 - 14) * 40);
    EXPECT_EQ(view.lineOf(root->children[1].get())->y(), 2 * 40);

    // A tick on a line far out of view still ticks its whole branch, its rows' lines too.
    RelationNode *lastBranch = root->children.back().get();
    QTest::mouseClick(view.lineOf(lastBranch)->findChild<QCheckBox *>(QStringLiteral("treeCheck")), Qt::LeftButton);
    EXPECT_FALSE(lastBranch->selected);
    EXPECT_FALSE(lastBranch->children.back()->selected);
    EXPECT_FALSE(view.lineOf(lastBranch->children.back().get())->findChild<QCheckBox *>(QStringLiteral("treeCheck"))->isChecked());
    shown.scrollTo(shown.area.verticalScrollBar()->maximum());
    EXPECT_FALSE(view.lineOf(lastBranch->children.front().get())->findChild<QCheckBox *>(QStringLiteral("treeCheck"))->isChecked());
}
