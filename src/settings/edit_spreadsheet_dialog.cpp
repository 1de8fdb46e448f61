/*
 * Builds a form whose fields scroll above a fixed row of buttons and hands the trimmed values to
 * the caller's callback. The flags m_saving, m_ownerEditable and m_ownerChanged and the error
 * message are the state; the handlers change them and then call refresh(), which writes them to
 * the widgets. refresh() ends in fitHeight(), so the dialog's height follows whatever has just
 * appeared or gone. handleCreate() validates, locks the form while the callback runs and unlocks
 * it after a failure.
 */
#include "settings/edit_spreadsheet_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"
#include "widgets/settings_widgets.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "utils/user_locale.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

constexpr int kMaxWidthOfEditSpreadsheetDialog = 400;
constexpr int kMaxHeight = 600;
constexpr int kDescriptionLines = 3;

// The buddy ties the label to its field, for mnemonics and for assistive technology.
QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

} // namespace

EditSpreadsheetDialog::EditSpreadsheetDialog(Config config, QWidget *parent)
    : QDialog(parent)
    , m_config(std::move(config))
{
    setObjectName(QStringLiteral("editSpreadsheetDialog"));
    const QString language = m_config.language.value_or(userLocale());
    // Only an exact "fr" gives French: a configured "de" ends up as "en".
    m_language = language == QLatin1String("fr") ? QStringLiteral("fr") : QStringLiteral("en");

    const QString title = m_config.isUpdate ? tr2("Update Spreadsheet", "Mettre à jour le tableur")
                                            : tr2("Create New Spreadsheet", "Créer un nouveau tableur");
    setWindowTitle(title);
    setMaximumSize(kMaxWidthOfEditSpreadsheetDialog, kMaxHeight);
    auto *layout = new QVBoxLayout(this);
    // The sides have no margin here, as the content and the button row bring their own 24 pixels;
    // the scroll bar can so sit at the dialog's edge.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(8);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget();
    m_scroll = scroll;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 0);
    column->setSpacing(8);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    QLabel *titleLabel = makeDialogTitle(title, content);
    column->addWidget(titleLabel);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    setLook(divider, Look::RuleLine);
    column->addWidget(divider);

    m_name = new QLineEdit(m_config.name.value_or(QString()), content);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setPlaceholderText(tr2("Enter spreadsheet name", "Entrez le nom du tableur"));
    column->addWidget(fieldLabel(tr2("Name", "Nom"), m_name, content));
    column->addWidget(m_name);
    m_nameError = new QLabel(content);
    m_nameError->setObjectName(QStringLiteral("nameError"));
    setTextStyle(m_nameError, labelStyles::fieldError);
    m_nameError->hide();
    column->addWidget(m_nameError);
    connect(m_name, &QLineEdit::returnPressed, this, [this] { spawn(handleCreate()); });

    m_description = new QPlainTextEdit(m_config.description.value_or(QString()), content);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    m_description->setPlaceholderText(tr2("Enter spreadsheet description", "Entrez la description du tableur"));
    // Tab moves on to the next field instead of putting a tab character into the text.
    m_description->setTabChangesFocus(true);
    column->addWidget(fieldLabel(tr2("Description (optional)", "Description (optionnelle)"), m_description, content));
    column->addWidget(m_description);
    // Connected after the initial text is set, so the constructor has to call fitDescription()
    // itself for that text.
    connect(m_description, &QPlainTextEdit::textChanged, this, &EditSpreadsheetDialog::fitDescription);

    // Without an owner address m_owner, m_ownerButton and m_ownerWarning all stay null, which is
    // why the later code tests for them. The button may be null even when the field exists.
    if (m_config.ownerEmail) {
        m_owner = new QLineEdit(*m_config.ownerEmail, content);
        m_owner->setObjectName(QStringLiteral("ownerField"));
        column->addWidget(fieldLabel(tr2("Owner", "Propriétaire"), m_owner, content));
        auto *row = new QHBoxLayout();
        row->setSpacing(4);
        row->addWidget(m_owner, 1);
        if (m_config.canChangeOwner) {
            m_ownerButton = new QToolButton(content);
            m_ownerButton->setObjectName(QStringLiteral("ownerEditButton"));
            m_ownerButton->setAutoRaise(true);
            m_ownerButton->setIconSize(QSize(20, 20));
            connect(m_ownerButton, &QToolButton::clicked, this, &EditSpreadsheetDialog::toggleOwnerEditable);
            row->addWidget(m_ownerButton);
        }
        column->addLayout(row);
        // onOwnerChanged() uses m_owner untested; it can, as this connection is made only where
        // the field exists.
        connect(m_owner, &QLineEdit::textChanged, this, &EditSpreadsheetDialog::onOwnerChanged);

        auto *warning = new QFrame(content);
        warning->setObjectName(QStringLiteral("ownerWarning"));
        setLook(warning, Look::WarningBox);
        auto *warningRow = new QHBoxLayout(warning);
        warningRow->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel(warning);
        icon->setPixmap(lineIcon(line_icons::warning, QColor::fromRgba(hightLightColor), 20));
        warningRow->addWidget(icon, 0, Qt::AlignTop);
        auto *warningText = new QLabel(
            tr2("By changing the owner, you may no longer have access to this spreadsheet. This can be avoided by "
              "adding a permission for yourself first.",
              "En changeant le propriétaire, vous risquez de perdre l'accès à ce tableur. Cela peut être évité en "
              "ajoutant d'abord une autorisation pour vous-même."),
            warning);
        warningText->setObjectName(QStringLiteral("ownerWarningText"));
        warningText->setWordWrap(true);
        setTextStyle(warningText, labelStyles::noticeText);
        warningRow->addWidget(warningText, 1);
        column->addWidget(warning);
        // Set whenever m_owner is, so refresh() tests only m_owner before using both.
        m_ownerWarning = warning;
    }

    m_banner = new ErrorBanner(content);
    column->addWidget(m_banner);
    column->addStretch(1);

    m_buttons = std::make_unique<BusyButtons>(this, "confirmButton", "confirmProgress", QColor::fromRgba(primaryColor));
    m_buttons->row->setContentsMargins(24, 0, 24, 0);
    connect(m_buttons->confirm, &QPushButton::clicked, this, [this] { spawn(handleCreate()); });
    // The row belongs to the dialog's layout and not to the scrolled content, so the buttons stay
    // in view when the fields scroll.
    layout->addLayout(m_buttons->row);

    // Equal to the maximum width set above, which fixes the dialog at 400 pixels wide.
    setMinimumWidth(kMaxWidthOfEditSpreadsheetDialog);
    // The widgets must all exist by now: fitDescription() measures the field and the scroll area,
    // and refresh() uses the banner and the buttons.
    fitDescription();
    refresh();
    m_name->setFocus(Qt::OtherFocusReason);
}

