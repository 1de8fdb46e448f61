#pragma once

// An open spreadsheet in the real main window over a local service: the owner's spreadsheet
// "Shop" published with its structure and rows, signed in as the owner or as a second user with a
// granted role, made current with its loops stopped (tests run the passes), and a page pushed on
// the window's navigator. Another client can change the spreadsheet behind the window's back;
// the service's rows are read back as a fresh client reads them.

#include "main/home_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/live_manager.h"
#include "support/utf8.h"

#include <QPointer>

namespace tabulon::test {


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

class OpenSpreadsheetTest : public HomeTest {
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
        settle();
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

    // Signs in with the published spreadsheet current and its loops stopped; gives its store, also
    // kept in `front`. As the owner, or, for "VIEW", "EDIT" or "ADMIN", as a second user
    // (bob@example.com) whom the owner granted that role; the stored record carries the role.
    std::shared_ptr<FrontStore> openSpreadsheet(const QString &role = qs("OWNER"))
    {
        LocalService::User user = owner;
        SpreadsheetStore stored = record;
        if (role != QLatin1String("OWNER")) {
            user = service->createUser("bob@example.com");
            service->grant(owner.token, spreadsheetId, user.email, role.toStdString());
            stored.userRole = role;
        }
        startSignedIn(user, {stored}, stored.spreadSheetId);
        quiet();
        front = state().currentStore;
        return front;
    }

    // Pushes the page on the window's navigator and waits until it shows and `ready(page)` holds;
    // nullptr when the page went away meanwhile.
    template <typename P, typename Ready>
    P *showPage(P *page, Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        spawn(window->navigator()->push(page));
        QPointer<P> shown(page);
        EXPECT_TRUE(runUntil([&] { return shown && shown->isVisible() && ready(*shown); }, limit));
        settle();
        return shown.data();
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
    // The structure the service holds, read as a fresh client reads it.
    MetaDatas serviceStructure() const
    {
        const SheetMatrix grid = serviceRows(qs("_METADATAS"));
        const Parser parser;
        MetaDatas metadata;
        metadata.sheets = parser.parseDescriptors(grid);
        metadata.views = parser.parseForms(grid);
        return metadata;
    }
    // The first cells of the service's rows, in order.
    QStringList serviceKeys(const QString &name) const
    {
        QStringList keys;
        for (const SheetMatrix::Row &row : serviceRows(name))
            keys.append(row.value(0));
        return keys;
    }
    // The service's row whose first cell is the key; empty when none.
    QStringList serviceRow(const QString &name, const QString &key) const
    {
        for (const SheetMatrix::Row &row : serviceRows(name))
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

    // The snack bar's text; empty when none shows.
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
