/*
 * Drives the columns editor with mouse and combo box, and checks that its cards, the columns it
 * still offers and the lists it reports agree. The fixture builds an editor over three known
 * columns and records each reported list in changes. Its helpers find the inner widgets by object
 * name, so those names are part of what the tests rely on. The last test covers the scrollable
 * area on its own, inside a dialog.
 */
#include "widgets/columns_editor.h"

#include "data_editor/column_dialogs_fixture.h"
#include "widgets/clipped_scrollable.h"
#include "support/screenshot.h"

#include <QScrollBar>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ColumnsEditorTest : public DialogTest {
protected:
    // Keys and labels differ (A is Alpha, B is Beta, C is Gamma), so a test can tell which of the
    // two it sees. The window is the editor's parent and owns it.
    ColumnsEditor *makeEditor(QStringList chosen, bool requireAtLeastOne = false)
    {
        OrderedMap<QString, QString> available;
        available.insert({q("A"), q("Alpha")});
        available.insert({q("B"), q("Beta")});
        available.insert({q("C"), q("Gamma")});
        // The callback captures the fixture and writes to changes, so the editor must not report
        // after the fixture is gone.
        auto *editor = new ColumnsEditor({.chosenColumns = std::move(chosen),
                                          .availableColumns = available,
                                          .onChanged = [this](const QStringList &list) { changes.append(list); },
                                          .requireAtLeastOne = requireAtLeastOne},
                                         window.get());
        layout->addWidget(editor);
        // The stretch takes the spare height, so the editor is not pulled to fill the window.
        layout->addStretch(1);
        showWindow();
        return editor;
    }

    // The cards shown, by their labels, in order.
    static QStringList cardLabels(const ColumnsEditor &editor)
    {
        QStringList labels;
        // Visibility is asked relative to the editor, so labels hidden inside it are left out
        // whatever the state of the window.
        for (QLabel *label : editor.findChildren<QLabel *>(q("columnCardLabel")))
            if (label->isVisibleTo(&editor))
                labels.append(label->text());
        return labels;
    }

    static QWidget *card(const ColumnsEditor &editor, int index)
    {
        QList<QWidget *> cards;
        for (QWidget *card : editor.findChildren<QWidget *>(q("columnCard")))
            if (card->isVisibleTo(&editor))
                cards.append(card);
        // findChildren follows the object tree, which need not match the screen after a move.
        // Sorting by y makes index 0 the topmost card.
        std::sort(cards.begin(), cards.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        // An index past the end gives null, which callers have to check.
        return index < cards.size() ? cards[index] : nullptr;
    }

    static QStringList offered(const ColumnsEditor &editor)
    {
        auto *combo = find<QComboBox>(editor, q("addColumnCombo"));
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts.append(combo->itemText(i));
        return texts;
    }

    static void removeCard(const ColumnsEditor &editor, int index)
    {
        QWidget *target = card(editor, index);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with the card still there.
        ASSERT_NE(target, nullptr);
        auto *remove = target->findChild<QToolButton *>(q("columnCardRemove"));
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        // Lets posted events run, so the caller sees the editor after its update.
        QCoreApplication::processEvents();
    }

    // Grows over the whole test, so comparing it checks the number of reports as well as their
    // content.
    QList<QStringList> changes;
};

TEST_F(ColumnsEditorTest, AddsAndRemovesColumns)
{
    ColumnsEditor *editor = makeEditor({q("A")});
    EXPECT_EQ(cardLabels(*editor), QStringList{q("Alpha")});
    EXPECT_EQ(offered(*editor), (QStringList{q("Beta"), q("Gamma")}));
    auto *add = find<QComboBox>(*editor, q("addColumnCombo"));
    // Index -1 means no entry is current, which is when the combo box shows its placeholder.
    EXPECT_EQ(add->currentIndex(), -1);
    EXPECT_EQ(add->placeholderText(), q("Select a column to add"));

    chooseEntry(*add, q("Gamma"));
    EXPECT_EQ(cardLabels(*editor), (QStringList{q("Alpha"), q("Gamma")}));
    EXPECT_EQ(offered(*editor), QStringList{q("Beta")});
    // The choice is only a trigger: once the column is added, the combo box has no current entry
    // again.
    EXPECT_EQ(add->currentIndex(), -1);
    // Adding a column chosen already changes nothing and tells nobody.
    editor->_addColumn(q("A"));

    removeCard(*editor, 0);
    EXPECT_EQ(cardLabels(*editor), QStringList{q("Gamma")});
    // A removed column returns to its place among the available ones, so Alpha comes before Beta
    // and not last.
    EXPECT_EQ(offered(*editor), (QStringList{q("Alpha"), q("Beta")}));
    // Two reports for three calls: adding C and removing A. A report from the repeated A in
    // between would show up here as a third.
    EXPECT_EQ(changes, (QList<QStringList>{{q("A"), q("C")}, {q("C")}}));
    EXPECT_EQ(card(*editor, 0)->findChild<QToolButton *>(q("columnCardRemove"))->toolTip(), q("Remove"));
}

