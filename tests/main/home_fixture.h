#pragma once

// The home screen over the local service: spreadsheets published with a sheet "Items" and main
// views, opened after a stored sign-in, and the screen's widgets found by name.

#include "main/shell_fixture.h"

#include "parser/parser.h"
#include "store/async/binary_async_store.h"
#include "store/async/async_store_fixture.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/front/front_store_access.h"
#include "support/widget_lookup.h"
#include "utils/app_dirs.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QToolButton>


namespace tabulon::test {

// The service helpers of the cloud tests, reached from the shell's tests.
struct HomePublisher : CloudServiceTest {
    using CloudServiceTest::accountOf;
    using CloudServiceTest::createSheet;
    using CloudServiceTest::currentChecksum;
};

inline const QString kItems = QStringLiteral("Items");

class HomeTest : public ShellTest {
protected:
    // A spreadsheet of the user on the service: its structure (a sheet "Items" with ID and NAME, a
    // main view over it per label) written by the application version given (none: this one's),
    // and "Items" holding one row. Its record has no metadata code.
    SpreadsheetStore published(const LocalService::User &user, const std::string &name, const QStringList &views = {},
                               std::optional<QString> writerVersion = std::nullopt)
    {
        const std::shared_ptr<CloudAccount> account = HomePublisher::accountOf(user);
        SpreadsheetStore record = spreadsheet(user, name);
        const qint64 id = record.spreadSheetId.toLongLong();
        MetaDatas metadata;
        metadata.sheets.insert({kItems, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME"))})});
        for (const QString &label : views)
            metadata.views.append(FormDescriptor{kItems, label});
        const QString metadataSheet = QStringLiteral("_METADATAS");
        runTask(TransactionalUpdate(account).execute(
            {BatchOperation::createSheet(metadataSheet, id),
             BatchOperation::appendRowsByName(Parser().formatMetadatas(metadata), metadataSheet)},
            HomePublisher::currentChecksum(account, id), writerVersion));
        HomePublisher::createSheet(account, id, kItems, {{QStringLiteral("i1"), QStringLiteral("first")}});
        return record;
    }

    // The window after a stored sign-in of the user, with these stored spreadsheets and this current
    // one; waits for start-up and, with a current spreadsheet, for its store.
    MainWindow &startSignedIn(const LocalService::User &user, const QList<SpreadsheetStore> &records = {},
                              std::optional<QString> current = std::nullopt)
    {
        storeSpreadsheets(records, current);
        storeSignIn(user);
        MainWindow &w = start();
        EXPECT_TRUE(waitInitialised());
        // Until the silent sign-in has completed (its reload included).
        EXPECT_TRUE(runUntil([&] { return Metrics::instance().isRunning(); }, 30s));
        if (current) {
            EXPECT_TRUE(runUntil([&] { return state().currentStore != nullptr; }, 30s));
        }
        settle();
        return w;
    }

    // The service's first administrator, as a user of the tests.
    LocalService::User administrator() const
    {
        LocalService::User admin;
        admin.email = service->adminEmail();
        admin.password = service->adminPassword();
        admin.token = service->adminToken();
        return admin;
    }

    // Keeps the shell's refresh loop and the open stores' sync and media loops from changing what
    // a test set: all stopped, and any pass under way finished.
    void quiet() const
    {
        state().dispose();
        // On disk a store begins its first pass once its files are read: stopped before, it would
        // never read the service.
        if (localFiles == AsyncStore::LocalFiles::disk) {
            for (const auto &[id, front] : state().stores)
                runUntil([&] { return FrontStoreAccess::store(*front)->running() || FrontStoreAccess::store(*front)->metaDatasCache() != nullptr; });
        }
        for (const auto &[id, front] : state().stores) {
            FrontStoreAccess::store(*front)->setSyncLoopOn(false);
            front->getBinaryAsyncStore()->setLoopOn(false);
        }
        for (const auto &[id, front] : state().stores) {
            EXPECT_TRUE(runUntil([&] { return !FrontStoreAccess::store(*front)->running() && !front->getBinaryAsyncStore()->running(); }));
        }
        // The refresh loop sees its stop at the end of its step; a pass under way ends with its
        // requests and its work.
        EXPECT_TRUE(runOutDelays());
        EXPECT_TRUE(runUntilIdle());
    }

    // The registry's identifiers, in order.
    QStringList storedIds() const
    {
        QStringList ids;
        for (const auto &[id, record] : state().storesMgr->state().stores)
            ids.append(id);
        return ids;
    }
    // The spreadsheet's local folder (disk stores).
    static QString folderOf(const SpreadsheetStore &record)
    {
        return AppDirs::applicationSupportDir() + QLatin1Char('/') + record.spreadSheetId;
    }
    static bool folderExists(const SpreadsheetStore &record) { return QDir(folderOf(record)).exists(); }

    // Redraws the screen after the test changed the state behind it.
    static void redraw()
    {
        FirstRouteState::updateState();
        settle();
    }

    // Lets posted events, deferred deletions and layouts run.
    static void settle()
    {
        processPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processPostedEvents();
    }

    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        return findWidget<T>(*window, name);
    }
    bool shown(const char *name) const { return widgetShown(*window, name); }

    // The labels of the view cards, in order.
    QStringList cardLabels() const
    {
        QStringList labels;
        for (int i = 0;; ++i) {
            const auto *card = window->findChild<QPushButton *>(QStringLiteral("viewCard%1").arg(i));
            if (!card)
                return labels;
            labels.append(card->text());
        }
    }
    bool cardsShow(const QStringList &labels) const { return cardLabels() == labels; }

    // The visible notice's title and text; empty texts without one.
    std::pair<QString, QString> notice() const
    {
        QDialog *dialog = shownDialog("noticeDialog");
        if (!dialog)
            return {};
        return {dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
                dialog->findChild<QLabel *>(QStringLiteral("dialogText"))->text()};
    }
    // How many notices are visible.
    static int noticesShown()
    {
        int shown = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            shown += widget->isVisible() && widget->objectName() == QLatin1String("noticeDialog") ? 1 : 0;
        return shown;
    }
    // The options menu of the current spreadsheet; nullptr before it was first opened.
    QMenu *menu() const { return window->findChild<QMenu *>(QStringLiteral("optionsMenu")); }

    // Clicks the options button; the menu shows.
    QMenu *openMenu() const
    {
        window->activateWindow();
        QTest::mouseClick(widget<QToolButton>("optionsButton"), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return menu() && menu()->isVisible(); }));
        return menu();
    }

    // Opens the menu and clicks the item, which must be there and enabled; the menu closes.
    void choose(const char *name) const
    {
        openMenu();
        ASSERT_NE(menu(), nullptr);
        QAction *action = menu()->findChild<QAction *>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        QTest::mouseClick(menu(), Qt::LeftButton, {}, menu()->actionGeometry(action).center());
        ASSERT_TRUE(runUntil([&] { return !menu()->isVisible(); }));
    }

    // Clicks the button of the visible dialog with that name.
    bool clickInDialog(const char *dialogName, const char *buttonName) const
    {
        QDialog *dialog = shownDialog(dialogName);
        auto *button = dialog ? dialog->findChild<QPushButton *>(QLatin1String(buttonName)) : nullptr;
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
};

} // namespace tabulon::test
