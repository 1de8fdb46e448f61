// The record form's header as a person uses it: the row actions following the typed texts, the
// newest refresh winning, the done toggle, the computed values of virtual columns, the views
// menu, the delete button with its undo or its confirmation, and what a user without the edit
// right sees.

#include "forms/form_route_fixture.h"

#include "model/file_update.h"
#include "store/front/front_store_access.h"
#include "support/fake_system_opener.h"
#include "support/scoped_translated_errors.h"
#include "support/screenshot.h"
#include "ui_kit/confirm_dialog.h"
#include "widgets/cancel_remove_controller.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kOrders2 = QStringLiteral("Orders");
const QString kClients2 = QStringLiteral("Clients");
const QString kPayments = QStringLiteral("Payments");
const QString kChores = QStringLiteral("Chores");

// A reference wins over the type: column("Client", {}, {}, kClients2) passes an empty type and
// still becomes a reference column. The name also serves as the label, and the name "ID" alone
// turns on the first flag after the reference, so each sheet's key column must be called ID.
PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                  TypeSpecificSettings settings = TypeSpecificDescriptor{}, const QString &reference = {},
                                  bool protectsReferenced = false)
{
    PersistentColumnOptions options;
    // Set on the Order column of Payments alone. It is what refuses the deletion of order o2,
    // while client c1 can be deleted although o1 refers to it.
    options.preventRemoveIfReferenced = protectsReferenced;
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), settings, name,
                                      reference, name == QLatin1String("ID"), false, false, false, options);
}

// Keys each column by its own name, so that the key and the descriptor cannot differ.
PersistentColumns columns(std::initializer_list<PersistentColumnDescriptor> list)
{
    PersistentColumns result;
    for (const auto &each : list)
        result.insert({each.name, each});
    return result;
}

// Clients; their orders, with a date-time done column, an e-mail action on a stored column and a
// map action on a computed one, computed values shown in forms (one without a label); payments that protect the order they refer to; chores with a
// date-only done column and no action.
MetaDatas headerStructure()
{
    MetaDatas metadata;
    // The third value names the column of the listed sheet that points back at the row: Client for
    // the orders of a client, Order for the payments of an order.
    const auto orderView = FormDescriptor{kOrders2, qs("Orders of the client"), qs("Client"), {}, {qs("ID"), qs("CITY")}};
    metadata.sheets.insert({kClients2, SheetDescriptor::fromUserValues(
                                           kClients2, columns({column(qs("ID")), column(qs("NAME")), column(qs("EMAIL"))}),
                                           {}, {orderView}, QString(), {qs("NAME")})});
    // TOTAL shows both the computing and the format: an amount of 12.5 gives 25, displayed as
    // "25.00".
    VirtualColumns computed;
    computed.insert({qs("TOTAL"), VirtualColumnDescriptor(qs("TOTAL"), column_type::number(),
                                                          NumberFormatDescriptor{qs("0.00")}, qs("Total"), {},
                                                          std::nullopt, qs("AMOUNT * 2"))});
    // The formula yields a client's key, such as c1; being a reference column, it is displayed as
    // that client's NAME, "Ann".
    computed.insert({qs("OWNER"), VirtualColumnDescriptor(qs("OWNER"), column_type::reference(), TypeSpecificDescriptor{},
                                                          qs("Owner"), kClients2, std::nullopt, qs("Client"))});
    // It has no label, so its line in the form falls back on the column's name, STATE.
    computed.insert({qs("STATE"), VirtualColumnDescriptor(qs("STATE"), column_type::string(), TypeSpecificDescriptor{},
                                                          QString(), {}, std::nullopt, qs("IF(HASVALUE(DONE), 'closed', 'open')"))});
    // Copies DONE, so it is empty on an open order and takes the stamp once the row is done. With
    // STATE, it reveals whether the computed values were reloaded after the toggle.
    computed.insert({qs("CLOSED"), VirtualColumnDescriptor(qs("CLOSED"), column_type::string(), TypeSpecificDescriptor{},
                                                           qs("Closed on"), {}, std::nullopt, qs("DONE"))});
    // Copies CITY for the map action and is left out of formVirtualColumns below: it is loaded
    // with the others but has no line in the box.
    computed.insert({qs("PLACE"), VirtualColumnDescriptor(qs("PLACE"), column_type::string(), TypeSpecificDescriptor{},
                                                          qs("Place"), {}, std::nullopt, qs("CITY"))});
    SheetOptionalParts orderParts;
    orderParts.doneColumn = qs("DONE");
    // The order here is the order of the buttons: the tests take the e-mail button at index 0 and
    // the map at index 1.
    orderParts.actions = {ActionDescriptor{ActionType::email, qs("EMAIL")},
                          ActionDescriptor{ActionType::mapAddress, qs("PLACE")}};
    orderParts.formVirtualColumns = {qs("TOTAL"), qs("OWNER"), qs("STATE"), qs("CLOSED")};
    const auto paymentView = FormDescriptor{kPayments, qs("Payments of the order"), qs("Order"), {}, {qs("ID"), qs("PAID")}};
    // The "true" in the date settings of DONE makes its stamp carry a time, where the default
    // settings of DUE in Chores give a bare date. The rows published in openHeaderShop follow this
    // order of columns.
    metadata.sheets.insert(
        {kOrders2, SheetDescriptor::fromUserValues(
                       kOrders2,
                       columns({column(qs("ID")), column(qs("CITY")), column(qs("EMAIL")),
                                column(qs("Client"), {}, {}, kClients2),
                                column(qs("AMOUNT"), column_type::number(), NumberFormatDescriptor{}),
                                column(qs("DONE"), column_type::date(), DateSpecificDescriptor{{}, true, false})}),
                       computed, {paymentView}, QString(), {qs("CITY")}, orderParts)});
    // The last argument of the Order column protects the order that a payment refers to.
    metadata.sheets.insert(
        {kPayments, SheetDescriptor::fromUserValues(
                        kPayments,
                        columns({column(qs("ID")), column(qs("Order"), {}, {}, kOrders2, true), column(qs("PAID"))}),
                        {}, {}, QString(), {qs("ID")})});
    // Chores has a done column but no action, view or computed column, so its form exercises the
    // toggle by itself.
    SheetOptionalParts choreParts;
    choreParts.doneColumn = qs("DUE");
    metadata.sheets.insert(
        {kChores, SheetDescriptor::fromUserValues(
                      kChores,
                      columns({column(qs("ID")), column(qs("TITLE")),
                               column(qs("DUE"), column_type::date(), DateSpecificDescriptor{})}),
                      {}, {}, QString(), {qs("TITLE")}, choreParts)});
    metadata.views = {FormDescriptor{kOrders2, qs("All orders"), {}, {}, {qs("ID"), qs("CITY")}}};
    return metadata;
}

