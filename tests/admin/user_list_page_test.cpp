// The user list opened from the home screen's administrator button, over the local service.

#include "model/column_descriptor.h"
#include "settings/account_pages_fixture.h"
#include "utils/json.h"

#include "admin/user_form_dialogs.h"
#include "admin/user_list_page.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "model/row.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/scoped_user_locale.h"
#include "support/scoped_translated_errors.h"
#include "utils/async.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Drives the page through its widgets, found by object name, and counts the requests that reach
// the service, so that a test checks both what is shown and how often the page asked for it.
class UserListPageTest : public AccountPagesTest {
protected:
    void TearDown() override
    {
        // A test's clock refers to a local variable of its body, which is gone by now; it is taken
        // away before the base class tears the rest down.
        UserListPage::setClockForTesting(nullptr);
        AccountPagesTest::TearDown();
    }

    // `count` users "userNN@list.test" created by the administrator (no sign-in each).
    void createUsers(int count)
    {
        // Numbered from 10, so a count of 3 gives user10, user11 and user12, which all match
        // "user1". A failed ASSERT leaves this helper but not the test that called it.
        const std::string token = service->adminToken();
        for (int i = 0; i < count; ++i) {
            const std::string email = "user" + std::to_string(10 + i) + "@list.test";
            const auto reply = service->call("POST", "users", token,
                                             Json{{"username", "name" + std::to_string(10 + i)}, {"email", email},
                                                  {"password", "password-123"}}.dump());
            ASSERT_EQ(reply.status, 200) << reply.body;
        }
    }

    // Signed in as the administrator, the list opened by its button and its first page shown.
    UserListPage *openList()
    {
        // Users a test expects on the first page are created before this call, which already loads
        // that page. May return null after a failure, hence the check in the callers.
        startSignedIn(administrator());
        auto *button = homeWidget("userListButton");
        EXPECT_TRUE(button && button->isVisible());
        // EXPECT_TRUE records the failure and goes on, so a missing button has to be stopped here
        // before it is clicked.
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return top<UserListPage>() && !top<UserListPage>()->loading(); }));
        return top<UserListPage>();
    }

    // Takes the cards that are direct children of the list, leaving out those hidden from the
    // page, so the size is the number of users a person would see when scrolling through.
    static QList<QFrame *> cards(const UserListPage &page)
    {
        QList<QFrame *> shown;
        for (QFrame *card : page.list()->widget()->findChildren<QFrame *>(QStringLiteral("userCard"), Qt::FindDirectChildrenOnly))
            if (card->isVisibleTo(&page))
                shown.append(card);
        return shown;
    }
    // Null when no card shows the address, which the tests also use to wait for a card to come or
    // go. The pointer is worth keeping only until the list changes.
    static QFrame *cardOf(const UserListPage &page, const QString &email)
    {
        for (QFrame *card : cards(page))
            if (card->findChild<QLabel *>(QStringLiteral("cardEmail"))->text() == email)
                return card;
        return nullptr;
    }
    // The closing blank ends the path, so requests on a single user, whose path goes on with "/"
    // and an id, are not counted.
    int listings() const { return serviceRequests("GET /v1/users "); }
    static QString text(const QWidget &root, const char *name)
    {
        const auto *label = root.findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Leaves `above` pixels between the view and the end of the list. The bar reports a move only
    // when its value changes, so a call that finds it already there triggers nothing.
    static void scrollToEnd(UserListPage &page, int above = 0)
    {
        // The cards laid out first, so that the bar's range is the whole list's.
        processPostedEvents();
        QScrollBar *bar = page.list()->verticalScrollBar();
        bar->setValue(bar->maximum() - above);
    }
    // Waits for the page to load its listing and answer.
    bool settled(const UserListPage &page) { return runUntil([&] { return !page.loading(); }); }
};

} // namespace

