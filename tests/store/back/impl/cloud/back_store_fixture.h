/*
 * Runs the back store against a local service while a small in-memory store answers its questions.
 * BackStoreTest makes a user, a spreadsheet and both stores, and ties them together. Reads of the
 * double go through the back store and are then kept in infos and serviceRows until refresh, so a
 * test that has changed the service must refresh before it relies on them. The helpers cells and
 * sheetNamesOnService ask the service directly. Loaded rows are a separate path: they come from
 * setLoadedRows alone, and a refresh does not touch them.
 */
#pragma once

// A cloud back store bound to a test double of the store it serves, against one local service per
// suite. The double answers what the data store would: the summary (read through the back store
// on first need), the structure, the rows last read from the service, and loaded rows for the
// undo builders; it records what the back store hands back to it.

#include "helper/cloud_fixture.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "recording_back_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "support/fake_shell_hooks.h"
#include "utils/json.h"

#include <QCryptographicHash>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tabulon::test {

// Names left out stay absent from the row instead of being empty, and a name given twice keeps its
// last text.
inline RawRow rawRow(std::initializer_list<std::pair<const char *, const char *>> cells)
{
    RawRow row;
    for (const auto &[name, text] : cells)
        row.insert_or_assign(QString::fromUtf8(name), QString::fromUtf8(text));
    return row;
}

inline PersistentColumnDescriptor storedColumn(const QString &name, const QString &type = column_type::string(),
                                               bool primaryKey = false)
{
    return PersistentColumnDescriptor(name, type, TypeSpecificDescriptor{}, name, QString(), primaryKey, false, false,
                                      false);
}

// A sheet of stored columns; the first is the primary key.
inline SheetDescriptor sheetOf(std::initializer_list<std::pair<const char *, QString>> columns)
{
    // The order of the list matters beyond the key: cells are matched to columns by position, so
    // swapping two entries would move the data to other columns.
    PersistentColumns stored;
    bool first = true;
    for (const auto &[name, type] : columns) {
        stored.insert_or_assign(QString::fromUtf8(name), storedColumn(QString::fromUtf8(name), type, first));
        first = false;
    }
    SheetDescriptor sheet = SheetDescriptor::fromUserValues(QString(), stored, {}, {}, QString(), {});
    return sheet;
}

// Holds a plain pointer to the back store, which calls back into this object, so the two have to
// be untied before either goes. The metadata are open to the tests, which may add a sheet that the
// service does not have.
class FakeOwningStore : public OwningStore {
public:
    FakeOwningStore(CloudBackStore &backStore, QString spreadsheetId, MetaDatas metadata)
        : backStore(&backStore)
        , id(std::move(spreadsheetId))
        , metadata(std::move(metadata))
    {
    }

    QString spreadsheetId() const override { return id; }

    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos() override
    {
        if (!infos)
            infos = co_await backStore->getSpreadsheetInfos();
        const SpreadsheetInfos copy = *infos;
        co_return copy;
    }

    QCoro::Task<MetaDatas> getMetadatas() override
    {
        const MetaDatas copy = metadata;
        co_return copy;
    }

    QCoro::Task<RawRows> getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal) override
    {
        // Recorded before any lookup, so a request answered from the caller's cache counts too.
        // The flag is only noted: no journal is replayed here.
        replayRequests.push_back(replayJournal);
        // Three levels are tried in turn: the caller's cache, the rows kept from the service, then
        // a read through the back store. What is found lower down is put into the levels above.
        if (datasCache.contains(sheetName))
            co_return datasCache.value(sheetName);
        if (!serviceRows.contains(sheetName)) {
            const SheetMatrix matrix = co_await backStore->getRawSheet(sheetName);
            serviceRows.insert(sheetName, matrix);
        }
        const RawRows rows = transformSheetRowsToMap(serviceRows.value(sheetName), metadata, sheetName);
        datasCache.insert(sheetName, rows);
        co_return rows;
    }

    QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) override
    {
        // Noted as a request without replay, in the same list as those of getDataCache.
        replayRequests.push_back(false);
        // A forced reload replaces the rows kept here, but a DatasCache that was filled earlier
        // keeps the older ones.
        if (forceReload || !serviceRows.contains(sheetName)) {
            const SheetMatrix matrix = co_await backStore->getRawSheet(sheetName);
            serviceRows.insert(sheetName, matrix);
        }
        co_return serviceRows.value(sheetName);
    }

    RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &structure,
                                    const QString &sheetName) const override
    {
        RawRows rows;
        const PersistentColumns &columns = structure.sheets.at(sheetName).columns;
        for (const SheetMatrix::Row &cells : matrix) {
            RawRow row;
            qsizetype j = 0;
            for (const auto &[name, column] : columns) {
                // Cells go to columns by position. A short row is filled up with null strings:
                // {"C1", "Ann"} in CLIENTS gets a null PHOTO and CITY. Cells past the last column
                // are dropped, and rows without a key stay in.
                row.insert_or_assign(name, j < cells.size() ? cells[j] : QString());
                ++j;
            }
            rows.append(row);
        }
        return rows;
    }

    void addUploadedFileUrl(const QString &localReference, const QString &mediaReference) override
    {
        uploadedFilesUrls.insert_or_assign(localReference, mediaReference);
    }

    void setLastMetadatasCode(std::optional<QString> code) override { lastMetadatasCodes.push_back(std::move(code)); }

    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override
    {
        // A sheet that had no setLoadedRows throws, even when its service rows are already kept.
        if (!loaded.contains(sheetName))
            throw UnavailableSheetsException({sheetName});
        return loaded.value(sheetName);
    }

    // What a refresh does here: a new summary, and the service's rows read again on next need.
    QCoro::Task<> refresh()
    {
        infos = co_await backStore->getSpreadsheetInfos();
        serviceRows.clear();
    }

    // The data checksum of the summary's revisions, as the data store computes it.
    QString checksum() const
    {
        // The summary is used without a check, so it must have been read once before this is
        // called.
        QStringList names;
        for (const auto &[name, sheet] : infos->sheets)
            names.append(name);
        // Sorting makes the checksum independent of the order in which the summary lists the
        // sheets.
        std::sort(names.begin(), names.end());
        QString text;
        for (const QString &name : names) {
            QString revision = infos->sheets.at(name).revision;
            // A revision written 2024-03-05 10:15:30Z becomes 2024-03-05T10:15:30, so both
            // spellings of one moment give the same checksum.
            revision.replace(QLatin1Char(' '), QLatin1Char('T')).remove(QLatin1Char('Z'));
            text += name + QLatin1Char(':') + revision + QLatin1Char('|');
        }
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    // The loaded rows of a sheet (journal applied), keyed by the structure's primary key.
    void setLoadedRows(const QString &sheetName, const RawRows &rows)
    {
        const SheetDescriptor &sheet = metadata.sheets.at(sheetName);
        // One key table is shared by all the rows of the sheet. The sheet itself must be in the
        // structure, which supplies the columns and the primary key.
        const auto keys = std::make_shared<RowKeys>();
        std::vector<RowValues> values;
        for (const RawRow &row : rows) {
            RowValues value(keys);
            for (const auto &[name, text] : row)
                value.insert(name, UIValue(text));
            values.push_back(std::move(value));
        }
        loaded.insert(sheetName, std::make_shared<SheetDatas>(std::move(values), sheet.columns, sheet.virtualColumns,
                                                              sheet.primaryKey, sheet.refDisplayName));
    }

    CloudBackStore *backStore;
    QString id;
    MetaDatas metadata;
    std::optional<SpreadsheetInfos> infos;
    QHash<QString, SheetMatrix> serviceRows;
    QHash<QString, std::shared_ptr<SheetDatas>> loaded;

    OrderedMap<QString, QString> uploadedFilesUrls;
    std::vector<std::optional<QString>> lastMetadatasCodes;
    std::vector<bool> replayRequests;
};

