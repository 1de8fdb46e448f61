// Two clients through the application's own service clients against the local service: one writes
// (rows, batches, anchored inserts, clears, a version restore), the other follows three sheets
// with the delta read. Every incremental read equals a fresh whole read, none needs the second
// whole read of a mismatch, and after small changes the service answers with the changes alone.

#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"

#include "../cloud_fixture.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/logger.h"

#include <map>
#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

QCoro::Task<SheetDeltaDTO> recordedSync(std::shared_ptr<CloudAccount> account, std::shared_ptr<QStringList> kinds,
                                        std::optional<QString> appVersion, std::optional<qint64> known, qint64 sheetId)
{
    const SheetDeltaDTO delta = co_await SheetSyncService(account).sync(std::move(appVersion), known, sheetId);
    kinds->append(delta.syncType.value_or(QStringLiteral("?")));
    co_return delta;
}

class DeltaFollowTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        const auto owner = newUser();
        const auto follower = newUser();
        writer = accountOf(owner);
        reader = accountOf(follower);
        spreadsheetId = runTask(UserSpreadsheetsService(writer).createSpreadsheet({}, QStringLiteral("en"),
                                                                                QStringLiteral("Followed"))).id;
        service().grant(owner.token, spreadsheetId, follower.email, "VIEW");
        Logger::resetForTesting();
    }

    // The follower's read of a sheet into `into`; the answer's syncType goes to `kinds`.
    SheetMatrix follow(const std::shared_ptr<SheetDeltaCacheMap> &into, qint64 sheetId)
    {
        SheetSyncCall call = [account = reader, record = kinds](std::optional<QString> appVersion,
                                                                std::optional<qint64> known, qint64 id) {
            return recordedSync(account, record, std::move(appVersion), known, id);
        };
        return runTask(readSheetDelta(std::move(call), into, sheetId, QStringLiteral("S"), std::nullopt)).matrix;
    }

    SheetMatrix whole(qint64 sheetId) const
    {
        SheetDeltaCache fresh;
        return fresh.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(reader).sync({}, {}, sheetId)));
    }

    QString checksum() const { return currentChecksum(writer, spreadsheetId); }

    static bool logged(const QString &text)
    {
        const auto &lines = Logger::debugMessages();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
    }

    std::shared_ptr<CloudAccount> writer;
    std::shared_ptr<CloudAccount> reader;
    qint64 spreadsheetId = 0;
    std::shared_ptr<QStringList> kinds = std::make_shared<QStringList>();
};

} // namespace

