/*
 * Lets the user pick the row a reference points to, clear the reference or type a key by hand.
 * Each of these three ways reports through a callback in the parameters and then accepts the
 * dialog. A callback may destroy the dialog, so it is held by a guarded pointer and tested before
 * it is touched again. open() is the entry point: it dims the parent's window, waits for the
 * dialog to finish and takes the dimming away.
 */
#include "data_editor/reference_selection_dialog.h"

#include "data_editor/url_edit_field.h"
#include "l10n/app_localizations.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "utils/dialogs.h"
#include "utils/logger.h"
#include "utils/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tabulon {

namespace {

constexpr int kPadding = 16;

} // namespace

// ---- Barrier ----

ModalBarrier::ModalBarrier(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("modalBarrier"));
    // The barrier only dims: mouse events pass through it, so blocking the window is left to the
    // dialog.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event)
{
    // The barrier is in no layout, so it follows the window's size through this filter.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalBarrier::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, ReferenceSelectionDialog::kBarrierAlpha));
}

// ---- Picker ----

QSize ReferenceSelectionDialog::sizeFor(QSize window)
{
    // A window of exactly kNarrowWindow still counts as narrow and gets a share of its width
    // instead of the fixed one.
    const int width = window.width() > kNarrowWindow ? kWideWidth : int(std::lround(kNarrowShare * window.width()));
    return {width, int(std::lround(kHeightShare * window.height()))};
}

