/*
 * Shows the rows of one view in a stack of progress bar, content and error page, with coroutines
 * doing the waiting. A load goes through runLoadRequest, which numbers it, then keep, which makes
 * the answer pending, then redraw, which makes it current and lays the widgets out. Row actions
 * write to the store first, then take the same path. A coroutine that uses the list after a
 * co_await tests a QPointer to it first. The load paths share m_savedOffset: it must be set before
 * redraw, which jumps there only for an answer that came from a reload.
 */
#include "views/my_custom_list.h"

#include "store/front/datas_row.h"
#include "store/front/list_datas.h"
#include "ui_kit/elided_label.h"
#include "ui_kit/theme_styles.h"
#include "widgets/reference/reference_dialog.h"
#include "l10n/app_localizations.h"
#include "widgets/form_route_factory.h"
#include "model/user_error.h"
#include "store/front/front_store_parts.h"
#include "store/live_manager.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "widgets/action_launcher.h"
#include "widgets/cancel_remove_controller.h"
#include "views/layouts/list_row_swipe.h"
#include "views/layouts/list_table.h"
#include "views/layouts/table_layout_methods.h"
#include "views/parent_filter_badge.h"
#include "widgets/home_state.h"

#include <QDate>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kSearchRowHeight = 48;
constexpr int kSearchFieldWidth = 150;
constexpr int kSearchFieldHeight = 32;
constexpr int kSearchTextSize = 12;
constexpr int kSearchIconSize = 16;
constexpr int kCountTextSize = 12;
constexpr int kEmptyIconSize = 64;
constexpr int kEmptyGap = 16;
constexpr int kEmptyTextSize = 18;
constexpr int kFloatingButtonSize = 56;
constexpr int kFloatingIconSize = 30;
constexpr int kFloatingMargin = 16;
constexpr std::chrono::seconds kFailureDuration{3};

// Starts from the widget's own font, so the family and style carry over and only the pixel size
// and weight change.
QFont fontOf(const QWidget *widget, int pixelSize, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// `look` is AccentDisc or AccentRingDisc.
QToolButton *floatingButton(const char *name, const char *icon, QRgb iconColor, Look look, const QString &tip,
                            QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(kFloatingButtonSize, kFloatingButtonSize);
    button->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(iconColor), kFloatingIconSize)));
    button->setIconSize(QSize(kFloatingIconSize, kFloatingIconSize));
    button->setToolTip(tip);
    // The button has an icon and no text, so the tip also serves as the name a screen reader
    // speaks.
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, look);
    setRound(button, kFloatingButtonSize);
    // Hidden until updateFloatingButton has a result from which to choose between the two buttons.
    button->hide();
    return button;
}

// The list's after-undo task: the rows reloaded and redrawn where they stand. Its failure reaches
// the controller, which shows it.
QCoro::Task<> reloadAfterUndo(QPointer<MyCustomList> list)
{
    if (!list)
        co_return;
    // False means that a newer answer was kept already or that the list is gone. The redraw is
    // then left to the caller that kept the newer answer.
    const bool kept = co_await list->reload();
    if (list && kept)
        list->redraw();
}

} // namespace

// Pairs a result with the number its request drew at the start, so that keep compares answers by
// when they were asked for, not by when they arrived.
struct MyCustomList::Answer {
    int number = 0;
    ListDatas result;
};

