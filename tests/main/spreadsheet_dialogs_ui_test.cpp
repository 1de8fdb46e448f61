// Opening, creating, editing and deleting spreadsheets from the home screen through their dialogs,
// against the local service, as a person does it.

#include "main/home_fixture.h"
#include "support/utf8.h"

#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "settings/choose_file_dialog.h"
#include "settings/delete_spreadsheet_dialog.h"
#include "settings/edit_spreadsheet_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <regex>

using namespace tabulon;
using namespace tabulon::test;

namespace {


// Drives the search, edit, delete and public-notice dialogs of the home screen with mouse and key
// events. Each test first sets up its data at the local service, then signs in, opens a dialog
// from the status bar or the options menu and waits with runUntil, since loads and saves end later
// on the event loop. Results are checked in up to three places: the widgets, found by object name,
// the application's state and the service's own records. A renamed object name therefore shows up
// here at run time, not at compile time.
class SpreadsheetDialogsTest : public HomeTest {
protected:
    // Signed in without a stored spreadsheet, the refresh loop stopped.
    void startEmpty(const LocalService::User &user)
    {
        startSignedIn(user);
        quiet();
    }

    // The open dialog from the status bar's search button, its first load done.
    ChooseFileDialog *openSearch()
    {
        QTest::mouseClick(widget<QToolButton>("searchButton"), Qt::LeftButton);
        return waitSearch();
    }
    // Shared by the search button and the menu's search item, so it only waits and does not open
    // anything. Returns null when the dialog never appears, which the callers assert. A load that
    // does not end in 30 seconds is recorded as a failure, but the dialog is still returned.
    ChooseFileDialog *waitSearch() const
    {
        ChooseFileDialog *dialog = nullptr;
        runUntil([&] { return (dialog = shownDialog<ChooseFileDialog>("chooseFileDialog")) != nullptr; });
        if (!dialog)
            return nullptr;
        // Qt gives keyboard focus to widgets of the active window, and the tests check the search
        // field's focus and send it keys.
        dialog->activateWindow();
        EXPECT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
        settle();
        return dialog;
    }

    // The entries' names in order, with their badges ("" without).
    static QList<std::pair<QString, QString>> listed(ChooseFileDialog &dialog)
    {
        QList<std::pair<QString, QString>> entries;
        // The widgets come in the order of the object tree, so the order checks hold as long as
        // the entries are created in the order they are listed.
        for (QWidget *item : dialog.findChildren<QWidget *>(q("fileItem"))) {
            // isVisibleTo goes by the hidden state up to the dialog, so an entry scrolled out of
            // sight still counts while a hidden one does not.
            if (!item->isVisibleTo(&dialog))
                continue;
            const auto *badge = item->findChild<QLabel *>(q("permissionBadge"));
            entries.append({item->findChild<QLabel *>(q("fileName"))->text(), badge ? badge->text() : QString()});
        }
        return entries;
    }
    // The listed() entries without their badges, in the same order, for the checks where just the
    // matching names count.
    static QStringList names(ChooseFileDialog &dialog)
    {
        QStringList result;
        for (const auto &[name, badge] : listed(dialog))
            result.append(name);
        return result;
    }

