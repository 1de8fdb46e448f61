// Picking the row that a reference points to, as a person does it in the window: the suggestion
// field (its one load, the local filter, choosing, creating, the empty and failed states), the
// reference dialog around it, and the reference text with its "Go to" link.

#include "widgets/reference/reference_dialog.h"
#include "store/front/front_store_access.h"
#include "widgets/reference/reference_text.h"

#include "model/store_exceptions.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"
#include "ui_kit/list_utils.h"
#include "ui_kit/snack_bar.h"
#include "widgets/cancel_remove_controller.h"
#include "views/list_route_fixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

FormSuggestionItem item(const char *id, const char *label, bool done = false)
{
    return FormSuggestionItem{QString::fromUtf8(id), QString::fromUtf8(label), done};
}

// Candidates as a store gives them: held until released, or failing; every request counted.
struct Candidates {
    QList<FormSuggestionItem> items;
    // When set, it is thrown after the release, so a failing request can be held too.
    std::optional<std::exception_ptr> failure;
    // Fires once and stays fired. The default constructor fires it at once, so requests are
    // answered without a hold; Candidates(true) leaves that to the test.
    OneShotEvent release;
    int requests = 0;
    std::optional<SuggestionSource> source;
    QString target;

    Candidates() { release.fire(); }
    explicit Candidates(bool held)
    {
        if (!held)
            release.fire();
    }

    ReferenceSuggestionFieldParams::SuggestionsRequest request()
    {
        // The lambda keeps `this`, so the Candidates must outlive the field's requests: the tests
        // declare it before the field or dialog is made.
        return [this](QString targetSheet, SuggestionSource asked) { return answer(std::move(targetSheet), std::move(asked)); };
    }

private:
    // The arguments come by value because the coroutine is suspended at the wait below, and a
    // reference could by then point to a dead argument.
    QCoro::Task<QList<FormSuggestionItem>> answer(QString targetSheet, SuggestionSource asked)
    {
        // Counted before the wait, so that a request still held is in the count.
        ++requests;
        target = targetSheet;
        source = asked;
        co_await release.wait();
        if (failure)
            std::rethrow_exception(*failure);
        co_return items;
    }
};