// An action resolver that holds the answers for one column until the test releases the refresh
// ("batch") that asked; the other columns answer at once.
struct HeldResolver {
    // One held answer. The list and the suspended coroutine share it, so it lasts as long as
    // either needs it.
    struct Call {
        OneShotEvent release;
        int batch = 0;
        bool answered = false;
    };

    // Puts itself in front of the form's present resolver, which it keeps for the real answers.
    // The lambda holds a pointer to this object, so the form must not ask for a refresh once the
    // object is gone.
    void install(MyCustomForm *form, const QString &heldColumn)
    {
        const MyCustomForm::ActionResolver inner = inspectForm(form).actionResolver();
        inspectForm(form).setActionResolver([this, inner, heldColumn](ActionDescriptor action) {
            if (action.column != heldColumn)
                return inner(std::move(action));
            auto call = std::make_shared<Call>();
            // The number is copied when the question is asked, so a later change of "batch" marks
            // later calls only.
            call->batch = batch;
            calls.push_back(call);
            return answer(inner(std::move(action)), call);
        });
    }
    // True as well when the batch made no call at all, so the test first waits for callsOf() to
    // show that the refresh has asked.
    bool answered(int of) const
    {
        return std::all_of(calls.begin(), calls.end(), [of](const auto &call) { return call->batch != of || call->answered; });
    }
    int callsOf(int of) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [of](const auto &call) { return call->batch == of; }));
    }
    // Frees the calls made so far; one that joins the same batch afterwards stays held until the
    // next release.
    void release(int of)
    {
        for (const auto &call : calls)
            if (call->batch == of)
                call->release.fire();
    }

    // The test sets this before it lets the next refresh start.
    int batch = 1;
    std::vector<std::shared_ptr<Call>> calls;

private:
    // A static coroutine with parameters by value: its frame owns the task and the call, and
    // nothing depends on the lambda that started it. The real answer is obtained first and only
    // its delivery is held, so an old refresh ends late with its old text.
    static QCoro::Task<QString> answer(QCoro::Task<QString> inner, std::shared_ptr<Call> call)
    {
        QString text = co_await inner;
        co_await call->release.wait();
        // Set just before the text is returned, so the form has not yet handled the answer when
        // answered() turns true.
        call->answered = true;
        co_return text;
    }
};

class FormHeaderTest : public FormRouteTest {
protected:
    // Each row has its part. Order o1 is open and has no e-mail address; o2 is done and protected
    // by payment pay1; o'3 has a quote in its key. Chore h1 is still to do and h2 is done.
    void openHeaderShop(const QString &role = qs("OWNER"))
    {
        publish(headerStructure(),
                {{kClients2, {{qs("c1"), qs("Ann"), qs("ann@example.com")}, {qs("c2"), qs("Bob"), {}}}},
                 {kOrders2,
                  {{qs("o1"), qs("Paris"), {}, qs("c1"), qs("12.5"), {}},
                   {qs("o2"), qs("Lyon"), qs("bob@example.com"), qs("c2"), qs("7"), qs("2026-01-05 10:00")},
                   {qs("o'3"), qs("Quote"), {}, qs("c2"), qs("3"), {}}}},
                 {kPayments, {{qs("pay1"), qs("o2"), qs("yes")}}},
                 {kChores, {{qs("h1"), qs("Sweep"), {}}, {qs("h2"), qs("Dust"), qs("2026-01-02")}}}});
        openSpreadsheet(role);
    }

