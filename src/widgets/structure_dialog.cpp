#include "widgets/structure_dialog.h"

#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"
#include "widgets/clipped_scrollable.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kWindowMargin = 24;

} // namespace

StructureDialog::StructureDialog(QString objectName, QString title, QString saveText, QColor saveColor,
                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);

    QLabel *titleLabel = makeDialogTitle(title, this);
    layout->addWidget(titleLabel);

    m_form = new ClippedScrollable({}, QMargins(0, 0, 16, 0), this);
    m_rows = m_form->widget();
    m_rows->installEventFilter(this);
    layout->addWidget(m_form, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(saveText, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    styleFilledButton(m_save, saveColor);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
}

void StructureDialog::addTitleDivider()
{
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("dialogTitleDivider"));
    line->setFixedHeight(1);
    setLook(line, Look::Divider);
    // Right under the title, before the rows.
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, line);
}

QLabel *StructureDialog::makeErrorLabel(const char *name, QWidget *parent)
{
    auto *error = new QLabel(parent);
    error->setObjectName(QLatin1String(name));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    setTextStyle(error, labelStyles::fieldError);
    error->hide();
    return error;
}

StructureDialog::FieldRow StructureDialog::addField(const char *name, const QString &caption, QWidget *input,
                                                    const QString &help, const char *errorName)
{
    auto *row = new QWidget();
    row->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!caption.isEmpty()) {
        auto *captionLabel = new QLabel(caption, row);
        captionLabel->setTextFormat(Qt::PlainText);
        captionLabel->setBuddy(input);
        layout->addWidget(captionLabel);
    }
    layout->addWidget(input);
    if (!help.isEmpty()) {
        auto *helpLabel = new QLabel(help, row);
        helpLabel->setTextFormat(Qt::PlainText);
        helpLabel->setWordWrap(true);
        setTextStyle(helpLabel, labelStyles::caption);
        layout->addWidget(helpLabel);
    }
    FieldRow field{row, nullptr};
    if (errorName) {
        field.error = makeErrorLabel(errorName, row);
        layout->addWidget(field.error);
    }
    m_form->addChild(row);
    return field;
}

void StructureDialog::setError(const FieldRow &field, const std::optional<QString> &message)
{
    if (!field.error)
        return;
    field.error->setText(message.value_or(QString()));
    field.error->setVisible(message.has_value());
}

void StructureDialog::fitToWindow()
{
    m_fitPending = false;
    ensurePolished();
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize room = window ? window->size() : screen()->availableSize();
    const int width = std::max(280, room.width() * 9 / 10);
    const int contentWidth = width - layout()->contentsMargins().left() - layout()->contentsMargins().right() -
                             m_form->verticalScrollBar()->sizeHint().width();
    const int rowsHeight = m_form->contentHeight(contentWidth);
    // The scrollable answers no size, so the layout's hint is the title, buttons and spacing.
    const int chrome = layout()->totalSizeHint().height();
    const int height = std::clamp(chrome + rowsHeight + 2, std::min(160, room.height()),
                                  std::max(160, room.height() - 2 * kWindowMargin));
    if (size() == QSize(width, height))
        return;
    const QRect before = geometry();
    resize(width, height);
    if (!isVisible() || !window)
        return;
    // Growing keeps the edges where the user's eyes are: the left one, and the top one unless the
    // window's bottom asks to move up.
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    const int lowest = frame.bottom() + 1 - kWindowMargin - height;
    const int y = std::max(frame.top() + kWindowMargin / 2, std::min(before.top(), lowest));
    // Moved by its frame's corner, which lies outside the geometry by the frame's margins.
    if (y != before.top())
        move(pos().x(), pos().y() + y - before.top());
}

void StructureDialog::setVisible(bool visible)
{
    // Sized before Qt centres it on its first showing, so that it opens where it will stay.
    if (visible)
        fitToWindow();
    QDialog::setVisible(visible);
}

void StructureDialog::showEvent(QShowEvent *event)
{
    fitToWindow();
    QDialog::showEvent(event);
}

bool StructureDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A row that grows or shrinks (a builder's message, a section filled later) refits the
    // dialog once the layouts have settled, instead of scrolling a dialog that has room.
    if (event->type() == QEvent::LayoutRequest && watched == m_rows && isVisible() && !m_fitPending) {
        m_fitPending = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_fitPending)
                fitToWindow();
        }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tabulon