// Puts a field on a host widget and drives it with key and mouse events; the checks read the ids
// of the listed candidates. openShop() or openSpreadsheet() has to come first, since the field
// takes its store from `front`.
class ReferenceFieldTest : public ListRouteTest {
protected:
    // A field over Clients in a dialog-less page of the window, its candidates from `candidates`.
    ReferenceSuggestionField *makeField(Candidates &candidates, std::function<void(const FormSuggestionItem &)> onSelected = {},
                                        std::function<void()> onCreate = {}, const QString &target = kClients)
    {
        ReferenceSuggestionFieldParams params;
        params.store = front;
        params.targetSheet = target;
        params.onSelected = std::move(onSelected);
        params.onCreate = std::move(onCreate);
        // Takes the place of the load from the store. The store is still needed, as the label of
        // the target sheet comes from it.
        params.request = candidates.request();
        // Replacing the host deletes the field of an earlier call along with it: pointers to that
        // field or its buttons must not be used afterwards.
        host = std::make_unique<QWidget>();
        host->resize(400, 500);
        auto *field = new ReferenceSuggestionField(std::move(params), host.get());
        field->resize(400, 500);
        // Shown, because isVisible() is false for a child of a hidden parent.
        host->show();
        return field;
    }
    static QStringList shownIds(ReferenceSuggestionField *field)
    {
        QStringList ids;
        for (const FormSuggestionItem &candidate : field->shownCandidates())
            ids.append(candidate.id);
        return ids;
    }
    static void type(ReferenceSuggestionField *field, const QString &text)
    {
        // Clears first, so the text replaces what was there. The keys then arrive one at a time,
        // as from a keyboard.
        field->searchField()->clear();
        QTest::keyClicks(field->searchField(), text);
    }
    static void clickCandidate(ReferenceSuggestionField *field, int row)
    {
        QListView *view = field->candidatesView();
        // The row counts in the filtered list. The click goes to the viewport, the child that gets
        // a view's mouse events and to which visualRect() refers.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    }

    std::unique_ptr<QWidget> host;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The suggestion field

TEST_F(ReferenceFieldTest, TheFilterIsALowerCasedTrimmedSubstringOfTheLabelWithoutAccentFolding)
{
    openShop();
    Candidates candidates;
    // "Ábc" is there for the accent, and the id "abc" under the label "other" for a filter that
    // would search keys.
    candidates.items = {item("1", "xabcx"), item("2", "Abc"), item("3", "Ábc"), item("abc", "other")};
    ReferenceSuggestionField *field = makeField(candidates);
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    EXPECT_EQ(shownIds(field), (QStringList{qs("1"), qs("2"), qs("3"), qs("abc")}));

    // Compared as "abc", which is in "xabcx" and in the lower-cased "Abc"; "ábc" is another text.
    type(field, qs("ABC"));
    // The key "abc" is no label.
    EXPECT_EQ(shownIds(field), (QStringList{qs("1"), qs("2")}));
    type(field, qs("  abc "));
    EXPECT_EQ(shownIds(field), (QStringList{qs("1"), qs("2")}));
    type(field, qs("   "));
    EXPECT_EQ(shownIds(field).size(), 4);
    type(field, qs("zzz"));
    EXPECT_TRUE(shownIds(field).isEmpty());
    EXPECT_EQ(field->emptyText(), qs("No results found"));

    // The clear button lists every candidate again.
    QAction *clear = field->findChild<QAction *>(qs("referenceClearAction"));
    ASSERT_TRUE(clear->isVisible());
    clear->trigger();
    EXPECT_EQ(field->searchField()->text(), QString());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(shownIds(field).size(), 4);
    // Loaded once, with what the owner gave.
    EXPECT_EQ(candidates.requests, 1);
    EXPECT_EQ(candidates.target, kClients);
}

TEST_F(ReferenceFieldTest, KeysTypedTakenBackOrCutInTheMiddleListWhatTheWholeTextPasses)
{
    openShop();
    Candidates candidates;
    candidates.items = {item("1", "ab"), item("2", "abc"), item("3", "cab"), item("4", "bca"), item("5", "xyz"),
                        item("6", "ABX")};
    ReferenceSuggestionField *field = makeField(candidates);
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    // A step starts from the text that the step before it left, so the steps cannot be reordered.
    struct Step {
        std::function<void(QLineEdit *)> keys;
        const char *text;
        QStringList shown;
    };
    const auto keys = [](const char *typed) { return [typed](QLineEdit *line) { QTest::keyClicks(line, qs(typed)); }; };
    const auto key = [](Qt::Key pressed) { return [pressed](QLineEdit *line) { QTest::keyClick(line, pressed); }; };
    // "Ab " ends in a blank that is trimmed, so it filters as "ab". With the "x" typed the blank
    // is inside the text and counts: "ab x" is in no label, not even in "ABX".
    const QList<Step> steps = {
        {keys("a"), "a", {qs("1"), qs("2"), qs("3"), qs("4"), qs("6")}},
        {keys("bc"), "abc", {qs("2")}},
        {key(Qt::Key_Backspace), "ab", {qs("1"), qs("2"), qs("3"), qs("6")}},
        {keys("c"), "abc", {qs("2")}},
        // The first letter cut: "bc" is in a label that "abc" is not in.
        {[](QLineEdit *line) {
             // Turns "abc" into "bc". Narrowing the last list would leave just "abc" and miss
             // "bca", so the filter has to go back to the full list of candidates.
             QTest::keyClick(line, Qt::Key_Home);
             QTest::keyClick(line, Qt::Key_Delete);
         },
         "bc", {qs("2"), qs("4")}},
        {[](QLineEdit *line) {
             // The cursor is at the front after the cut, so End comes before Backspace: "bc"
             // becomes "b".
             QTest::keyClick(line, Qt::Key_End);
             QTest::keyClick(line, Qt::Key_Backspace);
         },
         "b", {qs("1"), qs("2"), qs("3"), qs("4"), qs("6")}},
        {keys("x"), "bx", {qs("6")}},
        {key(Qt::Key_Backspace), "b", {qs("1"), qs("2"), qs("3"), qs("4"), qs("6")}},
        {key(Qt::Key_Backspace), "", {qs("1"), qs("2"), qs("3"), qs("4"), qs("5"), qs("6")}},
        {keys("Ab "), "Ab ", {qs("1"), qs("2"), qs("3"), qs("6")}},
        {keys("x"), "Ab x", {}},
        {[](QLineEdit *line) {
             line->selectAll();
             QTest::keyClicks(line, qs("Y"));
         },
         "Y", {qs("5")}},
    };
    for (const Step &step : steps) {
        step.keys(field->searchField());
        SCOPED_TRACE(step.text);
        // Stops at the first wrong text, for the steps after it would start from it and fail
        // without meaning.
        ASSERT_EQ(field->searchField()->text(), qs(step.text));
        EXPECT_EQ(shownIds(field), step.shown);
    }
}

TEST_F(ReferenceFieldTest, WithoutCandidatesBlanksReadNoResultsAndAnEmptyTextNoItems)
{
    openShop();
    Candidates candidates;
    ReferenceSuggestionField *field = makeField(candidates);
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    EXPECT_EQ(field->emptyText(), qs("No items available"));
    // The text decides, as typed: blanks filter like an empty text but still read as a search that
    // found nothing.
    type(field, qs("  "));
    EXPECT_EQ(field->emptyText(), qs("No results found"));
    EXPECT_TRUE(field->findChild<QLabel *>(qs("referenceEmptyText"))->isVisible());
}

TEST_F(ReferenceFieldTest, ChoosingSetsTheLabelKeepsTheLabelsThatContainItAndCallsOnSelectedOnce)
{
    openShop();
    Candidates candidates;
    candidates.items = {item("a", "Ann"), item("b", "Bob"), item("j", "Joanna"), item("n", "Anne")};
    QList<FormSuggestionItem> chosen;
    ReferenceSuggestionField *field = makeField(candidates, [&](const FormSuggestionItem &picked) { chosen.append(picked); });
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    // Choosing writes the label into the search field, which then filters like typed text: "ann"
    // is in "Ann", "Joanna" and "Anne" but not in "Bob".
    clickCandidate(field, 0);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0).id, qs("a"));
    EXPECT_EQ(field->searchField()->text(), qs("Ann"));
    EXPECT_EQ(shownIds(field), (QStringList{qs("a"), qs("j"), qs("n")}));
}

