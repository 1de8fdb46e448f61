#pragma once

// The data management page: one tab per sheet of the open spreadsheet, each a grid of the sheet's
// rows, with the application bar's busy notice and undo and redo buttons. Every change goes to the
// store through the runner (executeUpdate), which refuses it while the page is in its error state,
// reports its failure and reloads the grids; the data store refreshes the page after its sync
// passes through LiveManager. Screens library.
//
// Rows are named by their primary key (the model's rowKeys), never by their position among the
// store's cached rows: those change under the page when the sync pass merges other clients'
// rows. Loads are numbered and only the newest one reaches the tabs editor. While the page cannot
// write (offline, sign-in required, the store's sending failed) a banner says so and the cells are
// read only; editing resumes when the state ends.

#include "data_editor/viewer/sheet_grid_types.h"
#include "model/sheet.h"
#include "store/back/owning_store.h"
#include "ui_kit/navigator.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tabulon {

class FrontStore;
class LiveDataPage;
class PersistentColumnDescriptor;
class SheetTabsEditor;
class VirtualColumnDescriptor;

// The result of one load of the page.
struct SpreadsheetViewerDatas {
    // The structure as read at the start of the load.
    MetaDatas metadatas{};
    // One grid model per sheet loaded, in the structure's order.
    SheetList sheets{};
    // The load's number: a later load has a greater one.
    int load = 0;
    // The failure that ended the load early; the sheets completed before it are in `sheets`.
    std::exception_ptr failure{};
};

// What the runner tells its caller.
struct UpdateOutcome {
    // The update ran and succeeded (false when refused in the error state or when it failed).
    bool succeeded = false;
    // The update's result; none after a refusal or a failure.
    std::optional<QString> result{};
};

class DataRoute : public Page {
    Q_OBJECT
    Q_PROPERTY(int undoRedoCounter READ undoRedoCounter NOTIFY undoRedoCounterChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)

public:
    // The columns that each grid shows.
    static constexpr int kColumnCount = 20;
    // Rows offered below a sheet's rows.
    static constexpr int kSpareRows = 100;
    // Rows made by "Sample Data".
    static constexpr int kSampleRows = 1000;

    // Registers the page with LiveManager and empties the store's undo history; the first load
    // starts when the page is first shown. The page never owns the store.
    explicit DataRoute(std::shared_ptr<FrontStore> frontStore, QWidget *parent = nullptr);
    // LiveManager forgets the page.
    ~DataRoute() override;

    // The one mounted page; null when none.
    static DataRoute *dataRouteKey() { return s_dataRouteKey.data(); }
    // Makes the options menu's "Manage datas" push this page.
    static void registerPageFactory();

    const std::shared_ptr<FrontStore> &frontStore() const { return m_frontStore; }

    int undoRedoCounter() const { return m_undoRedoCounter; }
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    // The first load has been shown (the tabs editor exists).
    bool loaded() const { return m_editor != nullptr; }

    // ---- Loading ---------------------------------------------------------------------------

    // Loads every sheet into a new grid model.
    QCoro::Task<SpreadsheetViewerDatas> preparePage();
    // Applies one column's settings to the grid model at the grid position.
    static void setColumnConfiguration(const PersistentColumnDescriptor &column, Sheet &sheet, int position);
    static void setColumnConfiguration(const VirtualColumnDescriptor &column, Sheet &sheet, int position);
    // The live refresh (LiveManager): the error state's dialog, or a reload keeping the tab.
    QCoro::Task<> updateSpreadsheet();
    // Reloads and hands the new models over, selecting the tab `index` unless it is -1.
    QCoro::Task<> refreshGridStateAsync(int index = -1);
    // Hands the models to the tabs editor and re-reads the undo and redo buttons.
    void refreshGridState(SheetList sheets, int index);
    void _refreshUndoRedoIcons();
    // The tabs editor; std::runtime_error "Editor state not available" before the first load shows.
    SheetTabsEditor &getEditorState() const;
    // In the error state (offline, sign-in required, the store's sending failed) the page cannot
    // write: the banner says why and every cell is read only (true); otherwise the error given
    // shows in a red snack bar (false).
    bool displayErrorState(std::exception_ptr error = nullptr);
    // Reads the error state again: the banner and the cells follow it, and editing resumes when
    // it ends. Run when the page shows, when the home screen's state changes and on live refreshes.
    void updateWriteState();
    // The banner's text while the page cannot write; none otherwise.
    const std::optional<QString> &writeBlocked() const { return m_writeBlocked; }
    QLabel *writeBlockedBanner() const { return m_writeBlockedBanner; }
    // The message of the error state; none outside it.
    std::optional<QString> errorStateMessage() const;

