// The relation tree of the PDF page: which sheets hang beneath the page's sheet, junction sheets
// crossed, repeated sheets cut off, and the ticks and sort settings a user changes.

#include "data_editor/pdf/pdf_page_fixture.h"

#include <QLayout>

using namespace tabulon;
using namespace tabulon::test;

namespace {

QString lineText(GenerateSheetPdfPage *page, const RelationNode *node, const char *part)
{
    QWidget *line = page->treeView()->lineOf(node);
    if (!line)
        return qs("<hidden>");
    auto *label = line->findChild<QLabel *>(QLatin1String(part));
    return label ? label->text() : qs("<none>");
}

QCheckBox *tickOf(GenerateSheetPdfPage *page, const RelationNode *node)
{
    QWidget *line = page->treeView()->lineOf(node);
    return line ? line->findChild<QCheckBox *>(qs("treeCheck")) : nullptr;
}

} // namespace

TEST_F(PdfPageTest, TheTreeFollowsTheReferencesAndCrossesJunctionSheets)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));
    const RelationNode &root = *page->state()->root;

    EXPECT_EQ(root.label, qs("Our clients"));
    EXPECT_FALSE(root.relation.has_value());
    // Pictures and documents cannot sort.
    EXPECT_EQ(root.sortableColumns, (QList<SortableColumn>{{qs("ID"), qs("Key")}, {qs("NAME"), qs("Name")}}));
    ASSERT_EQ(labelsOf(root), (QStringList{qs("Orders"), qs("Tags"), qs("Notes")}));

    const RelationNode &orders = *root.children[0];
    EXPECT_EQ(orders.relation, (Relation{qs("Orders"), qs("CLIENT"), qs("Client")}));
    EXPECT_EQ(labelsOf(orders), QStringList{qs("Lines")});
    EXPECT_EQ(orders.children[0]->relation, (Relation{qs("Lines"), qs("ORDER"), qs("Order")}));
    EXPECT_TRUE(orders.children[0]->children.empty());

    // ClientTags holds its key and two references: its node stands for Tags.
    const RelationNode &tags = *root.children[1];
    EXPECT_EQ(tags.relation, (Relation{qs("Tags"), qs("CLIENT"), qs("Tag"), qs("ClientTags"), qs("TAG")}));
    ASSERT_EQ(labelsOf(tags), (QStringList{qs("Our clients"), qs("Notes")}));
    const RelationNode &clientsAgain = *tags.children[0];
    EXPECT_EQ(clientsAgain.relation, (Relation{qs("Clients"), qs("TAG"), qs("Client"), qs("ClientTags"), qs("CLIENT")}));
    EXPECT_TRUE(clientsAgain.alreadyListed);
    EXPECT_TRUE(clientsAgain.children.empty());
    // Notes has a third column: an ordinary relation, listed from either side.
    EXPECT_EQ(tags.children[1]->relation, (Relation{qs("Notes"), qs("TAG"), qs("Tag")}));
    EXPECT_EQ(root.children[2]->relation, (Relation{qs("Notes"), qs("CLIENT"), qs("Client")}));
    EXPECT_FALSE(root.children[2]->alreadyListed);
    EXPECT_EQ(root.nodeCount(), 7);

    // The lines: labels, relation labels, the mark of a repeated sheet, chevrons for parents only.
    EXPECT_EQ(lineText(page, &root, "treeLabel"), qs("Our clients"));
    EXPECT_EQ(lineText(page, &tags, "treeLabel"), qs("Tags"));
    EXPECT_EQ(lineText(page, &tags, "treeRelation"), qs("  \u00B7  Tag"));
    EXPECT_EQ(lineText(page, &clientsAgain, "treeAlreadyListed"), qs("  (already listed above)"));
    EXPECT_EQ(lineText(page, &orders, "treeAlreadyListed"), qs("<none>"));
    EXPECT_NE(page->treeView()->lineOf(&tags)->findChild<QToolButton *>(qs("treeChevron")), nullptr);
    EXPECT_EQ(page->treeView()->lineOf(&clientsAgain)->findChild<QToolButton *>(qs("treeChevron")), nullptr);
    // Deeper lines stand further right.
    const auto indent = [&](const RelationNode *node) {
        return page->treeView()->lineOf(node)->layout()->contentsMargins().left();
    };
    EXPECT_EQ(indent(&orders), 0);
    EXPECT_EQ(indent(orders.children[0].get()), 20);

    // The sort row and the tree's top line show one setting; the direction needs a column.
    QWidget *topLine = page->treeView()->lineOf(&root);
    auto *topDirection = topLine->findChild<QToolButton *>(qs("sortDirection"));
    EXPECT_FALSE(topDirection->isEnabled());
    EXPECT_EQ(topDirection->toolTip(), qs("A\u2192Z"));
    sortBy(child(page, "sortRow"), qs("Name"), false);
    EXPECT_EQ(root.sortColumn, qs("NAME"));
    EXPECT_EQ(topLine->findChild<QComboBox *>(qs("sortColumn"))->currentText(), qs("Name"));
    EXPECT_TRUE(topDirection->isEnabled());
    EXPECT_EQ(topDirection->toolTip(), qs("Z\u2192A"));
    // Back to the original order: the direction stays, unavailable.
    sortBy(topLine, qs("Original order"), false);
    EXPECT_FALSE(root.sortColumn.has_value());
    EXPECT_FALSE(root.ascending);
    EXPECT_FALSE(child<QToolButton>(child(page, "sortRow"), "sortDirection")->isEnabled());
    // A child's own sort control offers its own sheet's columns.
    auto *tagsSort = page->treeView()->lineOf(&tags)->findChild<QComboBox *>(qs("sortColumn"));
    EXPECT_EQ(tagsSort->count(), 3);
    EXPECT_EQ(tagsSort->itemText(2), qs("Label"));
}

