/*
 * Shows the reference search in a dialog, plain or as the grid's picker, and reports how it
 * closed. ask builds the dialog, waits for it and reads m_result, which only the create entry
 * sets; choices, clearing and typed keys go out through the caller's handlers instead. Those
 * handlers and the waits can outlive the dialog, so guarded pointers are checked after each of
 * them. From its first showing, the dialog also filters its window's mouse events to drop the tail
 * of the opening double click.
 */
#include "widgets/reference/reference_dialog.h"

#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/elided_label.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"
#include "widgets/reference/url_edit_field.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <utility>

namespace tabulon {

// ---- Barrier ----

ModalBarrier::ModalBarrier(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("modalBarrier"));
    // The barrier only dims: mouse events pass through it to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    // A child does not follow its parent's size by itself, so the window's resize events are
    // watched to keep all of it covered.
    window->installEventFilter(this);
    raise();
    show();
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalBarrier::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, ReferenceDialog::kBarrierAlpha));
}

// ---- Dialog ----

QSize ReferenceDialog::sizeFor(const SizeRule &rule, QSize window)
{
    // With kDialogSize, a 1000 × 700 window gives 500 × 560. A window exactly 600 wide is still
    // narrow and gives 0.9 × 600 = 540, wider than the fixed width.
    const int width = window.width() > rule.narrowWindow ? rule.wideWidth
                                                         : int(std::lround(rule.narrowShare * window.width()));
    return {width, int(std::lround(rule.heightShare * window.height()))};
}

ReferenceDialog::ReferenceDialog(ReferenceDialogParams params, QWidget *parent)
    : QDialog(parent), m_store(params.store), m_targetSheet(params.targetSheet), m_picker(std::move(params.picker))
{
    auto *layout = new QVBoxLayout(this);
    QWidget *window = parent ? parent->window() : nullptr;
    if (m_picker) {
        setObjectName(QStringLiteral("referenceSelectionDialog"));
        setWindowTitle(tr2(QStringLiteral("Select Reference"), QStringLiteral("Sélectionner une référence")));
        // The picker's size is fixed, while the plain dialog below only starts at its size and can
        // be resized.
        if (window)
            setFixedSize(sizeFor(kPickerSize, window->size()));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Comes after the title and the layout are set, since the header reads both.
        buildPickerHeader(*m_picker);
    } else {
        setObjectName(QStringLiteral("referenceDialog"));
        setWindowTitle(params.targetSheet);
        if (window)
            resize(sizeFor(kDialogSize, window->size()));
        layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    }

    // params.picker has been moved into m_picker, but a moved-from optional still counts as set,
    // so the picker is still recognised here.
    const bool creation = offersCreation(params);
    ReferenceSuggestionFieldParams field;
    field.store = params.store;
    field.targetSheet = params.targetSheet;
    field.sourceSheet = params.sourceSheet;
    field.sourceColumn = params.sourceColumn;
    field.otherValues = params.otherValues;
    field.sourceRowId = params.sourceRowId;
    field.linkColumn = params.linkColumn;
    field.parentRowId = params.parentRowId;
    field.request = params.request;
    field.onSelected = [this, onSelected = std::move(params.onSelected)](const FormSuggestionItem &item) {
        // The handler may destroy the dialog, so accept is called only if it still exists.
        const QPointer<ReferenceDialog> self(this);
        if (onSelected)
            onSelected(item);
        if (self)
            accept();
    };
    if (creation) {
        field.onCreate = [this] {
            // Stored before closing, because ask reads the result once the dialog has closed.
            m_result = QString::fromLatin1(kCreateResult);
            accept();
        };
    }
    m_field = new ReferenceSuggestionField(std::move(field), this);
    if (!m_picker) {
        layout->addWidget(m_field);
        return;
    }
    auto *body = new QVBoxLayout();
    body->setContentsMargins(kMargin, 8, kMargin, 0);
    body->addWidget(m_field);
    layout->addLayout(body, 1);
    // The field's callback cannot await, so the submission is started as a task of its own.
    m_urlEdit = new UrlEditField(m_picker->currentKey, [this](const QString &key) { spawn(submitKey(key)); }, this);
    layout->addWidget(m_urlEdit);
}

