// The grid's commits of the values its cells' dialogs give (a paragraph's text, a reference's key
// and label, a picture or document file), with the page's callback answering as told; and the
// openers that the data page installs, once their cell or their grid is gone.

#include "data_editor/viewer/cells/cell_openers.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "data_editor/viewer/grid_test_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

using GridCommitsTest = GridTest;

int loggedCount(const QString &text)
{
    int count = 0;
    for (const QString &line : Logger::debugMessages())
        count += line.endsWith(text) ? 1 : 0;
    return count;
}

// Runs the commit, then marks it done with its outcome.
QCoro::Task<> commitThenMark(QCoro::Task<CommitOutcome> commit, bool *done, CommitOutcome *outcome = nullptr)
{
    const CommitOutcome ended = co_await std::move(commit);
    if (outcome)
        *outcome = ended;
    *done = true;
}

ParagraphEditDialog *shownEditor()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<ParagraphEditDialog *>(widget);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The lines the editor's field shows without scrolling.
int linesShown(const ParagraphEditDialog &dialog)
{
    QPlainTextEdit *editor = dialog.editor();
    const qreal margins = 2 * editor->document()->documentMargin();
    return int((editor->viewport()->height() - margins) / editor->fontMetrics().lineSpacing());
}

} // namespace

TEST_F(GridCommitsTest, ATextCommitKeepsTheCallbacksTextOrTheTextAndWhenTheCallbackFailsWhatTheCellHeld)
{
    struct Case {
        const char *name;
        std::optional<QString> result;
        bool fail;
        // None: what the cell held before the commit.
        std::optional<QString> kept;
    };
    const Case cases[] = {
        {"a failure", std::nullopt, true, std::nullopt},
        {"no result", std::nullopt, false, QStringLiteral("two\nlines")},
        {"a result", QStringLiteral("as stored"), false, QStringLiteral("as stored")},
    };
    show(gridModelOfEveryKind(10));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        recorder.result = c.result;
        recorder.fail = c.fail;
        recorder.gate.emplace();
        const QString held = model->cellText(1, col::notes);
        bool done = false;
        CommitOutcome outcome;
        spawn(commitThenMark(state()->commitText(1, col::notes, QStringLiteral("two\nlines")), &done, &outcome));
        // Written before the page answers.
        EXPECT_EQ(model->cellText(1, col::notes), QStringLiteral("two\nlines"));
        EXPECT_EQ(recorder.calls, (QList<CellChange>{{1, col::notes, QStringLiteral("two\nlines")}}));
        recorder.openGate();
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(model->cellText(1, col::notes), c.kept.value_or(held));
        EXPECT_EQ(outcome.written(), !c.fail);
    }
}

TEST_F(GridCommitsTest, AReferenceCommitKeepsItsLabelOnlyWithAKeyAndGivesBothBackWhenTheCallbackFails)
{
    struct Case {
        const char *name;
        std::optional<QString> result;
        bool fail;
        QString key;
        QString label;
    };
    const Case cases[] = {
        {"a failure gives the stored key and label back", std::nullopt, true, QStringLiteral("C2"),
         QStringLiteral("Client 2")},
        {"no result", std::nullopt, false, QStringLiteral("C7"), QStringLiteral("Client 7")},
        {"an empty result clears cell and label", QString(), false, QString(), QString()},
    };
    show(gridModelOfEveryKind(10));
    const QString failure = QStringLiteral("Error in onCellChanged callback: refused by the page");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        recorder.result = c.result;
        recorder.fail = c.fail;
        recorder.gate.emplace();
        const int failuresBefore = loggedCount(failure);
        bool done = false;
        spawn(commitThenMark(state()->commitReference(2, col::client, QStringLiteral("C7"), QStringLiteral("Client 7")),
                             &done));
        EXPECT_EQ(model->cellText(2, col::client), QStringLiteral("C7"));
        EXPECT_EQ(model->getCellReferenceLabel(2, col::client), QStringLiteral("Client 7"));
        EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::client, QStringLiteral("C7")}}));
        recorder.openGate();
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(model->cellText(2, col::client), c.key);
        EXPECT_EQ(model->getCellReferenceLabel(2, col::client), c.label);
        EXPECT_EQ(loggedCount(failure) - failuresBefore, c.fail ? 1 : 0);
        // The cell shows what the model holds.
        EXPECT_EQ(state()->cellFace(2, col::client).text, c.label);
    }
    // A clear: no label at all.
    recorder.result.reset();
    recorder.fail = false;
    runTask(state()->commitReference(2, col::client, QString(), std::nullopt));
    EXPECT_EQ(model->cellText(2, col::client), QString());
    EXPECT_EQ(model->getCellReferenceLabel(2, col::client), QString());
}

