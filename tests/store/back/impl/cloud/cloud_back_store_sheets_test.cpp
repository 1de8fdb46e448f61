/*
 * Drives the cloud back store against a local service for sheet reads, row writes, removals and
 * media, and compares the cells the service ends up holding. Row writes go through one helper that
 * mirrors the sync pass: look up the sheet's identifier, take the rows last read, save, then
 * report the uploads to the store. The store's rows and checksum are a snapshot, so a test calls a
 * refresh between writes that must see each other. Faults set on the service supply the slow,
 * failed and inconsistent answers.
 */
#include "store/back/impl/cloud/cloud_back_store.h"

#include "back_store_fixture.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/app_version.h"
#include "utils/logger.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("CLIENTS");

bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

// Writes the row as the sync pass does: to the sheet as the back store lists it, over the rows the
// store last read, the uploads (even those of a failed write) told to the store.
QCoro::Task<int> sendRow(CloudBackStore &backStore, MetaDatas metadata, QString sheetName, RawRow values,
                         CustomFileStates files, OwningStore &store, OrderedMap<QString, QString> &newMedia,
                         QString checksum)
{
    // The identifier comes from the back store's own listing. If the sheet is missing the
    // expectation fails, and -1 is passed on so the coroutine can still run to its end.
    const std::optional<qint64> sheetId = co_await backStore._getSheetFileId(sheetName);
    EXPECT_TRUE(sheetId.has_value()) << sheetName.toStdString();
    // The false asks for the rows as the service gave them, without journal entries replayed over
    // them. The store notes each such request in replayRequests.
    SheetMatrix lastRows = co_await store.getLastSheetMatrix(sheetName, false);
    OrderedMap<QString, QString> uploaded;
    // The exception is kept aside so that uploads are reported on both paths before it is thrown
    // again. Rethrowing straight from the handler would lose the files that did reach the service.
    std::exception_ptr failure;
    int index = -1;
    try {
        index = co_await backStore.saveData(std::move(metadata), std::move(sheetName), std::move(values),
                                            std::move(files), sheetId.value_or(-1), std::move(lastRows), uploaded,
                                            newMedia, std::move(checksum));
    } catch (...) {
        failure = std::current_exception();
    }
    for (const auto &[local, reference] : uploaded)
        store.addUploadedFileUrl(local, reference);
    if (failure)
        std::rethrow_exception(failure);
    co_return index;
}

class SaveDataTest : public BackStoreTest {
protected:
    // Writes the row as the sync pass does: the rows last read from the service as they stand,
    // the checksum of the summary the store holds.
    int save(const RawRow &values, const CustomFileStates &files = {})
    {
        // Emptied so that after each save it names only the media that save uploaded.
        newMedia.clear();
        return runTask(sendRow(*backStore, store->metadata, kClients, values, files, *store, newMedia,
                               store->checksum()));
    }

    // What the data store does between two sends: a refresh.
    void refresh() { runTask(store->refresh()); }

