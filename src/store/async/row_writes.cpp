// The row writes: checked, journaled and applied to the caches here, sent later by the journal's sending.

#include "store/async/row_writes.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/cascade_remove_plan.h"
#include "store/async/journal_actions.h"
#include "store/async/local_replica.h"
#include "store/async/undo_history.h"
#include "store/files/abstract_store.h"
#include "utils/logger.h"
#include "utils/random.h"

#include <QSet>

namespace tabulon {

namespace {

using namespace journal;

// The reference returned points into the metadata, so the caller has to keep its shared_ptr alive
// for as long as it uses the descriptor, across every co_await in between. An unknown sheet throws
// StoreSheetException.
const SheetDescriptor &requireSheet(const std::shared_ptr<const MetaDatasCache> &metadata, const QString &sheetName)
{
    const auto found = metadata->metaDatas.sheets.find(sheetName);
    if (found == metadata->metaDatas.sheets.end())
        throw StoreSheetException(sheetName);
    return found->second;
}

// Names come in the iteration order of the metadata's sheets.
QStringList sheetNamesOf(const MetaDatas &metadata)
{
    QStringList names;
    for (const auto &[name, sheet] : metadata.sheets)
        names.append(name);
    return names;
}

// Pictures and documents are the columns whose cell may name a stored local file instead of plain
// text.
bool isMediaColumn(const PersistentColumnDescriptor &column)
{
    return column.type == column_type::picture() || column.type == column_type::document();
}

// The stored column at a files-map key; nullptr when the key names none.
const PersistentColumnDescriptor *columnAtKey(const SheetDescriptor &sheet, const QString &key)
{
    // The key is the column's zero-based place in the iteration order of sheet.columns: with five
    // columns, "2" gives the third, while "5", "-1" and "abc" give nullptr.
    bool ok = false;
    const int position = key.toInt(&ok);
    if (!ok || position < 0 || position >= int(sheet.columns.size()))
        return nullptr;
    return &std::next(sheet.columns.begin(), position)->second;
}

// A missing cell and an empty one both count as having no key, so a row created with "" as its key
// is given a generated one.
std::optional<QString> keyOf(const RawRow &values, const QString &keyColumn)
{
    const auto cell = values.find(keyColumn);
    if (cell == values.end() || cell->second.isEmpty())
        return std::nullopt;
    return cell->second;
}

// Wraps the list in the optional form that removeLocalFiles is called with. Entries go through as
// they are, removal marks included.
QList<std::optional<QString>> localReferences(const QStringList &changed)
{
    QList<std::optional<QString>> references;
    for (const QString &name : changed)
        references.append(name);
    return references;
}

// A removal's records carry just a key cell in `values` and leave `changed` and `fileNames` empty;
// only row writes fill them.
FileUpdate journalRecordOf(const QString &action, const QString &sheetName, RawRow values, QStringList changed = {},
                           OrderedMap<QString, QString> fileNames = {})
{
    FileUpdate record;
    record.action = action;
    record.sheetName = sheetName;
    record.datas = std::move(values);
    record.modifiedFileUrls = std::move(changed);
    record.fileNames = std::move(fileNames);
    return record;
}

} // namespace

RowWrites::RowWrites(LocalReplica &local, UndoHistory &undo, Owner &owner)
    : m_local(local)
    , m_undo(undo)
    , m_owner(owner)
{
}

// ---------------------------------------------------------------------------------------------
// Create and change

QCoro::Task<QString> RowWrites::createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    // Copied out of the descriptor, so the key column's name does not depend on the metadata
    // afterwards.
    const QString keyColumn = requireSheet(metadata, sheetName).primaryKey;
    // The sending would write over the service's row of that key: refused before any file is
    // stored.
    if (const std::optional<QString> givenKey = keyOf(values, keyColumn)) {
        const std::shared_ptr<SheetDatas> cached = co_await m_local.getDatas(sheetName);
        if (cached->getDataByPrimaryKey(*givenKey))
            throw StoreDuplicateKeyException(sheetName, *givenKey);
    }
    // The key returned is the given one, or the one generated on the way when `values` had none.
    QString key = co_await journalWithFiles(kCreate, sheetName, values, files, syncMode);
    co_return key;
}

