// The grid's in-place edit as a person uses it: clicks and double clicks on the cells, keys in the
// overlay field, its buttons, the background, the scroll bars; the commit through onCellChanged.

#include "data_editor/viewer/grid_edit_overlay.h"
#include "data_editor/viewer/grid_search_panel.h"
#include "data_editor/viewer/grid_test_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <functional>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

// Counts the focus a widget takes.
class FocusCounter : public QObject {
public:
    explicit FocusCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

using GridEditingTest = GridTest;

} // namespace

TEST_F(GridEditingTest, ClickOpensTheFieldWithoutFocusAndADoubleClickWithFocusAndTheTextSelected)
{
    show(gridModelForEditing());
    click(*grid, 2, col::amount);
    ASSERT_TRUE(waitForOverlay());
    EXPECT_EQ(state()->editingCell(), QStringLiteral("2,2"));
    EXPECT_EQ(field()->text(), QStringLiteral("2501.0"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(field()->hasFocus());
    // The cell under the field shows its text for entry, as plain text.
    const CellFace face = state()->cellFace(2, col::amount);
    EXPECT_EQ(face.text, QStringLiteral("2501.0"));
    EXPECT_EQ(face.alignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    // Numbers ask for a number keyboard.
    EXPECT_TRUE(field()->inputMethodHints() & Qt::ImhFormattedNumbersOnly);
    const QRect cell = grid->cellRect(2, col::amount).translated(grid->viewport()->pos());
    // 200 wide over a 100-px column: centred on it.
    EXPECT_EQ(grid->editOverlay()->geometry(), QRect(cell.left() - 50, cell.top(), 200, 32));

    QTest::keyClick(field(), Qt::Key_Escape);
    doubleClick(*grid, 4, col::name);
    ASSERT_TRUE(waitForFocus());
    EXPECT_EQ(state()->editingCell(), QStringLiteral("4,1"));
    EXPECT_EQ(field()->selectedText(), QStringLiteral("Name 4"));
    EXPECT_FALSE(field()->inputMethodHints() & Qt::ImhFormattedNumbersOnly);
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("4,1"));
}

TEST_F(GridEditingTest, DoubleClickOnTheCellBeingEditedGivesTheFocusBackWithTheTextTyped)
{
    show(gridModelForEditing());
    editWithFocus(3, col::name, QStringLiteral("Typed"));
    // The focus goes elsewhere: the search panel's field.
    Q_EMIT grid->searchToggleRequested();
    ASSERT_TRUE(runUntil([this] { return grid->searchPanel()->field()->hasFocus(); }));
    EXPECT_TRUE(state()->editingCell());

    doubleClick(*grid, 3, col::name);
    ASSERT_TRUE(waitForFocus());
    EXPECT_EQ(field()->text(), QStringLiteral("Typed"));
    EXPECT_EQ(state()->editingCell(), QStringLiteral("3,1"));
    EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST_F(GridEditingTest, ClickOnAnotherCellWhileEditingWaitsForTheDoubleClickIntervalThenOnlyDropsTheEdit)
{
    show(gridModelForEditing());
    click(*grid, 2, col::name);
    ASSERT_TRUE(waitForOverlay());
    QElapsedTimer waited;
    waited.start();
    click(*grid, 5, col::name);
    // Not yet: it could be the first click of a double click.
    EXPECT_EQ(state()->editingCell(), QStringLiteral("2,1"));
    ASSERT_TRUE(runUntil([this] { return state()->selectedCell() == QStringLiteral("5,1"); }));
    EXPECT_GE(waited.elapsed(), 100);
    EXPECT_FALSE(state()->editingCell());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("Name 2"));

    // The next click starts its edit.
    click(*grid, 5, col::name);
    EXPECT_EQ(state()->editingCell(), QStringLiteral("5,1"));
}

TEST_F(GridEditingTest, DoubleClickOnAnotherCellCommitsTheFirstEditAndOpensTheNext)
{
    show(gridModelForEditing());
    editWithFocus(2, col::name, QStringLiteral("Alpha"));
    doubleClick(*grid, 6, col::name);
    ASSERT_TRUE(waitForFocus());
    EXPECT_EQ(state()->editingCell(), QStringLiteral("6,1"));
    EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::name, QStringLiteral("Alpha")}}));
    EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("Alpha"));
    EXPECT_EQ(field()->selectedText(), QStringLiteral("Name 6"));
    EXPECT_EQ(state()->editFieldCount(), 1);
}

