// Offline, the home screen, a list page and a record form each say so in one line under their app
// bar, in the user's language; back online, the line goes.

#include "forms/form_route_fixture.h"

#include "main/first_route.h"
#include "widgets/offline_notice.h"
#include "support/scoped_user_locale.h"

#include <QLabel>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class OfflineNoticeTest : public FormRouteTest {
protected:
    static OfflineNotice *noticeOf(QWidget *page) { return page->findChild<OfflineNotice *>(qs("offlineNotice")); }
    static bool noticeShown(QWidget *page)
    {
        const OfflineNotice *notice = noticeOf(page);
        return notice && notice->isVisibleTo(page);
    }
    static QString noticeText(QWidget *page)
    {
        return noticeOf(page)->findChild<QLabel *>(qs("offlineNoticeText"))->text();
    }
};

} // namespace

TEST_F(OfflineNoticeTest, TheHomeListAndFormPagesSayTheyAreOfflineUntilTheServiceIsBack)
{
    openForms();
    QWidget *home = window->findChild<FirstRoute *>();
    ASSERT_NE(home, nullptr);
    ListRoute *list = openList(allTasks, qs("Tasks"));
    ASSERT_NE(list, nullptr);
    FormRoute *form = openForm(kTasks, qs("t1"), true);
    ASSERT_NE(form, nullptr);
    for (QWidget *page : {home, static_cast<QWidget *>(list), static_cast<QWidget *>(form)}) {
        ASSERT_NE(noticeOf(page), nullptr) << page->objectName().toStdString();
        EXPECT_FALSE(noticeShown(page)) << page->objectName().toStdString();
    }

    service->stop();
    try {
        runTask(front->allFileList());
    } catch (...) {
        // The shell's reaction to the failure is what counts here.
    }
    ASSERT_TRUE(runUntil([&] { return !state().onlineMode; }, 30s));
    const QString english = qs("You are offline. Your changes are kept on this computer and sent when the service can "
                               "be reached again.");
    const QString french = qs("Vous êtes hors ligne. Vos modifications sont gardées sur cet ordinateur et envoyées dès "
                              "que le service est de nouveau joignable.");
    for (QWidget *page : {home, static_cast<QWidget *>(list), static_cast<QWidget *>(form)}) {
        EXPECT_TRUE(noticeShown(page)) << page->objectName().toStdString();
        EXPECT_EQ(noticeText(page), english) << page->objectName().toStdString();
    }
    saveScreenshot(window.get(), qs("offline-form-en"));
    {
        const ScopedUserLocale inFrench(qs("fr"));
        FirstRouteState::updateState();
        for (QWidget *page : {home, static_cast<QWidget *>(list), static_cast<QWidget *>(form)})
            EXPECT_EQ(noticeText(page), french) << page->objectName().toStdString();
        saveScreenshot(window.get(), qs("offline-form-fr"));
        window->navigator()->popToHome();
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
        saveScreenshot(window.get(), qs("offline-home-fr"));
    }
    FirstRouteState::updateState();
    saveScreenshot(window.get(), qs("offline-home-en"));

    // The service back, the shell's health check finds it (the test's fixture stopped the loop:
    // its first pass is run here).
    service->start();
    pointAt(*service);
    runTask(state().refreshTread(), 60s);
    ASSERT_TRUE(runUntil([&] { return state().onlineMode; }, 60s));
    EXPECT_FALSE(noticeShown(home));
}
