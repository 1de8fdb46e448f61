/*
 * Drives the permission page in a real window over a local service, checking both what the page
 * shows and what the service holds. Each test creates its users and a spreadsheet, signs the owner
 * in with openAs, then calls openPage, which returns once the first read is over. That order
 * matters, because the page is built from the store openAs made current. Faults set at the service
 * stand for refusals, and the service is asked directly to confirm that a change arrived.
 */
#include "settings/permission_page.h"
#include "utils/json.h"

#include "settings/settings_pages_fixture.h"

#include <QCheckBox>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class PermissionPageTest : public SettingsPageTest {
protected:
    // Waits for the end of loading, not for its success, so the page also comes back after a read
    // that failed. The expectation does not stop the test: after a timeout the caller still gets
    // the page.
    PermissionPage *openPage(const SpreadsheetStore &record)
    {
        auto *page = push(new PermissionPage(state().currentStore, record.spreadSheetId));
        EXPECT_TRUE(runUntil([&] { return !page->loading(); }));
        return page;
    }

    // The shown cards' e-mails, in order.
    static QStringList listedEmails(const PermissionPage &page)
    {
        QStringList emails;
        // findChildren also returns hidden cards, hence the filter. isVisibleTo asks whether a
        // card would show if the page did, so the state of the window does not matter.
        for (QFrame *card : page.findChildren<QFrame *>(QStringLiteral("permissionCard")))
            if (card->isVisibleTo(&page))
                emails.append(card->findChild<QLabel *>(QStringLiteral("permissionEmail"))->text());
        return emails;
    }

    // ADD_FAILURE marks the test as failed but lets it run on, so a missing card reaches the
    // caller as a null pointer.
    static QFrame *cardOf(const PermissionPage &page, const QString &email)
    {
        for (QFrame *card : page.findChildren<QFrame *>(QStringLiteral("permissionCard")))
            if (card->isVisibleTo(&page) && card->property("email").toString() == email)
                return card;
        ADD_FAILURE() << "no card for " << email.toStdString();
        return nullptr;
    }

    // The e-mails that hold a permission at the service.
    QStringList emailsAtService(const LocalService::User &owner, const SpreadsheetStore &record) const
    {
        // Goes straight to the service with the owner's token, past the page and whatever list it
        // keeps, so a change seen here really reached the service.
        const HttpReply reply = service->call("GET", "spreadsheets/" + id(record) + "/permissions", owner.token);
        EXPECT_EQ(reply.status, 200);
        QStringList emails;
        for (const Json &entry : Json::parse(reply.body))
            emails.append(QString::fromStdString(entry.at("email").get<std::string>()));
        return emails;
    }
};