TEST_F(ReferenceFieldTest, TheStoreListsNoEmptyKeyAndADoneCandidateHasTheGreenBar)
{
    // The row without a key stands between two good ones, so the list must skip it and go on.
    publish(shopStructure(), {{kClients, {{qs("c1"), qs("Ann"), qs("Paris")}, {QString(), qs("Nobody"), qs("Nice")},
                                          {qs("c2"), qs("Bob"), qs("Lyon")}}},
                              {kOrders, shopOrders()}});
    openSpreadsheet();
    // No request is given, so this field loads from the store itself.
    ReferenceSuggestionFieldParams params;
    params.store = front;
    params.targetSheet = kClients;
    ReferenceSuggestionField real(std::move(params));
    ASSERT_TRUE(runUntil([&] { return !real.loading(); }));
    EXPECT_EQ(shownIds(&real), (QStringList{qs("c1"), qs("c2")}));

    Candidates candidates;
    candidates.items = {item("1", "Open"), item("2", "Closed", true)};
    ReferenceSuggestionField *field = makeField(candidates);
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    settle();
    QListView *view = field->candidatesView();
    const QImage image = view->viewport()->grab().toImage();
    // Reads the pixel 2 to the left of the row's content at half its height, where the bar is
    // drawn. The view's coordinates are used as image pixels, which holds at a device pixel ratio
    // of 1.
    const auto barColour = [&](int row) {
        const QRectF content = ListUtils::itemContentRect(QRectF(view->visualRect(view->model()->index(row, 0))));
        return image.pixel(int(content.left()) - 2, int(content.center().y()));
    };
    EXPECT_EQ(barColour(1), QColor(0xFF4CAF50).rgba());
    EXPECT_NE(barColour(0), QColor(0xFF4CAF50).rgba());
}

TEST_F(ReferenceFieldTest, TheCreateEntryCallsOnCreateWithOrWithoutTheSheetsLabel)
{
    openShop();
    Candidates candidates;
    int created = 0;
    // A sheet whose descriptor cannot be found: the entry keeps an empty label, and still creates.
    ReferenceSuggestionField *field = makeField(candidates, {}, [&] { ++created; }, qs("Missing"));
    // Gives the search for the label time to end without one; there is no change of state to wait
    // for.
    settle();
    QPushButton *create = field->createButton();
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(field->targetLabel(), QString());
    // The empty label leaves the two blanks that stand around it.
    EXPECT_EQ(create->text(), qs("Create  item"));
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_EQ(created, 1);

    field = makeField(candidates, {}, [&] { ++created; });
    // The label comes from the store on its own, apart from the candidates, so the button's text
    // is read after it has arrived.
    ASSERT_TRUE(runUntil([&] { return !field->targetLabel().isEmpty(); }));
    EXPECT_EQ(field->createButton()->text(), qs("Create Clients item"));
    QTest::mouseClick(field->createButton(), Qt::LeftButton);
    EXPECT_EQ(created, 2);
}

