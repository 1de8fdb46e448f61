// The record form's fields: one editor per column by its type, the text controllers and focus
// nodes behind them, the calendar of date fields and the reference fields' search and clear.

#include "forms/my_custom_form.h"
#include "forms/my_custom_form_p.h"

#include "widgets/grid_date_picker.h"
#include "widgets/files/custom_file_form_field.h"
#include "widgets/files/custom_image_form_field.h"
#include "forms/my_custom_form_text_controller.h"
#include "widgets/reference/reference_dialog.h"
#include "widgets/reference/reference_text.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/color_utils.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kTextSize = 16;
constexpr int kLabelGap = 4;
constexpr int kErrorTextSize = 12;
// A stored date outside these bounds is clamped before the calendar opens: 1850-05-01 opens it at
// 1900-01-01. They bound the calendar's choice only; nothing here applies them to a typed date.
const QDate kFirstPickable(1900, 1, 1);
const QDate kLastPickable(2100, 1, 1);

// Applies the caret rule to the editors it watches when they gain the focus, after their own
// handling (a tab's select-all among it).
class FieldFocusNode : public QObject {
public:
    using QObject::QObject;

protected:
    // Lets the editor handle the focus event first and places the caret afterwards, so a
    // select-all done by the editor itself does not override the caret rule. Events other than
    // FocusIn go on untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn)
            return false;
        // Delivers the event by hand. A direct call to event() does not pass through the event
        // filters, so this one is not entered again. Returning true below then stops the normal
        // delivery; returning false would make the editor handle the same event twice, the second
        // time after the caret was placed.
        watched->event(event);
        if (auto *editor = qobject_cast<QWidget *>(watched))
            MyCustomForm::placeCaret(editor);
        return true;
    }
};

QString labelOf(const PersistentColumnDescriptor &column)
{
    return column.label.isEmpty() ? column.name : column.label;
}

QFont textFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPixelSize(kTextSize);
    return font;
}

// The column's field: its label floating above what follows.
QWidget *fieldFrame(const PersistentColumnDescriptor &column, QVBoxLayout *&layout)
{
    // The field has no parent yet, so the caller must place it in a layout or give it a parent.
    // The layout comes back through the reference for the caller to add its own rows under the
    // label.
    auto *field = new QWidget();
    field->setObjectName(QStringLiteral("formField"));
    field->setProperty("column", column.name);
    layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLabelGap);
    auto *label = new QLabel(labelOf(column), field);
    label->setObjectName(QStringLiteral("fieldLabel"));
    // Column labels are data: with the automatic format, a label containing tags would be rendered
    // as rich text instead of being shown as written.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    return field;
}

QToolButton *fieldButton(const char *name, const char *icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setFixedSize(MyCustomForm::kFieldButtonSize, MyCustomForm::kFieldButtonSize);
    button->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(material::grey700), 18)));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // A click leaves the focus where it was, which is why the clear button of a text editor has to
    // ask whether the editor still has it.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString clearTip()
{
    return tr2(QStringLiteral("Clear"), QStringLiteral("Effacer"));
}

// The lines the editor's text takes at its width, wrapped as the editor wraps it; counted up to
// `limit`. The editor lays out only what it paints: its own count misses the wrapped lines.
int wrappedLines(const QPlainTextEdit *editor, int limit)
{
    // Lays out each block again in a temporary QTextLayout, at the width the editor would offer,
    // and adds up the lines. The result never passes `limit`, and a long text costs no more than
    // the blocks needed to reach it.
    const QTextDocument *document = editor->document();
    // As without a scroll bar (none shows while the text fits); the caret's pixel at the end.
    const qreal width = editor->contentsRect().width() - 2 * document->documentMargin() - 1;
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(editor->wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid() && lines < limit; block = block.next()) {
        QTextLayout layout(block.text(), document->defaultFont());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        // The limit is tested inside the block as well, since one long paragraph can hold
        // thousands of wrapped lines. With a limit of 5 and 3 lines counted so far, at most 2 more
        // are laid out here.
        for (QTextLine line = layout.createLine(); line.isValid() && lines + count < limit; line = layout.createLine()) {
            // An editor not yet sized can be narrower than its margins, which makes the width
            // negative; one pixel is the least a line is given.
            line.setLineWidth(std::max<qreal>(width, 1));
            ++count;
        }
        layout.endLayout();
        // An empty block still takes a line on screen: "a", an empty line and "b" count as 3.
        lines += std::max(1, count);
    }
    return lines;
}

