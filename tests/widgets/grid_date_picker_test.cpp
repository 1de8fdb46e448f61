// The overlay's date and time pickers, opened from the calendar button of a date cell's edit and
// answered with keys.

#include "widgets/grid_date_picker.h"

#include "data_editor/viewer/grid_test_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/screenshot.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QScrollBar>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

// Drives the pickers through the real overlay: a double click opens the cell's edit, text goes
// into its field, and the calendar button opens the dialog. The dialogs are looked up as children
// of the grid by object name.
class GridDatePickerTest : public GridTest {
public:
    // The edit of the cell with the text typed into its field, then its calendar button.
    QDialog *openPicker(int row, int column, const QString &text)
    {
        // The later columns lie to the right of the visible part, so the grid is scrolled before
        // the double click, which needs the cell on screen.
        grid->horizontalScrollBar()->setValue(column >= col::stamp ? 800 : 0);
        doubleClick(*grid, row, column);
        if (!waitForFocus()) {
            ADD_FAILURE() << "the field took no focus";
            return nullptr;
        }
        field()->selectAll();
        // Typing replaces the selected text, but an empty string would send no key at all and
        // leave the old text in place. Delete empties the field instead.
        if (text.isEmpty())
            QTest::keyClick(field(), Qt::Key_Delete);
        else
            QTest::keyClicks(field(), text);
        QTest::mouseClick(grid->editOverlay()->calendarButton(), Qt::LeftButton);
        return shownDialog("datePickerDialog");
    }

    // Waits for a visible dialog of that name and returns null if none appears in time, so callers
    // must check the result before using it.
    QDialog *shownDialog(const char *name)
    {
        QDialog *dialog = nullptr;
        runUntil([&] {
            dialog = grid->findChild<QDialog *>(QLatin1String(name));
            return dialog && dialog->isVisible();
        });
        // Asked again because the wait's own result is not kept: a dialog that was found but never
        // became visible must not be returned.
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    static QCalendarWidget *calendarOf(QDialog *dialog) { return dialog->findChild<QCalendarWidget *>(); }

    // Keys as a person presses them in the calendar's grid.
    static void pressInCalendar(QDialog *dialog, Qt::Key key)
    {
        // The key goes to the table inside the calendar widget, since that is the child that
        // handles arrow keys and Return.
        QTest::keyClick(calendarOf(dialog)->findChild<QTableView *>(), key);
    }

    // The dialogs closed, and the grid's window active again, as the desktop makes it (the
    // offscreen platform leaves no window active).
    bool waitForDialogsGone()
    {
        // Hidden dialogs may still exist as children of the grid, so visibility decides, not
        // existence.
        const bool closed = runUntil([this] {
            for (QDialog *dialog : grid->findChildren<QDialog *>())
                if (dialog->isVisible())
                    return false;
            return true;
        });
        grid->activateWindow();
        return closed && QTest::qWaitForWindowActive(grid.get());
    }
};

// Has the value class turn typed text into its stored form. The case with a time alone compares
// with this instead of a literal, so it checks that picking a time stores the same as typing it.
QString storedTime(const QString &typed)
{
    UIValue value = UIDateValue(QString(), DateSpecificDescriptor{{}, true, true});
    value.setUserEnteredValue(typed);
    return value.text();
}

} // namespace

TEST(DatePickerRangeTest, OffersFrom1900To2100WidenedToTheInitialYear)
{
    // The lower bound drops to year 1 as soon as the initial year is 1900 or earlier, so 1900
    // itself already gets the wide range and 1901 does not. The upper bound is the later of 2100
    // and the initial year: 2100 stays as it is, 2150 moves it to 1 January 2150.
    const std::pair<int, DatePickerRange> cases[] = {
        {1850, {QDate(1, 1, 1), QDate(2100, 1, 1)}},
        {1900, {QDate(1, 1, 1), QDate(2100, 1, 1)}},
        {1901, {QDate(1900, 1, 1), QDate(2100, 1, 1)}},
        {2024, {QDate(1900, 1, 1), QDate(2100, 1, 1)}},
        {2099, {QDate(1900, 1, 1), QDate(2100, 1, 1)}},
        {2100, {QDate(1900, 1, 1), QDate(2100, 1, 1)}},
        {2150, {QDate(1900, 1, 1), QDate(2150, 1, 1)}},
    };
    for (const auto &[year, range] : cases) {
        EXPECT_EQ(datePickerRange(year).first, range.first) << year;
        EXPECT_EQ(datePickerRange(year).last, range.last) << year;
    }
}

