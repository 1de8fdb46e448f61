/*
 * Builds the search panel once and from then on mirrors the grid's search state. User actions go
 * out through connections to the SheetGridState; what is to be seen comes back in sync, which
 * reads visibility, query, matches and current position from it. Typed text reaches the state
 * through textChanged, and sync writes a query back only when it differs from the field. The one
 * state signal connected here asks for the focus, so the owner has to call sync after other
 * changes of the state.
 */
#include "data_editor/viewer/grid_search_panel.h"

#include "data_editor/viewer/grid_search_index.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QAction>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

GridSearchPanel::GridSearchPanel(SheetGridState *state, QWidget *parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("searchPanel"));
    setLook(this, Look::GridSearchPanel);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 70));
    shadow->setOffset(0, 3);
    shadow->setBlurRadius(12);
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(lineIcon(line_icons::search, QColor(material::grey700), 20));
    titleRow->addWidget(icon);
    m_title = new QLabel(tr2(QStringLiteral("Search in current sheet"), QStringLiteral("Rechercher dans la feuille courante")), this);
    m_title->setObjectName(QStringLiteral("searchTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // The stretch of 1 gives the title all spare width and so keeps the close button at the right
    // edge.
    titleRow->addWidget(m_title, 1);
    m_close = iconButton("searchCloseButton", line_icons::close, tr2(QStringLiteral("Close"), QStringLiteral("Fermer")));
    titleRow->addWidget(m_close);
    layout->addLayout(titleRow);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(tr2(QStringLiteral("Search..."), QStringLiteral("Recherche...")));
    m_clear = m_field->addAction(QIcon(lineIcon(line_icons::close, QColor(material::grey700), 16)), QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("searchClearAction"));
    m_clear->setVisible(false);
    layout->addWidget(m_field);

    auto *statusRow = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    statusRow->addWidget(m_status, 1);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("searchPosition"));
    statusRow->addWidget(m_position);
    m_previous = iconButton("searchPreviousButton", line_icons::arrowUp, tr2(QStringLiteral("Previous"), QStringLiteral("Précédent")));
    statusRow->addWidget(m_previous);
    m_next = iconButton("searchNextButton", line_icons::arrowDown, tr2(QStringLiteral("Next"), QStringLiteral("Suivant")));
    statusRow->addWidget(m_next);
    layout->addLayout(statusRow);

    connect(m_close, &QToolButton::clicked, m_state, &SheetGridState::toggleSearch);
    // Runs for each change of the text, clearing included, but not for the text sync sets with
    // signals blocked.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        m_state->setSearchQuery(text);
    });
    connect(m_field, &QLineEdit::returnPressed, m_state, &SheetGridState::nextMatch);
    // clear() goes through textChanged, so the query is emptied and the action hidden without
    // further code.
    connect(m_clear, &QAction::triggered, m_field, &QLineEdit::clear);
    connect(m_previous, &QToolButton::clicked, m_state, &SheetGridState::previousMatch);
    connect(m_next, &QToolButton::clicked, m_state, &SheetGridState::nextMatch);
    connect(m_state, &SheetGridState::searchFocusRequested, this, [this] { m_field->setFocus(Qt::OtherFocusReason); });
    // An explicit hide keeps the panel from appearing along with its parent; sync shows it when
    // the state asks for it.
    hide();
}

QToolButton *GridSearchPanel::iconButton(const char *name, const char *icon, const QString &tip)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIcon(QIcon(lineIcon(icon, QColor(material::grey700), 18)));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    // The button has an icon and no text, so the tip also gives screen readers a name for it.
    button->setAccessibleName(tip);
    return button;
}

void GridSearchPanel::place(int parentWidth)
{
    const int height = sizeHint().height();
    // In a parent 1000 wide the left edge is at 1000 − 10 − 350 = 640. Below a width of 360 it
    // turns negative and the panel is cut off at the left.
    setGeometry(parentWidth - kRight - kWidth, kTop, kWidth, height);
}

void GridSearchPanel::sync()
{
    // A hidden panel is not refreshed: a query changed meanwhile is taken over by the first sync
    // that finds the search visible.
    if (!m_state->searchVisible()) {
        // The keyboard goes back to the grid, not to the next widget of the window.
        if (isVisible() && m_field->hasFocus() && parentWidget())
            parentWidget()->setFocus(Qt::OtherFocusReason);
        hide();
        return;
    }
    if (m_field->text() != m_state->searchQuery()) {
        // With signals blocked the text is not sent back to the state as a new query. The
        // textChanged handler does not run either, so the clear action is updated by hand below.
        // Skipping equal texts also leaves the cursor alone while the user types, as setText would
        // move it to the end.
        const QSignalBlocker blocker(m_field);
        m_field->setText(m_state->searchQuery());
        m_clear->setVisible(!m_field->text().isEmpty());
    }
    const int count = int(m_state->matches().size());
    if (m_state->searchPending()) {
        m_status->setText(tr2(QStringLiteral("Searching..."), QStringLiteral("Recherche en cours...")));
    } else if (count == 0) {
        m_status->setText(tr2(QStringLiteral("No matches found"), QStringLiteral("Aucun résultat trouvé")));
    } else {
        m_status->setText(QString::number(count)
            + tr2(QStringLiteral(" matches found"), QStringLiteral(" résultat(s) trouvé(s)")));
        // currentMatch counts from 0: the first of 12 matches shows as "1/12".
        m_position->setText(QString::number(m_state->currentMatch() + 1) + QLatin1Char('/') + QString::number(count));
    }
    m_position->setVisible(count > 0);
    m_previous->setVisible(count > 0);
    m_next->setVisible(count > 0);
    // Done after the texts and visibilities are set, since place takes the height from the size
    // hint, and before show, so that the panel appears in its final place.
    if (parentWidget())
        place(parentWidget()->width());
    show();
}

} // namespace tabulon
