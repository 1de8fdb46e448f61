/*
 * Tests the text field under the expression builders, first its two static text functions and then
 * the widget in a real window. Each edit is reported through onChanged and decides the suggestion
 * list: it opens when the box has the focus, the cursor stands where an operand may start and the
 * word before it begins some suggestion. The list is a child of the window and not of the field,
 * so its position, its closing and its removal each need a test. Closing after a lost focus is
 * delayed, so such tests wait with runUntil() or runOutDelays().
 */
#include "widgets/expressions/expression_text_field.h"

#include "ui_kit/theme.h"
#include "widgets/expressions/expression_style.h"
#include "expressions_fixture.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "support/fake_system_opener.h"
#include "utils/preferences.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ExpressionTextFieldTest : public ExpressionWidgetTest {
protected:
    // A field with the columns STATUS and AMOUNT and the functions ABS and AVERAGE, in the window.
    ExpressionTextField *addField(QList<ExpressionAction> actions = {}, std::optional<QString> initial = {})
    {
        ExpressionTextField::Config config;
        config.initialValue = std::move(initial);
        config.title = q("Condition");
        config.hintText = q("STATUS = 'ACTIVE'");
        config.helpText = q("Enter a condition");
        config.actions = std::move(actions);
        config.onChanged = [this](const QString &text) { changes.append(text); };
        auto *field = new ExpressionTextField(std::move(config), window.get());
        // The members are label, inserted text, type and description; functions insert their
        // parentheses, and the description may be absent. The list shows its matches in the order
        // given here, without sorting them.
        field->setSuggestions({
            {q("AMOUNT"), q("AMOUNT"), SuggestionType::column, q("Amount")},
            {q("STATUS"), q("STATUS"), SuggestionType::column, q("Status")},
            {q("ABS"), q("ABS()"), SuggestionType::function, q("Absolute value")},
            {q("AVERAGE"), q("AVERAGE()"), SuggestionType::function, std::nullopt},
        });
        layout->addWidget(field);
        return field;
    }

    static int cursorOf(const ExpressionTextField &field) { return field.textBox()->textCursor().position(); }

    QStringList changes;
};

TEST(SuggestionTypeTest, TextFormNamesTheValue)
{
    EXPECT_EQ(toString(SuggestionType::column), q("SuggestionType.column"));
    EXPECT_EQ(toString(SuggestionType::function), q("SuggestionType.function"));
}

TEST(ExpressionWordsTest, WordAtCursorRunsBackToTheLastDelimiter)
{
    // A word reaches from the last delimiter to the cursor, and text after the cursor is ignored:
    // "ABC" with the cursor at 1 gives "A". Blank, tab, "!" and "(" delimit, but "#", ".",
    // brackets and quotes do not, so "#CLIENT['BILLED_TO'].CI" stays one word from 4 to 27.
    // Directly after a delimiter the word is empty but present. A selection, or a position of -1,
    // gives no word at all.
    const struct {
        const char *text;
        int start;
        int end;
        int wordStart; // -1: no word
        const char *word;
    } cases[] = {
        {"STA", 3, 3, 0, "STA"},
        {"A + #PURCHASE.AMOUNT", 20, 20, 4, "#PURCHASE.AMOUNT"},
        {"SUM(#CLIENT['BILLED_TO'].CI", 27, 27, 4, "#CLIENT['BILLED_TO'].CI"},
        {"X > ", 4, 4, 4, ""},
        {"A\tB", 3, 3, 2, "B"},
        {"A!B", 3, 3, 2, "B"},
        {"ABC", 1, 1, 0, "A"},
        {"ABC", 0, 2, -1, nullptr},
        {"ABC", -1, -1, -1, nullptr},
    };
    for (const auto &c : cases) {
        const auto word = ExpressionTextField::wordAtCursor(q(c.text), c.start, c.end);
        SCOPED_TRACE(c.text);
        if (c.wordStart < 0) {
            EXPECT_FALSE(word.has_value());
            continue;
        }
        ASSERT_TRUE(word.has_value());
        EXPECT_EQ(word->start, c.wordStart);
        EXPECT_EQ(word->text, q(c.word));
    }
}

