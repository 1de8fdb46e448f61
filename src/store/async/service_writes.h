#pragma once

// The writes of one open spreadsheet's store that go to the service whole instead of through the
// journal: the structure writes (service_writes_structure.cpp: the structure saved whole, a sheet
// created or deleted, a stored column added, deleted or moved) and the batch writes
// (service_writes_batch.cpp: rows created in one batch, every row of a sheet removed, an import,
// an export, a sheet's PDF). Each but the PDF runs in the frame of runAfterJournal, under
// serviceLock: the journal is sent first, so that the service sees every pending row change.
//
// The object lives inside its store, and its coroutines are only awaited from the store's
// operations, which keep the store alive; so are the callables it was given.

#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/sheet.h"
#include "store/async/async_store_constraints.h"
#include "store/async/store_lock.h"
#include "store/async/sync_engine.h"
#include "store/async/sync_pass_shape.h"
#include "store/async/undoable_operation.h"
#include "store/back/impl/cloud/helper/sheet_data_service.h"
#include "store/back/store_records.h"
#include "store/async/meta_datas_cache.h"
#include "store/sheet_import_mode.h"
#include "utils/random.h"
#include "utils/transfer_progress.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class CloudBackStore;
class LocalReplica;
class Parser;
class RefDataSource;
class UndoHistory;

