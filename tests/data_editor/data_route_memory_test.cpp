// What the data management page holds of the store's rows: nothing beyond its own grid models,
// which go with the page; a cell edited through the page changes the store's cached rows where
// they are.

#include "data_editor/data_route_fixture.h"
#include "model/sheet_datas.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = qs("Clients");
const QString kOrders = qs("Orders");

MetaDatas shopStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kClients, sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))},
                                              qs("Our clients"))});
    metadata.sheets.insert(
        {kOrders, sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClients, false)}, qs("Orders"))});
    return metadata;
}

const QList<std::pair<QString, SheetMatrix>> kMemoryShopRows{{kClients, {{"c1", "Ann"}, {"c2", "Bob"}}},
                                                       {kOrders, {{"o1", "c2"}, {"o2", "c1"}}}};

} // namespace

TEST_F(DataRouteTest, AGridEditChangesTheStoresCachedRowsWithoutCopyingThem)
{
    publish(shopStructure(), kMemoryShopRows);
    DataRoute *page = openPage();
    // Held weakly: the test itself must not be a reader the store spares.
    const std::weak_ptr<SheetDatas> before = runTask(front->getDatas(kClients));
    ASSERT_FALSE(before.expired());

    EXPECT_EQ(commit(page, model(page, kClients), 0, 1, qs("Anna")), std::nullopt);
    const std::shared_ptr<SheetDatas> afterEdit = runTask(front->getDatas(kClients));
    EXPECT_EQ(afterEdit, before.lock());
    ASSERT_NE(afterEdit->getDataByPrimaryKey(qs("c1")), nullptr);
    EXPECT_EQ(*afterEdit->getDataByPrimaryKey(qs("c1"))->text(qs("NAME")), qs("Anna"));
}

TEST_F(DataRouteTest, ClosingThePageReleasesItsGridModelsAndLeavesTheStoreTheOnlyHolderOfItsRows)
{
    publish(shopStructure(), kMemoryShopRows);
    QPointer<DataRoute> page = openPage();
    std::vector<std::weak_ptr<Sheet>> models;
    for (const std::shared_ptr<Sheet> &sheet : editorOf(page).sheets())
        models.push_back(sheet);
    ASSERT_EQ(models.size(), 2u);
    // An edit and a reload, as a user leaves them behind.
    commit(page, model(page, kOrders), 1, 1, qs("c2"));
    runTask(page->refreshGridStateAsync());
    for (const std::shared_ptr<Sheet> &sheet : editorOf(page).sheets())
        models.push_back(sheet);

    window->navigator()->popToHome();
    ASSERT_TRUE(runUntil([&] { return page.isNull(); }));
    settle();
    for (const std::weak_ptr<Sheet> &sheet : models)
        EXPECT_TRUE(sheet.expired());
    // The store's cache and its last build are all that hold the rows.
    for (const QString &name : {kClients, kOrders}) {
        const std::weak_ptr<SheetDatas> rows = runTask(front->getDatas(name));
        EXPECT_EQ(rows.use_count(), 2) << name.toStdString();
    }
}