TEST(ExpressionWordsTest, AfterOperatorWhereAnOperandMayStart)
{
    // True at the start, after an operator, "(" or ",", and after the words AND, OR and NOT in
    // either case. The word must stand alone: "BRAND " only ends in AND, and "A.AND " names a
    // column after a dot. A blank after an operand gives false, as in "X ", while a line break or
    // a tab gives true.
    const struct {
        const char *text;
        bool after;
    } cases[] = {
        {"", true},          {"   ", true},        {"X > ", true},        {"X >", true},      {"ABS(", true},
        {"IF(A, ", true},    {"A\n", true},        {"A\t", true},         {"NOT ", true},     {"a and ", true},
        {"X > 1 Or ", true}, {"X ", false},        {"(A) ", false},       {"(A)", false},     {"BRAND ", false},
        {"A.AND ", false},   {"#S.OR ", false},    {"'X' ", false},       {"!", true},
    };
    for (const auto &c : cases) {
        const QString text = q(c.text);
        EXPECT_EQ(ExpressionTextField::isAfterOperator(text, int(text.size())), c.after) << c.text;
    }
}

TEST_F(ExpressionTextFieldTest, TypingAWordOffersTheSuggestionsItStartsAndAnExactSingleMatchCloses)
{
    auto *field = addField();
    showWindow();
    type(*field, q("STA"));
    EXPECT_EQ(field->shownSuggestionLabels(), QStringList{q("STATUS")});
    type(*field, q("TUS"));
    // The word now equals the one suggestion left, so there is nothing more to complete and the
    // list closes.
    EXPECT_FALSE(field->isSuggestionListOpen());
    EXPECT_EQ(changes.back(), q("STATUS"));
    EXPECT_EQ(changes.size(), 6);
}

TEST_F(ExpressionTextFieldTest, TheListOpensOnlyWhereAnOperandMayStart)
{
    const QStringList all = {q("AMOUNT"), q("STATUS"), q("ABS"), q("AVERAGE")};
    // The typed prefix is matched without regard to case, so "a" finds AMOUNT, ABS and AVERAGE. "X
    // " and "(X) " show nothing because an operand has just ended; "X > zz" shows nothing because
    // no label begins with zz.
    const struct {
        const char *typed;
        QStringList shown;
    } cases[] = {
        {"X ", {}},
        {"X > ", all},
        {"X > 1 and ", all},
        {"X > 1 AND a", {q("AMOUNT"), q("ABS"), q("AVERAGE")}},
        {"(X) ", {}},
        {"(X)   ", {}},
        {"NOT s", {q("STATUS")}},
        {"X > zz", {}},
    };
    auto *field = addField();
    showWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // One field serves all the cases, so the text of the previous case has to go before the
        // next is typed.
        field->textBox()->clear();
        type(*field, q(c.typed));
        EXPECT_EQ(field->shownSuggestionLabels(), c.shown);
        EXPECT_EQ(field->isSuggestionListOpen(), !c.shown.isEmpty());
    }
}

TEST_F(ExpressionTextFieldTest, NoListWithoutFocusOrWithoutSuggestions)
{
    auto *field = addField();
    auto *other = new QLineEdit(window.get());
    layout->addWidget(other);
    showWindow();
    other->setFocus();
    // "A" begins three suggestions, so it is the missing focus alone that keeps the list shut.
    field->textBox()->setPlainText(q("A"));
    EXPECT_FALSE(field->isSuggestionListOpen());
    field->setSuggestions({});
    type(*field, q("S"));
    EXPECT_FALSE(field->isSuggestionListOpen());
}

TEST_F(ExpressionTextFieldTest, TheListIsAChildOfTheWindowUnderTheBoxAndFollowsIt)
{
    auto *field = addField();
    showWindow();
    type(*field, q("A"));
    QListView *view = suggestionView();
    ASSERT_NE(view, nullptr);
    // The view sits in a frame, and that frame is the list that gets placed. It is a plain child
    // of the window and no popup of its own, and the box keeps the keyboard focus while it is
    // open.
    QWidget *list = view->parentWidget();
    EXPECT_EQ(list->parentWidget(), window.get());
    EXPECT_FALSE(list->isWindow());
    EXPECT_EQ(list->width(), 300);
    EXPECT_LE(list->height(), 200);
    const QPoint under = field->textBox()->mapTo(window.get(), QPoint(0, field->textBox()->height() + 4));
    EXPECT_EQ(list->pos(), under);
    EXPECT_TRUE(field->textBox()->hasFocus());

    layout->setContentsMargins(30, 80, 9, 9);
    const auto underBox = [&] { return field->textBox()->mapTo(window.get(), QPoint(0, field->textBox()->height() + 4)); };
    // Wait for the new margins to move the box first. Until then the list still matches the old
    // place, and the check after this one would pass without the list having followed.
    ASSERT_TRUE(runUntil([&] { return underBox() != under; }));
    EXPECT_TRUE(runUntil([&] { return list->pos() == underBox(); }));
}