TEST_F(PermissionPageTest, GrantsByEmailKeepsTheLevelAndNeverReadsThePublicFlagForAUser)
{
    const auto ann = service->createUser("ann@example.com");
    const auto bob = service->createUser("bob@example.com");
    const SpreadsheetStore record = spreadsheet(ann, "Budget");
    openAs(ann, record);
    // The log text holds the record's id, so only reads of this spreadsheet count. It is counted
    // after the page opens and again after the grant, since the grant reads the list once more.
    const QString flagRead = q("getSpreadsheetById: ") + record.spreadSheetId;

    PermissionPage *page = openPage(record);
    EXPECT_EQ(page->title(), q("Manage Permissions"));
    // findChild finds hidden widgets too: a null result means the card does not exist for this
    // user, not merely that it is out of sight.
    EXPECT_EQ(page->findChild<QWidget *>(q("publicAccessCard")), nullptr);
    EXPECT_FALSE(widgetShown(*page, "pageProgress"));
    EXPECT_FALSE(widgetShown(*page, "errorBanner"));
    EXPECT_EQ(logCount(flagRead), 0);

    // A blank e-mail asks nothing.

    typeInto(findWidget<QLineEdit>(*page, "permissionEmailField"), q("   "));
    clickOn(findWidget<QPushButton>(*page, "addPermissionButton"));
    // A grant would be under way by now: it starts with the click.
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(logCount(q("grantPermission: ")), 0);

    auto *level = findWidget<QComboBox>(*page, "permissionLevelCombo");
    EXPECT_EQ(level->currentText(), q("Viewer"));
    level->setFocus();
    // One step down the list leads from Viewer to Editor, so the grant below carries a level other
    // than the preselected one.
    QTest::keyClick(level, Qt::Key_Down);
    EXPECT_EQ(level->currentText(), q("Editor"));
    typeInto(findWidget<QLineEdit>(*page, "permissionEmailField"), q(" bob@example.com "));
    // Taken just before the click, so that the later comparison allows exactly one new read of the
    // list, the one that follows the grant.
    const int listReadsBefore = logCount(q("getPermissions: "));
    // The confirmation stays its whole time: shrunk, it could go before the list below is read.
    const ScopedTimeFactor unhurried{1.0};
    clickOn(findWidget<QPushButton>(*page, "addPermissionButton"));
    // The address was typed with a space on each side; the list must hold it without them.
    ASSERT_TRUE(runUntil([&] { return listedEmails(*page).contains(q("bob@example.com")); }));
    EXPECT_EQ(snackText(), q("Permission granted successfully"));
    EXPECT_TRUE(findWidget<QLineEdit>(*page, "permissionEmailField")->text().isEmpty());
    // A grant empties the e-mail field but leaves the level alone: Editor stays chosen for the
    // next person, in the combo box and in the page's own value.
    EXPECT_EQ(level->currentText(), q("Editor"));
    EXPECT_EQ(page->selectedPermissionType(), PermissionType::edit);
    EXPECT_EQ(logCount(q("getPermissions: ")), listReadsBefore + 1);
    EXPECT_EQ(cardOf(*page, q("bob@example.com"))->findChild<QLabel *>(q("permissionLevel"))->text(), q("Editor"));
    EXPECT_EQ(cardOf(*page, q("bob@example.com"))->findChild<QLabel *>(q("permissionAvatar"))->text(), q("B"));
    saveScreenshot(window.get(), q("permissions-granted"));
    EXPECT_EQ(logCount(flagRead), 0);
    (void)bob;
}

