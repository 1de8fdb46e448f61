/*
 * Keeps a file value for a form and sends its changes down two paths. Clears, drops and picks
 * build a new value for setUserValue(), which redraws, signals, then saves and validates as the
 * options ask; setLoadedValue() takes what the field found itself and never saves. Both use
 * refresh() to bring the content, the zone's height and the buttons in line with the value.
 * build() must have run before either, since it makes the widgets they use. Callbacks and waits
 * may see the field destroyed, so a QPointer is checked before it is touched again.
 */
#include "widgets/files/file_form_field.h"

#include "l10n/app_localizations.h"
#include "store/async/media_format.h"
#include "utils/async.h"
#include "ui_kit/color_utils.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"
#include "widgets/files/image_drop_zone.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// The underline of a field that may be changed.
constexpr QRgb kDefaultUnderlineColor = 0x6B000000;
constexpr int kIconSize = 24;

QToolButton *iconButton(const char *shape, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(lineIcon(shape, QColor::fromRgba(material::grey600), kIconSize));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(tip);
    return button;
}

// `look` is PrimaryTextButton or RedTextButton.
QPushButton *textButton(const QString &name, Look look, QWidget *parent)
{
    // Made without a text: build() sets the one for clearing, refresh() the one for selecting,
    // which depends on the value.
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, look);
    return button;
}

// The name a picked file goes to the service with; none rather than an empty one.
std::optional<QString> nameOf(const QString &fileName)
{
    return fileName.isEmpty() ? std::nullopt : std::optional<QString>(fileName);
}

QString clearText()
{
    return tr2(QStringLiteral("Clear"), QStringLiteral("Effacer"));
}

} // namespace

