#pragma once

// The list of a list page: the rows of one sheet through one view, with a search row, the table of
// rows (ListTable) and a floating button to add a row, or, on a form view that links rows, to link
// an existing one. On a form view (a context naming a parent sheet and row) a badge shows the
// parent row and turns the parent filter on and off. A tap on a row opens its form; a swipe
// uncovers its buttons: done, the sheet's contact actions, edit, and delete (with undo through the
// list's CancelRemoveController) or, when linking, unlink. Screens library.
//
// Every load goes through one request (loadRequest): the first load when the list is first shown,
// and every reload. Reloads are numbered when they start; an answer older than one already kept
// is dropped, so the newest reload wins whatever the order of the answers. A kept answer waits as
// the pending result until the next redraw shows it.
//
// The row actions and the linking write through the store's journal (sent by the sync loop), then
// reload. Another client's change that reaches the store reloads the list where it stands (live
// updates). Answers that arrive after the list is gone change nothing.

#include "model/context.h"
#include "store/front/front_store.h"
#include "views/layouts/list_row_card.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;

namespace tabulon {

class CancelRemoveController;
class ListTable;
class LiveView;
class ParentFilterBadge;

class MyCustomList : public QWidget {
    Q_OBJECT
public:
    // The load request's signature: FrontStore::loadList's.
    using LoadRequest = std::function<QCoro::Task<ListDatas>(std::optional<QString> parentSheet, int viewIndex,
                                                              QString search, Context context, LoadListOptions options)>;

    // The saved vertical offset that stands for the end of the list.
    static constexpr double kEndOffset = std::numeric_limits<double>::max();
    // The wait after the last change of the search text before it is searched.
    static constexpr std::chrono::milliseconds kSearchDelay{300};

    // The list of the view at `viewIndex` among the main views (no parent sheet) or among the
    // parent sheet's form views. Reads the edit right once, here. When the list is first shown it
    // starts the first load and, on a form view, the load of the parent's label. Never owns the
    // store.
    MyCustomList(std::shared_ptr<FrontStore> store, std::optional<QString> parentSheet, int viewIndex, Context context,
                 QWidget *parent = nullptr);
    ~MyCustomList() override;

    // The request of the parent row's label: FrontStore::getReferenceLabel's signature.
    using LabelRequest = std::function<QCoro::Task<QString>(QString sheetName, QString key)>;

    // The one load request of the list; by default the store's loadList. Tests wrap it to hold
    // answers back.
    LoadRequest loadRequest;
    // The parent label's request, asked once on a form view; by default the store's
    // getReferenceLabel.
    LabelRequest labelRequest;

    const std::shared_ptr<FrontStore> &store() const { return m_store; }
    const std::optional<QString> &parentSheet() const { return m_parentSheet; }
    int viewIndex() const { return m_viewIndex; }
    const Context &context() const { return m_context; }

    // ---- State ----------------------------------------------------------------------------

    // The search field's text, and the text of the last search that ran.
    QString searchText() const;
    const QString &lastSearchedText() const { return m_lastSearchedText; }
    // The result shown; nullptr until the first result shows. Shared: a reload replaces it, never
    // changes it.
    const std::shared_ptr<const ListDatas> &currentResult() const { return m_current; }
    // A result kept by a reload and not shown yet.
    bool hasPendingResult() const { return m_pending != nullptr; }
    // On from the first result shown.
    bool loaded() const { return m_loaded; }
    // The first load failed: its error body shows in place of the list.
    bool failed() const { return m_failed; }
    // None until set: the view's default applies until the first result shows.
    const std::optional<QString> &sortColumnName() const { return m_sortColumnName; }
    bool sortAscending() const { return m_sortAscending; }
    bool applyParentFilter() const { return m_applyParentFilter; }
    // The parent row's label, once loaded.
    const std::optional<QString> &parentLabel() const { return m_parentLabel; }
    // The user's edit right on the spreadsheet when the list was made.
    bool canEdit() const { return m_canEdit; }
    // Where the rows return after a reload; kEndOffset for the end.
    double savedOffset() const { return m_savedOffset; }
    void setSavedOffset(double offset) { m_savedOffset = offset; }
    // The rows' current vertical offset.
    int rowsOffset() const;
    bool columnsFit() const;
    bool swipeAllowed() const;
    // The removal controller: made with the list (after an undo the list reloads), attached to it
    // whenever it shows, handed to the forms it opens; finalized before a row or the new-row form
    // opens and when the list closes.
    const std::shared_ptr<CancelRemoveController> &cancelRemove() const { return m_cancelRemove; }

    // The context names a parent sheet and a parent row, neither empty.
    bool isFormView() const;
    // The view's reference column when rows can be linked to the parent row: a form view, loaded,
    // whose reference column is a stored column of the result's sheet, not mandatory and not
    // marked prevent-link-existing. Empty otherwise.
    QString linkColumn() const;

    // The row builder: what the row at `index` of the current result shows beside its cells (its
    // key, done state, buttons and swipe), for this user and mode. An empty card outside the rows.
    ListRowCard comp(int index) const;

    ListTable *table() const { return m_table; }
    QLineEdit *searchField() const { return m_searchField; }

    // ---- Operations -----------------------------------------------------------------------