TEST_F(ExpressionTextFieldTest, ChoosingAFunctionPutsTheCursorInsideItsParentheses)
{
    auto *field = addField();
    showWindow();
    type(*field, q("X > ab"));
    ASSERT_EQ(field->shownSuggestionLabels(), QStringList{q("ABS")});
    clickSuggestion(q("ABS"));
    EXPECT_EQ(field->text(), q("X > ABS()"));
    // The four characters of "X > " and the four of "ABS(" make 8, between the parentheses, ready
    // for the argument. The typed "ab" has been replaced and not merely completed.
    EXPECT_EQ(cursorOf(*field), 8);
    EXPECT_FALSE(field->isSuggestionListOpen());
    EXPECT_TRUE(field->textBox()->hasFocus());
    EXPECT_EQ(changes.back(), q("X > ABS()"));
}

TEST_F(ExpressionTextFieldTest, ChoosingAColumnPutsTheCursorAfterIt)
{
    auto *field = addField();
    showWindow();
    type(*field, q("am"));
    clickSuggestion(q("AMOUNT"));
    EXPECT_EQ(field->text(), q("AMOUNT"));
    EXPECT_EQ(cursorOf(*field), 6);
    type(*field, q(" > 1"));
    EXPECT_EQ(field->text(), q("AMOUNT > 1"));
}

TEST_F(ExpressionTextFieldTest, InsertionGoesToTheSelectionsBaseAndKeepsTheSelectedText)
{
    auto *field = addField({}, q("PRICE QUANTITY"));
    showWindow();
    // A fresh field inserts at the end of its text.
    field->insertAtCursor(q(" +"));
    EXPECT_EQ(field->text(), q("PRICE QUANTITY +"));

    QTextCursor selection = field->textBox()->textCursor();
    // The anchor is at 6, before QUANTITY, and the cursor at 14, behind it. The text goes in at 6
    // and the selected word survives, where typing would have replaced it. The cursor ends behind
    // the two inserted characters, at 8.
    selection.setPosition(6);
    selection.setPosition(14, QTextCursor::KeepAnchor);
    field->textBox()->setTextCursor(selection);
    field->insertAtCursor(q("* "));
    EXPECT_EQ(field->text(), q("PRICE * QUANTITY +"));
    EXPECT_EQ(cursorOf(*field), 8);
    EXPECT_TRUE(field->textBox()->hasFocus());
    EXPECT_EQ(changes, (QStringList{q("PRICE QUANTITY +"), q("PRICE * QUANTITY +")}));
}

TEST_F(ExpressionTextFieldTest, BadgeShowsNothingForBlankTextAWarningForErrorsAndValidOtherwise)
{
    auto *field = addField();
    showWindow();
    const auto *badge = find(*field, q("validationBadge"));
    const auto *icon = find<QLabel>(*field, q("validationIcon"));
    const auto *message = find<QLabel>(*field, q("validationMessage"));
    EXPECT_FALSE(badge->isVisible());

    field->setShowValidation(true);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_TRUE(icon->pixmap().isNull());
    EXPECT_EQ(message->text(), QString());
    EXPECT_TRUE(find(*field, q("validationHelp"))->isVisible());

    type(*field, q("  "));
    // Two blanks still count as empty, so there is no verdict; the X after them brings the icon
    // and the message.
    EXPECT_TRUE(icon->pixmap().isNull());
    type(*field, q("X"));
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(message->text(), q("Valid expression"));
    EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor::fromRgba(material::green700));

    field->setErrors({q("Unknown column : X"), q("second")});
    EXPECT_EQ(message->text(), q("Unknown column : X\nsecond"));
    EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor::fromRgba(material::amber900));

    useLanguage("fr");
    // Setting the errors again makes the badge build its message anew, this time in the language
    // chosen just before.
    field->setErrors({});
    EXPECT_EQ(message->text(), q("Expression valide"));
}