    // Clicks the first entry with exactly this name; a second one of the same name is never
    // reached. When there is none, the failure is recorded but the test goes on, so its next wait
    // fails as well.
    static void clickEntry(ChooseFileDialog &dialog, const QString &name)
    {
        for (QWidget *item : dialog.findChildren<QWidget *>(q("fileItem")))
            if (item->findChild<QLabel *>(q("fileName"))->text() == name) {
                dialog.findChild<QScrollArea *>(q("fileList"))->ensureWidgetVisible(item);
                // Near the top left corner of the entry; without a point, QTest would click its
                // centre.
                QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, 8));
                return;
            }
        ADD_FAILURE() << "no entry " << name.toStdString();
    }

    // QLineEdit shows an action as a tool button child that it makes itself, so the object name
    // sits on the action and not on the button. The search therefore goes over the field's buttons
    // and compares their default action. Null when the field has no such button.
    static QToolButton *clearButton(ChooseFileDialog &dialog)
    {
        auto *field = dialog.findChild<QLineEdit *>(q("searchField"));
        for (auto *button : field->findChildren<QToolButton *>())
            if (button->defaultAction() && button->defaultAction()->objectName() == q("clearSearchAction"))
                return button;
        return nullptr;
    }

    // Counts list loads answered with 200. A read of one spreadsheet has its id between the path
    // and the status and so does not match, and a failed load does not count either. The count
    // includes earlier loads, so tests compare it with a value taken before the step.
    int listRequests() const { return serviceRequests("GET /v1/spreadsheets 200"); }

    // The service's record of the spreadsheet as the user reads it.
    nlohmann::json atService(const QString &id, const LocalService::User &user)
    {
        const HttpReply reply = service->call("GET", "spreadsheets/" + id.toStdString(), user.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // After a failed read the result is a JSON null, on which value() throws, so a test cannot
        // go on comparing fields of a record it never got.
        return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
    }
    // The bare status without an expectation, for checks in which 404 is the wanted answer, as
    // after a deletion.
    int statusAtService(const QString &id, const LocalService::User &user)
    {
        return service->call("GET", "spreadsheets/" + id.toStdString(), user.token).status;
    }

    // Uses the administrator's token; the spreadsheets passed in are created by the administrator
    // too.
    void makePublic(const SpreadsheetStore &record)
    {
        const HttpReply reply = service->call("PUT", "spreadsheets/" + record.spreadSheetId.toStdString() + "/public?isPublic=true",
                                              service->adminToken());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // The counterpart of waitSearch for dialogs without a load of their own to wait for: finds the
    // dialog by type and object name, activates it so that it can take keys, and returns null
    // after 30 seconds without it.
    template <typename T>
    T *waitDialog(const char *name) const
    {
        T *dialog = nullptr;
        runUntil([&] { return (dialog = shownDialog<T>(name)) != nullptr; }, 30s);
        if (dialog) {
            dialog->activateWindow();
            settle();
        }
        return dialog;
    }

    // The asserts on existence and visibility keep a test from clicking what a person could not
    // reach. An ASSERT in a helper leaves just the helper: the failure is recorded and the calling
    // test goes on with its next line.
    static void click(QWidget &root, const char *name)
    {
        auto *widget = root.findChild<QWidget *>(QLatin1String(name));
        ASSERT_NE(widget, nullptr) << name;
        ASSERT_TRUE(widget->isVisible()) << name;
        QTest::mouseClick(widget, Qt::LeftButton);
        // Runs what the click posted, so that a check right after the call already sees its
        // effect.
        QCoreApplication::processEvents();
    }
    // Replaces the content by selecting it, deleting it and typing the new text key by key. The
    // text thus changes once for the deletion, if there was any, and once per letter; in the
    // search field each change can start a load of its own, which is why callers there wait for
    // the last query.
    static void typeInto(QWidget &root, const char *name, const QString &text)
    {
        auto *field = root.findChild<QLineEdit *>(QLatin1String(name));
        ASSERT_NE(field, nullptr) << name;
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // False both for a hidden widget and for one that does not exist, so a mistyped name passes a
    // negative check unnoticed.
    static bool shownIn(QWidget &root, const char *name)
    {
        auto *widget = root.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisible();
    }
    // Empty when there is no such label, so a comparison with the expected text fails instead of
    // crashing.
    static QString textOf(QWidget &root, const char *name)
    {
        auto *label = root.findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QString();
    }

    // Opens the options menu with its button and clicks the item, as a person does.
    void choose(const char *name) const
    {
        window->activateWindow();
        QTest::mouseClick(widget<QToolButton>("optionsButton"), Qt::LeftButton);
        auto *menu = window->findChild<QMenu *>(q("optionsMenu"));
        ASSERT_NE(menu, nullptr);
        // The menu opens on the event loop; the geometry of its items is used below, so it has to
        // be on screen first.
        ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }));
        QAction *action = menu->findChild<QAction *>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        // A click on a disabled item does nothing, so without this check the test would fail
        // later, in a wait for a dialog that never comes.
        ASSERT_TRUE(action->isEnabled()) << name;
        // The item is no widget of its own: the click goes to the menu, at the middle of the
        // rectangle the item takes up in it.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        ASSERT_TRUE(runUntil([&] { return !menu->isVisible(); }));
    }

    // Empty when the bar is not showing, so that a text left from an earlier message does not pass
    // for a current one.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return bar->isShowing() ? bar->text() : QString();
    }

    // Empty without a current record, which the tests use as proof that a dialog opened nothing.
    QString currentId() const
    {
        const std::optional<SpreadsheetStore> record = state().currentRecord();
        return record ? record->spreadSheetId : QString();
    }
};