TEST_F(GridCommitsTest, AFailedFileCommitIsLoggedOnceAtErrorLevelAndTheCellGetsItsFileBack)
{
    show(gridModelOfEveryKind(10));
    ASSERT_EQ(model->cellText(0, col::photo), QStringLiteral("_media_p0"));
    const CustomFileState picked{true, std::nullopt, QByteArray("bytes")};
    const QString failure = QStringLiteral("Error in onCellChanged callback: refused by the page");

    // Answered: the callback's text.
    recorder.result = QStringLiteral("local_picture.png");
    recorder.gate.emplace();
    int repaints = 0;
    QObject::connect(state(), &SheetGridState::changed, grid.get(), [&] { ++repaints; });
    spawn(state()->commitFile(0, col::photo, QString(), picked));
    // "" at once, repainted before the page answers.
    EXPECT_EQ(model->cellText(0, col::photo), QString());
    EXPECT_GE(repaints, 1);
    recorder.openGate();
    EXPECT_TRUE(runUntil([&] { return model->cellText(0, col::photo) == QStringLiteral("local_picture.png"); }));

    // Failed: the text before the commit, and one line at error level.
    recorder.result.reset();
    recorder.fail = true;
    const int before = loggedCount(failure);
    runTask(state()->commitFile(0, col::photo, QString(), picked));
    EXPECT_EQ(model->cellText(0, col::photo), QStringLiteral("local_picture.png"));
    EXPECT_EQ(loggedCount(failure) - before, 1);
    EXPECT_EQ(state()->cellFace(0, col::photo).icon, CellIcon::picture);
}

TEST_F(GridCommitsTest, ACommitWritesIntoTheModelItStartedOnWhenTheGridIsHandedAnotherMeanwhile)
{
    show(gridModelOfEveryKind(10));
    const std::shared_ptr<Sheet> first = model;
    recorder.result = QStringLiteral("C9");
    recorder.gate.emplace();
    spawn(state()->commitReference(4, col::client, QStringLiteral("C9"), QStringLiteral("Client 9")));
    // The page reloads meanwhile: the grid shows the store's rows.
    const std::shared_ptr<Sheet> reloaded = gridModelOfEveryKind(10);
    state()->updateSheet(reloaded, {reloaded}, std::nullopt);
    recorder.openGate();
    EXPECT_TRUE(runUntil([&] { return first->getCellReferenceLabel(4, col::client) == QStringLiteral("Client 9"); }));
    EXPECT_EQ(reloaded->cellText(4, col::client), QStringLiteral("C4"));
    EXPECT_EQ(reloaded->getCellReferenceLabel(4, col::client), QStringLiteral("Client 4"));
}

// A page that makes a record of each commit past the model's records, as the data page does (the
// key right after them), and writes the record at the row otherwise; it answers once `gate` fires.
QCoro::Task<std::optional<QString>> makeOrWrite(std::shared_ptr<Sheet> model, int row, QStringList *heard,
                                                std::shared_ptr<OneShotEvent> gate)
{
    co_await gate->wait();
    if (row >= model->rowKeys.size()) {
        const QString key = QStringLiteral("new%1").arg(model->rowKeys.size());
        model->rowKeys.append(key);
        heard->append(QStringLiteral("create %1 at %2").arg(key).arg(row));
    } else {
        heard->append(QStringLiteral("write %1 at %2").arg(model->rowKeys.at(row)).arg(row));
    }
    co_return std::nullopt;
}

