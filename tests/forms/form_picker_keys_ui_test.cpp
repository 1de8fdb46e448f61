// The date and time pickers of a record form's date field answer the keys a person presses: the
// key goes through the window system to the picker's window, which has the focus. Escape cancels
// the date picker, leaving the field, and the time picker, which takes the date at midnight; the
// page under them stays.

#include "forms/form_route_fixture.h"

#include <QPushButton>
#include <QWindow>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// A key pressed and released on the window that has the focus, as the platform delivers it.
void pressOnFocusWindow(Qt::Key key)
{
    QWindow *focus = QGuiApplication::focusWindow();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
}

} // namespace

TEST_F(FormRouteTest, EscapeCancelsTheDateAndTheTimePickerAndLeavesTheFieldAndThePage)
{
    openForms();
    FormRoute *page = openForm(kFields, qs("f1"), true);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char *column;
        const char *dialog;
        QString text;
    };
    for (const Case &c : {Case{"DUE", "datePickerDialog", qs("03/05/2024")},
                          Case{"WHEN", "timePickerDialog", qs("03/05/2024 00:00")}}) {
        SCOPED_TRACE(c.column);
        QTest::mouseClick(inField<QToolButton>(page, qs(c.column), "fieldCalendar"), Qt::LeftButton);
        QDialog *dates = waitDialog("datePickerDialog");
        ASSERT_NE(dates, nullptr);
        if (QLatin1String(c.dialog) == QLatin1String("timePickerDialog")) {
            ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == dates->windowHandle(); }));
            pressOnFocusWindow(Qt::Key_Return);
            ASSERT_NE(waitDialog("timePickerDialog"), nullptr);
        }
        QDialog *picker = waitDialog(c.dialog);
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == picker->windowHandle(); }));
        pressOnFocusWindow(Qt::Key_Escape);
        ASSERT_TRUE(dialogsGone());
        settle();
        EXPECT_EQ(window->navigator()->topPage(), page);
        EXPECT_EQ(lineEditor(page, qs(c.column))->text(), c.text);
    }
}