// Created in the order "abc one", "Budget", "abc shared", ann's three spreadsheets have to be
// listed the other way round. The two public ones belong to the administrator and must not turn up
// in her own list.
TEST_F(SpreadsheetDialogsTest, OpenDialogListsNewestFirstWithBadgesAndLoadsAtEachChangeOfTheText)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const LocalService::User bob = service->createUser("bob@example.com");
    spreadsheet(ann, "abc one");
    spreadsheet(ann, "Budget");
    const SpreadsheetStore shared = spreadsheet(bob, "abc shared");
    service->grant(bob.token, shared.spreadSheetId.toLongLong(), ann.email, "EDIT");
    // 80 times 12 characters make 960, enough to need more than the three lines an entry may show.
    std::string longText;
    for (int word = 0; word < 80; ++word)
        longText += "description ";
    ASSERT_EQ(service->call("PUT", "spreadsheets/" + shared.spreadSheetId.toStdString(), bob.token,
                            nlohmann::json{{"description", longText}}.dump())
                  .status,
              200);
    const SpreadsheetStore published = spreadsheet(administrator(), "abc public");
    makePublic(published);
    // Public but without "abc" in its name: it shows that the text filters the public list too.
    makePublic(spreadsheet(administrator(), "zzz public"));
    startEmpty(ann);

    ChooseFileDialog *dialog = openSearch();
    ASSERT_NE(dialog, nullptr);
    const int width = dialog->width();
    EXPECT_TRUE(width >= 320 && width <= 1000) << width;
    EXPECT_TRUE(dialog->findChild<QLineEdit *>(q("searchField"))->hasFocus());
    using Entries = QList<std::pair<QString, QString>>;
    // The badge tells the user's role: the "EDIT" grant from bob reads "Editor", the user's own
    // spreadsheets read "Owner".
    EXPECT_EQ(listed(*dialog),
              (Entries{{q("abc shared"), q("Editor")}, {q("Budget"), q("Owner")}, {q("abc one"), q("Owner")}}));
    // Taken without the visibility test of listed(), so the count of 3 also proves that no hidden
    // entries are left beside the shown ones. The indexes below follow the list's order: 0 is "abc
    // shared", 1 is "Budget".
    const QList<QWidget *> items = dialog->findChildren<QWidget *>(q("fileItem"));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(textOf(*items[0], "fileOwner"), q("bob@example.com"));
    // A long description is cut after three lines; without one, the entry has two lines.
    auto *description = items[0]->findChild<QLabel *>(q("fileDescription"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->height(), 3 * description->fontMetrics().lineSpacing());
    EXPECT_EQ(items[1]->findChild<QLabel *>(q("fileDescription")), nullptr);
    EXPECT_FALSE(textOf(*items[1], "fileDate").isEmpty());
    EXPECT_FALSE(dialog->findChild<QPushButton *>(q("publicChip"))->isChecked());
    saveScreenshot(dialog, q("choose-file-dialog"));

    // One load per letter, none for a blank that leaves the trimmed text as it was.
    int before = listRequests();
    ASSERT_NE(clearButton(*dialog), nullptr);
    // With an empty field there is nothing to clear; the button has to show up once text is typed,
    // as checked further down.
    EXPECT_FALSE(clearButton(*dialog)->isVisible());
    QTest::keyClicks(dialog->findChild<QLineEdit *>(q("searchField")), q("abc"));
    // "a", "ab" and "abc" are three texts, hence three loads. The count alone is not enough: the
    // service may have answered before the dialog has handled the answer.
    ASSERT_TRUE(runUntil([&] { return listRequests() == before + 3 && !dialog->loading(); }, 30s));
    settle();
    EXPECT_EQ(names(*dialog), (QStringList{q("abc shared"), q("abc one")}));
    QTest::keyClick(dialog->findChild<QLineEdit *>(q("searchField")), Qt::Key_Space);
    // A load would have started with the key.
    EXPECT_FALSE(dialog->loading());
    // Waits out whatever is still under way, so that a load started by the blank would raise the
    // count to before + 4.
    ASSERT_TRUE(runUntilAnswered());
    EXPECT_EQ(listRequests(), before + 3);

    // "Public" with the text: the public ones matching it, without badges; and back.
    click(*dialog, "publicChip");
    ASSERT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
    settle();
    EXPECT_TRUE(dialog->publicMode());
    EXPECT_EQ(listed(*dialog), (Entries{{q("abc public"), QString()}}));
    // The selected chip stays selected.
    click(*dialog, "publicChip");
    EXPECT_TRUE(dialog->findChild<QPushButton *>(q("publicChip"))->isChecked());
    EXPECT_TRUE(dialog->publicMode());
    click(*dialog, "myChip");
    ASSERT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
    settle();
    EXPECT_EQ(listed(*dialog), (Entries{{q("abc shared"), q("Editor")}, {q("abc one"), q("Owner")}}));

    // The clear button: one unfiltered load.
    before = listRequests();
    QToolButton *clear = clearButton(*dialog);
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clearing goes from "abc " to the empty text in one change, so one load is due and not one
    // per removed letter.
    ASSERT_TRUE(runUntil([&] { return listRequests() == before + 1 && !dialog->loading(); }, 30s));
    // Every load the clearing started has its answer.
    ASSERT_TRUE(runUntilAnswered());
    // Checked again once nothing is pending: the wait above would also pass if a second load had
    // been started but not yet answered.
    EXPECT_EQ(listRequests(), before + 1);
    EXPECT_TRUE(dialog->findChild<QLineEdit *>(q("searchField"))->text().isEmpty());
    EXPECT_EQ(names(*dialog).size(), 3);

    // Dismissible: Escape closes it and nothing opens.
    QTest::keyClick(dialog->findChild<QLineEdit *>(q("searchField")), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog<ChooseFileDialog>("chooseFileDialog") == nullptr; }));
    EXPECT_TRUE(currentId().isEmpty());
}