TEST_F(ColumnsEditorTest, DraggingAHandleMovesTheCard)
{
    ColumnsEditor *editor = makeEditor({q("A"), q("B"), q("C")});
    QWidget *first = card(*editor, 0);
    QWidget *last = card(*editor, 2);
    ASSERT_TRUE(first && last);
    auto *handle = first->findChild<QWidget *>(q("columnCardHandle"));
    ASSERT_NE(handle, nullptr);

    // The label is no handle: pressing there and moving moves nothing.
    auto *label = first->findChild<QWidget *>(q("columnCardLabel"));
    QTest::mousePress(label, Qt::LeftButton);
    // Mouse positions are relative to the widget that receives them, so the point three card
    // heights down is mapped from the card to the label.
    QTest::mouseMove(label, label->mapFrom(first, QPoint(10, first->height() * 3)));
    QTest::mouseRelease(label, Qt::LeftButton, {}, label->mapFrom(first, QPoint(10, first->height() * 3)));
    EXPECT_TRUE(changes.isEmpty());

    // Below the last card's middle: dropped at the end.
    const QPoint below = handle->mapFrom(editor, last->mapTo(editor, QPoint(10, last->height() - 2)));
    QTest::mousePress(handle, Qt::LeftButton);
    QTest::mouseMove(handle, below);
    // The line shows only during the drag, so it is checked between move and release, and must be
    // gone after the drop.
    EXPECT_TRUE(widgetShown(*editor, "columnsEditorDropLine"));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, below);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->chosenColumns(), (QStringList{q("B"), q("C"), q("A")}));
    EXPECT_EQ(cardLabels(*editor), (QStringList{q("Beta"), q("Gamma"), q("Alpha")}));
    EXPECT_EQ(changes, (QList<QStringList>{{q("B"), q("C"), q("A")}}));
    EXPECT_FALSE(widgetShown(*editor, "columnsEditorDropLine"));

    // The list's move convention: a slot below the card is lowered by one.
    editor->_reorderColumn(2, 0);
    EXPECT_EQ(editor->chosenColumns(), (QStringList{q("A"), q("B"), q("C")}));
    // Slot 2 is counted with the card still in the list. Taking A out of A, B, C lowers the slot
    // to 1, so the result is B, A, C and not B, C, A.
    editor->_reorderColumn(0, 2);
    EXPECT_EQ(editor->chosenColumns(), (QStringList{q("B"), q("A"), q("C")}));
}

TEST_F(ColumnsEditorTest, AChosenColumnNotOfferedShowsItsNameAndIsNotOfferedOnceRemoved)
{
    // OLD is not among the available columns, so there is no label for it and its key stands in.
    ColumnsEditor *editor = makeEditor({q("OLD"), q("B")});
    EXPECT_EQ(cardLabels(*editor), (QStringList{q("OLD"), q("Beta")}));
    EXPECT_EQ(editor->_getColumnLabel(q("OLD")), q("OLD"));
    removeCard(*editor, 0);
    // The offer is built from the available columns, so removing OLD does not bring it back here.
    EXPECT_EQ(offered(*editor), (QStringList{q("Alpha"), q("Gamma")}));
    EXPECT_EQ(editor->_getUnselectedColumns(), (QStringList{q("A"), q("C")}));
}