TEST_F(ReferenceFieldTest, AStoreFailureIsToldInPlaceOfTheEmptyTextAndCreationStaysOffered)
{
    openShop();
    Candidates candidates;
    candidates.failure = std::make_exception_ptr(UnavailableSheetsException(QStringList{kClients}));
    ReferenceSuggestionField *field = makeField(candidates, {}, [] {});
    ASSERT_TRUE(runUntil([&] { return !field->loading(); }));
    // The wording of the failure is left open: it must be there and be neither of the two texts
    // for an empty list.
    EXPECT_FALSE(field->emptyText().isEmpty());
    EXPECT_NE(field->emptyText(), qs("No items available"));
    EXPECT_NE(field->emptyText(), qs("No results found"));
    EXPECT_TRUE(field->createButton()->isVisible());
    EXPECT_EQ(candidates.requests, 1);
}

TEST_F(ReferenceFieldTest, AnAnswerAfterTheFieldIsGoneChangesNothing)
{
    openShop();
    Candidates candidates(true);
    candidates.items = {item("1", "late")};
    makeField(candidates);
    // Deletes the field while its request is still held. The release then resumes a request whose
    // field is gone, and the answer must not touch it.
    host.reset();
    candidates.release.fire();
    settle();
    EXPECT_EQ(candidates.requests, 1);
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

class ReferenceDialogTest : public ReferenceFieldTest {
protected:
    // Opens the dialog over the window; `result` receives what it closes with.
    ReferenceDialog *open(ReferenceDialogParams params, std::shared_ptr<std::optional<std::optional<QString>>> result)
    {
        // The lambda is a coroutine and has no captures: they would die with the lambda object
        // while the dialog is open, whereas arguments live in the coroutine's frame. `into` is
        // filled when the dialog closes, so an empty outer optional means that it is still open;
        // the inner one is what it closed with.
        spawn([](QWidget *from, ReferenceDialogParams asked,
                 std::shared_ptr<std::optional<std::optional<QString>>> into) -> QCoro::Task<> {
            *into = co_await ReferenceDialog::ask(from, std::move(asked));
        }(window.get(), std::move(params), result));
        ReferenceDialog *dialog = nullptr;
        // An ASSERT cannot be used in a function that returns a value, so callers check the
        // pointer for null.
        EXPECT_TRUE(runUntil([&] { return (dialog = shownDialog<ReferenceDialog>("referenceDialog")) != nullptr; }));
        return dialog;
    }
};

} // namespace

// The picker names the sheet as the user knows it: by its label, never by its stored name.
TEST_F(ReferenceDialogTest, ThePickerIsTitledWithTheSheetsLabel)
{
    MetaDatas structure = shopStructure();
    // The label must differ from the stored name, or the title could not tell which was used.
    structure.sheets.at(kClients).label = qs("Our customers");
    publish(structure, {{kClients, shopClients()}, {kOrders, shopOrders()}});
    openSpreadsheet();
    ReferenceDialogParams params;
    params.store = front;
    params.targetSheet = kClients;
    params.sourceSheet = kOrders;
    params.sourceColumn = qs("Client");
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    ReferenceDialog *dialog = open(params, result);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), qs("Our customers"));
    ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading(); }));
    saveScreenshot(dialog, qs("reference-dialog-label"));
    // Closing and waiting for the result lets the coroutine of open() end while the window is
    // still there.
    dialog->reject();
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
}

