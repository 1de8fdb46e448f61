/*
 * Shows one of two layouts in the same row, chosen by refresh(): a status text when no spreadsheet
 * is current, or the drop-down, sync button and options when one is. The widgets are made once in
 * the constructor, and later calls only set their visibility, content and colour. Choosing a name
 * switches the store first and then starts loading the sheet. Work started by a click may outlast
 * the bar, so the tasks hold guarded pointers and either check them again after a wait or touch no
 * member afterwards.
 */
#include "main/home_status_bar.h"

#include "l10n/app_localizations.h"
#include "main/app_state_route.h"
#include "main/first_route_state.h"
#include "store/all_stores.h"
#include "store/async/binary_async_store.h"
#include "store/async/store_state.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/front/front_store.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/navigator.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"
#include "utils/async.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kIconSize = 24;

// The closed drop-down cuts the selected name with an ellipsis instead of growing.
class SpreadsheetDropDown : public QComboBox {
public:
    using QComboBox::QComboBox;

    // A small minimum width lets the row squeeze the drop-down; the height stays that of the base
    // class.
    QSize minimumSizeHint() const override { return QSize(40, QComboBox::minimumSizeHint().height()); }
    QSize sizeHint() const override
    {
        // Asks for the full permitted width whatever the names are, so the drop-down does not
        // change size with its content.
        return QSize(HomeStatusBar::kDropDownMaximumWidth, QComboBox::sizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // The part left for text once the arrow is taken off; the name is shortened to this width.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Changes only the option used for this painting; the item keeps its full text, which
        // getSpreadSheetNameWidget() compares later.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};


} // namespace

QToolButton *homeIconButton(QWidget *parent, const char *name, const char *shape, QRgb color)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIcon(QIcon(lineIcon(shape, QColor::fromRgba(color), kIconSize)));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setMinimumSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

HomeStatusBar::HomeStatusBar(FirstRouteState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("homeStatusBar"));
    setFixedHeight(kHeight);
    applyTopBarDecoration(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 1);
    row->setSpacing(4);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("statusText"));
    setTextStyle(m_text, LabelStyle{topTextColor, 16});
    row->addWidget(m_text, 1);

    // The drop-down, at most 275 units wide, on the left of the free width.
    m_dropDownArea = new QWidget(this);
    auto *areaRow = new QHBoxLayout(m_dropDownArea);
    areaRow->setContentsMargins(0, 0, 0, 0);
    auto *dropDownColumn = new QWidget(m_dropDownArea);
    dropDownColumn->setMaximumWidth(kDropDownMaximumWidth);
    auto *column = new QVBoxLayout(dropDownColumn);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    m_dropDown = new SpreadsheetDropDown(dropDownColumn);
    m_dropDown->setObjectName(QStringLiteral("spreadsheetDropDown"));
    // Keeps the size from being worked out from the longest name in the list.
    m_dropDown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_dropDown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLook(m_dropDown, Look::SpreadsheetDropDown);
    // activated comes only from a choice by the user, so setting the current index during a redraw
    // does not switch the store.
    connect(m_dropDown, &QComboBox::activated, this, &HomeStatusBar::chooseSpreadsheet);
    column->addWidget(m_dropDown);
    auto *underline = new QFrame(dropDownColumn);
    underline->setObjectName(QStringLiteral("spreadsheetDropDownUnderline"));
    underline->setFixedHeight(2);
    setLook(underline, Look::AccentLine);
    column->addWidget(underline);
    areaRow->addWidget(dropDownColumn, 1);
    areaRow->addStretch(0);
    row->addWidget(m_dropDownArea, 1);

    QPointer<HomeStatusBar> self(this);
    m_syncButton = homeIconButton(this, "syncButton", line_icons::sync, topTextColor);
    setLook(m_syncButton, Look::HoverDisc);
    setRound(m_syncButton, 40);
    // The guarded pointer is passed on to the task, which may still be waiting when the bar is
    // deleted.
    connect(m_syncButton, &QToolButton::clicked, this, [self] { spawn(openSyncState(self)); });
    row->addWidget(m_syncButton);

