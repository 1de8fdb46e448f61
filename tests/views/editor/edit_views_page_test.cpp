// The views editor page as a person uses it: opened from the options menu over the spreadsheet's
// structure, its sections, its saves through the service (another client's changes kept, refusals
// and offline shown in the banner, stale writes and queued saves), and what the home screen gets
// when it closes.

#include "views/editor/views_editor_fixture.h"

#include "data_editor/other_client.h"
#include "main/first_route.h"
#include "store/front/front_store_access.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"
#include "utils/user_locale.h"

#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class EditViewsPageTest : public ViewsEditorTest {
protected:
    // Renames the main view at `index` in its editor and saves: the question about views changed
    // elsewhere shows.
    void renameMainViewIntoQuestion(int index, const QString &label)
    {
        ViewEditor *dialog = openEditDialog(mainEditor(), index);
        ASSERT_NE(dialog, nullptr);
        typeInto(*dialog, "viewLabelField", label);
        ASSERT_TRUE(saveDialog(dialog));
        ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }, 30s));
    }

    // Adds a main view of Orders with its Total column and saves it; another client writes the
    // structure `theirs` between the save's refresh and its write (a stale write). The save has
    // ended, and the other client's write ended without error.
    void addViewAsAnotherClientWrites(const QString &label, const MetaDatas &theirs)
    {
        const qint64 metadataId = sheetIdOf(qs("_METADATAS"));
        const SheetMatrix grid = Parser().formatMetadatas(theirs);
        const std::shared_ptr<AsyncStore> store = FrontStoreAccess::store(*front);

        ViewEditor *dialog = openAddDialog(mainEditor());
        ASSERT_NE(dialog, nullptr);
        typeInto(*dialog, "viewLabelField", label);
        pick(*dialog, "viewSheetCombo", kOrders);
        pick(*dialog, "addColumnCombo", qs("Total"));
        // Clicked without letting the event loop run: the save starts within the click.
        QTest::mouseClick(dialog->findChild<QPushButton *>(qs("saveButton")), Qt::LeftButton);
        // The save's refresh holds the store's service lock: the other client's write comes between
        // it and the save's write.
        ASSERT_TRUE(store->serviceLock().isLocked());
        auto other = std::make_shared<TaskOutcome<void>>();
        runInto<void>(otherClientBetweenRefreshAndSave(store, account, spreadsheetId, metadataId, grid), other);

        ASSERT_TRUE(saved(mainEditor()));
        ASSERT_TRUE(runUntil([&] { return other->finished; }));
        EXPECT_FALSE(other->error);
    }
};

// On the files store of a user's machine: the structure's save waits for its disk worker.
class EditViewsOnDiskTest : public EditViewsPageTest {
protected:
    EditViewsOnDiskTest() { localFiles = AsyncStore::LocalFiles::disk; }
};

struct SectionText {
    QString sheet;
    QString title;
    QString subtitle;
};

std::vector<SectionText> sectionTexts(const QList<QWidget *> &sections)
{
    std::vector<SectionText> texts;
    for (const QWidget *section : sections)
        texts.push_back({section->property("sheetName").toString(), textIn(section, "formViewsSectionTitle"),
                         textIn(section, "formViewsSectionSubtitle")});
    return texts;
}

bool operator==(const SectionText &a, const SectionText &b)
{
    return a.sheet == b.sheet && a.title == b.title && a.subtitle == b.subtitle;
}

std::ostream &operator<<(std::ostream &out, const SectionText &text)
{
    return out << text.sheet.toStdString() << " / " << text.title.toStdString() << " / " << text.subtitle.toStdString();
}

} // namespace