// The 45 users make pages of 20, 20 and 5. The request count is checked along with the cards,
// since a page loaded twice or too early might not show in the cards alone.
TEST_F(UserListPageTest, PagesOfTwentyAreAppendedOneLoadAtATimeUntilTheLast)
{
    createUsers(44); // and the administrator: 45
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("User Management"));
    EXPECT_EQ(cards(*page).size(), 20);
    // The total is the service's, not the number of cards: 45 while 20 are shown.
    EXPECT_EQ(text(*page, "totalUsers"), QStringLiteral("Total users: 45"));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("filteredChip"))->isVisibleTo(page));
    EXPECT_EQ(listings(), 1);
    saveScreenshot(window.get(), QStringLiteral("first-page"));

    // Not yet within 200 pixels of the end: the scroll starts no load (it would at once).
    scrollToEnd(*page, 201);
    // 201 pixels from the end is one too many; the scroll to 200 further down is the first that
    // loads.
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(listings(), 1);

    // A slow answer: the list moves again while page 1 loads.
    service->setFault("GET", "/v1/users", std::nullopt, {}, 300, 1);
    // On the limit itself, which counts as near enough to the end.
    scrollToEnd(*page, 200);
    ASSERT_TRUE(runUntil([&] { return page->loading(); }));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("loadingRow"))->isVisibleTo(page));
    // Two more moves within the 200 pixels while the load is under way. If either started its own,
    // the listings below would be more than 2.
    scrollToEnd(*page, 50);
    scrollToEnd(*page);
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(cards(*page).size(), 40);
    // Pages count from 0, so this is the second one.
    EXPECT_EQ(page->currentPage(), 1);
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(text(*page, "totalUsers"), QStringLiteral("Total users: 45"));

    // The 20 new cards have made the list longer, so the bar is no longer at its end and this is a
    // real move.
    scrollToEnd(*page);
    ASSERT_TRUE(runUntil([&] { return cards(*page).size() == 45; }));
    EXPECT_FALSE(page->morePages());
    EXPECT_EQ(listings(), 3);
    // In the service's order, without repeats.
    QStringList emails;
    for (const User &user : page->users())
        emails.append(user.email);
    // The set drops repeated addresses: a user delivered by two pages would bring it below 45.
    EXPECT_EQ(QSet<QString>(emails.begin(), emails.end()).size(), 45);

    // First away from the end, then onto it, so that the bar really moves. With no page left,
    // neither move may send a request and the count stays at 3.
    scrollToEnd(*page, 100);
    scrollToEnd(*page);
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(listings(), 3);
}

// Each step types, moves the clock by hand and then lets the pending checks run, so the listings
// counted depend on the clock and not on the speed of the machine.
TEST_F(UserListPageTest, TheFilterIsAppliedOnceHalfASecondAfterTheLastChange)
{
    // The filter's clock stands still while the test types: however slow the machine, the letters
    // come within the half second.
    qint64 now = 0;
    // The page's clock reads `now` by reference, in microseconds: 500'000 is the half second.
    UserListPage::setClockForTesting([&now] { return now; });
    createUsers(3);
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    auto *field = findWidget<QLineEdit>(*page, "filterField");
    ASSERT_TRUE(field);

    // Typed quickly: one listing, once every check of the typing has run.
    int before = listings();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("user1"));
    // The checks run while the clock still stands at 0, so they find the wait unfinished and the
    // filter stays empty.
    ASSERT_TRUE(runOutDelays());
    EXPECT_TRUE(page->appliedFilter().isEmpty());
    // No key follows: moving the clock alone has to be enough for the text already typed to be
    // applied.
    now += 500'000;
    ASSERT_TRUE(runUntil([&] { return page->appliedFilter() == QStringLiteral("user1") && !page->loading(); }));
    // Lets any check left over from the five letters run, so that a second, late listing would be
    // counted below.
    ASSERT_TRUE(runOutDelays());
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(listings(), before + 1);
    // user10, user11 and user12; the administrator is filtered out.
    EXPECT_EQ(cards(*page).size(), 3);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("filteredChip"))->isVisibleTo(page));
    saveScreenshot(window.get(), QStringLiteral("filtered"));

    // A trailing blank changes nothing once trimmed: its check, past its half second, loads nothing.
    before = listings();
    QTest::keyClick(field, Qt::Key_Space);
    now += 500'000;
    ASSERT_TRUE(runOutDelays());
    EXPECT_FALSE(page->loading());
    // The field now holds "user1 ", which trims to the filter already applied.
    EXPECT_EQ(page->appliedFilter(), QStringLiteral("user1"));
    EXPECT_EQ(listings(), before);

    // Nobody matches.
    QTest::keyClicks(field, QStringLiteral("zz"));
    now += 500'000;
    // The blank typed before is still in the field and now stands between two words. Trimming
    // takes blanks from the ends, so the filter is "user1 zz" with the blank kept.
    ASSERT_TRUE(runUntil([&] { return page->appliedFilter() == QStringLiteral("user1 zz") && !page->loading(); }));
    EXPECT_TRUE(cards(*page).isEmpty());
    // A filter without matches has its own text, unlike a listing that is empty without a filter.
    EXPECT_EQ(text(*page, "emptyText"), QStringLiteral("No users match your filter"));

    // The clear button: an unfiltered listing, the chip gone.
    ASSERT_TRUE(click(*page, "filterClearButton"));
    now += 500'000;
    // The cards are part of the condition because they come back with the answer, after the filter
    // itself has been cleared.
    ASSERT_TRUE(runUntil([&] { return page->appliedFilter().isEmpty() && !page->loading() && !cards(*page).isEmpty(); }));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("filteredChip"))->isVisibleTo(page));
    // The three created users and the administrator.
    EXPECT_EQ(cards(*page).size(), 4);
}

