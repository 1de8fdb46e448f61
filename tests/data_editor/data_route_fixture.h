#pragma once

// The data management page as the options menu opens it: the real main window over a local
// service, a spreadsheet published with its structure and rows, signed in and current, the page
// pushed on the window's navigator. Another client changes the spreadsheet on the service behind
// the page's back; the service's rows are read back as a fresh client reads them.

#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "main/home_fixture.h"
#include "main/page_factories.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/live_manager.h"

#include <QPointer>
#include <QTabBar>
#include <QToolButton>

namespace tabulon::test {

inline QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

// A stored column with its label and type given.
inline PersistentColumnDescriptor labelled(const QString &name, const QString &label,
                                           const QString &type = column_type::string(),
                                           TypeSpecificSettings settings = TypeSpecificDescriptor{},
                                           std::optional<double> width = std::nullopt)
{
    PersistentColumnOptions options;
    options.width = width;
    return PersistentColumnDescriptor(name, type, settings, label, {}, name == QLatin1String("ID"), false, false, false,
                                      options);
}

class DataRouteTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        LiveManager::resetForTesting();
        owner = service->createUser("ann@example.com");
    }

    void TearDown() override
    {
        if (window)
            window->navigator()->popToHome();
        QTest::qWait(20);
        PageFactories::setDataPage({});
        HomeTest::TearDown();
        LiveManager::resetForTesting();
    }

    // The spreadsheet "Shop" of the owner on the service: the structure and the sheets' rows.
    void publish(const MetaDatas &metadata, const QList<std::pair<QString, SheetMatrix>> &sheets)
    {
        record = spreadsheet(owner, "Shop");
        account = HomePublisher::accountOf(owner);
        spreadsheetId = record.spreadSheetId.toLongLong();
        HomePublisher::createSheet(account, spreadsheetId, qs("_METADATAS"), Parser().formatMetadatas(metadata));
        for (const auto &[name, rows] : sheets)
            HomePublisher::createSheet(account, spreadsheetId, name, rows);
    }

    // Signed in as the owner with the spreadsheet current, its loops stopped (tests run the
    // passes), then the page pushed and its first load shown.
    DataRoute *openPage()
    {
        startSignedIn(owner, {record}, record.spreadSheetId);
        quiet();
        front = state().currentStore;
        return pushPage();
    }

    DataRoute *pushPage()
    {
        auto *page = new DataRoute(front);
        spawn(window->navigator()->push(page));
        QPointer<DataRoute> shown(page);
        EXPECT_TRUE(runUntil([&] { return shown && shown->isVisible() && shown->loaded(); }, 30s));
        settle();
        return page;
    }

    static SheetTabsEditor &editorOf(DataRoute *page) { return page->getEditorState(); }
    static std::shared_ptr<Sheet> model(DataRoute *page, int index) { return editorOf(page).sheets().at(index); }
    static std::shared_ptr<Sheet> model(DataRoute *page, const QString &name)
    {
        for (const auto &sheet : editorOf(page).sheets())
            if (sheet->name == name)
                return sheet;
        return nullptr;
    }

    // The cell change the grid commits (a picker's value included), run to its end.
    static std::optional<QString> commit(DataRoute *page, const std::shared_ptr<Sheet> &sheet, int row, int column,
                                         const QString &text, std::optional<CustomFileState> file = std::nullopt)
    {
        return runTask(page->onCellChanged(editorOf(page).sheets(), sheet, row, column, text, std::move(file),
                                           GridCompletion()));
    }

    qint64 sheetIdOf(const QString &name) const
    {
        const auto sheets = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets;
        for (const auto &sheet : sheets)
            if (sheet.name == name)
                return sheet.id;
        return 0;
    }

    // The rows the service holds, read as a fresh client reads them.
    SheetMatrix serviceRows(const QString &name) const
    {
        const auto sync = [acc = account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
            return SheetSyncService(acc).sync(version, lastKnown, id);
        };
        return runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), sheetIdOf(name), name,
                                      std::nullopt))
            .matrix;
    }
    // The first cells of the service's rows, in order.
    QStringList serviceKeys(const QString &name) const
    {
        QStringList keys;
        for (const QStringList &row : serviceRows(name))
            keys.append(row.value(0));
        return keys;
    }
    // The service's row whose first cell is the key; empty when none.
    QStringList serviceRow(const QString &name, const QString &key) const
    {
        for (const QStringList &row : serviceRows(name))
            if (row.value(0) == key)
                return row;
        return {};
    }

    // A batch of another client, sent with the checksum the service expects.
    void otherClient(const QList<BatchOperation> &operations) const
    {
        runTask(TransactionalUpdate(account).execute(operations,
                                                     HomePublisher::currentChecksum(account, spreadsheetId)));
    }

    // The batch sendings of the spreadsheet's store so far.
    int batchesSent() const { return serviceRequests("POST /v1/sheets/batchUpdate"); }

    // The error-state dialog's text; empty when none shows.
    QString errorDialogText() const
    {
        QDialog *dialog = shownDialog("noticeDialog");
        if (!dialog)
            return {};
        EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("An error occurred"));
        return dialog->findChild<QLabel *>(qs("dialogText"))->text();
    }

    QString snackText() const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return bar->isShowing() ? bar->text() : QString();
    }

    LocalService::User owner;
    SpreadsheetStore record;
    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
    std::shared_ptr<FrontStore> front;
};

} // namespace tabulon::test