    // Column name to the media reference written in that column. It is a member because the
    // coroutine holds it by reference and tests look at it afterwards.
    OrderedMap<QString, QString> newMedia;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Sheet reads

TEST_F(BackStoreTest, SheetReadFollowsTheServiceAndUnlistedSheetsReadEmptyWithoutRequest)
{
    const qint64 sheetId = addSheet(kClients, {{"C1", "Ann"}, {"C2", "Bob"}});
    EXPECT_EQ(runTask(backStore->getRawSheet(kClients)), (SheetMatrix{{"C1", "Ann"}, {"C2", "Bob"}}));
    EXPECT_EQ(runTask(backStore->getRawSheet(kClients)), (SheetMatrix{{"C1", "Ann"}, {"C2", "Bob"}}));
    // Written past the back store, as another client would do it. The next read must pick up row 1
    // from the service and not repeat what it held.
    runTask(SheetContentService(account).updateRow(sheetId, 1, {"C2", "Bea"}, checksum()));
    EXPECT_EQ(runTask(backStore->getRawSheet(kClients)), (SheetMatrix{{"C1", "Ann"}, {"C2", "Bea"}}));

    service().setFault("*", ".*", 500, {}, 0, -1); // any request would fail
    EXPECT_TRUE(runTask(backStore->getRawSheet(QStringLiteral("ORDERS"))).isEmpty());
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
}

// The first read leaves the back store with rows to apply changes to. The forged answer then
// brings no changes but a checksum those rows do not have, so they are dropped and read whole.
TEST_F(BackStoreTest, InconsistentDeltaCostsOneWholeRead)
{
    const qint64 sheetId = addSheet(kClients, {{"C1", "Ann"}});
    ASSERT_EQ(runTask(backStore->getRawSheet(kClients)).size(), 1);
    // Clears the log so the message found below can only come from the second read. The fault
    // affects one request, which lets the full read that follows reach the real service.
    Logger::resetForTesting();
    // An answer whose cells do not add up to its checksum, once.
    service().setFault("POST", "/v1/sheets/sync", 200,
                       R"({"sheetId": )" + std::to_string(sheetId)
                           + R"(, "version": 99, "changes": [], "isFullSync": false, "checksum": "1"})",
                       0, 1);
    EXPECT_EQ(runTask(backStore->getRawSheet(kClients)), (SheetMatrix{{"C1", "Ann"}}));
    EXPECT_TRUE(logged(QStringLiteral("****** Inconsistent datas. Performing full synchronization")));
}

TEST_F(BackStoreTest, MetadataReadGivesItsStatusToTheStore)
{
    // Fixes this application's version at 2.5.1, the value compared with the one stored beside the
    // structure.
    AppVersion::setVersionReaderForTesting([] { return std::optional<QString>(QStringLiteral("2.5.1")); });
    runTask(backStore->saveMetadatas({{"SHEET", "CLIENTS"}}, checksum()));
    runTask(store->refresh());
    EXPECT_EQ(runTask(backStore->getMetadatasDatasRows()), (SheetMatrix{{"SHEET", "CLIENTS"}}));
    ASSERT_EQ(store->lastMetadatasCodes.size(), 1u);
    // An empty status is still delivered: one entry per metadata read, with nothing to warn about.
    EXPECT_EQ(store->lastMetadatasCodes[0], std::nullopt);

    // A newer application wrote the structure since: this one is warned.
    const qint64 metadataId = runTask(backStore->_getSheetFileId(QStringLiteral("_METADATAS"))).value();
    // Any write to the sheet stamps the writer's version. Clearing it as 9.0, above 2.5.1, makes
    // the next read report WARN although the sheet is now empty.
    runTask(TransactionalUpdate(account).execute({BatchOperation::clearSheet(metadataId)}, checksum(),
                                                 QStringLiteral("9.0")));
    runTask(store->refresh());
    EXPECT_TRUE(runTask(backStore->getMetadatasDatasRows()).isEmpty());
    ASSERT_EQ(store->lastMetadatasCodes.size(), 2u);
    EXPECT_EQ(store->lastMetadatasCodes[1], QStringLiteral("WARN"));
    // Other sheets leave the status alone.
    addSheet(kClients);
    runTask(backStore->getRawSheet(kClients));
    EXPECT_EQ(store->lastMetadatasCodes.size(), 2u);
    // The reader is global, so it is put back for the tests that follow.
    AppVersion::setVersionReaderForTesting(nullptr);
}

TEST_F(BackStoreTest, ReadOutlivesItsBackStoreAndThenLeavesTheStoreAlone)
{
    runTask(backStore->saveMetadatas({{"SHEET", "CLIENTS"}}, checksum()));
    runTask(store->refresh());
    service().setFault("POST", "/v1/sheets/sync", std::nullopt, {}, 300, 1); // a slow answer
    // The task starts on this call and is waiting for the delayed answer when the back store is
    // released below.
    auto read = backStore->getRawSheet(QStringLiteral("_METADATAS"));
    // The store lets go of its back store while the read waits for the service.
    backStore.reset();
    EXPECT_EQ(runTask(std::move(read)), (SheetMatrix{{"SHEET", "CLIENTS"}}));
    // The rows still reach the caller, but the status is not passed to a store that has let go of
    // its back store.
    EXPECT_TRUE(store->lastMetadatasCodes.empty());
}

// ---------------------------------------------------------------------------------------------
// Row writes

TEST_F(SaveDataTest, AppendsThenUpdatesInPlaceSendingEveryStoredColumn)
{
    addSheet(kClients);
    EXPECT_EQ(save(rawRow({{"ID", "C1"}, {"NAME", "Ann"}})), -1);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann"}})); // PHOTO and CITY sent as ""
    refresh();
    EXPECT_EQ(save(rawRow({{"ID", "C2"}, {"NAME", "Bob"}, {"CITY", "Lyon"}})), -1);
    refresh();
    // Columns the change does not name keep the service's text.
    EXPECT_EQ(save(rawRow({{"ID", "C2"}, {"NAME", "Bea"}})), 1);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "", ""}, {"C2", "Bea", "", "Lyon"}}));
    // Three saves, three requests for rows, none with the replay flag.
    EXPECT_EQ(store->replayRequests, std::vector<bool>(3, false)); // the service's rows, never the journal's
}

