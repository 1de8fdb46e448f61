// The related-records report: each row of the page's sheet with the rows that refer to it nested
// beneath, level by level as the relation tree's ticks and sort settings say.

#include "data_editor/pdf/pdf_page_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

TEST_F(PdfPageTest, EachRowCarriesTheRowsThatReferToItLevelByLevel)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));
    const QString document = relatedRecords(page);
    EXPECT_TRUE(document.contains(qs("@page { size: A4; margin: 1.5cm; }")));
    EXPECT_TRUE(document.contains(qs("<body>\n<h1>Our clients</h1><div class=\"record\"")));

    // In these outlines two spaces stand for one level, and the brackets hold the fields a record
    // shows. A reference shows the name of the row it points to: Client=Ann, not c1.
    const QString ann = qs("Our clients: Ann [Key=c1; Name=Ann; Contract=[file]]");
    // Carries its own indent of four spaces, as it is expected only beneath a tag; note has none
    // because n1 is expected at two depths.
    const QString annAgain = qs("    Our clients: Ann [note (already listed above)]");
    const QString note = qs("Notes: n1 [Key=n1; Client=Bob; Tag=Urgent; Text=Call back]");
    // Rows are walked depth first, in the order of the tree: Orders, Tags, Notes. n1 is printed in
    // full twice, beneath Ann through the tag Urgent and beneath Bob through its Client, because
    // only a row already on the same branch is cut to its title and the note.
    EXPECT_EQ(outlineOf(document),
              (QStringList{ann,
                           qs("  Orders: o1 [Key=o1; Client=Ann; Amount=12.5; Note=first]"),
                           qs("    Lines: l1 [Key=l1; Order=o1; Quantity=2]"),
                           qs("    Lines: l2 [Key=l2; Order=o1; Quantity=3]"),
                           qs("  Orders: o2 [Key=o2; Client=Ann]"),
                           // Through the junction sheet: each tag once, though two rows lead to t1.
                           qs("  Tags: Urgent [Key=t1; Label=Urgent]"),
                           annAgain,
                           qs("    ") + note,
                           qs("  Tags: Archive [Key=t2; Label=Archive]"),
                           annAgain,
                           qs("Our clients: Bob [Key=c2; Name=Bob; Photo=#g0]"),
                           qs("  Orders: o3 [Key=o3; Client=Bob; Amount=7; Note=third]"),
                           qs("    Lines: l3 [Key=l3; Order=o3; Quantity=1]"),
                           qs("  ") + note}))
        << document.toStdString();
    // The id g0 is the target of Bob's Photo=#g0 in the outline above, so the two must match.
    EXPECT_TRUE(document.endsWith(qs("<div class=\"gallery\"><h2 id=\"g0\">Our clients: Bob \u00B7 Photo</h2>"
                                     "<img class=\"full\" src=\"media:_media_7\"/></div>\n</body></html>")));

    // Tags sorted by their label; Orders unticked with what hangs beneath; only Ann.
    RelationNode &tags = *page->state()->root->children[1];
    // Ascending labels put Archive before Urgent, the reverse of the order above, so the effect of
    // the sort is visible.
    sortBy(page->treeView()->lineOf(&tags), qs("Label"), true);
    QTest::mouseClick(page->treeView()->lineOf(page->state()->root->children[0].get())->findChild<QCheckBox *>(
                          qs("treeCheck")),
                      Qt::LeftButton);
    // The condition picks rows of the top sheet only: n1 still appears beneath Urgent although its
    // client is Bob.
    typeCondition(page, qs("NAME = 'Ann'"));
    EXPECT_EQ(outlineOf(relatedRecords(page)),
              (QStringList{ann, qs("  Tags: Archive [Key=t2; Label=Archive]"), annAgain,
                           qs("  Tags: Urgent [Key=t1; Label=Urgent]"), annAgain, qs("    ") + note}));

    // A condition that selects nothing gives the note alone.
    clearCondition(page);
    typeCondition(page, qs("NAME = 'Zoe'"));
    EXPECT_TRUE(relatedRecords(page).endsWith(
        qs("<h1>Our clients</h1><p class=\"note\">This sheet has no data.</p>\n</body></html>")));
}

TEST_F(PdfPageTest, ARowMetAgainOnItsBranchShowsOnlyItsTitleAndTheNote)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *left = openPdfPage(qs("Left"));
    // a1 and b1 refer to each other, so the walk could go round without end; it stops at the
    // second a1, which already has a1 above it on its branch.
    EXPECT_EQ(outlineOf(relatedRecords(left)),
              (QStringList{qs("Left: a1 [Key=a1; Right=b1]"), qs("  Right: b1 [Key=b1; Left=a1]"),
                           qs("    Left: a1 [note (already listed above)]")}));
    leave(left);

    // A sheet referring to itself: the rows that refer to a row once beneath it, no deeper.
    GenerateSheetPdfPage *staff = openPdfPage(qs("Staff"));
    // Max is not cut short beneath Eve: his sheet is repeated there, but his row is not. He comes
    // again as a top row with all his fields, since each top row starts a branch of its own.
    EXPECT_EQ(outlineOf(relatedRecords(staff)),
              (QStringList{qs("Staff: Eve [Key=s1; Name=Eve]"), qs("  Staff: Max [Key=s2; Name=Max; Boss=Eve]"),
                           qs("Staff: Max [Key=s2; Name=Max; Boss=Eve]")}));
}

TEST_F(PdfPageTest, ChildRowsAreTheRowsHoldingExactlyTheParentsKey)
{
    MetaDatas metadata;
    metadata.sheets.insert({qs("Keys"), namedBy(sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))},
                                                        qs("Keys")),
                                                qs("NAME"))});
    metadata.sheets.insert({qs("Kids"), namedBy(sheetOf({labelled(qs("ID"), qs("Key")),
                                                         reference(qs("PARENT"), qs("Parent"), qs("Keys"))},
                                                        qs("Kids")),
                                                qs("ID"))});
    // K'9 and k'9 differ only in case, and their apostrophe would end a quoted text early if it
    // were not escaped. x5 holds ab, which equals no key, AB included, so the outline below leaves
    // it out; x1 and x4 both hold K'9 and keep their order.
    publish(metadata, {{qs("Keys"), {{"K'9", "upper"}, {"k'9", "lower"}, {"AB", "plain"}}},
                       {qs("Kids"), {{"x1", "K'9"}, {"x2", "k'9"}, {"x3", "AB"}, {"x4", "K'9"}, {"x5", "ab"}}}});
    GenerateSheetPdfPage *page = openPdfPage(qs("Keys"));
    EXPECT_EQ(outlineOf(relatedRecords(page)),
              (QStringList{qs("Keys: upper [Key=K'9; Name=upper]"), qs("  Kids: x1 [Key=x1; Parent=upper]"),
                           qs("  Kids: x4 [Key=x4; Parent=upper]"), qs("Keys: lower [Key=k'9; Name=lower]"),
                           qs("  Kids: x2 [Key=x2; Parent=lower]"), qs("Keys: plain [Key=AB; Name=plain]"),
                           qs("  Kids: x3 [Key=x3; Parent=plain]")}));
}