TEST_F(ColumnsEditorTest, AnEmptyChoiceShowsTheMessageOnlyWhenOneIsRequired)
{
    for (const bool required : {false, true}) {
        // Both rounds share the fixture, so reports of the first would otherwise count in the
        // second.
        changes.clear();
        ColumnsEditor *editor = makeEditor({q("A")}, required);
        EXPECT_FALSE(widgetShown(*editor, "columnsEditorEmpty"));
        EXPECT_FALSE(widgetShown(*editor, "columnsEditorRequired"));
        removeCard(*editor, 0);
        EXPECT_TRUE(cardLabels(*editor).isEmpty());
        EXPECT_TRUE(widgetShown(*editor, "columnsEditorEmpty"));
        EXPECT_EQ(find<QLabel>(*editor, q("columnsEditorEmpty"))->text(), q("No columns selected"));
        EXPECT_EQ(widgetShown(*editor, "columnsEditorRequired"), required);
        // One report holding an empty list, which is different from no report at all.
        EXPECT_EQ(changes, QList<QStringList>{QStringList{}});
        // The window would keep the editor until the end of the test; deleting it leaves the next
        // round with a single editor.
        delete editor;
    }
}

TEST_F(ColumnsEditorTest, FrenchTexts)
{
    // Set before the editor is built, so its texts are made in French from the start.
    useLanguage("fr");
    ColumnsEditor *editor = makeEditor({q("A")}, true);
    EXPECT_EQ(card(*editor, 0)->findChild<QToolButton *>(q("columnCardRemove"))->toolTip(), q("Retirer"));
    removeCard(*editor, 0);
    EXPECT_EQ(find<QLabel>(*editor, q("columnsEditorEmpty"))->text(), q("Aucune colonne sélectionnée"));
    EXPECT_EQ(find<QLabel>(*editor, q("columnsEditorRequired"))->text(), q("Veuillez sélectionner au moins une colonne"));
}

TEST_F(ColumnsEditorTest, ALongLabelIsCutOnOneLine)
{
    OrderedMap<QString, QString> available;
    available.insert({q("LONG"), QString(300, u'x')});
    auto *editor = new ColumnsEditor({.chosenColumns = {q("LONG")}, .availableColumns = available}, window.get());
    layout->addWidget(editor);
    showWindow();
    // Whole, the label would be thousands of units wide and widen the window.
    EXPECT_EQ(window->width(), 800);
    auto *label = find<QLabel>(*editor, q("columnCardLabel"));
    EXPECT_LT(label->width(), 800);
    // The cut concerns only what is drawn; text() still returns all 300 characters.
    EXPECT_EQ(label->text(), QString(300, u'x'));
    EXPECT_EQ(find<QWidget>(*editor, q("columnsEditorBox"))->height(), 200);
}

// A dialog that sizes itself from its content's size hints, as a plain QDialog does.
TEST_F(ColumnsEditorTest, ClippedScrollableLeavesTheDialogItsSizeAndShowsTheThumb)
{
    // Shown first because the dialog's width is taken from the window's below.
    showWindow();
    QList<QWidget *> rows;
    for (int i = 0; i < 40; ++i)
        rows.append(new QLineEdit(QStringLiteral("Row %1").arg(i)));
    QDialog dialog(window.get());
    auto *dialogLayout = new QVBoxLayout(&dialog);
    auto *scrollable = new ClippedScrollable(rows, QMargins(0, 0, 16, 0));
    dialogLayout->addWidget(scrollable);
    // With empty hints the area asks the layout for no room, so forty rows cannot push the dialog
    // beyond the size set below.
    EXPECT_EQ(scrollable->sizeHint(), QSize(0, 0));
    EXPECT_EQ(scrollable->minimumSizeHint(), QSize(0, 0));
    dialog.resize(window->width() * 9 / 10, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.width(), window->width() * 9 / 10);
    EXPECT_EQ(dialog.height(), 300);
    QScrollBar *bar = scrollable->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 12);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GT(scrollable->contentHeight(scrollable->viewport()->width()), 300);
    // The rows keep the inset on the right, clear of the bar.
    EXPECT_EQ(rows[0]->geometry().right(), scrollable->widget()->width() - 16 - 1);
    // The thumb drags the list.
    const QPoint thumb(6, 10);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    QTest::mouseMove(bar, thumb + QPoint(0, 100));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb + QPoint(0, 100));
    EXPECT_GT(bar->value(), 0);
    saveScreenshot(&dialog, q("clipped-scrollable"));
}

} // namespace
