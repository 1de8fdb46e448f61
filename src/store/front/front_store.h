#pragma once

// The facade over one open spreadsheet that every screen uses, or, without a spreadsheet, the
// account-wide facade that serves the search, opening and creation of spreadsheets.
//
// It holds the spreadsheet's back store (shared with the shell) and the store it creates for the
// spreadsheet (none for the account-wide facade). Every operation that needs the store fails,
// without one, with NoSpreadsheetException. The tasks it returns keep what they use alive: the
// shell may drop the facade while one runs.

#include "model/form_descriptor.h"
#include "store/async/local_files.h"
#include "store/async/media_format.h"
#include "store/custom_file_state.h"
#include "store/sheet_import_mode.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tabulon {

class AsyncMutex;
class AsyncStore;
class BinaryAsyncStore;
class CloudBackStore;
class StoreApi;
struct DatasStats;
namespace front_parts {
struct ListRequest;
}
class Context;
class Expression;
class PersistentColumnDescriptor;
class SheetDatas;
class TransferProgress;
class TypedValue;
class Variables;
struct ColumnPlace;
struct DatasRow;
struct FileItem;
struct FormSuggestionItem;
struct ListDatas;
struct MetaDatas;
struct MetaDatasCache;
struct SheetDescriptor;
struct SpreadsheetInfos;
struct StoreState;

// A row's other reference values by column name, as the constraint engine takes them.
using OtherReferenceValues = QHash<QString, QString>;

// A row as column → stored text, as the store declares it.
using RawRow = OrderedMap<QString, QString>;

// The named arguments of FrontStore::loadList. An aggregate: name it before the co_await
// expression that uses it (g++ 12 destroys a brace-initialised temporary there twice).
struct LoadListOptions {
    // Keep only the rows that refer to the parent record, for a form view listed in its parent.
    bool applyParentFilter = true;
    // The view to use instead of the one the index selects.
    std::optional<FormDescriptor> overrideForm{};
    bool sort = false;
    // The direction of `sortColumnName`, or of the view's first column when the view sorts on no
    // column of its own.
    bool sortAscending = true;
    // Sort on this column instead of the view's.
    std::optional<QString> sortColumnName{};
};

// The named arguments of FrontStore::loadForm (an aggregate, as LoadListOptions).
struct LoadFormOptions {
    // Column name → text: values of a new row, imposed on the form.
    OrderedMap<QString, QString> initialValues{};
    // A key that no row has fails instead of giving an empty form.
    bool mustExist = false;
};