// Checks the limit from both sides, 499 and 500 milliseconds, and that a second key starts the
// wait afresh.
TEST_F(UserListPageTest, TheFilterWaitsForFiveHundredMillisecondsOfItsClock)
{
    qint64 now = 0;
    UserListPage::setClockForTesting([&now] { return now; });
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    auto *field = findWidget<QLineEdit>(*page, "filterField");
    // Taken after the page has opened, so its first listing is not counted.
    const int before = listings();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A);
    // One millisecond short of the half second.
    now += 499'000;
    // The check that the change started has looked at the clock.
    ASSERT_TRUE(runOutDelays());
    EXPECT_TRUE(page->appliedFilter().isEmpty());
    // Typed at 499'000, which moves the moment of applying from 500'000 to 999'000.
    QTest::keyClick(field, Qt::Key_D);
    // 499'000 + 500'000 = 999'000, exactly half a second after the second key.
    now += 500'000;
    ASSERT_TRUE(runUntil([&] { return page->appliedFilter() == QStringLiteral("ad"); }));
    ASSERT_TRUE(settled(*page));
    // Every check of the two changes has run: the first change's check found a later one.
    ASSERT_TRUE(runOutDelays());
    EXPECT_FALSE(page->loading());
    // One listing for "ad" and none for "a", whose wait was cut short by the second key.
    EXPECT_EQ(listings(), before + 1);
}

// The administrator is in the service's own list, so an empty one has to be put in place of the
// real answer.
TEST_F(UserListPageTest, AnEmptyListingSaysNoUsersFound)
{
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    // Replaces the answer to a single request. Set after the list has opened, so that the refresh
    // gets it and not the opening.
    service->setFault("GET", "/v1/users", 200, R"({"users":[],"currentPage":0,"totalItems":0,"totalPages":0})", 0, 1);
    ASSERT_TRUE(click(*page, "refreshButton"));
    // Not loading may also be true before the refresh has begun, so the wait asks for the cards to
    // be gone as well.
    ASSERT_TRUE(runUntil([&] { return !page->loading() && cards(*page).isEmpty(); }));
    EXPECT_EQ(text(*page, "emptyText"), QStringLiteral("No users found"));
    EXPECT_EQ(text(*page, "totalUsers"), QStringLiteral("Total users: 0"));
}