// Rows 0 and 2 both hold C1. The last match wins, so index 2 is replaced and the first stays as it
// was.
TEST_F(SaveDataTest, WithTwoRowsOfTheSameKeyTheLaterIsReplaced)
{
    addSheet(kClients, {{"C1", "first"}, {"C2", "other"}, {"C1", "second"}});
    EXPECT_EQ(save(rawRow({{"ID", "C1"}, {"NAME", "new"}})), 2);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "first"}, {"C2", "other"}, {"C1", "new"}}));
}

TEST_F(SaveDataTest, TheKeyIsReadInItsOwnCellWhereverItsColumnStands)
{
    // CITY is the key: the last row holding the sent key is replaced; rows too short to hold the
    // key cell hold an empty key; a write without a key, or whose key no row holds, appends.
    store->metadata.sheets.at(kClients).primaryKey = QStringLiteral("CITY");
    addSheet(kClients, {{"C1", "Ann", "", "Lyon"}, {"C2", "Bob"}, {"C3", "Cid", "", "Lyon"}, {"C4", "Dan", "", "Nice"}});
    struct Case {
        RawRow values;
        int index;
    };
    // In order: Lyon stands in rows 0 and 2, so 2 is taken; the empty key matches only the short
    // row 1; without a CITY the row is appended at 4; Paris is unknown and is appended at 5. The
    // last empty key then finds row 4, whose ID turns from C4 to C6 while its name Dora stays, as
    // the change does not mention NAME.
    const std::vector<Case> cases = {
        {rawRow({{"CITY", "Lyon"}, {"NAME", "Cal"}}), 2},
        {rawRow({{"CITY", ""}, {"NAME", "Bea"}}), 1},
        {rawRow({{"ID", "C4"}, {"NAME", "Dora"}}), -1},
        {rawRow({{"CITY", "Paris"}, {"ID", "C5"}}), -1},
        {rawRow({{"CITY", ""}, {"ID", "C6"}}), 4}, // the row appended without a key, now the last empty one
    };
    for (const Case &c : cases) {
        EXPECT_EQ(save(c.values), c.index);
        // Each case depends on the rows left by the one before, so the stored rows and checksum
        // must be renewed first.
        refresh();
    }
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "", "Lyon"},
                                            {"C2", "Bea", "", ""},
                                            {"C3", "Cal", "", "Lyon"},
                                            {"C4", "Dan", "", "Nice"},
                                            {"C6", "Dora", "", ""},
                                            {"C5", "", "", "Paris"}}));

    // A key that names no stored column matches no row.
    store->metadata.sheets.at(kClients).primaryKey = QStringLiteral("CODE");
    // Even an empty key appends here. If a missing column read as empty in every row, this would
    // overwrite the last one.
    EXPECT_EQ(save(rawRow({{"CODE", ""}, {"ID", "C7"}})), -1);
}

TEST_F(SaveDataTest, UploadsComeFirstAndTheRowNamesWhatTheServiceHolds)
{
    addSheet(kClients, {{"C1", "Ann", "_media_old", "Lyon"}});
    const QString local = QStringLiteral("_LOCAL_CLIENTS_a1B2c3");
    CustomFileStates files;
    // The file is tied to its column by position: 2 is PHOTO, after ID and NAME.
    files.insert_or_assign(CustomFileState::keyOf(2), CustomFileState{true, local, QByteArray("\x89PNG picture")});

    // A failed upload stops the write: the row is not sent.
    service().setFault("POST", "/v1/media/spreadsheet/[0-9]+", 500, {}, 0, 1);
    EXPECT_THROW(save(rawRow({{"ID", "C1"}, {"PHOTO", local.toUtf8().constData()}}), files), BackStoreHttpException);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "_media_old", "Lyon"}}));

    EXPECT_EQ(save(rawRow({{"ID", "C1"}, {"PHOTO", local.toUtf8().constData()}}), files), 0);
    // The local name sent in PHOTO has been swapped for the reference the service gave on upload.
    const QString reference = cells(kClients)[0][2];
    ASSERT_TRUE(reference.startsWith(QStringLiteral("_media_")));
    EXPECT_NE(reference, QStringLiteral("_media_old"));
    // The store learns which reference took the place of the local name, while newMedia files the
    // same reference under its column.
    EXPECT_EQ(store->uploadedFilesUrls.at(local), reference);
    EXPECT_EQ(newMedia.size(), 1u);
    EXPECT_EQ(newMedia.at(QStringLiteral("PHOTO")), reference);
    EXPECT_EQ(runTask(backStore->readMedia(reference)), QByteArray("\x89PNG picture"));
}