TEST_F(EditViewsPageTest, ManageViewsIsEnabledOnceThePageIsRegisteredAndOpensItOverTheStructure)
{
    publishShop();
    PageFactories::setViewsPage({});
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    openMenu();
    EXPECT_FALSE(menu()->findChild<QAction *>(qs("manageViewsAction"))->isEnabled());
    menu()->hide();
    settle();

    EditViewsPage::registerPageFactory();
    EditViewsPage *shown = reopenViewsPage();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title(), qs("Views"));
    EXPECT_EQ(textIn(shown, "mainViewsHeading"), qs("Main views"));
    EXPECT_EQ(textIn(shown, "formViewsHeading"), qs("Form views"));
    EXPECT_FALSE(shown->findChild<QWidget *>(qs("errorBanner"))->isVisible());
    EXPECT_EQ(cardLabels(mainEditor()), (QStringList{qs("All clients"), qs("Open orders")}));
    EXPECT_EQ(textIn(card(mainEditor(), 0), "viewCardSheet"), qs("Customers"));
    EXPECT_EQ(sectionTexts(sections()), (std::vector<SectionText>{{kClients, qs("Customers"), qs("1 view")},
                                                                  {kOrders, kOrders, qs("2 views")},
                                                                  {kInvoices, kInvoices, qs("0 views")},
                                                                  {kNotes, kNotes, qs("0 views")}}));
    // Closed, and built only once opened.
    EXPECT_TRUE(shown->findChildren<ViewsEditor *>(qs("formViewsEditor")).isEmpty());
    expectListFits(mainEditor());
    expectScreenshot(window.get(), qs("views-page"));

    ViewsEditor *orders = openSection(kOrders);
    ASSERT_NE(orders, nullptr);
    EXPECT_TRUE(orders->isVisible());
    EXPECT_EQ(cardLabels(orders), (QStringList{qs("Notes of order"), qs("Long notes")}));
    EXPECT_EQ(textIn(card(orders, 0), "viewCardSheet"), kNotes);
    EXPECT_EQ(shown->findChildren<ViewsEditor *>(qs("formViewsEditor")).size(), 1);
    // The header closes it again, keeping what it built.
    clickInView(section(kOrders)->findChild<QWidget *>(qs("formViewsSectionHeader")));
    EXPECT_FALSE(orders->isVisible());
    EXPECT_EQ(shown->findChildren<ViewsEditor *>(qs("formViewsEditor")).size(), 1);
}

TEST_F(EditViewsPageTest, ClosingGivesTheHomeScreenWhetherASaveSucceeded)
{
    publishShop();
    openViewsPage();
    FirstRoute &home = *window->home();
    const QStringList before{qs("All clients"), qs("Open orders")};
    ASSERT_TRUE(runUntil([&] { return cardsShow(before); }));

    // Without a change (Alt+Left): nothing to read again.
    int reads = home.viewReadsStarted();
    pressKey(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->pages().isEmpty(); }));
    settle();
    EXPECT_EQ(home.viewReadsStarted(), reads);

    // Only a failed save (the back arrow): nothing either.
    reopenViewsPage();
    service->setFault("POST", kBatchPath, 500, R"({"message":"refused"})");
    addView(mainEditor(), qs("Refused"), qs("Customers"), qs("Name"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_FALSE(bannerText().isEmpty());
    EXPECT_FALSE(page()->changed());
    closePage();
    EXPECT_EQ(home.viewReadsStarted(), reads);
    EXPECT_TRUE(cardsShow(before));

    // One success, then a failure (Alt+Left): the home screen shows the saved view.
    service->clearFaults();
    reopenViewsPage();
    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_TRUE(bannerText().isEmpty());
    service->setFault("POST", kBatchPath, 500, R"({"message":"refused"})");
    addView(mainEditor(), qs("Refused"), qs("Customers"), qs("Name"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_FALSE(bannerText().isEmpty());
    EXPECT_EQ(cardLabels(mainEditor()), (before + QStringList{qs("Big orders"), qs("Refused")}));
    pressKey(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->pages().isEmpty(); }));
    ASSERT_TRUE(runUntil([&] { return home.viewReadsStarted() > reads; }));
    EXPECT_TRUE(runUntil([&] { return cardsShow(before + QStringList{qs("Big orders")}); }, 30s)) << cardLabels().join(u',').toStdString();
}

TEST_F(EditViewsPageTest, TheBackActionDuringASaveClosesOnceItEndedWithItsOutcome)
{
    publishShop();
    openViewsPage();
    FirstRoute &home = *window->home();
    const int reads = home.viewReadsStarted();
    const ScopedTimeFactor held = holdNextAnswer("POST", kBatchPath, 1500);
    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(mainEditor()->saving());
    pressKey(Qt::Key_Left, Qt::AltModifier);
    settle();
    // Still shown while the save runs, then closed with its success.
    EXPECT_NE(page(), nullptr);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->pages().isEmpty(); }, 60s));
    ASSERT_TRUE(runUntil([&] { return home.viewReadsStarted() > reads; }));
    EXPECT_EQ(labelsOf(serviceStructure().views), (QStringList{qs("All clients"), qs("Open orders"), qs("Big orders")}));
}