// The title, the current reference and "Clear", above a divider.
void ReferenceDialog::buildPickerHeader(const ReferencePickerFrame &frame)
{
    // The cast relies on the constructor having installed a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    auto *header = new QHBoxLayout();
    header->setContentsMargins(kMargin, kMargin, kMargin, kMargin - 4);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("pickerTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titles->addWidget(title);
    // Without a current label there is nothing to show or clear: this line and the button below
    // are both left out, and their pointers stay null.
    if (!frame.currentLabel.isEmpty()) {
        m_current = new ElidedLabel(tr2(QStringLiteral("Current: "), QStringLiteral("Actuel : ")) + frame.currentLabel
                                        + QStringLiteral(" (#") + frame.currentKey + QStringLiteral(")"),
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
    if (!frame.currentLabel.isEmpty()) {
        m_clear = new QPushButton(tr2(QStringLiteral("Clear"), QStringLiteral("Effacer")), this);
        m_clear->setObjectName(QStringLiteral("clearButton"));
        // In a QDialog a push button is auto-default, so Enter in a text field could press it and
        // clear the reference.
        m_clear->setAutoDefault(false);
        m_clear->setFlat(true);
        setLook(m_clear, Look::ClearTextButton);
        connect(m_clear, &QPushButton::clicked, this, [this] {
            const QPointer<ReferenceDialog> self(this);
            if (m_picker->onClear)
                m_picker->onClear();
            if (self)
                accept();
        });
        header->addWidget(m_clear, 0, Qt::AlignTop);
    }
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("pickerDivider"));
    divider->setFixedHeight(1);
    setLook(divider, Look::Divider);
    layout->addWidget(divider);
}

bool ReferenceDialog::offersCreation(const ReferenceDialogParams &params)
{
    return params.sourceSheet && params.sourceColumn && !params.linkColumn && !params.picker;
}

QCoro::Task<> ReferenceDialog::submitKey(QString key)
{
    // A second submission during the wait is ignored. The flag is not reset, because the first
    // submission ends by closing the dialog.
    if (m_submitting)
        co_return;
    m_submitting = true;
    // The members needed after the wait are copied into the coroutine first, as the dialog may be
    // gone when the label arrives.
    const QPointer<ReferenceDialog> self(this);
    const std::shared_ptr<FrontStore> store = m_store;
    const QString sheet = m_targetSheet;
    const auto onChanged = m_picker->onChanged;
    std::optional<QString> label;
    try {
        label = co_await store->getReferenceLabel(sheet, key);
    } catch (const std::exception &error) {
        // The page's write decides on the key; the label is only what the cell shows.
        Logger::error(error);
    }
    // Runs even if the dialog has gone meanwhile, so a submitted key is not lost. After a failed
    // lookup the label is empty.
    if (onChanged)
        onChanged(key, label);
    if (self)
        accept();
}

void ReferenceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the click timing, the filter and the focus are set up
    // the first time only.
    if (m_focusAsked)
        return;
    m_focusAsked = true;
    // The window's clicks before any of its parts sees them.
    m_shown.start();
    // The native window exists by the time of showing, not yet in the constructor, hence the
    // filter is installed here.
    if (QWindow *handle = windowHandle())
        handle->installEventFilter(this);
    // The search holds the keyboard from the start: the first keys typed must not be lost.
    m_field->searchField()->setFocus(Qt::OtherFocusReason);
    // Once the dialog is first drawn, the window too.
    QTimer::singleShot(0, m_field->searchField(), [search = m_field->searchField()] {
        // The search field is the timer's context object, so this does not run if the field is
        // destroyed first.
        search->activateWindow();
        search->setFocus(Qt::OtherFocusReason);
    });
}

bool ReferenceDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != windowHandle())
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // With an interval of 400 ms, a press 150 ms after showing is swallowed and one after 600
        // ms goes through.
        if (m_shown.isValid() && m_shown.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
            m_dropRelease = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // Drops the release that belongs to a swallowed press and resets the flag, so later
        // releases pass.
        if (std::exchange(m_dropRelease, false))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void ReferenceDialog::paintEvent(QPaintEvent *event)
{
    if (!m_picker) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole rectangle is filled first, because the rounded panel leaves the corners uncovered.
    painter.fillRect(rect(), palette().window());
    QPainterPath panel;
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it is neither blurred
    // nor cut at the edge.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(panel, Qt::white);
    painter.setPen(QColor::fromRgba(material::grey300));
    painter.drawPath(panel);
}

QCoro::Task<std::optional<QString>> ReferenceDialog::ask(QWidget *from, ReferenceDialogParams params)
{
    const QPointer<QWidget> opener(from);
    // Noted now, since params is moved into the dialog further down.
    const bool picker = params.picker.has_value();
    QPointer<ModalBarrier> barrier;
    QWidget *parent = from;
    QString title;
    if (picker) {
        // The grid's picker opens at once: the keys typed after the opener must reach its search.
        if (from && from->window())
            barrier = new ModalBarrier(from->window());
    } else {
        // The user knows the sheet by its label, not by its stored name.
        title = params.targetSheet;
        if (const std::shared_ptr<FrontStore> store = params.store) {
            // The only wait before the dialog exists, and only the plain dialog has it; the picker
            // must not let typed keys go elsewhere.
            const MetaDatas metadata = co_await store->getMetadatas();
            if (const auto sheet = metadata.sheets.find(params.targetSheet);
                sheet != metadata.sheets.end() && !sheet->second.label.isEmpty())
                title = sheet->second.label;
        }
        // An opener that was given but died during the wait ends the request; a null one is
        // allowed and gives a dialog without a parent.
        if (from && !opener)
            co_return std::nullopt;
        parent = from ? from->window() : nullptr;
    }
    QPointer<ReferenceDialog> dialog = new ReferenceDialog(std::move(params), parent);
    // Replaces the stored sheet name, which the constructor used as the title.
    if (!picker)
        dialog->setWindowTitle(title);
    co_await showDialog(dialog, true);
    std::optional<QString> result;
    // The dialog is null here if it was destroyed while shown, for instance with its parent; the
    // result then stays empty.
    if (dialog) {
        result = dialog->result();
        dialog->deleteLater();
    }
    // The barrier belongs to the window and may have gone with it. It is hidden first so that the
    // dimming ends at once, before the deferred deletion.
    if (barrier) {
        barrier->hide();
        barrier->deleteLater();
    }
    co_return result;
}

} // namespace tabulon
