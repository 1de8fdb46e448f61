#pragma once

// The facade over one open spreadsheet that every screen uses, or, without a spreadsheet, the
// account-wide facade that serves the search, opening and creation of spreadsheets.
//
// It holds the spreadsheet's back store (shared with the shell) and the store it creates for the
// spreadsheet (none for the account-wide facade). Every operation that needs the store fails,
// without one, with NoSpreadsheetException. The tasks it returns keep what they use alive: the
// shell may drop the facade while one runs.

#include "store/async/async_store.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/file_item.h"
#include "store/front/sheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tabulon {

class BinaryAsyncStore;
class CloudBackStore;
class SheetDatas;

// An operation that needs a spreadsheet, asked of the account-wide facade.
class NoSpreadsheetException : public std::logic_error {
public:
    NoSpreadsheetException();
};

// The named arguments of FrontStore::removeData (an aggregate: name it before the co_await
// expression that uses it).
struct RemoveDataOptions {
    // Called once the removal is journaled; given, the removal can be cancelled for 10 seconds
    // (AsyncStore::cancelLastRemove) before the sync loop sends it.
    std::function<void()> onCancelable{};
    // Records an undo entry and starts sending the journal at once (the data page's grid).
    bool syncMode = false;
};

class FrontStore {
public:
    // `backStore`: the spreadsheet's back store, or the account-wide one; must not be null.
    explicit FrontStore(std::shared_ptr<CloudBackStore> backStore);

    const std::shared_ptr<CloudBackStore> &backStore() const { return m_backStore; }
    // The spreadsheet's store; nullptr before loadSheet and for the account-wide facade.
    const std::shared_ptr<AsyncStore> &store() const { return m_store; }

    // ---- Life -------------------------------------------------------------------------------

    // Creates the store of the spreadsheet that `fileItem` names over the back store, makes it the
    // store that the back store serves, and starts it in the background. Called once. `files`:
    // where its local files live (automatic follows the test-run switch).
    void loadSheet(FileItem fileItem, AsyncStore::LocalFiles files = AsyncStore::LocalFiles::automatic);
    // Closes, clears (the local directory and its journal, unsent records included, go) and stops
    // the store; nothing without one. Completes when the local files are deleted, without waiting
    // for service calls under way, whose late answers then write nothing. The facade keeps the
    // stopped store.
    QCoro::Task<> stop();
    // The store's error state (the store's own object); without a store, a new one without error.
    std::shared_ptr<StoreState> getState() const;
    // Resends the oldest journal record, first dropping the failed record when `skip` is set and
    // it is still the oldest (AsyncStore::retry). Answers true; the outcome is in getState().
    // NoSpreadsheetException without a store.
    QCoro::Task<bool> retry(bool skip);

    // The spreadsheet's media store (its figures, its sync state, its has-errors flag), sharing
    // the ownership of the store; nullptr without a store.
    std::shared_ptr<BinaryAsyncStore> getBinaryAsyncStore() const;

    // ---- Structure and rows ------------------------------------------------------------------

    // The structure, waiting until the store has loaded it (StoreStoppedException once stopped).
    QCoro::Task<MetaDatas> getMetadatas();
    // The main views of the structure.
    QCoro::Task<QList<FormDescriptor>> getForms();
    // The sheet's descriptor; none when the structure lacks the sheet.
    QCoro::Task<std::optional<SheetDescriptor>> loadDescriptor(QString sheetName);
    // The sheet's cached rows, the live object; UnavailableSheetsException naming the sheet when
    // they are not loaded.
    QCoro::Task<std::shared_ptr<SheetDatas>> getDatas(QString sheetName);

    // ---- The back store, while it is available (empty lists otherwise) ------------------------

    QCoro::Task<QList<SpreadsheetInfos>> allFileList(std::optional<QString> filter = std::nullopt);
    QCoro::Task<QList<SpreadsheetInfos>> getPublicSpreadsheets(std::optional<QString> filter = std::nullopt);
    // The sheet names of the spreadsheet that the back store serves, in the service's order.
    QCoro::Task<QStringList> getSheetsNames();

    // ---- Row writes (AsyncStore's mutations part); NoSpreadsheetException without a store -------

    // A new row of the sheet from `values` (column → stored text) and the picked files (`files`,
    // by stored-column position); gives its primary key, a new RandomId when none is given. With
    // `syncMode`, also an undo entry and the journal sent at once, whose failure sets the store's
    // error state and never reaches the caller.
    QCoro::Task<QString> createDatas(QString sheetName, RawRow values, CustomFileStates files = {},
                                     bool syncMode = false);
    // A change of the given columns of the row that `values` names by its primary key.
    QCoro::Task<> modifyDatas(QString sheetName, RawRow values, CustomFileStates files = {}, bool syncMode = false);
    // Removes the row and the rows that cascade from it. With `onCancelable`, opens the cancel
    // window first (restarting it when open), calls it once the removal is journaled, and closes
    // the window when the removal fails, whose failure then passes on.
    QCoro::Task<> removeData(QString sheetName, QString key, RemoveDataOptions options = {});

    // ---- Structure writes (AsyncStore's structure writes) ---------------------------------------
    // The online-only ones (createSheet, deleteSheet and the three column changes) return at once,
    // doing nothing, while the back store is unavailable; otherwise, like updateMetadatas, they
    // fail with NoSpreadsheetException without a store. Failures of the store's operation pass on.

    // Saves the structure with an undo entry; BackStoreHttpException(401) while the back store is
    // unavailable. `baseRevision`: the "_METADATAS" revision `metadata` was built on (by default
    // the store's); StaleDataException, nothing saved, when the structure moved on since.
    QCoro::Task<> updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision = std::nullopt);
    // Creates the empty sheet that `metadata` already describes, and saves `metadata`; the base
    // revision as for updateMetadatas.
    QCoro::Task<> createSheet(QString sheetName, MetaDatas metadata,
                              std::optional<QString> baseRevision = std::nullopt);
    // Deletes the sheet with its rows and the rows that cascade from them.
    QCoro::Task<> deleteSheet(QString sheetName);
    // Inserts the stored column at `position` among the sheet's stored columns.
    QCoro::Task<> addPersistentColumn(QString sheetName, int position, PersistentColumnDescriptor column);
    // Deletes the stored column at `position` with its values.
    QCoro::Task<> deleteColumnFromSheet(QString sheetName, int position);
    // Moves the stored column at `position` one place, "left" or "right".
    QCoro::Task<> moveColumnInSheet(QString sheetName, int position, QString direction);
    // Creates the sheet with its main view and rows (a row without a key gets a new one); does
    // nothing without a store.
    QCoro::Task<> createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<RawRow> rows);

    // ---- Undo history and the cancel window of a removal ----------------------------------------

    // Empties the undo history; nothing while the back store is unavailable, or without a store.
    void clearUndoList();
    // The callback to call once when the cancel window expires; nothing without a store.
    void setCancelRemoveExpiredCallback(std::function<void()> callback);
    // Withdraws the last removal still waiting in the journal and closes the window
    // (AsyncStore::cancelLastRemove); nothing without a store.
    QCoro::Task<> cancelLastRemove();
    // Closes the window at once; the removal stays and is sent. Nothing without a store.
    void resetCancelRemoveState();

private:
    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<AsyncStore> m_store;
};

} // namespace tabulon