QCoro::Task<> RowWrites::modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    // Called for its exception alone: an unknown sheet is refused before the constraints are
    // looked at.
    requireSheet(metadata, sheetName);
    // Named: g++ 12 destroys an aggregate made inside a co_await twice.
    ConstraintCheckOptions options;
    // The check runs before journalWithFiles, so a refused change has stored no file and needs no
    // clean-up. A create is checked later, inside journalWithFiles, once its key is known.
    co_await m_owner.checkConstraints(sheetName, values, false, std::move(options));
    co_await journalWithFiles(kModify, sheetName, values, files, syncMode);
}

// The common path of create and modify: store the files, complete or trim the values, journal the
// record, then ask for the sending. `values` is this coroutine's own copy, which the steps rewrite
// in turn, so their order matters.
QCoro::Task<QString> RowWrites::journalWithFiles(QString action, QString sheetName, RawRow values,
                                                  CustomFileStates files, bool syncMode)
{
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    const QString keyColumn = requireSheet(metadata, sheetName).primaryKey;
    QStringList changed;
    OrderedMap<QString, QString> fileNames;
    // Shared with the journaling below, which outlives neither a failure nor its own frame: the
    // flag tells the clean-up whether the record had already gone in when something threw.
    auto journaled = std::make_shared<bool>(false);
    std::exception_ptr failure;
    // The exception is kept and handled after the block because C++ does not allow co_await inside
    // a catch handler, and the clean-up has to await the removal of the files.
    try {
        co_await updateNewFile(sheetName, values, files, changed, fileNames);
        if (action == kCreate) {
            if (!keyOf(values, keyColumn)) {
                const std::shared_ptr<SheetDatas> cached = co_await m_local.getDatas(sheetName);
                QString key;
                // Draws again while the id is already a key of the cached rows, so the new row
                // cannot take over an existing one. `cached` is fetched once and serves every try.
                do
                    key = RandomId::generate();
                while (cached->getDataByPrimaryKey(key));
                values.insert_or_assign(keyColumn, key);
            }
            // Runs after the key is set, so the row is checked as it will be journaled. A
            // violation lands in the catch below, which leads to the removal of the files just
            // stored.
            ConstraintCheckOptions uniqueOnly;
            uniqueOnly.checkPairing = false;
            co_await m_owner.checkConstraints(sheetName, values, false, uniqueOnly);
        } else {
            // Has to follow updateNewFile: the columns given a new file hold fresh local names by
            // now, and they are kept because their file state is marked as changed.
            removeOutdatedLocalReferences(sheetName, values, files);
        }
        // `values` is copied into the record, not moved, since the key is read from it again at
        // the end.
        co_await journalRowWrite(journalRecordOf(action, sheetName, values, changed, fileNames), syncMode, journaled);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A record that made it into the journal still needs its files.
        if (!*journaled)
            co_await m_local.removeLocalFiles(localReferences(changed));
        std::rethrow_exception(failure);
    }
    // Reached only when the record is journaled. Without syncMode this function asks for no
    // sending, and journalRowWrite prepares no undo entry.
    if (syncMode)
        sendAfterGridWrite();
    // A create has a key by now; a change whose values lack one gives an empty string, which
    // modifyDatas ignores.
    QString key = keyOf(values, keyColumn).value_or(QString());
    co_return key;
}

