// The record form page as the application opens it: its title (a row's label, the new-row title
// in both languages, "-" for a row gone, the error body for a sheet gone), nothing drawn before
// the title, the title computed again when the page comes back on top, what each opener hands
// the page and what the back action hands back.

#include "forms/form_route_fixture.h"

#include "model/store_exceptions.h"
#include "store/front/front_store_access.h"
#include "support/scoped_translated_errors.h"
#include "widgets/cancel_remove_controller.h"

#include <QLabel>

using namespace tabulon;
using namespace tabulon::test;

// The locale guard is set up before the page opens, because the title is composed in the language
// in force when the form is shown. Its scope is one turn of the loop, so each case gets its own
// language.
TEST_F(FormRouteTest, TheTitleIsTheRowsLabelOrTheNewRowTitleInTheUsersLanguage)
{
    openForms();
    struct Case {
        const char *language;
        QString sheet;
        std::optional<QString> key;
        QString title;
    };
    // The title expected depends on the key: with t1 it is that row's own text, "Write plan", and
    // without a key the sheet's label goes into the language's pattern, so kFields gives "Create
    // Every field item".
    const Case cases[] = {
        {"en", kTasks, qs("t1"), qs("Write plan")},
        {"en", kTasks, std::nullopt, qs("Create Tasks item")},
        {"fr", kTasks, std::nullopt, qs("Créer un élément Tasks")},
        {"en", kFields, std::nullopt, qs("Create Every field item")},
        // A sheet without a label: its name.
        {"en", kNotes, std::nullopt, qs("Create Notes item")},
        {"fr", kNotes, std::nullopt, qs("Créer un élément Notes")},
    };
    for (const Case &c : cases) {
        const ScopedUserLocale language(QLatin1String(c.language));
        // The last argument is the edit mode: a case without a key opens as a new row being
        // edited, a case with a key opens for viewing.
        FormRoute *page = openForm(c.sheet, c.key, !c.key);
        ASSERT_NE(page, nullptr) << c.title.toStdString();
        EXPECT_EQ(page->title(), c.title);
        EXPECT_TRUE(page->appBar()->isVisible()) << c.title.toStdString();
        EXPECT_TRUE(page->form()->isVisible()) << c.title.toStdString();
        // QLatin1String compares the characters; comparing the two const char pointers would
        // compare addresses.
        if (c.sheet == kTasks && !c.key && QLatin1String(c.language) == QLatin1String("fr"))
            expectScreenshot(window.get(), qs("form-new-row-fr"));
        // The page is taken off and the events drained, so that the next case's form is not opened
        // above this one.
        window->navigator()->pop();
        settle();
    }
}

TEST_F(FormRouteTest, ARowDeletedByAnotherClientIsTitledDashAndShowsEmptyFields)
{
    openForms();
    // The row index counts from zero, so 1 is the second task, t2; the assertion below confirms
    // that this row went.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kTasks), 1)})});
    // The front store must read the deletion before the form opens, otherwise its cache could
    // still give t2 a label.
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    ASSERT_FALSE(runTask(front->getDatas(kTasks))->getIndiceByPrimaryKey(qs("t2")).has_value());

    FormRoute *page = openForm(kTasks, qs("t2"), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), qs("-"));
    // Empty fields prove something only once the form has loaded, since a form still loading would
    // show nothing either.
    ASSERT_TRUE(page->form()->loaded());
    EXPECT_EQ(shownText(page, qs("TITLE")), QString());
    ASSERT_NE(referenceText(page, qs("Project")), nullptr);
    EXPECT_TRUE(referenceText(page, qs("Project"))->label()->text().isEmpty());
    EXPECT_FALSE(referenceText(page, qs("Project"))->hasLink());
}