    // The form page of the row, settled, its first loads of computed values and actions done.
    FormRoute *openRow(const QString &sheet, std::optional<QString> key, bool editMode,
                       std::shared_ptr<CancelRemoveController> controller = {})
    {
        // Without a controller the form has no undo to offer, and its delete button asks for
        // confirmation instead. A page that fails to open comes back as null for the caller to
        // assert on.
        FormRouteParams params = formParams(front, sheet, std::move(key), editMode);
        params.cancelRemove = std::move(controller);
        FormRoute *page = openForm(params);
        if (!page)
            return nullptr;
        settleHeader(page->form());
        return page;
    }
    // Values count as loaded when the row id kept with them equals the form's own id. A form
    // without computed columns or without actions is settled on that side at once, and a new row
    // is not waited for.
    static void settleHeader(MyCustomForm *form)
    {
        if (form->isNewRow())
            return;
        EXPECT_TRUE(runUntil([&] {
            const bool computed = form->virtualColumnsToLoad().isEmpty() || inspectForm(form).virtualValuesRowId() == inspectForm(form).itemId();
            const bool actions = inspectForm(form).actions().isEmpty() || inspectForm(form).actionValuesRowId() == inspectForm(form).itemId();
            return computed && actions;
        }));
        processPostedEvents();
    }

    // QList::value() gives null for an index out of range, and enabled() takes null as "not
    // enabled", so a missing button fails a check instead of crashing the test.
    static QToolButton *actionButton(MyCustomForm *form, int index) { return inspectForm(form).actionButtons().value(index); }
    static bool enabled(QToolButton *button) { return button && button->isVisible() && button->isEnabled(); }
    // The computed values' lines: label, then value.
    static QList<std::pair<QString, QString>> computedLines(MyCustomForm *form)
    {
        // Labels and values are matched by position: the first label goes with the first value,
        // and one left without a partner is dropped. A form without the box gives an empty list.
        QList<std::pair<QString, QString>> lines;
        if (!inspectForm(form).computedValuesBox())
            return lines;
        const auto labels = inspectForm(form).computedValuesBox()->findChildren<QLabel *>(qs("computedLabel"));
        const auto values = inspectForm(form).computedValuesBox()->findChildren<QLabel *>(qs("computedValue"));
        for (int i = 0; i < labels.size() && i < values.size(); ++i)
            lines.append({labels.at(i)->text(), values.at(i)->text()});
        return lines;
    }
    // Clears and types with real key events, so the field reacts as it does to a person. A column
    // without an editor fails with its name.
    static void typeInto(FormRoute *page, const QString &column, const QString &text)
    {
        QLineEdit *editor = lineEditor(page, column);
        ASSERT_NE(editor, nullptr) << column.toStdString();
        editor->setFocus();
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, text);
    }

    // The changes recorded by the local store. Tests compare its length before and after a step to
    // tell whether anything was written.
    QList<FileUpdate> journal() const { return runTask(FrontStoreAccess::store(*front)->filesStore()->loadSheetUpdates()); }
    // Looks in the rows that the application holds, where serviceKeys() looks at the service's
    // side.
    bool rowCached(const QString &sheet, const QString &key) const
    {
        return runTask(front->getDatas(sheet))->getIndiceByPrimaryKey(key).has_value();
    }
    QPushButton *undoButton() const { return SnackBar::of(window.get())->findChild<QPushButton *>(qs("snackBarAction")); }
    // Runs a whole synchronization and waits for its end, so that what the service holds can be
    // checked straight after.
    void syncPass() const { runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop)); }
};

} // namespace

TEST_F(FormHeaderTest, ActionsFollowTheTypedTextsOnceTheFieldsRestAndAGreyOneIgnoresTaps)
{
    openHeaderShop();
    // Keeps the addresses the form asks to open in a list, which the checks below read.
    ScopedFakeSystemOpener opener;
    FormRoute *page = openRow(kOrders2, qs("o1"), false);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    ASSERT_EQ(inspectForm(form).actionButtons().size(), 2);

    // View mode: the e-mail column is empty, the map's computed column holds the note.
    QToolButton *email = actionButton(form, 0);
    QToolButton *map = actionButton(form, 1);
    EXPECT_EQ(email->size(), QSize(MyCustomForm::kButtonSize, MyCustomForm::kButtonSize));
    EXPECT_EQ(email->toolTip(), qs("Email"));
    EXPECT_EQ(map->toolTip(), qs("Map (Address)"));
    // Order o1 has no e-mail address, so there is nothing to act on; its city gives the map an
    // address.
    EXPECT_FALSE(enabled(email));
    EXPECT_TRUE(enabled(map));
    EXPECT_EQ(inspectForm(form).actionValues().at(qs("PLACE")), qs("Paris"));
    ASSERT_NE(inspectForm(form).doneButton(), nullptr);
    EXPECT_TRUE(inspectForm(form).doneButton()->isVisible());
    expectScreenshot(window.get(), qs("form-header-actions"));

    QTest::mouseClick(email, Qt::LeftButton);
    // Lets any work queued by the click run, so that an opening that came late would be seen.
    processPostedEvents();
    EXPECT_TRUE(opener->opened.isEmpty());

    // Taken once the page has settled: from here on the delay before a refresh runs out only
    // through advance().
    ManualClock clock;
    QTest::mouseClick(inspectForm(form).editButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return form->editMode() && lineEditor(page, qs("EMAIL")); }));
    typeInto(page, qs("EMAIL"), qs("ann@example.co"));
    // Still grey until the fields have rested for the whole delay after the last keystroke.
    clock.advance(MyCustomForm::kFieldRefreshDelay - std::chrono::milliseconds(1));
    processPostedEvents();
    EXPECT_FALSE(enabled(email));
    // This last letter starts the wait again. At the next check nearly two delays have passed
    // since the address was typed, but one millisecond is still missing since this letter.
    QTest::keyClicks(lineEditor(page, qs("EMAIL")), qs("m"));
    clock.advance(MyCustomForm::kFieldRefreshDelay - std::chrono::milliseconds(1));
    processPostedEvents();
    EXPECT_FALSE(enabled(email));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(runUntil([&] { return enabled(email); }));
    QTest::mouseClick(email, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 1; }));
    // The final "m" is in the address, so the refresh read the text as it stood at the end of the
    // wait.
    EXPECT_EQ(opener->opened.at(0).toString(), qs("mailto:ann@example.com"));

    // The computed column acts on the note being typed, not on the stored one.
    typeInto(page, qs("CITY"), qs("Rome"));
    clock.advance(MyCustomForm::kFieldRefreshDelay);
    // PLACE is computed from CITY, so this shows that the formula was given the typed city.
    ASSERT_TRUE(runUntil([&] { return inspectForm(form).actionValues().at(qs("PLACE")) == qs("Rome"); }));
    QTest::mouseClick(map, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 2; }));
    EXPECT_TRUE(opener->opened.at(1).toString().endsWith(qs("/maps/search/?api=1&query=Rome")))
        << opener->opened.at(1).toString().toStdString();
    // The stored row still says Paris: resolving an action from typed text must not save that
    // text.
    EXPECT_EQ(runTask(front->getDatas(kOrders2))->getDataByPrimaryKey(qs("o1"))->value(qs("CITY"))->text(), qs("Paris"));
}

