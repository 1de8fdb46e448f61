#pragma once

// The row writes of one open spreadsheet's store: a row created, changed or removed is checked,
// written to the journal and applied to the caches at once; the journal's sending takes it later,
// or at once for the grid (syncMode), whose writes also go into the undo history.
//
// What the writes need of the store above them (its structure's wait, the constraint checks that
// read the store, the start of the sending, the removal of local files) comes in as callables at
// construction. Every operation here is awaited from one of the store's, which keeps the store
// alive; the sending it starts holds the store through its own callable.

#include "model/file_update.h"
#include "store/async/async_store_constraints.h"
#include "store/async/undoable_operation.h"
#include "store/back/store_records.h"
#include "store/custom_file_state.h"
#include "store/async/meta_datas_cache.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class LocalReplica;
class UndoHistory;

class RowWrites {
public:
    // What the writes take from the store above them, which outlives them.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The loaded structure, waiting until there is one.
        virtual QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() = 0;
        // The row's constraint checks over the store's rows (AsyncStoreConstraints::_checkConstraints).
        virtual QCoro::Task<> checkConstraints(QString sheetName, RawRow values, bool fromService,
                                               ConstraintCheckOptions options) = 0;
        // Spawns the journal's sending after a grid write (synchronizeDatas with
        // SyncPassShape::afterGridWrite), the store held until it ends.
        virtual void synchronizeDatas() = 0;
    };

    RowWrites(LocalReplica &local, UndoHistory &undo, Owner &owner);
    RowWrites(const RowWrites &) = delete;
    RowWrites &operator=(const RowWrites &) = delete;

    // The sheet of a create or a change must be one of the loaded structure (StoreSheetException
    // otherwise). A write that fails has journaled nothing, changed no cache, and left no file of
    // its own in the local files store.

    // Journals a new row and applies it to the sheet's cache; gives its primary key. An absent or
    // empty key gets a new RandomId that no cached row holds; a key that a cached row holds fails
    // with StoreDuplicateKeyException before anything is stored. Picked files (`files`, by stored-
    // column position) are stored under new "_LOCAL_" names written into the row. Only the unique
    // constraints are checked (StoreUniqueConflictException). With `syncMode`, also records a
    // create entry in the undo history and starts sending the journal without waiting for it.
    QCoro::Task<QString> createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    // Journals a change of the row that `values` names by its primary key: the given columns only.
    // Checks the unique constraints, reference pairing and the rows that depend on a changed
    // reference (StoreUniqueConflictException, StoreReferencePairConflictException); stores picked
    // files and drops stale "_LOCAL_" cells. With `syncMode`, records an update entry when the row
    // is cached, and starts sending the journal without waiting for it.
    QCoro::Task<> modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    // Journals the removal of the row with that key and of the rows that cascade from it ("remove",
    // then one "removeFromCache" per planned row, in one hold of cacheLock) and reloads every
    // sheet. Nothing for a sheet that the structure does not describe. Fails with
    // StoreRecordException or StoreReferencedRecordException from the plan, journaling nothing.
    // With `syncMode`, records a delete entry holding the rows found and their anchors, and starts
    // sending the journal without waiting for it; those rows are read without holding cacheLock,
    // and a write journaled meanwhile makes the plan be made again (under the lock) before anything
    // is appended, so that a row it drags along is hidden too and a row already removed fails with
    // StoreRecordException.
    QCoro::Task<> removeData(QString sheetName, QString key, bool syncMode);
    // For each changed file of `files`: a cleared one sets its cell to "" and lists "_REMOVE_" +
    // column in `changed`; a picked one is stored under "_LOCAL_" + sheet + "_" + a RandomId, and
    // that name is set in its cell and listed, and the file's picked name, when known, goes into
    // `fileNames` under it. Entries that name no stored column are ignored.
    // `values`, `changed` and `fileNames` must outlive the task; on a failure they hold what was
    // done so far.
    QCoro::Task<> updateNewFile(QString sheetName, RawRow &values, CustomFileStates files, QStringList &changed,
                                OrderedMap<QString, QString> &fileNames);
    // Drops from `values` every picture or document cell holding a "_LOCAL_" name whose column
    // has no changed entry in `files`: a form that still shows a file uploaded since then must
    // not write its local name back.
    void removeOutdatedLocalReferences(const QString &sheetName, RawRow &values, const CustomFileStates &files) const;

private:
    // What a create and a change share once their first checks passed: the picked files stored,
    // the row completed (a create: its key drawn when none was given, its unique constraints
    // checked; a change: stale local names dropped), the record journaled, the grid's sending
    // started. The files go again when the record does not reach the journal. Gives the row's key.
    QCoro::Task<QString> journalWithFiles(QString action, QString sheetName, RawRow values, CustomFileStates files,
                                          bool syncMode);
    // The record's journal append (LocalReplica::journalRowWrite); with `syncMode`, pushes the undo
    // entry of the write, bound to the record: a create entry, or an update entry holding the
    // cached row as it was before the append (none when the row is not cached).
    QCoro::Task<> journalRowWrite(FileUpdate record, bool syncMode, std::shared_ptr<bool> journaled);
    // Starts the immediate sending of a grid write.
    void sendAfterGridWrite();
    // The position data of the planned rows, read with the journal replayed, by sheet and key.
    QCoro::Task<QHash<QString, QHash<QString, EntityPositionData>>> capturePositions(QList<ItemToRemove> items);

    LocalReplica &m_local;
    UndoHistory &m_undo;
    Owner &m_owner;
};

} // namespace tabulon