TEST_F(EditViewsPageTest, SubtitlesCountTheFormViewsInEnglishInBothLanguages)
{
    publishShop();
    struct Case {
        const char *language;
        QString title;
        QString mainHeading;
        QString formHeading;
        QString addView;
    };
    const QList<Case> cases{
        {"en", qs("Views"), qs("Main views"), qs("Form views"), qs("Add view")},
        {"fr", qs("Vues"), qs("Vues principales"), qs("Vues de formulaire"), qs("Ajouter une vue")},
    };
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        setUserLocale(QString::fromLatin1(c.language));
        EditViewsPage *shown = reopenViewsPage();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), c.title);
        EXPECT_EQ(textIn(shown, "mainViewsHeading"), c.mainHeading);
        EXPECT_EQ(textIn(shown, "formViewsHeading"), c.formHeading);
        EXPECT_EQ(mainEditor()->findChild<QPushButton *>(qs("addViewButton"))->text(), c.addView);
        EXPECT_EQ(sectionTexts(sections()), (std::vector<SectionText>{{kClients, qs("Customers"), qs("1 view")},
                                                                      {kOrders, kOrders, qs("2 views")},
                                                                      {kInvoices, kInvoices, qs("0 views")},
                                                                      {kNotes, kNotes, qs("0 views")}}));
        if (QLatin1String(c.language) == QLatin1String("fr")) {
            ViewsEditor *notes = openSection(kNotes);
            ASSERT_NE(notes, nullptr);
            EXPECT_EQ(textIn(notes, "viewsEditorEmpty"), qs("Aucune vue configurée"));
            clickOnCard(mainEditor(), 1, "viewCardLabel");
            EXPECT_EQ(detailsOf(mainEditor(), 1),
                      (QStringList{qs("Condition: STATUS = 'OPEN'"), qs("Colonnes à afficher: Total, Double total"),
                                   qs("Tri: Total (Décroissant)")}));
            expectListFits(mainEditor());
            expectScreenshot(window.get(), qs("views-page-fr"));

            // The view editor's checks, in French.
            ViewEditor *dialog = openAddDialog(mainEditor());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(textIn(dialog, "dialogTitle"), qs("Ajouter une vue"));
            EXPECT_FALSE(saveDialog(dialog));
            EXPECT_EQ(message(*dialog, "viewLabelError"), qs("Veuillez entrer un libellé de vue"));
            EXPECT_EQ(message(*dialog, "viewSheetError"), qs("Veuillez sélectionner une feuille de vue"));
            EXPECT_EQ(textIn(dialog, "viewColumnsPlaceholderText"), qs("Veuillez d'abord sélectionner une feuille de vue"));
            clickInView(dialog->findChild<QWidget *>(qs("cancelButton")));
        }
        closePage();
    }
}

TEST_F(EditViewsPageTest, ASpreadsheetWithoutSheetsShowsTheFormViewsHeadingAlone)
{
    publishShop(MetaDatas{});
    EditViewsPage *shown = openViewsPage();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->findChild<QWidget *>(qs("formViewsHeading"))->isVisible());
    EXPECT_TRUE(sections().isEmpty());
    EXPECT_TRUE(cards(mainEditor()).isEmpty());
    EXPECT_TRUE(findWidget(*mainEditor(), "viewsEditorEmpty")->isVisible());
    EXPECT_EQ(textIn(mainEditor(), "viewsEditorEmpty"), qs("No views configured"));
    // The list area's least height.
    EXPECT_EQ(mainEditor()->findChild<QWidget *>(qs("viewsEditorBox"))->height(), 100);
    expectScreenshot(window.get(), qs("views-page-empty"));
}