// Typing schedules a refresh, the form is destroyed before it falls due, and the count of
// questions must stay at zero when its time comes.
TEST_F(FormHeaderTest, ARefreshDueAfterTheFormIsGoneDoesNothing)
{
    openHeaderShop();
    FormRoute *page = openRow(kOrders2, qs("o1"), true);
    ASSERT_NE(page, nullptr);
    // Shared with the resolver, which belongs to the form, so the count can still be read once the
    // form is destroyed.
    auto asked = std::make_shared<int>(0);
    const MyCustomForm::ActionResolver inner = inspectForm(page->form()).actionResolver();
    inspectForm(page->form()).setActionResolver([asked, inner](ActionDescriptor action) {
        ++*asked;
        return inner(std::move(action));
    });
    ManualClock clock;
    typeInto(page, qs("EMAIL"), qs("x@example.com"));
    // QPointer turns null when the form is destroyed, so the wait below ends with its real
    // destruction and not with its mere disappearance from the screen.
    QPointer<MyCustomForm> form = page->form();
    // pop() leaves without the unsaved-changes question that the back key raises.
    window->navigator()->pop();
    ASSERT_TRUE(runUntil([&] { return !form; }));
    // Well past the moment when the refresh was due.
    clock.advance(MyCustomForm::kFieldRefreshDelay * 2);
    processPostedEvents();
    EXPECT_EQ(*asked, 0);
}

TEST_F(FormHeaderTest, ASheetWithoutActionsNorDoneColumnSchedulesNoRefresh)
{
    openHeaderShop();
    FormRoute *page = openRow(kClients2, qs("c1"), true);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(inspectForm(page->form()).actionButtons().isEmpty());
    EXPECT_EQ(inspectForm(page->form()).doneButton(), nullptr);
    // A count of the delays started so far, read just before typing. It must be the same
    // afterwards: a form with nothing to refresh should not even start a wait.
    const quint64 delays = DelayClock::started();
    typeInto(page, qs("NAME"), qs("Anna"));
    processPostedEvents();
    EXPECT_EQ(DelayClock::started(), delays);
}

TEST_F(FormHeaderTest, TheNewestActionRefreshWinsWhateverOrderTheyEndIn)
{
    openHeaderShop();
    FormRoute *page = openRow(kOrders2, qs("o1"), true);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    HeldResolver held;
    // EMAIL alone is held; the map's column answers at once, as it normally does.
    held.install(form, qs("EMAIL"));
    ManualClock clock;

    typeInto(page, qs("EMAIL"), qs("old@example.com"));
    clock.advance(MyCustomForm::kFieldRefreshDelay);
    // The first refresh must have asked before the batch number changes, or its call would be
    // counted in the second batch.
    ASSERT_TRUE(runUntil([&] { return held.callsOf(1) == 1; }));
    // The address is replaced while the first refresh is still resolving.
    held.batch = 2;
    typeInto(page, qs("EMAIL"), qs("new@example.com"));
    clock.advance(MyCustomForm::kFieldRefreshDelay);
    ASSERT_TRUE(runUntil([&] { return held.callsOf(2) == 1; }));

    // The answers are freed in reverse order, the newer one first.
    held.release(2);
    ASSERT_TRUE(runUntil([&] { return inspectForm(form).actionValues().at(qs("EMAIL")) == qs("new@example.com"); }));
    EXPECT_EQ(inspectForm(form).actionValues().at(qs("PLACE")), qs("Paris"));
    // The older refresh ends last: its address stays out.
    held.release(1);
    ASSERT_TRUE(runUntil([&] { return held.answered(1); }));
    // answered() turns true before the form has dealt with the text, so the form is given time to
    // apply it wrongly before the check.
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(inspectForm(form).actionValues().at(qs("EMAIL")), qs("new@example.com"));
    EXPECT_TRUE(enabled(actionButton(form, 0)));
}

