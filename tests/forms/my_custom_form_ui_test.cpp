// The record form as a person uses it: the progress circle and the load's failure, one field per
// column by its type in view and edit mode, the paragraph editor's growth, numbers and dates in
// the user's language, the calendar, fixed and free references from the page's context, the
// reference dialog's create entry, the edit button and the caret rule.

#include "forms/form_route_fixture.h"
#include "store/front/datas_row.h"

#include "support/scoped_translated_errors.h"
#include "support/screenshot.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The field order that several tests compare with fieldColumns() as a whole list, so a column
// added to the sheet or moved must be mirrored here. ID is absent on purpose, because the key
// column gets no field.
QStringList everyFieldColumn()
{
    return {qs("TEXT"), qs("NOTES"), qs("LONG"), qs("AMOUNT"), qs("DUE"), qs("WHEN"), qs("PROJECT"), qs("PHOTO"),
            qs("FILE")};
}

// Reads the entry text from either kind of editor, so one loop can check line and paragraph
// columns alike.
QString typed(QWidget *editor)
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    if (auto *paragraph = qobject_cast<QPlainTextEdit *>(editor))
        return paragraph->toPlainText();
    // Reached for a null pointer too, since qobject_cast of null gives null. The marker differs
    // from an empty text, so a missing editor cannot pass for the empty LONG column.
    return qs("<no editor>");
}

// A load request that waits for the event before it runs the real one. All parameters are taken by
// value because they must live in the coroutine's frame across the wait; references to the
// caller's arguments could dangle by the time the event fires. The event is shared between this
// frame, the installed request and the test.
QCoro::Task<DatasRow> heldLoad(std::shared_ptr<OneShotEvent> held, MyCustomForm::LoadRequest inner, QString sheet,
                               std::optional<QString> key, Context context, LoadFormOptions options)
{
    co_await held->wait();
    co_return co_await inner(std::move(sheet), std::move(key), std::move(context), std::move(options));
}

} // namespace

// Holds the row's load at an event, which gives a stable moment between the title being known and
// the row being there. Both sides of that moment are checked: circle without header before the
// event fires, header without circle after.
TEST_F(FormRouteTest, TheProgressCircleShowsUntilTheRowLoads)
{
    openForms();
    auto held = std::make_shared<OneShotEvent>();
    // The page is built by hand, unlike in the other tests, because its load request has to be
    // wrapped before the form first shows.
    auto *page = new FormRoute(formParams(front, kFields, qs("f1"), false));
    // The form is made once the title is known and loads when it first shows, after that.
    QObject::connect(page, &FormRoute::titleShown, page, [page, held] {
        MyCustomForm *form = page->form();
        // The real request is copied out before the wrapper replaces it. Read afterwards, it would
        // be the wrapper itself, which would then wait and call itself instead of loading the row.
        const MyCustomForm::LoadRequest inner = inspectForm(form).loadRequest();
        inspectForm(form).setLoadRequest([held, inner](QString sheet, std::optional<QString> key, Context context,
                                          LoadFormOptions options) {
            return heldLoad(held, inner, std::move(sheet), std::move(key), std::move(context), std::move(options));
        });
    });
    // The condition asks for a visible form, not a loaded one: the load cannot finish until the
    // event fires below, so waiting for it here would never succeed.
    QPointer<FormRoute> shown = showPage(page, [](FormRoute &route) { return route.form() && route.form()->isVisible(); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), qs("Hello"));
    EXPECT_TRUE(widgetShown(*window, "formProgress"));
    EXPECT_FALSE(widgetShown(*window, "formHeader"));
    EXPECT_FALSE(shown->form()->loaded());
    expectScreenshot(window.get(), qs("form-loading"));

    held->fire();
    // The QPointer turns null if the page is destroyed during the wait, so it is tested before
    // each use.
    ASSERT_TRUE(runUntil([&] { return shown && shown->form()->loaded(); }));
    settle();
    EXPECT_FALSE(widgetShown(*window, "formProgress"));
    EXPECT_TRUE(widgetShown(*window, "formHeader"));
    EXPECT_EQ(fieldColumns(shown), everyFieldColumn());
}

