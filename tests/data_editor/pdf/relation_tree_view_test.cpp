// The relation tree's lines on their own: a tree too large to be made at once gets its lines a
// batch at a time, in tree order, and a change during the batches starts them again.

#include "data_editor/pdf/relation_tree.h"
#include "data_editor/pdf/relation_tree_view.h"

#include "support/run_task.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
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

// The labels of the lines, top to bottom.
QStringList shownLabels(const RelationTreeView &view)
{
    QList<QWidget *> lines;
    for (QWidget *line : view.findChildren<QWidget *>(QRegularExpression(QStringLiteral("^tree(Top)?Line$")),
                                                      Qt::FindDirectChildrenOnly)) {
        if (!line->isHidden())
            lines.append(line);
    }
    std::sort(lines.begin(), lines.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    QStringList labels;
    for (QWidget *line : lines)
        labels.append(line->findChild<QLabel *>(QStringLiteral("treeLabel"))->text());
    return labels;
}

} // namespace

TEST(RelationTreeView, ALargeTreeComesInBatchesInTreeOrder)
{
    const std::unique_ptr<RelationNode> root = wideTree(30, 14);
    ASSERT_EQ(root->nodeCount(), 451);
    RelationTreeView view(root.get());
    view.resize(900, 400);
    view.show();
    // The first batch at once, the rest later.
    EXPECT_FALSE(view.isBuilt());
    EXPECT_EQ(shownLabels(view).size(), RelationTreeView::kBatch);
    EXPECT_EQ(view.sizeHint().height(), 451 * 40);

    ASSERT_TRUE(runUntil([&] { return view.isBuilt(); }));
    const QStringList labels = shownLabels(view);
    ASSERT_EQ(labels.size(), 451);
    EXPECT_EQ(labels.mid(0, 4), (QStringList{QStringLiteral("Top"), QStringLiteral("B0"), QStringLiteral("B0.L0"),
                                             QStringLiteral("B0.L1")}));
    EXPECT_EQ(labels.last(), QStringLiteral("B29.L13"));
    const RelationNode *last = root->children.back()->children.back().get();
    EXPECT_EQ(view.lineOf(last)->y(), 450 * 40);
    EXPECT_EQ(view.lineOf(last)->layout()->contentsMargins().left(), 20);
}

TEST(RelationTreeView, FoldingDuringTheBatchesStartsThemAgainWithTheNodesShown)
{
    const std::unique_ptr<RelationNode> root = wideTree(30, 14);
    RelationTreeView view(root.get());
    view.resize(900, 400);
    view.show();
    ASSERT_FALSE(view.isBuilt());
    int changes = 0;
    QObject::connect(&view, &RelationTreeView::changed, [&] { ++changes; });

    // Folding the first branch while the later lines are still to come.
    QTest::mouseClick(view.lineOf(root->children.front().get())->findChild<QToolButton *>(QStringLiteral("treeChevron")),
                      Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(root->children.front()->expanded);
    ASSERT_TRUE(runUntil([&] { return view.isBuilt(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QStringList labels = shownLabels(view);
    EXPECT_EQ(labels.size(), 451 - 14);
    EXPECT_EQ(labels.mid(0, 3), (QStringList{QStringLiteral("Top"), QStringLiteral("B0"), QStringLiteral("B1")}));
    EXPECT_EQ(view.lineOf(root->children.front()->children.front().get()), nullptr);
    EXPECT_EQ(view.sizeHint().height(), (451 - 14) * 40);

    // A tick on a line made by a later batch still ticks its whole branch.
    RelationNode *lastBranch = root->children.back().get();
    QTest::mouseClick(view.lineOf(lastBranch)->findChild<QCheckBox *>(QStringLiteral("treeCheck")), Qt::LeftButton);
    EXPECT_FALSE(lastBranch->selected);
    EXPECT_FALSE(lastBranch->children.back()->selected);
    EXPECT_FALSE(view.lineOf(lastBranch->children.back().get())->findChild<QCheckBox *>(QStringLiteral("treeCheck"))->isChecked());
}
