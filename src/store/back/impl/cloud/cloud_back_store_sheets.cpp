// The sheet reads, row writes and media of the cloud back store.

#include "store/back/impl/cloud/cloud_back_store.h"

#include "model/sheet.h"
#include "model/store_exceptions.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/app_version.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace tabulon {

namespace {

const QString kMediaPrefix = QStringLiteral("_media_");

// The name of the stored column at a position given in decimal; empty when there is none.
QString columnAtPosition(const PersistentColumns &columns, const QString &position)
{
    // Positions follow the order of the columns. With columns id and name, "1" gives "name", while
    // "2", "-1" and "x" give an empty name.
    bool ok = false;
    const int index = position.toInt(&ok, 10);
    if (!ok || index < 0 || index >= int(columns.size()))
        return {};
    return (columns.begin() + index)->first;
}

// Keeps an absent column (nullopt) apart from one holding "". saveData relies on this: an absent
// column keeps its stored cell, an empty value overwrites it.
std::optional<QString> valueOf(const RawRow &row, const QString &column)
{
    const auto found = row.find(column);
    if (found == row.end())
        return std::nullopt;
    return found->second;
}

// A cell the row is too short to hold reads "".
QString cellAt(const SheetMatrix::Row &cells, qsizetype position)
{
    return cells.value(position);
}

} // namespace