    m_optionsButton = homeIconButton(this, "optionsButton", line_icons::dotsVertical, topTextColor);
    m_optionsMenu = new QMenu(m_optionsButton);
    m_optionsMenu->setObjectName(QStringLiteral("optionsMenu"));
    m_optionsMenu->setFixedWidth(kOptionsMenuWidth);
    connect(m_optionsButton, &QToolButton::clicked, this, &HomeStatusBar::openOptions);
    row->addWidget(m_optionsButton);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("statusProgress"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 6);
    row->addWidget(m_progress);

    // Shared by the search and add buttons, whose clicks do nothing once the state is gone.
    QPointer<FirstRouteState> shell(state);
    m_searchButton = homeIconButton(this, "searchButton", line_icons::search, topTextColor);
    connect(m_searchButton, &QToolButton::clicked, this, [shell] {
        if (shell)
            spawn(shell->showChooseFileDialog());
    });
    row->addWidget(m_searchButton);

    m_addButton = homeIconButton(this, "addButton", line_icons::add, topTextColor);
    connect(m_addButton, &QToolButton::clicked, this, [shell] {
        if (shell)
            spawn(shell->handleCreateNewSpreadsheet());
    });
    row->addWidget(m_addButton);
}

HomeStatusBar::~HomeStatusBar() = default;

// The order of the tests is the order of severity: a store error wins over everything, so an
// offline store with an error gets the error colour. A store without an error gets the warning
// colour as soon as one of the other three conditions holds, for example media errors while online
// and signed in.
QColor HomeStatusBar::syncStatusColor(bool storeError, bool onlineMode, bool signinRequired, bool mediaErrors)
{
    if (storeError)
        return QColor::fromRgba(kSyncErrorColor);
    if (!onlineMode || signinRequired || mediaErrors)
        return QColor::fromRgba(kSyncWarningColor);
    return QColor::fromRgba(primaryColor);
}

void HomeStatusBar::refresh()
{
    // Follows the record and not the loaded store: a record whose store is not there yet already
    // shows its name.
    const bool spreadsheet = m_state->currentRecord().has_value();
    m_text->setVisible(!spreadsheet);
    m_dropDownArea->setVisible(spreadsheet);
    m_optionsButton->setVisible(spreadsheet);
    if (spreadsheet) {
        getSpreadSheetNameWidget();
        getStatus();
        selectSheet();
    } else {
        m_text->setText(m_state->loading ? tr2(QStringLiteral("Loading spreadsheet"), QStringLiteral("Chargement du tableue"))
                                         : tr2(QStringLiteral("No spreadsheet loaded"), QStringLiteral("Aucun tableur chargé")));
        // Hidden here because getStatus(), which otherwise decides on it, is not run in this
        // branch.
        m_syncButton->hide();
        selectSheetNoSpreadsheet();
    }
}

void HomeStatusBar::getSpreadSheetNameWidget()
{
    const StoresState &stored = m_state->storesMgr->state();
    // Ids and names are gathered in the same order, so one index serves both lists.
    QStringList ids;
    QStringList names;
    for (const auto &[id, record] : stored.stores) {
        ids.append(id);
        names.append(record.spreadSheetName);
    }
    QStringList shownIds;
    QStringList shownNames;
    for (int i = 0; i < m_dropDown->count(); ++i) {
        shownIds.append(m_dropDown->itemData(i).toString());
        shownNames.append(m_dropDown->itemText(i));
    }
    // Only a changed list is set again, so that an open list stays open across redraws.
    const QSignalBlocker blocker(m_dropDown);
    // Names are compared as well as ids, so a renamed spreadsheet refills the list although its id
    // is the same. A change of order does so too.
    if (ids != shownIds || names != shownNames) {
        m_dropDown->clear();
        for (int i = 0; i < ids.size(); ++i)
            m_dropDown->addItem(names[i], ids[i]);
    }
    // findData gives -1 for an id that is not in the list, and the drop-down then shows no
    // selection.
    m_dropDown->setCurrentIndex(m_dropDown->findData(stored.currentSpreadSheetId.value_or(QString())));
    m_dropDown->update();
}