TEST_F(FormRouteTest, ARowThatCannotBeLoadedShowsTheErrorBodyNotAnEndlessCircle)
{
    openForms();
    const ScopedTranslatedErrors translated(service->port());
    // A row of a sheet the store does not hold (a stale link): the label is "-", the load fails.
    FormRoute *page = openForm(qs("Ghosts"), qs("g1"), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), qs("-"));
    // The page still owns a form when the load fails; the failure is a state of the form, which is
    // why the error message can be looked up under the page.
    ASSERT_NE(page->form(), nullptr);
    ASSERT_TRUE(page->form()->failed());
    EXPECT_FALSE(widgetShown(*window, "formProgress"));
    EXPECT_FALSE(widgetShown(*window, "formHeader"));
    auto *message = page->findChild<QLabel *>(qs("errorPageMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    // Only the sheet's name is required in the message, so its wording may change without breaking
    // the test.
    EXPECT_TRUE(message->text().contains(qs("Ghosts"))) << message->text().toStdString();
    expectScreenshot(window.get(), qs("form-load-error"));

    // A failed page must still let the user go back. It is the only page on the navigator, so
    // after Alt+Left no top page remains.
    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
}

// Walks one row through both modes. The state is copied in view mode and compared again after the
// switch, so the test covers what the edit button must keep as well as what it must change.
TEST_F(FormRouteTest, EveryColumnTypeHasItsFieldInViewAndEditModeAndTheKeyColumnNone)
{
    openForms();
    FormRoute *page = openForm(kFields, qs("f1"), false);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    EXPECT_EQ(fieldColumns(page), everyFieldColumn());
    EXPECT_EQ(form->fieldOf(qs("ID")), nullptr);

    // View mode: selectable texts, the reference's label and link, the files without controls.
    const std::pair<QString, QString> shownTexts[] = {
        {qs("TEXT"), qs("Hello")},          {qs("NOTES"), qs("line one\nline two")}, {qs("LONG"), QString()},
        {qs("AMOUNT"), qs("12.50")},        {qs("DUE"), qs("03/05/2024")},            {qs("WHEN"), qs("03/05/2024 14:30")},
    };
    // LONG is empty in this row, yet the assertion on its label below must hold too: a column
    // without a value still gets a text label.
    for (const auto &[column, text] : shownTexts) {
        EXPECT_EQ(shownText(page, column), text) << column.toStdString();
        auto *label = inField<QLabel>(page, column, "fieldText");
        ASSERT_NE(label, nullptr);
        // Plain text format keeps markup in a stored value from being rendered; it shows character
        // for character.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_EQ(inField<QLabel>(page, qs("AMOUNT"), "fieldLabel")->text(), qs("Amount"));
    // The search covers the whole form, so one stray editor in any column fails it. The controls
    // must not exist in view mode, which is stricter than being hidden.
    EXPECT_TRUE(form->findChildren<QLineEdit *>(qs("fieldEditor")).isEmpty());
    EXPECT_TRUE(form->findChildren<QToolButton *>(qs("fieldClear")).isEmpty());
    ASSERT_NE(referenceText(page, qs("PROJECT")), nullptr);
    EXPECT_EQ(referenceText(page, qs("PROJECT"))->label()->text(), qs("Apollo"));
    EXPECT_TRUE(referenceText(page, qs("PROJECT"))->hasLink());
    EXPECT_EQ(inField<QToolButton>(page, qs("PROJECT"), "fieldSearch"), nullptr);
    for (const QString &file : {qs("PHOTO"), qs("FILE")}) {
        FileFormField *fileField = form->fileField(file);
        ASSERT_NE(fileField, nullptr) << file.toStdString();
        EXPECT_FALSE(fileField->options().showIcons);
        EXPECT_EQ(fileField->findChild<QToolButton *>(qs("fileFieldPickIcon")), nullptr);
        EXPECT_EQ(fileField->findChild<QToolButton *>(qs("fileFieldClearIcon")), nullptr);
        EXPECT_EQ(fileField->dropZone(), nullptr);
        EXPECT_EQ(fileField->key(), inspectForm(form).fileFieldKeys().value(file));
    }
    EXPECT_TRUE(inspectForm(form).editButton()->isVisible());
    EXPECT_FALSE(inspectForm(form).saveButton()->isVisible());
    expectScreenshot(window.get(), qs("form-view-mode"));

    // Copies, not references, so the switch to edit mode cannot change them. They are the
    // yardstick for the checks at the end of the test.
    const auto values = inspectForm(form).values();
    const auto initialTexts = inspectForm(form).initialTexts();
    const auto fileKeys = inspectForm(form).fileFieldKeys();
    QTest::mouseClick(inspectForm(form).editButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return form->editMode(); }));
    settle();

    // Edit mode: editors holding the entry texts, with their buttons.
    EXPECT_EQ(fieldColumns(page), everyFieldColumn());
    EXPECT_TRUE(inspectForm(form).saveButton()->isVisible());
    EXPECT_FALSE(inspectForm(form).editButton()->isVisible());
    EXPECT_EQ(inspectForm(form).saveButton()->toolTip(), qs("Save"));
    EXPECT_EQ(inspectForm(form).saveButton()->size(), QSize(35, 35));
    // The entry texts differ from the view texts in AMOUNT only: the view shows 12.50 with two
    // decimals, while the editor holds 12.5 without the padding. Dates read the same in both
    // modes.
    const std::pair<QString, QString> entered[] = {
        {qs("TEXT"), qs("Hello")},  {qs("NOTES"), qs("line one\nline two")}, {qs("LONG"), QString()},
        {qs("AMOUNT"), qs("12.5")}, {qs("DUE"), qs("03/05/2024")},            {qs("WHEN"), qs("03/05/2024 14:30")},
    };
    for (const auto &[column, text] : entered) {
        QWidget *editor = inField<QWidget>(page, column, "fieldEditor");
        ASSERT_NE(editor, nullptr) << column.toStdString();
        EXPECT_EQ(typed(editor), text) << column.toStdString();
        // An untouched editor has to equal its initial text exactly. If the two were formatted
        // differently, say 12.50 against 12.5, a form nobody edited would differ from its own
        // reference.
        EXPECT_EQ(typed(editor), initialTexts.at(column)) << column.toStdString();
        EXPECT_NE(inField<QToolButton>(page, column, "fieldClear"), nullptr) << column.toStdString();
        // The comparison below works both ways: DUE and WHEN must have a calendar button, and the
        // other columns in the list must not.
        const bool isDate = column == qs("DUE") || column == qs("WHEN");
        EXPECT_EQ(inField<QToolButton>(page, column, "fieldCalendar") != nullptr, isDate) << column.toStdString();
    }
    EXPECT_NE(paragraphEditor(page, qs("NOTES")), nullptr);
    EXPECT_TRUE(lineEditor(page, qs("AMOUNT"))->inputMethodHints() & Qt::ImhFormattedNumbersOnly);
    EXPECT_EQ(lineEditor(page, qs("DUE"))->placeholderText(), qs("MM/dd/yyyy"));
    EXPECT_EQ(lineEditor(page, qs("WHEN"))->placeholderText(), qs("MM/dd/yyyy HH:mm"));
    EXPECT_NE(inField<QToolButton>(page, qs("PROJECT"), "fieldSearch"), nullptr);
    EXPECT_NE(inField<QToolButton>(page, qs("PROJECT"), "fieldClear"), nullptr);
    // The reference's controller carries the label that the user reads, not the key of the row it
    // points to.
    EXPECT_EQ(form->textController(qs("PROJECT"))->text(), qs("Apollo"));
    for (const QString &file : {qs("PHOTO"), qs("FILE")}) {
        FileFormField *fileField = form->fileField(file);
        ASSERT_NE(fileField, nullptr);
        EXPECT_TRUE(fileField->options().showIcons);
        EXPECT_NE(fileField->findChild<QToolButton *>(qs("fileFieldPickIcon")), nullptr);
        EXPECT_NE(fileField->findChild<QToolButton *>(qs("fileFieldClearIcon")), nullptr);
    }
    // The edit button kept the working values, the unsaved-changes reference and the field keys.
    for (const auto &[column, value] : values)
        EXPECT_EQ(inspectForm(form).values().at(column), value) << column.toStdString();
    EXPECT_EQ(inspectForm(form).initialTexts(), initialTexts);
    EXPECT_EQ(inspectForm(form).fileFieldKeys(), fileKeys);
    expectScreenshot(window.get(), qs("form-edit-mode"));
}