TEST_F(FormRouteTest, NothingIsDrawnUntilTheTitleIsKnown)
{
    openForms();
    auto held = std::make_shared<OneShotEvent>();
    // The page is built here instead of through openForm, so that its title request can be
    // replaced before the page is shown and asks for it.
    auto *page = new FormRoute(formParams(front, kTasks, qs("t1"), false));
    const FormRoute::TitleRequest inner = page->titleRequest;
    // This lambda is a coroutine, and its captures live in the lambda object, not in the
    // coroutine's frame. The object stored in titleRequest must therefore stay in place until the
    // title has come: inner is read after the wait.
    page->titleRequest = [held, inner]() -> QCoro::Task<QString> {
        co_await held->wait();
        co_return co_await inner();
    };
    // The condition is true at once, because waiting for a settled form would not end while the
    // title is held. The QPointer turns null if the page is destroyed, which the later wait checks
    // before using it.
    QPointer<FormRoute> shown = showPage(page, [](FormRoute &) { return true; });
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->appBar()->isVisible());
    EXPECT_EQ(shown->form(), nullptr);
    EXPECT_TRUE(shown->body()->findChildren<QWidget *>().isEmpty());

    held->fire();
    ASSERT_TRUE(runUntil([&] { return shown && formSettled(shown); }));
    EXPECT_TRUE(shown->appBar()->isVisible());
    EXPECT_EQ(shown->title(), qs("Write plan"));
}

TEST_F(FormRouteTest, ANewRowOfASheetTheStructureLacksShowsDashAndTheErrorBody)
{
    openForms();
    const ScopedTranslatedErrors translated(service->port());
    FormRoute *page = openForm(qs("Ghosts"), std::nullopt, true);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->titleFailed());
    // A deleted row has the same dash as title, but its form is still built. Here titleFailed()
    // and the null form tell the two situations apart.
    EXPECT_EQ(page->title(), qs("-"));
    EXPECT_TRUE(page->appBar()->isVisible());
    EXPECT_EQ(page->form(), nullptr);
    auto *message = page->findChild<QLabel *>(qs("errorPageMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), qs("The sheet Ghosts cannot be found"));
    EXPECT_TRUE(message->isVisible());
    expectScreenshot(window.get(), qs("form-title-error"));

    // The back control leaves.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // The form was the only page, so leaving it empties the navigator and topPage() becomes null.
    EXPECT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
}

TEST_F(FormRouteTest, TheTitleFollowsTheRowsLabelOnceAPageAboveCloses)
{
    openForms();
    FormRoute *form = openForm(kTasks, qs("t1"), false);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->title(), qs("Write plan"));
    auto *above = new Page(qs("Above"));
    showPage(above, [](Page &) { return true; });

    RawRow changed;
    // The ID names the row to change; TITLE is the one other column given.
    changed.insert({qs("ID"), qs("t1")});
    changed.insert({qs("TITLE"), qs("Write the final plan")});
    runTask(front->modifyDatas(kTasks, changed));
    settle();
    // The store already holds the new text, yet the covered page keeps its old title. Without the
    // settle() before it, this check could pass merely because nothing had run yet.
    EXPECT_EQ(form->title(), qs("Write plan"));

    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == form; }));
    // The title is requested asynchronously, so it may arrive after the page is back on top and
    // needs a wait of its own.
    EXPECT_TRUE(runUntil([&] { return form->title() == qs("Write the final plan"); }));
}