TEST_F(SaveDataTest, ClearedFileIsSentEmptyAndAnUnchangedOneKeepsItsText)
{
    addSheet(kClients, {{"C1", "Ann", "_media_5", "Lyon"}, {"C2", "Bob", "_media_6", "Nice"}});
    CustomFileStates cleared;
    // Marked as changed but with neither name nor bytes: the column is emptied, though the row
    // itself does not mention PHOTO.
    cleared.insert_or_assign(CustomFileState::keyOf(2), CustomFileState{true, std::nullopt, std::nullopt});
    EXPECT_EQ(save(rawRow({{"ID", "C1"}}), cleared), 0);
    refresh();
    CustomFileStates unchanged;
    // Not marked as changed: nothing is uploaded and the text already in the row is kept.
    unchanged.insert_or_assign(CustomFileState::keyOf(2), CustomFileState{false, QStringLiteral("_media_6"), std::nullopt});
    EXPECT_EQ(save(rawRow({{"ID", "C2"}, {"NAME", "Bea"}}), unchanged), 1);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "", "Lyon"}, {"C2", "Bea", "_media_6", "Nice"}}));
    EXPECT_TRUE(newMedia.empty());
    EXPECT_TRUE(store->uploadedFilesUrls.empty());
}

TEST_F(SaveDataTest, UnknownSheetsFailBeforeAnyRequest)
{
    addSheet(kClients);
    store->metadata.sheets.erase(QStringLiteral("ORDERS"));
    OrderedMap<QString, QString> media;
    OrderedMap<QString, QString> uploaded;
    // A valid identifier of another sheet is passed on purpose, so the exception can only come
    // from the name missing in the structure.
    const std::optional<qint64> clients = runTask(backStore->_getSheetFileId(kClients));
    ASSERT_TRUE(clients.has_value());
    EXPECT_THROW(runTask(backStore->saveData(store->metadata, QStringLiteral("ORDERS"), rawRow({{"ID", "O1"}}), {},
                                             *clients, {}, uploaded, media, store->checksum())),
                 StoreSheetException);
    // A sheet the structure describes but the service does not list has no identifier to write to.
    store->metadata = testMetadata();
    EXPECT_EQ(runTask(backStore->_getSheetFileId(QStringLiteral("ORDERS"))), std::nullopt);
    EXPECT_TRUE(uploaded.empty());
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
}

TEST_F(SaveDataTest, LateAppendResentAfterARefreshStillLeavesOneRow)
{
    addSheet(kClients);
    // An empty sheet, kept as the rows last read. Both sends below search these rows, find no C1
    // and so choose to append.
    store->serviceRows.insert(kClients, runTask(backStore->getRawSheet(kClients))); // read before the send
    {
        ScopedTimeFactor fast(0.001); // the 120 s limit becomes 120 ms
        // The request is carried out, but its answer takes 500 ms against a limit of 120 ms. The
        // client gives up without knowing that the row was stored.
        service().setFault("POST", "/v1/sheets/[0-9]+/rows/multiple", std::nullopt, {}, 500, 1);
        EXPECT_THROW(save(rawRow({{"ID", "C1"}, {"NAME", "Ann"}})), TimeoutException);
    }
    // The abandoned append lands on the service all the same.
    ASSERT_TRUE(runUntil([&] { return !cells(kClients).isEmpty(); }, std::chrono::seconds(5)));

    // Sent again over the rows read before it: the checksum is stale, the service refuses.
    const auto stale = httpFailure(sendRow(*backStore, store->metadata, kClients, rawRow({{"ID", "C1"}, {"NAME", "Ann"}}),
                                           {}, *store, newMedia, store->checksum()));
    ASSERT_TRUE(stale);
    // This refusal is what prevents a duplicate: by the stale rows, C1 would have been appended a
    // second time.
    EXPECT_EQ(stale->statusCode(), 409);
    // The store refreshes and tries again: the row is there now, so it is replaced.
    refresh();
    EXPECT_EQ(save(rawRow({{"ID", "C1"}, {"NAME", "Ann"}})), 0);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann"}}));
}