// Where a reference field stands, for FrontStore::getSuggestions (an aggregate, as
// LoadListOptions). Every part is optional.
struct SuggestionSource {
    // The sheet of the row being edited.
    std::optional<QString> sourceSheet{};
    // The reference column being filled.
    std::optional<QString> sourceColumn{};
    // The primary key of the row being edited.
    std::optional<QString> sourceRowKey{};
    // The row's other reference values (column name → key).
    std::optional<OtherReferenceValues> otherValues{};
    // A reference column of the target sheet that would receive `parentKey`.
    std::optional<QString> linkColumn{};
    // The primary key of the parent record to link the candidate to.
    std::optional<QString> parentKey{};
};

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
    // Held by every edit of this spreadsheet's structure that reads the structure, changes a copy
    // and saves it (the structure edit operations, the sheet editor's save), from its refresh to
    // the end of its save: such edits run one after the other and none saves over another's.
    const std::shared_ptr<AsyncMutex> &structureLock() const { return m_structureLock; }

    // ---- Life -------------------------------------------------------------------------------

    // Creates the store of the spreadsheet that `fileItem` names over the back store, makes it the
    // store that the back store serves, and starts it in the background. Called once. `files`:
    // where its local files live (automatic follows the test-run switch).
    void loadSheet(FileItem fileItem, LocalFiles files = LocalFiles::automatic);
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
    // Whether loadSheet gave the facade a store; never for the account-wide facade.
    bool hasStore() const { return m_store != nullptr; }
    // The identifier of the spreadsheet the store holds; empty without a store.
    QString spreadsheetId() const;
    // What the live manager names this spreadsheet's changes by (ScreenLiveView's source); nullptr
    // without a store.
    const void *liveSource() const { return m_store.get(); }
    // The store as cell values read it (UIValue::StoreRef); empty without a store.
    std::weak_ptr<StoreApi> valueStore() const;
    // Stops the store's loops and leaves its local files (a facade that replaces this one goes on
    // over them); nothing without a store.
    void stopLoops();

    // ---- Unsent changes, figures, refresh; NoSpreadsheetException without a store ------------

    // Whether the journal holds changes not yet sent.
    QCoro::Task<bool> hasUpdates();
    // Sends the journal's changes now; a failure reaches the caller, the store keeping its error.
    QCoro::Task<> synchronizeDatas();
    // The figures of the store's rows and journal.
    QCoro::Task<DatasStats> readDatasStats();
    // Clears the store's error state; nothing without a store.
    void clearErrorState();
    // Reads the spreadsheet's summary from the service and refreshes what changed there.
    QCoro::Task<> checkAndRefresh();

    // ---- Structure and rows ------------------------------------------------------------------

    // The structure, waiting until the store has loaded it (StoreStoppedException once stopped).
    QCoro::Task<MetaDatas> getMetadatas();
    // The same with the "_METADATAS" revision it was read at (empty when read from the local
    // copy): the base revision of an edit that saves a changed copy of it.
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> getMetadatasWithRevision();
    // The main views of the structure.
    QCoro::Task<QList<FormDescriptor>> getForms();
    // The sheet's descriptor; none when the structure lacks the sheet.
    QCoro::Task<std::optional<SheetDescriptor>> loadDescriptor(QString sheetName);
    // The sheet's cached rows, the live object; UnavailableSheetsException naming the sheet when
    // they are not loaded.
    QCoro::Task<std::shared_ptr<SheetDatas>> getDatas(QString sheetName);

    // ---- Lists and expressions ----------------------------------------------------------------
    // Each fails with NoSpreadsheetException on the account-wide facade.

    // The rows of a sheet through a view, filtered by the view's condition (a condition that does
    // not parse is logged as "Condition : incorrect syntax." and lists every row; a row whose
    // evaluation fails is left out), matched against the search words, and sorted when asked.
    // `sheetName` none: `index` selects among the main views; else among that sheet's form views,
    // and -1 selects the sheet's view of all its columns. StoreViewException for an index that
    // selects no view; UnavailableSheetsException when the caches are not ready in time. Writes
    // the listed rows' computed virtual values into the sheet's cache. Yields to the event loop on
    // long lists.
    QCoro::Task<ListDatas> loadList(std::optional<QString> sheetName, int index, QString search, Context context,
                                    LoadListOptions options = {});
    // The same, asked as the list page and the data page's grid ask it (front_store_parts.h).
    QCoro::Task<ListDatas> loadList(front_parts::ListRequest request);
    // Every sheet, in structure order, through its view of all columns: one line per cached row,
    // in the cached rows' order, so that a line and the cached row at its index are the same row.
    QCoro::Task<OrderedMap<QString, ListDatas>> loadListForEdition();
    // The rows whose primary-key text is exactly `primaryKey` (no parsing, so any key works),
    // their virtual columns computed into the sheet's cache; the view reported is the single-row
    // view whose condition reads <key column> = '<key, quotes doubled>'.
    QCoro::Task<ListDatas> loadListForSingleRow(QString sheetName, QString primaryKey);

    // The variables of row `rowIndex` of `datas` (0 ≤ rowIndex < rows), the sheet named
    // `sheetName`: its stored texts, its columns, the store, the sheet, and its cached computed
    // values. Never suspends.
    Variables prepareVariables(std::shared_ptr<SheetDatas> datas, const QString &sheetName, int rowIndex);
    // Evaluates on `variables`, with the context's parent record added to them. An unloaded sheet
    // is logged ("Condition : " and the failure) and gives nothing; other failures pass on.
    TypedValue evalExpressionAst(Expression &expression, Variables &variables, const Context &context);
    // Parses (through the shared cache of parse trees) and evaluates as evalExpressionAst. A
    // syntax error is logged ("Condition : incorrect syntax.") and gives nothing; other failures,
    // an unknown function included, pass on.
    TypedValue evalExpression(const QString &expression, Variables &variables, const Context &context);

    // ---- Forms, references and suggestions ---------------------------------------------------
    // Each fails with NoSpreadsheetException on the account-wide facade; none writes.

    // One row for a record form. With a key: copies of its values (StoreRecordException for a key
    // that no row has when `mustExist`, else empty values). Without one, a new row: references to
    // the context's sheet preset to its record, then the non-empty initial values. Fixed columns:
    // the one reference column to the context's sheet (when exactly one), then the keys of the
    // non-empty initial values. UnavailableSheetsException when the sheet is not loaded.
    QCoro::Task<DatasRow> loadForm(QString sheetName, std::optional<QString> primaryKey, Context context,
                                   LoadFormOptions options = {});
    // The label of the row with that key (ReferenceLabels::labelOf): "" for an empty key, "-"
    // for what is not available. Never fails for unavailable data.
    QCoro::Task<QString> getReferenceLabel(QString sheetName, QString key);
    // The candidate rows of a reference field to `targetSheet`, in ascending order of its first
    // label column (or of its key column): without the rows whose key is empty, that the pairing
    // constraints of the source column reject, whose key another row already holds under a unique
    // constraint with the source column, or, given a link column, that already hold a value there
    // or whose pairing for it rejects the parent key. Empty for a sheet the structure lacks.
    QCoro::Task<QList<FormSuggestionItem>> getSuggestions(QString targetSheet, SuggestionSource source = {});
    // The columns of the unique constraints that the values (column name → text) would break
    // against another row than `primaryKey`'s; constraints with an empty member are skipped.
    QCoro::Task<QSet<QString>> uniqueViolationColumns(QString sheetName, QHash<QString, QString> values,
                                                     std::optional<QString> primaryKey);
    // True for an empty candidate key, for a column that the pairing rules leave free, or when the
    // candidate meets the pairing with the row's other reference values.
    QCoro::Task<bool> isReferenceCompatible(QString sheetName, QString column, QString candidateKey,
                                            OtherReferenceValues otherValues);
    // The values (column of the referenced sheet → key) that a new row of the referenced sheet
    // needs to meet the one-step pairing constraints of `column`.
    QCoro::Task<OrderedMap<QString, QString>> seedValuesForNewReference(QString sheetName, QString column,
                                                                         OtherReferenceValues otherValues);

    // The bytes of a picture or document cell: a media reference, or a local file that waits for
    // upload. None for a missing or empty reference, on the account-wide facade, and when no
    // source has the file (AsyncStore::getMedia; `format` thumbnail asks for the thumbnail first,
    // `externalContent` lets the service be asked). Each attempt counts one file request; while
    // the home screen switches spreadsheets, a first attempt that finds nothing is tried once
    // more 5 seconds later. Never fails.
    QCoro::Task<std::optional<QByteArray>> loadFile(std::optional<QString> reference, bool externalContent = true,
                                                    std::optional<PictureFormat> format = std::nullopt);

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
    // The column changes name their columns: a position would shift under columns that other
    // clients insert or remove meanwhile. StoreColumnException, nothing sent, for a column the
    // sheet no longer has.
    // Inserts the stored column right before or right after its neighbour.
    QCoro::Task<> addPersistentColumn(QString sheetName, ColumnPlace place, PersistentColumnDescriptor column);
    // Deletes the stored column with its values.
    QCoro::Task<> deleteColumnFromSheet(QString sheetName, QString columnName);
    // Moves the stored column one place, "left" or "right".
    QCoro::Task<> moveColumnInSheet(QString sheetName, QString columnName, QString direction);
    // Creates the sheet with its main view and rows (a row without a key gets a new one); does
    // nothing without a store.
    QCoro::Task<> createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<RawRow> rows, std::shared_ptr<TransferProgress> progress = nullptr);
    // The same with each row a list in the order of the sheet's columns (an empty key gets one).
    QCoro::Task<> createSheetWithLists(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<QStringList> rows, std::shared_ptr<TransferProgress> progress = nullptr);

    // ---- Batch writes, import, export, PDF (AsyncStore's batch writes) --------------------------
    // Without a store each fails with NoSpreadsheetException, except the import, which does
    // nothing. Failures of the store's operation pass on.

    // Appends the rows in one batch (a row without a key gets a new one); nothing while the back
    // store is unavailable.
    QCoro::Task<> createBatchDatas(QString sheetName, QList<RawRow> rows);
    // Removes every row of the sheet with their cascades; nothing while the back store is
    // unavailable.
    QCoro::Task<> removeDataBatch(QString sheetName);
    // Imports the archive's rows into the sheet, added or replacing its rows.
    QCoro::Task<> importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode, std::shared_ptr<TransferProgress> progress = nullptr);
    // The sheet with its media as an archive.
    QCoro::Task<QByteArray> exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress = nullptr);
    // The sheet's PDF from the report's HTML.
    QCoro::Task<QByteArray> generateSheetPdf(QString sheetName, QString html);

    // ---- Undo history and the cancel window of a removal ----------------------------------------

    // Whether an applied entry can be undone / a later one redone; false while the back store is
    // unavailable or without a store.
    bool canUndo() const;
    bool canRedo() const;
    // Undoes / redoes one entry on the service (AsyncStore::undo, redo), failures reaching the
    // caller; nothing while the back store is unavailable, NoSpreadsheetException without a store.
    QCoro::Task<> undo();
    QCoro::Task<> redo();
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
    // The tests reach the inner store through this accessor (tests/store/front/front_store_access.h).
    friend struct FrontStoreAccess;

    // The spreadsheet's store; nullptr before loadSheet and for the account-wide facade.
    const std::shared_ptr<AsyncStore> &store() const { return m_store; }

    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<AsyncStore> m_store;
    std::shared_ptr<AsyncMutex> m_structureLock;
};

} // namespace tabulon
