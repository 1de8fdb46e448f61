#include "store/back/impl/cloud/helper/transactional_update.h"

#include "cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/preferences.h"

using namespace tabulon;
using namespace tabulon::test;

TEST(BatchOperationTest, EachFactoryWritesTypeSheetThenItsMembersInOrder)
{
    const std::pair<BatchOperation, const char *> cases[] = {
        {BatchOperation::createSheet(QStringLiteral("TASKS"), 7),
         R"({"type":"CREATE_SHEET","sheetId":0,"spreadsheetId":7,"sheetName":"TASKS"})"},
        {BatchOperation::clearSheet(5), R"({"type":"CLEAR_SHEET","sheetId":5})"},
        {BatchOperation::deleteSheet(5), R"({"type":"DELETE_SHEET","sheetId":5})"},
        {BatchOperation::appendRows({{"a", "b"}, {}}, 5), R"({"type":"APPEND_ROWS","sheetId":5,"rows":[["a","b"],[]]})"},
        {BatchOperation::appendRowsByName({{"a"}}, QStringLiteral("_METADATAS")),
         R"({"type":"APPEND_ROWS","sheetId":0,"rows":[["a"]],"sheetName":"_METADATAS"})"},
        {BatchOperation::insertRows({RowInsertInfo(0, {"a"}), RowInsertInfo(2, {})}, 5),
         R"({"type":"INSERT_ROWS","sheetId":5,"insertRows":[{"rowIndex":0,"values":["a"]},{"rowIndex":2,"values":[]}]})"},
        {BatchOperation::updateRow(3, 5, {"x", ""}), R"({"type":"UPDATE_ROW","sheetId":5,"rowIndex":3,"values":["x",""]})"},
        {BatchOperation::deleteMultipleRows({RowDeleteInfo(5, 1), RowDeleteInfo(6, 0)}),
         R"({"type":"DELETE_ROWS","sheetId":0,"deleteRows":[{"sheetId":5,"rowIndex":1},{"sheetId":6,"rowIndex":0}]})"},
        {BatchOperation::insertColumn(2, 5, {"h", "v"}), R"({"type":"INSERT_COLUMN","sheetId":5,"columnIndex":2,"values":["h","v"]})"},
        {BatchOperation::insertColumn(2, 5, {}), R"({"type":"INSERT_COLUMN","sheetId":5,"columnIndex":2,"values":[]})"},
        {BatchOperation::deleteColumn(2, 5), R"({"type":"DELETE_COLUMN","sheetId":5,"columnIndex":2})"},
        {BatchOperation::moveColumn(2, QStringLiteral("left"), 5),
         R"({"type":"MOVE_COLUMN","sheetId":5,"columnIndex":2,"direction":"left"})"},
    };
    for (const auto &[operation, expected] : cases)
        EXPECT_EQ(json::dump(operation.toJson()), QString::fromUtf8(expected));
}

TEST(BatchOperationTest, BatchCheckValueIsLowerHexSha256OfTokenAndWord)
{
    const QString value = TransactionalUpdate::batchCheckValue(QStringLiteral("token"), QStringLiteral("TbCheck1"));
    EXPECT_EQ(value, QString::fromLatin1(QCryptographicHash::hash("tokenTbCheck1", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(value.size(), 64);
    EXPECT_EQ(value, value.toLower());
    EXPECT_NE(value, TransactionalUpdate::batchCheckValue(QStringLiteral("token2"), QStringLiteral("TbCheck1")));
}

namespace {

class TransactionalUpdateTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        account = accountOf(newUser());
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Batch"))).id;
        sheetId = createSheet(account, spreadsheetId, QStringLiteral("TASKS"), {{"T1", "a"}, {"T2", "b"}});
        ServiceSettings::setPreferences(preferences);
    }

    QString checksum() const { return currentChecksum(account, spreadsheetId); }

    SheetMatrix cells() const
    {
        SheetDeltaCache cache;
        return cache.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheetId)));
    }

    QString execute(const QList<BatchOperation> &operations, bool batchCheck = false,
                    std::optional<QString> appVersion = std::nullopt) const
    {
        return runTask(TransactionalUpdate(account, batchCheck).execute(operations, checksum(), appVersion));
    }

    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    qint64 spreadsheetId = 0;
    qint64 sheetId = 0;
};

} // namespace