// Only stores the arguments. Until the subclass has called build() there is no content and no
// error label, so no value may be set and validate() may not be called.
FileFormField::FileFormField(QWidget *context, SaveCallback onSaved, std::shared_ptr<FrontStore> store,
                             CustomFileState initial, QString label, std::optional<QString> key,
                             FileFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_onSaved(std::move(onSaved))
    , m_store(std::move(store))
    , m_value(std::move(initial))
    , m_label(std::move(label))
    , m_key(std::move(key))
    , m_options(std::move(options))
{
}

FileFormField::~FileFormField() = default;

// Bytes that are present but of length zero still count, so an empty file that was picked is a
// value; an empty reference is not.
bool FileFormField::hasValue() const
{
    return m_value.bytes.has_value() || (m_value.reference && !m_value.reference->isEmpty());
}

// With both options off, build() makes no zone, no buttons and no icons, and the field just shows
// its value.
bool FileFormField::dropZoneActive() const
{
    return m_options.hideDecoration || m_options.showIcons;
}

// The QPointer turns null when the page is destroyed, and dialogs then take the field as their
// parent. The cast is needed because this const method returns a widget that callers may change.
QWidget *FileFormField::context() const
{
    return m_context ? m_context.data() : const_cast<FileFormField *>(this);
}

void FileFormField::build()
{
    // Made first because the zone wraps it; without a zone it goes into the layout directly.
    m_content = makeContent();
    QWidget *inner = m_content;
    if (dropZoneActive()) {
        m_zone = new ImageDropZone(m_content, [this](const DroppedFile &file) { acceptDropped(file); }, zoneHeight(),
                                   kZoneWidth, this);
        inner = m_zone;
    }
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("fileFieldError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    setTextStyle(m_errorLabel, labelStyles::fieldError, kErrorTextSize);
    m_errorLabel->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_options.hideDecoration) {
        // The grid's frame: centred in whatever height the dialog gives.
        layout->setSpacing(0);
        layout->addStretch(1);
        layout->addWidget(inner, 0, Qt::AlignHCenter);
        layout->addSpacing(kButtonsGap);
        auto *buttons = new QHBoxLayout();
        buttons->addStretch(1);
        m_selectButton = textButton(QStringLiteral("fileFieldSelect"), Look::PrimaryTextButton, this);
        buttons->addWidget(m_selectButton);
        m_clearButton = textButton(QStringLiteral("fileFieldClear"), Look::RedTextButton, this);
        m_clearButton->setText(clearText());
        buttons->addWidget(m_clearButton);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        layout->addWidget(m_errorLabel, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        connect(m_selectButton, &QPushButton::clicked, this, [this] { spawn(pick()); });
        connect(m_clearButton, &QPushButton::clicked, this, &FileFormField::clear);
    } else {
        layout->setSpacing(4);
        auto *title = new QLabel(m_label, this);
        title->setObjectName(QStringLiteral("fileFieldLabel"));
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(ColorUtils::getFloatingLabelStyle().styleSheet());
        layout->addWidget(title);
        auto *input = new QWidget(this);
        input->setObjectName(QStringLiteral("fileFieldInput"));
        // Lets a plain QWidget paint the border that its style sheet gives it.
        input->setAttribute(Qt::WA_StyledBackground);
        // The record form's edit mode keeps the default underline; otherwise a light grey one.
        const std::optional<UnderlineBorder> grey = ColorUtils::getUnderLineBorder(m_options.showIcons);
        const UnderlineBorder underline = grey ? *grey : UnderlineBorder{QColor::fromRgba(kDefaultUnderlineColor), 1, 0, 0};
        // The name selector keeps the underline to this widget; a rule without it would also apply
        // to the children.
        input->setStyleSheet(QStringLiteral("#fileFieldInput { %1 }").arg(underline.styleSheet()));
        auto *row = new QHBoxLayout(input);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(inner, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addStretch(1);
        if (m_options.showIcons) {
            auto *icons = new QWidget(input);
            icons->setObjectName(QStringLiteral("fileFieldIcons"));
            icons->setFixedWidth(kIconsGroupWidth);
            auto *group = new QHBoxLayout(icons);
            group->setContentsMargins(0, 0, 0, 0);
            group->addStretch(1);
            m_pickIcon = iconButton(pickIcon(), selectText(), QStringLiteral("fileFieldPickIcon"), icons);
            group->addWidget(m_pickIcon);
            m_clearIcon = iconButton(line_icons::close, clearText(), QStringLiteral("fileFieldClearIcon"), icons);
            group->addWidget(m_clearIcon);
            row->addWidget(icons, 0, Qt::AlignVCenter);
            connect(m_pickIcon, &QToolButton::clicked, this, [this] { spawn(pick()); });
            connect(m_clearIcon, &QToolButton::clicked, this, &FileFormField::clear);
        }
        layout->addWidget(input);
        layout->addWidget(m_errorLabel);
    }
    // Gives the select button its first text and hides the clear button when the initial value is
    // empty.
    refresh();
    // Only this mode judges the initial value; onUserInteraction waits for the first change by the
    // user.
    if (m_options.autovalidateMode == AutovalidateMode::always)
        validate();
}

// Which of these widgets exist depends on the frame, hence the null checks: the text buttons come
// with hideDecoration, the icons without it. The clear icon is not touched here and stays visible
// whatever the value.
void FileFormField::refresh()
{
    showValue();
    if (m_zone)
        m_zone->setZoneHeight(zoneHeight());
    if (m_selectButton)
        m_selectButton->setText(selectText());
    if (m_clearButton)
        m_clearButton->setVisible(hasValue());
    if (m_pickIcon)
        m_pickIcon->setToolTip(selectText());
}

// Without a validator each value is valid. If the validator gives "Required", the label shows it
// and the result is false; when it next gives none, the text is emptied and the label hidden
// again.
bool FileFormField::validate()
{
    m_errorText = m_options.validator ? m_options.validator(m_value) : std::nullopt;
    m_errorLabel->setText(m_errorText.value_or(QString()));
    m_errorLabel->setVisible(m_errorText.has_value());
    return !m_errorText;
}

void FileFormField::save()
{
    if (m_onSaved)
        m_onSaved(m_value);
}

void FileFormField::clear()
{
    // The changed flag tells a cleared value from a field that was empty from the start. Clearing
    // an empty field still signals, and saves with autoSubmit.
    setUserValue(CustomFileState{true, std::nullopt, std::nullopt});
}

void FileFormField::acceptDropped(const DroppedFile &file)
{
    if (file.oversized) {
        showSizeDialog(context());
        return;
    }
    setUserValue(CustomFileState{true, std::nullopt, file.bytes, nameOf(file.name)});
}

// The order matters: the value and the widgets are new before changed() goes out, so a listener
// that reads value() gets the new one. Saving comes before validation, so with autoSubmit the
// callback receives the value whatever the validator then says.
void FileFormField::setUserValue(CustomFileState value)
{
    const QPointer<FileFormField> self(this);
    m_value = std::move(value);
    refresh();
    Q_EMIT changed(m_value);
    // The callback may close what holds the field (a grid's dialog).
    if (!self)
        return;
    if (m_options.autoSubmit)
        save();
    // Checked a second time because the save callback may have destroyed the field too.
    if (self && m_options.autovalidateMode != AutovalidateMode::disabled)
        validate();
}

void FileFormField::setLoadedValue(CustomFileState value)
{
    m_value = std::move(value);
    refresh();
    if (m_options.autovalidateMode == AutovalidateMode::always)
        validate();
    // Emitted last, so a listener may destroy the field: nothing here touches it afterwards.
    Q_EMIT changed(m_value);
}

QCoro::Task<> FileFormField::pickWithDialog(PickFilter filter)
{
    const QPointer<FileFormField> self(this);
    dropFocus();
    const std::optional<PickedFile> picked = co_await FileDialogs::instance()->pickFile(context(), filter);
    if (!self || !picked)
        co_return;
    // A file of exactly the limit passes. This test spares the reading of a file known to be too
    // large; takeFile() applies the limit again to what it reads.
    if (picked->size > maxSizeInBytes) {
        showSizeDialog(context());
        co_return;
    }
    co_await takeFile(picked->path);
}

// The path is taken by value because the coroutine still needs it after the wait, when the
// caller's string may be gone. Only a successful read changes the value; a file that is too large
// or unreadable leaves the old one in place.
QCoro::Task<> FileFormField::takeFile(QString path)
{
    const QPointer<FileFormField> self(this);
    const FileDialogs::ChosenFile file = co_await FileDialogs::readChosenFile(path, maxSizeInBytes);
    if (!self)
        co_return;
    if (file.tooLarge)
        showSizeDialog(context());
    else if (file.bytes)
        setUserValue(CustomFileState{true, std::nullopt, *file.bytes, nameOf(QFileInfo(path).fileName())});
    else
        Logger::debug(QStringLiteral("Cannot read the picked file ") + path);
}

// A null context gives a dialog without a parent. The spawned task deletes the dialog once it
// closes, so the caller keeps nothing.
void FileFormField::showSizeDialog(QWidget *context)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("sizeLimitDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(kSizeDialogMargin, kSizeDialogMargin, kSizeDialogMargin, kSizeDialogMargin);
    auto *text = new QLabel(tr2(QStringLiteral("File size is limited to 32 megabytes"),
                                QStringLiteral("La taille des fichiers est limitée à 32 Mo")),
                            dialog);
    text->setObjectName(QStringLiteral("sizeLimitText"));
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    spawn(showDialogThenDelete(dialog, true));
}

void FileFormField::dropFocus()
{
    // This is the focus of the whole application, so the widget that loses it may lie outside the
    // field.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    if (QInputMethod *input = QGuiApplication::inputMethod())
        input->hide();
}

} // namespace tabulon