// The refused attempts come one after the other in the same dialog and must send nothing; the last
// one passes the checks and goes to the service.
TEST_F(UserListPageTest, CreationChecksItsValuesInOrderThenCreates)
{
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    ASSERT_TRUE(click(*page, "createUserButton"));
    QDialog *dialog = waitForDialog("createUserDialog");
    ASSERT_TRUE(dialog);
    // The service hashes the password, which a loaded machine may make slow: the call keeps its
    // full 10 seconds.
    const ScopedTimeFactor fullLimit(1.0);
    // Fills the three fields, clicks and returns the message standing right after the click. That
    // works for the dialog's own checks, which answer at once, not for a refusal by the service.
    const auto attempt = [&](const QString &email, const QString &password, const QString &confirmation) {
        type(*dialog, "emailField", email);
        type(*dialog, "passwordField", password);
        type(*dialog, "confirmPasswordField", confirmation);
        EXPECT_TRUE(click(*dialog, "createButton"));
        return static_cast<UserFormDialog *>(dialog)->errorText();
    };
    const int before = serviceRequests("POST /v1/users ");
    // All three fields are empty, but the message is about the first of them: the checks stop at
    // the first failure, email before password before confirmation.
    EXPECT_EQ(attempt(QString(), QString(), QString()), QStringLiteral("Email is required"));
    EXPECT_EQ(attempt(QStringLiteral("a@"), QString(), QString()), QStringLiteral("Invalid email format"));
    // An address on the service's own host, as its administrator's, is one the service takes.
    EXPECT_EQ(attempt(QStringLiteral("bob@localhost"), QString(), QString()), QStringLiteral("Password is required"));
    EXPECT_EQ(attempt(QStringLiteral("new@list.test"), QString(), QString()), QStringLiteral("Password is required"));
    // Both passwords are filled in and differ in their last character, so that the comparison is
    // what refuses them.
    EXPECT_EQ(attempt(QStringLiteral("new@list.test"), QStringLiteral("password-1"), QStringLiteral("password-2")),
              QStringLiteral("Passwords do not match"));
    saveScreenshot(dialog, QStringLiteral("create-error"));
    // None of the refused attempts reached the service.
    EXPECT_EQ(serviceRequests("POST /v1/users "), before);
    // Escape closes it, as every dialog, creating nothing; opened again, it starts empty.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitDialogGone("createUserDialog"));
    EXPECT_EQ(serviceRequests("POST /v1/users "), before);
    ASSERT_TRUE(click(*page, "createUserButton"));
    dialog = waitForDialog("createUserDialog");
    ASSERT_TRUE(dialog);

    // Blanks around the name, and around the address below, which the new card must show trimmed.
    type(*dialog, "usernameField", QStringLiteral("  newcomer "));
    // No message means that the dialog's own checks have passed. That the service accepted the
    // user is shown by the dialog closing.
    EXPECT_EQ(attempt(QStringLiteral(" new@list.test "), QStringLiteral("password-1"), QStringLiteral("password-1")), QString());
    // The text after << is built when the wait has failed, so the dialog is read while it is still
    // open and not after it is gone.
    ASSERT_TRUE(waitDialogGone("createUserDialog")) << static_cast<UserFormDialog *>(dialog)->errorText().toStdString();
    EXPECT_EQ(snackText(), QStringLiteral("User created successfully"));
    EXPECT_EQ(snackKind(), SnackBar::Kind::success);
    // The card needs its own wait, as it may appear after the dialog has closed and the message is
    // shown.
    ASSERT_TRUE(runUntil([&] { return cardOf(*page, QStringLiteral("new@list.test")) != nullptr; }));
    EXPECT_EQ(cardOf(*page, QStringLiteral("new@list.test"))->findChild<QLabel *>(QStringLiteral("cardUsername"))->text(),
              QStringLiteral("newcomer"));
}

// Calls the dialogs' static functions directly, without a window or a service.
TEST(UserDialogChecksTest, TheEmailPatternAcceptsAndRefuses)
{
    struct Case {
        const char *email;
        bool valid;
    };
    // The service's rule: one "@" with text on both sides, no blank or control character, 3 to 254
    // bytes once trimmed; anything it would accept is accepted here.
    for (const Case c : {Case{"a.b-c@d-e.fr", true}, Case{"  x_y@z.io ", true}, Case{"a@b.c", true},
                         Case{"a@b.abcde", true}, Case{"a+b@c.fr", true}, Case{"élise@c.fr", true},
                         Case{"bob@localhost", true}, Case{"a b@c.fr", false}, Case{"a\tb@c.fr", false},
                         Case{"@c.fr", false}, Case{"a@", false}, Case{"a@b@c.fr", false}, Case{"", false}}) {
        // An empty message stands for a valid address. The text is read as UTF-8 for the case with
        // an accent.
        EXPECT_EQ(UserFormDialog::emailMessage(QString::fromUtf8(c.email)).isEmpty(), c.valid) << c.email;
    }
    // 2 + 252 = 254 bytes, the longest address accepted; one more "b" makes 255 and is refused.
    const QString longest = QStringLiteral("a@") + QString(252, QLatin1Char('b'));
    EXPECT_TRUE(UserFormDialog::emailMessage(longest).isEmpty());
    EXPECT_FALSE(UserFormDialog::emailMessage(longest + QLatin1Char('b')).isEmpty());
    // Equal passwords of a single character pass: this check sets no minimum length.
    EXPECT_EQ(CreateUserDialog::checkCreation(QStringLiteral("a@b.fr"), QStringLiteral("p"), QStringLiteral("p")), QString());
    // The "ROLE_" prefix is taken off when there is one; a bare name stays as it is.
    EXPECT_EQ(ModifyUserDialog::bareRole(QStringLiteral("ROLE_ADMIN")), QStringLiteral("ADMIN"));
    EXPECT_EQ(ModifyUserDialog::bareRole(QStringLiteral("USER")), QStringLiteral("USER"));
}