// Builds the widgets and registers for live updates but loads nothing: showEvent starts the loads.
// Until then loadRequest and labelRequest can still be replaced without a request having run.
MyCustomList::MyCustomList(std::shared_ptr<FrontStore> store, std::optional<QString> parentSheet, int viewIndex,
                           Context context, QWidget *parent)
    : QWidget(parent)
    , m_store(std::move(store))
    , m_parentSheet(std::move(parentSheet))
    , m_viewIndex(viewIndex)
    , m_context(std::move(context))
    , m_canEdit(HomeState::userHasRole(QStringLiteral("EDIT")))
{
    setObjectName(QStringLiteral("myCustomList"));
    // The function holds its own shared pointer to the store and not the list, so a copy of it can
    // finish a request after the list is destroyed.
    loadRequest = [store = m_store](std::optional<QString> sheet, int index, QString search, Context where,
                                    LoadListOptions options) {
        // The page only reads its lines: they share the cached cells rather than copy each row.
        front_parts::ListRequest request;
        request.sheetName = std::move(sheet);
        request.index = index;
        request.search = std::move(search);
        request.context = std::move(where);
        request.options = std::move(options);
        request.sharesCells = true;
        return store->loadList(std::move(request));
    };
    labelRequest = [store = m_store](QString sheetName, QString key) {
        return store->getReferenceLabel(std::move(sheetName), std::move(key));
    };

    m_stack = new QStackedLayout(this);
    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("listProgress"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    auto *bar = new QProgressBar(m_progress);
    // A range from 0 to 0 makes Qt draw a busy bar without a percentage, as the length of a load
    // is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_stack->addWidget(m_progress);
    // Must run before the lines below: updateBadge and the search connection use widgets that it
    // creates.
    buildContent();
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_progress);
    // The undo task gets a QPointer because the controller is shared with the forms the list opens
    // and can outlive the list. It then finds an empty pointer and does nothing.
    m_cancelRemove = CancelRemoveController::create(
        m_store, [list = QPointer<MyCustomList>(this)] { return reloadAfterUndo(list); });
    updateBadge();
    connect(m_searchField, &QLineEdit::textChanged, this, &MyCustomList::onSearchChanged);
    // Without a store behind the front there is nothing to listen to, and m_live stays empty.
    if (m_store && m_store->hasStore()) {
        m_live = std::make_shared<ScreenLiveView<MyCustomList>>(this, m_store->liveSource());
        LiveManager::instance().addView(m_live);
    }
}

MyCustomList::~MyCustomList()
{
    // Closing the list makes an announced removal final.
    m_cancelRemove->finalize();
}