// The names are chosen so that "a" matches more than "ab" does: "axe" and "the quarterly report"
// contain an "a", but only "abc one" contains "ab". If the late answer of "a" won, the list would
// show too many entries.
TEST_F(SpreadsheetDialogsTest, OnlyTheLatestLoadCountsLongTextsFilterAndAFailureShowsInstead)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    spreadsheet(ann, "axe");
    spreadsheet(ann, "abc one");
    spreadsheet(ann, "the quarterly report");
    startEmpty(ann);
    ChooseFileDialog *dialog = openSearch();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(q("searchField"));

    // The load of "a" answers last, after the one of "ab".
    service->setFault("GET", "/v1/spreadsheets", std::nullopt, {}, 1500, 1);
    QTest::keyClicks(field, q("ab"));
    // Matches a list load logged with 1000 to 1999 ms, which here can be just the delayed one.
    const std::regex slow("GET /v1/spreadsheets 200 1[0-9]{3}\\.[0-9]{3}ms");
    // The dialog may stop loading as soon as "ab" is answered, so the test waits for the slow
    // answer in the service's log before it looks at the list.
    ASSERT_TRUE(runUntil([&] { return std::regex_search(service->log(), slow); }, 30s));
    ASSERT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
    // The late answer of "a" has been handled too.
    ASSERT_TRUE(runUntilAnswered());
    settle();
    EXPECT_EQ(names(*dialog), QStringList{q("abc one")});

    // Twelve characters: a filter like any other.
    typeInto(*dialog, "searchField", q("quarterly re"));
    // typeInto starts loads for the partial texts as well; not loading could also be true between
    // two of them. The last query tells that the whole text has been asked for.
    ASSERT_TRUE(runUntil([&] { return dialog->lastQuery() == q("quarterly re") && !dialog->loading(); }, 30s));
    settle();
    EXPECT_EQ(names(*dialog), QStringList{q("the quarterly report")});

    // A failed load: its message in red instead of the list.
    service->setFault("GET", "/v1/spreadsheets", 500);
    // Shortens the text to "quarterly r", a new query, whose load runs into the fault.
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
    settle();
    ASSERT_TRUE(dialog->errorMessage().has_value());
    EXPECT_TRUE(shownIn(*dialog, "loadError"));
    // The expected text comes from the same function that turns exceptions into messages for the
    // user, so this checks which error is shown and not how it is worded.
    EXPECT_EQ(textOf(*dialog, "loadError"), UserError::getAndLogErrorMsg(std::make_exception_ptr(BackStoreHttpException(500))));
    EXPECT_FALSE(shownIn(*dialog, "fileList"));
    saveScreenshot(dialog, q("choose-file-dialog-failure"));

    // Nothing listed: the empty text.
    service->clearFaults();
    typeInto(*dialog, "searchField", q("nothing like it"));
    ASSERT_TRUE(runUntil([&] { return dialog->lastQuery() == q("nothing like it") && !dialog->loading(); }, 30s));
    settle();
    EXPECT_TRUE(shownIn(*dialog, "emptyText"));
    EXPECT_EQ(textOf(*dialog, "emptyText"), q("Sorry, no item found !"));

    // A load that ends after the dialog closed changes nothing.
    service->setFault("GET", "/v1/spreadsheets", std::nullopt, {}, 800, 1);
    QTest::keyClick(field, Qt::Key_Backspace);
    // The closed dialog may be deleted while the test waits. The QPointer turns null then, whereas
    // the plain pointer would dangle.
    QPointer<ChooseFileDialog> closing(dialog);
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !closing || !closing->isVisible(); }));
    const std::regex late("GET /v1/spreadsheets 200 [89][0-9]{2}\\.[0-9]{3}ms");
    // Without waiting for the delayed answer, logged with 800 to 999 ms, the test would end before
    // the case it is about has happened.
    ASSERT_TRUE(runUntil([&] { return std::regex_search(service->log(), late); }, 30s));
    ASSERT_TRUE(runUntilAnswered());
    settle();
    EXPECT_EQ(shownDialog<ChooseFileDialog>("chooseFileDialog"), nullptr);
    EXPECT_TRUE(currentId().isEmpty());
}