TEST_F(TransactionalUpdateTest, BatchIsAppliedInOrderAndAnswersItsMessage)
{
    EXPECT_EQ(execute({BatchOperation::insertRows({RowInsertInfo(1, {"T9", "z"})}, sheetId),
                       BatchOperation::updateRow(0, sheetId, {"T1", "A"}),
                       BatchOperation::moveColumn(0, QStringLiteral("right"), sheetId),
                       BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetId, 2)})}),
              QStringLiteral("Batch update executed successfully"));
    EXPECT_EQ(cells(), (SheetMatrix{{"A", "T1"}, {"z", "T9"}}));
}

TEST_F(TransactionalUpdateTest, EmptyBatchIsStillSent)
{
    service().setFault("POST", "/v1/sheets/batchUpdate", 200, R"({"message": "nothing to do"})", 0, 1);
    EXPECT_EQ(runTask(TransactionalUpdate(account).execute({}, QStringLiteral("x"))), QStringLiteral("nothing to do"));
    EXPECT_EQ(runTask(TransactionalUpdate(account).execute({}, checksum())),
              QStringLiteral("Batch update executed successfully"));
}

TEST_F(TransactionalUpdateTest, BatchCheckHeaderIsSentOnlyWhenAskedAndHashesTheSharedWord)
{
    const QList<BatchOperation> clear{BatchOperation::appendRows({{"T3"}}, sheetId)};
    EXPECT_NO_THROW(execute(clear, true)); // the default word is the service's
    preferences->setString(QString::fromLatin1(ServiceSettings::kBatchCheckWordKey), QStringLiteral("Other123"));
    EXPECT_NO_THROW(execute(clear, false)); // no header, nothing checked
    Logger::resetForTesting();
    const auto refused = httpFailure(TransactionalUpdate(account, true).execute(clear, checksum()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 400);
    ASSERT_TRUE(refused->body());
    EXPECT_TRUE(refused->body()->contains(QStringLiteral("INVALID_BATCH_CHECK")));
    for (const QString &line : Logger::debugMessages())
        EXPECT_FALSE(line.contains(QStringLiteral("Other123"))) << line.toStdString();
    EXPECT_EQ(cells().size(), 4);
}

TEST_F(TransactionalUpdateTest, AppVersionHeaderOnlyWhenGiven)
{
    const QString metadata = QString::fromLatin1(kMetadataSheetName);
    execute({BatchOperation::createSheet(metadata, spreadsheetId), BatchOperation::appendRowsByName({{"SHEET"}}, metadata)});
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).appVersion, std::nullopt);
    qint64 metadataId = 0;
    for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
        if (sheet.name == metadata)
            metadataId = sheet.id;
    execute({BatchOperation::clearSheet(metadataId), BatchOperation::appendRows({{"SHEET", "TASKS"}}, metadataId)}, false,
            QStringLiteral("3.1"));
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).appVersion, QStringLiteral("3.1"));
}

TEST_F(TransactionalUpdateTest, FailedBatchKeepsTheBodyAndChangesNothing)
{
    const QString stale = checksum();
    execute({BatchOperation::appendRows({{"T3"}}, sheetId)});
    const auto failure = httpFailure(
        TransactionalUpdate(account).execute({BatchOperation::clearSheet(sheetId)}, stale));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 409);
    ASSERT_TRUE(failure->body());
    EXPECT_TRUE(failure->body()->contains(QStringLiteral("STALE_DATA")));

    const auto missing = httpFailure(TransactionalUpdate(account).execute(
        {BatchOperation::clearSheet(sheetId), BatchOperation::updateRow(50, sheetId, {"x"})}, checksum()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_EQ(cells().size(), 3);
}

TEST_F(TransactionalUpdateTest, OnlyStatus200IsAccepted)
{
    const std::vector<CallCase> cases = {
        {"execute", "POST", "/v1/sheets/batchUpdate", 200, true,
         [&] { return ignoreResult(TransactionalUpdate(account).execute({}, QStringLiteral("x"))); }},
    };
    expectOnlyTheAcceptedStatus(cases);
    service().setFault("POST", "/v1/sheets/batchUpdate", 200, "[]", 0, 1);
    EXPECT_THROW(runTask(TransactionalUpdate(account).execute({}, QStringLiteral("x"))), JsonTypeError);
    service().setFault("POST", "/v1/sheets/batchUpdate", 200, "not json", 0, 1);
    EXPECT_THROW(runTask(TransactionalUpdate(account).execute({}, QStringLiteral("x"))), JsonParseError);
}