TEST_F(EditViewsPageTest, AMainViewAddedIsOnTheServiceWithWhatAnotherClientChangedMeanwhile)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.sheets.insert({qs("Suppliers"), sheetWith(qs("Suppliers"), {labelled(qs("ID"), qs("Key"))})});
    theirs.sheets.at(kClients).columns.at(qs("NAME")).label = qs("Full name");
    rewriteStructure(theirs, {BatchOperation::createSheet(qs("Suppliers"), spreadsheetId)});

    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_TRUE(bannerText().isEmpty());
    const MetaDatas after = serviceStructure();
    ASSERT_EQ(after.views.size(), 3);
    EXPECT_EQ(after.views[2], viewOf(kOrders, qs("Big orders"), {qs("TOTAL")}));
    EXPECT_TRUE(after.sheets.contains(qs("Suppliers")));
    EXPECT_EQ(after.sheets.at(kClients).columns.at(qs("NAME")).label, qs("Full name"));
    EXPECT_EQ(after.sheets.at(kOrders).formDescriptors, shop().sheets.at(kOrders).formDescriptors);
    EXPECT_EQ(page()->mainViews(), after.views);
    EXPECT_TRUE(page()->changed());
    expectListFits(mainEditor());
    // The sheet added meanwhile gets no section until the page opens again.
    EXPECT_EQ(sections().size(), 4);
}

// Another client deleted the sheet: the form view added to it is written nowhere, and the page
// says so instead of counting it saved; the list editor keeps it on screen.
TEST_F(EditViewsOnDiskTest, FormViewsOfASheetRemovedOnTheServiceAreNotSavedAndTheBannerSaysWhy)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.sheets.erase(kOrders);
    theirs.views.removeLast();
    rewriteStructure(theirs);

    ViewsEditor *orders = openSection(kOrders);
    ASSERT_NE(orders, nullptr);
    const int before = batches();
    addView(orders, qs("Short notes"), kNotes, qs("Text"), qs("Order"));
    ASSERT_TRUE(saved(orders));
    EXPECT_EQ(bannerText(),
              qs("Not saved: this sheet was deleted elsewhere. Reopen this page to see the sheets as they are."));
    EXPECT_EQ(serviceStructure(), theirs);
    EXPECT_EQ(batches(), before);
    EXPECT_FALSE(page()->changed());
    EXPECT_EQ(labelsOf(page()->formViews(kOrders)), (QStringList{qs("Notes of order"), qs("Long notes")}));
    EXPECT_EQ(textIn(section(kOrders), "formViewsSectionSubtitle"), qs("2 views"));
    EXPECT_EQ(cardLabels(orders), (QStringList{qs("Notes of order"), qs("Long notes"), qs("Short notes")}));
    page()->findChild<QScrollArea *>(qs("viewsPageScroll"))->verticalScrollBar()->setValue(0);
    saveScreenshot(window.get(), qs("views-sheet-deleted-elsewhere"));

    {
        const ScopedUserLocale french(qs("fr"));
        addView(orders, qs("Notes courtes"), kNotes, qs("Text"), qs("Order"));
        ASSERT_TRUE(saved(orders));
        EXPECT_EQ(bannerText(), qs("Non enregistré : cette feuille a été supprimée ailleurs. Rouvrez cette page pour "
                                   "voir les feuilles telles qu'elles sont."));
    }
    EXPECT_EQ(serviceStructure(), theirs);
}