TEST_F(GridEditingTest, EachWayOutOfAnEditCommitsDropsOrKeepsIt)
{
    enum class Outcome { commits, commitsAndMovesDown, drops, stays };
    struct Case {
        const char *name;
        bool focused;
        std::function<void(GridEditingTest &)> act;
        Outcome outcome;
    };
    const auto clickButton = [](QToolButton *(GridEditOverlay::*button)() const) {
        return [button](GridEditingTest &t) { QTest::mouseClick((t.grid->editOverlay()->*button)(), Qt::LeftButton); };
    };
    const Case cases[] = {
        {"Enter", true, [](GridEditingTest &t) { QTest::keyClick(t.field(), Qt::Key_Return); },
            Outcome::commitsAndMovesDown},
        {"check", true, clickButton(&GridEditOverlay::checkButton), Outcome::commits},
        {"background click", true,
            [](GridEditingTest &t) { QTest::mouseClick(t.grid->viewport(), Qt::LeftButton, {}, QPoint(300, 700)); },
            Outcome::commits},
        {"Escape", true, [](GridEditingTest &t) { QTest::keyClick(t.field(), Qt::Key_Escape); }, Outcome::drops},
        {"close", true, clickButton(&GridEditOverlay::closeButton), Outcome::drops},
        {"scroll with the field unfocused", false,
            [](GridEditingTest &t) { t.grid->horizontalScrollBar()->setValue(40); }, Outcome::drops},
        {"scroll with the field focused", true,
            [](GridEditingTest &t) { t.grid->horizontalScrollBar()->setValue(40); }, Outcome::stays},
    };
    for (const Case &c : cases) {
        recorder.calls.clear();
        // 12 rows: the body shows white past them.
        auto sheet = gridModelForEditing(5);
        sheet->rowCount = 12;
        show(sheet);
        if (c.focused) {
            editWithFocus(2, col::name, QStringLiteral("Zed"));
        } else {
            click(*grid, 2, col::name);
            ASSERT_TRUE(waitForOverlay()) << c.name;
        }
        c.act(*this);
        if (c.outcome == Outcome::commits) {
            EXPECT_TRUE(waitForNoEdit()) << c.name;
            EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::name, QStringLiteral("Zed")}})) << c.name;
            EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("Zed")) << c.name;
        } else if (c.outcome == Outcome::commitsAndMovesDown) {
            // The cell below is selected, its edit open without the keyboard: the next value typed
            // goes there.
            EXPECT_TRUE(runUntil([this] { return state()->editingCell() == QStringLiteral("3,1") && overlayShown(); }))
                << c.name;
            EXPECT_TRUE(runUntil([this] { return model->cellText(2, col::name) == QStringLiteral("Zed"); })) << c.name;
            EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::name, QStringLiteral("Zed")}})) << c.name;
            EXPECT_FALSE(field()->hasFocus()) << c.name;
            EXPECT_EQ(state()->editFieldCount(), 1) << c.name;
            continue;
        } else if (c.outcome == Outcome::drops) {
            EXPECT_TRUE(waitForNoEdit()) << c.name;
            EXPECT_TRUE(recorder.calls.isEmpty()) << c.name;
            EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("Name 2")) << c.name;
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(state()->editingCell(), QStringLiteral("2,1")) << c.name;
            EXPECT_EQ(field()->text(), QStringLiteral("Zed")) << c.name;
        }
        if (c.outcome != Outcome::stays) {
            EXPECT_FALSE(overlayShown()) << c.name;
            EXPECT_EQ(state()->editFieldCount(), 0) << c.name;
            EXPECT_FALSE(state()->editFieldPosition()) << c.name;
        }
    }
}