// Creates the widgets once and without data; redraw fills them. The search row, table and empty
// state share a vertical layout, while the two floating buttons are direct children of the list,
// outside any layout, and are placed by hand.
void MyCustomList::buildContent()
{
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("listContent"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The search row: the count and, on a form view, the badge; the search field on the right.
    m_searchRow = new QWidget(m_content);
    m_searchRow->setObjectName(QStringLiteral("listSearchRow"));
    m_searchRow->setFixedHeight(kSearchRowHeight);
    applyTopBarDecoration(m_searchRow);
    auto *row = new QHBoxLayout(m_searchRow);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    m_itemCount = new ElidedLabel(QString(), m_searchRow);
    m_itemCount->setObjectName(QStringLiteral("listItemCount"));
    m_itemCount->setFont(fontOf(m_itemCount, kCountTextSize, QFont::Medium));
    QPalette ink = m_itemCount->palette();
    ink.setColor(QPalette::WindowText, QColor::fromRgba(topTextColor));
    m_itemCount->setPalette(ink);
    row->addWidget(m_itemCount);
    m_badge = new ParentFilterBadge(m_searchRow);
    // The context does not change after construction, so whether the badge shows is settled here
    // once. Later calls change only its text and state.
    m_badge->setVisible(isFormView());
    m_badge->setToolTip(tr2("Only the items of this record", "Seulement les éléments de cet enregistrement"));
    connect(m_badge, &ParentFilterBadge::clicked, this, &MyCustomList::toggleParentFilter);
    row->addWidget(m_badge);
    row->addStretch(1);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("listSearchField"));
    // A maximum and a minimum rather than a fixed width let the field shrink from 150 to 60 pixels
    // in a narrow row.
    m_searchField->setMaximumSize(kSearchFieldWidth, kSearchFieldHeight);
    m_searchField->setMinimumWidth(60);
    m_searchField->setFont(fontOf(m_searchField, kSearchTextSize, QFont::Normal));
    m_searchField->setPlaceholderText(tr2("Search...", "Recherche..."));
    m_searchField->setAccessibleName(m_searchField->placeholderText());
    m_searchField->addAction(QIcon(lineIcon(line_icons::search, QColor::fromRgba(topTextColor), kSearchIconSize)),
                             QLineEdit::LeadingPosition);
    setLook(m_searchField, Look::ListSearchField);
    row->addWidget(m_searchField);
    layout->addWidget(m_searchRow);

    m_table = new ListTable(m_content);
    m_table->setFileStore(m_store);
    // The table asks for cards through this callback, so a card is built from the result current
    // at that moment and not from one stored here.
    m_table->setRowCards([this](int index) { return comp(index); });
    connect(m_table, &ListTable::titleTapped, this, &MyCustomList::sortBy);
    // openRow takes the card by value: the coroutine keeps its own copy, as the signal's reference
    // may not last until it resumes.
    connect(m_table, &ListTable::rowTapped, this, [this](const ListRowCard &card) { spawn(openRow(card, false)); });
    connect(m_table, &ListTable::rowButtonTapped, this, &MyCustomList::onRowButton);
    layout->addWidget(m_table, 1);

    // Shown in place of the rows when the result has none, under the header row.
    m_emptyState = new QWidget(m_content);
    m_emptyState->setObjectName(QStringLiteral("listEmptyState"));
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(kEmptyGap);
    empty->addStretch(1);
    m_emptyIcon = new QLabel(m_emptyState);
    m_emptyIcon->setObjectName(QStringLiteral("listEmptyIcon"));
    empty->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    m_emptyText = new QLabel(m_emptyState);
    m_emptyText->setObjectName(QStringLiteral("listEmptyText"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setFont(fontOf(m_emptyText, kEmptyTextSize, QFont::Medium));
    setTextStyle(m_emptyText, LabelStyle{material::grey});
    empty->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_emptyState->hide();
    layout->addWidget(m_emptyState, 1);

    m_addButton = floatingButton("listAddButton", line_icons::add, material::white, Look::AccentDisc, tr2("Add", "Ajouter"), this);
    connect(m_addButton, &QToolButton::clicked, this, [this] { spawn(addNew()); });
    m_linkButton = floatingButton("listLinkButton", line_icons::linkAdd, hightLightColor, Look::AccentRingDisc,
                                  tr2("Link an existing item", "Lier un élément existant"), this);
    connect(m_linkButton, &QToolButton::clicked, this, [this] { spawn(addExisting()); });
}

// ---------------------------------------------------------------------------------------------
// State

QString MyCustomList::searchText() const
{
    return m_searchField->text();
}

int MyCustomList::rowsOffset() const
{
    return m_table->rowsOffset();
}

bool MyCustomList::columnsFit() const
{
    return m_table->columnsFit();
}

bool MyCustomList::swipeAllowed() const
{
    return m_table->swipeAllowed();
}

bool MyCustomList::isFormView() const
{
    // Both values are tested for absence and for emptiness, so code that runs after a true answer
    // may dereference them, as updateBadge and loadParentLabel do.
    return m_context.sheetName && !m_context.sheetName->isEmpty() && m_context.sheetItemId
           && !m_context.sheetItemId->isEmpty();
}

QString MyCustomList::linkColumn() const
{
    // The view's reference column is known only from a shown result. Before the first redraw the
    // answer is therefore empty, which callers read as no linking.
    if (!isFormView() || !m_loaded || !m_current)
        return {};
    const QString &column = m_current->view.refCol;
    if (column.isEmpty())
        return {};
    const auto stored = m_current->columns.find(column);
    // The find fails for a reference column that the result does not store. A mandatory column is
    // refused as well, since unlink works by writing an empty string into it.
    if (stored == m_current->columns.end() || stored->second.mandatory || stored->second.preventLinkExisting)
        return {};
    return column;
}

QString MyCustomList::itemsText(qsizetype count) const
{
    if (const AppLocalizations *localizations = AppLocalizations::of())
        return localizations->totalItems(count);
    // Used when no localizations are in force. The English texts are looked up at the first need
    // and kept for the rest of the run.
    static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringLiteral("en"));
    return english->totalItems(count);
}

// ---------------------------------------------------------------------------------------------
// Loading

bool MyCustomList::event(QEvent *event)
{
    // Announcements go to the snack bar of the window the list stands in.
    if (event->type() == QEvent::ParentChange && m_cancelRemove)
        m_cancelRemove->attach(this);
    // The base class must still see the event: its handler is what calls showEvent and
    // resizeEvent.
    return QWidget::event(event);
}

void MyCustomList::storeChanged()
{
    // The first load shows the rows as they are when it reads them.
    if (!m_loaded || m_failed)
        return;
    // Covered by another page: the rows are read again when the list shows.
    if (!isVisible()) {
        m_liveMissed = true;
        return;
    }
    // However many changes arrive during one reload, they set the same flag. Three changes during
    // a reload lead to one further reload, not three.
    if (m_following) {
        m_followAgain = true;
        return;
    }
    spawn(followStore());
}

QCoro::Task<> MyCustomList::followStore()
{
    const QPointer<MyCustomList> self(this);
    // Set before the first co_await, so a change that arrives while the reload waits finds it on
    // and does not start a second loop.
    m_following = true;
    do {
        // Cleared before the reload rather than after it. A change during the wait may have come
        // too late for that answer, and it sets the flag again for another pass.
        m_followAgain = false;
        bool kept = false;
        // A failure is logged and the rows shown stay. Catching it here also lets the loop reach
        // its end and clear m_following, without which later changes would only set the flag and
        // never reload.
        try {
            kept = co_await reload();
        } catch (...) {
            Logger::error(QStringLiteral("List live update: ") + Logger::describe(std::current_exception()));
        }
        // This test must come before the loop condition, which reads a member of the list.
        if (!self)
            co_return;
        if (kept)
            redrawInPlace();
    } while (m_followAgain);
    m_following = false;
}

void MyCustomList::redrawInPlace()
{
    // Read when the rows change, not when the reload started: the user may have scrolled since.
    const std::optional<QString> current = m_table->currentRowKey();
    // redraw returns to m_savedOffset, so the offset of this moment has to be stored there first.
    saveOffset();
    redraw();
    // The current row is found again by key, not by index: rows above it may have been added,
    // removed or reordered.
    if (current)
        m_table->setCurrentRowKey(*current);
}

void MyCustomList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is cleared as it is read, so one reload on showing covers all the changes missed
    // while the list was hidden.
    if (std::exchange(m_liveMissed, false))
        storeChanged();
    m_cancelRemove->attach(this);
    // The list's loads start once it is in its window, as the page shows.
    if (!m_firstLoadStarted) {
        // A list that is covered and shown again gets another show event; the flag keeps it from
        // loading from scratch each time.
        m_firstLoadStarted = true;
        if (isFormView())
            spawn(loadParentLabel());
        spawn(firstLoad());
    }
}

