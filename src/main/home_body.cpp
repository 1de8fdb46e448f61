/*
 * Stacks the status bar, the banner and two scroll areas, and redraws them from the home state.
 * The constructor builds each part once; refresh() then chooses between the card area and the hint
 * area by whether a current record exists, so the two are not shown together after it. Cards take
 * a second path: showViews() compares the store and labels with those last drawn and calls
 * getForms() only on a difference. A click on a card goes to openView(), which pushes a list page
 * for the view at that position.
 */
#include "main/home_body.h"

#include "l10n/app_localizations.h"
#include "main/first_route_state.h"
#include "main/home_status_bar.h"
#include "store/all_stores.h"
#include "ui_kit/theme_styles.h"
#include "widgets/list_route_factory.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"
#include "ui_kit/theme.h"

#include <QBuffer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kHintIconSize = 18;

// The icon as an inline image of a rich text.
QString inlineIcon(const char *shape)
{
    const QPixmap pixmap = lineIcon(shape, QColor::fromRgba(material::grey), kHintIconSize, 1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    // The second arg() fills both places of %2, so width and height are each 18. Base64 text has
    // no percent sign, so the inserted image cannot be taken for a place marker.
    return QStringLiteral("<img style=\"vertical-align: middle\" src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\"/>")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(kHintIconSize);
}

QScrollArea *scrollArea(QWidget *parent, const char *name)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(QLatin1String(name));
    // The content follows the width of the area, which is needed because the horizontal scroll bar
    // is switched off below: wider content could not be reached.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLook(area, Look::Transparent);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

HomeBody::HomeBody(FirstRouteState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("homeContent"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Child widgets that set no font of their own inherit this size.
    QFont font = this->font();
    font.setPixelSize(16);
    setFont(font);

    m_statusBar = new HomeStatusBar(state, this);
    column->addWidget(m_statusBar);
    column->addWidget(buildMetadatasCodeBanner());
    // This area and the next have the same stretch; a hidden widget takes no room in the layout,
    // so the shown one gets all the height left under the banner.
    column->addWidget(buildScrollableList(), 1);
    column->addWidget(buildNoSpreadsheetEmptyState(), 1);
}

HomeBody::~HomeBody() = default;

void HomeBody::refresh()
{
    m_statusBar->refresh();
    const std::optional<SpreadsheetStore> current = m_state->currentRecord();
    // Without a current record the test stops at its first half, and the banner is hidden.
    m_banner->setVisible(current && current->metadatasCode == QLatin1String("WARN"));
    m_bannerText->setText(tr2(QStringLiteral("Your application must be updated"),
                              QStringLiteral("Votre application doit être mise à jour")));
    m_cardsArea->setVisible(current.has_value());
    m_emptyArea->setVisible(!current);
    // The hints are filled in only when they are about to be seen.
    if (!current) {
        setHint(m_firstHint,
                tr2(QStringLiteral("For an overview of the features, browse the public examples:"),
                    QStringLiteral("Pour un aperçu des fonctionnalités, parcourez les exemples publics :")),
                line_icons::search, QStringLiteral(" + 'Public'"));
        setHint(m_secondHint,
                tr2(QStringLiteral("To create a spreadsheet, click the icon"),
                    QStringLiteral("Pour créer un tableur, cliquez sur l'icône")),
                line_icons::add, QString());
    }
    // Also run without a current spreadsheet, so that cards of a former store are replaced even
    // while their area is hidden.
    showViews();
}

// ---------------------------------------------------------------------------------------------
// Banner

QWidget *HomeBody::buildMetadatasCodeBanner()
{
    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("metadatasCodeBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground, true);
    setLook(m_banner, Look::Paper);
    auto *row = new QHBoxLayout(m_banner);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addStretch(1);
    m_bannerText = makeTopbarTitle(QString(), m_banner);
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    QFont font = m_bannerText->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    m_bannerText->setFont(font);
    // Lets the text be squeezed in a narrow window instead of forcing the width of the whole body.
    m_bannerText->setMinimumWidth(0);
    m_bannerText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_bannerText);
    auto *help = new QToolButton(m_banner);
    help->setObjectName(QStringLiteral("bannerHelpButton"));
    help->setAutoRaise(true);
    help->setIcon(QIcon(lineIcon(line_icons::help, QColor::fromRgba(topTextColor), 20)));
    help->setIconSize(QSize(20, 20));
    help->setCursor(Qt::PointingHandCursor);
    connect(help, &QToolButton::clicked, this, &HomeBody::showBannerHelp);
    row->addWidget(help);
    row->addStretch(1);
    // Hidden until refresh() has read a record with the code that calls for it.
    m_banner->hide();
    return m_banner;
}

void HomeBody::showBannerHelp()
{
    spawn(showNotice(this, tr2(QStringLiteral("Your application must be updated"),
                               QStringLiteral("Votre application doit être mise à jour")),
                     tr2(QStringLiteral("The version of this spreadsheet may not be supported by this app."),
                         QStringLiteral("La version de ce tableur peut ne pas être prise en charge par cette application."))
                         + QStringLiteral("\n\n")
                         + tr2(QStringLiteral("Some features may be disabled or degraded."),
                               QStringLiteral("Certaines fonctionnalités peuvent être désactivées ou dégradées.")),
                     true));
}

// ---------------------------------------------------------------------------------------------
// View cards

QScrollArea *HomeBody::buildScrollableList()
{
    m_cardsArea = scrollArea(this, "viewCardsArea");
    m_cardsArea->hide();
    return m_cardsArea;
}

void HomeBody::showViews()
{
    // Only an address to compare with the last one; it is never dereferenced, so it may outlive
    // the store it came from.
    const void *store = m_state->currentStore.get();
    QStringList labels;
    for (const FormDescriptor &view : m_state->views)
        labels.append(view.label);
    // The flag matters on the first call: with no store and no views, both comparisons already
    // match the initial members, and without it the area would never get its grid. A different
    // store redraws the cards even when its labels are the same.
    if (m_cardsBuilt && store == m_cardsStore && labels == m_cardLabels)
        return;
    m_cardsStore = store;
    // Set before getForms(), which takes its labels from this member and not from the state.
    m_cardLabels = labels;
    m_cardsBuilt = true;
    getForms();
}

// Builds a complete new grid and puts it in place of the old one, rather than changing cards one
// by one. Position in m_cardLabels is position in the state's views, and this is the index that a
// click hands to openView().
void HomeBody::getForms()
{
    auto *cards = new QWidget();
    cards->setObjectName(QStringLiteral("viewCards"));
    cards->setAttribute(Qt::WA_StyledBackground, true);
    setLook(cards, Look::Transparent);
    auto *grid = new QGridLayout(cards);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    for (int i = 0; i < m_cardLabels.size(); ++i) {
        auto *card = new QPushButton(m_cardLabels[i], cards);
        card->setObjectName(QStringLiteral("viewCard%1").arg(i));
        card->setMinimumHeight(kCardMinimumHeight);
        // The label's width is ignored, so a long label cannot widen its column; the two equal
        // column stretches decide the width.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        setLook(card, Look::ViewCardButton);
        card->setCursor(Qt::PointingHandCursor);
        const QString label = m_cardLabels[i];
        // Index and label are captured by value, since the loop variables are gone when the click
        // comes.
        connect(card, &QPushButton::clicked, this, [this, i, label] { openView(i, label); });
        // Filled row by row: card 3 goes to row 1, column 1, and card 4 to row 2, column 0.
        grid->addWidget(card, i / 2, i % 2);
    }
    if (m_cardLabels.size() % 2 == 1) {
        // A lone last card takes half the width.
        auto *filler = new QWidget(cards);
        filler->setObjectName(QStringLiteral("viewCardFiller"));
        filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        // With five cards the last is at row 2, column 0, and the filler at row 2, column 1.
        grid->addWidget(filler, int(m_cardLabels.size() / 2), 1);
    }
    // The first row below the cards takes the spare height, so the cards stay at the top: four
    // cards use rows 0 and 1 and row 2 stretches, five use rows 0 to 2 and row 3 stretches.
    grid->setRowStretch(int((m_cardLabels.size() + 1) / 2), 1);
    // Taken out first because setWidget() deletes the widget it replaces at once. The deferred
    // deletion lets a signal handler of an old card finish before the card goes.
    if (QWidget *old = m_cardsArea->takeWidget())
        old->deleteLater();
    m_cardsArea->setWidget(cards);
    m_cards = cards;
}

void HomeBody::openView(int index, const QString &label)
{
    ListRouteParams params;
    // The store is read at the click, not when the card was built.
    params.store = m_state->currentStore;
    params.title = label;
    params.viewIndex = index;
    Page *page = makeListRoute(params);
    Navigator *navigator = Navigator::of(this);
    if (!page || !navigator) {
        Logger::error(QStringLiteral("No list page to open the view ") + label);
        // The page has not been handed to the navigator here, so it is still to be freed; deleting
        // null does nothing.
        delete page;
        return;
    }
    // Not awaited: nothing is redrawn when the list closes.
    spawn(navigator->push(page));
}

// ---------------------------------------------------------------------------------------------
// Empty state

QScrollArea *HomeBody::buildNoSpreadsheetEmptyState()
{
    m_emptyArea = scrollArea(this, "emptyStateArea");
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("emptyState"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *hints = new QWidget(content);
    hints->setMaximumWidth(kEmptyStateMaximumWidth);
    auto *column = new QVBoxLayout(hints);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    m_firstHint = hintBox(QStringLiteral("hintBox1"));
    m_secondHint = hintBox(QStringLiteral("hintBox2"));
    column->addWidget(m_firstHint);
    column->addWidget(m_secondHint);
    column->addStretch(1);
    outer->addStretch(1);
    // The factor 100 against 1 on each side gives the hints nearly all the width until they reach
    // their maximum of 480; beyond that the two side stretches share the rest equally and keep
    // them centred.
    outer->addWidget(hints, 100);
    outer->addStretch(1);
    m_emptyArea->setWidget(content);
    return m_emptyArea;
}

QFrame *HomeBody::hintBox(const QString &objectName)
{
    // Created without a parent; adding it to the column in the caller gives it one.
    auto *box = new QFrame();
    box->setObjectName(objectName);
    setLook(box, Look::Card);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *label = new QLabel(box);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    setTextStyle(label, LabelStyle{material::grey, 15});
    layout->addWidget(label);
    return box;
}

void HomeBody::setHint(QFrame *box, const QString &text, const char *icon, const QString &after)
{
    // Relies on the box holding exactly one label, as hintBox() builds it. Only the texts are
    // escaped: the icon is markup and must stay so.
    box->findChild<QLabel *>()->setText(text.toHtmlEscaped() + QLatin1Char(' ') + inlineIcon(icon)
                                        + after.toHtmlEscaped());
}

} // namespace tabulon