// Commits of a blank row's cells made while its record is being created write that record once
// its create returned; a blank row below it makes a record of its own, in its own row.
TEST_F(GridCommitsTest, TheCommitsOfABlankRowWaitForItsCreateAndWriteTheCreatedRecord)
{
    QStringList heard;
    auto gate = std::make_shared<OneShotEvent>();
    show(gridModelOfEveryKind(10));
    state()->setPageCallbacks(SheetGridParams{
        .onCellChanged = [&heard, gate](SheetList, std::shared_ptr<Sheet> sheet, int row, int, QString,
                             std::optional<CustomFileState>, GridCompletion) {
            return makeOrWrite(std::move(sheet), row, &heard, gate);
        }});
    // Row 10 is the first blank row: a commit of its notes, then the targets of its client and of
    // the row below it taken while the page creates the record.
    bool first = false;
    bool second = false;
    bool below = false;
    spawn(commitThenMark(state()->commitText(10, col::notes, QStringLiteral("a note")), &first));
    const CellTarget sameRow = state()->targetOf(10, col::client);
    const CellTarget nextRow = state()->targetOf(11, col::notes);
    EXPECT_EQ(sameRow.pendingRow, state()->targetOf(10, col::notes).pendingRow);
    EXPECT_NE(nextRow.pendingRow, sameRow.pendingRow);
    spawn(commitThenMark(state()->commitReference(sameRow, QStringLiteral("C3"), QStringLiteral("Client 3")), &second));
    gate->fire();
    ASSERT_TRUE(runUntil([&] { return first && second; }));
    spawn(commitThenMark(state()->commitText(nextRow, QStringLiteral("below")), &below));
    ASSERT_TRUE(runUntil([&] { return below; }));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("create new10 at 10"), QStringLiteral("write new10 at 10"),
                                  QStringLiteral("create new11 at 11")}));
    EXPECT_EQ(model->cellText(10, col::notes), QStringLiteral("a note"));
    EXPECT_EQ(model->cellText(10, col::client), QStringLiteral("C3"));
    EXPECT_EQ(model->cellText(11, col::notes), QStringLiteral("below"));
}

// A refresh read before the record was created hands over a model without it: the blank row's
// later commits still write the record, in the model that holds it, until a model shows it.
TEST_F(GridCommitsTest, ABlankRowsRecordIsWrittenWhereItWasCreatedUntilTheModelShownHoldsIt)
{
    QStringList heard;
    auto gate = std::make_shared<OneShotEvent>();
    show(gridModelOfEveryKind(10));
    const std::shared_ptr<Sheet> first = model;
    state()->setPageCallbacks(SheetGridParams{
        .onCellChanged = [&heard, gate](SheetList, std::shared_ptr<Sheet> sheet, int row, int, QString,
                             std::optional<CustomFileState>, GridCompletion) {
            return makeOrWrite(std::move(sheet), row, &heard, gate);
        }});
    bool created = false;
    spawn(commitThenMark(state()->commitText(10, col::notes, QStringLiteral("a note")), &created));
    const CellTarget sameRow = state()->targetOf(10, col::client);
    const std::shared_ptr<Sheet> readBefore = gridModelOfEveryKind(10);
    state()->updateSheet(readBefore, {readBefore}, std::nullopt);
    gate->fire();
    ASSERT_TRUE(runUntil([&] { return created; }));
    ASSERT_EQ(first->rowKeys.size(), 11);
    EXPECT_EQ(readBefore->rowKeys.size(), 10);
    // Shown where new records come, and written where it was created.
    EXPECT_EQ(state()->locate(sameRow), std::make_pair(10, col::client));
    EXPECT_EQ(runTask(state()->commitReference(sameRow, QStringLiteral("C3"), QStringLiteral("Client 3"))).end,
              CommitOutcome::End::written);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("create new10 at 10"), QStringLiteral("write new10 at 10")}));
    EXPECT_EQ(first->cellText(10, col::client), QStringLiteral("C3"));
    EXPECT_EQ(readBefore->cellText(10, col::client), QString());

    // A later model holds it, three rows down: the row follows it there.
    const std::shared_ptr<Sheet> later = gridModelOfEveryKind(13);
    later->rowKeys[12] = QStringLiteral("new10");
    state()->updateSheet(later, {later}, std::nullopt);
    EXPECT_EQ(state()->locate(sameRow), std::make_pair(12, col::client));
}