TEST_F(FormRouteTest, NewAndEditModeFormsShowNoFieldForTheKeyColumn)
{
    openForms();
    // No key opens a new row, and f1 opens a stored one in edit mode. Both must lead to the same
    // fields, so the field list cannot depend on whether a row was loaded.
    for (const std::optional<QString> &key : {std::optional<QString>(), std::optional<QString>(qs("f1"))}) {
        FormRoute *page = openForm(kFields, key, true);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(fieldColumns(page), everyFieldColumn());
        EXPECT_EQ(page->form()->fieldOf(qs("ID")), nullptr);
        // Every column has a working value and an entry text, the key's too.
        EXPECT_EQ(inspectForm(page->form()).values().size(), inspectForm(page->form()).columns().size());
        EXPECT_EQ(inspectForm(page->form()).initialTexts().size(), inspectForm(page->form()).columns().size());
        window->navigator()->pop();
        settle();
    }
}

TEST_F(FormRouteTest, NumbersAndDatesFollowTheUsersLanguage)
{
    openForms();
    // Set before the form opens, because the view texts checked first are made on opening. The
    // object stays alive to the end of the test, so the editors made by the edit button are
    // covered as well.
    const ScopedUserLocale french(qs("fr"));
    FormRoute *page = openForm(kFields, qs("f1"), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shownText(page, qs("AMOUNT")), qs("12,50"));
    // The same 5 March 2024 that the default language shows as 03/05/2024: day and month swap
    // places, so a form that ignored the language would fail here.
    EXPECT_EQ(shownText(page, qs("DUE")), qs("05/03/2024"));
    QTest::mouseClick(inspectForm(page->form()).editButton(), Qt::LeftButton);
    // The column has no line editor in view mode, so the lookup turning non-null marks the end of
    // the mode switch.
    ASSERT_TRUE(runUntil([&] { return lineEditor(page, qs("AMOUNT")) != nullptr; }));
    EXPECT_EQ(lineEditor(page, qs("AMOUNT"))->text(), qs("12,5"));
    EXPECT_EQ(lineEditor(page, qs("DUE"))->text(), qs("05/03/2024"));
    EXPECT_EQ(lineEditor(page, qs("WHEN"))->placeholderText(), qs("dd/MM/yyyy HH:mm"));
    EXPECT_EQ(inspectForm(page->form()).saveButton()->toolTip(), qs("Enregistrer"));
}