    // ---- The runner and the callbacks -----------------------------------------------------

    using Update = std::function<QCoro::Task<std::optional<QString>>()>;
    QCoro::Task<UpdateOutcome> executeUpdate(Update update, bool dataOnly = false);

    // Fails with AlreadyShownFailure unless the value was written.
    QCoro::Task<std::optional<QString>> onCellChanged(SheetList sheets, std::shared_ptr<Sheet> sheet, int row,
                                                      int column, QString text, std::optional<CustomFileState> file,
                                                      GridCompletion done);
    // Removes the record the row menu was opened on, by its key; a record deleted meanwhile is
    // left alone, and the user told so. Fails with AlreadyShownFailure unless it was removed.
    QCoro::Task<> onRowRemoved(SheetList sheets, std::shared_ptr<Sheet> sheet, HeaderTarget row, GridCompletion done);
    // Fails with AlreadyShownFailure unless the rows were added.
    QCoro::Task<> onLoadSampleData(std::shared_ptr<Sheet> sheet);
    // Fails with AlreadyShownFailure unless the rows were removed.
    QCoro::Task<> onClearSheet(std::shared_ptr<Sheet> sheet);
    // The width dragged in the grid, saved in the column's descriptor (data only: no reload).
    // Fails with AlreadyShownFailure unless it was saved.
    QCoro::Task<> onColumnWidthChanged(std::shared_ptr<Sheet> sheet, int column, double width);
    QCoro::Task<> undo();
    QCoro::Task<> redo();

    // The rows "Sample Data" adds to the sheet with these stored columns, drawing from `random`.
    static QList<RawRow> sampleRows(const PersistentColumns &columns, QRandomGenerator &random);
    // The generator of the sample numbers (tests seed it).
    QRandomGenerator &random() { return m_random; }

    // Tests: awaited by a load after each sheet's read, with the load's number and the sheet's
    // name; its failure is the read's.
    std::function<QCoro::Task<>(int, QString)> afterReadForTesting;

Q_SIGNALS:
    void undoRedoCounterChanged(int counter);
    void busyChanged(bool busy);
    // A load's models reached the tabs editor.
    void sheetsShown(int load);
    // The page became unable to write, or able again.
    void writeBlockedChanged(bool blocked);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> firstLoad();
    // Builds the tabs editor over the first load's sheets.
    void showEditor(const SheetList &sheets);
    // Hands a load's models over unless a later load has been handed over; true when handed.
    bool handOver(const SpreadsheetViewerDatas &datas, int index);
    void readUndoRedo();

    QCoro::Task<std::optional<QString>> changeCell(std::shared_ptr<Sheet> sheet, int row, int column, QString text,
                                                   std::optional<CustomFileState> file, GridCompletion done);
    QCoro::Task<std::optional<QString>> removeRow(QString sheetName, HeaderTarget row);
    QCoro::Task<std::optional<QString>> addSampleRows(std::shared_ptr<Sheet> sheet);
    QCoro::Task<std::optional<QString>> clearRows(std::shared_ptr<Sheet> sheet);
    QCoro::Task<std::optional<QString>> saveColumnWidth(QString sheetName, QString columnName, double width);
    QCoro::Task<std::optional<QString>> undoOrRedo(bool redo);

    static QPointer<DataRoute> s_dataRouteKey;

    std::shared_ptr<FrontStore> m_frontStore;
    std::shared_ptr<LiveDataPage> m_liveKey;
    int m_undoRedoCounter = 0;
    bool m_busy = false;
    int m_lastLoad = 0;
    int m_shownLoad = 0;
    std::optional<QString> m_writeBlocked;
    // Runners started so far, and how many had started when the last failure was shown: only a
    // change begun after that failure mends it.
    quint64 m_updatesStarted = 0;
    quint64 m_failureShownAfter = 0;
    bool m_firstLoadStarted = false;
    QRandomGenerator m_random{QRandomGenerator::securelySeeded()};

    QLabel *m_writeBlockedBanner = nullptr;
    QStackedWidget *m_stack = nullptr;
    SheetTabsEditor *m_editor = nullptr;
    QLabel *m_busyNotice = nullptr;
    QToolButton *m_undoButton = nullptr;
    QToolButton *m_redoButton = nullptr;
};

} // namespace tabulon