class BackStoreTest : public CloudServiceTest {
protected:
    // CLIENTS: ID, NAME, PHOTO (a picture), CITY.
    static MetaDatas testMetadata()
    {
        MetaDatas metadata;
        metadata.sheets.insert_or_assign(QStringLiteral("CLIENTS"),
                                         sheetOf({{"ID", column_type::string()},
                                                  {"NAME", column_type::string()},
                                                  {"PHOTO", column_type::picture()},
                                                  {"CITY", column_type::string()}}));
        metadata.sheets.insert_or_assign(QStringLiteral("ORDERS"),
                                         sheetOf({{"ID", column_type::string()}, {"CLIENT", column_type::string()}}));
        return metadata;
    }

    void SetUp() override
    {
        CloudServiceTest::SetUp();
        user = newUser();
        account = accountOf(user);
        state = std::make_shared<BackStoreGlobalState>();
        state->setOnline(true);
        state->setAccount(account);
        backStore = std::make_unique<RecordingBackStore>(state);
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Back store"))).id;
        store = std::make_unique<FakeOwningStore>(*backStore, QString::number(spreadsheetId), testMetadata());
        // Tied last, because the double needs the back store and the new spreadsheet's id before
        // it can exist.
        backStore->setAsyncStore(store.get());
    }

    void TearDown() override
    {
        // Untied before the members go: store is declared after backStore and so is destroyed
        // first, which would leave the back store with a dangling pointer. The check covers a
        // set-up that failed before the back store was made.
        if (backStore)
            backStore->setAsyncStore(nullptr);
        CloudServiceTest::TearDown();
    }

    // A new sheet on the service, and the double's summary read again.
    qint64 addSheet(const QString &name, const QList<QStringList> &rows = {})
    {
        const qint64 id = createSheet(account, spreadsheetId, name, rows);
        // Without this the new sheet would be missing from the summary, and with it from the id
        // lookups and the checksum.
        runTask(store->refresh());
        return id;
    }

    // The sheet's cells as the service holds them now (a whole read of its own).
    SheetMatrix cells(const QString &name) const
    {
        const auto spreadsheet = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId));
        for (const auto &sheet : spreadsheet.sheets) {
            if (sheet.name == name) {
                // A new cache starts from nothing, so the matrix is built from this one answer and
                // not from what the stores have kept. A sheet that is gone makes the method throw;
                // sheetNamesOnService is the way to test for absence.
                SheetDeltaCache cache;
                return cache.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheet.id)));
            }
        }
        throw std::runtime_error("no such sheet on the service");
    }

    QStringList sheetNamesOnService() const
    {
        QStringList names;
        for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
            names.append(sheet.name);
        return names;
    }

    QString checksum()
    {
        // Refreshing first gives the checksum of what the service holds now. As a side effect the
        // summary is new and the kept service rows are dropped, which tests use when they read an
        // id from infos right after.
        runTask(store->refresh());
        return store->checksum();
    }

    ScopedFakeShellHooks hooks;
    LocalService::User user;
    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> state;
    std::unique_ptr<RecordingBackStore> backStore;
    std::unique_ptr<FakeOwningStore> store;
    qint64 spreadsheetId = 0;
};

} // namespace tabulon::test