// Takes the search text, sort and parent filter as they are when the request starts. A change made
// during the wait affects the next request only. Nothing of the list is touched after the
// co_await, so no QPointer is needed here.
QCoro::Task<MyCustomList::Answer> MyCustomList::runLoadRequest()
{
    Answer answer;
    // Counted up before use, so the first request is number 1, above the 0 with which
    // m_keptRequest starts.
    answer.number = ++m_lastRequest;
    LoadListOptions options;
    options.sort = true;
    options.sortColumnName = m_sortColumnName;
    options.sortAscending = m_sortAscending;
    options.applyParentFilter = m_applyParentFilter;
    // Copies: the list may be gone when the request answers.
    const LoadRequest request = loadRequest;
    answer.result = co_await request(m_parentSheet, m_viewIndex, m_lastSearchedText, m_context, options);
    co_return answer;
}

bool MyCustomList::keep(Answer answer, bool fromReload)
{
    // Say requests 4 and 5 are both under way. If 5 answers first, m_keptRequest becomes 5, and 4
    // is dropped when it arrives because 4 < 5. If 4 answers first it is kept, and 5 then replaces
    // it, even if 4 was never shown.
    if (answer.number < m_keptRequest) {
        Logger::debug(QStringLiteral("List answer %1 dropped: answer %2 is newer").arg(answer.number).arg(m_keptRequest));
        return false;
    }
    m_keptRequest = answer.number;
    // m_current is left alone: the rows on screen change only in redraw. A coroutine still holding
    // the earlier result is not affected either, since results are shared as const.
    m_pending = std::make_shared<const ListDatas>(std::move(answer.result));
    m_pendingFromReload = fromReload;
    return true;
}

QCoro::Task<> MyCustomList::firstLoad()
{
    const QPointer<MyCustomList> self(this);
    // The answer and the failure both leave the try block as values, so one test of self covers
    // the two outcomes.
    std::optional<Answer> answer;
    std::exception_ptr failure;
    try {
        answer = co_await runLoadRequest();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        showError(failure);
        co_return;
    }
    // Passing false tells redraw not to jump to the saved offset. If a later reload has answered
    // already, this answer is dropped and nothing is drawn.
    if (keep(std::move(*answer), false))
        redraw();
}

QCoro::Task<bool> MyCustomList::reload()
{
    const QPointer<MyCustomList> self(this);
    Answer answer = co_await runLoadRequest();
    if (!self)
        co_return false;
    // The answer is only pending after this: the caller has to call redraw to show it. The true
    // makes that redraw return to m_savedOffset.
    co_return keep(std::move(answer), true);
}

QCoro::Task<> MyCustomList::loadParentLabel()
{
    const QPointer<MyCustomList> self(this);
    // A copy, because the function must last through the wait even if the list is destroyed.
    const LabelRequest request = labelRequest;
    QString label;
    try {
        label = co_await request(*m_context.sheetName, *m_context.sheetItemId);
    } catch (const std::exception &error) {
        // The badge keeps the key.
        Logger::debug(QStringLiteral("Parent label not loaded: ") + QString::fromStdString(error.what()));
        co_return;
    }
    if (!self)
        co_return;
    m_parentLabel = label;
    // This may run before the first rows have come. Only the badge changes then, and the progress
    // bar stays because there is no current result.
    redraw();
}