TEST_F(GridEditingTest, ReadOnlyAndUnconfiguredColumnsOpenNoEdit)
{
    show(gridModelForEditing());
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    for (const int column : {col::id, col::total, 16}) {
        grid->horizontalScrollBar()->setValue(column == 16 ? grid->horizontalScrollBar()->maximum() : 0);
        doubleClick(*grid, 2, column);
        // An edit opens with the double click, or from the event it posts.
        processPostedEvents();
        EXPECT_FALSE(state()->editingCell()) << column;
        EXPECT_FALSE(overlayShown()) << column;
        EXPECT_EQ(state()->selectedCell(), cellKey(2, column)) << column;
    }
}

TEST_F(GridEditingTest, AClickOutsideTheFieldLeavesItsFocusAndText)
{
    show(gridModelForEditing());
    editWithFocus(3, col::name, QStringLiteral("Kept"));
    const QPoint offset = state()->scrollOffset();

    // A drag that starts on the overlay's frame moves nothing under it.
    GridEditOverlay *overlay = grid->editOverlay();
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(1, 16));
    QTest::mouseMove(overlay, QPoint(1, 200));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(1, 200));
    // A click on the side scroll bar's track pages the body.
    QScrollBar *bar = grid->verticalScrollBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 40));
    QCoreApplication::processEvents();

    EXPECT_GT(state()->scrollOffset().y(), offset.y());
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->text(), QStringLiteral("Kept"));
    EXPECT_EQ(state()->editingCell(), QStringLiteral("3,1"));
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("3,1"));
}

TEST_F(GridEditingTest, CommitKeepsTheCallbacksTextOrTheTypedOneAndARefusedTextStaysInItsField)
{
    struct Case {
        const char *name;
        std::optional<QString> result;
        bool fail;
        // None: the cell as it was, the text still in its field.
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {"a text from the page", QStringLiteral("From page"), false, QStringLiteral("From page")},
        {"no text", std::nullopt, false, QStringLiteral("Typed")},
        {"a failure", std::nullopt, true, std::nullopt},
    };
    show(gridModelForEditing());
    int row = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.result = c.result;
        recorder.fail = c.fail;
        const QString held = model->cellText(row, col::name);
        editWithFocus(row, col::name, QStringLiteral("Typed"));
        // The check icon commits in place (Enter goes on to the cell below).
        QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
        if (c.shown) {
            EXPECT_TRUE(waitForNoEdit());
            EXPECT_EQ(model->cellText(row, col::name), *c.shown);
            EXPECT_EQ(state()->editFieldCount(), 0);
        } else {
            EXPECT_TRUE(runUntil([&] { return state()->editError().has_value(); }));
            EXPECT_EQ(state()->editError(), QStringLiteral("Your change was not saved."));
            EXPECT_EQ(state()->editingCell(), cellKey(row, col::name));
            ASSERT_NE(field(), nullptr);
            EXPECT_EQ(field()->text(), QStringLiteral("Typed"));
            EXPECT_EQ(model->cellText(row, col::name), held);
            state()->stopEditingWithoutSubmit();
            EXPECT_EQ(state()->cellFace(row, col::name).text, held);
        }
        EXPECT_EQ(recorder.calls.last(), (CellChange{row, col::name, QStringLiteral("Typed")}));
        ++row;
    }
}