ReferenceSelectionDialog::ReferenceSelectionDialog(ReferenceSelectionDialogParams params, QWidget *parent)
    : QDialog(parent), m_params(std::move(params))
{
    setObjectName(QStringLiteral("referenceSelectionDialog"));
    setWindowTitle(tr2(QStringLiteral("Select Reference"), QStringLiteral("Sélectionner une référence")));
    // Without a parent there is no window to measure, and the size is left to the layout.
    if (QWidget *window = parent ? parent->window() : nullptr)
        setFixedSize(sizeFor(window->size()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the title, the current reference and "Clear".
    auto *header = new QHBoxLayout();
    header->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("pickerTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titles->addWidget(title);
    // The current reference is shown by its label: with a key but no label, neither this line nor
    // "Clear" appears, though the key is still handed to the field in the footer.
    if (!m_params.currentLabel.isEmpty()) {
        m_current = new ElidedLabel(tr2(QStringLiteral("Current: "), QStringLiteral("Actuel : ")) + m_params.currentLabel
                                        + QStringLiteral(" (#") + m_params.currentKey + QStringLiteral(")"),
                                    this);
        m_current->setObjectName(QStringLiteral("currentLabel"));
        QFont currentFont = m_current->font();
        currentFont.setPixelSize(14);
        m_current->setFont(currentFont);
        QPalette palette = m_current->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(material::grey700));
        m_current->setPalette(palette);
        titles->addWidget(m_current);
    }
    header->addLayout(titles, 1);
    if (!m_params.currentLabel.isEmpty()) {
        m_clear = new QPushButton(tr2(QStringLiteral("Clear"), QStringLiteral("Effacer")), this);
        m_clear->setObjectName(QStringLiteral("clearButton"));
        // Buttons in a dialog are auto-default unless told otherwise, and Enter in the search
        // field could then press "Clear".
        m_clear->setAutoDefault(false);
        m_clear->setFlat(true);
        m_clear->setStyleSheet(QStringLiteral("QPushButton#clearButton { color: %1; border: none; padding: 6px 8px; }")
                                   .arg(QColor::fromRgba(material::red700).name()));
        connect(m_clear, &QPushButton::clicked, this, [this] {
            // The handler itself dies with the button, so `self` is a local copy on the stack that
            // can still be read after the callback.
            const QPointer<ReferenceSelectionDialog> self(this);
            if (m_params.onClear)
                m_params.onClear();
            if (self)
                accept();
        });
        header->addWidget(m_clear, 0, Qt::AlignTop);
    }
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("pickerDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgba(material::grey300).name()));
    layout->addWidget(divider);

    // Body: the candidates.
    ReferenceSuggestionFieldParams field;
    field.store = m_params.store;
    field.targetSheet = m_params.referencedSheet;
    field.sourceSheet = m_params.sourceSheet;
    field.sourceColumn = m_params.sourceColumn;
    // Should a column occur twice among the other references, the later key replaces the earlier
    // one.
    QHash<QString, QString> others;
    for (const auto &[column, key] : m_params.otherReferences)
        others.insert(column, key);
    field.otherValues = others;
    field.sourceRowId = m_params.rowKey;
    field.request = m_params.request;
    field.onSelected = [this](const FormSuggestionItem &item) {
        const QPointer<ReferenceSelectionDialog> self(this);
        if (m_params.onSelected)
            m_params.onSelected(item);
        if (self)
            accept();
    };
    m_field = new ReferenceSuggestionField(std::move(field), this);
    auto *body = new QVBoxLayout();
    body->setContentsMargins(kPadding, 8, kPadding, 0);
    body->addWidget(m_field);
    layout->addLayout(body, 1);

    // Footer: "Edit ID".
    m_urlEdit = new UrlEditField(m_params.currentKey, [this](const QString &key) { spawn(submitKey(key)); }, this);
    layout->addWidget(m_urlEdit);
}

QCoro::Task<> ReferenceSelectionDialog::submitKey(QString key)
{
    // The flag is not reset, as one submission ends in accept(): a second Enter while the label is
    // being fetched does nothing, and onChanged is called once.
    if (m_submitting)
        co_return;
    m_submitting = true;
    const QPointer<ReferenceSelectionDialog> self(this);
    // Copied into the coroutine before the wait: the dialog may be closed and deleted while the
    // store answers, and the store and the callback are still needed afterwards. The typed key is
    // therefore reported even when the dialog is gone.
    const ReferenceSelectionDialogParams params = m_params;
    // Stays empty when the lookup fails, and onChanged then gets the key without a label.
    std::optional<QString> label;
    try {
        label = co_await params.store->getReferenceLabel(params.referencedSheet, key);
    } catch (const std::exception &error) {
        // The page's write decides on the key; the label is only what the cell shows.
        Logger::error(error);
    }
    if (params.onChanged)
        params.onChanged(key, label);
    if (self)
        accept();
}

void ReferenceSelectionDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Showing the dialog again leaves the focus where it is.
    if (m_focusAsked)
        return;
    m_focusAsked = true;
    // The search holds the keyboard from the start: the first keys typed must not be lost.
    m_field->searchField()->setFocus(Qt::OtherFocusReason);
    // Once the picker is first drawn, the window too.
    QTimer::singleShot(0, m_field->searchField(), [search = m_field->searchField()] {
        search->activateWindow();
        search->setFocus(Qt::OtherFocusReason);
    });
}

void ReferenceSelectionDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().window());
    QPainterPath panel;
    // The half pixel puts the one-pixel border on pixel centres; on the edge itself, antialiasing
    // would smear it over two pixels and the widget would clip the outer half.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(panel, Qt::white);
    painter.setPen(QColor::fromRgba(material::grey300));
    painter.drawPath(panel);
}

QCoro::Task<> ReferenceSelectionDialog::open(QWidget *parent, ReferenceSelectionDialogParams params)
{
    // The barrier belongs to the parent's window and may be destroyed with it during the wait,
    // which the guarded pointer reveals.
    QPointer<ModalBarrier> barrier;
    if (parent && parent->window())
        barrier = new ModalBarrier(parent->window());
    // Comes after the barrier is shown, so that the window is already dimmed when the dialog
    // appears.
    co_await showDialogThenDelete(new ReferenceSelectionDialog(std::move(params), parent));
    if (barrier) {
        barrier->hide();
        barrier->deleteLater();
    }
}

} // namespace tabulon
