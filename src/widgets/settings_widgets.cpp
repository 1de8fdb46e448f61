/*
 * Builds the shared pieces of the settings pages and of their dialogs, and switches them between
 * waiting and ready. PageBody and BusyButtons hold plain pointers to widgets that Qt's parent tree
 * owns, and show a ProgressCircle in place of the content or of the button's text. Their
 * constructors do not pick a state, so showProgress or show has to be called before the first
 * display. callbackFailure decides where a failed action is told: in the dialog while it is shown,
 * else further up.
 */
#include "widgets/settings_widgets.h"

#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme_styles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace tabulon {

// Turns once a second for as long as the widget lives: the endless animation is its child, writes
// the angle from 0 to 360 and asks for a repaint, and paintEvent reads that angle.
ProgressCircle::ProgressCircle(int size, QWidget *parent, QColor color)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(size, size);
    auto *turn = new QVariantAnimation(this);
    turn->setStartValue(0);
    turn->setEndValue(360);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toInt();
        update();
    });
    turn->start();
}

void ProgressCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read at each paint, so a circle without a colour of its own follows a change of palette.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::ButtonText);
    // The page's circle of 36 gets a stroke of 4, the button's of 16 a stroke of 2.
    const qreal stroke = width() >= 32 ? 4 : 2;
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // The pen is centred on the arc, so half of it would fall outside the widget without this
    // inset. At 36 wide: 4 / 2 + 0.5 = 2.5, which leaves an arc 31 wide.
    const qreal inset = stroke / 2 + 0.5;
    // Qt counts sixteenths of a degree, counterclockwise when positive: the minus makes the arc
    // turn clockwise, and 270 * 16 leaves a quarter of the circle open.
    painter.drawArc(QRectF(inset, inset, width() - 2 * inset, height() - 2 * inset), -m_angle * 16, 270 * 16);
}

// The widget is created without a parent, so whoever places it in a page takes it over; the struct
// itself deletes nothing.
PageBody::PageBody()
    : widget(new QWidget())
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    progress = new ProgressCircle(36, widget, QColor::fromRgba(primaryColor));
    progress->setObjectName(QStringLiteral("pageProgress"));
    layout->addWidget(progress, 0, Qt::AlignCenter);
    scroll = new QScrollArea(widget);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    auto *content = new QWidget();
    column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // Given to the scroll area with its layout already in place, as QScrollArea needs to size it;
    // the area owns it from here.
    scroll->setWidget(content);
}

// To be called after the page's other pieces are added: the stretch that keeps the list at the top
// would push apart whatever comes later.
QWidget *PageBody::addList() const
{
    auto *list = new QWidget(scroll->widget());
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    column->addWidget(list);
    column->addStretch(1);
    return list;
}

void PageBody::showProgress(bool waiting) const
{
    progress->setVisible(waiting);
    scroll->setVisible(!waiting);
}

// Takes the first item until none is left. Spacers are deleted with their item; widgets inside a
// nested layout are not reached.
void clearList(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            // Not deleted on the spot, since the list may be refilled from a signal of one of
            // these widgets, such as a button on a card.
            widget->deleteLater();
        }
        // takeAt hands the item over to its caller; deleting it does not delete the widget it
        // held.
        delete item;
    }
}

QFrame *makeCard(QWidget *parent, const char *objectName)
{
    auto *card = new QFrame(parent);
    const QString name = objectName ? QString::fromLatin1(objectName) : QStringLiteral("card");
    card->setObjectName(name);
    setLook(card, Look::Card);
    return card;
}

QLabel *makeHeading(const QString &text, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

// The row has no parent yet: the caller adds it to the dialog's layout, connects the confirm
// button and gives it its text through show.
BusyButtons::BusyButtons(QDialog *dialog, const char *confirmName, const char *progressName, QColor progressColor)
{
    row = new QHBoxLayout();
    row->addStretch(1);
    cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    confirm = new QPushButton(dialog);
    confirm->setObjectName(QLatin1String(confirmName));
    confirm->setAutoDefault(false);
    // Keeps the button from shrinking to almost nothing when show empties its text.
    confirm->setMinimumWidth(100);
    auto *inside = new QHBoxLayout(confirm);
    inside->setContentsMargins(0, 0, 0, 0);
    progress = new ProgressCircle(16, confirm, progressColor);
    progress->setObjectName(QLatin1String(progressName));
    inside->addWidget(progress, 0, Qt::AlignCenter);
    row->addWidget(confirm);
}

void BusyButtons::show(bool busy, const QString &text) const
{
    cancel->setEnabled(!busy);
    confirm->setEnabled(!busy);
    confirm->setText(busy ? QString() : text);
    progress->setVisible(busy);
}

// Both arguments are taken by value, so they live in the coroutine's frame across the wait; the
// QPointer turns null if the dialog is deleted meanwhile.
QCoro::Task<CallbackFailure> callbackFailure(QPointer<QDialog> dialog, QCoro::Task<> work)
{
    std::exception_ptr failure;
    try {
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked at after the work, not before it, because the dialog may have been closed while
    // waiting. A success passes through with a null error either way.
    if (failure && (!dialog || !dialog->isVisible()))
        std::rethrow_exception(failure);
    CallbackFailure outcome;
    outcome.error = failure;
    co_return outcome;
}

ErrorBanner::ErrorBanner(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("errorBanner"));
    setLook(this, Look::ErrorBox);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(20, 20));
    m_row->addWidget(icon, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("errorBannerText"));
    // A message that holds "<" or "&" is shown as written, not read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    setTextStyle(m_text, labelStyles::error);
    m_row->addWidget(m_text, 1);
    // Hidden explicitly, so that showing the parent does not bring up an empty banner.
    hide();
}

// A click calls `onClose` and leaves the banner up; it goes once the owner passes no message to
// setMessage. `onClose` must hold a function, and a second call would add a second button.
void ErrorBanner::addCloseButton(std::function<void()> onClose)
{
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::red700), 18)));
    close->setToolTip(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")));
    setLook(close, Look::Bare);
    connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
    m_row->addWidget(close, 0, Qt::AlignTop);
}

void ErrorBanner::setMessage(const std::optional<QString> &message)
{
    m_text->setText(message.value_or(QString()));
    // Presence decides, not content: an empty string still shows the banner.
    setVisible(message.has_value());
}

} // namespace tabulon
