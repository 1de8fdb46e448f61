// The sync-state page, opened from the home screen's sync button: the engine's state line, the
// held block with its record and its two buttons, the row and media figures, and the media files
// in error that the user may ignore.

#include "main/home_fixture.h"
#include "store/async/async_store.h"
#include "store/async/store_state.h"

#include "main/app_state_route.h"
#include "main/home_status_bar.h"
#include "main/sheet_state_form.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "utils/worker.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTableWidget>
#include <QThreadPool>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Where a row change goes.
const std::string kRowChangeMethod = "PUT";
// The pattern leaves the sheet open because each test publishes its own spreadsheet. Faults pair
// it with the method above, so row writes are refused while other methods on the same path are
// left alone.
const std::string kRowChangePath = "/v1/sheets/.*";

// Fixture for tests that drive the page through real clicks. A test calls openSpreadsheet first,
// which fills user, record and front, then openPage, and then changes the shell's flags, the
// store's state or the service's faults. The page picks such changes up at a later redraw, so
// checks that follow a change poll with runUntil or showsText before they read widgets directly.
class SyncStateTest : public HomeTest {
protected:
    void TearDown() override
    {
        // The clock is set through a static function and so outlives the form. Without this reset,
        // the frozen time of one test would still be in force for the next one in the same
        // process.
        SheetStateForm::setClockForTesting({});
        HomeTest::TearDown();
    }

    // A spreadsheet of a new user, current and loaded, its loops quiet.
    void openSpreadsheet(const char *email)
    {
        user = service->createUser(email);
        record = published(user, "Ledger");
        startSignedIn(user, {record}, record.spreadSheetId);
        // The store exists as the current one once the sign-in has run, so it is taken here and
        // not earlier. Tests keep this pointer to change the state behind the page and to look
        // into the store.
        front = state().currentStore;
        quiet();
    }

    // The sync-state page, opened by the sync button, once its figures are shown.
    SheetStateForm *openPage() const
    {
        // Failures in here use EXPECT and not ASSERT, because ASSERT returns without a value and
        // would not compile in a function that returns a pointer. A wrong or absent page therefore
        // yields null, and callers must check the result before they use it.
        QTest::mouseClick(widget<QToolButton>("syncButton"), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return window->navigator()->topPage() != nullptr; }));
        auto *page = qobject_cast<AppStateRoute *>(window->navigator()->topPage());
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        EXPECT_EQ(page->title(), QStringLiteral("Synchronization state"));
        SheetStateForm *form = page->form();
        // The form exists before its figures do. Waiting for isLoaded lets a caller read the
        // labels straight after this returns.
        EXPECT_TRUE(runUntil([&] { return form->isLoaded(); }));
        settle();
        return form;
    }
    void closePage() const
    {
        // Goes through the page's own back button, so there must be a page on top. The ASSERT
        // below ends this helper alone and not the test that called it.
        QTest::mouseClick(window->navigator()->topPage()->backButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
    }

    // Reads the label once, without waiting. After a change of state use showsText, since the page
    // may still hold the text of its previous redraw.
    QString text(const char *name) const { return widget<QLabel>(name)->text(); }
    // Waits until the page shows that text on that line (it redraws every second, scaled).
    bool showsText(const char *name, const QString &expected) const
    {
        // Visibility is tested as well as text, because a hidden label keeps the last text it was
        // given and would match although the user no longer sees it.
        return runUntil([&] { return shown(name) && text(name) == expected; });
    }

    // The rows of the held record's table.
    QList<std::pair<QString, QString>> heldRows() const
    {
        // Each row is read as a pair of label and value, in table order. Both cells of a row must
        // hold an item, since they are dereferenced without a check.
        auto *table = widget<QTableWidget>("heldRecordTable");
        QList<std::pair<QString, QString>> rows;
        for (int i = 0; i < table->rowCount(); ++i)
            rows.append({table->item(i, 0)->text(), table->item(i, 1)->text()});
        return rows;
    }

    // Counts the row updates loaded through the files store, that is, the changes still waiting to
    // be sent. The tests expect 1 after a refusal and 0 once the change was sent or skipped.
    int journalSize() const { return runTask(FrontStoreAccess::store(*front)->filesStore()->loadSheetUpdates()).size(); }

    LocalService::User user;
    SpreadsheetStore record;
    std::shared_ptr<FrontStore> front;
};

} // namespace

