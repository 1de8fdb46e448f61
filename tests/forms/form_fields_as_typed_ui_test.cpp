// The record form as a person fills it in, over the local service: a new record's form takes the
// keys typed at once in its first field, a field's red message goes once the field is corrected
// (before any save), and a paragraph field of four lines shows four lines.

#include "data_editor/data_page_driver.h"
#include "forms/form_save_fixture.h"
#include "support/screenshot.h"
#include "ui_kit/confirm_dialog.h"

#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The structure, the published rows and the reference column share these names; a row set
// published under another name would belong to no sheet.
const QString kVisits = qs("Visits");
const QString kPlaces = qs("Places");

// Visits: a mandatory title, a report of four lines, an amount, a mandatory place.
MetaDatas visitsStructure()
{
    PersistentColumnDescriptor title = formColumn(qs("TITLE"), column_type::string(), {}, {}, qs("Title"));
    // Mandatory is what brings the "required" message under an empty field. REPORT and AMOUNT stay
    // optional, so the form can be saved without a report.
    title.mandatory = true;
    PersistentColumnDescriptor place = formColumn(qs("PLACE"), column_type::reference(), {}, kPlaces, qs("Place"));
    place.mandatory = true;
    MetaDatas metadata;
    // Places are labelled by NAME, so the choice dialog offers "Rome" while the saved visit holds
    // the key "pl2".
    metadata.sheets.insert(
        {kPlaces, SheetDescriptor::fromUserValues(kPlaces, columnsOf({formColumn(qs("ID")), formColumn(qs("NAME"))}), {},
                                                  {}, QString(), {qs("NAME")})});
    // TITLE stands just before REPORT: the keyboard test counts on one Tab leading from one to the
    // other.
    metadata.sheets.insert(
        {kVisits, SheetDescriptor::fromUserValues(
                      kVisits,
                      columnsOf({formColumn(qs("ID")), title,
                                 formColumn(qs("REPORT"), column_type::paragraph(), ParagraphDescriptor{4}, {},
                                            qs("Report")),
                                 formColumn(qs("AMOUNT"), column_type::number(), NumberFormatDescriptor{qs("0.00")}, {},
                                            qs("Amount")),
                                 place}),
                      {}, {}, QString(), {qs("TITLE")})});
    // The single view, reached by index 0 in openList.
    metadata.views = {FormDescriptor{kVisits, qs("All visits"), {}, {}, {qs("ID"), qs("TITLE"), qs("AMOUNT")}}};
    return metadata;
}

class FormFieldsAsTypedTest : public FormSaveTest {
protected:
    // Publishes the structure and rows first, then opens the spreadsheet on them.
    void openVisits()
    {
        // Values follow the order of the columns: v1 has the title "First", no report, the amount
        // 3 and the place pl1. Two places are enough to make choosing "Rome" a real choice.
        publish(visitsStructure(), {{kPlaces, {{qs("pl1"), qs("Paris")}, {qs("pl2"), qs("Rome")}}},
                                    {kVisits, {{qs("v1"), qs("First"), {}, qs("3"), qs("pl1")}}}});
        openSpreadsheet();
    }

    // The name of the widget that holds the keyboard, and its column's; "none" when none does.
    static std::string keyboardHolderName()
    {
        const QWidget *holder = QApplication::focusWidget();
        if (!holder)
            return "none";
        // Climbs from the focused widget to the nearest ancestor called "formField" and reads the
        // column from it: the editor of TITLE gives "fieldEditor of TITLE". A widget outside any
        // field gives its own name alone.
        for (const QWidget *up = holder; up; up = up->parentWidget()) {
            if (up->objectName() == QLatin1String("formField"))
                return holder->objectName().toStdString() + " of " + up->property("column").toString().toStdString();
        }
        return holder->objectName().toStdString();
    }

    // Leaves a form with unsaved changes by its back button, discarding them.
    void discard(FormRoute *page) const
    {
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        ConfirmDialog *question = nullptr;
        // The question is waited for, as it may not be up when the click returns. A failed ASSERT
        // leaves this helper, not the test that called it.
        ASSERT_TRUE(runUntil([&] { return (question = shownDialog<ConfirmDialog>()) != nullptr; }));
        QTest::mouseClick(question->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
        // The page may be destroyed by now, so its address is compared and nothing is read through
        // it.
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
        settle();
    }
};

} // namespace