// Must stand where BusyButtons is a complete type, as the unique_ptr deletes it.
EditSpreadsheetDialog::~EditSpreadsheetDialog() = default;

void EditSpreadsheetDialog::fitDescription()
{
    // The field is one to three lines high, plus the document margin and the frame on both sides
    // and 2 spare pixels. With a line spacing of 16, a margin of 4 and a frame of 1, one line
    // gives 16 + 8 + 2 + 2 = 28 and three or more give 60; further lines scroll inside the field.
    const int lines = std::clamp(m_description->document()->lineCount(), 1, kDescriptionLines);
    const int height = lines * m_description->fontMetrics().lineSpacing()
                       + 2 * int(std::ceil(m_description->document()->documentMargin())) + 2 * m_description->frameWidth()
                       + 2;
    // The minimum height is compared too: the current height could match by chance before
    // setFixedHeight() has ever fixed it. Returning early spares a resize of the dialog on
    // keystrokes that add no line.
    if (height == m_description->height() && m_description->minimumHeight() == height)
        return;
    m_description->setFixedHeight(height);
    fitHeight();
}

void EditSpreadsheetDialog::fitHeight()
{
    // The dialog grows with its content (the warning, the banner, the description) up to its
    // maximum height; beyond it the content scrolls.
    QWidget *content = m_scroll->widget();
    // The viewport may have no width yet, in which case the dialog's full width stands in for it.
    const int width = m_scroll->viewport()->width() > 0 ? m_scroll->viewport()->width() : kMaxWidthOfEditSpreadsheetDialog;
    // Word-wrapped labels such as the owner warning get taller as the width shrinks, so the plain
    // size hint would not do for them.
    const int wanted = content->layout()->hasHeightForWidth() ? content->layout()->heightForWidth(width)
                                                              : content->sizeHint().height();
    // What the dialog needs outside the scroll area: buttons, margins and spacing. With a dialog
    // of 300 and a scroll area of 240 that is 60, which leaves at most 540: content of 400 is
    // shown whole, content of 700 scrolls. A negative difference, possible before the layout has
    // run, counts as 0.
    const int others = height() - m_scroll->height();
    m_scroll->setMinimumHeight(std::min(wanted, kMaxHeight - std::max(others, 0)));
    adjustSize();
}