TEST_F(GridDatePickerTest, OpensOnTheFieldsDateWithinItsRangeAndCancelledLeavesTheEditOpen)
{
    struct Case {
        const char *name;
        const char *language;
        int row;
        QString typed;
        QDate shown, first, last;
    };
    const QDate today = QDate::currentDate();
    // An empty field and an unreadable text both open on today. The French text has its day first,
    // so 31/12/2024 only reads as a date under that locale. The last two lie outside 1900 to 2100
    // and widen one end of the range each.
    const Case cases[] = {
        {"empty field", "en", 12, QString(), today, QDate(1900, 1, 1), QDate(2100, 1, 1)},
        {"a text that does not read", "en", 2, QStringLiteral("soon"), today, QDate(1900, 1, 1), QDate(2100, 1, 1)},
        {"French date", "fr", 2, QStringLiteral("31/12/2024"), QDate(2024, 12, 31), QDate(1900, 1, 1), QDate(2100, 1, 1)},
        {"1850", "en", 3, QStringLiteral("06/15/1850"), QDate(1850, 6, 15), QDate(1, 1, 1), QDate(2100, 1, 1)},
        {"2150", "en", 4, QStringLiteral("01/01/2150"), QDate(2150, 1, 1), QDate(1900, 1, 1), QDate(2150, 1, 1)},
    };
    show(gridModelForEditing(10));
    for (const Case &c : cases) {
        // Lives for one round of the loop, so each case reads its text under its own language.
        const ScopedUserLocale language(QLatin1String(c.language));
        QDialog *dialog = openPicker(c.row, col::ordered, c.typed);
        ASSERT_TRUE(dialog) << c.name;
        EXPECT_TRUE(state()->datePickerOpen()) << c.name;
        QCalendarWidget *calendar = calendarOf(dialog);
        EXPECT_EQ(calendar->selectedDate(), c.shown) << c.name;
        EXPECT_EQ(calendar->minimumDate(), c.first) << c.name;
        EXPECT_EQ(calendar->maximumDate(), c.last) << c.name;

        // Sent to the dialog, so it cancels the picker only. The checks below confirm that the
        // cell is still being edited, with the typed text untouched and nothing committed.
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitForDialogsGone()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_FALSE(state()->datePickerOpen()) << c.name;
        EXPECT_EQ(state()->editingCell(), cellKey(c.row, col::ordered)) << c.name;
        EXPECT_EQ(field()->text(), c.typed) << c.name;
        EXPECT_TRUE(recorder.calls.isEmpty()) << c.name;
        // A second Escape, now in the field, ends the edit itself so that the next case can open
        // another cell.
        QTest::keyClick(field(), Qt::Key_Escape);
    }
}

TEST_F(GridDatePickerTest, APickedDateIsWrittenInTheUsersPatternAndCommitted)
{
    struct Case {
        const char *name;
        int row, column;
        QString typed;
        // Keys in the calendar, then in the time picker (none: no time picker expected; "cancel":
        // Escape), and what the field and the page get.
        Qt::Key calendarKey;
        std::optional<QString> time;
        QString field, stored;
    };
    const QDate today = QDate::currentDate();
    const QString todayText = today.toString(QStringLiteral("MM/dd/yyyy"));
    // In the second case Left moves 31 December to the 30th, and cancelling the time picker still
    // commits that date, with 00:00 rather than the typed 14:05. In the third, Return takes today
    // and the digits 0930 give 09:30. In the last, the picked day does not appear in the field,
    // which shows 17:45 alone.
    const Case cases[] = {
        {"date", 2, col::ordered, QStringLiteral("03/03/2024"), Qt::Key_Right, std::nullopt, QStringLiteral("03/04/2024"),
            QStringLiteral("2024-03-04")},
        {"time cancelled", 12, col::stamp, QStringLiteral("12/31/2024 14:05"), Qt::Key_Left, QStringLiteral("cancel"),
            QStringLiteral("12/30/2024 00:00"), QStringLiteral("2024-12-30 00:00")},
        {"time picked in an empty cell", 13, col::stamp, QString(), Qt::Key_Return, QStringLiteral("0930"),
            todayText + QStringLiteral(" 09:30"), today.toString(Qt::ISODate) + QStringLiteral(" 09:30")},
        {"time alone", 14, col::clock, QString(), Qt::Key_Return, QStringLiteral("1745"), QStringLiteral("17:45"),
            storedTime(QStringLiteral("17:45"))},
    };
    show(gridModelForEditing(10));
    for (const Case &c : cases) {
        // Emptied for each case, as the wait further down ends at the first recorded call and an
        // old one would end it too early.
        recorder.calls.clear();
        QDialog *dialog = openPicker(c.row, c.column, c.typed);
        ASSERT_TRUE(dialog) << c.name;
        // Return always follows below, so a case listing Return accepts the date the calendar
        // opened on, while an arrow key moves the selection by one day first.
        if (c.calendarKey != Qt::Key_Return)
            pressInCalendar(dialog, c.calendarKey);
        pressInCalendar(dialog, Qt::Key_Return);
        if (c.time) {
            QDialog *timeDialog = shownDialog("timePickerDialog");
            ASSERT_TRUE(timeDialog) << c.name << ": the time picker follows";
            auto *timeField = timeDialog->findChild<QTimeEdit *>();
            // A date alone is 10 characters long, as in 03/03/2024, so only a longer text carries
            // a time. "12/31/2024 14:05" has 16, and the time picker must open on its 14:05.
            if (c.typed.size() > 10) {
                EXPECT_EQ(timeField->time(), QTime(14, 5)) << c.name;
            }
            if (*c.time == QLatin1String("cancel")) {
                QTest::keyClick(timeDialog, Qt::Key_Escape);
            } else {
                // Digits without a colon fill the hours and then the minutes, so 1745 becomes
                // 17:45.
                QTest::keyClicks(timeField, *c.time);
                QTest::keyClick(timeField, Qt::Key_Return);
            }
        }
        ASSERT_TRUE(runUntil([this] { return !recorder.calls.isEmpty(); })) << c.name;
        // Checked after the commit has arrived, when a time picker that was going to follow the
        // calendar would already have been created.
        if (!c.time) {
            EXPECT_FALSE(grid->findChild<QDialog *>(QStringLiteral("timePickerDialog"))) << c.name;
        }
        EXPECT_TRUE(waitForDialogsGone()) << c.name;
        EXPECT_EQ(recorder.calls.last(), (CellChange{c.row, c.column, c.stored})) << c.name;
        EXPECT_TRUE(waitForNoEdit()) << c.name;
        // The model keeps the stored form, while the display uses the user's pattern: 2024-03-04
        // is shown as 03/04/2024.
        EXPECT_EQ(model->cellText(c.row, c.column), c.stored) << c.name;
        EXPECT_EQ(model->cellDisplay(c.row, c.column).text, c.field) << c.name;
    }
}