// A paragraph editor's height follows its lines, wrapped ones included, up to `maxLines`;
// beyond, it scrolls.
void fitParagraph(QPlainTextEdit *editor, int maxLines)
{
    // A `maxLines` of zero or less is taken as 1, which also keeps the bounds of the clamp in
    // order. With `maxLines` 5, a text of 3 lines shows 3 and a text of 12 shows 5 and scrolls.
    const int shown = std::clamp(wrappedLines(editor, std::max(1, maxLines)), 1, std::max(1, maxLines));
    editor->setProperty("visibleLines", shown);
    const QMargins margins = editor->contentsMargins();
    // With 3 lines of 19 pixels, a document margin of 4 and no widget margins, this gives 57 + 8 +
    // 0 + 2 = 67 pixels.
    const int height = shown * editor->fontMetrics().lineSpacing() + int(2 * editor->document()->documentMargin())
                       + margins.top() + margins.bottom() + 2;
    editor->setFixedHeight(height);
}

// Fits the paragraph editor it watches again when its width changes: its lines wrap anew.
class ParagraphFitter : public QObject {
public:
    // The editor is the parent, so the fitter is deleted with it and needs no other owner. The
    // cast in the filter relies on its being installed on this one editor.
    ParagraphFitter(QPlainTextEdit *editor, int maxLines) : QObject(editor), m_maxLines(maxLines)
    {
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *resize = static_cast<QResizeEvent *>(event);
            // fitParagraph sets the height, which sends another resize event. Reacting to width
            // changes only keeps that event from starting a new fit. The widget already has its
            // new size when the event arrives, so the lines are measured at the new width.
            if (resize->size().width() != resize->oldSize().width())
                fitParagraph(static_cast<QPlainTextEdit *>(watched), m_maxLines);
        }
        return false;
    }

private:
    int m_maxLines;
};

} // namespace

// The selectors match the object names that the builders below give to their widgets, so a name
// must change in both places or the widget loses its style. Without an underline from ColorUtils,
// read-only text gets no border rule and the reference underline falls back to the editors' grey.
QString MyCustomForm::fieldsStyleSheet()
{
    const std::optional<UnderlineBorder> underline = ColorUtils::getUnderLineBorder(false);
    const QString editorUnderline = QColor::fromRgba(material::grey).name();
    return QStringLiteral("QLabel#fieldLabel { %1 }"
                          " QLabel#fieldText { padding: 4px 0; %2 }"
                          " #fieldInput { border: none; border-bottom: 1px solid %3; }"
                          " QLineEdit#fieldEditor { background: transparent; }"
                          " #fieldUnderline { background: %4; }"
                          " QLabel#fieldError { color: %5; font-size: %6px; }")
        .arg(ColorUtils::getFloatingLabelStyle().styleSheet(), underline ? underline->styleSheet() : QString(),
             editorUnderline, underline ? underline->color.name() : editorUnderline,
             QColor::fromRgba(material::red700).name(), QString::number(kErrorTextSize));
}

// Picks the builder by the column's type. It returns null for a position out of range, for the
// primary key and for a type it has no editor for, so callers must test the result. Reference and
// file fields are built in both modes and look at the edit mode themselves; the other types get
// either an editor or selectable text.
QWidget *MyCustomForm::compEdit(int position)
{
    if (position < 0 || position >= int(d->m_columns.size()))
        return nullptr;
    // The position counts columns in the order of `m_columns`. File fields also save their state
    // under a key made from it, so the same position must be used for a column throughout.
    const PersistentColumnDescriptor &column = (d->m_columns.begin() + position)->second;
    if (column.name == d->m_primaryKey)
        return nullptr;
    const QString &type = column.type;
    if (type == column_type::reference())
        return referenceField(column);
    if (type == column_type::picture() || type == column_type::document())
        return fileFieldOf(position, column);
    if (type != column_type::string() && type != column_type::paragraph() && type != column_type::number()
        && type != column_type::date())
        return nullptr;
    return d->m_editMode ? textEditor(column) : readOnlySelectable(column);
}