void MyCustomList::showError(std::exception_ptr error)
{
    // Nothing sets this back, so the error page stays: redraw skips the layout and storeChanged
    // ignores changes. It must be set before updateFloatingButton, which reads it to hide both
    // buttons.
    m_failed = true;
    QWidget *body = UserError::buildErrorPage(error, std::nullopt, this);
    m_stack->addWidget(body);
    m_stack->setCurrentWidget(body);
    updateFloatingButton();
    Q_EMIT redrawn();
}

// ---------------------------------------------------------------------------------------------
// Showing a result

void MyCustomList::redraw()
{
    bool fromReload = false;
    // A pending result is taken once. Without one, as when the sort arrow or the badge changes
    // ahead of a reload, the same rows are laid out again and no jump follows.
    if (m_pending) {
        m_current = std::exchange(m_pending, nullptr);
        fromReload = m_pendingFromReload;
        m_loaded = true;
    }
    updateBadge();
    if (m_current && !m_failed) {
        const FormDescriptor &view = m_current->view;
        // The default that the store applied, so that the arrow matches the order shown.
        if (!m_sortColumnName) {
            // Reached while no column has been chosen by a header tap. A view without a sort
            // column falls back to its first column, ascending because m_sortAscending starts
            // true. Once stored, the name goes into later requests.
            if (!view.sortColumn.isEmpty()) {
                m_sortColumnName = view.sortColumn;
                m_sortAscending = view.sortAscending;
            } else if (!view.columns.isEmpty()) {
                m_sortColumnName = view.columns.first();
            }
        }
        m_itemCount->setText(itemsText(m_current->lines.size()));
        const bool hasRows = !m_current->lines.isEmpty();
        m_table->setResult(m_current, TableLayoutMethods::rowHeightOf(*m_current));
        m_table->setSort(m_sortColumnName, m_sortAscending);
        auto *layout = static_cast<QVBoxLayout *>(m_content->layout());
        // With rows the table takes the spare height. Without rows its factor is 0, and the height
        // goes to the empty state, whose factor is 1.
        layout->setStretchFactor(m_table, hasRows ? 1 : 0);
        if (!hasRows) {
            // Asks about the search that last ran, not the text now in the field, which may still
            // be waiting for its delay.
            const bool searched = !m_lastSearchedText.isEmpty();
            m_emptyIcon->setPixmap(lineIcon(searched ? line_icons::searchOff : line_icons::inbox,
                                            QColor::fromRgba(material::grey), kEmptyIconSize));
            m_emptyText->setText(searched ? tr2("No results found", "Aucun résultat trouvé")
                                          : tr2("No items available", "Aucun élément disponible"));
        }
        m_emptyState->setVisible(!hasRows);
        m_stack->setCurrentWidget(m_content);
        updateFloatingButton();
    }
    Q_EMIT redrawn();
    // Comes last, when the new rows are in the table. A saved 240 is jumped to, and kEndOffset
    // passes the test as well. A 0 makes no jump, so callers that want the top call jumpToTop
    // themselves.
    if (fromReload && m_savedOffset > 0)
        m_table->jumpTo(m_savedOffset);
}

void MyCustomList::updateBadge()
{
    if (!isFormView())
        return;
    // The parent's key stands in until the label arrives, and for good if the label is empty or
    // fails to load.
    const bool labelled = m_parentLabel && !m_parentLabel->isEmpty();
    m_badge->setText(labelled ? *m_parentLabel : *m_context.sheetItemId);
    m_badge->setFilterOn(m_applyParentFilter);
    // A new text can need another width; this makes the row's layout ask the badge for its size
    // again.
    m_badge->updateGeometry();
}

// The action runs at once, before the redraw and before this returns, so it may capture the
// caller's locals by reference, as sortBy does.
void MyCustomList::rebuild(const std::function<void()> &action)
{
    if (action)
        action();
    redraw();
}

void MyCustomList::updateFloatingButton()
{
    const bool shown = m_canEdit && m_current && !m_failed;
    // At most one button shows. With the edit right and a link column it is the link button, with
    // the edit right alone the add button, and without the right or after a failed load neither.
    const bool linking = shown && !linkColumn().isEmpty();
    m_addButton->setVisible(shown && !linking);
    m_linkButton->setVisible(linking);
    placeFloatingButton();
}

void MyCustomList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the buttons, so they have to follow each change of size here.
    placeFloatingButton();
}