// The dialog's own checks pass here and the refusal comes from the service, so the dialog has to
// stay open with the message and with what was typed.
TEST_F(UserListPageTest, ATakenEmailIsToldInTheDialog)
{
    createUsers(1);
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    const ScopedTranslatedErrors translated(service->port());
    const ScopedTimeFactor fullLimit(1.0); // the service hashes the password first
    ASSERT_TRUE(click(*page, "createUserButton"));
    QDialog *dialog = waitForDialog("createUserDialog");
    ASSERT_TRUE(dialog);
    type(*dialog, "emailField", QStringLiteral("user10@list.test"));
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    type(*dialog, "confirmPasswordField", QStringLiteral("password-1"));
    ASSERT_TRUE(click(*dialog, "createButton"));
    // The answer comes some time after the click, so the message is read once the submission has
    // ended.
    ASSERT_TRUE(runUntil([&] { return !static_cast<UserFormDialog *>(dialog)->submitting(); }));
    EXPECT_EQ(static_cast<UserFormDialog *>(dialog)->errorText(), QStringLiteral("User already exists with email"));
    EXPECT_TRUE(dialog->isVisible());
    // The address is kept, so that the user can correct it instead of typing it again.
    EXPECT_EQ(findWidget<QLineEdit>(*dialog, "emailField")->text(), QStringLiteral("user10@list.test"));
    saveScreenshot(dialog, QStringLiteral("taken"));
    ASSERT_TRUE(click(*dialog, "cancelButton"));
}

// Goes through a save without changes, a save with a new name and role, and the details dialog,
// which must agree with what the card shows.
TEST_F(UserListPageTest, ModificationSendsWhatChangedAndShowsTheReturnedUser)
{
    createUsers(1);
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    QFrame *card = cardOf(*page, QStringLiteral("user10@list.test"));
    ASSERT_TRUE(card);

    // Saved without a change.
    ASSERT_TRUE(click(*card, "editUserButton"));
    QDialog *dialog = waitForDialog("modifyUserDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(findWidget<QLineEdit>(*dialog, "usernameField")->text(), QStringLiteral("name10"));
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "roleField")->currentData().toString(), QStringLiteral("USER"));
    saveScreenshot(dialog, QStringLiteral("modify"));
    // Without a closing blank, so that the path may go on with the user's id. The count is
    // compared with this start, not with a fixed number.
    const int puts = serviceRequests("PUT /v1/users/");
    ASSERT_TRUE(click(*dialog, "saveButton"));
    ASSERT_TRUE(waitDialogGone("modifyUserDialog"));
    // Saving without a change still sends one request and reports success.
    EXPECT_EQ(serviceRequests("PUT /v1/users/"), puts + 1);
    EXPECT_EQ(snackText(), QStringLiteral("User modified successfully"));

    // A new user name and role: the card shows the user as the service returned it.
    card = cardOf(*page, QStringLiteral("user10@list.test"));
    ASSERT_TRUE(click(*card, "editUserButton"));
    dialog = waitForDialog("modifyUserDialog");
    type(*dialog, "usernameField", QStringLiteral(" renamed "));
    auto *role = findWidget<QComboBox>(*dialog, "roleField");
    // Chosen by the item's data, the bare role, so the test does not depend on the order or the
    // wording of the list.
    role->setCurrentIndex(role->findData(QStringLiteral("ADMIN")));
    ASSERT_TRUE(click(*dialog, "saveButton"));
    ASSERT_TRUE(waitDialogGone("modifyUserDialog"));
    // Looked up again after the save, since the page may have put a new card in place of the old
    // one.
    card = cardOf(*page, QStringLiteral("user10@list.test"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("cardUsername"))->text(), QStringLiteral("renamed"));
    // The role has three forms: "ADMIN" in the dialog's list, "Admin" on the card and "ROLE_ADMIN"
    // in the details.
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("cardRole"))->text(), QStringLiteral("Admin"));

    // The details.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 3, 8));
    // The click lands near the card's top edge, a third of the way across, so that it reaches the
    // card and not one of its buttons.
    QDialog *details = waitForDialog("userDetailsDialog");
    ASSERT_TRUE(details);
    EXPECT_EQ(text(*details, "detailRole"), QStringLiteral("ROLE_ADMIN"));
    EXPECT_EQ(text(*details, "detailUsername"), QStringLiteral("renamed"));
    // The service sets the creation date, so the expected text is made from the user the page
    // holds. The card found above shows that this user is in the list.
    const User &shown = *std::find_if(page->users().begin(), page->users().end(),
                                      [](const User &user) { return user.email == QStringLiteral("user10@list.test"); });
    // Checked before the optional date is dereferenced below.
    ASSERT_TRUE(shown.createdAt);
    EXPECT_EQ(text(*details, "detailCreated"), UserListPage::creationDate(*shown.createdAt));
    EXPECT_EQ(text(*card, "cardCreated"), QStringLiteral("Created: ") + UserListPage::creationDate(*shown.createdAt));
    saveScreenshot(details, QStringLiteral("details"));
    ASSERT_TRUE(click(*details, "closeButton"));
}