TEST_F(PermissionPageTest, ARevocationNamesTheEmailAndSendsTheUsername)
{
    const auto ann = service->createUser("ann@example.com");
    // Here the username differs from the e-mail and holds a slash, a plus sign, a space and an
    // accented letter written as its two UTF-8 bytes. Such characters need escaping in a URL, so a
    // revocation naming this user must carry them intact.
    const HttpReply created =
        service->call("POST", "users", service->adminToken(),
                      Json{{"username", "a/b+c \xC3\xA9"}, {"email", "odd@example.com"}, {"password", "password-123"}}.dump());
    ASSERT_EQ(created.status, 200) << created.body;
    service->createUser("keep@example.com");
    const SpreadsheetStore record = spreadsheet(ann, "Budget");
    service->grant(ann.token, std::stoll(id(record)), "odd@example.com", "VIEW");
    // A second holder shows that a revocation takes away the named person's permission and no
    // other.
    service->grant(ann.token, std::stoll(id(record)), "keep@example.com", "ADMIN");
    openAs(ann, record);
    PermissionPage *page = openPage(record);
    ASSERT_TRUE(listedEmails(*page).contains(q("odd@example.com")));
    ASSERT_TRUE(listedEmails(*page).contains(q("keep@example.com")));

    // Cancelled: nothing sent.
    QFrame *odd = cardOf(*page, q("odd@example.com"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->findChild<QToolButton *>(q("revokeButton"))->toolTip(), q("Revoke"));
    clickOn(odd->findChild<QToolButton *>(q("revokeButton")));
    // The VIEW level granted above is worded as Viewer, and the person is named by e-mail, not by
    // username.
    EXPECT_EQ(answerConfirmation(false), q("Are you sure you want to revoke Viewer permission from odd@example.com?"));
    // A revocation would be under way by now: it starts with the answer.
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(emailsAtService(ann, record).contains(q("odd@example.com")));

    // The language changes while the page is open, so the next question and snack bar must follow
    // it without the page being reopened.
    setUserLocale(q("fr"));
    // The confirmation stays its whole time: shrunk, it could go before the list below is read.
    const ScopedTimeFactor unhurried{1.0};
    // The card is looked up again instead of reusing the earlier pointer, so this step does not
    // rely on the card having outlived the language change.
    clickOn(cardOf(*page, q("odd@example.com"))->findChild<QToolButton *>(q("revokeButton")));
    EXPECT_EQ(answerConfirmation(true),
              q("Êtes-vous sûr de vouloir révoquer l'autorisation Lecteur de odd@example.com ?"));
    // Waits for the card to go and for loading to end, so the checks below see the page at rest.
    ASSERT_TRUE(runUntil([&] { return !listedEmails(*page).contains(q("odd@example.com")) && !page->loading(); }));
    EXPECT_EQ(snackText(), q("Autorisation révoquée avec succès"));
    const QStringList remaining = emailsAtService(ann, record);
    EXPECT_FALSE(remaining.contains(q("odd@example.com")));
    EXPECT_TRUE(remaining.contains(q("keep@example.com")));
    EXPECT_TRUE(listedEmails(*page).contains(q("keep@example.com")));
}

TEST_F(PermissionPageTest, APublicSwitchRefusedReturnsToItsPlaceAndAnAcceptedOneMakesItPublic)
{
    const LocalService::User admin = administrator();
    const SpreadsheetStore record = spreadsheet(admin, "Shared");
    openAs(admin, record);
    // openAs waits for the account's e-mail only. The administrator's rights are awaited here,
    // before the page opens, because the public access card depends on them.
    ASSERT_TRUE(runUntil([&] { return FirstRouteState::isAdmin(); }));
    PermissionPage *page = openPage(record);
    ASSERT_TRUE(widgetShown(*page, "publicAccessCard"));
    auto *toggle = findWidget<QCheckBox>(*page, "publicAccessSwitch");
    EXPECT_FALSE(toggle->isChecked());

    // Set before the click, so the first request to make the spreadsheet public gets a 500.
    service->setFault("PUT", "/v1/spreadsheets/" + id(record) + "/public", 500, R"({"message":"refused"})");
    clickOn(toggle);
    // Both conditions are needed: the error tells that the refusal arrived, the end of toggling
    // that the switch has settled and can be read.
    ASSERT_TRUE(runUntil([&] { return !page->togglingPublic() && page->errorMessage().has_value(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    EXPECT_FALSE(page->isPublic());

    // Without this the second click would meet the same refusal.
    service->clearFaults();
    clickOn(toggle);
    ASSERT_TRUE(runUntil([&] { return page->isPublic() && !page->togglingPublic(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(snackText(), q("Public access enabled"));
    // The banner stays: a switch does not clear it.
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    // Reads the flag back from the service, since the switch alone would only prove what the page
    // believes.
    const HttpReply reply = service->call("GET", "spreadsheets/" + id(record), admin.token);
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(Json::parse(reply.body).at("isPublic").get<bool>());
    saveScreenshot(window.get(), q("permissions-public"));
}

TEST_F(PermissionPageTest, AFailedFirstReadShowsTheCardsAndTheBannerWithoutProgress)
{
    const auto ann = service->createUser("ann@example.com");
    const SpreadsheetStore record = spreadsheet(ann, "Budget");
    openAs(ann, record);
    service->setFault("GET", "/v1/spreadsheets/" + id(record) + "/permissions", 500, R"({"message":"down"})");
    // The fault had to be in place by now, because the first read starts with the page; openPage
    // returns since a failed read ends loading too.
    PermissionPage *page = openPage(record);
    EXPECT_FALSE(widgetShown(*page, "pageProgress"));
    EXPECT_TRUE(widgetShown(*page, "addPermissionCard"));
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    EXPECT_TRUE(widgetShown(*page, "permissionsHeading"));
    // With no list read, the page shows the card for an empty one next to the banner, not a blank
    // space.
    EXPECT_TRUE(widgetShown(*page, "noPermissionsCard"));
    EXPECT_FALSE(findWidget<QLabel>(*page, "errorBannerText")->text().isEmpty());
    saveScreenshot(window.get(), q("permissions-first-read-failed"));
}

} // namespace