// ann has no spreadsheets of her own, so her list starts with the empty text, and the one entry in
// public mode has to be the administrator's. The language is set before the sign-in, and the
// dialogs' texts are checked in French.
TEST_F(SpreadsheetDialogsTest, ChoosingAPublicSpreadsheetAnnouncesItThenOpensIt)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const SpreadsheetStore open = published(administrator(), "Open data", {q("All items")});
    makePublic(open);
    setUserLocale(q("fr"));
    startEmpty(ann);

    ChooseFileDialog *dialog = openSearch();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(shownIn(*dialog, "emptyText"));
    EXPECT_EQ(textOf(*dialog, "emptyText"), q("Désolé, aucun élément trouvé !"));
    click(*dialog, "publicChip");
    ASSERT_TRUE(runUntil([&] { return !dialog->loading(); }, 30s));
    settle();
    ASSERT_EQ(names(*dialog), QStringList{q("Open data")});
    clickEntry(*dialog, q("Open data"));

    // Looked up as a plain QDialog by its object name, since the test needs nothing but its labels
    // and its button.
    QDialog *notice = waitDialog<QDialog>("publicSpreadsheetDialog");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(textOf(*notice, "dialogTitle"), q("Tableur public"));
    EXPECT_EQ(textOf(*notice, "dialogText"),
              q("Les tableurs publics ne sont pas modifiables. Si vous souhaitez modifier la configuration ou les "
                "données, faites une copie."));
    // Nothing may open while the notice is up; the spreadsheet opens with the OK button.
    EXPECT_TRUE(currentId().isEmpty());
    click(*notice, "okButton");
    ASSERT_TRUE(runUntil([&] { return state().currentStore != nullptr; }, 30s));
    const std::optional<SpreadsheetStore> record = state().currentRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->spreadSheetId, open.spreadSheetId);
    EXPECT_EQ(record->spreadSheetName, q("Open data"));
    // ann has no role in a public spreadsheet that was not shared with her, so the record's role
    // is empty.
    EXPECT_EQ(record->userRole, QString());
    EXPECT_TRUE(runUntil([&] { return cardsShow({q("All items")}); }, 30s));
}