TEST_F(ReferenceDialogTest, ANewRowsFieldOffersCreationLinkingNeverAndChoosingClosesWithoutResult)
{
    openShop();
    ReferenceDialogParams params;
    params.store = front;
    params.targetSheet = kClients;
    params.sourceSheet = kOrders;
    params.sourceColumn = qs("Client");
    // Creation is offered with a source sheet and column. It is refused once a link column and a
    // parent row are set, and also for a bare target sheet.
    EXPECT_TRUE(ReferenceDialog::offersCreation(params));
    ReferenceDialogParams linking = params;
    linking.linkColumn = qs("Client");
    linking.parentRowId = qs("c1");
    EXPECT_FALSE(ReferenceDialog::offersCreation(linking));
    ReferenceDialogParams bare;
    bare.targetSheet = kClients;
    EXPECT_FALSE(ReferenceDialog::offersCreation(bare));

    int selected = 0;
    params.onSelected = [&](const FormSuggestionItem &picked) {
        ++selected;
        EXPECT_EQ(picked.id, qs("c2"));
    };
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    ReferenceDialog *dialog = open(params, result);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 500);
    EXPECT_EQ(dialog->height(), int(MainWindow::kHeight * 0.8));
    ASSERT_NE(dialog->field()->createButton(), nullptr);
    ASSERT_TRUE(runUntil([&] { return dialog->field()->searchField()->hasFocus(); }));
    // Two separate loads: the label, which goes in the create entry, and the candidates. Both must
    // be in before the typing is checked and the picture taken.
    ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading() && !dialog->field()->targetLabel().isEmpty(); }));
    QTest::keyClicks(dialog->field()->searchField(), qs("b"));
    EXPECT_EQ(shownIds(dialog->field()), QStringList{qs("c2")});
    settle();
    saveScreenshot(dialog, qs("reference-dialog"));
    clickCandidate(dialog->field(), 0);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(selected, 1);
    // The chosen row goes to onSelected alone. The dialog closes with an empty inner result, the
    // same as when it is dismissed, so the result cannot tell the two apart.
    EXPECT_FALSE(result->value().has_value());
}

TEST_F(ReferenceDialogTest, EscapeOrTheCloseButtonCallsNothingAndTheCreateEntryGivesItsResult)
{
    openShop();
    int selected = 0;
    ReferenceDialogParams params;
    params.store = front;
    params.targetSheet = kClients;
    params.sourceSheet = kOrders;
    params.sourceColumn = qs("Client");
    params.onSelected = [&](const FormSuggestionItem &) { ++selected; };

    auto escaped = std::make_shared<std::optional<std::optional<QString>>>();
    ReferenceDialog *dialog = open(params, escaped);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(runUntil([&] { return dialog->field()->searchField()->hasFocus(); }));
    QTest::keyClick(dialog->field()->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return escaped->has_value(); }));
    EXPECT_FALSE(escaped->value().has_value());

    auto closed = std::make_shared<std::optional<std::optional<QString>>>();
    dialog = open(params, closed);
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    ASSERT_TRUE(runUntil([&] { return closed->has_value(); }));
    EXPECT_FALSE(closed->value().has_value());
    EXPECT_EQ(selected, 0);

    auto created = std::make_shared<std::optional<std::optional<QString>>>();
    dialog = open(params, created);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->field()->createButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return created->has_value(); }));
    // A fixed marker in place of a row's id: a caller has to compare with it to learn that
    // creation was asked for.
    EXPECT_EQ(created->value(), qs("__reference_dialog_create__"));
    EXPECT_EQ(selected, 0);
}

TEST_F(ReferenceDialogTest, LinkingOffersOnlyTheRowsWithAnEmptyLinkColumnAndNoCreation)
{
    openShop();
    ReferenceDialogParams params;
    params.store = front;
    params.targetSheet = kOrders;
    // In linking, the candidates are the rows of Orders whose "Client" is still empty; of the
    // shop's orders that is o3.
    params.linkColumn = qs("Client");
    params.parentRowId = qs("c1");
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    ReferenceDialog *dialog = open(params, result);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->field()->createButton(), nullptr);
    ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading(); }));
    EXPECT_EQ(shownIds(dialog->field()), QStringList{qs("o3")});
    dialog->reject();
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
}

TEST_F(ReferenceDialogTest, TheLoadingEmptyAndFailedStates)
{
    openShop();
    // Held, or the answer could come before the progress is looked at.
    Candidates held(true);
    ReferenceDialogParams params;
    params.store = front;
    params.targetSheet = kClients;
    params.sourceSheet = kOrders;
    params.sourceColumn = qs("Client");
    params.request = held.request();
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    ReferenceDialog *dialog = open(params, result);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->field()->findChild<QWidget *>(qs("referenceProgress"))->isVisible());
    saveScreenshot(dialog, qs("reference-dialog-loading"));
    held.release.fire();
    ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading(); }));
    EXPECT_EQ(dialog->field()->emptyText(), qs("No items available"));
    saveScreenshot(dialog, qs("reference-dialog-empty"));
    dialog->reject();
    // The first dialog must be gone before the second opens, since open() finds a dialog by a name
    // that both have.
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));

    ScopedTranslatedErrors errors(service->port());
    Candidates failing;
    failing.failure = std::make_exception_ptr(UnavailableSheetsException(QStringList{kClients}));
    params.request = failing.request();
    auto failed = std::make_shared<std::optional<std::optional<QString>>>();
    dialog = open(params, failed);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading(); }));
    EXPECT_NE(dialog->field()->emptyText(), qs("No items available"));
    saveScreenshot(dialog, qs("reference-dialog-failure"));
    dialog->reject();
    ASSERT_TRUE(runUntil([&] { return failed->has_value(); }));
}