// Three deletions in turn: one cancelled, one refused by the service and one that succeeds, each
// checked by the cards left.
TEST_F(UserListPageTest, DeletionAsksFirstRemovesTheCardAndReadsTheFirstPageAgain)
{
    createUsers(2);
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    const auto deletes = [&] { return serviceRequests("DELETE /v1/users/"); };

    // An administrator: the warning; "Cancel" sends nothing.
    QFrame *admin = cardOf(*page, QString::fromStdString(service->adminEmail()));
    ASSERT_TRUE(admin);
    ASSERT_TRUE(click(*admin, "deleteUserButton"));
    QDialog *question = waitForDialog("deleteUserDialog");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->findChild<QWidget *>(QStringLiteral("adminWarning")));
    saveScreenshot(question, QStringLiteral("admin-warning"));
    ASSERT_TRUE(click(*question, "cancelButton"));
    ASSERT_TRUE(waitDialogGone("deleteUserDialog"));
    // The count is 0 from the start of the test, as creating users sends no deletion.
    EXPECT_EQ(deletes(), 0);

    // Filtered to the two users, the deletion fails: red, nothing removed.
    type(*page, "filterField", QStringLiteral("@list.test"));
    ASSERT_TRUE(runUntil([&] { return page->appliedFilter() == QStringLiteral("@list.test") && !page->loading(); }));
    // The administrator's address does not match the filter, which leaves user10 and user11.
    ASSERT_EQ(cards(*page).size(), 2);
    // The pattern takes any id. The failure serves a single request, so the second deletion of the
    // same user goes through.
    service->setFault("DELETE", "/v1/users/[0-9]+", 500, R"({"errorCode":"INTERNAL_ERROR"})", 0, 1);
    ASSERT_TRUE(click(*cardOf(*page, QStringLiteral("user10@list.test")), "deleteUserButton"));
    question = waitForDialog("deleteUserDialog");
    // The warning belongs to administrators; an ordinary user is asked about without it.
    EXPECT_FALSE(question->findChild<QWidget *>(QStringLiteral("adminWarning")));
    ASSERT_TRUE(click(*question, "confirmButton"));
    ASSERT_TRUE(runUntil([&] { return snackKind() == SnackBar::Kind::failure && !snackText().isEmpty(); }));
    // The refused deletion leaves both cards, so a card may go only after the service has agreed.
    EXPECT_EQ(cards(*page).size(), 2);

    // Deleted: the card goes at once, then page 0 is read again with the filter.
    service->setFault("GET", "/v1/users", std::nullopt, {}, 300, 1);
    // Taken just before the deletion, so that the one listing expected after it can be told from
    // the earlier ones.
    const int listed = listings();
    ASSERT_TRUE(click(*cardOf(*page, QStringLiteral("user10@list.test")), "deleteUserButton"));
    ASSERT_TRUE(click(*waitForDialog("deleteUserDialog"), "confirmButton"));
    // The slowed listing has not answered yet when the card goes, so it is the page that removes
    // it and not the new list.
    ASSERT_TRUE(runUntil([&] { return cardOf(*page, QStringLiteral("user10@list.test")) == nullptr; }));
    EXPECT_EQ(snackText(), QStringLiteral("User deleted successfully"));
    // Both conditions are needed: the request is counted when it reaches the service, while the
    // cards are settled once the page has its answer.
    ASSERT_TRUE(runUntil([&] { return listings() == listed + 1 && !page->loading(); }));
    EXPECT_EQ(page->appliedFilter(), QStringLiteral("@list.test"));
    // Only user11 is left. Had the page dropped the filter when reading again, the administrator
    // would make it two.
    ASSERT_EQ(cards(*page).size(), 1);
    EXPECT_TRUE(cardOf(*page, QStringLiteral("user11@list.test")));
}