TEST_F(BackStoreTest, RemovalDeletesEveryPlannedRowInOneRequest)
{
    addSheet(kClients, {{"C1"}, {"C2"}, {"C3"}, {"C4"}});
    addSheet(QStringLiteral("ORDERS"), {{"O1", "C2"}, {"O2", "C3"}});
    // The last two numbers are the first row and the row after the last: 1 to 2 is C2 alone, 2 to
    // 4 is C3 and C4. They count rows as they stood before the removal, so taking out C2 must not
    // shift the second range.
    const QList<ItemToRemove> plan{{kClients, QStringLiteral("C2"), 1, 2},
                                   {QStringLiteral("ORDERS"), QStringLiteral("O1"), 0, 1},
                                   {kClients, QStringLiteral("C3"), 2, 4}};
    runTask(backStore->removeData(plan, checksum()));
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1"}}));
    EXPECT_EQ(cells(QStringLiteral("ORDERS")), (SheetMatrix{{"O2", "C3"}}));
}

TEST_F(BackStoreTest, RemovalNamingAnUnlistedSheetFailsBeforeAnyRequest)
{
    addSheet(kClients, {{"C1"}, {"C2"}});
    // The first entry is valid and would be removed if the plan were carried out piece by piece.
    // Both rows surviving shows that one unknown sheet stops the whole plan.
    const QList<ItemToRemove> plan{{kClients, QStringLiteral("C1"), 0, 1},
                                   {QStringLiteral("GONE"), QStringLiteral("G1"), 0, 1}};
    const auto failure = httpFailure(backStore->removeData(plan, checksum()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1"}, {"C2"}}));
}

TEST_F(BackStoreTest, SheetIsDeletedByItsIdentifier)
{
    const qint64 sheetId = addSheet(QStringLiteral("STRAY"));
    runTask(backStore->deleteSheetById(sheetId));
    EXPECT_FALSE(sheetNamesOnService().contains(QStringLiteral("STRAY")));
}

// ---------------------------------------------------------------------------------------------
// Media

TEST(MediaReferenceTest, TheLastReferenceOfATextNamesTheFile)
{
    // An empty optional means the text holds no reference, while an empty string means the prefix
    // is there with no identifier after it.
    const struct {
        const char *text;
        std::optional<QString> id;
    } cases[] = {
        {"_media_12", QStringLiteral("12")},
        {"see _media_3 and _media_45", QStringLiteral("45")},
        {"_media_", QString()},
        {"_media_a-b_C", QStringLiteral("a-b_C")},
        {"_LOCAL_CLIENTS_abcdef", std::nullopt},
        {"", std::nullopt},
        {"_MEDIA_7", std::nullopt}, // case matters
    };
    for (const auto &c : cases)
        EXPECT_EQ(CloudBackStore::getIdFromUrl(QString::fromUtf8(c.text)), c.id) << c.text;

    // Here the identifier must be a number. The last reference counts again, so 907 is returned
    // and not 1.
    EXPECT_EQ(CloudBackStore::extractIdMedia(QStringLiteral("x _media_1 _media_907")), 907);
    // The exception carries what followed the prefix, not the whole text: "ab" for "_media_ab",
    // and nothing when no identifier was found.
    for (const auto &[text, carried] : {std::pair{"_media_", ""}, {"no reference", ""}, {"_media_ab", "ab"}}) {
        try {
            CloudBackStore::extractIdMedia(QString::fromUtf8(text));
            ADD_FAILURE() << text;
        } catch (const StoreBadMediaId &e) {
            EXPECT_EQ(e.url(), QString::fromUtf8(carried)) << text;
        }
    }
}

TEST_F(BackStoreTest, MediaAreUploadedReadAndDescribed)
{
    const QByteArray bytes("%PDF-1.4 a document of some length");
    // Saving gives back the bare identifier. The prefix has to be added to make the reference that
    // the read methods look for.
    const QString reference = QStringLiteral("_media_") + runTask(backStore->saveMedia(bytes));
    EXPECT_EQ(runTask(backStore->readMedia(reference)), bytes);
    const FileInfos infos = runTask(backStore->getFileInfos(QStringLiteral("file: ") + reference));
    EXPECT_EQ(infos.size, bytes.size());
    EXPECT_FALSE(infos.thumbnail);
    // Ten minutes of tolerance in either direction, since the time comes from the service and some
    // seconds pass before the comparison.
    EXPECT_LT(std::abs(infos.uploadedAt.toQDateTime().secsTo(QDateTime::currentDateTime())), 600);

    EXPECT_THROW(runTask(backStore->readMedia(QStringLiteral("_LOCAL_CLIENTS_abcdef"))), StoreBadMediaId);
    EXPECT_THROW(runTask(backStore->getFileInfos(QStringLiteral("_media_x"))), StoreBadMediaId);
    // A well-formed reference to an unknown file gets as far as the service and fails with its
    // 404, unlike the two malformed ones above.
    const auto missing = httpFailure(backStore->readMedia(QStringLiteral("_media_999999")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->statusCode(), 404);
}