namespace {

// One starting state of the toggle. The pattern does double duty: it describes the expected stamp
// and, when empty, says that the row starts out done.
struct DoneCase {
    const char *name;
    QString sheet;
    QString key;
    bool editMode;
    // The text written: a date pattern, or empty for a cleared column.
    QString pattern;
};

class FormDoneTest : public FormHeaderTest, public ::testing::WithParamInterface<DoneCase> {};

} // namespace

TEST_P(FormDoneTest, TheToggleStampsOrClearsTheDoneColumn)
{
    const DoneCase &c = GetParam();
    openHeaderShop();
    FormRoute *page = openRow(c.sheet, c.key, c.editMode);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    ASSERT_NE(inspectForm(form).doneButton(), nullptr);
    // A case that expects an empty column must start from a done row, so the starting state
    // follows from the pattern.
    const bool wasDone = c.pattern.isEmpty();
    EXPECT_EQ(form->rowIsDone(), wasDone);
    EXPECT_EQ(inspectForm(form).doneButton()->toolTip(), QString());
    // DONE for the orders, DUE for the chores.
    const QString column = inspectForm(form).doneColumn();
    const int records = int(journal().size());

    QTest::mouseClick(inspectForm(form).doneButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return form->rowIsDone() != wasDone; }));
    // Lets the write and the reload that follow the click finish before anything is read.
    runUntilIdle();
    const QString today = QDate::currentDate().toString(qs("yyyy-MM-dd"));
    const QString written = inspectForm(form).values().at(column).text();
    if (wasDone) {
        EXPECT_EQ(written, QString());
    } else {
        EXPECT_TRUE(written.startsWith(today)) << written.toStdString();
        // The whole text must match, so a date column stamped with a time fails: "2026-01-05
        // 10:00" does not fit the pattern of a bare date.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.pattern)).match(written).hasMatch())
            << written.toStdString();
    }
    EXPECT_EQ(inspectForm(form).doneButton()->property("done").toBool(), !wasDone);

    if (c.editMode) {
        // Only the field: nothing is written until the form is saved.
        EXPECT_EQ(journal().size(), records);
        // The editor shows the value in the form a user enters it, which may differ from the
        // stored text.
        EXPECT_EQ(lineEditor(page, column)->text(), inspectForm(form).values().at(column).getUserEnteredValue());
        EXPECT_NE(form->textController(column)->text(), inspectForm(form).initialTexts().at(column));
        // Leaving asks about the unsaved change.
        EXPECT_TRUE(form->hasUnsavedChanges());
        // Alt+Left goes back as the back button does; cancelling the question must leave the same
        // page on top.
        QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
        QDialog *dialog = waitDialog("confirmDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Unsaved changes"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
        ASSERT_TRUE(dialogsGone());
        EXPECT_EQ(window->navigator()->topPage(), page);
        // The edit cases end here, since the rest concerns a change written at once.
        return;
    }
    // View mode: written at once, the computed values reloaded, nothing left unsaved.
    const QList<FileUpdate> after = journal();
    // Exactly one record for the click, a "modify" of the toggled row.
    ASSERT_EQ(after.size(), records + 1);
    EXPECT_EQ(after.last().action, qs("modify"));
    EXPECT_EQ(after.last().datas.at(column), written);
    EXPECT_EQ(after.last().datas.at(qs("ID")), c.key);
    // The starting texts move along with the write; otherwise the form would take its own stamp
    // for an unsaved change.
    EXPECT_EQ(inspectForm(form).initialTexts().at(column), inspectForm(form).values().at(column).getUserEnteredValue());
    EXPECT_EQ(shownText(page, column), inspectForm(form).values().at(column).getFormattedValue().text);
    // Only the orders have computed values. Both lines depend on DONE: for o2, cleared, "Closed
    // on" becomes empty and STATE goes from "closed" to "open".
    if (c.sheet == kOrders2) {
        EXPECT_TRUE(computedLines(form).contains({qs("Closed on"), written}));
        EXPECT_TRUE(computedLines(form).contains({qs("STATE"), wasDone ? qs("open") : qs("closed")}));
        if (!wasDone)
            expectScreenshot(window.get(), qs("form-done"));
    }
}

// Orders are toggled in view mode with date and time, chores in edit mode with a bare date, each
// from an open and from a done row. The names end up in the test names, where GoogleTest wants
// them unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormDoneTest,
    ::testing::Values(DoneCase{"viewDateTime", kOrders2, qs("o1"), false, qs("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}")},
                      DoneCase{"viewDoneRowCleared", kOrders2, qs("o2"), false, QString()},
                      DoneCase{"editDate", kChores, qs("h1"), true, qs("\\d{4}-\\d{2}-\\d{2}")},
                      DoneCase{"editDoneRowCleared", kChores, qs("h2"), true, QString()}),
    [](const ::testing::TestParamInfo<DoneCase> &info) { return std::string(info.param.name); });