TEST_F(FormRouteTest, EachOpenerHandsItsArgumentsToTheForm)
{
    openForms();
    ListRoute *list = openList(allTasks, qs("All tasks"));
    ASSERT_NE(list, nullptr);
    // Controllers are compared as shared pointers: the form must receive this very instance, not
    // an equal one.
    const std::shared_ptr<CancelRemoveController> listController = list->list()->cancelRemove();
    struct Expected {
        std::optional<QString> itemId;
        Context context;
        bool editMode;
        std::shared_ptr<CancelRemoveController> cancelRemove;
    };
    // The ASSERT macros return without a value, so this lambda must keep returning void to
    // compile.
    const auto check = [&](FormRoute *page, const QString &sheet, const Expected &expected, const char *opener) {
        ASSERT_NE(page, nullptr) << opener;
        const FormRouteParams &params = page->params();
        EXPECT_EQ(params.store, front) << opener;
        EXPECT_EQ(params.sheetName, sheet) << opener;
        EXPECT_EQ(params.itemId, expected.itemId) << opener;
        EXPECT_EQ(params.context, expected.context) << opener;
        EXPECT_EQ(params.editMode, expected.editMode) << opener;
        EXPECT_EQ(params.cancelRemove, expected.cancelRemove) << opener;
        EXPECT_FALSE(params.initialValues.has_value()) << opener;
        EXPECT_FALSE(params.returnCreatedId) << opener;
        // The form took them as they are.
        EXPECT_EQ(page->form()->editMode(), expected.editMode) << opener;
        EXPECT_EQ(inspectForm(page->form()).itemId(), expected.itemId) << opener;
    };
    const auto back = [&](Page *to) {
        QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == to; }));
        settle();
    };

    // A list row tapped.
    tapRow(list, 0);
    FormRoute *page = topFormPage();
    check(page, kTasks, {qs("t1"), Context(), false, listController}, "row tapped");
    EXPECT_EQ(page->title(), qs("Write plan"));

    // A reference's "Go to" link in that form: the form's own controller, an empty context.
    ReferenceText *project = referenceText(page, qs("Project"));
    ASSERT_NE(project, nullptr);
    ASSERT_TRUE(project->hasLink());
    const std::shared_ptr<CancelRemoveController> formController = inspectForm(page->form()).cancelRemove();
    QTest::mouseClick(project->link(), Qt::LeftButton);
    // Waiting for another page on top keeps topFormPage() from picking up the form that holds the
    // link.
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    FormRoute *linked = topFormPage();
    check(linked, kProjects, {qs("p1"), Context(), false, formController}, "go to");
    EXPECT_EQ(linked->title(), qs("Apollo"));
    back(page);
    back(list);

    // A row's edit action.
    swipeRow(list, 1);
    // The button's place is looked up by its kind, so the test does not depend on the order of the
    // row's buttons. indexOf gives -1 when there is none, which the next line refuses.
    const int edit = int(buttonKinds(list, 1).indexOf(RowButton::Kind::edit));
    ASSERT_GE(edit, 0);
    tapRowButton(list, 1, edit);
    page = topFormPage();
    check(page, kTasks, {qs("t2"), Context(), true, listController}, "edit action");
    back(list);

    // The add button.
    QTest::mouseClick(list->list()->findChild<QToolButton *>(qs("listAddButton")), Qt::LeftButton);
    page = topFormPage();
    check(page, kTasks, {std::nullopt, Context(), true, listController}, "add button");
    EXPECT_EQ(page->title(), qs("Create Tasks item"));
    back(list);
    window->navigator()->pop();

    // The add button of a project's form view: the list's context.
    ListRouteParams params{front, qs("Tasks"), kProjects, tasksOfProject, Context(kProjects, qs("p1"))};
    auto *formView = showPage(new ListRoute(params), [](ListRoute &shown) { return shown.list()->loaded(); });
    ASSERT_NE(formView, nullptr);
    QTest::mouseClick(formView->list()->findChild<QToolButton *>(qs("listAddButton")), Qt::LeftButton);
    page = topFormPage();
    // The controller expected is the one of this second list, not listController from the first.
    check(page, kTasks, {std::nullopt, Context(kProjects, qs("p1")), true, formView->list()->cancelRemove()},
          "form view's add button");
}

TEST_F(FormRouteTest, TheBackActionHandsNothingBackSoAnOpenerWaitingForAKeyGetsNone)
{
    openForms();
    for (const char *how : {"alt+left", "back button"}) {
        FormRouteParams params = formParams(front, kTasks, std::nullopt, true);
        params.returnCreatedId = true;
        auto done = std::make_shared<bool>(false);
        // The result starts with a value, so finding it empty at the end proves that openFormRoute
        // answered with nothing, not that the answer was never written.
        auto result = std::make_shared<FormRouteResult>(FormRouteResult(std::in_place, qs("untouched")));
        // The lambda captures nothing and takes everything as parameters, which are copied into
        // the coroutine's frame. The lambda object itself is gone after this statement while the
        // coroutine still waits, so captures would dangle.
        spawn([](QWidget *from, FormRouteParams asked, std::shared_ptr<bool> finished,
                 std::shared_ptr<FormRouteResult> answer) -> QCoro::Task<> {
            *answer = co_await openFormRoute(from, asked);
            *finished = true;
        }(window.get(), params, done, result));
        FormRoute *page = topFormPage();
        ASSERT_NE(page, nullptr) << how;
        if (QLatin1String(how) == QLatin1String("alt+left"))
            QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
        else
            QTest::mouseClick(page->backButton(), Qt::LeftButton);
        // The flag is set after the answer is stored, so once it is true the result can be read.
        ASSERT_TRUE(runUntil([&] { return *done; })) << how;
        EXPECT_FALSE(result->has_value()) << how;
        EXPECT_EQ(window->navigator()->topPage(), nullptr) << how;
    }
}