TEST_F(FormRouteTest, AParagraphGrowsToItsLinesCountThenScrolls)
{
    openForms();
    FormRoute *page = openForm(kFields, std::nullopt, true);
    ASSERT_NE(page, nullptr);
    // The line limit belongs to the column: NOTES stops growing at three lines, LONG at six.
    struct Case {
        QString column;
        int maxLines;
    };
    for (const Case &c : {Case{qs("NOTES"), 3}, Case{qs("LONG"), 6}}) {
        QPlainTextEdit *editor = paragraphEditor(page, c.column);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        ASSERT_TRUE(runUntil([&] { return editor->hasFocus(); }));
        // An empty paragraph counts as one line, so the field starts at the height of a single
        // line and not at zero.
        EXPECT_EQ(editor->property("visibleLines").toInt(), 1);
        const int oneLine = editor->height();
        QList<int> heights;
        // Goes two lines past the limit to see growth and scrolling. For NOTES, five lines are
        // typed: visibleLines reads 1, 2, 3, 3, 3, and the scroll bar gets a range from the fourth
        // line on.
        for (int line = 1; line <= c.maxLines + 2; ++line) {
            if (line > 1)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, qs("line %1").arg(line));
            settle();
            heights.append(editor->height());
            EXPECT_EQ(editor->property("visibleLines").toInt(), std::min(line, c.maxLines)) << line;
            EXPECT_EQ(editor->verticalScrollBar()->maximum() > 0, line > c.maxLines) << line;
        }
        EXPECT_EQ(editor->blockCount(), c.maxLines + 2);
        EXPECT_GT(heights.at(c.maxLines - 1), oneLine);
        // Index maxLines - 1 is the height on reaching the limit, and the last entry is the height
        // two lines later. Equal values show that the growth stopped, whereas the check before
        // shows that it happened at all.
        EXPECT_EQ(heights.at(c.maxLines - 1), heights.last());
        // Lines are joined by newlines, so maxLines + 2 lines hold maxLines + 1 of them: five
        // lines of NOTES, four newlines.
        EXPECT_EQ(editor->toPlainText().count(QLatin1Char('\n')), c.maxLines + 1);
    }
}