// Walks one open page through its states by changing the shell's flags and the engine's figures
// directly, so no synchronization has to happen. The order matters: each part starts from what the
// previous one left behind.
TEST_F(SyncStateTest, TheStateLineFollowsTheShellAndTheStore)
{
    openSpreadsheet("ann@example.com");
    ASSERT_TRUE(FrontStoreAccess::store(*front)->lastRound().has_value());
    const DateTime lastPass = *FrontStoreAccess::store(*front)->lastRound();
    // The page's present is frozen 42,700,000 microseconds, or 42.7 seconds, after the last pass.
    // The line must read 42 seconds, which shows that the fraction is cut and not rounded, and the
    // figure stays the same however long the test runs.
    SheetStateForm::setClockForTesting([lastPass] { return DateTime::fromMicrosecondsSinceEpoch(lastPass.microsecondsSinceEpoch() + 42'700'000, false); });
    // The countdown is set by hand. With the store's loops quiet, it is still 17 when the cases
    // below read it.
    FrontStoreAccess::store(*front)->syncEngine().countDown(17);
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text("syncHeading"), QStringLiteral("Synchronization of spreadsheet \"Ledger\""));

    struct Case {
        const char *name;
        bool online;
        bool signinRequired;
        const char *line;
        bool passLines;
    };
    // Two flags decide the line. Offline wins over a required sign-in, as the third case shows,
    // and it hides the lines about the next and last pass. A required sign-in while online
    // replaces the state text but leaves those two lines in place.
    const Case cases[] = {
        {"running", true, false, "The synchronization engine is in running state.", true},
        {"offline", false, false, "The synchronization engine is in offline mode.", false},
        {"offline with a sign-in required", false, true, "The synchronization engine is in offline mode.", false},
        {"sign-in required", true, true, "Please reconnect to access resources (settings page)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state().onlineMode = c.online;
        state().signinRequired = c.signinRequired;
        // The flags take effect at the next redraw. Once the new state line is there, the
        // visibility checks below can look at the page without waiting.
        ASSERT_TRUE(showsText("syncStateLine", QString::fromUtf8(c.line)));
        EXPECT_FALSE(shown("heldBlock"));
        EXPECT_TRUE(showsText("pendingUpdatesLine", QStringLiteral("0 updates to upload.")));
        EXPECT_EQ(shown("nextSyncLine"), c.passLines);
        EXPECT_EQ(shown("lastSyncLine"), c.passLines);
        if (c.passLines) {
            EXPECT_EQ(text("nextSyncLine"), QStringLiteral("Next synchronization in 17 seconds."));
            EXPECT_EQ(text("lastSyncLine"), QStringLiteral("Last synchronization : 42 seconds ago."));
        }
        EXPECT_TRUE(shown("mediaBlock"));
    }

    // A pass under way; no countdown and no pass yet.
    state().onlineMode = true;
    // The last case left the sign-in required, which would keep the running text from coming back
    // in the French checks at the end.
    state().signinRequired = false;
    FrontStoreAccess::store(*front)->syncEngine().beginTurn();
    ASSERT_TRUE(showsText("nextSyncLine", QStringLiteral("Synchronization in process ...")));
    // Clears both the countdown and the time of the last pass. Each line must then disappear, as
    // there is no figure to put in it.
    FrontStoreAccess::store(*front)->syncEngine().resetFigures();
    ASSERT_TRUE(runUntil([&] { return !shown("nextSyncLine") && !shown("lastSyncLine"); }));

    // Held: the held block, and nothing after it.
    front->getState()->hasError = true;
    ASSERT_TRUE(runUntil([&] { return shown("heldBlock"); }));
    EXPECT_FALSE(shown("syncStateLine"));
    EXPECT_FALSE(shown("dataBlock"));
    EXPECT_FALSE(shown("mediaBlock"));
    // The held state replaces the other blocks, so it is lifted before the translated lines are
    // checked.
    front->getState()->hasError = false;

    setUserLocale(QStringLiteral("fr"));
    // Ends the pass begun above and gives back both figures that were cleared: 5 seconds to the
    // next pass, and the same last pass as before. The clock is still frozen, so the age is 42
    // seconds again.
    FrontStoreAccess::store(*front)->syncEngine().endTurn(5, lastPass);
    ASSERT_TRUE(showsText("syncStateLine", QStringLiteral("Le moteur de synchronisation est en cours d'exécution.")));
    EXPECT_TRUE(showsText("pendingUpdatesLine", QStringLiteral("0 mises à jour à télécharger.")));
    EXPECT_TRUE(showsText("nextSyncLine", QStringLiteral("Prochaine synchronisation dans 5 secondes.")));
    EXPECT_TRUE(showsText("lastSyncLine", QStringLiteral("Dernière synchronisation : il y a 42 secondes.")));
    EXPECT_TRUE(showsText("downloadedLine", QStringLiteral("0 fichiers sont téléchargés .")));
}