void HomeStatusBar::getStatus()
{
    // The local copy keeps the store alive until the colour is worked out.
    const std::shared_ptr<FrontStore> front = m_state->currentStore;
    m_syncButton->setVisible(front != nullptr);
    if (!front)
        return;
    const std::shared_ptr<BinaryAsyncStore> media = front->getBinaryAsyncStore();
    // The media store may be null, which counts as having no errors.
    const QColor color = syncStatusColor(front->getState()->hasError, m_state->onlineMode, m_state->signinRequired,
                                         media && media->hasErrors());
    // The colour is drawn into the icon itself, so a new colour needs a new icon.
    m_syncButton->setIcon(QIcon(lineIcon(line_icons::sync, color, kIconSize)));
    m_syncButton->setProperty("iconColor", color);
}

void HomeStatusBar::selectSheet()
{
    m_progress->setVisible(m_state->loading);
    // With a current record, search is offered only when loading has ended without a store. While
    // the sheet loads, the progress bar stands in its place.
    m_searchButton->setVisible(!m_state->loading && !m_state->currentStore);
    m_addButton->hide();
    getSearchIcon();
}

void HomeStatusBar::selectSheetNoSpreadsheet()
{
    m_progress->setVisible(m_state->loading);
    m_searchButton->setVisible(!m_state->loading);
    // Needs more than search does: creating also waits for backStoreReady. While loading, neither
    // button is shown and only the progress bar remains.
    m_addButton->setVisible(!m_state->loading && m_state->backStoreReady && m_state->globalState->available());
    getSearchIcon();
}

void HomeStatusBar::getSearchIcon()
{
    // Enabling is separate from showing: when the global state is not available, a visible search
    // button stays in place but is greyed out.
    m_searchButton->setEnabled(m_state->globalState->available());
}

void HomeStatusBar::chooseSpreadsheet(int index)
{
    // An index outside the list yields an empty id, and nothing is switched.
    const QString id = m_dropDown->itemData(index).toString();
    if (!id.isEmpty())
        spawn(switchCurrentStore(QPointer<FirstRouteState>(m_state), id));
}

// Both parameters are taken by value because the coroutine outlives the click that started it;
// references could dangle after the first wait.
QCoro::Task<> HomeStatusBar::switchCurrentStore(QPointer<FirstRouteState> state, QString spreadsheetId)
{
    if (!state)
        co_return;
    co_await state->storesMgr->switchCurrentStore(spreadsheetId);
    // Checked again, since the home state may have gone during the switch. Loading starts only
    // after the switch has completed, as a task of its own that is not awaited here.
    if (state)
        spawn(state->loadSheet());
}

void HomeStatusBar::openOptions()
{
    // Rebuilt at each opening, so the entries match the state at that moment; a menu left empty is
    // not opened.
    m_optionsMenu->clear();
    m_state->buildSpreadsheetOptions(*m_optionsMenu);
    if (!m_optionsMenu->isEmpty())
        popUpMenuUnder(m_optionsMenu, m_optionsButton);
}

QCoro::Task<> HomeStatusBar::openSyncState(QPointer<HomeStatusBar> self)
{
    if (!self)
        co_return;
    // A plain pointer is enough because it is used only before the wait. After it, only a static
    // method is called, so the bar may be deleted while the page is open.
    FirstRouteState *state = self->m_state;
    Navigator *navigator = Navigator::of(self);
    if (!state->currentStore || !navigator)
        co_return;
    // The result is kept instead of awaited on the spot, so that the home screen can be updated
    // once after the push and again when the page has closed.
    auto closed = navigator->push(new AppStateRoute(state->currentStore, state->account));
    FirstRouteState::updateState();
    co_await closed;
    FirstRouteState::updateState();
}

} // namespace tabulon