    // Runs the load request with the list's search text, sort and parent filter. Its answer
    // becomes the pending result unless a newer request's answer was kept already; true when
    // kept. Fails as the request does; a failure changes nothing.
    QCoro::Task<bool> reload();
    // Shows the pending result, if any, and lays the list out (the search row, the table or the
    // empty state, the floating button). Tells redrawn().
    void redraw();
    // Runs the action, then redraws.
    void rebuild(const std::function<void()> &action = {});
    // Flips the parent filter, redraws at once, reloads and redraws again. A failed reload goes to
    // the application's error handler; the rows shown stay.
    void toggleParentFilter();
    // Sorts by the column as a header tap does: the sort column flips its direction, another
    // column sorts ascending; back to the top after the reload.
    void sortBy(const QString &column);
    // The add button: a form for a new row of the view's sheet; when it closes, whatever it gave,
    // the list reloads and ends at its last row.
    QCoro::Task<> addNew();
    // The link button: the reference dialog over the view's sheet (the rows whose link column is
    // empty, that the constraints allow); a pick writes the picked row's link column (the parent's
    // key, nothing else), then the list reloads and ends at its last row. A failure shows its
    // message in a red snack bar. Nothing without a link column or a parent key.
    QCoro::Task<> addExisting();

    // ---- Row actions (a tap on a card, a button of a swiped row) -----------------------------
    // Each acts on the record of the card tapped (comp() of its row when pressed), by its key:
    // the rows may have moved under it since. Each failure shows its message
    // (UserError::getAndLogErrorMsg) in a red snack bar for 3 s and keeps the rows shown.

    // Opens the row's form (view mode, or edit mode after closing the open rows), once the store
    // confirms the row exists; the tap first makes an announced removal final. On return the list
    // jumps to the offset it had, and reloads there.
    QCoro::Task<> openRow(ListRowCard card, bool editMode);
    // Marks the row done (today, "yyyy-MM-dd") or not done (""), in the result's done column.
    QCoro::Task<> markDone(ListRowCard card);
    // Empties the row's link column: the row leaves a filtered form view.
    QCoro::Task<> unlink(ListRowCard card);
    // Removes the row, announcing it with the undo snack bar.
    QCoro::Task<> remove(ListRowCard card);
    // Runs the contact action `action` (an index among the result's actions) on the row's value:
    // a virtual column computed afresh, else the stored text as the rows now show it. A blank
    // value does nothing here, nor a row the rows no longer show.
    QCoro::Task<> runContact(ListRowCard card, int action);

    // ---- Live updates ------------------------------------------------------------------------

    // The store's rows changed (another client's change reached it): the list reads them again
    // and redraws keeping its scroll position and its current row. Reloads do not pile up: one
    // more runs after the one under way. A list covered by another page reads them when it shows.
    void storeChanged();
    // The rows are redrawn from the pending result where they stand (offset and current row).
    void redrawInPlace();

Q_SIGNALS:
    // The list was redrawn (a state change: the rows, the sort, the badge, the buttons).
    void redrawn();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A result that a request answered, with the request's number.
    struct Answer;

    QCoro::Task<> firstLoad();
    QCoro::Task<> followStore();
    QCoro::Task<> loadParentLabel();
    QCoro::Task<> searchAfterDelay(int change);
    QCoro::Task<> searchSettled();
    // A reload kept as the latest answer redraws, and after a sort returns to the top.
    QCoro::Task<> reloadThenRedraw(bool toTop);
    // Runs the load request, numbered; the answer with its number.
    QCoro::Task<Answer> runLoadRequest();
    // Keeps the answer as the pending result unless a newer one was kept; true when kept.
    bool keep(Answer answer, bool fromReload);

    void buildContent();
    void showError(std::exception_ptr error);
    void onRowButton(const ListRowCard &card, int button);
    // A failed row action: its message in a red snack bar.
    void showFailure(std::exception_ptr error);
    // The rows' current offset becomes the saved offset.
    void saveOffset();
    void closeOpenRows();
    QCoro::Task<> writeRow(RawRow values);
    QCoro::Task<> linkPicked(FormSuggestionItem item, QString sheet, QString keyColumn, QString linkColumn,
                             QString parentKey);
    void onSearchChanged(const QString &text);
    void updateBadge();
    void updateFloatingButton();
    void placeFloatingButton();
    QString itemsText(qsizetype count) const;

    std::shared_ptr<FrontStore> m_store;
    std::optional<QString> m_parentSheet;
    int m_viewIndex = 0;
    Context m_context;

    QString m_lastSearchedText;
    // Each change of the search text has its number; only the last change's wait searches.
    int m_searchChange = 0;
    std::shared_ptr<const ListDatas> m_current;
    std::shared_ptr<const ListDatas> m_pending;
    bool m_pendingFromReload = false;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_firstLoadStarted = false;
    std::optional<QString> m_sortColumnName;
    bool m_sortAscending = true;
    bool m_applyParentFilter = true;
    std::optional<QString> m_parentLabel;
    bool m_canEdit = false;
    double m_savedOffset = 0;
    std::shared_ptr<CancelRemoveController> m_cancelRemove;
    // Registered with LiveManager for the store's changes.
    std::shared_ptr<LiveView> m_live;
    bool m_liveMissed = false;
    bool m_following = false;
    bool m_followAgain = false;
    // The number of the last request started, and of the newest answer kept.
    int m_lastRequest = 0;
    int m_keptRequest = 0;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_searchRow = nullptr;
    QLabel *m_itemCount = nullptr;
    ParentFilterBadge *m_badge = nullptr;
    QLineEdit *m_searchField = nullptr;
    ListTable *m_table = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyText = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_linkButton = nullptr;
};

} // namespace tabulon