TEST_F(SyncStateTest, HeldBlockShowsTheFailedRecordWithoutItsEmptyValues)
{
    openSpreadsheet("bob@example.com");
    // This pointer shares the state that the page reads. Writing to it stages an error in steps,
    // first without a record and then with one, without a refusal from the service.
    const std::shared_ptr<StoreState> held = front->getState();
    held->hasError = true;
    held->message = QStringLiteral("The service refused the change");
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);

    // Without a known record: the message and "Retry" only.
    EXPECT_EQ(text("heldIntro"), QStringLiteral("The synchronization engine is in pending state due to the following error:"));
    EXPECT_EQ(text("heldMessage"), QStringLiteral("The service refused the change"));
    EXPECT_FALSE(shown("heldRecordIntro"));
    EXPECT_FALSE(shown("heldRecordTable"));
    EXPECT_FALSE(shown("skipButton"));
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_EQ(widget<QPushButton>("retryButton")->text(), QStringLiteral("Retry"));

    FileUpdate failed;
    failed.action = QStringLiteral("modify");
    failed.sheetName = kItems;
    failed.datas.insert({QStringLiteral("ID"), QStringLiteral("i1")});
    failed.datas.insert({QStringLiteral("NOTE"), QString()});
    failed.datas.insert({QStringLiteral("NAME"), QStringLiteral("renamed")});
    // The record is assigned once it is complete, so a redraw cannot show it half filled. Its
    // presence is what brings the table and the skip button onto the page.
    held->failedUpdate = failed;
    ASSERT_TRUE(runUntil([&] { return shown("skipButton"); }));
    EXPECT_EQ(text("heldRecordIntro"), QStringLiteral("The error is associated with the following record:"));
    // Three values give four rows: the sheet name and the operation come first, then ID and NAME.
    // NOTE holds a null string and gets no row.
    EXPECT_EQ(heldRows(), (QList<std::pair<QString, QString>>{{QStringLiteral("SHEETNAME"), kItems},
                                                               {QStringLiteral("OPERATION"), QStringLiteral("modify")},
                                                               {QStringLiteral("ID"), QStringLiteral("i1")},
                                                               {QStringLiteral("NAME"), QStringLiteral("renamed")}}));
    // "Skip this item" first.
    EXPECT_LT(widget<QPushButton>("skipButton")->x(), widget<QPushButton>("retryButton")->x());
    EXPECT_EQ(widget<QPushButton>("skipButton")->text(), QStringLiteral("Skip this item"));

    setUserLocale(QStringLiteral("fr"));
    ASSERT_TRUE(runUntil([&] { return text("heldRecordIntro") == QStringLiteral("L'erreur est associée à l'enregistrement suivant :"); }));
    EXPECT_EQ(text("heldIntro"),
              QStringLiteral("Le moteur de synchronisation est en état d'attente en raison de l'erreur suivante :"));
    // value() answers a default pair when the row does not exist, so a table that is too short
    // fails the comparison instead of stopping the program.
    EXPECT_EQ(heldRows().value(0).first, QStringLiteral("NOM DE LA FEUILLE"));
    EXPECT_EQ(heldRows().value(1).first, QStringLiteral("OPÉRATION"));
    EXPECT_EQ(widget<QPushButton>("skipButton")->text(), QStringLiteral("Ignorer cet élément"));
    EXPECT_EQ(widget<QPushButton>("retryButton")->text(), QStringLiteral("Réessayer"));
}