TEST_F(ExpressionTextFieldTest, HelpOpensTheManualsExpressionsPageInTheActiveLanguage)
{
    auto preferences = std::make_shared<MemoryPreferences>();
    // The settings are shared by the whole process, so the test puts its own preferences in and
    // resets them at its end. The fake opener records the addresses instead of starting a browser.
    ServiceSettings::setPreferences(preferences);
    ScopedFakeSystemOpener opener;
    auto *field = addField();
    field->setShowValidation(true);
    showWindow();
    auto *help = find<QToolButton>(*field, q("validationHelp"));
    EXPECT_FALSE(help->isEnabled());

    preferences->setString(q(ServiceSettings::kManualBaseUrlKey), q("https://manual.example.org/"));
    // The help button was disabled while no manual address was stored. Setting the errors
    // refreshes the badge, which then finds the address and enables the button.
    field->setErrors({});
    ASSERT_TRUE(help->isEnabled());
    QTest::mouseClick(help, Qt::LeftButton);
    useLanguage("fr");
    // No refresh comes between the change of language and this press, so the address is put
    // together at the press itself.
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_EQ(opener->opened, (QList<QUrl>{QUrl(q("https://manual.example.org/en/user-manual/expressions/")),
                                           QUrl(q("https://manual.example.org/fr/user-manual/expressions/"))}));
    ServiceSettings::resetForTesting();
}

TEST_F(ExpressionTextFieldTest, TheListClosesShortlyAfterTheFocusLeavesUnlessItComesBack)
{
    auto *field = addField();
    auto *other = new QLineEdit(window.get());
    layout->addWidget(other);
    showWindow();
    type(*field, q("A"));
    ASSERT_TRUE(field->isSuggestionListOpen());
    other->setFocus();
    // Losing the focus does not close the list at once; the close is delayed and is dropped if the
    // focus has returned by then.
    EXPECT_TRUE(field->isSuggestionListOpen());
    field->textBox()->setFocus();
    // The close that the focus's leaving started has run out and found the focus back.
    ASSERT_TRUE(runOutDelays());
    EXPECT_TRUE(field->isSuggestionListOpen());

    other->setFocus();
    EXPECT_TRUE(runUntil([&] { return !field->isSuggestionListOpen(); }));
}

TEST_F(ExpressionTextFieldTest, APressOutsideTheBoxAndTheListTakesTheFocusAway)
{
    auto *field = addField();
    auto *note = new QLabel(q("somewhere else"), window.get());
    note->setObjectName(q("note"));
    layout->addWidget(note);
    showWindow();
    type(*field, q("A"));
    // The list's own margin, beside its entries.
    QTest::mouseClick(suggestionView()->parentWidget(), Qt::LeftButton, {}, QPoint(150, 1));
    EXPECT_TRUE(field->textBox()->hasFocus());
    // A QLabel does not take the focus when clicked, so the box loses it only because the field
    // itself reacts to presses elsewhere in the window.
    QTest::mouseClick(note, Qt::LeftButton);
    EXPECT_FALSE(field->textBox()->hasFocus());
    EXPECT_TRUE(runUntil([&] { return !field->isSuggestionListOpen(); }));
}

TEST_F(ExpressionTextFieldTest, DestroyingTheFieldWithItsListOpenRemovesTheList)
{
    auto *field = addField();
    showWindow();
    type(*field, q("A"));
    ASSERT_NE(suggestionView(), nullptr);
    // The list belongs to the window, so deleting the field does not delete it through Qt's parent
    // rule; the field has to see to that. Sending the deferred deletes afterwards lets a
    // deleteLater() take effect before the search.
    delete field;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QWidget *>(q("expressionSuggestions")), nullptr);
    // The delayed steps that were started run out and find no field.
    EXPECT_TRUE(runOutDelays());
}

