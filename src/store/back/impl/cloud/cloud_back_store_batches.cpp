// The metadata rewrite, the batches that travel with it, and the builders of undo and redo.

#include "store/back/impl/cloud/cloud_back_store.h"

#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/back/impl/cloud/anchored_inserts.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/app_version.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

// Returns a reference into the metadata passed in, so the caller has to keep that object alive
// while using it. A sheet name without an entry throws StoreSheetException instead of giving an
// empty descriptor.
const SheetDescriptor &descriptorOf(const MetaDatas &metadata, const QString &sheetName)
{
    const auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    return found->second;
}

// The row's cells as column name → stored text.
RawRow textsOf(const RowValues &row)
{
    RawRow texts;
    // insert_or_assign lets the later cell win if a column name comes up twice.
    row.forEach([&texts](const QString &name, const UIValue &value) { texts.insert_or_assign(name, value.text()); });
    return texts;
}

QString metadataSheetName()
{
    return QString::fromLatin1(kMetadataSheetName);
}

} // namespace

// Last step of the methods here that send a list of operations: one call carries the whole list
// together with the checksum. Parameters are taken by value because the coroutine can suspend
// before it uses them, and references to a caller's variables might not outlive that.
QCoro::Task<> CloudBackStore::sendBatch(std::shared_ptr<CloudAccount> account, QList<BatchOperation> operations,
                                        QString checksum, bool batchCheck, bool sendVersion)
{
    // Stays empty unless sendVersion is set. The methods that rewrite the metadata ask for the
    // version to be sent; executeBatch, replaceSheetData and batchCreateWithValuesBeforeAnchor do
    // not.
    std::optional<QString> version;
    if (sendVersion)
        version = co_await AppVersion::getMajorMinor();
    // The lambda owns copies of everything it needs, including a share in the account, so it can
    // run without reaching back into this coroutine's variables.
    auto request = [account, batchCheck, operations, checksum, version] {
        return TransactionalUpdate(account, batchCheck).execute(operations, checksum, version);
    };
    co_await callService(std::move(request));
}

// Sends operations prepared elsewhere, for example by the build methods below, with batchCheck on
// and no version.
QCoro::Task<> CloudBackStore::executeBatch(QList<BatchOperation> operations, QString checksum)
{
    auto account = requireAccount();
    co_await sendBatch(std::move(account), std::move(operations), std::move(checksum), true, false);
}

// ---------------------------------------------------------------------------------------------
// The metadata rewrite

QCoro::Task<QList<BatchOperation>> CloudBackStore::_buildMetadataOperations(QList<QStringList> metadataRows)
{
    // Only builds the operations and leaves sending to the caller. With an existing metadata sheet
    // and two rows the result is a clear followed by an append; with no rows it is the clear
    // alone. Without the sheet it is a create, followed by an append by name if there are rows.
    QList<BatchOperation> operations;
    const std::optional<qint64> sheetId = co_await _getSheetFileId(metadataSheetName());
    if (sheetId) {
        // The clear has to precede the append: the rows passed in are the full new content, and in
        // the reverse order they would be wiped as well.
        operations.append(BatchOperation::clearSheet(*sheetId));
        if (!metadataRows.isEmpty())
            operations.append(BatchOperation::appendRows(metadataRows, *sheetId));
    } else {
        // The service resolves the name within the batch.
        operations.append(BatchOperation::createSheet(metadataSheetName(), loadedSpreadsheetId()));
        // The sheet is created by this same batch, so there is no id to address yet and the append
        // has to go by name.
        if (!metadataRows.isEmpty())
            operations.append(BatchOperation::appendRowsByName(metadataRows, metadataSheetName()));
    }
    co_return operations;
}

QCoro::Task<> CloudBackStore::sendWithMetadata(std::shared_ptr<CloudAccount> account, QList<BatchOperation> operations,
                                               QList<QStringList> metadataRows, QString checksum, bool batchCheck)
{
    // The sheet id is looked up before anything is sent, so it reflects the state before the
    // caller's operations run. The rewrite is then placed behind those operations in the same
    // batch.
    const QList<BatchOperation> rewrite = co_await _buildMetadataOperations(std::move(metadataRows));
    operations.append(rewrite);
    co_await sendBatch(std::move(account), std::move(operations), std::move(checksum), batchCheck, true);
}