QCoro::Task<> RowWrites::journalRowWrite(FileUpdate record, bool syncMode, std::shared_ptr<bool> journaled)
{
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    const QString keyColumn = requireSheet(metadata, record.sheetName).primaryKey;
    // Taken before the record is moved into the call at the end; reading it afterwards would look
    // at a moved-from record.
    const QString key = keyOf(record.datas, keyColumn).value_or(QString());
    LocalReplica::RowWriteJournaled pushUndo;
    if (syncMode) {
        // Handed down so that the undo entry is built from the record as journaled and the row as
        // it stood before. The key is captured by value because the callback runs inside another
        // coroutine.
        pushUndo = [this, key](const FileUpdate &journaledRecord, const std::optional<RawRow> &before) {
            // A change whose row was not found has no old values to go back to, so it gets no undo
            // entry. A create has none by nature and is let through.
            if (journaledRecord.action != kCreate && !before)
                return;
            EntityOperation entity;
            entity.sheetName = journaledRecord.sheetName;
            entity.entityId = key;
            if (before)
                entity.oldValues = *before;
            entity.newValues = journaledRecord.datas;
            UndoableOperation entry;
            entry.type = journaledRecord.action == kCreate ? OperationType::create : OperationType::update;
            entry.entities.append(entity);
            m_undo.pushForRecord(entry, journaledRecord);
        };
    }
    co_await m_local.journalRowWrite(std::move(record), key, std::move(journaled), std::move(pushUndo));
}

void RowWrites::sendAfterGridWrite()
{
    // Queued on serviceLock behind any pass or operation under way; its failure sets the error
    // state and never reaches the writer, who has its answer already.
    m_owner.synchronizeDatas();
}

// ---------------------------------------------------------------------------------------------
// Removal