void MyCustomList::placeFloatingButton()
{
    // Over the rows, clear of both scroll bars.
    const int right = kFloatingMargin + TableLayoutMethods::kVerticalBarWidth;
    const int bottom = kFloatingMargin + m_table->horizontalBar()->sizeHint().height();
    // For example, in a list 400 wide with a vertical bar of 12, right is 16 + 12 = 28 and the
    // button's left edge is at 400 - 28 - 56 = 316.
    const QPoint at(width() - right - kFloatingButtonSize, height() - bottom - kFloatingButtonSize);
    // Both buttons are moved though at most one shows, so they always share one place. Raising
    // them keeps them above the stack's pages, which are their siblings.
    for (QToolButton *button : {m_addButton, m_linkButton}) {
        button->move(at);
        button->raise();
    }
}

// ---------------------------------------------------------------------------------------------
// Reloads

void MyCustomList::onSearchChanged(const QString &)
{
    // The wait carries the number of its change. If "a" and then "ab" are typed within 300 ms, the
    // first wait wakes with 1, finds m_searchChange at 2 and stops; the second searches for "ab".
    spawn(searchAfterDelay(++m_searchChange));
}

QCoro::Task<> MyCustomList::searchAfterDelay(int change)
{
    const QPointer<MyCustomList> self(this);
    co_await delay(kSearchDelay);
    // A later change restarted the wait; a closed list waits no more.
    if (!self || change != m_searchChange)
        co_return;
    // A text that was changed and put back within the wait matches the last search, so no reload
    // is needed.
    if (searchText() == m_lastSearchedText)
        co_return;
    co_await searchSettled();
}

QCoro::Task<> MyCustomList::searchSettled()
{
    const QPointer<MyCustomList> self(this);
    // Must be set before the reload: runLoadRequest reads the search text from here and not from
    // the field.
    m_lastSearchedText = searchText();
    const bool kept = co_await reload();
    if (!self || !kept)
        co_return;
    // The saved offset belongs to the rows of the previous search. Zero keeps redraw from jumping
    // to it before the list goes to its top.
    m_savedOffset = 0;
    redraw();
    m_table->jumpToTop();
}

void MyCustomList::sortBy(const QString &column)
{
    // This redraws the old rows at once so that the header arrow answers the tap; the sorted rows
    // follow with the reload. An unset sort column equals no name, so the first tap then sorts
    // ascending.
    rebuild([this, &column] {
        if (m_sortColumnName == column) {
            m_sortAscending = !m_sortAscending;
        } else {
            m_sortColumnName = column;
            m_sortAscending = true;
        }
        m_savedOffset = 0;
    });
    spawn(reloadThenRedraw(true));
}

QCoro::Task<> MyCustomList::reloadThenRedraw(bool toTop)
{
    const QPointer<MyCustomList> self(this);
    const bool kept = co_await reload();
    if (!self || !kept)
        co_return;
    redraw();
    if (toTop)
        m_table->jumpToTop();
}

void MyCustomList::toggleParentFilter()
{
    // Flipped before both steps below: the redraw shows the new state on the badge, and the reload
    // sends it with the request.
    m_applyParentFilter = !m_applyParentFilter;
    redraw();
    spawn(reloadThenRedraw(false));
}