// Follows one refused change through its possible ends: a retry that is refused again, a skip that
// is cancelled, and a skip that is confirmed. The journal's size tells at each stage whether the
// change is still kept.
TEST_F(SyncStateTest, ARefusedChangeHoldsTheEngineUntilItIsSentAgainOrSkipped)
{
    openSpreadsheet("cid@example.com");
    // The service refuses the change, sent at once as the grid sends it.
    service->setFault(kRowChangeMethod, kRowChangePath, 500);
    // The null NAME is deliberate: the change is journaled and sent, but the held table further
    // down shows three rows, without one for NAME.
    runTask(front->modifyDatas(kItems, RawRow{{QStringLiteral("ID"), QStringLiteral("i1")}, {QStringLiteral("NAME"), QString()}},
                               {}, true));
    ASSERT_TRUE(runUntil([&] { return front->getState()->hasError; }));
    ASSERT_EQ(journalSize(), 1);
    // Brings the home screen up to date with the error, so that the button's colour can be read
    // from its property.
    FirstRouteState::updateState();
    settle();
    EXPECT_EQ(widget<QToolButton>("syncButton")->property("iconColor").value<QColor>(),
              QColor::fromRgba(HomeStatusBar::kSyncErrorColor));

    // The count is taken before the page opens, since the redraw it has to detect is started by
    // the opening itself.
    const int readsBefore = window->home()->viewReadsStarted();
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);
    // Opening the page redraws the home screen at once.
    EXPECT_GT(window->home()->viewReadsStarted(), readsBefore);
    ASSERT_TRUE(shown("heldBlock"));
    EXPECT_FALSE(text("heldMessage").isEmpty());
    EXPECT_EQ(text("heldMessage"), front->getState()->message.value_or(QString()));
    EXPECT_EQ(heldRows(), (QList<std::pair<QString, QString>>{{QStringLiteral("SHEETNAME"), kItems},
                                                               {QStringLiteral("OPERATION"), QStringLiteral("modify")},
                                                               {QStringLiteral("ID"), QStringLiteral("i1")}}));
    expectScreenshot(window.get(), QStringLiteral("sync-state"));

    // "Retry" while the service still refuses, slowly: no figures read while it runs, and the
    // engine held again after.
    service->clearFaults();
    service->setFault(kRowChangeMethod, kRowChangePath, 500, {}, 2000);
    {
        // Eight of the page's periods pass on the delays' clock while the refusal is on its way,
        // once the page's timer waits on that clock.
        ManualClock clock;
        ASSERT_TRUE(clock.takeOver());
        ASSERT_TRUE(runUntilIdle());
        QTest::mouseClick(widget<QPushButton>("retryButton"), Qt::LeftButton);
        // The retry must have begun before the reads are counted. Otherwise a periodic read from
        // just before the click could land after the count and look like one made during the
        // retry.
        ASSERT_TRUE(runUntil([&] { return form->isRetrying(); }));
        EXPECT_TRUE(shown("stateProgress"));
        const int reads = form->figureReads();
        // Without the pause during a retry, these eight periods would let the periodic read run
        // and raise the count. The equality below proves that it did not.
        clock.advance(8 * SheetStateForm::kRefreshPeriod);
        EXPECT_TRUE(form->isRetrying());
        EXPECT_EQ(form->figureReads(), reads);
    }
    // Both conditions are needed: the retry must be over, and the figures read again after it. The
    // held block and the journal are examined from there.
    ASSERT_TRUE(runUntil([&] { return !form->isRetrying() && form->isLoaded(); }));
    ASSERT_TRUE(runUntil([&] { return shown("heldBlock"); }));
    EXPECT_EQ(journalSize(), 1);

    // "Skip this item" asks first; cancelled, nothing happens.
    service->clearFaults();
    QTest::mouseClick(widget<QPushButton>("skipButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
    QDialog *confirm = shownDialog("confirmDialog");
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Skip this change?"));
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("This change will not be sent and cannot be recovered."));
    EXPECT_EQ(confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Skip this item"));
    ASSERT_TRUE(clickInDialog("confirmDialog", "cancelButton"));
    // Gives a wrongly started skip the time to show itself. The checks that follow expect nothing
    // to have changed, and would pass too early without this.
    settle();
    EXPECT_FALSE(form->isRetrying());
    EXPECT_EQ(journalSize(), 1);
    EXPECT_TRUE(front->getState()->hasError);

    // Confirmed: the change dropped, the engine running again.
    QTest::mouseClick(widget<QPushButton>("skipButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
    ASSERT_TRUE(clickInDialog("confirmDialog", "confirmButton"));
    ASSERT_TRUE(showsText("syncStateLine", QStringLiteral("The synchronization engine is in running state.")));
    EXPECT_EQ(journalSize(), 0);
    EXPECT_FALSE(front->getState()->hasError);

    // Closed, the page's timer stops with it, and the home screen redraws.
    const QPointer<SheetStateForm> closed(form);
    // Taken before the page closes, so that the redraw caused by the closing is counted. The page
    // is destroyed later than it leaves the navigator, hence the separate wait on the guarded
    // pointer; form must not be used after that.
    const int homeReads = window->home()->viewReadsStarted();
    closePage();
    EXPECT_TRUE(runUntil([&] { return window->home()->viewReadsStarted() > homeReads; }));
    ASSERT_TRUE(runUntil([&] { return closed.isNull(); }));
    // The step its timer was in runs out and finds the page gone.
    EXPECT_TRUE(runOutDelays());
}

TEST_F(SyncStateTest, RetryResendsTheChangeAndTheEngineRunsAgain)
{
    openSpreadsheet("dan@example.com");
    service->setFault(kRowChangeMethod, kRowChangePath, 500);
    runTask(front->modifyDatas(kItems, RawRow{{QStringLiteral("ID"), QStringLiteral("i1")}, {QStringLiteral("NAME"), QStringLiteral("sent")}},
                               {}, true));
    ASSERT_TRUE(runUntil([&] { return front->getState()->hasError; }));
    // The service accepts writes again before the button is pressed, so the retry sends the kept
    // change and the engine leaves the held state.
    service->clearFaults();
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(widget<QPushButton>("retryButton"), Qt::LeftButton);
    ASSERT_TRUE(showsText("syncStateLine", QStringLiteral("The synchronization engine is in running state.")));
    EXPECT_EQ(journalSize(), 0);
    // An empty journal would also follow a skip. The new name in the rows shows that the change
    // itself was kept.
    EXPECT_EQ(columnOf(*runTask(front->getDatas(kItems)), QStringLiteral("NAME")), QStringList{QStringLiteral("sent")});
}

TEST_F(SyncStateTest, MediaFilesInErrorCanBeIgnoredAndTheChoiceIsKept)
{
    openSpreadsheet("eve@example.com");
    const std::shared_ptr<BinaryAsyncStore> media = front->getBinaryAsyncStore();
    const DateTime when = DateTime::nowLocal();
    // The arguments are the time, the error code, the message and the ignored flag. The files
    // cover a code with a message, a code alone, and a message alone on a file already ignored, so
    // two are expected in error and one ignored.
    runTask(media->updateFileState(QStringLiteral("_media_1"), FileSyncInfos(when, 404, QStringLiteral("Not found"))));
    runTask(media->updateFileState(QStringLiteral("_media_2"), FileSyncInfos(when, 500)));
    runTask(media->updateFileState(QStringLiteral("_media_3"), FileSyncInfos(when, std::nullopt, QStringLiteral("Too big"), true)));
    // Neither code nor message: not listed.
    runTask(media->updateFileState(QStringLiteral("_media_4"), FileSyncInfos(when)));
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text("downloadedLine"), QStringLiteral("0 files are downloaded ."));

    // Identifies files by the property on their buttons, and finds the buttons of a folded group
    // too, as findChildren does not look at visibility. The names are sorted so that the
    // comparison does not depend on the order of the widgets.
    const auto entries = [&](const char *group, const char *button) {
        QStringList names;
        for (QPushButton *entry : widget(group)->findChildren<QPushButton *>(QLatin1String(button)))
            names.append(entry->property("fileName").toString());
        names.sort();
        return names;
    };
    ASSERT_TRUE(shown("errorFilesGroup"));
    EXPECT_TRUE(widget<QToolButton>("errorFilesHeader")->text().endsWith(QStringLiteral("2 files in error")));
    EXPECT_TRUE(widget<QToolButton>("ignoredFilesHeader")->text().endsWith(QStringLiteral("1 files ignored")));
    EXPECT_EQ(entries("errorFilesGroup", "addToIgnoredButton"), (QStringList{"_media_1", "_media_2"}));
    EXPECT_EQ(entries("ignoredFilesGroup", "removeFromIgnoredButton"), QStringList{"_media_3"});
    // Folded at first.
    QPushButton *ignore = nullptr;
    for (QPushButton *entry : widget("errorFilesGroup")->findChildren<QPushButton *>(QStringLiteral("addToIgnoredButton")))
        if (entry->property("fileName").toString() == QLatin1String("_media_1"))
            ignore = entry;
    ASSERT_NE(ignore, nullptr);
    EXPECT_FALSE(ignore->isVisible());
    QTest::mouseClick(widget<QToolButton>("errorFilesHeader"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return ignore->isVisible(); }));
    EXPECT_EQ(ignore->text(), QStringLiteral("Add to ignored files"));

    // Ignored: in the other group at once, and so in the store.
    QTest::mouseClick(ignore, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return entries("errorFilesGroup", "addToIgnoredButton") == QStringList{"_media_2"}; }));
    EXPECT_EQ(entries("ignoredFilesGroup", "removeFromIgnoredButton"), (QStringList{"_media_1", "_media_3"}));
    // The page moves the file at once and the store follows later, so the stored flag is polled
    // separately.
    ASSERT_TRUE(runUntil([&] { return runTask(media->readSyncFileStats()).infos.files.at(QStringLiteral("_media_1")).ignored; }));
    // Ignoring one file does not clear the error state, because _media_2 is still in error.
    EXPECT_TRUE(media->hasErrors());

    // And back.
    QTest::mouseClick(widget<QToolButton>("ignoredFilesHeader"), Qt::LeftButton);
    QPushButton *restore = nullptr;
    for (QPushButton *entry : widget("ignoredFilesGroup")->findChildren<QPushButton *>(QStringLiteral("removeFromIgnoredButton")))
        if (entry->property("fileName").toString() == QLatin1String("_media_3"))
            restore = entry;
    ASSERT_NE(restore, nullptr);
    ASSERT_TRUE(runUntil([&] { return restore->isVisible(); }));
    EXPECT_EQ(restore->text(), QStringLiteral("Remove from ignored files"));
    QTest::mouseClick(restore, Qt::LeftButton);
    // Waits for the stored flag to be cleared before looking at the group. _media_1 stays ignored,
    // so the group in error ends with _media_2 and _media_3.
    ASSERT_TRUE(runUntil([&] { return !runTask(media->readSyncFileStats()).infos.files.at(QStringLiteral("_media_3")).ignored; }));
    EXPECT_TRUE(runUntil(
        [&] { return entries("errorFilesGroup", "addToIgnoredButton") == (QStringList{"_media_2", "_media_3"}); }));
}