// The local record of "Budget" is made stale on purpose, with another name and the role "VIEW",
// while the service knows ann as its owner. Choosing it in the dialog has to overwrite both
// fields.
TEST_F(SpreadsheetDialogsTest, ChoosingAStoredSpreadsheetReplacesItsRecordAndKeepsItsStore)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const SpreadsheetStore budget = published(ann, "Budget", {q("All items")});
    const SpreadsheetStore other = published(ann, "Other");
    SpreadsheetStore stale = budget;
    stale.spreadSheetName = q("Old name");
    stale.userRole = q("VIEW");
    startSignedIn(ann, {stale, other}, other.spreadSheetId);
    quiet();
    // Kept to compare pointers at the end: a store made anew for "Other" would not be equal to it.
    const std::shared_ptr<FrontStore> front = state().currentStore;
    ASSERT_NE(front, nullptr);

    // "Search spreadsheet": a stored spreadsheet not open yet.
    choose("searchSpreadsheetAction");
    ChooseFileDialog *dialog = waitSearch();
    ASSERT_NE(dialog, nullptr);
    clickEntry(*dialog, q("Budget"));
    // Waits for the record and for its store, as the checks below need the switch to be complete.
    ASSERT_TRUE(runUntil([&] { return currentId() == budget.spreadSheetId && state().currentStore; }, 30s));
    EXPECT_EQ(shownDialog("publicSpreadsheetDialog"), nullptr);
    const SpreadsheetStore replaced = state().storesMgr->state().stores.at(budget.spreadSheetId);
    EXPECT_EQ(replaced.spreadSheetName, q("Budget"));
    EXPECT_EQ(replaced.userRole, q("OWNER"));
    // In its place.
    EXPECT_EQ(state().storesMgr->state().stores.begin()->first, budget.spreadSheetId);
    // Still two records and not three: the stale one was replaced, not joined by a second one.
    EXPECT_EQ(state().storesMgr->state().stores.size(), 2u);

    // The one open before: its store is used again.
    choose("searchSpreadsheetAction");
    dialog = waitSearch();
    ASSERT_NE(dialog, nullptr);
    clickEntry(*dialog, q("Other"));
    ASSERT_TRUE(runUntil([&] { return currentId() == other.spreadSheetId && state().currentStore; }, 30s));
    EXPECT_EQ(state().currentStore, front);
    // The map of open stores holds the same object as well, so the current store and the map agree
    // after switching there and back.
    EXPECT_EQ(state().stores.at(other.spreadSheetId), front);
}

// Goes through one creation from start to end: dismissed, refused by the service, then accepted
// from the same dialog without typing anything again.
TEST_F(SpreadsheetDialogsTest, CreatingFromTheAddButtonMakesTheSpreadsheetCurrentAndOffersTheFirstSheet)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    setUserLocale(q("fr"));
    startEmpty(ann);
    QTest::mouseClick(widget<QToolButton>("addButton"), Qt::LeftButton);
    auto *dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(*dialog, "dialogTitle"), q("Créer un nouveau tableur"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(q("ownerField")), nullptr);
    // The name field holds the keyboard from the start; Escape closes the dialog, as every
    // dialog, and creates nothing; the window's close button does not (a tap outside).
    EXPECT_TRUE(runUntil([&] { return QApplication::focusWidget() == dialog->findChild<QLineEdit *>(q("nameField")); }));
    // Asks for the same thing as the window's close button; the dialog has to ignore it, while
    // Escape further down does close it.
    dialog->close();
    processPostedEvents();
    ASSERT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog->findChild<QLineEdit *>(q("nameField")), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") == nullptr; }));
    EXPECT_EQ(serviceRequests("POST /v1/spreadsheets 201"), 0);
    QTest::mouseClick(widget<QToolButton>("addButton"), Qt::LeftButton);
    dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);

    // A refused creation: the banner, nothing added.
    service->setFault("POST", "/v1/spreadsheets", 500, {}, 0, 1);
    // The blanks around the name are there to be trimmed: the record and the service must both
    // have "Plan".
    typeInto(*dialog, "nameField", q(" Plan "));
    auto *description = dialog->findChild<QPlainTextEdit *>(q("descriptionField"));
    description->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(description, q("Weekly plan"));
    click(*dialog, "confirmButton");
    ASSERT_TRUE(runUntil([&] { return dialog->errorMessage().has_value(); }, 30s));
    EXPECT_TRUE(shownIn(*dialog, "errorBanner"));
    // The record may be stored only after the service has accepted the creation, so a refusal
    // leaves the local list empty.
    EXPECT_TRUE(state().storesMgr->state().stores.empty());
    EXPECT_EQ(serviceRequests("POST /v1/spreadsheets 201"), 0);

    QPointer<EditSpreadsheetDialog> creating(dialog);
    click(*dialog, "confirmButton");
    ASSERT_TRUE(runUntil([&] { return !creating || !creating->isVisible(); }, 30s));
    ASSERT_TRUE(runUntil([&] { return state().currentStore != nullptr; }, 30s));
    const std::optional<SpreadsheetStore> record = state().currentRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->spreadSheetName, q("Plan"));
    // The new spreadsheet takes over the user's language, French here, and the service's record
    // has to agree.
    EXPECT_EQ(record->spreadSheetLocale, q("fr"));
    EXPECT_EQ(record->userRole, q("OWNER"));
    const nlohmann::json created = atService(record->spreadSheetId, ann);
    EXPECT_EQ(created.value("name", ""), "Plan");
    EXPECT_EQ(created.value("description", ""), "Weekly plan");
    EXPECT_EQ(created.value("language", ""), "fr");
    // No sheet yet: the first-sheet notice.
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }, 30s));
    EXPECT_EQ(notice().first, q("Créer votre première feuille"));
}