QCoro::Task<> CloudBackStore::saveMetadatas(QList<QStringList> metadataRows, QString checksum)
{
    auto account = requireAccount();
    // No sheet changes accompany this save, so the batch holds nothing but the metadata rewrite.
    QList<BatchOperation> noOperations;
    co_await sendWithMetadata(std::move(account), std::move(noOperations), std::move(metadataRows),
                              std::move(checksum), false);
}

QCoro::Task<> CloudBackStore::createSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows,
                                                          QString checksum)
{
    Logger::debug(QStringLiteral("Cloud createSheetAndSaveMetadatas ") + sheetName);
    auto account = requireAccount();
    // The create is put in the same batch as the metadata rewrite, so the new sheet and the rows
    // describing it are sent in a single request.
    QList<BatchOperation> operations{BatchOperation::createSheet(sheetName, loadedSpreadsheetId())};
    co_await sendWithMetadata(std::move(account), std::move(operations), std::move(metadataRows),
                              std::move(checksum), false);
}

QCoro::Task<> CloudBackStore::importSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows,
                                                          QList<QStringList> rows, QString checksum, bool batchCheck,
                                                          QList<BatchOperation> extraOperations)
{
    Logger::debug(QStringLiteral("Cloud importSheetAndSaveMetadatas ") + sheetName);
    auto account = requireAccount();
    // The order is create, metadata rewrite, imported rows, extra operations. sendWithMetadata
    // would put the rewrite last, so the list is assembled here and handed to sendBatch directly.
    QList<BatchOperation> operations{BatchOperation::createSheet(sheetName, loadedSpreadsheetId())};
    const QList<BatchOperation> rewrite = co_await _buildMetadataOperations(std::move(metadataRows));
    operations.append(rewrite);
    // The rows must come after the create queued above, and they name the sheet because its id is
    // not known until the batch has run. An empty import leaves just the new sheet.
    if (!rows.isEmpty())
        operations.append(BatchOperation::appendRowsByName(rows, sheetName));
    operations.append(extraOperations);
    co_await sendBatch(std::move(account), std::move(operations), std::move(checksum), batchCheck, true);
}

QCoro::Task<> CloudBackStore::deleteSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows,
                                                          QList<RowDeleteInfo> deleteRows, QString checksum,
                                                          bool batchCheck)
{
    Logger::debug(QStringLiteral("Cloud deleteSheetAndSaveMetadatas ") + sheetName);
    auto account = requireAccount();
    QList<BatchOperation> operations;
    // If the sheet is already gone, nothing is queued here and the batch reduces to the metadata
    // rewrite, so repeating a delete does not fail.
    if (const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName)) {
        // Each RowDeleteInfo carries its own sheet id, so these rows need not belong to the sheet
        // being deleted.
        if (!deleteRows.isEmpty())
            operations.append(BatchOperation::deleteMultipleRows(deleteRows));
        operations.append(BatchOperation::deleteSheet(*sheetId));
    }
    co_await sendWithMetadata(std::move(account), std::move(operations), std::move(metadataRows),
                              std::move(checksum), batchCheck);
}

// Shared body of the move, delete and add column methods. They pass a callback because the
// operation needs the sheet id, which is known only after the lookup here. The operation text is
// used just for the log.
QCoro::Task<> CloudBackStore::changeColumnAndSaveMetadatas(QString operation, QString sheetName,
                                                           ColumnOperation change, QList<QStringList> metadataRows,
                                                           QString checksum, bool batchCheck)
{
    Logger::debug(QStringLiteral("Cloud ") + operation + QLatin1Char(' ') + sheetName);
    auto account = requireAccount();
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    // Thrown before the batch is built, so the metadata is not rewritten for a column change that
    // could not be made.
    if (!sheetId)
        throw BackStoreHttpException(404);
    QList<BatchOperation> operations{change(*sheetId)};
    co_await sendWithMetadata(std::move(account), std::move(operations), std::move(metadataRows),
                              std::move(checksum), batchCheck);
}