// ---------------------------------------------------------------------------------------------
// The reference text

namespace {

class ReferenceTextTest : public ListRouteTest {
protected:
    ReferenceText *makeText(std::optional<QString> label, std::optional<QString> key, std::function<void()> onReturn = {})
    {
        ReferenceTextParams params;
        params.label = std::move(label);
        params.key = std::move(key);
        params.referencedSheet = kClients;
        params.store = front;
        params.onReturn = std::move(onReturn);
        // Null unless the test sets `controller` before the call, which it must do since the
        // params copy it here.
        params.cancelRemove = controller;
        auto *page = new Page(qs("Order"));
        page->setObjectName(qs("referenceTextPage"));
        auto *text = new ReferenceText(std::move(params), page);
        text->setGeometry(20, 80, 300, 30);
        spawn(window->navigator()->push(page));
        EXPECT_TRUE(runUntil([&] { return text->isVisible(); }));
        return text;
    }
    std::shared_ptr<CancelRemoveController> controller;
};

} // namespace

TEST_F(ReferenceTextTest, ADanglingLabelOrAnEmptyKeyShowsNoLink)
{
    openShop();
    // "-" stands for a reference whose row is not there, so it has no link even with a key. An
    // empty key and a missing one count alike.
    const struct {
        std::optional<QString> label;
        std::optional<QString> key;
        bool link;
    } cases[] = {
        {qs("Ann"), qs("c1"), true},
        {qs("-"), qs("c1"), false},
        {qs("Ann"), QString(), false},
        {qs("Ann"), std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.value_or(QString()).toStdString() + "/" + c.key.value_or(qs("<none>")).toStdString());
        ReferenceText *text = makeText(c.label, c.key);
        EXPECT_EQ(text->hasLink(), c.link);
        EXPECT_EQ(text->link()->isVisible(), c.link);
        EXPECT_EQ(text->label()->text(), *c.label);
        // The page is popped at the end of a case; `text` belongs to it and must not be used after
        // that.
        window->navigator()->pop();
        settle();
    }
}

TEST_F(ReferenceTextTest, FollowingOpensTheRowsFormForReadingThenCallsOnReturn)
{
    openShop();
    FormPages forms;
    controller = CancelRemoveController::create(front);
    int returned = 0;
    ReferenceText *text = makeText(qs("Ann <i>Shop</i>"), qs("c1"), [&] { ++returned; });
    expectScreenshot(window.get(), qs("reference-text"));
    QTest::mouseClick(text->link(), Qt::LeftButton);
    Page *form = formPage();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(forms.opened.size(), 1);
    EXPECT_EQ(forms.opened.at(0).sheetName, kClients);
    EXPECT_EQ(forms.opened.at(0).itemId, qs("c1"));
    EXPECT_FALSE(forms.opened.at(0).editMode);
    EXPECT_EQ(forms.opened.at(0).context, Context());
    EXPECT_EQ(forms.opened.at(0).cancelRemove, controller);
    // Not yet: onReturn waits until the form is closed, and is called even though the form
    // finishes with false.
    EXPECT_EQ(returned, 0);
    form->finish(false);
    ASSERT_TRUE(runUntil([&] { return returned == 1; }));
}

TEST_F(ReferenceTextTest, FollowingARowRemovedSinceShowsTheOrangeSnackBar)
{
    openShop();
    FormPages forms;
    // The text is made while c2 exists, so its link stays usable after the row is gone.
    ReferenceText *text = makeText(qs("Bob"), qs("c2"));
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kClients), 1)})});
    // Brings the deletion into the local store; following the link then finds no such row.
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    QTest::mouseClick(text->link(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Referenced item not found"); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::warning);
    expectScreenshot(window.get(), qs("reference-not-found"));
    EXPECT_TRUE(forms.opened.isEmpty());
}