// Gives the index in `rows` of the last row whose key cell equals `key`, or -1 for no key, an
// unknown key column or no match. With the keys "a", "b", "a", looking for "a" gives 2.
int CloudBackStore::lastRowWithKey(const SheetMatrix &rows, const PersistentColumns &columns, const QString &keyColumn,
                                   const std::optional<QString> &key, const KeyRowLookup &lookup)
{
    if (!key)
        return -1;
    qsizetype keyPosition = 0;
    for (const auto &[name, column] : columns) {
        if (name == keyColumn)
            break;
        ++keyPosition;
    }
    // The counter reaches the number of columns only when the loop above found no column of that
    // name.
    if (keyPosition == qsizetype(columns.size()))
        return -1;
    // An answer from the lookup is final, -1 included; only nullopt falls through to the scan. An
    // empty key goes straight to the scan, where rows too short to hold the key column match as
    // well, because cellAt reads "" for them.
    if (lookup && !key->isEmpty()) {
        if (const std::optional<int> found = lookup(int(keyPosition), *key))
            return *found;
    }
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (cellAt(rows.at(i), keyPosition) == *key)
            return int(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Sheet identifiers and reads

QCoro::Task<OrderedMap<QString, qint64>> CloudBackStore::_getSheetsId()
{
    const SpreadsheetInfos infos = co_await requireOwningStore().getSpreadsheetInfos();
    OrderedMap<QString, qint64> ids;
    for (const auto &[name, sheet] : infos.sheets)
        ids.insert_or_assign(name, sheet.id);
    co_return ids;
}

QCoro::Task<std::optional<qint64>> CloudBackStore::_getSheetFileId(QString sheetName)
{
    // The identifiers are asked for again on each call, so the answer follows the owning store's
    // current summary.
    const OrderedMap<QString, qint64> ids = co_await _getSheetsId();
    const auto found = ids.find(sheetName);
    if (found == ids.end())
        co_return std::nullopt;
    co_return found->second;
}

QCoro::Task<SheetMatrix> CloudBackStore::getRawSheet(QString sheetName, std::optional<QString> appVersion)
{
    Logger::debug(QStringLiteral("Cloud getRawSheet ") + sheetName);
    requireOwningStore();
    // Nothing of this back store is used past here: it may be freed while the read runs.
    SheetMatrix known = m_knownRows.take(sheetName);
    // Everything the read needs travels as arguments: the account, the shared cache map and a weak
    // link to the store. The known rows had to be taken first, since the sheet name is moved away
    // here.
    QCoro::Task<SheetMatrix> read = readRawSheet(requireAccount(), m_sheetCaches, asyncStoreLink(),
                                                 std::move(sheetName), std::move(appVersion), std::move(known));
    co_return co_await std::move(read);
}

QCoro::Task<SheetMatrix> CloudBackStore::readRawSheet(std::shared_ptr<CloudAccount> account,
                                                      std::shared_ptr<SheetDeltaCacheMap> caches,
                                                      std::shared_ptr<const std::weak_ptr<OwningStore>> store, QString sheetName,
                                                      std::optional<QString> appVersion, SheetMatrix known)
{
    // Declared outside the block so that the summary survives it while the strong pointer to the
    // store does not.
    std::optional<SpreadsheetInfos> infos;
    {
        // Held for the summary only: the read itself keeps no store alive.
        const std::shared_ptr<OwningStore> owner = store->lock();
        if (!owner)
            throw MissingValueException(QStringLiteral("No spreadsheet loaded"));
        infos = co_await owner->getSpreadsheetInfos();
    }
    // A sheet missing from the summary reads as an empty matrix, not as a failure, and no row
    // request is made for it.
    const auto sheet = infos->sheets.find(sheetName);
    if (sheet == infos->sheets.end())
        co_return SheetMatrix();
    // The call owns its account and goes through callServiceFor, not the callService used by the
    // writes, because this read may outlast the back store.
    SheetSyncCall sync = [account](std::optional<QString> version, std::optional<qint64> lastKnownVersion,
                                   qint64 id) {
        auto request = [account, version, lastKnownVersion, id] {
            return SheetSyncService(account).sync(version, lastKnownVersion, id);
        };
        return callServiceFor(account, std::move(request));
    };
    // The sheet name is copied here, not moved, because the metadata test below still reads it.
    const SheetDeltaRead read = co_await readSheetDelta(std::move(sync), std::move(caches), sheet->second.id,
                                                        sheetName, std::move(appVersion), std::move(known));
    // The link names no store once the store or this back store let go while the read ran.
    if (sheetName == QLatin1String(kMetadataSheetName)) {
        // The store is locked a second time because it may have gone during the read. The rows are
        // returned either way; only the metadata code is then not recorded.
        if (const std::shared_ptr<OwningStore> owner = store->lock())
            owner->setLastMetadatasCode(read.metadatasCode);
    }
    co_return read.matrix;
}

// Answers from the cache that produced the matrix, recognised by shared storage and equal size.
// The result has three states: nullopt means that no cache recognises the matrix, which is not the
// same as false.
std::optional<bool> CloudBackStore::unfinishedKeyIn(const SheetMatrix &matrix, int column) const
{
    // Without rows there can be no unfinished key, so no cache needs to recognise the matrix.
    if (matrix.isEmpty())
        return false;
    for (const std::shared_ptr<SheetDeltaCache> &cache : std::as_const(*m_sheetCaches)) {
        if (cache && cache->matrix().isSharedWith(matrix) && cache->matrix().size() == matrix.size())
            return cache->anyUnfinishedKey(column);
    }
    return std::nullopt;
}

// Recognises the cache by `newer` alone and leaves it to that cache to judge `older`. An empty
// `newer` gives nullopt, unlike the definite false of unfinishedKeyIn, so callers must treat
// nullopt as "not known" and not as "nothing changed".
std::optional<std::vector<qsizetype>> CloudBackStore::rowsChangedBetween(const SheetMatrix &older,
                                                                        const SheetMatrix &newer) const
{
    if (newer.isEmpty())
        return std::nullopt;
    for (const std::shared_ptr<SheetDeltaCache> &cache : std::as_const(*m_sheetCaches)) {
        if (cache && cache->matrix().isSharedWith(newer) && cache->matrix().size() == newer.size())
            return cache->rowsChangedBetween(older, newer);
    }
    return std::nullopt;
}

QCoro::Task<SheetMatrix> CloudBackStore::getMetadatasDatasRows()
{
    // This read passes the application's major and minor version to the sync call. Going through
    // getRawSheet also lets the metadata code reach the owning store.
    const QString version = co_await AppVersion::getMajorMinor();
    const SheetMatrix rows = co_await getRawSheet(QString::fromLatin1(kMetadataSheetName), version);
    co_return rows;
}

// ---------------------------------------------------------------------------------------------
// Row writes

QCoro::Task<int> CloudBackStore::saveData(MetaDatas metadata, QString sheetName, RawRow rowValues,
                                          CustomFileStates fileStates, qint64 sheetId, SheetMatrix rows,
                                          OrderedMap<QString, QString> &uploadedFiles,
                                          OrderedMap<QString, QString> &newMediaReferences, QString checksum,
                                          KeyRowLookup keyRow)
{
    Logger::debug(QStringLiteral("Cloud saveData ") + sheetName);
    auto account = requireAccount();
    const auto descriptor = metadata.sheets.find(sheetName);
    // An unknown sheet is refused before the first upload, so it leaves no media behind at the
    // service.
    if (descriptor == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    const PersistentColumns columns = descriptor->second.columns;
    const QString primaryKey = descriptor->second.primaryKey;

    // Files first, so that the row names what the service holds.
    OrderedMap<QString, QString> uploaded;
    // The states are keyed by column position. A changed state with bytes is uploaded and its cell
    // becomes the prefix plus the media id, so id 42 gives "_media_42". A changed state without
    // bytes clears the cell to "". An unchanged state leaves the row's value alone.
    for (auto entry = fileStates.begin(); entry != fileStates.end(); ++entry) {
        const QString column = columnAtPosition(columns, entry->first);
        const CustomFileState state = entry->second;
        std::optional<QString> newValue;
        if (state.changed && state.bytes) {
            const QString mediaId = co_await saveMedia(*state.bytes, state.fileName.value_or(QString()));
            const QString reference = kMediaPrefix + mediaId;
            // The row names the local file; the state names it too when the row does not.
            std::optional<QString> local = valueOf(rowValues, column);
            if (!local)
                local = state.reference;
            // Recorded after each upload and not at the end, so the caller still knows which local
            // files were uploaded if a later upload or the row write fails. The map is the
            // caller's and must live until the task ends.
            if (local)
                uploadedFiles.insert_or_assign(*local, reference);
            uploaded.insert_or_assign(column, reference);
            newValue = reference;
        } else if (state.changed) {
            newValue = QString();
        }
        if (newValue && !column.isEmpty())
            rowValues.insert_or_assign(column, *newValue);
    }

    // Searched after the file references are merged into the row, so the key is compared as it
    // will be written. From here on -1 means append and any other value means update that row.
    const int index = lastRowWithKey(rows, columns, primaryKey, valueOf(rowValues, primaryKey), keyRow);

    QStringList values;
    values.reserve(qsizetype(columns.size()));
    qsizetype position = 0;
    // Builds the whole row in column order: the given value, else the stored cell, else "". With
    // columns id, name and photo, the given id "7" and name "B", and the stored row "7", "A",
    // "_media_3", the update writes "7", "B", "_media_3". An append writes "7", "B", "".
    for (const auto &[name, column] : columns) {
        if (const std::optional<QString> value = valueOf(rowValues, name))
            values.append(*value);
        else if (index != -1)
            values.append(cellAt(rows.at(index), position));
        else
            values.append(QString());
        ++position;
    }

    if (index == -1) {
        // The request holds copies of all it sends, so it does not depend on this function's
        // locals. The append call takes a list of rows, here with a single one.
        auto request = [account, sheetId, values, checksum] {
            return SheetContentService(account).appendMultipleRows(sheetId, {values}, checksum);
        };
        co_await callService(std::move(request));
    } else {
        auto request = [account, sheetId, index, values, checksum] {
            return SheetContentService(account).updateRow(sheetId, index, values, checksum);
        };
        co_await callService(std::move(request));
    }
    // Handed to the caller only once the row write has succeeded, so a failed write announces no
    // new cell references.
    for (const auto &[column, reference] : uploaded)
        newMediaReferences.insert_or_assign(column, reference);
    // After an append this is still -1, not the position of the new row.
    co_return index;
}

QCoro::Task<> CloudBackStore::removeData(QList<ItemToRemove> items, QString checksum)
{
    Logger::debug(QStringLiteral("Cloud removeData nb items: ") + QString::number(items.size()));
    QElapsedTimer timer;
    timer.start();
    auto account = requireAccount();
    const OrderedMap<QString, qint64> ids = co_await _getSheetsId();
    QList<RowDeleteInfo> rows;
    for (const ItemToRemove &item : items) {
        // The end index is exclusive: start 3 and end 5 remove rows 3 and 4, and equal indexes
        // remove none.
        for (int rowIndex = item.startIndex; rowIndex < item.endIndex; ++rowIndex) {
            const auto found = ids.find(item.sheetName);
            // All rows are resolved before the single delete request goes out, so an unknown sheet
            // name fails the call with nothing deleted.
            if (found == ids.end())
                throw BackStoreHttpException(404);
            rows.append(RowDeleteInfo(found->second, rowIndex));
        }
    }
    auto request = [account, rows, checksum] { return SheetContentService(account).deleteMultipleRows(rows, checksum); };
    co_await callService(std::move(request));
    Logger::debug(QStringLiteral("Cloud removeData: ") + QString::number(timer.elapsed()) + QStringLiteral(" ms"));
}

// ---------------------------------------------------------------------------------------------
// Media

std::optional<QString> CloudBackStore::getIdFromUrl(const QString &text)
{
    // Each match overwrites the one before, so the last match in the text wins; nullopt means
    // there was none.
    std::optional<QString> id;
    auto matches = exp().globalMatch(text);
    while (matches.hasNext())
        id = matches.next().captured(1);
    return id;
}

// Turns a cell's media reference into a number. Text without a match throws with an empty id,
// while a match that is no decimal number or does not fit 64 bits throws with the matched text.
qint64 CloudBackStore::extractIdMedia(const QString &text)
{
    const std::optional<QString> id = getIdFromUrl(text);
    if (!id)
        throw StoreBadMediaId(QString());
    bool ok = false;
    const qint64 value = id->toLongLong(&ok, 10);
    if (!ok)
        throw StoreBadMediaId(*id);
    return value;
}

QCoro::Task<QString> CloudBackStore::saveMedia(QByteArray bytes, QString fileName)
{
    // The account and spreadsheet id are read while the request is built, so the upload targets
    // the spreadsheet loaded at that moment even if another is loaded later.
    auto request = [account = requireAccount(), id = loadedSpreadsheetId(), bytes, fileName] {
        return MediaService(account).uploadMedia(bytes, id, fileName);
    };
    const QString mediaId = co_await callService(std::move(request));
    co_return mediaId;
}

QCoro::Task<QByteArray> CloudBackStore::readMedia(QString cellValue, std::optional<QString> format)
{
    auto request = [account = requireAccount(), id = loadedSpreadsheetId(), cellValue, format] {
        // The id is extracted inside the request, so a malformed reference fails when the request
        // runs, not while it is being built.
        return MediaService(account).downloadMedia(id, extractIdMedia(cellValue), format);
    };
    const QByteArray bytes = co_await callService(std::move(request));
    co_return bytes;
}

QCoro::Task<FileInfos> CloudBackStore::getFileInfos(QString cellValue)
{
    // Extracted before the request is built, so a malformed reference throws without reaching
    // callService.
    const qint64 mediaId = extractIdMedia(cellValue);
    auto request = [account = requireAccount(), id = loadedSpreadsheetId(), mediaId] {
        return MediaService(account).getMedia(id, mediaId);
    };
    const Media media = co_await callService(std::move(request));
    FileInfos infos;
    infos.uploadedAt = media.uploadedAt;
    // An unreported size becomes 0, so 0 does not prove that the file is empty.
    infos.size = media.fileSize.value_or(0);
    infos.thumbnail = media.thumbnail;
    co_return infos;
}

QCoro::Task<> CloudBackStore::deleteSheetById(qint64 sheetId)
{
    Logger::debug(QStringLiteral("Cloud deleteSheetById ") + QString::number(sheetId));
    auto request = [account = requireAccount(), sheetId] { return SheetContentService(account).deleteSheet(sheetId); };
    co_await callService(std::move(request));
}

} // namespace tabulon