QCoro::Task<> CloudBackStore::moveColumnAndSaveMetadatas(QString sheetName, int columnIndex, QString direction,
                                                         QList<QStringList> metadataRows, QString checksum,
                                                         bool batchCheck)
{
    // This is an ordinary function that hands back the inner coroutine's task, not a coroutine
    // itself. That works because the arguments are moved into by-value parameters and the lambda
    // captures copies, so nothing points at this call's variables once it has returned.
    return changeColumnAndSaveMetadatas(
        QStringLiteral("moveColumnAndSaveMetadatas"), std::move(sheetName),
        [columnIndex, direction](qint64 sheetId) { return BatchOperation::moveColumn(columnIndex, direction, sheetId); },
        std::move(metadataRows), std::move(checksum), batchCheck);
}

QCoro::Task<> CloudBackStore::deleteColumnAndSaveMetadatas(QString sheetName, int columnIndex,
                                                           QList<QStringList> metadataRows, QString checksum,
                                                           bool batchCheck)
{
    return changeColumnAndSaveMetadatas(
        QStringLiteral("deleteColumnAndSaveMetadatas"), std::move(sheetName),
        [columnIndex](qint64 sheetId) { return BatchOperation::deleteColumn(columnIndex, sheetId); },
        std::move(metadataRows), std::move(checksum), batchCheck);
}

QCoro::Task<> CloudBackStore::addColumnAndSaveMetadatas(QString sheetName, int columnIndex, QStringList values,
                                                        QList<QStringList> metadataRows, QString checksum,
                                                        bool batchCheck)
{
    return changeColumnAndSaveMetadatas(
        QStringLiteral("addColumnAndSaveMetadatas"), std::move(sheetName),
        [columnIndex, values](qint64 sheetId) { return BatchOperation::insertColumn(columnIndex, sheetId, values); },
        std::move(metadataRows), std::move(checksum), batchCheck);
}

// ---------------------------------------------------------------------------------------------
// Rows in bulk

QCoro::Task<> CloudBackStore::createBatchDatas(QString sheetName, QList<QStringList> rows, QString checksum)
{
    Logger::debug(QStringLiteral("Cloud createBatchDatas ") + sheetName);
    auto account = requireAccount();
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    // A missing sheet is reported as 404, whereas replaceSheetData returns quietly in the same
    // case.
    if (!sheetId)
        throw BackStoreHttpException(404);
    // The append goes straight to SheetContentService and not through sendBatch, so there is no
    // batchCheck or version here. The init capture unwraps the optional, so the lambda holds a
    // plain id.
    auto request = [account, sheetId = *sheetId, rows, checksum] {
        return SheetContentService(account).appendMultipleRows(sheetId, rows, checksum);
    };
    co_await callService(std::move(request));
}

QCoro::Task<> CloudBackStore::replaceSheetData(QString sheetName, QList<QStringList> rows,
                                               QList<BatchOperation> extraOperations, QString checksum)
{
    Logger::debug(QStringLiteral("replaceSheetData ") + sheetName + QStringLiteral(" rows=")
                  + QString::number(rows.size()) + QStringLiteral(" extra=") + QString::number(extraOperations.size()));
    auto account = requireAccount();
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    // Nothing at all is sent for a missing sheet, the extra operations included.
    if (!sheetId)
        co_return;
    // The extra operations are queued ahead of the clear, so any row positions they hold for this
    // sheet refer to its content before it is emptied.
    QList<BatchOperation> operations = extraOperations;
    operations.append(BatchOperation::clearSheet(*sheetId));
    if (!rows.isEmpty())
        operations.append(BatchOperation::appendRows(rows, *sheetId));
    co_await sendBatch(std::move(account), std::move(operations), std::move(checksum), true, false);
}

