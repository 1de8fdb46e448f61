#include "data_editor/column_dialog_base.h"

#include "data_editor/clipped_scrollable.h"
#include "l10n/app_localizations.h"
#include "store/front/type_specific_descriptor.h"
#include "utils/dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

QString t(const char *english, const char *french)
{
    return tr2(QString::fromUtf8(english), QString::fromUtf8(french));
}

constexpr int kWindowMargin = 24;

} // namespace

QString ColumnDialogBase::_getColumnTypeDisplayName(const QString &code, const AppLocalizations *l)
{
    const auto name = [l](const char *english, const char *french) {
        return tr2(QString::fromUtf8(english), QString::fromUtf8(french), l);
    };
    if (code == column_type::string())
        return name("Text", "Texte");
    if (code == column_type::number())
        return name("Number", "Nombre");
    if (code == column_type::date())
        return name("Date", "Date");
    if (code == column_type::picture())
        return name("Picture", "Image");
    if (code == column_type::document())
        return name("Document", "Document");
    if (code == column_type::reference())
        return name("Reference", "Référence");
    if (code == column_type::paragraph())
        return name("Paragraph", "Paragraphe");
    return code;
}

std::optional<QString> ColumnDialogBase::checkLabel(const QString &text)
{
    if (text.isEmpty())
        return t("Please enter a column label", "Veuillez entrer un libellé de colonne");
    return std::nullopt;
}

std::optional<QString> ColumnDialogBase::checkLinesCount(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool whole = false;
    const int lines = text.toInt(&whole);
    if (!whole || lines < 1)
        return t("Please enter a valid number", "Veuillez entrer un nombre valide");
    return std::nullopt;
}

QString ColumnDialogBase::linesCountOf(const QString &text)
{
    bool whole = false;
    const int lines = text.toInt(&whole);
    return QString::number(whole ? lines : 3);
}

ColumnDialogBase::ColumnDialogBase(QString objectName, QString title, QString saveText, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont font = titleLabel->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);

    m_form = new ClippedScrollable({}, QMargins(0, 0, 16, 0), this);
    layout->addWidget(m_form, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t("Cancel", "Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(saveText, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    m_save->setStyleSheet(QStringLiteral("QPushButton { background: #F57C00; color: white; border: none;"
                                         " border-radius: 4px; padding: 6px 14px; }"));
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
}

QCoro::Task<std::optional<ColumnSettings>> ColumnDialogBase::awaitAnswer(QPointer<ColumnDialogBase> dialog)
{
    co_await showDialog(dialog);
    if (!dialog)
        co_return std::nullopt;
    std::optional<ColumnSettings> answer = dialog->answer();
    dialog->deleteLater();
    co_return answer;
}

ColumnDialogBase::FieldRow ColumnDialogBase::addField(const char *name, const QString &caption, QWidget *input,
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
        helpLabel->setStyleSheet(QStringLiteral("color: #757575; font-size: 12px;"));
        layout->addWidget(helpLabel);
    }
    FieldRow field{row, nullptr};
    if (errorName) {
        field.error = new QLabel(row);
        field.error->setObjectName(QLatin1String(errorName));
        field.error->setTextFormat(Qt::PlainText);
        field.error->setWordWrap(true);
        field.error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
        field.error->hide();
        layout->addWidget(field.error);
    }
    m_form->addChild(row);
    return field;
}

QLineEdit *ColumnDialogBase::addLabelField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("columnLabelField"));
    field->setPlaceholderText(t("Enter column label", "Entrez le libellé de la colonne"));
    row = addField("columnLabelRow", t("Column Label", "Libellé de la colonne"), field, {}, "columnLabelError");
    field->setFocus(Qt::OtherFocusReason);
    return field;
}

QComboBox *ColumnDialogBase::addTypeField(const QString &caption)
{
    auto *types = new QComboBox();
    types->setObjectName(QStringLiteral("columnTypeCombo"));
    for (const QString &code : column_type::pickerOrder())
        types->addItem(_getColumnTypeDisplayName(code, AppLocalizations::of()), code);
    addField("columnTypeRow", caption, types);
    return types;
}

QLineEdit *ColumnDialogBase::addNumberFormatField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("numberFormatField"));
    field->setPlaceholderText(QStringLiteral("e.g., #,##0.00"));
    row = addField("numberFormatRow", t("Number Format", "Format de nombre"), field,
                   t("Use # for optional digits, 0 for required digits",
                     "Utilisez # pour les chiffres optionnels, 0 pour les chiffres requis"));
    return field;
}

QLineEdit *ColumnDialogBase::addLinesField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("linesCountField"));
    field->setPlaceholderText(QStringLiteral("3"));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    row = addField("linesCountRow", t("Number of lines", "Nombre de lignes"), field,
                   t("Number of lines to display when editing", "Nombre de lignes à afficher lors de l'édition"),
                   "linesCountError");
    return field;
}

void ColumnDialogBase::fillCommonFields(const AbstractColumnDescriptor &column, QLineEdit *label,
                                        QLineEdit *numberFormat, QLineEdit *lines)
{
    label->setText(column.label);
    if (column.type == column_type::number()) {
        if (const auto *number = std::get_if<NumberFormatDescriptor>(&column.typeSpecific))
            numberFormat->setText(number->numberFormat);
    } else if (column.type == column_type::paragraph()) {
        if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&column.typeSpecific))
            lines->setText(QString::number(paragraph->linesCount));
    }
}

void ColumnDialogBase::setError(const FieldRow &field, const std::optional<QString> &message)
{
    if (!field.error)
        return;
    field.error->setText(message.value_or(QString()));
    field.error->setVisible(message.has_value());
}

void ColumnDialogBase::finishWith(ColumnSettings answer)
{
    m_answer = std::move(answer);
    accept();
}

void ColumnDialogBase::fitToWindow()
{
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
    resize(width, height);
}

void ColumnDialogBase::showEvent(QShowEvent *event)
{
    fitToWindow();
    QDialog::showEvent(event);
}

} // namespace tabulon