QCoro::Task<> MyCustomList::addNew()
{
    const QPointer<MyCustomList> self(this);
    if (!m_current)
        co_return;
    m_cancelRemove->finalize();
    FormRouteParams params;
    params.store = m_store;
    params.context = m_context;
    params.sheetName = m_current->view.sheet;
    params.editMode = true;
    params.cancelRemove = m_cancelRemove;
    params.returnCreatedId = false;
    co_await openFormRoute(this, params);
    if (!self)
        co_return;
    m_searchField->clearFocus();
    const bool kept = co_await reload();
    if (!self || !kept)
        co_return;
    // Set after the last wait and right before the redraw, so no other coroutine, such as a live
    // update saving its own offset, can replace it in between.
    m_savedOffset = kEndOffset;
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Rows and their actions

ListRowCard MyCustomList::comp(int index) const
{
    // With 5 rows, indexes 0 to 4 give a card, while -1 and 5 give an empty one.
    if (!m_current || index < 0 || index >= m_current->lines.size())
        return {};
    return ListRowCard::of(*m_current, index, m_canEdit, !linkColumn().isEmpty());
}

void MyCustomList::onRowButton(const ListRowCard &card, int button)
{
    if (button < 0 || button >= card.buttons.size())
        return;
    const RowButton &pressed = card.buttons.at(button);
    // The kind decides and not the position, since the buttons are a list that belongs to the
    // card.
    switch (pressed.kind) {
    case RowButton::Kind::done:
        spawn(markDone(card));
        break;
    case RowButton::Kind::contact:
        // A contact button can stand on a card without a value; pressing it then does nothing.
        if (pressed.hasValue)
            spawn(runContact(card, pressed.action));
        break;
    case RowButton::Kind::edit:
        // Edit closes the swiped rows before its form opens. The other actions close them when
        // their work is done.
        closeOpenRows();
        spawn(openRow(card, true));
        break;
    case RowButton::Kind::remove:
        spawn(remove(card));
        break;
    case RowButton::Kind::unlink:
        spawn(unlink(card));
        break;
    }
}

void MyCustomList::showFailure(std::exception_ptr error)
{
    SnackBar::show(this, UserError::getAndLogErrorMsg(error), SnackBar::Kind::failure, kFailureDuration);
}

void MyCustomList::saveOffset()
{
    m_savedOffset = m_table->rowsOffset();
}

void MyCustomList::closeOpenRows()
{
    m_table->swipe()->closeAll();
}

QCoro::Task<> MyCustomList::openRow(ListRowCard card, bool editMode)
{
    const QPointer<MyCustomList> self(this);
    // Held through the waits: a reload may replace m_current meanwhile, and the sheet must still
    // be the one the card came from.
    const std::shared_ptr<const ListDatas> result = m_current;
    if (!result)
        co_return;
    // A plain tap makes an announced removal final. The edit button does not, and the form gets
    // the same controller.
    if (!editMode)
        m_cancelRemove->finalize();
    FormRouteParams params;
    params.store = m_store;
    params.context = m_context;
    params.sheetName = result->view.sheet;
    params.itemId = card.primaryKey;
    params.editMode = editMode;
    params.cancelRemove = m_cancelRemove;
    params.returnCreatedId = false;
    try {
        saveOffset();
        LoadFormOptions options;
        options.mustExist = true;
        // The loaded form is not used. The call only confirms that the row is there, and a failure
        // ends in a message with no form opened.
        co_await params.store->loadForm(params.sheetName, params.itemId, params.context, options);
    } catch (...) {
        if (self)
            showFailure(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    co_await openFormRoute(this, params);
    if (!self)
        co_return;
    m_searchField->clearFocus();
    // The old rows go back to their offset at once, without waiting for the reload; the redraw
    // after it jumps there again with the new rows.
    m_table->jumpTo(m_savedOffset);
    const bool kept = co_await reload();
    if (self && kept)
        redraw();
}

// The common path of markDone and unlink. The values must hold the primary key besides the column
// to change, and the caller must have checked that m_current is set, as it is dereferenced here
// without a test.
QCoro::Task<> MyCustomList::writeRow(RawRow values)
{
    const QPointer<MyCustomList> self(this);
    const std::shared_ptr<const ListDatas> result = m_current;
    saveOffset();
    try {
        // This local pointer keeps the store alive during the write even if the list is destroyed.
        const std::shared_ptr<FrontStore> store = m_store;
        co_await store->modifyDatas(result->view.sheet, std::move(values));
        // Inside the try, so a failed reload is reported like a failed write. Its answer is
        // ignored because the redraw below runs either way.
        if (self)
            co_await reload();
    } catch (...) {
        if (self)
            showFailure(std::current_exception());
    }
    if (!self)
        co_return;
    // Reached after a failure too: the swiped rows close and the rows are drawn again from the
    // result already held.
    closeOpenRows();
    redraw();
}

QCoro::Task<> MyCustomList::markDone(ListRowCard card)
{
    if (!m_current)
        co_return;
    // Without a done column there is nothing to write, so the swiped row just closes.
    if (m_current->doneColumn.isEmpty()) {
        saveOffset();
        closeOpenRows();
        redraw();
        co_return;
    }
    RawRow values;
    values.insert({m_current->primaryKey, card.keyValue});
    // The state on the card decides, not the row's present value. A row shown as done is cleared
    // even if it has changed in the store since.
    values.insert({m_current->doneColumn,
                   card.done ? QString() : QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))});
    co_await writeRow(std::move(values));
}

QCoro::Task<> MyCustomList::unlink(ListRowCard card)
{
    // Asked again now because the result may have changed since the card was made. An empty name
    // stops here, before it could be used as a column.
    const QString link = linkColumn();
    if (!m_current || link.isEmpty())
        co_return;
    RawRow values;
    values.insert({m_current->primaryKey, card.keyValue});
    values.insert({link, QString()});
    co_await writeRow(std::move(values));
}

QCoro::Task<> MyCustomList::remove(ListRowCard card)
{
    const QPointer<MyCustomList> self(this);
    const std::shared_ptr<const ListDatas> result = m_current;
    if (!result)
        co_return;
    const QString key = card.keyValue;
    saveOffset();
    try {
        RemoveDataOptions options;
        // The store gets the controller's callback, which links this removal to the undo
        // announcement.
        options.onCancelable = m_cancelRemove->onCancelable();
        const std::shared_ptr<FrontStore> store = m_store;
        co_await store->removeData(result->view.sheet, key, options);
        if (self)
            co_await reload();
    } catch (...) {
        if (self)
            showFailure(std::current_exception());
    }
    if (!self)
        co_return;
    closeOpenRows();
    // Read again after the waits, so the list stays where the user has scrolled meanwhile.
    // writeRow differs: it returns to the offset from before its write.
    saveOffset();
    redraw();
}

QCoro::Task<> MyCustomList::runContact(ListRowCard card, int action)
{
    const QPointer<MyCustomList> self(this);
    const std::shared_ptr<const ListDatas> result = m_current;
    // The index is applied to the present result, which may have replaced the one the card was
    // made from, so its range is checked again.
    if (!result || action < 0 || action >= result->actions.size())
        co_return;
    const auto found = std::find_if(result->lines.cbegin(), result->lines.cend(),
                                    [&card](const FilteredLine &line) { return line.primaryKey == card.primaryKey; });
    if (found == result->lines.cend()) {
        closeOpenRows();
        co_return;
    }
    const ActionDescriptor descriptor = result->actions.at(action);
    const FilteredLine &line = *found;
    ActionRow row;
    row.context = m_context;
    row.sheetName = result->view.sheet;
    row.store = m_store;
    row.key = line.primaryKey;
    // Refers to a line inside the result instead of copying it. The local shared pointer keeps
    // that line alive through the co_await, even if a reload replaces m_current. A column without
    // a text reads as an empty string.
    row.text = [&line](const QString &column) {
        const auto text = line.values.text(column);
        return text ? *text : QString();
    };
    const QString text = co_await ActionLauncher::resolveActionRawValue(descriptor, result->virtualColumns, row);
    if (!self)
        co_return;
    co_await ActionLauncher::launch(descriptor, this, text);
    if (self)
        closeOpenRows();
}

QCoro::Task<> MyCustomList::addExisting()
{
    const QString link = linkColumn();
    const QString parentKey = m_context.sheetItemId.value_or(QString());
    if (link.isEmpty() || parentKey.isEmpty() || !m_current)
        co_return;
    const QPointer<MyCustomList> self(this);
    // These are copied before the dialog opens: a reload may replace m_current while it is up, and
    // a pick must still be written to the sheet and columns it was offered for.
    const QString sheet = m_current->view.sheet;
    const QString keyColumn = m_current->primaryKey;
    ReferenceDialogParams params;
    params.store = m_store;
    params.targetSheet = sheet;
    params.onSelected = [self, sheet, keyColumn, link, parentKey](const FormSuggestionItem &item) {
        if (self)
            spawn(self->linkPicked(item, sheet, keyColumn, link, parentKey));
    };
    params.linkColumn = link;
    params.parentRowId = parentKey;
    co_await ReferenceDialog::ask(this, std::move(params));
}

QCoro::Task<> MyCustomList::linkPicked(FormSuggestionItem item, QString sheet, QString keyColumn, QString linkColumn,
                                       QString parentKey)
{
    const QPointer<MyCustomList> self(this);
    try {
        // The two columns alone: the rest of the row stays as the sheet has it.
        RawRow values;
        // Picking row "R7" under parent "P2" writes "R7" as the key and "P2" in the link column.
        // In this method linkColumn is the parameter, which hides the method of that name.
        values.insert({keyColumn, item.id});
        values.insert({linkColumn, parentKey});
        const std::shared_ptr<FrontStore> store = m_store;
        co_await store->modifyDatas(sheet, std::move(values));
        if (!self)
            co_return;
        // Within the try as well, so a reload that fails after a successful write also shows its
        // message, and the rows stay as they were.
        const bool kept = co_await reload();
        if (!self || !kept)
            co_return;
        m_savedOffset = kEndOffset;
        redraw();
    } catch (...) {
        if (self)
            showFailure(std::current_exception());
    }
}

} // namespace tabulon