TEST_F(GridCommitsTest, AnOpenerDoesNothingOnceItsCellLeftTheWindowOrItsGridIsGone)
{
    show(gridModelOfEveryKind(300), QSize(900, 500));
    state()->setOpenerFactory(CellOpeners::factory(nullptr));
    CellOpener open = state()->opener(ColumnType::paragraph, cellKey(1, col::notes));
    ASSERT_TRUE(open);
    // Still in the window: the editor opens.
    open();
    ASSERT_TRUE(runUntil([] { return shownEditor() != nullptr; }));
    shownEditor()->reject();
    ASSERT_TRUE(runUntil([] { return shownEditor() == nullptr; }));

    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(runUntil([&] { return state()->visibleWindow().firstRow > 1; }));
    open();
    QApplication::processEvents();
    EXPECT_EQ(shownEditor(), nullptr);

    CellOpener later = state()->opener(ColumnType::paragraph,
                                       cellKey(state()->visibleWindow().firstRow + 1, col::notes));
    ASSERT_TRUE(later);
    grid.reset();
    later();
    QApplication::processEvents();
    EXPECT_EQ(shownEditor(), nullptr);
}

TEST_F(GridCommitsTest, TheParagraphEditorGrowsToTheColumnsLinesThenScrolls)
{
    struct Case {
        const char *name;
        std::optional<int> linesCount;
        int shown;
    };
    const Case cases[] = {{"five lines", 5, 5}, {"without linesCount", std::nullopt, 3}};
    std::shared_ptr<Sheet> sheet = gridModelOfEveryKind(10);
    show(sheet);
    state()->setOpenerFactory(CellOpeners::factory(nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderedMap<QString, QVariant> parameters;
        if (c.linesCount)
            parameters.insert({ColumnConfig::linesCount(), *c.linesCount});
        model->setColumnAsParagraph(col::notes, parameters);
        model->setCell(0, col::notes, UIValue(QStringLiteral("1")));
        click(*grid, 0, col::notes);
        ParagraphEditDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = shownEditor()) != nullptr; }));
        EXPECT_EQ(dialog->width(), 420);
        EXPECT_TRUE(runUntil([&] { return dialog->editor()->hasFocus(); }));
        EXPECT_EQ(linesShown(*dialog), 1);
        // One line more than the column's: the field stops growing and scrolls.
        for (int line = 2; line <= c.shown + 1; ++line) {
            QTest::keyClick(dialog->editor(), Qt::Key_Return);
            QTest::keyClicks(dialog->editor(), QString::number(line));
        }
        EXPECT_TRUE(runUntil([&] { return linesShown(*dialog) == c.shown; }));
        EXPECT_GT(dialog->editor()->verticalScrollBar()->maximum(), 0);
        dialog->reject();
        ASSERT_TRUE(runUntil([] { return shownEditor() == nullptr; }));
        // Closed without "OK": nothing committed.
        EXPECT_TRUE(recorder.calls.isEmpty());
    }
    // "OK" without a change hands the text back all the same.
    click(*grid, 0, col::notes);
    ParagraphEditDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownEditor()) != nullptr; }));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return !recorder.calls.isEmpty(); }));
    EXPECT_EQ(recorder.calls, (QList<CellChange>{{0, col::notes, QStringLiteral("1")}}));
    EXPECT_TRUE(runUntil([] { return shownEditor() == nullptr; }));

    // A disabled paragraph opens nothing, clicked or double-clicked.
    model->setColumnReadonly(col::notes);
    click(*grid, 2, col::notes);
    doubleClick(*grid, 2, col::notes);
    QApplication::processEvents();
    EXPECT_EQ(state()->selectedCell(), cellKey(2, col::notes));
    EXPECT_EQ(shownEditor(), nullptr);
}
