/*
 * Stacks two pages in one widget: the framed button as page 0 and the field with its check as page
 * 1. startEditing switches from the first to the second, and nothing here switches back. Enter and
 * the check both end in submit, which passes the field's current text on and leaves the page as it
 * is, so a further Enter calls the handler again.
 */
#include "widgets/reference/url_edit_field.h"

#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>

namespace tabulon {

UrlEditField::UrlEditField(QString initialText, SubmitHandler onSubmit, QWidget *parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("urlEditField"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kOuterSpace, kOuterSpace, kOuterSpace, kOuterSpace);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // Closed: the framed button, at the row's left.
    auto *closed = new QWidget(m_stack);
    auto *closedRow = new QHBoxLayout(closed);
    closedRow->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(closed);
    m_button->setObjectName(QStringLiteral("urlEditButton"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setText(tr2(QStringLiteral("Edit ID"), QStringLiteral("Modifier l'ID")));
    m_button->setIcon(QIcon(lineIcon(line_icons::pencil, QColor::fromRgba(material::grey600), kEditIconSize)));
    m_button->setIconSize(QSize(kEditIconSize, kEditIconSize));
    m_button->setCursor(Qt::PointingHandCursor);
    setLook(m_button, Look::EditIdButton);
    connect(m_button, &QToolButton::clicked, this, &UrlEditField::startEditing);
    closedRow->addWidget(m_button);
    closedRow->addStretch(1);
    m_stack->addWidget(closed);

    // Open: the compact field filling the row, a gap and the check.
    auto *open = new QWidget(m_stack);
    auto *openRow = new QHBoxLayout(open);
    openRow->setContentsMargins(0, 0, 0, 0);
    openRow->setSpacing(kInnerSpace);
    m_field = new QLineEdit(std::move(initialText), open);
    m_field->setObjectName(QStringLiteral("urlEditText"));
    setLook(m_field, Look::EditIdField);
    connect(m_field, &QLineEdit::returnPressed, this, &UrlEditField::submit);
    openRow->addWidget(m_field, 1);
    m_submit = new QToolButton(open);
    m_submit->setObjectName(QStringLiteral("urlEditSubmit"));
    m_submit->setAutoRaise(true);
    m_submit->setToolTip(tr2(QStringLiteral("Confirm"), QStringLiteral("Valider")));
    m_submit->setIcon(QIcon(lineIcon(line_icons::check, QColor::fromRgba(material::grey800), kCheckIconSize)));
    m_submit->setIconSize(QSize(kCheckIconSize, kCheckIconSize));
    connect(m_submit, &QToolButton::clicked, this, &UrlEditField::submit);
    openRow->addWidget(m_submit);
    // Added second, which gives it the index 1 that startEditing selects; the stack shows the
    // first page added until then.
    m_stack->addWidget(open);

    // As tall as the open field, so that opening it moves nothing above.
    m_stack->setFixedHeight(std::max(closed->sizeHint().height(), open->sizeHint().height()));
}

void UrlEditField::startEditing()
{
    // A repeated call would take the focus back and select the whole text, so that the next key
    // would wipe what the user has typed.
    if (m_editing)
        return;
    m_editing = true;
    m_stack->setCurrentIndex(1);
    // After the page switch, since a widget on a hidden page cannot hold the focus yet.
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->selectAll();
}

void UrlEditField::submit()
{
    // Calling an empty std::function throws, so without a handler a submission does nothing.
    if (m_onSubmit)
        m_onSubmit(m_field->text());
}

} // namespace tabulon
