// A service started with limits of its own: the store opens, on disk, sheets as large as that
// service holds, and still refuses what goes past the limits it states.

#include "sync_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Runs the store against a service started with 150000 rows and 1200 columns as its limits. One
// test publishes a sheet of 100001 rows in batches, opens the store on disk, reads the sheet whole
// and then takes another client's change of its last row through a refresh. The other hands the
// service's own answer to a delta cache and follows it with changes at each limit and just past
// it. Both need the suite's service to be started with these limits before the first test runs.
const QString kItems = QStringLiteral("Items");

class ServiceStatedLimitsTest : public SyncServiceTest {
protected:
    static constexpr int kServiceRows = 150000;
    static constexpr int kServiceColumns = 1200;

    static void SetUpTestSuite()
    {
        LocalService::Options options;
        options.extraArgs = {"--max-rows", std::to_string(kServiceRows), "--max-columns",
                             std::to_string(kServiceColumns)};
        s_service = new LocalService(options);
    }

    static MetaDatas items()
    {
        MetaDatas metadata;
        metadata.sheets.insert({kItems, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME"))})});
        return metadata;
    }

    // The sheet with `rows` rows, sent in batches of at most 20,000 rows.
    void publishItems(int rows)
    {
        createSheet(account, spreadsheetId, QStringLiteral("_METADATAS"), Parser().formatMetadatas(items()));
        const qint64 itemsId = createSheet(account, spreadsheetId, kItems);
        // For 100001 rows this sends six batches: five of 20000 rows, then one with row 100000
        // alone, as std::min cuts the last chunk at `rows`. With `rows` at 0 it sends nothing.
        for (int start = 0; start < rows; start += 20000) {
            QList<QStringList> chunk;
            for (int i = start; i < std::min(rows, start + 20000); ++i)
                chunk.append({QStringLiteral("K%1").arg(i), QStringLiteral("N%1").arg(i)});
            otherClient({BatchOperation::appendRows(chunk, itemsId)});
        }
    }

    ScopedSupportDir supportDir;
};

TEST_F(ServiceStatedLimitsTest, ASheetPastTheDefaultRowLimitIsReadWhole)
{
    constexpr int kRows = 100001;
    publishItems(kRows);
    openStore(AsyncStore::LocalFiles::disk);
    EXPECT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    const std::shared_ptr<SheetDatas> datas = runTask(store->getDatas(kItems), std::chrono::minutes(5));
    // An ASSERT, because the next lines call back(), which is undefined on an empty list of rows.
    ASSERT_EQ(datas->rows().size(), size_t(kRows));
    EXPECT_EQ(*datas->rows().back().text(QStringLiteral("ID")), QStringLiteral("K100000"));
    EXPECT_EQ(*datas->rows().back().text(QStringLiteral("NAME")), QStringLiteral("N100000"));

    // Another client's change of the last row reaches the store as a delta.
    otherClient({BatchOperation::updateRow(kRows - 1, sheetIdOf(kItems), {QStringLiteral("K100000"), QStringLiteral("Last")})});
    runTask(store->checkAndRefresh(), std::chrono::minutes(5));
    const std::shared_ptr<SheetDatas> after = store->getSheetDatas(kItems);
    ASSERT_EQ(after->rows().size(), size_t(kRows));
    EXPECT_EQ(*after->rows().back().text(QStringLiteral("NAME")), QStringLiteral("Last"));
}

TEST_F(ServiceStatedLimitsTest, TheCopyHoldsToTheLimitsTheServiceStates)
{
    publishItems(2);
    // What the service states with each read.
    const auto sync = [acc = account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
        return SheetSyncService(acc).sync(version, lastKnown, id);
    };
    // The answer is used twice: the limits it states are checked here, and it then fills the cache
    // of each case below.
    const SheetDeltaDTO answer = runTask(sync(std::nullopt, std::nullopt, sheetIdOf(kItems)));
    EXPECT_EQ(answer.maxRows, kServiceRows);
    EXPECT_EQ(answer.maxColumns, kServiceColumns);

    // A change past those limits is malformed, one within them is taken, whatever the defaults.
    struct Case {
        const char *what;
        qint64 row;
        qint64 col;
        bool accepted;
    };
    // Positions count from 0, so row 149999 is the last of 150000 and row 150000 is already
    // refused; in the same way column 1199 is taken and column 1200 is not.
    const Case cases[] = {
        {"the last row the service holds", kServiceRows - 1, 0, true},
        {"one row past", kServiceRows, 0, false},
        {"the last cell the service holds", 0, kServiceColumns - 1, true},
        {"one cell past", 0, kServiceColumns, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache for each case, so that a change taken by one case cannot move the version
        // the next one starts from.
        SheetDeltaCache cache;
        cache.applyUpdatesAndConvertToMatrix(answer);
        SheetDeltaDTO change;
        change.sheetId = answer.sheetId;
        // One above the version the cache has just taken. The version then tells the outcomes
        // apart: an accepted change moves the cache to it, a refused one leaves the cache where it
        // was.
        change.version = answer.version + 1;
        CellChangeDTO cell;
        cell.row = c.row;
        cell.col = c.col;
        cell.type = ChangeTypeDTO::update;
        cell.newValue = QStringLiteral("x");
        change.changes = {cell};
        if (c.accepted) {
            EXPECT_NO_THROW(cache.applyUpdatesAndConvertToMatrix(change));
            EXPECT_EQ(cache.version(), change.version);
        } else {
            EXPECT_THROW(cache.applyUpdatesAndConvertToMatrix(change), SheetDeltaException);
            EXPECT_EQ(cache.version(), answer.version);
        }
    }
}

} // namespace