TEST_F(FormHeaderTest, TheComputedValuesBoxShowsReferenceLabelsFormattedNumbersAndTexts)
{
    openHeaderShop();
    FormRoute *page = openRow(kOrders2, qs("o1"), false);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    // Five columns are loaded but four are displayed: PLACE is there for the map action.
    EXPECT_EQ(form->virtualColumnsToLoad(), (QStringList{qs("TOTAL"), qs("OWNER"), qs("STATE"), qs("CLOSED"), qs("PLACE")}));
    ASSERT_NE(inspectForm(form).computedValuesBox(), nullptr);
    EXPECT_TRUE(inspectForm(form).computedValuesBox()->isVisible());
    // Order o1 belongs to c1, hence "Ann", and its amount of 12.5 doubles to 25.00. It is not
    // done, so "Closed on" keeps its line with an empty value.
    const QList<std::pair<QString, QString>> expected = {
        {qs("Total"), qs("25.00")}, {qs("Owner"), qs("Ann")}, {qs("STATE"), qs("open")}, {qs("Closed on"), QString()}};
    EXPECT_EQ(computedLines(form), expected);
    EXPECT_EQ(inspectForm(form).virtualReferenceLabels().at(qs("OWNER")), qs("Ann"));

    // A key holding a quote.
    window->navigator()->pop();
    // The quote in o'3 must reach the row unharmed: its amount of 3 gives 6.00 and its client c2
    // gives "Bob".
    page = openRow(kOrders2, qs("o'3"), false);
    ASSERT_NE(page, nullptr);
    const QList<std::pair<QString, QString>> quoted = {
        {qs("Total"), qs("6.00")}, {qs("Owner"), qs("Bob")}, {qs("STATE"), qs("open")}, {qs("Closed on"), QString()}};
    EXPECT_EQ(computedLines(page->form()), quoted);

    // A new row has none.
    window->navigator()->pop();
    page = openRow(kOrders2, std::nullopt, true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(inspectForm(page->form()).computedValuesBox(), nullptr);
    // Nor is there anything to delete before the first save.
    EXPECT_EQ(inspectForm(page->form()).deleteButton(), nullptr);
}

TEST_F(FormHeaderTest, AViewOfAnExistingRowOpensItsListUnderTheRow)
{
    openHeaderShop();
    // Registered before the menu entry is chosen, since the form then has to open a list page.
    ListRoute::registerPageFactory();
    FormRoute *page = openRow(kOrders2, qs("o'3"), false);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    ASSERT_NE(inspectForm(form).viewsButton(), nullptr);
    QTest::mouseClick(inspectForm(form).viewsButton(), Qt::LeftButton);
    QMenu *menu = inspectForm(form).viewsMenu();
    // The entry's position is read from the menu once it is on screen.
    ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }));
    ASSERT_EQ(menu->actions().size(), 1);
    QAction *entry = menu->actions().at(0);
    EXPECT_EQ(entry->text(), qs("Payments of the order"));
    EXPECT_EQ(menu->actionGeometry(entry).height(), 48);
    saveScreenshot(menu, qs("form-views-menu"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());

    QPointer<ListRoute> list;
    ASSERT_TRUE(runUntil([&] {
        // The top page is read again at each turn: it is still the form at first, for which the
        // cast gives null, and then a list that has yet to load.
        list = qobject_cast<ListRoute *>(window->navigator()->topPage());
        return list && list->list()->loaded();
    }));
    EXPECT_EQ(list->params().title, qs("Payments of the order"));
    EXPECT_EQ(list->params().parentSheet, kOrders2);
    EXPECT_EQ(list->params().viewIndex, 0);
    // The context carries the sheet and key of the row, quote included, which ties the list to
    // this order.
    EXPECT_EQ(list->params().context, Context(kOrders2, qs("o'3")));
    EXPECT_EQ(list->params().store, front);
    // The list lies over the form, which stays open beneath it; going back must find the very same
    // page.
    EXPECT_EQ(window->navigator()->pages().size(), 2);

    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));
}

TEST_F(FormHeaderTest, DeletingFromAListOpenedFormAnnouncesItOnTheListAndUndoBringsTheRowBack)
{
    openHeaderShop();
    // A window long enough for a loaded machine to press Undo in it.
    ScopedTimeFactor factor(1);
    // The form is opened from a list here, so that it receives the list's controller and the undo
    // is offered on the list.
    ListRoute *list = openList(0, qs("All orders"));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(rowOf(list, qs("o1")), 0);
    tapRow(list, rowOf(list, qs("o1")));
    FormRoute *page = topFormPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->params().itemId, qs("o1"));
    EXPECT_EQ(page->params().cancelRemove, list->list()->cancelRemove());
    settleHeader(page->form());
    // Counted before the deletion, to be compared after the undo and a synchronization.
    const int sent = batchesSent();
    QTest::mouseClick(inspectForm(page->form()).deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == list; }));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted") && rowOf(list, qs("o1")) < 0; }))
        << snackText().toStdString() << " " << keysShown(list).join(qs(",")).toStdString();
    // With an undo to offer, the deletion goes ahead without a question.
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_TRUE(list->list()->cancelRemove()->isShown());

    QTest::mouseClick(undoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return rowOf(list, qs("o1")) >= 0; }));
    // A full synchronization after the undo: no new batch and a row still at the service show that
    // the deletion was not sent.
    syncPass();
    EXPECT_EQ(batchesSent(), sent);
    EXPECT_TRUE(serviceKeys(kOrders2).contains(qs("o1")));
}