TEST_F(ExpressionTextFieldTest, ScrolledWhollyOutOfItsAreaTheBoxLosesTheFocus)
{
    auto *area = new QScrollArea(window.get());
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    ExpressionTextField::Config config;
    // Built by hand because the field must live inside the scrolled content and not directly in
    // the window. The default config has no callbacks, and the spacing below gives the area room
    // to scroll.
    auto *field = new ExpressionTextField(config, content);
    column->addWidget(field);
    column->addSpacing(2000);
    area->setWidget(content);
    layout->addWidget(area);
    showWindow();
    type(*field, q("X"));
    // Scrolled by 20 the box is still partly in view and keeps the focus; at 1000 it is wholly
    // outside and loses it.
    area->verticalScrollBar()->setValue(20);
    EXPECT_TRUE(field->textBox()->hasFocus());
    area->verticalScrollBar()->setValue(1000);
    EXPECT_FALSE(field->textBox()->hasFocus());
}

TEST_F(ExpressionTextFieldTest, ActionsShowLabelsInWideWindowsAndIconsWithTooltipsInNarrowOnes)
{
    int pressed = 0;
    QStringList chosen;
    // An action either runs its callback when pressed or, with that one empty, opens a menu: the
    // next member supplies the entries, and the last receives the chosen value. The lambdas write
    // to locals of this test, so no action may run after it returns.
    ExpressionAction press{expression_style::plusSymbol, q("Operator"), [&] { ++pressed; }};
    ExpressionAction menu{expression_style::tableSymbol, q("Column"), {},
                          [] { return QList<ExpressionMenuItem>{{q("B"), q("B"), q("Second")}, {q("A"), q("A"), {}}}; },
                          [&](const QString &value) { chosen.append(value); }};
    auto *field = addField({menu, press});
    showWindow();
    auto *menuButton = find<QToolButton>(*field, q("expressionAction_0"));
    auto *pressButton = find<QToolButton>(*field, q("expressionAction_1"));
    EXPECT_EQ(pressButton->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(pressButton->text(), q("Operator"));
    EXPECT_EQ(pressButton->toolTip(), q("Operator"));
    QTest::mouseClick(pressButton, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);

    QTest::mouseClick(menuButton, Qt::LeftButton);
    QMenu *popup = nullptr;
    ASSERT_TRUE(runUntil([&] { return (popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
    auto *entry = popup->findChild<QWidget *>(q("menuEntry_B"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->height(), 48);
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_EQ(chosen, QStringList{q("B")});
    EXPECT_TRUE(runUntil([] { return QApplication::activePopupWidget() == nullptr; }));

    // At this width the labels give way to icons, and the tooltip is what still names the action.
    // The style changes only once the resize has been handled, hence the wait.
    window->resize(500, 600);
    ASSERT_TRUE(runUntil([&] { return pressButton->toolButtonStyle() == Qt::ToolButtonIconOnly; }));
    EXPECT_EQ(menuButton->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(menuButton->toolTip(), q("Column"));
    QTest::mouseClick(pressButton, Qt::LeftButton);
    EXPECT_EQ(pressed, 2);
}

TEST_F(ExpressionTextFieldTest, TheBoxIsTwoLinesHighWithItsHintTitleAndHelp)
{
    auto *field = addField();
    showWindow();
    QPlainTextEdit *box = field->textBox();
    EXPECT_EQ(box->placeholderText(), q("STATUS = 'ACTIVE'"));
    EXPECT_EQ(find<QLabel>(*field, q("expressionTitle"))->text(), q("Condition"));
    EXPECT_EQ(find<QLabel>(*field, q("expressionHelp"))->text(), q("Enter a condition"));
    const int line = box->fontMetrics().lineSpacing();
    // The document's margin lies above and below the text, so twice that margin is taken off the
    // viewport before the height is compared. The bounds ask for room for two full lines but not
    // for a third.
    const int text = box->viewport()->height() - int(2 * box->document()->documentMargin());
    EXPECT_GE(text, 2 * line);
    EXPECT_LT(text, 3 * line);
    const int height = box->height();
    type(*field, q("A"));
    for (const char *line : {"B", "C"}) {
        QTest::keyClick(box, Qt::Key_Return);
        type(*field, q(line));
    }
    EXPECT_EQ(field->text(), q("A\nB\nC"));
    // Lets a pending layout pass run first, so a box that grew with its third line would be caught
    // by the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->height(), height);
}

} // namespace