void EditSpreadsheetDialog::onOwnerChanged()
{
    // Compares with the address the dialog opened with, so typing the old one back hides the
    // warning again, and surrounding white space does not count as a change.
    const bool changed = m_owner->text().trimmed() != m_config.ownerEmail.value_or(QString());
    if (changed == m_ownerChanged)
        return;
    m_ownerChanged = changed;
    refresh();
}

void EditSpreadsheetDialog::toggleOwnerEditable()
{
    // Ending the edit keeps the typed text in the field and submits nothing; the text leaves the
    // dialog through handleCreate().
    m_ownerEditable = !m_ownerEditable;
    refresh();
    if (m_ownerEditable)
        m_owner->setFocus(Qt::OtherFocusReason);
}

void EditSpreadsheetDialog::refresh()
{
    m_name->setEnabled(!m_saving);
    m_description->setEnabled(!m_saving);
    if (m_owner) {
        m_owner->setEnabled(!m_saving);
        // Read-only rather than disabled, so the address can still be selected and copied when it
        // is not being edited.
        m_owner->setReadOnly(!m_ownerEditable);
        m_ownerWarning->setVisible(m_ownerChanged);
    }
    if (m_ownerButton) {
        m_ownerButton->setEnabled(!m_saving);
        m_ownerButton->setIcon(QIcon(lineIcon(m_ownerEditable ? line_icons::check : line_icons::pencil,
                                              QColor::fromRgba(material::grey700), 20)));
        m_ownerButton->setToolTip(m_ownerEditable ? tr2("Save", "Enregistrer") : tr2("Edit", "Modifier"));
    }
    m_banner->setMessage(m_errorMessage);
    m_buttons->show(m_saving, m_config.isUpdate ? tr2("Update", "Mettre à jour") : tr2("Create", "Créer"));
    // Comes last because the warning and the banner set above change the height the content needs.
    fitHeight();
}

QCoro::Task<> EditSpreadsheetDialog::handleCreate()
{
    // Enter in the name field and a click on the button both lead here; the flag keeps a second
    // submission from starting while one runs.
    if (m_saving)
        co_return;
    const QString name = m_name->text().trimmed();
    // Checked before m_saving is set, so a missing name leaves the form enabled and never reaches
    // the callback.
    if (name.isEmpty()) {
        m_nameError->setText(tr2("Please enter a name", "Veuillez entrer un nom"));
        m_nameError->show();
        co_return;
    }
    m_nameError->hide();
    m_saving = true;
    m_errorMessage.reset();
    refresh();
    std::optional<QString> owner;
    // Sent in update mode even when unchanged; m_ownerChanged only drives the warning.
    if (m_config.isUpdate && m_owner)
        owner = m_owner->text().trimmed();
    const QString description = m_description->toPlainText().trimmed();
    QCoro::Task<> work = m_config.onSubmit(name, description, m_language, owner);
    const CallbackFailure outcome = co_await callbackFailure(this, std::move(work));
    const std::exception_ptr failure = outcome.error;
    // The callback has closed the dialog after a success, so the members are left alone and
    // m_saving stays true.
    if (!failure)
        co_return;
    m_errorMessage = UserError::getAndLogErrorMsg(failure);
    // Cleared before refresh(), which enables the fields again with the user's input still in
    // them.
    m_saving = false;
    refresh();
}

} // namespace tabulon