TEST_F(FormHeaderTest, DeletingFromAGoToFormAnnouncesItOnTheLinkingFormWhoseUndoReloadsItsLabels)
{
    openHeaderShop();
    ScopedTimeFactor factor(1);
    FormRoute *order = openRow(kOrders2, qs("o1"), false);
    ASSERT_NE(order, nullptr);
    ReferenceText *client = referenceText(order, qs("Client"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->label()->text(), qs("Ann"));
    // The link opens the client's form over the order, with the order form's own controller, so
    // the undo shows on the order.
    QTest::mouseClick(client->link(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != order; }));
    FormRoute *linked = topFormPage();
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->params().cancelRemove, inspectForm(order->form()).cancelRemove());
    settleHeader(linked->form());
    QTest::mouseClick(inspectForm(linked->form()).deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == order; }));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted"); }));
    // Client c1 can go although order o1 refers to it, because the Client column does not protect
    // its target.
    EXPECT_FALSE(rowCached(kClients2, qs("c1")));
    // Back on the linking form, the label of the removed row is not available.
    ASSERT_TRUE(runUntil([&] {
        // The reference is looked up at each turn instead of being kept, and may be missing for a
        // while. A client that cannot be found is displayed as "-".
        ReferenceText *shown = referenceText(order, qs("Client"));
        return shown && shown->label()->text() == qs("-");
    }));

    QTest::mouseClick(undoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        ReferenceText *shown = referenceText(order, qs("Client"));
        // The undo must do more than restore the row: the order still open beneath has to load the
        // label again.
        return shown && shown->label()->text() == qs("Ann");
    }));
    EXPECT_TRUE(rowCached(kClients2, qs("c1")));
}

TEST_F(FormHeaderTest, ADeletionRefusedByAProtectingReferenceShowsTheStoresMessageAndThePageStays)
{
    openHeaderShop();
    // Set up for this service's port before the deletion, whose refusal is compared in full below.
    const ScopedTranslatedErrors translated(service->port());
    // Given a controller, the form deletes without asking first, so the refusal is met on the undo
    // path. Payment pay1 refers to o2 through the protecting column.
    FormRoute *page = openRow(kOrders2, qs("o2"), false, CancelRemoveController::create(front));
    ASSERT_NE(page, nullptr);
    const int records = int(journal().size());
    QTest::mouseClick(inspectForm(page->form()).deleteButton(), Qt::LeftButton);
    // Waits for any message at all, so that a wrong one is reported by the comparison below and
    // not by a timeout.
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), qs("The record is referenced by sheet Payments"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(inspectForm(page->form()).deleteButton()->isEnabled());
    EXPECT_TRUE(rowCached(kOrders2, qs("o2")));
    // A refused deletion leaves no record behind, and the synchronization below confirms that the
    // service keeps the row.
    EXPECT_EQ(journal().size(), records);
    syncPass();
    EXPECT_TRUE(serviceKeys(kOrders2).contains(qs("o2")));
}

TEST_F(FormHeaderTest, WithoutAnUndoControllerTheDeletionIsConfirmedFirst)
{
    openHeaderShop();
    // No controller is passed, as the assertion on the page's parameters confirms.
    FormRoute *page = openRow(kOrders2, qs("o1"), true);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->params().cancelRemove, nullptr);
    QTest::mouseClick(inspectForm(page->form()).deleteButton(), Qt::LeftButton);
    auto *dialog = qobject_cast<ConfirmDialog *>(waitDialog("confirmDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Delete item"));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(), qs("This item will be deleted. This cannot be undone."));
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Delete"));
    saveScreenshot(dialog, qs("form-delete-confirm"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(dialogsGone());
    // Gives a deletion started in spite of "Cancel" the time to show before the page and the row
    // are checked.
    runUntilIdle();
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(rowCached(kOrders2, qs("o1")));

    QTest::mouseClick(inspectForm(page->form()).deleteButton(), Qt::LeftButton);
    dialog = qobject_cast<ConfirmDialog *>(waitDialog("confirmDialog"));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    // The form was the only page, so closing it leaves none over the home screen.
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
    EXPECT_FALSE(rowCached(kOrders2, qs("o1")));
    const QList<FileUpdate> records = journal();
    // Searches the whole journal instead of its last record, so it does not matter what else the
    // deletion writes.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const FileUpdate &record) {
        return record.action == qs("remove") && record.datas.at(qs("ID")) == qs("o1");
    }));
    // Nothing is announced: the user has already confirmed, and there is no undo to offer.
    EXPECT_EQ(snackText(), QString());
}

namespace {

struct RightsCase {
    const char *role;
    bool edit;
};

class FormHeaderRightsTest : public FormHeaderTest, public ::testing::WithParamInterface<RightsCase> {};

} // namespace

// The buttons are checked twice, through the form and by name across the window, to tell that they
// are absent and not merely hidden or placed elsewhere.
TEST_P(FormHeaderRightsTest, TheViewsMenuIsForEveryoneTheButtonsThatChangeDataForEditors)
{
    const RightsCase &c = GetParam();
    openHeaderShop(qs(c.role));
    FormRoute *page = openRow(kOrders2, qs("o2"), false);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    ASSERT_NE(inspectForm(form).viewsButton(), nullptr);
    EXPECT_TRUE(inspectForm(form).viewsButton()->isVisible());
    // Both actions of the orders for a role that may edit, no button at all for one that may not.
    EXPECT_EQ(inspectForm(form).actionButtons().size(), c.edit ? 2 : 0);
    EXPECT_EQ(inspectForm(form).doneButton() != nullptr, c.edit);
    EXPECT_EQ(inspectForm(form).deleteButton() != nullptr, c.edit);
    // Looks through the whole window for a visible button of that name; one that exists but is
    // hidden does not count.
    const auto shown = [&](const char *name) {
        const auto buttons = window->findChildren<QToolButton *>(qs(name));
        return std::any_of(buttons.begin(), buttons.end(), [](QToolButton *button) { return button->isVisible(); });
    };
    EXPECT_EQ(shown("formActionButton"), c.edit);
    EXPECT_EQ(shown("formDoneButton"), c.edit);
    EXPECT_EQ(shown("formDeleteButton"), c.edit);
    EXPECT_TRUE(shown("formViewsButton"));
    // The computed values show to everyone.
    EXPECT_FALSE(computedLines(form).isEmpty());
    if (!c.edit)
        expectScreenshot(window.get(), qs("form-view-user"));
}