QCoro::Task<> RowWrites::removeData(QString sheetName, QString key, bool syncMode)
{
    std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    const auto sheet = metadata->metaDatas.sheets.find(sheetName);
    // An unknown sheet ends the removal quietly, whereas createDatas and modifyDatas throw for it.
    if (sheet == metadata->metaDatas.sheets.end())
        co_return;
    Logger::debug(QStringLiteral("----- removeData ") + sheetName + QLatin1Char(' ') + key);
    RawRow keyValues;
    keyValues.insert({sheet->second.primaryKey, key});
    const FileUpdate remove = journalRecordOf(kRemove, sheetName, keyValues);

    auto plan = std::make_unique<CascadeRemovePlan>(metadata->metaDatas, true);
    // Held from planning to the cache update, except while the rows are captured for undo. If
    // anything throws, the guard's destructor gives the lock back.
    CacheLock::Guard guard = co_await m_local.cacheLock().lock();
    co_await m_local.prepareCascadeRemove(*plan, sheetName, key);

    // Stays empty without syncMode, or when none of the planned rows could be captured; the
    // removal then goes through without an undo entry.
    std::optional<UndoableOperation> entry;
    if (syncMode) {
        // The rows are captured outside the lock, as the removal leaves them in the journal.
        const LocalReplica::PlanBasis basis = co_await m_local.planBasis();
        // The basis is read while the lock is still held, so it describes the very state the plan
        // was made from.
        guard.release();
        QHash<QString, QHash<QString, EntityPositionData>> positions = co_await capturePositions(plan->items);
        guard = co_await m_local.cacheLock().lock();
        // A write that came in meanwhile (a row dragged along, the same removal from elsewhere)
        // would escape a plan made before it: the plan is made again, under the lock this time.
        const LocalReplica::PlanBasis now = co_await m_local.planBasis();
        if (!(now == basis)) {
            // Replacing the metadata may free the object that `sheet` points into, so `sheet` must
            // not be used from here on; `remove` already holds its own copy of the key column and
            // key.
            metadata = co_await m_owner.waitForMetadatas();
            plan = std::make_unique<CascadeRemovePlan>(metadata->metaDatas, true);
            co_await m_local.prepareCascadeRemove(*plan, sheetName, key);
            positions = co_await capturePositions(plan->items);
        }
        UndoableOperation removal;
        removal.type = OperationType::remove;
        for (const ItemToRemove &item : std::as_const(plan->items)) {
            const auto sheetPositions = positions.constFind(item.sheetName);
            const auto position = sheetPositions == positions.constEnd()
                ? QHash<QString, EntityPositionData>::const_iterator()
                : sheetPositions->constFind(item.primaryKeyValue);
            // The sheet is tested first: when it is missing, `position` is a default-constructed
            // iterator that must not be compared with anything.
            if (sheetPositions == positions.constEnd() || position == sheetPositions->constEnd()) {
                Logger::debug(QStringLiteral("removeData: entity NOT FOUND ") + item.sheetName + QLatin1Char(' ')
                              + item.primaryKeyValue);
                // The row is only left out of the undo entry; its record is still written below,
                // so it is removed all the same.
                continue;
            }
            EntityOperation entity;
            entity.sheetName = item.sheetName;
            entity.entityId = item.primaryKeyValue;
            entity.oldValues = position->values;
            entity.next = position->next;
            removal.entities.append(entity);
        }
        if (!removal.entities.isEmpty())
            entry = removal;
    }

    // The "remove" and the records that hide its rows go in together, in one append: the cancel
    // of a removal and the drop of a sent one both take the last "remove" with the records right
    // behind it, and a crash between two appends would leave a removal whose rows still show.
    QList<FileUpdate> records;
    // One "remove" plus one record per planned row: a plan of three rows gives four records, and
    // an empty plan still journals the "remove".
    records.reserve(plan->items.size() + 1);
    records.append(remove);
    for (const ItemToRemove &item : std::as_const(plan->items)) {
        const auto planned = plan->metadata().sheets.find(item.sheetName);
        RawRow itemKey;
        itemKey.insert({planned->second.primaryKey, item.primaryKeyValue});
        records.append(journalRecordOf(kRemoveFromCache, item.sheetName, itemKey));
    }
    // The journal comes first: if the append throws, neither the caches nor the undo history have
    // been touched.
    co_await m_local.filesStore()->saveMultipleSheetUpdates(records);
    // Every sheet is named, not just the one asked for, because the cascade may have taken rows
    // out of others.
    co_await m_local._updaleLocalSheetsDatas(sheetNamesOf(metadata->metaDatas), guard);
    if (entry)
        m_undo.pushForRecord(*entry, remove);
    guard.release();
    if (syncMode)
        sendAfterGridWrite();
}

// Gives, by sheet and key, each planned row's values and the key of the row behind it, for the
// undo entry. `items` is taken by value, so the coroutine keeps its own list while it is
// suspended.
QCoro::Task<QHash<QString, QHash<QString, EntityPositionData>>> RowWrites::capturePositions(QList<ItemToRemove> items)
{
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    // Sheets in order of first appearance, with the keys wanted of each.
    QStringList sheets;
    QHash<QString, QSet<QString>> wanted;
    for (const ItemToRemove &item : std::as_const(items)) {
        if (!wanted.contains(item.sheetName))
            sheets.append(item.sheetName);
        wanted[item.sheetName].insert(item.primaryKeyValue);
    }

    QHash<QString, QHash<QString, EntityPositionData>> positions;
    for (const QString &sheetName : std::as_const(sheets)) {
        RawRows rows;
        std::exception_ptr failure;
        try {
            rows = co_await m_local.loadRawDatas(sheetName, false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Logger::debug(QStringLiteral("removeData: could not capture sheet data for ") + sheetName
                          + QStringLiteral(": ") + Logger::describe(failure));
            // A sheet that cannot be loaded does not stop the removal: its rows are missing from
            // the result, and removeData skips them when building the undo entry.
            continue;
        }
        const auto described = metadata->metaDatas.sheets.find(sheetName);
        const QString keyColumn = described == metadata->metaDatas.sheets.end() ? SheetDescriptor::defaultPrimaryKey()
                                                                                 : described->second.primaryKey;
        const QSet<QString> &keys = wanted[sheetName];
        QHash<QString, EntityPositionData> &sheetPositions = positions[sheetName];
        // Only the planned rows are kept: a sheet may hold 100,000 rows. A later row with the same
        // key replaces an earlier one, as the plan takes the last.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const std::optional<QString> rowKey = keyOf(rows.at(i), keyColumn);
            if (!rowKey || !keys.contains(*rowKey))
                continue;
            EntityPositionData data;
            data.values = rows.at(i);
            // With rows a, b, c, capturing b sets `next` to "c"; for c, the last row, `next` keeps
            // its initial value. The following row may itself be planned for removal, as no
            // planned row is skipped here.
            if (i + 1 < rows.size()) {
                const auto nextKey = rows.at(i + 1).find(keyColumn);
                data.next = nextKey == rows.at(i + 1).end() ? QString() : nextKey->second;
            }
            sheetPositions.insert(*rowKey, data);
        }
    }
    co_return positions;
}