// Another client removed a main view and added another; this page changed the view removed. That
// is not the other client changing one view into the other: the user is asked about the view
// changed here, and "Save mine" keeps the view the other client added.
TEST_F(EditViewsOnDiskTest, SaveMineOverAViewRemovedElsewhereKeepsTheViewAddedThere)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.views = {theirs.views.at(0), viewOf(kInvoices, qs("Their invoices"), {qs("AMOUNT")})};
    rewriteStructure(theirs);

    ASSERT_NO_FATAL_FAILURE(renameMainViewIntoQuestion(1, qs("Open orders (mine)")));
    EXPECT_EQ(textIn(shownDialog("confirmDialog"), "dialogText"),
              qs("These views were changed or removed elsewhere since this page opened: \u201COpen orders\u201D. Save "
                 "your version? The views added elsewhere stay."));
    ASSERT_TRUE(clickInDialog("confirmDialog", "confirmButton"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const QStringList both{qs("All clients"), qs("Open orders (mine)"), qs("Their invoices")};
    EXPECT_EQ(labelsOf(serviceStructure().views), both);
    EXPECT_EQ(labelsOf(page()->mainViews()), both);
    EXPECT_EQ(cardLabels(mainEditor()), both);
    saveScreenshot(window.get(), qs("views-mine-beside-theirs"));
}

TEST_F(EditViewsPageTest, OfflineTheBannerShowsTheUnauthorisedMessageAndTheNextSaveWritesBothChanges)
{
    publishShop();
    openViewsPage();
    const ScopedTranslatedErrors translated(service->port());
    state().globalState->setOnline(false);
    ViewsEditor *clients = openSection(kClients);
    ASSERT_NE(clients, nullptr);
    addView(clients, qs("Invoices of client"), kInvoices, qs("Amount"), qs("Customer"));
    ASSERT_TRUE(saved(clients));
    EXPECT_EQ(bannerText(), qs("Your identification token is not valid anymore"));
    EXPECT_EQ(page()->errorMessage(), bannerText());
    EXPECT_EQ(cardLabels(clients), (QStringList{qs("Orders of client"), qs("Invoices of client")}));
    EXPECT_EQ(labelsOf(page()->formViews(kClients)), QStringList{qs("Orders of client")});
    EXPECT_EQ(textIn(section(kClients), "formViewsSectionSubtitle"), qs("1 view"));
    clickOnCard(clients, 0, "viewCardSheet");
    EXPECT_EQ(detailsOf(clients, 0), (QStringList{qs("Reference column: Client"), qs("Columns to display: Total")}));
    expectListFits(clients);
    expectListFits(mainEditor());
    page()->findChild<QScrollArea *>(qs("viewsPageScroll"))->verticalScrollBar()->setValue(0);
    expectScreenshot(window.get(), qs("views-page-banner"));

    // The cross closes the banner.
    clickInView(page()->findChild<QWidget *>(qs("errorBannerClose")));
    EXPECT_TRUE(bannerText().isEmpty());
    EXPECT_EQ(page()->errorMessage(), std::nullopt);

    state().globalState->setOnline(true);
    addView(clients, qs("Big invoices"), kInvoices, qs("Amount"), qs("Customer"));
    ASSERT_TRUE(saved(clients));
    EXPECT_TRUE(bannerText().isEmpty());
    EXPECT_EQ(labelsOf(serviceFormViews(kClients)),
              (QStringList{qs("Orders of client"), qs("Invoices of client"), qs("Big invoices")}));
    EXPECT_EQ(textIn(section(kClients), "formViewsSectionSubtitle"), qs("3 views"));
}

TEST_F(EditViewsPageTest, AForbiddenRefreshShowsTheBannerAndTheHomeScreensNotice)
{
    publishShop();
    openViewsPage();
    const ScopedTranslatedErrors translated(service->port());
    const int before = batches();
    service->setFault("GET", "/v1/spreadsheets/" + record.spreadSheetId.toStdString(), 403);
    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(runUntil([&] { return !notice().first.isEmpty(); }, 30s));
    EXPECT_EQ(notice().first, qs("Access forbidden"));
    EXPECT_EQ(bannerText(), qs("You don't have access to the requested resource"));
    EXPECT_EQ(batches(), before);
}

TEST_F(EditViewsPageTest, AWriteMadeStaleByAnotherClientIsSavedOnceMoreFromANewRefresh)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.sheets.insert({qs("Suppliers"), sheetWith(qs("Suppliers"), {labelled(qs("ID"), qs("Key"))})});
    ASSERT_NO_FATAL_FAILURE(addViewAsAnotherClientWrites(qs("Big orders"), theirs));
    // Refused as stale, the save ran again from a new refresh: no message, both changes there.
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const MetaDatas after = serviceStructure();
    EXPECT_TRUE(after.sheets.contains(qs("Suppliers")));
    EXPECT_EQ(labelsOf(after.views), (QStringList{qs("All clients"), qs("Open orders"), qs("Big orders")}));
    EXPECT_EQ(labelsOf(page()->mainViews()), labelsOf(after.views));
}