TEST_F(DeltaFollowTest, IncrementalReadsEqualWholeReadsThroughRandomWrites)
{
    std::mt19937 random(1515);
    const auto pick = [&](qint64 n) { return qint64(random() % quint64(std::max<qint64>(n, 1))); };
    const QString texts[] = {QString(), QStringLiteral("x"), QStringLiteral("Genève"), QStringLiteral("😀"),
                             QStringLiteral("row_inserted"), QStringLiteral("a \"quoted\" text")};
    const auto randomRow = [&] {
        QStringList row;
        for (qint64 k = pick(5); k >= 0; --k)
            row.append(texts[pick(6)]);
        return row;
    };
    QList<QStringList> seed;
    for (int r = 0; r < 30; ++r)
        seed.append({QStringLiteral("K%1").arg(r), QStringLiteral("v"), QStringLiteral("w"), QStringLiteral("é")});
    std::vector<qint64> sheets;
    for (const char *name : {"ONE", "TWO", "THREE"})
        sheets.push_back(createSheet(writer, spreadsheetId, QString::fromLatin1(name), seed));

    const auto caches = std::make_shared<SheetDeltaCacheMap>();
    const auto laggard = std::make_shared<SheetDeltaCacheMap>(); // reads at the start and at the end only
    std::map<qint64, SheetMatrix> held;
    std::map<qint64, bool> onlySmallSinceRead;
    for (const auto sheet : sheets) {
        held[sheet] = follow(caches, sheet);
        follow(laggard, sheet);
        onlySmallSinceRead[sheet] = true;
    }
    std::optional<qint64> version;
    int reads = 0;
    int expectedDeltas = 0;
    const auto kindsBefore = kinds->size();

    for (int round = 0; round < 240; ++round) {
        SCOPED_TRACE(round);
        const qint64 sheet = sheets[std::size_t(pick(qint64(sheets.size())))];
        const qint64 rows = whole(sheet).size(); // up to the last non-empty one: all on the service
        bool small = true;
        switch (rows == 0 ? 0 : pick(12)) {
        case 0:
        case 1:
            runTask(SheetContentService(writer).appendMultipleRows(sheet, {randomRow(), randomRow()}, checksum()));
            break;
        case 2:
        case 3:
            runTask(SheetContentService(writer).updateRow(sheet, pick(rows), randomRow(), checksum()));
            break;
        case 4: // the last row emptied: it stays on the service, not in the follower's copy
            runTask(SheetContentService(writer).updateRow(sheet, rows - 1, {QString(), QString()}, checksum()));
            break;
        case 5:
        case 6:
            runTask(SheetContentService(writer).deleteMultipleRows(
                {RowDeleteInfo(sheet, pick(rows)), RowDeleteInfo(sheet, rows - 1)}, checksum()));
            break;
        case 7:
        case 8: { // anchored inserts: ascending, each index counting the earlier ones
            QList<RowInsertInfo> inserts;
            for (qint64 k = 0, at = pick(rows + 1); k <= pick(3); ++k, at += 1 + pick(2))
                inserts.append(RowInsertInfo(at, randomRow()));
            runTask(TransactionalUpdate(writer).execute({BatchOperation::insertRows(inserts, sheet)}, checksum()));
            break;
        }
        case 9: { // the sheet's data replaced
            QList<QStringList> replacement;
            for (qint64 k = 20 + pick(20); k > 0; --k)
                replacement.append(randomRow());
            runTask(TransactionalUpdate(writer).execute(
                {BatchOperation::clearSheet(sheet), BatchOperation::appendRows(replacement, sheet)}, checksum()));
            small = false;
            break;
        }
        case 10: // a version kept now and restored later
            if (!version) {
                version = runTask(UserSpreadsheetsService(writer).createVersion(spreadsheetId, QStringLiteral("v"))).id;
                continue;
            }
            runTask(UserSpreadsheetsService(writer).restoreVersion(spreadsheetId, *version));
            version.reset();
            for (const auto any : sheets)
                onlySmallSinceRead[any] = false;
            break;
        default:
            runTask(TransactionalUpdate(writer).execute(
                {BatchOperation::updateRow(pick(rows), sheet, randomRow()),
                 BatchOperation::deleteMultipleRows({RowDeleteInfo(sheet, pick(rows))})},
                checksum()));
            break;
        }
        onlySmallSinceRead[sheet] = onlySmallSinceRead[sheet] && small;

        if (pick(3) != 0)
            continue;
        for (const auto any : sheets) { // the follower catches up
            const auto kindsSoFar = kinds->size();
            held[any] = follow(caches, any);
            ++reads;
            ASSERT_EQ(held[any], whole(any)) << "sheet " << any;
            ASSERT_EQ(kinds->size(), kindsSoFar + 1); // no second whole read
            // Small changes to a sheet much larger than they are come alone.
            if (onlySmallSinceRead[any] && SheetDeltaCache::checksumOf(held[any]) != 0 && held[any].size() >= 25) {
                EXPECT_NE(kinds->back(), QStringLiteral("FULL")) << "sheet " << any;
                expectedDeltas += kinds->back() == QStringLiteral("DELTA");
            }
            onlySmallSinceRead[any] = true;
        }
    }
    EXPECT_GT(reads, 150);
    EXPECT_GT(expectedDeltas, 60);
    EXPECT_FALSE(logged(QStringLiteral("Inconsistent datas")));
    EXPECT_EQ(kinds->size() - kindsBefore, qsizetype(reads));

    // The client that stayed at the start is before every clear and restore: a whole answer.
    for (const auto sheet : sheets) {
        EXPECT_EQ(follow(laggard, sheet), whole(sheet));
        EXPECT_EQ(kinds->back(), QStringLiteral("FULL"));
    }
}