TEST_F(UserListPageTest, InFrench)
{
    createUsers(2);
    // Before the list is opened, so that the page builds its texts in French from the start.
    setUserLocale(QStringLiteral("fr"));
    UserListPage *page = openList();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("Gestion des utilisateurs"));
    // Two users and the administrator; French puts a blank before the colon.
    EXPECT_EQ(text(*page, "totalUsers"), QStringLiteral("Total des utilisateurs : 3"));
    saveScreenshot(window.get(), QStringLiteral("list-fr"));
    ASSERT_TRUE(click(*page, "createUserButton"));
    QDialog *dialog = waitForDialog("createUserDialog");
    ASSERT_TRUE(click(*dialog, "createButton"));
    // The empty form fails on its first check, the email, as in English.
    EXPECT_EQ(static_cast<UserFormDialog *>(dialog)->errorText(), QStringLiteral("L'email est requis"));
    saveScreenshot(dialog, QStringLiteral("create-fr"));
    ASSERT_TRUE(click(*dialog, "cancelButton"));
}

// The date as the service wrote it, in the one format of the language: the grid's and the forms'.
TEST(UserCardDateTest, TheDateAsTheServiceWroteItInTheGridsFormatOfTheLanguage)
{
    // Declared before the hooks, which point to these texts, and therefore destroyed after them.
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    ScopedFakeShellHooks hooks;
    const struct {
        const char *language;
        const AppLocalizations *texts;
        const char *march;
        const char *december;
    } cases[] = {{"en", &english, "03/05/2024", "12/31/1999"}, {"fr", &french, "05/03/2024", "31/12/1999"}};
    for (const auto &c : cases) {
        // The language and the texts are switched together for each case; the locale is restored
        // at the end of each turn of the loop.
        const ScopedUserLocale locale(QString::fromLatin1(c.language));
        hooks->activeLocalizations = c.texts;
        // Half past eleven in the evening in UTC is already 6 March an hour further east, so the
        // 5th shows that the date is not converted to local time. Day and month differ, so their
        // order shows too: 03/05 in English, 05/03 in French.
        EXPECT_EQ(UserListPage::creationDate(DateTime::utc(2024, 3, 5, 23, 30)), QString::fromLatin1(c.march));
        // Midnight guards the other side: a conversion to a zone west of UTC would give 30
        // December.
        EXPECT_EQ(UserListPage::creationDate(DateTime::utc(1999, 12, 31)), QString::fromLatin1(c.december));
        // The grid shows a date column's 1999-12-31 the same way.
        const PersistentColumnDescriptor when(QStringLiteral("WHEN"), column_type::date(), DateSpecificDescriptor{},
                                              QString(), QString(), false, false, false, false);
        EXPECT_EQ(UIValue::fromRawValue(QStringLiteral("1999-12-31"), &when).getFormattedValue().text,
                  QString::fromLatin1(c.december))
            << c.language;
    }
}