// ---------------------------------------------------------------------------------------------
// Local files

QCoro::Task<> RowWrites::updateNewFile(QString sheetName, RawRow &values, CustomFileStates files,
                                        QStringList &changed, OrderedMap<QString, QString> &fileNames)
{
    // Keeps the descriptor and the `column` pointers alive across the awaits in the loop.
    // `values`, `changed` and `fileNames` are the caller's own, so it has to await this call
    // before they go out of scope.
    const std::shared_ptr<const MetaDatasCache> metadata = co_await m_owner.waitForMetadatas();
    const SheetDescriptor &sheet = requireSheet(metadata, sheetName);
    for (const auto &[position, state] : files) {
        if (!state.changed)
            continue;
        const PersistentColumnDescriptor *column = columnAtKey(sheet, position);
        if (!column) {
            Logger::debug(QStringLiteral("updateNewFile: no stored column at ") + position);
            continue;
        }
        // Changed but without bytes means the file was taken away: the cell is emptied and the
        // column is listed with the removal prefix.
        if (!state.bytes) {
            changed.append(kRemovePrefix + column->name);
            values.insert_or_assign(column->name, QString());
            continue;
        }
        const QString name = kLocalPrefix + sheetName + QLatin1Char('_') + RandomId::generate();
        co_await m_local.filesStore()->saveFile(name, *state.bytes);
        // Listed only once saveFile has completed, so after a failure partway the caller's
        // clean-up finds the files stored before it.
        changed.append(name);
        if (state.fileName && !state.fileName->isEmpty())
            fileNames.insert_or_assign(name, *state.fileName);
        values.insert_or_assign(column->name, name);
    }
}

// Drops media cells that still show a local file name though this write brings no new file for
// them. A "modify" sets only the columns its record holds, so the erased column keeps whatever it
// has when the record is replayed.
void RowWrites::removeOutdatedLocalReferences(const QString &sheetName, RawRow &values,
                                               const CustomFileStates &files) const
{
    const std::shared_ptr<const MetaDatasCache> metadata = m_local.metaDatasCache();
    if (!metadata)
        return;
    const auto sheet = metadata->metaDatas.sheets.find(sheetName);
    if (sheet == metadata->metaDatas.sheets.end())
        return;
    int position = 0;
    for (const auto &[name, column] : sheet->second.columns) {
        // The position advances for every column, ahead of any skip, so it stays equal to the
        // column's place in the sheet, which is what the keys of `files` stand for.
        const QString key = CustomFileState::keyOf(position++);
        const auto cell = values.find(name);
        if (cell == values.end() || !cell->second.startsWith(kLocalPrefix) || !isMediaColumn(column))
            continue;
        const auto file = files.find(key);
        // Erasing from `values` leaves the loop intact, as it walks the descriptor's columns.
        if (file == files.end() || !file->second.changed)
            values.erase(name);
    }
}

} // namespace tabulon