TEST_F(PdfPageTest, ASheetRepeatedOnItsBranchIsMarkedAndEndsTheBranch)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *staff = openPdfPage(qs("Staff"));
    const RelationNode &boss = *staff->state()->root;
    ASSERT_EQ(labelsOf(boss), QStringList{qs("Staff")});
    EXPECT_TRUE(boss.children[0]->alreadyListed);
    EXPECT_TRUE(boss.children[0]->children.empty());
    EXPECT_EQ(boss.children[0]->relation->label, qs("Boss"));
    leave(staff);

    GenerateSheetPdfPage *left = openPdfPage(qs("Left"));
    const RelationNode &top = *left->state()->root;
    ASSERT_EQ(labelsOf(top), QStringList{qs("Right")});
    const RelationNode &right = *top.children[0];
    EXPECT_FALSE(right.alreadyListed);
    ASSERT_EQ(labelsOf(right), QStringList{qs("Left")});
    EXPECT_TRUE(right.children[0]->alreadyListed);
    EXPECT_TRUE(right.children[0]->children.empty());
    EXPECT_EQ(lineText(left, right.children[0].get(), "treeAlreadyListed"), qs("  (already listed above)"));
}

TEST_F(PdfPageTest, UntickingCascadesAndTickingAgainTicksTheWholeBranch)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));
    const RelationNode &orders = *page->state()->root->children[0];
    const RelationNode &lines = *orders.children[0];

    // Lines unticked alone, then Orders: both unticked; Orders ticked again: both ticked.
    QTest::mouseClick(tickOf(page, &lines), Qt::LeftButton);
    EXPECT_FALSE(lines.selected);
    EXPECT_TRUE(orders.selected);
    QTest::mouseClick(tickOf(page, &orders), Qt::LeftButton);
    EXPECT_FALSE(orders.selected);
    EXPECT_FALSE(tickOf(page, &lines)->isChecked());
    QTest::mouseClick(tickOf(page, &orders), Qt::LeftButton);
    EXPECT_TRUE(orders.selected);
    EXPECT_TRUE(lines.selected);
    EXPECT_TRUE(tickOf(page, &lines)->isChecked());
    // The keyboard ticks too.
    tickOf(page, &lines)->setFocus();
    QTest::keyClick(tickOf(page, &lines), Qt::Key_Space);
    EXPECT_FALSE(lines.selected);

    // Folded, the branch's lines go; unfolded, they come back as they were.
    QTest::mouseClick(page->treeView()->lineOf(&orders)->findChild<QToolButton *>(qs("treeChevron")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(orders.expanded);
    EXPECT_EQ(page->treeView()->lineOf(&lines), nullptr);
    QTest::mouseClick(page->treeView()->lineOf(&orders)->findChild<QToolButton *>(qs("treeChevron")), Qt::LeftButton);
    settle();
    ASSERT_NE(tickOf(page, &lines), nullptr);
    EXPECT_FALSE(tickOf(page, &lines)->isChecked());
}

TEST_F(PdfPageTest, WithoutReferringSheetsOrOfflineTheTopNodeStandsAlone)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *lonely = openPdfPage(qs("Lonely"));
    EXPECT_TRUE(lonely->state()->root->children.empty());
    EXPECT_TRUE(visible(lonely, "relationTreeArea"));
    EXPECT_TRUE(visible(lonely, "noRelationsBelowText"));
    EXPECT_EQ(child<QLabel>(lonely, "noRelationsBelowText")->text(), qs("No other sheets reference this one."));
    expectScreenshot(window.get(), qs("pdf-page-no-relations"));
    leave(lonely);

    // Offline the store lists no sheet: no relation.
    state().globalState->setOnline(false);
    GenerateSheetPdfPage *clients = openPdfPage(qs("Clients"));
    ASSERT_NE(clients->state()->root, nullptr);
    EXPECT_TRUE(clients->state()->root->children.empty());
    EXPECT_TRUE(visible(clients, "noRelationsBelowText"));

    // A service out of reach: the red message, nothing asked, nothing written.
    service->stop();
    dialogs->saveAnswers.push_back(folder.filePath(qs("offline.pdf")));
    press(clients, "generatePdfButton");
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_FALSE(snackText().isEmpty());
    EXPECT_TRUE(dialogs->saveCalls.empty());
    EXPECT_TRUE(child<QPushButton>(clients, "generatePdfButton")->isEnabled());
}

TEST_F(PdfPageTest, ATreeThatCannotBeBuiltLeavesTheTableWithoutConditionAndSort)
{
    publish(relationsStructure(), kRelationRows);
    // The rows of a sheet the store does not hold cannot be had.
    GenerateSheetPdfPage *page = openGhostPage();
    EXPECT_EQ(page->state()->root, nullptr);
    EXPECT_FALSE(page->state()->metadatas.has_value());
    EXPECT_FALSE(visible(page, "conditionCard"));
    EXPECT_FALSE(visible(page, "sortRow"));
    EXPECT_FALSE(visible(page, "relationTreeArea"));
    EXPECT_TRUE(visible(page, "noRelationsText"));
    EXPECT_TRUE(child<QPushButton>(page, "generateRelatedButton")->isEnabled());

    press(page, "generateRelatedButton");
    EXPECT_EQ(snackText(), qs("The relations of this sheet could not be analysed."));
    EXPECT_TRUE(dialogs->saveCalls.empty());
}