class ServiceWrites {
public:
    // What the writes call of the store, which outlives them.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The store's rows of a matrix read from the service, by stored-column name.
        virtual RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                                const QString &sheetName) const = 0;
        // A constraint checker over the store.
        virtual AsyncStoreConstraints constraints() = 0;
        // A row source over the rows last read from the service, sharing `datasCache`.
        virtual std::shared_ptr<RefDataSource> backstoreRefDataSource(std::shared_ptr<const MetaDatas> metaDatas,
                                                                      std::shared_ptr<DatasCache> datasCache) = 0;
    };

    ServiceWrites(LocalReplica &local, SyncEngine &sync, UndoHistory &undo, std::shared_ptr<CloudBackStore> backStore,
                  std::shared_ptr<const Parser> parser, Sources &sources);
    ServiceWrites(const ServiceWrites &) = delete;
    ServiceWrites &operator=(const ServiceWrites &) = delete;

    // ---- Structure writes (service_writes_structure.cpp) ----------------------------------------
    // Each runs in the frame of runAfterJournal, then sends one batch that changes the sheets and
    // rewrites "_METADATAS" (the stale-data retry around it), refreshes the store from the service
    // and pushes its undo entry. Every attempt works on the structure as the store holds it then,
    // and a batch the service accepted is never sent again. Failures reach the caller with no undo
    // entry pushed: the journal's sending, service errors (BackStoreHttpException), time-outs and
    // network errors, StaleDataException after the last retry or where a retry would build on a
    // structure the caller has not seen, StoreSheetException for a sheet the structure lacks.

    // The frame of every operation that writes the structure or rows in batches (structure
    // writes, batch writes, imports): under serviceLock, sends the whole journal
    // (SyncPassShape::beforeOperation; its failure reaches the caller and `body` does not run),
    // reads the structure from the service first when the one loaded never came from it (no
    // revision yet), then runs `body` with the hold and waits for it, still under serviceLock.
    QCoro::Task<> runAfterJournal(std::function<QCoro::Task<>(ServiceLockHeld)> body);
    // runAfterJournal for the operations that read or send a whole sheet's rows: once they end,
    // failed or not, `onEnd` runs and what they freed goes back to the system.
    QCoro::Task<> runTransferAfterJournal(std::function<QCoro::Task<>(ServiceLockHeld)> body,
                                          std::function<void()> onEnd = {});

    // Saves `metadata` as the structure (_updateMetadatasInternal) and pushes a metadataChange
    // entry (old: the structure held once the journal is sent, none when none was loaded; new:
    // `metadata`). `baseRevision`: the "_METADATAS" revision `metadata` was built on, by default
    // the one held once the journal is sent; a structure held or met on the service at another
    // revision fails the save with StaleDataException, nothing written. BackStoreHttpException(401)
    // while the service is unavailable.
    QCoro::Task<> updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision);
    // Creates the empty sheet and saves `metadata`, which already describes it; sheetCreate entry
    // without rows. `metadata` is sent as given, so an attempt that finds the structure at another
    // revision than `baseRevision` (by default the one held once the journal is sent) stops with
    // StaleDataException.
    QCoro::Task<> createSheet(QString sheetName, MetaDatas metadata, std::optional<QString> baseRevision);
    // Creates the sheet with its rows: the structure held with `descriptor` under the name and
    // `mainView` appended to the main views; the rows as _normalizeBatchDatas gives them (a new
    // key drawn once, kept by every attempt); sheetCreate entry with the rows as sent.
    QCoro::Task<> createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<RawRow> rows, std::shared_ptr<TransferProgress> progress = nullptr);
    // The same with rows already as lists in the order of the sheet's columns, each as wide as
    // they are: an empty key gets one drawn as _normalizeBatchDatas draws it.
    QCoro::Task<> createSheetWithLists(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       CellRows rows, std::shared_ptr<TransferProgress> progress = nullptr);
    // Deletes the sheet with its rows and the rows of other sheets that cascade from them (rows
    // with an empty key are left to the sheet's deletion), removes from the structure the sheet,
    // the main views on it, the other sheets' form views on it and the exemptions pinned to it
    // (reference columns pointing at it stay), and deletes the planned rows' "_LOCAL_" files.
    // sheetDelete entry: the sheet's rows as read from the service, the cascaded rows of other
    // sheets with their anchors. StoreReferencedRecordException, nothing sent, when a
    // prevent-remove column refers to one of its rows.
    QCoro::Task<> deleteSheet(QString sheetName);
    // Columns are named, never placed by position: each attempt finds them in the structure it
    // works on, wherever columns that other clients inserted or removed have moved them, and one
    // that is gone fails the change with StoreColumnException (its name), nothing sent.

    // Inserts the stored column right before or right after its neighbour; columnAdd entry with
    // the position used. std::invalid_argument, nothing sent, when the sheet already has a stored
    // column of that name.
    QCoro::Task<> addPersistentColumn(QString sheetName, ColumnPlace place, PersistentColumnDescriptor column);
    // Deletes the stored column with its values, and every rule of the sheet that names it (done
    // column, actions, form virtual columns, exemptions, unique constraints); the sheet's views
    // stop showing it and sorting by it (their conditions stay). columnDelete entry with the
    // position used, the column and its values, one per row of the service's sheet.
    QCoro::Task<> deleteColumnFromSheet(QString sheetName, QString columnName);
    // Moves the stored column one place left ("left") or right (any other text). A move past
    // either end is logged ("moveColumnInSheet: invalid move, columnIndex=…") and sends nothing,
    // pushes nothing. columnMove entry with the position used and the direction sent ("left" or
    // "right").
    QCoro::Task<> moveColumnInSheet(QString sheetName, QString columnName, QString direction);

    // The rows as lists of texts in the order of the sheet's stored columns ("" for an absent
    // cell); a row whose key is absent or empty first gets a new key written into its map, drawn
    // by `draw` until no other row of `rows` holds it. StoreSheetException when `metadata` lacks
    // the sheet.
    static CellRows _normalizeBatchDatas(const QString &sheetName, QList<RawRow> &rows, const MetaDatas &metadata,
                                         const std::function<QString()> &draw = &RandomId::generate);
    // The same on a worker, the keys drawn there from a generator of its own; the rows, shared
    // with the caller's attempts, get their keys in place.
    static QCoro::Task<CellRows> normalizeOnWorker(QString sheetName, std::shared_ptr<QList<RawRow>> rows,
                                                   std::shared_ptr<const MetaDatas> metadata);
    // Lists in the order of the sheet's columns, as _normalizeBatchDatas makes them, given a key
    // where theirs is empty, drawn as it draws them; rows with a key are left untouched.
    static void _drawMissingKeys(const QString &sheetName, CellRows &rows, const MetaDatas &metadata,
                                 const std::function<QString()> &draw = &RandomId::generate);

    // What a sheet's deletion reads and plans before it sends anything.
    struct SheetDeletion {
        // The sheet's rows as the service holds them, each padded to the stored columns.
        SheetMatrix rows;
        // The planned rows, of the sheet and dragged from other sheets, at their service positions.
        QList<ItemToRemove> items;
        // The dragged rows of other sheets with their values and anchors, for undo.
        QList<EntityOperation> entities;
        // The picture and document cells of the planned rows.
        QList<std::optional<QString>> medias;
    };
    // Reads the sheet's rows from the service and plans its deletion over them: every row with a
    // key and, depth first, the rows that cascade-delete columns drag along.
    // StoreReferencedRecordException when a prevent-remove column refers to one of them,
    // StoreSheetException when `metadata` lacks the sheet.
    QCoro::Task<SheetDeletion> prepareSheetDeletion(MetaDatas metadata, QString sheetName);

    // ---- Batch writes, import, export (service_writes_batch.cpp) -------------------------------
    // All but the PDF run in the frame of runAfterJournal and fail like the structure writes; a
    // sheet the structure lacks fails the import and the export with std::runtime_error
    // "Sheet not found: " + the name.

    // Appends the rows as _normalizeBatchDatas gives them (keys drawn once), no constraint
    // checked; refreshes; batchCreate entry with the rows as sent, none for no rows.
    QCoro::Task<> createBatchDatas(QString sheetName, QList<RawRow> rows);
    // Removes every row of the sheet as the service holds it, each at its own position (repeated
    // and empty keys too; an empty key drags nothing), with the rows that cascade from them;
    // StoreReferencedRecordException, nothing sent, when a prevent-remove column refers to one.
    // Deletes the planned rows' "_LOCAL_" files, refreshes; delete entry with the captured rows
    // (values and anchors as the service held them), none when none was captured.
    QCoro::Task<> removeDataBatch(QString sheetName);
    // Uploads the archive, checks its rows (strict CSV without header, the stored columns' count,
    // keys, constraints over the sheet as the import leaves it) and has the service apply them;
    // in replace mode the rows whose keys the file lacks go, with their cascades. Any failure
    // after the upload cancels the staged import first (a failed cancel is ignored). Undo entry:
    // batchCreate with the rows the service wrote (add mode, none when none), dataReplace with the
    // old rows, the rows written and the cascaded rows (replace mode).
    // `progress`, when given, follows its steps (the upload, the file's rows read, checked, sent,
    // the refresh).
    QCoro::Task<> importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode,
                                      std::shared_ptr<TransferProgress> progress = nullptr);
    // The sheet as an archive: its rows as CSV, media references replaced by the names the
    // service's media map gives (a cell with none known becomes empty), built by the service.
    QCoro::Task<QByteArray> exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress = nullptr);
    // The sheet's PDF from the report's HTML; no journal, no lock.
    QCoro::Task<QByteArray> generateSheetPdf(QString sheetName, QString html);