TEST_F(FormRouteTest, TheCalendarPicksADateAndATimeOrMidnightWhenTheTimeIsCancelled)
{
    openForms();
    FormRoute *page = openForm(kFields, qs("f1"), true);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();

    // The editor's text is not the start: the working value's is.
    QLineEdit *when = lineEditor(page, qs("WHEN"));
    // The unreadable text separates the two possible sources of the start date. A picker that read
    // the editor could not arrive at 5 March 2024, which only the working value still holds.
    when->clear();
    QTest::keyClicks(when, qs("garbage"));
    QTest::mouseClick(inField<QToolButton>(page, qs("WHEN"), "fieldCalendar"), Qt::LeftButton);
    QDialog *dates = waitDialog("datePickerDialog");
    ASSERT_NE(dates, nullptr);
    auto *calendar = dates->findChild<QCalendarWidget *>();
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 5));
    EXPECT_EQ(calendar->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    saveScreenshot(dates, qs("form-date-picker"));
    pressInCalendar(dates, Qt::Key_Return);
    QDialog *times = waitDialog("timePickerDialog");
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times->findChild<QTimeEdit *>()->time(), QTime(14, 30));
    saveScreenshot(times, qs("form-time-picker"));
    // Cancelling the time does not cancel the date. The chosen day is applied with 00:00, and the
    // earlier 14:30 is not kept.
    QTest::mouseClick(times->findChild<QPushButton *>(qs("pickerCancelButton")), Qt::LeftButton);
    ASSERT_TRUE(dialogsGone());
    ASSERT_TRUE(runUntil([&] { return when->text() == qs("03/05/2024 00:00"); })) << when->text().toStdString();
    // The working value is written as year-month-day whatever the user's language, while the
    // editor shows the same moment as 03/05/2024 00:00.
    EXPECT_EQ(inspectForm(form).values().at(qs("WHEN")).text(), qs("2024-03-05 00:00"));
    EXPECT_FALSE(when->hasSelectedText());

    // A time picked: combined with the date.
    QTest::mouseClick(inField<QToolButton>(page, qs("WHEN"), "fieldCalendar"), Qt::LeftButton);
    dates = waitDialog("datePickerDialog");
    ASSERT_NE(dates, nullptr);
    // The right arrow moves the calendar one day on, from 5 to 6 March, and Return accepts it.
    pressInCalendar(dates, Qt::Key_Right);
    pressInCalendar(dates, Qt::Key_Return);
    times = waitDialog("timePickerDialog");
    ASSERT_NE(times, nullptr);
    auto *timeField = times->findChild<QTimeEdit *>();
    // Midnight comes from the cancelled time above, so the second round proves that the pickers
    // start from the updated working value and not from the row as it was loaded.
    EXPECT_EQ(timeField->time(), QTime(0, 0));
    // The digits fill the hours first and then the minutes, giving 09:45 without a separator being
    // typed.
    QTest::keyClicks(timeField, qs("0945"));
    QTest::keyClick(timeField, Qt::Key_Return);
    ASSERT_TRUE(dialogsGone());
    ASSERT_TRUE(runUntil([&] { return when->text() == qs("03/06/2024 09:45"); })) << when->text().toStdString();
    EXPECT_EQ(inspectForm(form).values().at(qs("WHEN")).text(), qs("2024-03-06 09:45"));

    // A date column: no time picker.
    QLineEdit *due = lineEditor(page, qs("DUE"));
    QTest::mouseClick(inField<QToolButton>(page, qs("DUE"), "fieldCalendar"), Qt::LeftButton);
    dates = waitDialog("datePickerDialog");
    ASSERT_NE(dates, nullptr);
    pressInCalendar(dates, Qt::Key_Left);
    pressInCalendar(dates, Qt::Key_Return);
    ASSERT_TRUE(dialogsGone());
    ASSERT_TRUE(runUntil([&] { return due->text() == qs("03/04/2024"); })) << due->text().toStdString();
    // Checked after the date has been applied, when a time picker would already have followed the
    // calendar if this column had one.
    EXPECT_EQ(shownDialog("timePickerDialog"), nullptr);
    EXPECT_EQ(inspectForm(form).values().at(qs("DUE")).text(), qs("2024-03-04"));
}