TEST_F(GridEditingTest, AnEditStartedWhileTheFirstCommitWaitsStaysOpenAndTheFirstIsSentOnce)
{
    show(gridModelForEditing());
    recorder.gate = OneShotEvent();
    editWithFocus(2, col::name, QStringLiteral("One"));
    // The check icon commits in place (Enter goes on to the cell below).
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    ASSERT_EQ(recorder.calls.size(), 1);
    // The grid stays usable meanwhile: another double click opens the next edit; the waiting
    // commit is not sent a second time.
    doubleClick(*grid, 7, col::name);
    ASSERT_TRUE(runUntil([this] { return state()->editingCell() == QStringLiteral("7,1") && field()->hasFocus(); }));
    EXPECT_EQ(recorder.calls.size(), 1);

    recorder.openGate();
    ASSERT_TRUE(runUntil([this] { return model->cellText(2, col::name) == QStringLiteral("One"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(state()->editingCell(), QStringLiteral("7,1"));
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(field()->text(), QStringLiteral("Name 7"));
    EXPECT_EQ(state()->editFieldCount(), 1);
    EXPECT_EQ(recorder.calls.size(), 1);
}

TEST_F(GridEditingTest, AnEditDroppedWhileItsCommitWaitsIsReleasedOnce)
{
    show(gridModelForEditing());
    recorder.gate = OneShotEvent();
    editWithFocus(2, col::name, QStringLiteral("One"));
    // The check icon commits in place (Enter goes on to the cell below).
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    // A click elsewhere drops it; the next click opens another edit.
    click(*grid, 4, col::name);
    ASSERT_TRUE(runUntil([this] { return !state()->editingCell(); }));
    click(*grid, 4, col::name);
    ASSERT_EQ(state()->editingCell(), QStringLiteral("4,1"));
    recorder.openGate();
    ASSERT_TRUE(runUntil([this] { return model->cellText(2, col::name) == QStringLiteral("One"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(state()->editingCell(), QStringLiteral("4,1"));
    EXPECT_EQ(state()->editFieldCount(), 1);
}

TEST_F(GridEditingTest, TypedTextReachesThePageInStoredForm)
{
    const ScopedUserLocale french(QStringLiteral("fr"));
    struct Case {
        const char *name;
        int row, column;
        QString typed;
        QString stored;
        QString shown;
    };
    const Case cases[] = {
        {"number in an empty row", 12, col::amount, QStringLiteral("3,5"), QStringLiteral("3.5"), QStringLiteral("3,50")},
        {"number in an emptied cell", 4, col::amount, QStringLiteral("3,5"), QStringLiteral("3.5"), QStringLiteral("3,50")},
        {"number cell", 5, col::amount, QStringLiteral("7,25"), QStringLiteral("7.25"), QStringLiteral("7,25")},
        {"date", 13, col::ordered, QStringLiteral("31/12/2024"), QStringLiteral("2024-12-31"), QStringLiteral("31/12/2024")},
        {"date with time", 14, col::stamp, QStringLiteral("31/12/2024 14:05"), QStringLiteral("2024-12-31 14:05"),
            QStringLiteral("31/12/2024 14:05")},
    };
    auto sheet = gridModelForEditing(10);
    sheet->setCellFromString(4, col::amount, QString());
    show(sheet);
    for (const Case &c : cases) {
        grid->horizontalScrollBar()->setValue(c.column == col::stamp ? 700 : 0);
        grid->verticalScrollBar()->setValue(0);
        editWithFocus(c.row, c.column, c.typed);
        // The check icon commits in place (Enter goes on to the cell below).
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
        EXPECT_TRUE(waitForNoEdit()) << c.name;
        EXPECT_EQ(recorder.calls.last(), (CellChange{c.row, c.column, c.stored})) << c.name;
        // The cell keeps the value of its column's kind.
        EXPECT_EQ(model->cellDisplay(c.row, c.column).text, c.shown) << c.name;
        EXPECT_EQ(model->cellText(c.row, c.column), c.stored) << c.name;
    }

    // A text that does not read as a number reaches nothing: the field stays, with the reason.
    const qsizetype calls = recorder.calls.size();
    grid->horizontalScrollBar()->setValue(0);
    editWithFocus(15, col::amount, QStringLiteral("abc"));
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(state()->editingCell(), QStringLiteral("15,2"));
    EXPECT_EQ(state()->editError(), QStringLiteral("Not a valid number"));
    EXPECT_TRUE(grid->editOverlay()->errorLabel()->isVisible());
    EXPECT_EQ(recorder.calls.size(), calls);
    EXPECT_FALSE(model->hasCell(15, col::amount));
}

TEST_F(GridEditingTest, TheFirstEditSettlesAfter1000MsAndTheNextAfter500)
{
    // Settling places the field again: a scroll while it has the focus shows when.
    ManualClock clock;
    show(gridModelForEditing());
    for (const auto &[row, settle] : {std::pair{2, 1000ms}, std::pair{4, 500ms}}) {
        SCOPED_TRACE(row);
        doubleClick(*grid, row, col::name);
        ASSERT_TRUE(waitForOverlay());
        clock.advance(SheetGridState::kFocusDelay);
        ASSERT_TRUE(field()->hasFocus());
        const QPoint before = *state()->editFieldPosition();
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->value() == 0 ? 30 : 0);
        clock.advance(settle - 1ms);
        EXPECT_EQ(*state()->editFieldPosition(), before);
        clock.advance(1ms);
        EXPECT_NE(*state()->editFieldPosition(), before);
        // The check icon commits in place (Enter goes on to the cell below).
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForNoEdit());
    }
    EXPECT_FALSE(state()->firstFocus());
}

TEST_F(GridEditingTest, StepsOfAnEditReplacedWithinItsFocusDelayLeaveTheNextFieldAlone)
{
    // The first edit's focus step cannot come before the test replaces the edit: the delays'
    // clock moves only when the test moves it.
    ManualClock clock;
    show(gridModelForEditing());
    doubleClick(*grid, 2, col::name);
    ASSERT_TRUE(waitForOverlay());
    ASSERT_FALSE(field()->hasFocus());
    // Placed, and waiting for its focus step: an edit without focus in another row.
    state()->startEditingWithoutFocus(9, col::name);
    ASSERT_TRUE(runUntil([this] { return state()->editingCell() == QStringLiteral("9,1") && overlayShown(); }));
    FocusCounter focus(field());
    const QPoint placed = *state()->editFieldPosition();
    // Past the first edit's focus and settle steps.
    clock.advance(SheetGridState::kFocusDelay + SheetGridState::kFirstSettleDelay);
    EXPECT_EQ(focus.count, 0);
    EXPECT_FALSE(field()->hasFocus());
    EXPECT_TRUE(field()->selectedText().isEmpty());
    EXPECT_EQ(*state()->editFieldPosition(), placed);
    EXPECT_EQ(placed.y(), 9 * 32 + 32);
    // The first edit was committed unchanged.
    EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::name, QStringLiteral("Name 2")}}));
}

TEST_F(GridEditingTest, AKeyboardThatLeavesTooLittleRoomScrollsTheRowUpAndPlacesTheFieldAgain)
{
    show(gridModelForEditing(), QSize(1280, 600));
    doubleClick(*grid, 10, col::name);
    ASSERT_TRUE(waitForFocus());
    EXPECT_EQ(state()->editFieldPosition()->y(), 10 * 32 + 32);
    // 520 px of keyboard: the line lies at 40, less than a row above the header band.
    state()->setKeyboardInset(520);
    ASSERT_TRUE(runUntil([this] { return state()->scrollOffset().y() > 0; }));
    // d = 352 − ((600 − 520 − 40 − 32) − 10)
    ASSERT_TRUE(runUntil([this] { return state()->scrollOffset().y() == 354; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(state()->editingCell(), QStringLiteral("10,1"));
    EXPECT_EQ(state()->editFieldPosition()->y(), 32);
    EXPECT_EQ(grid->editOverlay()->y(), 32);
}

TEST_F(GridEditingTest, PictureDocumentAndLinkButtonsDropTheEditAndOpenTheCellsDialog)
{
    // Only an edit started on such a column shows them; clicks start none there.
    show(gridModelForEditing());
    QStringList opened;
    state()->setOpenerFactory(recordingOpeners(opened));
    struct Case {
        int column;
        QToolButton *(GridEditOverlay::*button)() const;
        QString opened;
    };
    const Case cases[] = {
        {col::photo, &GridEditOverlay::pictureButton, QStringLiteral("ColumnType.image 2,5")},
        {col::contract, &GridEditOverlay::documentButton, QStringLiteral("ColumnType.document 2,6")},
        {col::client, &GridEditOverlay::linkButton, QStringLiteral("ColumnType.reference 2,4")},
    };
    for (const Case &c : cases) {
        opened.clear();
        state()->startEditing(2, c.column);
        ASSERT_TRUE(waitForOverlay()) << c.column;
        QToolButton *button = (grid->editOverlay()->*c.button)();
        EXPECT_TRUE(button->isVisible()) << c.column;
        EXPECT_FALSE(grid->editOverlay()->calendarButton()->isVisible()) << c.column;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(state()->editingCell()) << c.column;
        EXPECT_TRUE(opened.isEmpty()) << c.column << ": after the next frame";
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, QStringList{c.opened}) << c.column;
        EXPECT_TRUE(recorder.calls.isEmpty()) << c.column;
    }
}