TEST_F(EditViewsPageTest, SavesStartedFromTwoListEditorsBeforeTheFirstEndsBothLand)
{
    publishShop();
    openViewsPage();
    ViewsEditor *invoices = openSection(kInvoices);
    ViewsEditor *orders = openSection(kOrders);
    ASSERT_TRUE(invoices && orders);
    // The first write is held at the service.
    const ScopedTimeFactor held = holdNextAnswer("POST", kBatchPath, 3000);
    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(mainEditor()->saving());
    dragCard(orders, 1, 0);
    EXPECT_TRUE(orders->saving());
    EXPECT_TRUE(mainEditor()->saving());
    // The other lists stay usable meanwhile.
    EXPECT_FALSE(invoices->saving());
    EXPECT_TRUE(invoices->findChild<QPushButton *>(qs("addViewButton"))->isEnabled());

    ASSERT_TRUE(saved(mainEditor()));
    ASSERT_TRUE(saved(orders));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const MetaDatas after = serviceStructure();
    EXPECT_EQ(labelsOf(after.views), (QStringList{qs("All clients"), qs("Open orders"), qs("Big orders")}));
    EXPECT_EQ(labelsOf(after.sheets.at(kOrders).formDescriptors), (QStringList{qs("Long notes"), qs("Notes of order")}));
}

// Another client adds a main view, first before this page's save reads the structure, then
// between that read and its write (a stale write, saved once more from a new refresh): each time
// this page's added view lands beside the other client's, which the list then shows too.
TEST_F(EditViewsPageTest, AViewAnotherClientAddedMeanwhileSurvivesThisPagesSaveAndItsStaleRetry)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.views.append(viewOf(kInvoices, qs("Their invoices"), {qs("AMOUNT")}));
    rewriteStructure(theirs);

    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const QStringList first{qs("All clients"), qs("Open orders"), qs("Their invoices"), qs("Big orders")};
    EXPECT_EQ(labelsOf(serviceStructure().views), first);
    EXPECT_EQ(labelsOf(page()->mainViews()), first);
    EXPECT_EQ(labelsOf(mainEditor()->views()), first);

    // The stale write: the other client's second view comes between the save's refresh and its write.
    theirs.views = serviceStructure().views;
    theirs.views.append(viewOf(kClients, qs("Their clients"), {qs("CITY")}));
    ASSERT_NO_FATAL_FAILURE(addViewAsAnotherClientWrites(qs("Late orders"), theirs));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const QStringList second = first + QStringList{qs("Their clients"), qs("Late orders")};
    EXPECT_EQ(labelsOf(serviceStructure().views), second);
    EXPECT_EQ(labelsOf(page()->mainViews()), second);
    EXPECT_EQ(labelsOf(mainEditor()->views()), second);
}

// Both clients change the same view: the user is asked. "Cancel" saves nothing and says so; the
// next change asks again, and "Save mine" saves this page's version with that change, beside the
// other client's version (a change there cannot be told from a removal and an addition).
TEST_F(EditViewsPageTest, AViewBothClientsChangedIsSavedOnlyWhenTheUserSaysSoBesideTheOtherVersion)
{
    publishShop();
    openViewsPage();
    MetaDatas theirs = shop();
    theirs.views[1].label = qs("Open orders (theirs)");
    rewriteStructure(theirs);

    ASSERT_NO_FATAL_FAILURE(renameMainViewIntoQuestion(1, qs("Open orders (mine)")));
    EXPECT_EQ(textIn(shownDialog("confirmDialog"), "dialogTitle"), qs("Views changed meanwhile"));
    EXPECT_EQ(textIn(shownDialog("confirmDialog"), "dialogText"),
              qs("These views were changed or removed elsewhere since this page opened: \u201COpen orders\u201D. Save "
                 "your version? The views added elsewhere stay."));
    saveScreenshot(shownDialog("confirmDialog"), qs("views-changed-meanwhile-question"));
    ASSERT_TRUE(clickInDialog("confirmDialog", "cancelButton"));
    ASSERT_TRUE(saved(mainEditor()));
    settle();
    expectScreenshot(window.get(), qs("views-not-saved-banner"));
    EXPECT_EQ(bannerText(), qs("Not saved: these views were changed meanwhile elsewhere. Reopen this page to see them."));
    EXPECT_EQ(labelsOf(serviceStructure().views), (QStringList{qs("All clients"), qs("Open orders (theirs)")}));
    EXPECT_FALSE(page()->changed());

    addView(mainEditor(), qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }, 30s));
    ASSERT_TRUE(clickInDialog("confirmDialog", "confirmButton"));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    const QStringList mine{qs("All clients"), qs("Open orders (mine)"), qs("Open orders (theirs)"), qs("Big orders")};
    EXPECT_EQ(labelsOf(serviceStructure().views), mine);
    EXPECT_EQ(labelsOf(page()->mainViews()), mine);
}