TEST_F(FormFieldsAsTypedTest, ANewRecordsFormTakesTheKeysTypedAtOnceInItsFirstField)
{
    // Opened once for both languages: each round discards its record and goes back home, so the
    // second starts from the same rows.
    openVisits();
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(QString::fromLatin1(language));
        ListRoute *list = openList(0, qs("Visits"));
        ASSERT_NE(list, nullptr);
        // Qt reports a focus widget only while one of the application's windows is active, so the
        // window is activated before the form opens.
        activateMainWindow();
        QTest::mouseClick(list->findChild<QToolButton *>(qs("listAddButton")), Qt::LeftButton);
        FormRoute *page = topFormPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->form()->isNewRow());
        // Waits for any holder of the keyboard, not for the right one, so that a wrong one fails
        // below with its name instead of a timeout.
        ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() != nullptr; }));
        EXPECT_EQ(keyboardHolderName(), "fieldEditor of TITLE");
        // Typed straight away, then on into the report.
        typeKeys(qs("Lunch"));
        // Neither typeKeys nor pressKey is told which editor to use; the two texts read below show
        // where the focus really was.
        pressKey(Qt::Key_Tab);
        typeKeys(qs("Good"));
        EXPECT_EQ(lineEditor(page, qs("TITLE"))->text(), qs("Lunch"));
        EXPECT_EQ(paragraphEditor(page, qs("REPORT"))->toPlainText(), qs("Good"));
        saveScreenshot(window.get(), qs("new-record-typed-%1").arg(qs(language)));
        discard(page);
        window->navigator()->popToHome();
        settle();
    }
}

TEST_F(FormFieldsAsTypedTest, AFieldsMessageGoesOnceItIsCorrectedAndStaysWhileItIsStillWrong)
{
    openVisits();
    // The title differs by language for a second reason: the first round leaves "Lunch" saved, and
    // the second must find its own record by "Déjeuner".
    const struct {
        const char *language;
        const char *required;
        const char *format;
        const char *title;
    } cases[] = {{"en", "This field is required", "Incorrect number format", "Lunch"},
                 {"fr", "Ce champ est obligatoire", "Format de nombre incorrect", "Déjeuner"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale locale(QString::fromLatin1(c.language));
        const QString required = QString::fromUtf8(c.required);
        const QString format = QString::fromUtf8(c.format);
        auto closed = std::make_shared<Closed>();
        // No key means a new row. The shared "closed" can still be read once the page is gone.
        FormRoute *page = openAwaited(formParams(front, kVisits, std::nullopt, true), closed);
        ASSERT_NE(page, nullptr);

        // Saved empty but for a wrong amount: three messages.
        retype(lineEditor(page, qs("AMOUNT")), qs("abc"));
        pressSave(page);
        // One refused save produces the three messages, so the first is waited for and the two
        // others are read straight after.
        ASSERT_TRUE(runUntil([&] { return errorUnder(page, qs("TITLE")) == required; }));
        EXPECT_EQ(errorUnder(page, qs("AMOUNT")), format);
        EXPECT_EQ(errorUnder(page, qs("PLACE")), required);
        saveScreenshot(window.get(), qs("form-errors-%1").arg(qs(c.language)));

        // Each field corrected: its message goes at once; a value still wrong keeps its own.
        retype(lineEditor(page, qs("TITLE")), QString::fromUtf8(c.title));
        EXPECT_EQ(errorUnder(page, qs("TITLE")), QString());
        QLineEdit *amount = lineEditor(page, qs("AMOUNT"));
        amount->setFocus();
        // The cursor goes to the end so that the letter is appended: the text passes from "abc" to
        // "abcd", one wrong value to another.
        QTest::keyClick(amount, Qt::Key_End);
        typeText(amount, qs("d"));
        ASSERT_EQ(amount->text(), qs("abcd"));
        EXPECT_EQ(errorUnder(page, qs("AMOUNT")), format);
        retype(lineEditor(page, qs("AMOUNT")), qs("12"));
        EXPECT_EQ(errorUnder(page, qs("AMOUNT")), QString());
        // Mending the title and the amount leaves the message of the untouched place alone.
        EXPECT_EQ(errorUnder(page, qs("PLACE")), required);
        QTest::mouseClick(inField<QToolButton>(page, qs("PLACE"), "fieldSearch"), Qt::LeftButton);
        auto *dialog = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
        ASSERT_NE(dialog, nullptr);
        QListView *candidates = dialog->field()->candidatesView();
        // The candidates load after the dialog opens: the model may still be null, then short of
        // its two rows.
        ASSERT_TRUE(runUntil([&] { return candidates->model() && candidates->model()->rowCount() == 2; }, 30s));
        const QModelIndex rome = candidates->model()->index(1, 0);
        // Checked before the click, because another order would choose Paris and fail much further
        // on, at the saved key.
        ASSERT_EQ(rome.data().toString(), qs("Rome"));
        QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {}, candidates->visualRect(rome).center());
        ASSERT_TRUE(dialogsGone());
        activateMainWindow();
        ASSERT_TRUE(runUntil([&] { return referenceText(page, qs("PLACE")) && referenceText(page, qs("PLACE"))->isVisible(); }));
        settle();
        EXPECT_EQ(errorUnder(page, qs("PLACE")), QString());
        EXPECT_EQ(errorUnder(page, qs("TITLE")), QString());
        EXPECT_EQ(errorUnder(page, qs("AMOUNT")), QString());
        saveScreenshot(window.get(), qs("form-errors-mended-%1").arg(qs(c.language)));

        // Saved once: the record holds what was typed.
        pressSave(page);
        ASSERT_TRUE(runUntil([&] { return closed->done; }, 30s));
        const std::shared_ptr<SheetDatas> rows = runTask(front->getDatas(kVisits));
        bool found = false;
        for (const RowValues &row : rows->rows()) {
            // A row may have no title, so the value is tested before it is read.
            if (row.text(qs("TITLE")) && *row.text(qs("TITLE")) == QString::fromUtf8(c.title)) {
                found = true;
                EXPECT_EQ(*row.text(qs("AMOUNT")), qs("12"));
                EXPECT_EQ(*row.text(qs("PLACE")), qs("pl2"));
            }
        }
        // Without this, a record that was not saved would pass, since the checks inside the loop
        // would not run.
        EXPECT_TRUE(found);
    }
}