// ---------------------------------------------------------------------------------------------
// Builders

QStringList CloudBackStore::_buildRowValues(const MetaDatas &metadata, const QString &sheetName, const RawRow &values)
{
    // The service's rows are positional, so the list follows descriptor.columns and has one entry
    // per column. A column without a value gets an empty string to keep later cells in place, and
    // names unknown to the descriptor are dropped. With columns id, name, age and the values
    // age=5, id=7, x=1, the result is "7", "", "5".
    QStringList list;
    const SheetDescriptor &descriptor = descriptorOf(metadata, sheetName);
    list.reserve(qsizetype(descriptor.columns.size()));
    for (const auto &[name, column] : descriptor.columns) {
        const auto found = values.find(name);
        list.append(found == values.end() ? QString() : found->second);
    }
    return list;
}

// Finds the rows to delete by reading the sheet from the service, not from the cache. It yields
// nullopt when there are no keys, no such sheet or no matching row, so callers must be ready to
// have nothing to send.
QCoro::Task<std::optional<BatchOperation>> CloudBackStore::buildDeleteByPrimaryKeysOperation(QString sheetName,
                                                                                             QStringList keys)
{
    if (keys.isEmpty())
        co_return std::nullopt;
    OwningStore &store = requireOwningStore();
    const MetaDatas metadata = co_await store.getMetadatas();
    const QString primaryKey = descriptorOf(metadata, sheetName).primaryKey;
    const SheetMatrix matrix = co_await getRawSheet(sheetName);
    // The owning store is requested again after the suspensions instead of relying on the
    // reference taken before them.
    const RawRows rows = requireOwningStore().transformSheetRowsToMap(matrix, metadata, sheetName);
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    if (!sheetId)
        co_return std::nullopt;
    QList<RowDeleteInfo> deletions;
    // Every matching row is collected, duplicates included. For keys b and d and service rows a,
    // b, c, b, the positions are 1 and 3. They all refer to the sheet as read and are not adjusted
    // for the deletions before them.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto key = rows[i].find(primaryKey);
        if (key != rows[i].end() && keys.contains(key->second))
            deletions.append(RowDeleteInfo(*sheetId, i));
    }
    if (deletions.isEmpty())
        co_return std::nullopt;
    co_return BatchOperation::deleteMultipleRows(deletions);
}

// Looks up one row in the owning store's loaded data and returns its texts with its index. That
// index counts cached rows, so it must not be used as a position on the service;
// buildUpdateRowOperation takes only the values from it.
std::optional<RowDataWithIndex> CloudBackStore::getRowDataAndIndexByPrimaryKey(const QString &sheetName,
                                                                               const QString &primaryKey) const
{
    const std::shared_ptr<SheetDatas> datas = requireOwningStore().getSheetDatas(sheetName);
    const std::optional<int> index = datas->getIndiceByPrimaryKey(primaryKey);
    // The index is checked against the current row count before it is used, so one outside the
    // rows gives nullopt instead of an out-of-range access.
    if (!index || *index < 0 || *index >= int(datas->rows().size()))
        return std::nullopt;
    RowDataWithIndex row;
    row.values = textsOf(datas->rows()[size_t(*index)]);
    row.index = *index;
    return row;
}

// Captures a row together with the key of the row following it, which lets the row be put back in
// its place later even if positions have shifted. In rows a, b, c, asking for b gives the anchor
// c.
std::optional<RowDataWithAnchor> CloudBackStore::getRowDataWithAnchor(const QString &sheetName,
                                                                      const QString &primaryKey) const
{
    const std::shared_ptr<SheetDatas> datas = requireOwningStore().getSheetDatas(sheetName);
    const std::optional<int> index = datas->getIndiceByPrimaryKey(primaryKey);
    const auto &rows = datas->rows();
    if (!index || *index < 0 || *index >= int(rows.size()))
        return std::nullopt;
    RowDataWithAnchor row;
    row.values = textsOf(rows[size_t(*index)]);
    // The last row has no successor, so its anchor is left unassigned; the same holds when the
    // next row has no text in the key column.
    if (size_t(*index) + 1 < rows.size()) {
        if (const auto next = rows[size_t(*index) + 1].text(datas->primaryKey()))
            row.anchor = *next;
    }
    return row;
}