TEST_F(FormRouteTest, AnUnreadableDateStartsThePickerTodayAndACancelledDateChangesNothing)
{
    openForms();
    FormRoute *page = openForm(kFields, qs("f2"), true);
    ASSERT_NE(page, nullptr);
    QLineEdit *due = lineEditor(page, qs("DUE"));
    ASSERT_EQ(due->text(), qs("someday"));
    // Two ways of having no usable date: DUE holds a text that is no date, and WHEN holds nothing.
    // Both must fall back to today.
    for (const QString &column : {qs("DUE"), qs("WHEN")}) {
        QTest::mouseClick(inField<QToolButton>(page, column, "fieldCalendar"), Qt::LeftButton);
        QDialog *dates = waitDialog("datePickerDialog");
        ASSERT_NE(dates, nullptr) << column.toStdString();
        EXPECT_EQ(dates->findChild<QCalendarWidget *>()->selectedDate(), QDate::currentDate()) << column.toStdString();
        QTest::mouseClick(dates->findChild<QPushButton *>(qs("pickerCancelButton")), Qt::LeftButton);
        ASSERT_TRUE(dialogsGone());
        // Lets pending events run first, so that a time picker opened late by mistake would be
        // seen by the next check.
        settle();
        EXPECT_EQ(shownDialog("timePickerDialog"), nullptr);
    }
    EXPECT_EQ(due->text(), qs("someday"));
    // An unreadable value is kept as it is. Opening and cancelling the picker must neither replace
    // it with today's date nor empty it.
    EXPECT_EQ(inspectForm(page->form()).values().at(qs("DUE")).text(), qs("someday"));
    EXPECT_EQ(lineEditor(page, qs("WHEN"))->text(), QString());
    EXPECT_EQ(inspectForm(page->form()).values().at(qs("WHEN")).text(), QString());
}

// The same context is given to a sheet with one reference to Projects and to a sheet with two.
// Both cases preset the value, but only a single matching reference is fixed, since with two the
// context cannot tell which one is meant.
TEST_F(FormRouteTest, TheContextFixesTheOnlyReferenceToItsSheetAndPresetsEveryOne)
{
    openForms();
    const Context project(kProjects, qs("p1"));
    // One reference to Projects: filled and fixed, without search and clear.
    FormRoute *fields = openForm(kFields, std::nullopt, true, project);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(inspectForm(fields->form()).values().at(qs("PROJECT")).text(), qs("p1"));
    EXPECT_EQ(referenceText(fields, qs("PROJECT"))->label()->text(), qs("Apollo"));
    EXPECT_TRUE(referenceText(fields, qs("PROJECT"))->hasLink());
    // The fixed state is held in the form and shows in the field as missing search and clear
    // buttons, so both are checked.
    EXPECT_TRUE(inspectForm(fields->form()).fixedColumns().contains(qs("PROJECT")));
    EXPECT_EQ(inField<QToolButton>(fields, qs("PROJECT"), "fieldSearch"), nullptr);
    EXPECT_EQ(inField<QToolButton>(fields, qs("PROJECT"), "fieldClear"), nullptr);
    expectScreenshot(window.get(), qs("form-new-row"));
    window->navigator()->pop();
    settle();

    // Two references to Projects: both filled, both free.
    FormRoute *links = openForm(kLinks, std::nullopt, true, project);
    ASSERT_NE(links, nullptr);
    for (const QString &column : {qs("From"), qs("To")}) {
        EXPECT_EQ(inspectForm(links->form()).values().at(column).text(), qs("p1")) << column.toStdString();
        EXPECT_EQ(referenceText(links, column)->label()->text(), qs("Apollo")) << column.toStdString();
        EXPECT_NE(inField<QToolButton>(links, column, "fieldSearch"), nullptr) << column.toStdString();
        EXPECT_NE(inField<QToolButton>(links, column, "fieldClear"), nullptr) << column.toStdString();
    }

    // The clear button empties the reference.
    QTest::mouseClick(inField<QToolButton>(links, qs("To"), "fieldClear"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return referenceText(links, qs("To"))->label()->text().isEmpty(); }));
    // Clearing has to empty three places together: the working value, the reference's label and
    // the text controller. From points to the same project and must keep its key.
    EXPECT_EQ(inspectForm(links->form()).values().at(qs("To")).text(), QString());
    EXPECT_EQ(inspectForm(links->form()).referenceLabels().at(qs("To")), QString());
    EXPECT_EQ(links->form()->textController(qs("To"))->text(), QString());
    EXPECT_EQ(inspectForm(links->form()).values().at(qs("From")).text(), qs("p1"));
}