TEST_F(FormFieldsAsTypedTest, AParagraphFieldOfFourLinesShowsUpToFourLinesWrappedOrTyped)
{
    // A sentence that wraps to three lines of the report's box at the window's width.
    QString sentence;
    // The length ends the loop, not the counter: word0 to word9 give 60 characters and word10 to
    // word32 another 161, so it stops at 221, or 220 once trimmed.
    for (int i = 0; sentence.size() < 220; ++i)
        sentence += QStringLiteral("word%1 ").arg(i);
    sentence = sentence.trimmed();
    // Published here instead of through openVisits, since v1 must already hold the long report.
    publish(visitsStructure(), {{kPlaces, {{qs("pl1"), qs("Paris")}}},
                                {kVisits, {{qs("v1"), qs("First"), sentence, qs("3"), qs("pl1")}}}});
    openSpreadsheet();
    enum class Filled { stored, typedAsOneLine, typedInFourLines };
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(QString::fromLatin1(language));
        for (const Filled filled : {Filled::stored, Filled::typedAsOneLine, Filled::typedInFourLines}) {
            SCOPED_TRACE(int(filled));
            auto closed = std::make_shared<Closed>();
            // Only the stored case opens the existing visit; the two typed cases begin with an
            // empty new row.
            const std::optional<QString> key = filled == Filled::stored ? std::optional<QString>(qs("v1")) : std::nullopt;
            FormRoute *page = openAwaited(formParams(front, kVisits, key, true), closed);
            ASSERT_NE(page, nullptr);
            QPlainTextEdit *report = paragraphEditor(page, qs("REPORT"));
            ASSERT_NE(report, nullptr);
            QString expected = sentence;
            if (filled == Filled::typedAsOneLine) {
                QTest::mouseClick(report->viewport(), Qt::LeftButton);
                typeText(report, sentence);
            } else if (filled == Filled::typedInFourLines) {
                QTest::mouseClick(report->viewport(), Qt::LeftButton);
                expected = qs("one\ntwo\nthree\nfour");
                for (const char *text : {"one", "two", "three", "four"}) {
                    // Return goes before each line but the first, when the box is still empty.
                    // Three Returns for four lines leave no blank line at the end, as "expected"
                    // requires.
                    if (!report->toPlainText().isEmpty())
                        QTest::keyClick(report, Qt::Key_Return);
                    typeText(report, qs(text));
                }
            }
            ASSERT_EQ(report->toPlainText(), expected);
            settle();
            const int line = report->fontMetrics().lineSpacing();
            // The whole text shows, its end included, without scrolling.
            EXPECT_EQ(report->verticalScrollBar()->maximum(), 0);
            // textCursor() returns a copy, so moving it to the end neither moves the visible
            // cursor nor scrolls the box, which would spoil the measure.
            QTextCursor end = report->textCursor();
            end.movePosition(QTextCursor::End);
            EXPECT_LE(report->cursorRect(end).bottom(), report->viewport()->height());
            // A floor that fits the wrapped sentence as well as the typed lines. For four typed
            // lines the two checks above ask for more, as the fourth must fit without scrolling.
            EXPECT_GE(report->viewport()->height(), 3 * line)
                << "box " << report->viewport()->height() << ", line " << line;
            if (filled != Filled::typedAsOneLine)
                saveScreenshot(window.get(), qs("paragraph-%1-%2")
                                                 .arg(filled == Filled::stored ? qs("wrapped") : qs("four-lines"), qs(language)));
            // The stored record was not edited, so leaving it raises no question; discard() would
            // wait in vain for the dialog.
            if (filled == Filled::stored)
                QTest::mouseClick(page->backButton(), Qt::LeftButton);
            else
                discard(page);
            ASSERT_TRUE(runUntil([&] { return closed->done; }));
            settle();
        }
    }
}