// Combines two sources: the cache supplies the row's current values and the service supplies its
// position. Here primaryKey is the key's value, while keyColumn below is the name of the column
// holding it.
QCoro::Task<std::optional<BatchOperation>> CloudBackStore::buildUpdateRowOperation(QString sheetName,
                                                                                   QString primaryKey, RawRow changes)
{
    const std::optional<RowDataWithIndex> cached = getRowDataAndIndexByPrimaryKey(sheetName, primaryKey);
    if (!cached) {
        Logger::debug(QStringLiteral("buildUpdateRowOperation: entity not found: ") + primaryKey);
        co_return std::nullopt;
    }
    // The update carries a value for every column, so the unchanged ones must be filled in from
    // the cache or they would be sent as empty. With cached id=7, name=A, age=5 and the change
    // name=B, the row sent is "7", "B", "5".
    RawRow values = cached->values;
    for (const auto &[column, value] : changes)
        values.insert_or_assign(column, value);
    const MetaDatas metadata = co_await requireOwningStore().getMetadatas();
    const QStringList rowValues = _buildRowValues(metadata, sheetName, values);
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    if (!sheetId)
        co_return std::nullopt;

    // The position comes from the service's rows, not the cache's: the cache leaves out the
    // service's rows without a key, so its index can name another row on the service.
    const QString keyColumn = descriptorOf(metadata, sheetName).primaryKey;
    const SheetMatrix matrix = co_await getRawSheet(sheetName);
    const RawRows rows = requireOwningStore().transformSheetRowsToMap(matrix, metadata, sheetName);
    std::optional<qint64> rowIndex;
    // The loop runs to the end, so if a key occurs more than once the last row is the one updated:
    // for keys a, b, b, the key b gives position 2.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto key = rows[i].find(keyColumn);
        if (key != rows[i].end() && key->second == primaryKey)
            rowIndex = i;
    }
    // The row can be in the cache and yet no longer on the service. No position exists then, and
    // no operation is built.
    if (!rowIndex) {
        Logger::debug(QStringLiteral("buildUpdateRowOperation: entity not found: ") + primaryKey);
        co_return std::nullopt;
    }
    co_return BatchOperation::updateRow(*rowIndex, *sheetId, rowValues);
}

// Appending needs no position, so unlike the update and delete builders this one does not read the
// sheet's content. It yields nullopt for no rows or an unknown sheet.
QCoro::Task<std::optional<BatchOperation>> CloudBackStore::buildAppendRowsOperation(QString sheetName,
                                                                                    QList<RawRow> rows)
{
    if (rows.isEmpty())
        co_return std::nullopt;
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    if (!sheetId)
        co_return std::nullopt;
    const MetaDatas metadata = co_await requireOwningStore().getMetadatas();
    QList<QStringList> values;
    values.reserve(rows.size());
    for (const RawRow &row : rows)
        values.append(_buildRowValues(metadata, sheetName, row));
    co_return BatchOperation::appendRows(values, *sheetId);
}