// Three rounds with the same dialog: dismissed without a change, confirmed with a new name, and
// confirmed with a new owner.
TEST_F(SpreadsheetDialogsTest, EditPropertiesRenamesKeepsOrHandsOverTheOwnerAndSavesOnlyEnglishOrFrench)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const LocalService::User bob = service->createUser("bob@example.com");
    const SpreadsheetStore budget = published(ann, "Budget");
    const std::string path = "spreadsheets/" + budget.spreadSheetId.toStdString();
    // Set directly at the service, because the dialog itself saves nothing but English or French.
    // As it comes after the local record was made, "Household" can show in the dialog only if it
    // was read from the service.
    ASSERT_EQ(service->call("PUT", path, ann.token, R"({"language":"de","description":"Household"})").status, 200);
    startSignedIn(ann, {budget}, budget.spreadSheetId);
    quiet();

    choose("editPropertiesAction");
    auto *dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(*dialog, "dialogTitle"), q("Update Spreadsheet"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(q("nameField"))->text(), q("Budget"));
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>(q("descriptionField"))->toPlainText(), q("Household"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(q("ownerField"))->text(), q("ann@example.com"));
    EXPECT_TRUE(shownIn(*dialog, "ownerEditButton"));
    saveScreenshot(dialog, q("edit-spreadsheet-update"));
    // Dismissible in update mode.
    QTest::keyClick(dialog->findChild<QLineEdit *>(q("nameField")), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") == nullptr; }));
    // The one PUT in the log is the test's own from above, so opening and dismissing the dialog
    // sent none.
    EXPECT_EQ(serviceRequests("PUT " + std::string("/v1/") + path + " 200"), 1);

    // A new name, the owner unchanged: renamed, "de" saved as "en", the drop-down follows.
    choose("editPropertiesAction");
    dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "nameField", q("Budget 2027"));
    click(*dialog, "confirmButton");
    ASSERT_TRUE(runUntil([&] { return state().currentRecord()->spreadSheetName == q("Budget 2027"); }, 30s));
    nlohmann::json record = atService(budget.spreadSheetId, ann);
    EXPECT_EQ(record.value("name", ""), "Budget 2027");
    EXPECT_EQ(record.value("language", ""), "en");
    EXPECT_EQ(record.value("ownerUserMail", ""), "ann@example.com");
    EXPECT_EQ(shownDialog("editSpreadsheetDialog"), nullptr);
    ASSERT_TRUE(runUntil([&] { return widget<QComboBox>("spreadsheetDropDown")->currentText() == q("Budget 2027"); }, 30s));

    // A changed e-mail hands the spreadsheet over.
    choose("editPropertiesAction");
    dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    click(*dialog, "ownerEditButton");
    typeInto(*dialog, "ownerField", q("bob@example.com"));
    EXPECT_TRUE(shownIn(*dialog, "ownerWarning"));
    click(*dialog, "confirmButton");
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") == nullptr; }, 30s));
    // Read with bob's token, as he is the owner after the change.
    record = atService(budget.spreadSheetId, bob);
    EXPECT_EQ(record.value("ownerUserMail", ""), "bob@example.com");
}

