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

private:
    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<AsyncStore> m_store;
};

} // namespace tabulon