// Stages a race: the page draws a choice at once, while a read of the store that still holds the
// old value answers afterwards. The old answer must not undo what the user sees. Holding the
// worker threads and driving the clock by hand fixes the order of these events.
TEST_F(SyncStateTest, AReadBegunBeforeAFileIsIgnoredDoesNotRedrawTheFileInError)
{
    openSpreadsheet("fay@example.com");
    const std::shared_ptr<BinaryAsyncStore> media = front->getBinaryAsyncStore();
    runTask(media->updateFileState(QStringLiteral("_media_1"), FileSyncInfos(DateTime::nowLocal(), 404, QStringLiteral("Not found"))));
    SheetStateForm *form = openPage();
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(widget<QToolButton>("errorFilesHeader"), Qt::LeftButton);
    QPushButton *ignore = widget("errorFilesGroup")->findChild<QPushButton *>(QStringLiteral("addToIgnoredButton"));
    ASSERT_NE(ignore, nullptr);
    ASSERT_TRUE(runUntil([&] { return ignore->isVisible(); }));
    // Drawn as ignored: no file left in error, one ignored.
    const auto drawnIgnored = [&] {
        return widget("errorFilesGroup")->isHidden() && !widget("ignoredFilesGroup")->isHidden()
               && widget<QToolButton>("ignoredFilesHeader")->text().endsWith(QStringLiteral("1 files ignored"));
    };
    // Confirms that the condition is false at the start, so that its later success comes from the
    // click.
    EXPECT_FALSE(drawnIgnored());

    ManualClock clock;
    ASSERT_TRUE(clock.takeOver());
    // Equal counts mean that no read is under way. The next answer counted then belongs to the
    // read that this test starts.
    ASSERT_TRUE(runUntil([&] { return form->figureAnswers() == form->figureReads(); }));
    // The file is ignored, then the page's periodic read begins before the choice is written:
    // the workers' threads are held, so that the choice's encoding waits.
    const int reads = form->figureReads();
    {
        QThreadPool *pool = workerPool();
        const int threads = pool->maxThreadCount();
        // The semaphores are shared with the tasks, because a task may still be inside acquire
        // when this block is left. With four threads, for example, four tasks each release started
        // once and then wait on hold.
        const auto started = std::make_shared<QSemaphore>();
        const auto hold = std::make_shared<QSemaphore>();
        for (int i = 0; i < threads; ++i)
            pool->start([started, hold] {
                started->release();
                hold->acquire();
            });
        // Frees the threads on each way out of the block, including a failed ASSERT. Otherwise
        // they would stay blocked and work given to the pool later would not run.
        const auto released = qScopeGuard([hold, threads] { hold->release(threads); });
        // Returns once each thread is occupied. Clicking earlier could leave a free thread to
        // write the choice before the read begins.
        started->acquire(threads);
        QTest::mouseClick(ignore, Qt::LeftButton);
        EXPECT_TRUE(drawnIgnored());
        // Runs the next delay that falls due within one period, which is the page's timer. The
        // count below confirms that exactly one read was started.
        ASSERT_TRUE(DelayClock::runOutNext(DelayClock::now() + SheetStateForm::kRefreshPeriod));
        ASSERT_EQ(form->figureReads(), reads + 1);
        // The answer arrives while the workers are still held, so it was read before the choice
        // was written. The check after it is the point of the test.
        ASSERT_TRUE(runUntil([&] { return form->figureAnswers() == reads + 1; }));
        EXPECT_TRUE(drawnIgnored());
    }

    // A read begun once the choice is written shows it from the store.
    ASSERT_TRUE(runUntil([&] { return runTask(media->readSyncFileStats()).infos.files.at(QStringLiteral("_media_1")).ignored; }));
    // One more period starts the second read, hence the count of reads + 2. This one finds the
    // choice in the store, and the drawing must stay the same.
    clock.advance(SheetStateForm::kRefreshPeriod);
    ASSERT_TRUE(runUntil([&] { return form->figureAnswers() == reads + 2; }));
    EXPECT_TRUE(drawnIgnored());
}

TEST(SheetStateFormSizeText, UnitOfTheLargestPowerOf1024AndTheValueRounded)
{
    // Zero gives an empty text. The unit is chosen before rounding: 1048575 is below 1024 * 1024,
    // so it stays in KB, and 1023.999 rounds to 1024KB instead of 1MB. Halves round up: 1536 is
    // 1.5 and gives 2KB, 2560 is 2.5 and gives 3KB. The last value is widened before the shift, as
    // 5 << 40 does not fit in an int.
    const std::pair<qint64, const char *> cases[] = {
        {0, ""},
        {1, "( 1B )"},
        {1023, "( 1023B )"},
        {1024, "( 1KB )"},
        {1536, "( 2KB )"},
        {2560, "( 3KB )"},
        {1048575, "( 1024KB )"},
        {1048576, "( 1MB )"},
        {qint64(5) << 40, "( 5TB )"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(SheetStateForm::sizeText(bytes), QString::fromUtf8(text)) << bytes;
}