// Two ways to fill a reference, one after the other: picking a candidate, then creating a row. The
// order matters, because the Project picked first is the value that the create entry passes on for
// Owner.
TEST_F(FormRouteTest, TheReferenceDialogPicksARowAndItsCreateEntryOpensASeededNewRowForm)
{
    openForms();
    // A task of Gemini without an owner: both projects are candidates.
    FormRoute *page = openForm(kTasks, qs("t2"), true);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();

    // A candidate chosen.
    QTest::mouseClick(inField<QToolButton>(page, qs("Project"), "fieldSearch"), Qt::LeftButton);
    auto *dialog = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
    ASSERT_NE(dialog, nullptr);
    QListView *candidates = dialog->field()->candidatesView();
    // The model may not be there yet while the dialog fills, so it is tested before its rows are
    // counted. A failure prints -1 when there is still no model.
    ASSERT_TRUE(runUntil([&] { return candidates->model() && candidates->model()->rowCount() == 2; }))
        << (candidates->model() ? candidates->model()->rowCount() : -1);
    settle();
    saveScreenshot(dialog, qs("form-reference-dialog"));
    // Item views take mouse input on their viewport, so the click goes there, at the centre of the
    // first row, which is expected to be Apollo.
    QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {},
                      candidates->visualRect(candidates->model()->index(0, 0)).center());
    ASSERT_TRUE(dialogsGone());
    ASSERT_TRUE(runUntil([&] { return referenceText(page, qs("Project"))->label()->text() == qs("Apollo"); }));
    EXPECT_EQ(inspectForm(form).values().at(qs("Project")).text(), qs("p1"));
    EXPECT_EQ(inspectForm(form).referenceLabels().at(qs("Project")), qs("Apollo"));
    EXPECT_EQ(form->textController(qs("Project"))->text(), qs("Apollo"));

    // The create entry: the new-row form of the referenced sheet, seeded with the pairing values.
    QList<FormRouteParams> opened;
    QPointer<Page> created;
    // From here on, opening a form yields a bare page and records the parameters, so the request
    // can be checked without a real form. The lambda writes to locals of this test through
    // references and may only run while the test does.
    registerFormRoute([&](const FormRouteParams &params) -> Page * {
        opened.append(params);
        created = new Page(qs("New person"));
        created->setObjectName(qs("testFormPage"));
        return created;
    });
    // Used twice, once per way of closing the page. An assertion that fails in here leaves the
    // lambda only, not the test, so the checks after each call have to stand on their own.
    const auto createFromOwner = [&] {
        QTest::mouseClick(inField<QToolButton>(page, qs("Owner"), "fieldSearch"), Qt::LeftButton);
        auto *owners = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
        ASSERT_NE(owners, nullptr);
        ASSERT_TRUE(runUntil([&] { return owners->field()->createButton()->isVisible(); }));
        QTest::mouseClick(owners->field()->createButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return created && created->isVisible(); }));
    };
    createFromOwner();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).sheetName, kPeople);
    // No key means a new row. The context stays empty as well: the project travels in
    // initialValues, where it presets the Project column.
    EXPECT_EQ(opened.at(0).itemId, std::nullopt);
    EXPECT_TRUE(opened.at(0).context.isEmpty());
    EXPECT_TRUE(opened.at(0).editMode);
    EXPECT_EQ(opened.at(0).cancelRemove, nullptr);
    // The value is p1, the project picked earlier in this test, not the Gemini that the task was
    // stored with. The seed therefore comes from the form's working values.
    EXPECT_EQ(opened.at(0).initialValues, (OrderedMap<QString, QString>{{qs("Project"), qs("p1")}}));
    EXPECT_TRUE(opened.at(0).returnCreatedId);

    // Closing with a key: the new row's key and label applied.
    RawRow person;
    person.insert({qs("ID"), qs("u3")});
    person.insert({qs("NAME"), qs("Cleo")});
    person.insert({qs("Project"), qs("p1")});
    // The person is really stored, because closing the page hands over a key and nothing else; the
    // form can show Cleo only by looking the row up.
    const QString key = runTask(front->createDatas(kPeople, person));
    created->finish(key);
    ASSERT_TRUE(runUntil([&] { return referenceText(page, qs("Owner"))->label()->text() == qs("Cleo"); }));
    EXPECT_EQ(inspectForm(form).values().at(qs("Owner")).text(), key);
    EXPECT_EQ(inspectForm(form).referenceLabels().at(qs("Owner")), qs("Cleo"));
    EXPECT_EQ(form->textController(qs("Owner"))->text(), qs("Cleo"));

    // Closing with the back action: the reference unchanged.
    createFromOwner();
    // Going back returns no key. That has to count as no choice, not as an empty one, so the
    // person set a moment ago must remain.
    QTest::mouseClick(created->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));
    settle();
    EXPECT_EQ(inspectForm(form).values().at(qs("Owner")).text(), key);
    EXPECT_EQ(inspectForm(form).referenceLabels().at(qs("Owner")), qs("Cleo"));
}