private:
    // Pushes the entry of a change just refreshed, its rows sharing the cells of the rows read by
    // the refresh (sharingReadCells, on a worker).
    QCoro::Task<> pushSharingReadCells(UndoableOperation entry);
    // Packs the sheet rows that `entry` and the history's entries hold as cells for sheets the
    // store no longer has (KeptRows::packed, on a worker).
    QCoro::Task<> packRowsOfSheetsGone(UndoableOperation &entry);

    // ---- Structure writes ----------------------------------------------------------------------

    // One attempt's batch: built from the structure held then, sent with the checksum; gives the
    // undo entry, or none when nothing was sent.
    using StructureBatch = std::function<QCoro::Task<std::optional<UndoableOperation>>(QString checksum)>;
    // What the attempts of one operation share: set once the service accepted the batch.
    using StructureOutcome = std::shared_ptr<std::optional<std::optional<UndoableOperation>>>;
    // The operation's batch inside the stale-data retry, then the refresh and the undo entry:
    // inside the retried step when `finishInStep`, after the retry otherwise.
    QCoro::Task<> sendStructureChange(ServiceLockHeld, StructureBatch batch, bool finishInStep);
    QCoro::Task<> structureAttempt(ServiceLockHeld, StructureBatch batch, StructureOutcome outcome, bool finishInStep,
                                   QString checksum);
    QCoro::Task<> finishStructureChange(ServiceLockHeld, std::optional<UndoableOperation> entry);
    QCoro::Task<> journalThen(ServiceLockHeld, std::function<QCoro::Task<>(ServiceLockHeld)> body);
    // The structure held now; an empty one when none is loaded.
    std::shared_ptr<const MetaDatasCache> heldStructure() const;
    // SyncEngine::withStaleDataRetry with the store's hooks.
    QCoro::Task<> withStaleDataRetry(ServiceLockHeld, std::function<QCoro::Task<>(ServiceLockHeld, QString)> step);

    // The bodies of the operations, run in the frame, and their batches.
    QCoro::Task<> saveStructure(ServiceLockHeld, MetaDatas metadata, std::optional<QString> baseRevision);
    QCoro::Task<> createSheetInFrame(ServiceLockHeld, QString sheetName, MetaDatas metadata,
                                     std::optional<QString> baseRevision);
    QCoro::Task<std::optional<UndoableOperation>> createSheetBatch(QString sheetName, MetaDatas metadata,
                                                                   QString baseRevision, QString checksum);
    // The rows sent, made from the structure that holds the new sheet.
    using SentRows = std::function<QCoro::Task<CellRows>(std::shared_ptr<const MetaDatas>)>;
    QCoro::Task<> createSheetWithRows(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                      SentRows rows, qsizetype count, std::function<void()> freeRows,
                                      std::shared_ptr<TransferProgress> progress);
    QCoro::Task<std::optional<UndoableOperation>> createSheetWithDatasBatch(
        QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView, SentRows rows, qsizetype count,
        std::shared_ptr<TransferProgress> progress, QString checksum);
    QCoro::Task<std::optional<UndoableOperation>> deleteSheetBatch(QString sheetName, QString checksum);
    QCoro::Task<std::optional<UndoableOperation>> addColumnBatch(QString sheetName, ColumnPlace place,
                                                                 PersistentColumnDescriptor column, QString checksum);
    QCoro::Task<std::optional<UndoableOperation>> deleteColumnBatch(QString sheetName, QString columnName,
                                                                    QString checksum);
    QCoro::Task<std::optional<UndoableOperation>> moveColumnBatch(QString sheetName, QString columnName,
                                                                  QString direction, QString checksum);

    // ---- Batch writes --------------------------------------------------------------------------

    // What the attempts of a removal of every row leave for after the retry.
    struct BatchRemoval {
        QList<EntityOperation> entities;
        QList<std::optional<QString>> medias;
    };
    // What the apply step of an import leaves for its undo entry and the local files.
    struct ImportOutcome {
        SheetMatrix written;
        SheetMatrix oldRows;
        QList<EntityOperation> entities;
        QList<std::optional<QString>> medias;
    };
    QCoro::Task<> createBatchInFrame(ServiceLockHeld, QString sheetName, QList<RawRow> rows);
    QCoro::Task<> removeBatchInFrame(ServiceLockHeld, QString sheetName);
    QCoro::Task<> removeBatchAttempt(QString sheetName, std::shared_ptr<BatchRemoval> outcome, QString checksum);
    // The service's rows of each sheet of the items, by sheet and key, with the key of the row after.
    QCoro::Task<QHash<QString, QHash<QString, EntityPositionData>>> captureServicePositions(MetaDatas metadata,
                                                                                             QList<ItemToRemove> items);
    QCoro::Task<> importInFrame(ServiceLockHeld, QString sheetName, QByteArray zip, SheetImportMode mode,
                                std::shared_ptr<TransferProgress> progress);
    QCoro::Task<> importStaged(ServiceLockHeld, QString sheetName, ImportExtractResult extracted, SheetImportMode mode,
                               std::shared_ptr<TransferProgress> progress);
    QCoro::Task<> importApplyAttempt(QString sheetName, std::shared_ptr<const SheetMatrix> parsed, SheetImportMode mode,
                                     QString stagingToken, std::shared_ptr<ImportOutcome> outcome,
                                     std::shared_ptr<TransferProgress> progress, QString checksum);
    // Each imported row's unique constraints against the sheet as the import leaves it (`kept`,
    // then `imported`; only rows of other keys), through an index built once; then its pairing
    // and dependent rows over the service's rows, read once for the whole import.
    QCoro::Task<> checkImportedRows(QString sheetName, std::shared_ptr<const MetaDatasCache> held, QStringList columns,
                                    SheetMatrix kept, SheetMatrix imported, std::shared_ptr<TransferProgress> progress);
    QCoro::Task<> exportInFrame(QString sheetName, std::shared_ptr<QByteArray> zip, std::shared_ptr<TransferProgress> progress);
    // Deleting the local copies of rows that are gone must not fail a change the service has made:
    // a failure is logged under the operation's name.
    QCoro::Task<> dropLocalFiles(QList<std::optional<QString>> medias, QString operation);
    // The service's id of the sheet, asked once per operation: `known` keeps the answers.
    QCoro::Task<std::optional<qint64>> sheetIdOf(QHash<QString, std::optional<qint64>> &known, QString sheetName);

    LocalReplica &m_local;
    SyncEngine &m_sync;
    UndoHistory &m_undo;
    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<const Parser> m_parser;
    Sources &m_sources;
};

} // namespace tabulon