QWidget *MyCustomForm::readOnlySelectable(const PersistentColumnDescriptor &column)
{
    QVBoxLayout *layout = nullptr;
    QWidget *field = fieldFrame(column, layout);
    const auto value = d->m_values.find(column.name);
    // A column without a value is shown as an empty field rather than left out.
    auto *text = new QLabel(value == d->m_values.end() ? QString() : value->second.getFormattedValue().text, field);
    text->setObjectName(QStringLiteral("fieldText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(column.type == column_type::paragraph());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(textFont(text));
    // Keeps the row at the height of a line when the value is empty. The 8 pixels match the style
    // sheet's padding of 4 above and 4 below: a font 19 pixels high gives at least 27.
    text->setMinimumHeight(text->fontMetrics().height() + 8);
    layout->addWidget(text);
    return field;
}

// Builds the editor around the column's text controller, which belongs to the form and not to the
// widget. A redraw creates new widgets but gets the same controller from getTextController, so the
// new editor is bound to the text already being worked on.
QWidget *MyCustomForm::textEditor(const PersistentColumnDescriptor &column)
{
    QVBoxLayout *layout = nullptr;
    QWidget *field = fieldFrame(column, layout);
    auto *input = new QWidget(field);
    input->setObjectName(QStringLiteral("fieldInput"));
    input->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(input);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(2);
    layout->addWidget(input);

    const QString name = column.name;
    FormTextController *controller = getTextController(name);
    QWidget *editor = nullptr;
    if (column.type == column_type::paragraph()) {
        auto *paragraph = new QPlainTextEdit(input);
        // The pointer is null when the column carries no paragraph settings; the default line
        // count then applies.
        const auto *settings = std::get_if<ParagraphDescriptor>(&column.typeSpecific);
        const int maxLines = settings ? settings->linesCount : ParagraphDescriptor::defaultLinesCount;
        paragraph->setProperty("maxLines", maxLines);
        paragraph->setFont(textFont(paragraph));
        paragraph->setFrameShape(QFrame::NoFrame);
        // Tab moves to the next field instead of writing a tab character into the text.
        paragraph->setTabChangesFocus(true);
        paragraph->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        controller->bind(paragraph);
        const auto fit = [paragraph, maxLines] { fitParagraph(paragraph, maxLines); };
        // Both connections use the editor as context, so they end with it. They are made after the
        // binding, so the first height comes from the explicit fit() call below and not from a
        // signal.
        connect(paragraph->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, paragraph,
                fit);
        // Typing that wraps a line changes no block: the text's change refits too.
        connect(paragraph, &QPlainTextEdit::textChanged, paragraph, fit);
        new ParagraphFitter(paragraph, maxLines);
        fit();
        row->addWidget(paragraph, 1, Qt::AlignTop);
        editor = paragraph;
    } else {
        auto *line = new QLineEdit(input);
        line->setFont(textFont(line));
        line->setFrame(false);
        if (column.type == column_type::number()) {
            // This is a hint to input methods such as on-screen keyboards and filters nothing:
            // letters typed on a hardware keyboard still reach the controller.
            line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        } else if (column.type == column_type::date()) {
            const auto *settings = std::get_if<DateSpecificDescriptor>(&column.typeSpecific);
            // Shows the expected pattern while the field is empty. It comes from the same call
            // that pickDateFor uses to read and write the date, so the hint and the calendar's
            // result agree.
            line->setPlaceholderText((settings ? *settings : DateSpecificDescriptor{}).getDateFormatWithDefaultFromUser());
        }
        controller->bind(line);
        row->addWidget(line, 1);
        editor = line;
    }
    editor->setObjectName(QStringLiteral("fieldEditor"));
    editor->setAccessibleName(labelOf(column));
    // The filter is kept per column and reused, so an editor rebuilt by a redraw gets the node its
    // predecessor had.
    editor->installEventFilter(fieldFocusNode(name));

    if (column.type == column_type::date()) {
        QToolButton *calendar = fieldButton("fieldCalendar", line_icons::calendar,
                                            tr2(QStringLiteral("Calendar"), QStringLiteral("Calendrier")), input);
        connect(calendar, &QToolButton::clicked, this, [this, name] { spawn(pickDateFor(name)); });
        row->addWidget(calendar, 0, Qt::AlignTop);
    }
    QToolButton *clear = fieldButton("fieldClear", line_icons::close, clearTip(), input);
    connect(clear, &QToolButton::clicked, this, [this, name, editor] {
        // The focus moves to the form before the text is emptied, so anything the editor does on
        // losing it still sees the old text.
        if (editor->hasFocus())
            setFocus(Qt::OtherFocusReason);
        // The controller is looked up at the click rather than captured; if the column no longer
        // has one, the click does nothing.
        if (FormTextController *current = d->m_textControllers.value(name))
            current->setText(QString());
    });
    row->addWidget(clear, 0, Qt::AlignTop);
    layout->addWidget(makeErrorLabel(name, field));
    return field;
}

QWidget *MyCustomForm::referenceField(const PersistentColumnDescriptor &column)
{
    const QString name = column.name;
    // The result is not needed here. The call makes sure that the column has a controller holding
    // its label, although ReferenceText does the displaying.
    getTextController(name);
    QVBoxLayout *layout = nullptr;
    QWidget *field = fieldFrame(column, layout);
    auto *row = new QHBoxLayout();
    row->setSpacing(2);
    layout->addLayout(row);

    ReferenceTextParams params;
    const auto label = d->m_referenceLabels.find(name);
    if (label != d->m_referenceLabels.end())
        params.label = label->second;
    const auto value = d->m_values.find(name);
    params.key = value == d->m_values.end() ? QString() : value->second.text();
    params.referencedSheet = column.reference;
    params.store = d->m_params.store;
    // The callback may run after the form is gone, so it holds a QPointer and does nothing once
    // that is null.
    params.onReturn = [form = QPointer<MyCustomForm>(this), name] {
        if (form)
            spawn(form->reloadReferenceLabel(name));
    };
    params.cancelRemove = d->m_cancelRemove;
    auto *text = new ReferenceText(std::move(params), field);
    text->label()->setFont(textFont(text->label()));
    row->addWidget(text, 1);

    // Search and clear are offered only in edit mode, and not for a column the form holds fixed;
    // such a reference can be read but not changed from here.
    if (d->m_editMode && !d->m_fixedColumns.contains(name)) {
        QToolButton *search = fieldButton("fieldSearch", line_icons::search,
                                          tr2(QStringLiteral("Search"), QStringLiteral("Rechercher")), field);
        connect(search, &QToolButton::clicked, this, [this, name] { spawn(searchReference(name)); });
        row->addWidget(search);
        QToolButton *clear = fieldButton("fieldClear", line_icons::close, clearTip(), field);
        connect(clear, &QToolButton::clicked, this, [this, name] { clearReference(name); });
        row->addWidget(clear);
    }
    auto *underline = new QWidget(field);
    underline->setObjectName(QStringLiteral("fieldUnderline"));
    underline->setAttribute(Qt::WA_StyledBackground);
    underline->setFixedHeight(1);
    layout->addWidget(underline);
    layout->addWidget(makeErrorLabel(name, field));
    return field;
}

QWidget *MyCustomForm::fileFieldOf(int position, const PersistentColumnDescriptor &column)
{
    const QString name = column.name;
    // The key joins sheet and column, so a column "scan" of the sheet "Orders" gets "Orders/scan".
    // It is made once per column and then reused, which lets a rebuilt field find the state kept
    // for it.
    if (!d->m_fileFieldKeys.contains(name))
        d->m_fileFieldKeys.insert(name, d->m_params.sheetName + QLatin1Char('/') + name);
    const QString key = d->m_fileFieldKeys.value(name);
    const auto value = d->m_values.find(name);
    CustomFileState initial;
    initial.changed = false;
    // The stored value is the starting point and counts as unchanged; a state kept from an earlier
    // build replaces it as a whole, its `changed` flag included.
    initial.reference = value == d->m_values.end() ? QString() : value->second.text();
    // A redraw keeps what the user picked or cleared.
    if (const auto kept = d->m_fileStates.find(key); kept != d->m_fileStates.end())
        initial = *kept;
    FileFieldOptions options;
    options.showIcons = d->m_editMode;
    options.validator = [form = QPointer<MyCustomForm>(this), name](const CustomFileState &state) {
        return form ? form->validateFileField(name, state) : std::nullopt;
    };
    // Two maps are at work: what was saved goes to `m_files` under a key made from the position,
    // while the state being edited is kept in `m_fileStates` under the field's key.
    const auto onSaved = [form = QPointer<MyCustomForm>(this), position](const CustomFileState &state) {
        if (form)
            form->d->m_files.insert_or_assign(CustomFileState::keyOf(position), state);
    };
    FileFormField *field = nullptr;
    if (column.type == column_type::picture())
        field = new CustomImageFormField(this, onSaved, d->m_params.store, initial, labelOf(column), key, options);
    else
        field = new CustomFileFormField(onSaved, d->m_params.store, initial, labelOf(column), this, key, options);
    field->setProperty("column", name);
    connect(field, &FileFormField::changed, this, [this, key, name](const CustomFileState &state) {
        // Recorded at each change, since the widget may be replaced by a redraw at any time and
        // the next build reads the state from here.
        d->m_fileStates.insert(key, state);
        mendFieldError(name);
    });
    // A rebuild overwrites the entry of the former widget, so the map refers to the latest one.
    d->m_fileFields.insert(key, field);
    // The new widget is validated at once if the column has an error on record, so that a redraw
    // does not lose the message.
    if (d->m_fieldErrors.contains(name))
        field->validate();
    return field;
}

// ---------------------------------------------------------------------------------------------
// Controllers and focus nodes

FormTextController *MyCustomForm::getTextController(const QString &column)
{
    // An existing controller is returned as it is, not refreshed from `m_values`. Code that
    // changes a value must therefore set the controller's text too, as pickDateFor and
    // applySelection do.
    if (FormTextController *controller = d->m_textControllers.value(column))
        return controller;
    const auto descriptor = d->m_columns.find(column);
    // A reference starts from its label and other columns from the value as the user entered it;
    // the key of a reference is kept in `m_values` alone. An unknown column or a missing value
    // gives an empty controller.
    if (descriptor != d->m_columns.end() && descriptor->second.type == column_type::reference()) {
        const auto label = d->m_referenceLabels.find(column);
        return makeTextController(column, label == d->m_referenceLabels.end() ? QString() : label->second);
    }
    const auto value = d->m_values.find(column);
    return makeTextController(column, value == d->m_values.end() ? QString() : value->second.getUserEnteredValue());
}

FormTextController *MyCustomForm::makeTextController(const QString &column, const QString &text)
{
    // Owned by the form, so it outlives the editors bound to it. It is meant to be made once per
    // column: a second call would replace the entry but leave the first controller alive and
    // connected.
    auto *controller = new FormTextController(text, this);
    connect(controller, &FormTextController::changed, this, &MyCustomForm::scheduleFieldRefresh);
    // A reference's controller holds its label, which follows the choice (mended there).
    const auto descriptor = d->m_columns.find(column);
    if (descriptor == d->m_columns.end() || descriptor->second.type != column_type::reference())
        connect(controller, &FormTextController::changed, this, [this, column] { mendFieldError(column); });
    d->m_textControllers.insert(column, controller);
    return controller;
}

QObject *MyCustomForm::fieldFocusNode(const QString &column)
{
    // The index operator inserts a null entry for a new column, and the reference writes the new
    // node straight into the hash.
    QObject *&node = d->m_focusNodes[column];
    if (!node)
        node = new FieldFocusNode();
    return node;
}

// ---------------------------------------------------------------------------------------------
// Dates

QCoro::Task<> MyCustomForm::pickDateFor(QString column)
{
    // The form can be deleted while a dialog is open. After each co_await, `self` is tested before
    // any member is touched. The column is taken by value because the coroutine outlives the
    // caller's argument.
    const QPointer<MyCustomForm> self(this);
    const auto descriptor = d->m_columns.find(column);
    const auto value = d->m_values.find(column);
    if (descriptor == d->m_columns.end() || value == d->m_values.end())
        co_return;
    const auto *settings = std::get_if<DateSpecificDescriptor>(&descriptor->second.typeSpecific);
    const DateSpecificDescriptor dates = settings ? *settings : DateSpecificDescriptor{};
    const QString pattern = dates.getDateFormatWithDefaultFromUser();
    const QString entered = value->second.getUserEnteredValue();
    // Text that does not fit the pattern falls back to the current date and time: "31/02/2024"
    // with "dd/MM/yyyy" is no valid date, so the calendar opens at today.
    QDateTime start = entered.isEmpty() ? QDateTime() : QDateTime::fromString(entered, pattern);
    if (!start.isValid())
        start = QDateTime::currentDateTime();
    const QDate initial = std::clamp(start.date(), kFirstPickable, kLastPickable);
    const std::optional<QDate> date = co_await pickDate(QPointer<QWidget>(this), initial, kFirstPickable, kLastPickable);
    // Closing the calendar without a date leaves the value as it was.
    if (!self || !date)
        co_return;
    QTime time(0, 0);
    if (dates.includeTime) {
        // Seconds are dropped: 14:35:42 is offered as 14:35.
        const QTime from(start.time().hour(), start.time().minute());
        const std::optional<QTime> picked = co_await pickTime(QPointer<QWidget>(this), from);
        if (!self)
            co_return;
        // Leaving the time dialog without a choice does not discard the date, which is then stored
        // with 00:00.
        if (picked)
            time = *picked;
    }
    const QString text = QDateTime(*date, time).toString(pattern);
    // Looked up again, because the values may have changed while the dialogs were open and the
    // earlier iterator can no longer be relied on.
    auto working = d->m_values.find(column);
    if (working == d->m_values.end())
        co_return;
    // The value is set before the controller, whose text is the formatted form of that new value.
    // For 5 March 2024 at 14:35, the pattern "dd/MM/yyyy HH:mm" stores "05/03/2024 14:35".
    working.value().setUserEnteredValue(text);
    getTextController(column)->setText(working->second.getFormattedValue().text);
}

// ---------------------------------------------------------------------------------------------
// References

QHash<QString, QString> MyCustomForm::otherReferenceValues(const QString &column) const
{
    // Maps column name to key for the other references that have a value. Empty ones are left out,
    // so a reader cannot tell an unset reference from one the form lacks.
    QHash<QString, QString> others;
    for (const auto &[name, descriptor] : d->m_columns) {
        if (name == column || descriptor.type != column_type::reference())
            continue;
        const auto value = d->m_values.find(name);
        if (value != d->m_values.end() && !value->second.text().isEmpty())
            others.insert(name, value->second.text());
    }
    return others;
}

// Splits the choice in two: the label goes to the controller and the label map, the id to the
// working value. The error is mended last, once the new value is in place, because a reference's
// controller is not connected to mendFieldError.
void MyCustomForm::applySelection(const QString &column, const FormSuggestionItem &item)
{
    getTextController(column)->setText(item.label);
    setWorkingText(column, item.id);
    d->m_referenceLabels.insert_or_assign(column, item.label);
    // These results were obtained for the former choice and must not be applied to the new id.
    d->m_referenceExists.remove(column);
    d->m_referenceCompatible.remove(column);
    mendFieldError(column);
    scheduleRedraw();
}

// Takes the same steps as applySelection with empty strings. Anything else kept per choice has to
// be reset in both.
void MyCustomForm::clearReference(const QString &column)
{
    getTextController(column)->setText(QString());
    setWorkingText(column, QString());
    d->m_referenceLabels.insert_or_assign(column, QString());
    d->m_referenceExists.remove(column);
    d->m_referenceCompatible.remove(column);
    mendFieldError(column);
    scheduleRedraw();
}

// A column without a value is left alone; no entry is created for it.
void MyCustomForm::setWorkingText(const QString &column, const QString &text)
{
    auto value = d->m_values.find(column);
    if (value != d->m_values.end())
        value.value().setUserEnteredValue(text);
}

// Runs in stages: the dialog, then, if the user asks for a new row, its form with preset values,
// then the new row's label. What is needed after a suspension is copied into locals first, since
// the form and its maps may change or vanish meanwhile.
QCoro::Task<> MyCustomForm::searchReference(QString column)
{
    const QPointer<MyCustomForm> self(this);
    const auto descriptor = d->m_columns.find(column);
    if (descriptor == d->m_columns.end())
        co_return;
    const QString target = descriptor->second.reference;
    const QHash<QString, QString> others = otherReferenceValues(column);
    ReferenceDialogParams dialog;
    dialog.store = d->m_params.store;
    dialog.targetSheet = target;
    // An existing row arrives through this callback, not through the dialog's result, which is
    // compared below only with the request to create a row.
    dialog.onSelected = [self, column](const FormSuggestionItem &item) {
        if (self)
            self->applySelection(column, item);
    };
    dialog.sourceSheet = d->m_params.sheetName;
    dialog.sourceColumn = column;
    dialog.otherValues = others;
    dialog.sourceRowId = d->m_params.itemId;
    const std::optional<QString> result = co_await ReferenceDialog::ask(this, dialog);
    // An empty result is unequal to the create result too, so closing the dialog ends here.
    if (!self || result != QLatin1String(ReferenceDialog::kCreateResult))
        co_return;

    // This copy keeps the store alive through the awaits, even if the form is deleted.
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    OrderedMap<QString, QString> seed;
    try {
        seed = co_await store->seedValuesForNewReference(d->m_params.sheetName, column, others);
    } catch (...) {
        // The new row's form opens without presets.
        UserError::getAndLogErrorMsg(std::current_exception());
        seed = {};
    }
    if (!self)
        co_return;
    FormRouteParams form;
    form.store = store;
    form.sheetName = target;
    form.editMode = true;
    form.initialValues = seed;
    form.returnCreatedId = true;
    const FormRouteResult created = co_await openFormRoute(this, form);
    if (!self || !created)
        co_return;
    // A result of another kind, or an empty key, means there is no new row to select.
    const QString *key = std::get_if<QString>(&*created);
    if (!key || key->isEmpty())
        co_return;
    const QString createdKey = *key;
    // Copied so that the callable lives through its own await even if the form does not.
    const LabelRequest request = d->labelRequest;
    std::optional<QString> label;
    try {
        label = co_await request(target, createdKey);
    } catch (...) {
        UserError::getAndLogErrorMsg(std::current_exception());
    }
    if (!self)
        co_return;
    // The row exists: the field holds it even while its label cannot be read, and shows its key
    // until the label comes.
    self->applySelection(column, FormSuggestionItem{createdKey, label.value_or(createdKey), false});
    if (!label)
        spawn(labelWhenItComes(self, column, target, createdKey));
}

// Retries the label in the background and reaches the form only through `self`. The arguments are
// taken by value because the coroutine outlives the call that starts it. When the attempts run
// out, the field goes on showing the key.
QCoro::Task<> MyCustomForm::labelWhenItComes(QPointer<MyCustomForm> self, QString column, QString target, QString key)
{
    std::chrono::milliseconds wait = kLabelRetryDelay;
    for (int attempt = 0; attempt < kLabelRetries; ++attempt) {
        co_await delay(wait);
        // The wait doubles up to one minute: a first delay of 10 seconds would be followed by 20,
        // 40, 60 and 60.
        wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::minutes(1));
        // Another choice, or the form gone, ends the wait.
        const auto holds = [&] {
            if (!self)
                return false;
            const auto value = self->d->m_values.find(column);
            return value != self->d->m_values.end() && value->second.text() == key;
        };
        // Tested before the request, to spare a call whose answer is no longer wanted, and again
        // after it, because the user may have chosen or cleared while it ran. A cleared field
        // holds an empty text, which differs from the key.
        if (!holds())
            co_return;
        const LabelRequest request = self->d->labelRequest;
        QString label;
        try {
            label = co_await request(target, key);
        } catch (...) {
            UserError::getAndLogErrorMsg(std::current_exception());
            continue;
        }
        if (!holds())
            co_return;
        // The map feeds the ReferenceText that the redraw builds, and the controller must show the
        // same label. The working value already holds the key and is left alone.
        self->d->m_referenceLabels.insert_or_assign(column, label);
        self->getTextController(column)->setText(label);
        self->scheduleRedraw();
        co_return;
    }
}

} // namespace tabulon