// bob owns the spreadsheet and ann administers it through a grant. She sees his address but gets
// no button to change it.
TEST_F(SpreadsheetDialogsTest, AnAdministratorSeesTheOwnerReadOnlyAndRenamesWithoutTouchingIt)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const LocalService::User bob = service->createUser("bob@example.com");
    SpreadsheetStore plan = published(bob, "Plan");
    service->grant(bob.token, plan.spreadSheetId.toLongLong(), ann.email, "ADMIN");
    // The record comes from bob's publishing, so the role is set by hand to what the grant gives
    // ann.
    plan.userRole = q("ADMIN");
    startSignedIn(ann, {plan}, plan.spreadSheetId);
    quiet();

    choose("editPropertiesAction");
    auto *dialog = waitDialog<EditSpreadsheetDialog>("editSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    auto *owner = dialog->findChild<QLineEdit *>(q("ownerField"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->text(), q("bob@example.com"));
    EXPECT_TRUE(owner->isReadOnly());
    EXPECT_EQ(dialog->findChild<QToolButton *>(q("ownerEditButton")), nullptr);
    // Only an owner may name a new owner: the update goes through because none is sent.
    typeInto(*dialog, "nameField", q("Plan B"));
    click(*dialog, "confirmButton");
    ASSERT_TRUE(runUntil([&] { return state().currentRecord()->spreadSheetName == q("Plan B"); }, 30s));
    EXPECT_EQ(shownDialog("editSpreadsheetDialog"), nullptr);
    const nlohmann::json record = atService(plan.spreadSheetId, bob);
    EXPECT_EQ(record.value("name", ""), "Plan B");
    EXPECT_EQ(record.value("ownerUserMail", ""), "bob@example.com");
}

// "Budget" lies between two others, so the test can tell whether the one after it or the one
// before it becomes current. The deletion is cancelled, then refused, then carried out.
TEST_F(SpreadsheetDialogsTest, DeletingAsksShowsAFailureThenDeletesAnnouncesAndClosesTheSpreadsheet)
{
    const LocalService::User ann = service->createUser("ann@example.com");
    const SpreadsheetStore first = published(ann, "First");
    const SpreadsheetStore budget = published(ann, "Budget");
    const SpreadsheetStore second = published(ann, "Second");
    startSignedIn(ann, {first, budget, second}, budget.spreadSheetId);
    quiet();

    choose("deleteAction");
    auto *dialog = waitDialog<DeleteSpreadsheetDialog>("deleteSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(*dialog, "dialogText"), q("Are you sure you want to delete \"Budget\"?"));
    saveScreenshot(dialog, q("delete-spreadsheet-dialog"));
    click(*dialog, "cancelButton");
    ASSERT_TRUE(runUntil([&] { return shownDialog("deleteSpreadsheetDialog") == nullptr; }));
    EXPECT_EQ(statusAtService(budget.spreadSheetId, ann), 200);
    EXPECT_EQ(currentId(), budget.spreadSheetId);

    choose("deleteAction");
    dialog = waitDialog<DeleteSpreadsheetDialog>("deleteSpreadsheetDialog");
    ASSERT_NE(dialog, nullptr);
    // Limited to DELETE on this one spreadsheet and to one request: the status read below still
    // gets through, and so does the second click on the button.
    service->setFault("DELETE", "/v1/spreadsheets/" + budget.spreadSheetId.toStdString(), 500, {}, 0, 1);
    click(*dialog, "deleteButton");
    ASSERT_TRUE(runUntil([&] { return dialog->errorMessage().has_value(); }, 30s));
    EXPECT_EQ(textOf(*dialog, "errorBannerText"), q("status code : 500"));
    // Both buttons have to work again after a failure, or the user could neither try again nor
    // leave.
    EXPECT_TRUE(dialog->findChild<QPushButton *>(q("deleteButton"))->isEnabled());
    EXPECT_TRUE(dialog->findChild<QPushButton *>(q("cancelButton"))->isEnabled());
    EXPECT_EQ(statusAtService(budget.spreadSheetId, ann), 200);

    QPointer<DeleteSpreadsheetDialog> deleting(dialog);
    click(*dialog, "deleteButton");
    ASSERT_TRUE(runUntil([&] { return !deleting || !deleting->isVisible(); }, 30s));
    ASSERT_TRUE(runUntil([&] { return snackText() == q("Spreadsheet \"Budget\" has been deleted successfully."); }, 30s));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    EXPECT_EQ(statusAtService(budget.spreadSheetId, ann), 404);
    // The one after it in the stored list becomes current.
    ASSERT_TRUE(runUntil([&] { return currentId() == second.spreadSheetId && state().currentStore; }, 30s));
    // Besides the record, the open store of the deleted spreadsheet has to go too.
    EXPECT_FALSE(state().stores.contains(budget.spreadSheetId));
    EXPECT_EQ(state().storesMgr->state().stores.size(), 2u);
}

} // namespace