TEST_F(FormRouteTest, ComingBackFromAGoToFormReloadsTheReferencesLabel)
{
    openForms();
    FormRoute *page = openForm(kTasks, qs("t1"), false);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(referenceText(page, qs("Project"))->link(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    FormRoute *project = topFormPage();
    ASSERT_NE(project, nullptr);
    RawRow renamed;
    renamed.insert({qs("ID"), qs("p1")});
    renamed.insert({qs("NAME"), qs("Apollo 11")});
    // The project is renamed straight in the store while its form lies over the task. The task's
    // form gets no message from this test, so the new name can appear only if the label is read
    // again on return.
    runTask(front->modifyDatas(kProjects, renamed));
    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));
    // The reload runs after the page is back on top, so the old label may still show for a moment;
    // hence the wait.
    EXPECT_TRUE(runUntil([&] { return referenceText(page, qs("Project"))->label()->text() == qs("Apollo 11"); }));
    EXPECT_EQ(inspectForm(page->form()).referenceLabels().at(qs("Project")), qs("Apollo 11"));
}

TEST_F(FormRouteTest, TheCaretGoesToTheEndUnlessItStandsInsideAndClearLeavesTheField)
{
    openForms();
    FormRoute *page = openForm(kFields, qs("f1"), true);
    ASSERT_NE(page, nullptr);
    QPlainTextEdit *notes = paragraphEditor(page, qs("NOTES"));
    QLineEdit *text = lineEditor(page, qs("TEXT"));
    QLineEdit *amount = lineEditor(page, qs("AMOUNT"));
    // The reason is passed on because it changes what Qt does: a line edit selects its whole text
    // when focus arrives by Tab, and not for other reasons.
    const auto focus = [](QWidget *editor, Qt::FocusReason reason) {
        editor->setFocus(reason);
        return runUntil([&] { return editor->hasFocus(); });
    };

    // No caret yet: to the end.
    ASSERT_EQ(notes->textCursor().position(), 0);
    ASSERT_TRUE(focus(notes, Qt::OtherFocusReason));
    EXPECT_EQ(notes->textCursor().position(), int(notes->toPlainText().size()));

    // At the end of a non-empty text: one back, then the end again (a tab's select-all undone).
    ASSERT_TRUE(focus(text, Qt::OtherFocusReason));
    ASSERT_TRUE(focus(amount, Qt::OtherFocusReason));
    // Created only now, so it records the moves of the coming focus change and none of the earlier
    // ones.
    QSignalSpy moves(text, &QLineEdit::cursorPositionChanged);
    ASSERT_TRUE(focus(text, Qt::TabFocusReason));
    EXPECT_EQ(text->cursorPosition(), 5);
    EXPECT_FALSE(text->hasSelectedText());
    QList<int> positions;
    // The signal carries the old and the new position; index 1 is the new one.
    for (const QList<QVariant> &move : moves)
        positions.append(move.at(1).toInt());
    ASSERT_GE(positions.size(), 2);
    // Hello has five characters, so one back and then the end is 4, 5. Only the last two moves
    // count, since the selection made by Tab may add moves before them.
    EXPECT_EQ(positions.mid(positions.size() - 2), (QList<int>{4, 5}));

    // Inside: left alone.
    text->setCursorPosition(2);
    ASSERT_TRUE(focus(amount, Qt::OtherFocusReason));
    // Position 2 is neither the start nor the end of Hello, so the caret rule must not touch it
    // when the focus comes back.
    ASSERT_TRUE(focus(text, Qt::OtherFocusReason));
    EXPECT_EQ(text->cursorPosition(), 2);

    // The clear button: the focus leaves the editor, and its text goes.
    QTest::mouseClick(inField<QToolButton>(page, qs("TEXT"), "fieldClear"), Qt::LeftButton);
    // The text is waited for, as it need not be gone as soon as the click returns. The focus is
    // checked after that, to show that clearing does not bring it back to the editor.
    EXPECT_TRUE(runUntil([&] { return text->text().isEmpty(); }));
    EXPECT_FALSE(text->hasFocus());
    EXPECT_EQ(page->form()->textController(qs("TEXT"))->text(), QString());
    // Typing changes the editor only; the working value follows at validation.
    EXPECT_EQ(inspectForm(page->form()).values().at(qs("TEXT")).text(), qs("Hello"));
    typeText(text, qs("été"));
    // The controller follows the typed text at once, accented letters included, even though the
    // working value still held the old text just before.
    EXPECT_EQ(page->form()->textController(qs("TEXT"))->text(), qs("été"));
}