// The role is both the right being tested and the test's name.
INSTANTIATE_TEST_SUITE_P(Roles, FormHeaderRightsTest,
                         ::testing::Values(RightsCase{"VIEW", false}, RightsCase{"EDIT", true}),
                         [](const ::testing::TestParamInfo<RightsCase> &info) { return std::string(info.param.role); });

namespace {

enum class NewRowTap { action, done, view };

struct NewRowCase {
    const char *name;
    NewRowTap tap;
    const char *message;
};

class FormHeaderNewRowTest : public FormHeaderTest, public ::testing::WithParamInterface<NewRowCase> {
protected:
    // Makes the tap that the case describes, once before "Cancel" and again before "Save". A
    // failed ASSERT ends this helper only.
    void tap(MyCustomForm *form, NewRowTap which)
    {
        switch (which) {
        case NewRowTap::action:
            // Enabled on a new row, whatever its column holds.
            ASSERT_TRUE(enabled(actionButton(form, 0)));
            QTest::mouseClick(actionButton(form, 0), Qt::LeftButton);
            return;
        case NewRowTap::done:
            QTest::mouseClick(inspectForm(form).doneButton(), Qt::LeftButton);
            return;
        case NewRowTap::view: {
            QTest::mouseClick(inspectForm(form).viewsButton(), Qt::LeftButton);
            // The view is an entry of a menu, so the menu must be on screen before its first entry
            // can be clicked.
            ASSERT_TRUE(runUntil([&] { return inspectForm(form).viewsMenu()->isVisible(); }));
            QMenu *menu = inspectForm(form).viewsMenu();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(0)).center());
            return;
        }
        }
    }
};

} // namespace

TEST_P(FormHeaderNewRowTest, ANewRowAsksToSaveFirstAndSavingReopensTheCreatedRow)
{
    const NewRowCase &c = GetParam();
    openHeaderShop();
    ListRoute::registerPageFactory();
    ScopedFakeSystemOpener opener;
    // No key, so the page starts without an itemId; the wait for the reopened page relies on that.
    FormRoute *page = openRow(kOrders2, std::nullopt, true);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    const int records = int(journal().size());

    // "Cancel" changes nothing.
    tap(form, c.tap);
    auto *dialog = qobject_cast<ConfirmDialog *>(waitDialog("confirmDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Save"));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(), qs(c.message));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(dialogsGone());
    // Leaves time for a save or an action begun in spite of "Cancel" to show in the checks below.
    runUntilIdle();
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_EQ(window->navigator()->pages().size(), 1);
    EXPECT_EQ(journal().size(), records);
    EXPECT_TRUE(opener->opened.isEmpty());

    // "Save" creates the row and puts its edit-mode form in place of this one.
    typeInto(page, qs("CITY"), qs("Fresh"));
    tap(form, c.tap);
    dialog = qobject_cast<ConfirmDialog *>(waitDialog("confirmDialog"));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    QPointer<FormRoute> reopened;
    ASSERT_TRUE(runUntil([&] {
        reopened = qobject_cast<FormRoute *>(window->navigator()->topPage());
        // The form of the new row has no itemId, so this condition cannot be met by the old page.
        // From here on the test uses "reopened" and no longer "page" or "form".
        return reopened && reopened->params().itemId.has_value();
    }));
    const QString key = *reopened->params().itemId;
    // Still one page: the new form took the place of the old one instead of covering it.
    EXPECT_EQ(window->navigator()->pages().size(), 1);
    EXPECT_TRUE(reopened->params().editMode);
    EXPECT_EQ(reopened->params().context, Context(kOrders2, key));
    EXPECT_EQ(snackText(), qs("The item has been created"));
    // One "create" for the save, and no second record from the done toggle.
    ASSERT_EQ(journal().size(), records + 1);
    EXPECT_EQ(journal().last().action, qs("create"));
    EXPECT_EQ(journal().last().datas.at(qs("CITY")), qs("Fresh"));
    // Saving does not go on to perform the action that was tapped; the user has to tap it again on
    // the reopened form.
    EXPECT_TRUE(opener->opened.isEmpty());
}

// The done toggle shares its message with the actions, while a view has its own wording.
INSTANTIATE_TEST_SUITE_P(
    Taps, FormHeaderNewRowTest,
    ::testing::Values(
        NewRowCase{"action", NewRowTap::action,
                   "The item must be saved before accessing the actions. Do you want to save now?"},
        NewRowCase{"doneToggle", NewRowTap::done,
                   "The item must be saved before accessing the actions. Do you want to save now?"},
        NewRowCase{"formView", NewRowTap::view,
                   "The item must be saved before accessing the view. Do you want to save now?"}),
    [](const ::testing::TestParamInfo<NewRowCase> &info) { return std::string(info.param.name); });