TEST_F(GridDatePickerTest, CommitsWaitWhileThePickerIsOpen)
{
    show(gridModelForEditing());
    QDialog *dialog = openPicker(2, col::ordered, QStringLiteral("05/06/2024"));
    ASSERT_TRUE(dialog);
    // Two attempts to finish the edit while the picker is open, one through the state and one
    // through the check button. Neither may commit, and the cell stays in editing.
    runTask(state()->stopEditing());
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.calls.isEmpty());
    // The key is made of the row and the column.
    EXPECT_EQ(state()->editingCell(), QStringLiteral("2,3"));

    // Picked: the one commit, with the picked date.
    pressInCalendar(dialog, Qt::Key_Return);
    ASSERT_TRUE(runUntil([this] { return !recorder.calls.isEmpty(); }));
    // The whole list is compared, so the two attempts made earlier must not show up as extra
    // commits. The typed 05/06/2024 is read month first, which gives 6 May.
    EXPECT_EQ(recorder.calls, (QList<CellChange>{{2, col::ordered, QStringLiteral("2024-05-06")}}));
}

TEST_F(GridDatePickerTest, ScreenshotsOfTheOverlayOnADateCellAndOfThePicker)
{
    for (const char *language : {"en", "fr"}) {
        // The locale governs how dates are written and the language call below the interface's
        // texts, so both are set before the grid is built.
        const ScopedUserLocale locale{QString::fromLatin1(language)};
        useLanguage(language);
        // A new grid for each language, so nothing drawn under the previous one ends up in the
        // picture.
        show(gridModelForEditing(200));
        doubleClick(*grid, 5, col::ordered);
        ASSERT_TRUE(waitForFocus());
        // The field settles after its focus: the screenshot shows it where it stays.
        ASSERT_TRUE(runOutDelays());
        EXPECT_TRUE(grid->editOverlay()->calendarButton()->isVisible());
        // A date cell offers the calendar button but not the picture button.
        EXPECT_FALSE(grid->editOverlay()->pictureButton()->isVisible());
        const QString suffix = QLatin1String(language) == QLatin1String("fr") ? QStringLiteral("-fr") : QString();
        EXPECT_FALSE(saveScreenshot(grid.get(), QStringLiteral("grid-overlay-date") + suffix).isEmpty());
        QTest::mouseClick(grid->editOverlay()->calendarButton(), Qt::LeftButton);
        QDialog *dialog = shownDialog("datePickerDialog");
        ASSERT_TRUE(dialog);
        saveScreenshot(dialog, QStringLiteral("grid-date-picker") + suffix);
        // Closes the picker before the next round replaces the grid that is its parent.
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitForDialogsGone());
    }
}