// Turns inserts for several sheets into at most two operations per sheet, one insertRows and one
// appendRows. It sends nothing, so the result can also be added to a larger batch.
QCoro::Task<QList<BatchOperation>> CloudBackStore::buildBatchCreateOperations(QList<BatchEntityInsert> inserts)
{
    QList<BatchOperation> operations;
    if (inserts.isEmpty())
        co_return operations;
    Logger::debug(QStringLiteral("buildBatchCreateOperations: processing ") + QString::number(inserts.size())
                  + QStringLiteral(" entities"));
    const MetaDatas metadata = co_await requireOwningStore().getMetadatas();

    // Grouping means each sheet's id is looked up once and its content read at most once, however
    // many rows it receives. Within a group the inserts keep the order they were given in.
    OrderedMap<QString, QList<BatchEntityInsert>> groups;
    for (const BatchEntityInsert &insert : inserts)
        groups[insert.sheetName].append(insert);

    for (auto entry = groups.begin(); entry != groups.end(); ++entry) {
        // Name and group are copied out of the map, so the code after the suspensions below works
        // on its own values.
        const QString sheetName = entry->first;
        const QList<BatchEntityInsert> group = entry->second;
        const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
        // Only this sheet's inserts are dropped; the remaining groups are still processed.
        if (!sheetId) {
            Logger::debug(QStringLiteral("batchCreateWithValuesBeforeAnchor: sheet ") + sheetName
                          + QStringLiteral(" not found, skipping"));
            continue;
        }
        // A sheet that has an id but no metadata entry throws here, which ends the build for all
        // sheets, not just this one.
        const QString primaryKey = descriptorOf(metadata, sheetName).primaryKey;
        QHash<QString, qint64> servicePositions;
        // The sheet is read only if at least one insert names an anchor. Otherwise the position
        // map stays empty and a request is saved.
        const bool anchored = std::any_of(group.begin(), group.end(),
                                          [](const BatchEntityInsert &insert) { return insert.anchor.has_value(); });
        if (anchored) {
            const SheetMatrix matrix = co_await getRawSheet(sheetName);
            const RawRows rows = requireOwningStore().transformSheetRowsToMap(matrix, metadata, sheetName);
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const auto key = rows[i].find(primaryKey);
                // Rows without a key cannot serve as anchors and are left out, but they still
                // count in i, so the other positions match the service's rows. A repeated key
                // keeps its last position, as in buildUpdateRowOperation.
                if (key != rows[i].end())
                    servicePositions.insert(key->second, i);
            }
        }
        const AnchoredInsertPlan plan = planAnchoredInserts(group, primaryKey, servicePositions);
        // The row indexes in the plan come from the sheet as it was read, so the inserts are
        // queued before this sheet's append.
        if (!plan.inserts.isEmpty()) {
            QList<RowInsertInfo> rowInserts;
            for (const auto &insert : plan.inserts)
                rowInserts.append(RowInsertInfo(insert.rowIndex, _buildRowValues(metadata, sheetName, insert.values)));
            operations.append(BatchOperation::insertRows(rowInserts, *sheetId));
            Logger::debug(QStringLiteral("batchCreateWithValuesBeforeAnchor: queued ")
                          + QString::number(rowInserts.size()) + QStringLiteral(" rows for insert in ") + sheetName);
        }
        if (!plan.appends.isEmpty()) {
            QList<QStringList> rows;
            for (const RawRow &values : plan.appends)
                rows.append(_buildRowValues(metadata, sheetName, values));
            operations.append(BatchOperation::appendRows(rows, *sheetId));
            Logger::debug(QStringLiteral("batchCreateWithValuesBeforeAnchor: queued ") + QString::number(rows.size())
                          + QStringLiteral(" rows for append in ") + sheetName);
        }
    }
    co_return operations;
}

// Builds the operations for all sheets first and then sends them as one batch, so there is a
// single request and a single checksum for the whole set.
QCoro::Task<> CloudBackStore::batchCreateWithValuesBeforeAnchor(QList<BatchEntityInsert> inserts, QString checksum)
{
    if (inserts.isEmpty())
        co_return;
    auto account = requireAccount();
    const QList<BatchOperation> operations = co_await buildBatchCreateOperations(std::move(inserts));
    // Can be empty even with inserts given, for instance when none of their sheets exists. No
    // request is made then.
    if (operations.isEmpty())
        co_return;
    co_await sendBatch(std::move(account), operations, std::move(checksum), true, false);
    // The number logged counts operations, not rows: three inserts into one sheet, two placed by
    // position and one appended, are reported as 2.
    Logger::debug(QStringLiteral("batchCreateWithValuesBeforeAnchor: executed ") + QString::number(operations.size())
                  + QStringLiteral(" operations in single batch"));
}

} // namespace tabulon
