/*
 * Derives the two function tables and their sorted names from the common definitions, once each,
 * and offers functions and operators in picker dialogs. A click stores its text on the dialog and
 * accepts it; runPicker waits for that end, reads the text and disposes of the dialog, giving no
 * value when it was dismissed. The caller then turns the choice into the text to insert: operators
 * get spaces around them, function names get parentheses, and examples that already hold a call
 * stay as they are.
 */
#include "widgets/expressions/expression_rules.h"

#include "ui_kit/theme.h"
#include "widgets/expressions/expression_style.h"
#include "l10n/app_localizations.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icon.h"
#include "ui_kit/theme_styles.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// With `conditionOnly` false every definition is kept, so the value table contains the condition
// table.
FunctionTable functionsWhere(bool conditionOnly)
{
    FunctionTable table;
    for (const auto &[name, def] : functionDefinitions())
        if (!conditionOnly || def.usableInCondition)
            table.insert({name, def});
    return table;
}

QStringList sortedNames(const FunctionTable &table)
{
    QStringList names;
    for (const auto &entry : table)
        names.append(entry.first);
    // QString's operator< compares UTF-16 code units, as the catalogue's order asks.
    std::sort(names.begin(), names.end());
    return names;
}

// The literals hold accented letters, so they are decoded as UTF-8 before tr2 chooses between
// them.
QString text2(const char *english, const char *french)
{
    return tr2(QString::fromUtf8(english), QString::fromUtf8(french));
}

QFrame *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    setLook(line, Look::FaintRuleLine);
    return line;
}

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A flat, left-aligned row that a click chooses.
QPushButton *choiceRow(const QString &text, const QFont &font, QWidget *parent)
{
    auto *row = new QPushButton(text, parent);
    row->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise; Enter would then click a
    // row and choose it unasked.
    row->setAutoDefault(false);
    row->setFont(font);
    row->setCursor(Qt::PointingHandCursor);
    setLook(row, Look::ChoiceRow);
    return row;
}

QToolButton *iconButton(const char *symbol, const QColor &color, int size, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(lineIcon(symbol, color, size));
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The chosen text is kept on the dialog; accept() ends it.
class PickerDialog : public QDialog {
public:
    using QDialog::QDialog;
    const QString &chosen() const { return m_chosen; }
    // The text must be stored before accept(), since runPicker reads it once the dialog has ended
    // as accepted. Closing the dialog in another way leaves the result at Rejected, and the text
    // is not read.
    void choose(const QString &text)
    {
        m_chosen = text;
        accept();
    }

private:
    QString m_chosen;
};

// Builds its rows once from a fixed list of groups; a row's text is both its label and the value
// chosen. The spaces around the operator are added later by operatorInsertion, not here.
class OperatorPickerDialog : public PickerDialog {
public:
    explicit OperatorPickerDialog(QWidget *parent) : PickerDialog(parent)
    {
        setObjectName(QStringLiteral("operatorPicker"));
        setWindowTitle(text2("Operator", "Opérateur"));
        auto *layout = new QVBoxLayout(this);
        auto *content = new QWidget(this);
        content->setFixedWidth(200);
        auto *sections = new QVBoxLayout(content);
        sections->setContentsMargins(0, 0, 0, 0);
        sections->setSpacing(2);
        const struct {
            QString title;
            QStringList operators;
        } groups[] = {
            {QStringLiteral("Math"), {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/")}},
            {text2("Comparison", "Comparaison"),
             {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral(">"), QStringLiteral("<"), QStringLiteral(">="),
              QStringLiteral("<=")}},
            {text2("Logical", "Logique"), {QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT")}},
        };
        const QFont font = expression_style::monospaceFont(16);
        bool first = true;
        for (const auto &group : groups) {
            // The line goes before each group but the first, so three groups get two lines.
            if (!first)
                sections->addWidget(divider(Qt::Horizontal, content));
            first = false;
            sections->addWidget(boldLabel(group.title, content));
            for (const QString &op : group.operators) {
                auto *row = choiceRow(op, font, content);
                row->setObjectName(QStringLiteral("operator_") + op);
                // `op` is captured by value because the loop's reference is gone by the time of a
                // click.
                connect(row, &QPushButton::clicked, this, [this, op] { choose(op); });
                sections->addWidget(row);
            }
        }
        layout->addWidget(content);
    }
};

// Two panels side by side in a scroll area: the list of functions, and the details of one of them,
// hidden at first. A click on a name chooses it, a click on its help icon opens or closes the
// details, and a click on an example's icon chooses that example. Each change of the details
// resizes the panels, the area and the dialog together in showDetails.
class FunctionPickerDialog : public PickerDialog {
public:
    static constexpr int kPanelWidth = 250;
    static constexpr int kHeight = 300;

    // The order matters: buildList parents its list to m_panels, and showDetails uses the divider,
    // the details area and the outer area, so it comes last. `names` is read only during
    // construction, while the functions are kept for later look-ups.
    FunctionPickerDialog(QWidget *parent, FunctionTable functions, const QStringList &names)
        : PickerDialog(parent), m_functions(std::move(functions))
    {
        setObjectName(QStringLiteral("functionPicker"));
        setWindowTitle(text2("Function", "Fonction"));
        auto *layout = new QVBoxLayout(this);
        m_area = new QScrollArea(this);
        m_area->setObjectName(QStringLiteral("functionPickerArea"));
        m_area->setFrameShape(QFrame::NoFrame);
        // The panels have a fixed height and showDetails makes the area at least as tall, so there
        // is nothing to scroll vertically; the two inner areas scroll on their own.
        m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_panels = new QWidget(m_area);
        m_panels->setObjectName(QStringLiteral("functionPickerPanels"));
        m_panels->setFixedHeight(kHeight);
        auto *row = new QHBoxLayout(m_panels);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(buildList(names));
        m_divider = divider(Qt::Vertical, m_panels);
        m_divider->setFixedWidth(1);
        row->addWidget(m_divider);
        m_details = new QScrollArea(m_panels);
        m_details->setObjectName(QStringLiteral("functionDetails"));
        // The divider takes the missing pixel: 250 for the list, 1 for the line and 249 for the
        // details make the 500 that showDetails sets.
        m_details->setFixedWidth(kPanelWidth - 1);
        m_details->setFrameShape(QFrame::NoFrame);
        m_details->setWidgetResizable(true);
        m_details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        row->addWidget(m_details);
        m_area->setWidget(m_panels);
        layout->addWidget(m_area);
        showDetails(std::nullopt);
    }

private:
    QWidget *buildList(const QStringList &names)
    {
        auto *list = new QScrollArea(m_panels);
        list->setObjectName(QStringLiteral("functionList"));
        list->setFixedWidth(kPanelWidth);
        list->setFrameShape(QFrame::NoFrame);
        list->setWidgetResizable(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *rows = new QWidget(list);
        auto *layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QFont bold = font();
        bold.setBold(true);
        for (const QString &name : names) {
            auto *line = new QWidget(rows);
            auto *lineLayout = new QHBoxLayout(line);
            lineLayout->setContentsMargins(0, 0, 8, 0);
            auto *pick = choiceRow(name, bold, line);
            pick->setObjectName(QStringLiteral("function_") + name);
            connect(pick, &QPushButton::clicked, this, [this, name] { choose(name); });
            lineLayout->addWidget(pick, 1);
            auto *help = iconButton(expression_style::helpSymbol, QColor::fromRgba(material::hintBlack), 16, line);
            help->setObjectName(QStringLiteral("functionHelp_") + name);
            connect(help, &QToolButton::clicked, this, [this, name] {
                // A second click on the same icon closes the details; a click on another one
                // switches to that function.
                showDetails(m_shown == name ? std::nullopt : std::optional<QString>(name));
            });
            lineLayout->addWidget(help);
            layout->addWidget(line);
        }
        layout->addStretch(1);
        list->setWidget(rows);
        return list;
    }

    // Shows the details of that function, or none; the content is 250 or 500 wide.
    void showDetails(std::optional<QString> name)
    {
        // Remembered for the help icons, which compare their name with it. A name absent from the
        // table is remembered too but shows no details.
        m_shown = name;
        const auto found = name ? m_functions.find(*name) : m_functions.end();
        const bool shown = found != m_functions.end();
        // setWidget deletes the panel it replaces. takeWidget instead hands the panel over to the
        // caller, hence the delete, which does nothing when there was no panel.
        if (shown)
            m_details->setWidget(buildDetails(found->first, found->second));
        else
            delete m_details->takeWidget();
        m_divider->setVisible(shown);
        m_details->setVisible(shown);
        const int width = shown ? 2 * kPanelWidth : kPanelWidth;
        m_panels->setFixedWidth(width);
        // As wide as the panels, unless the screen is narrower: the panels then scroll.
        const QScreen *screen = this->screen();
        // Keeps 64 pixels of the screen free but never goes below one panel. With the details
        // open, a screen 1920 wide leaves room for 1856, so all 500 are shown; one 500 wide leaves
        // 436, so the area is 436 wide and scrolls; one 300 wide leaves 236, raised to 250.
        // Without a screen the full width is used.
        const int room = screen ? screen->availableGeometry().width() - 64 : width;
        const int shownWidth = qMin(width, qMax(kPanelWidth, room));
        m_area->setHorizontalScrollBarPolicy(shownWidth < width ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The scroll bar's height is added only when it is needed, so that it does not cover the
        // bottom of the panels.
        m_area->setFixedSize(shownWidth, kHeight + (shownWidth < width ? m_area->horizontalScrollBar()->sizeHint().height() : 0));
        // The area's size is fixed, so the dialog has to be fitted to it again after each change.
        adjustSize();
    }

    // The panel is made without a parent; the setWidget call in showDetails gives it to the
    // details area, which owns it from then on. Parameters and examples get a heading only when
    // there are some.
    QWidget *buildDetails(const QString &name, const FunctionDef &def)
    {
        auto *panel = new QWidget;
        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(0);
        auto *title = boldLabel(name, panel);
        title->setObjectName(QStringLiteral("functionDetailsName"));
        // Starting from the label's own font keeps the bold while the size changes.
        QFont titleFont = title->font();
        titleFont.setPixelSize(16);
        title->setFont(titleFont);
        layout->addWidget(title);
        layout->addSpacing(8);
        auto *description = new QLabel(getFunctionDescription(def.descKey, AppLocalizations::of()), panel);
        description->setObjectName(QStringLiteral("functionDetailsDescription"));
        description->setWordWrap(true);
        layout->addWidget(description);
        const QFont mono = expression_style::monospaceFont(12);
        if (!def.params.isEmpty()) {
            layout->addSpacing(16);
            auto *heading = boldLabel(text2("Parameters", "Paramètres"), panel);
            heading->setObjectName(QStringLiteral("functionDetailsParameters"));
            layout->addWidget(heading);
            layout->addSpacing(4);
            for (const ParamDef &param : def.params) {
                const QString type = getParamTypeLabel(paramTypeName(param.type), AppLocalizations::of());
                // A STRING parameter named "unit" reads "unit (Text)" in English, and "unit (Text)
                // (optional)" when it may be left out. Without a name, or with an empty one, the
                // type stands alone: "Text".
                QString text = param.name && !param.name->isEmpty() ? *param.name + QStringLiteral(" (") + type + QLatin1Char(')')
                                                                    : type;
                if (param.optional)
                    text += text2(" (optional)", " (optionnel)");
                auto *line = new QLabel(text, panel);
                line->setObjectName(QStringLiteral("functionDetailsParameter"));
                line->setFont(mono);
                setTextStyle(line, labelStyles::hint);
                layout->addWidget(line);
                if (param.descKey) {
                    auto *note = new QLabel(getParamDescription(AppLocalizations::of()), panel);
                    note->setObjectName(QStringLiteral("functionDetailsParameterNote"));
                    note->setWordWrap(true);
                    setLook(note, Look::ParameterNote);
                    layout->addWidget(note);
                }
            }
        }
        if (!def.samples.isEmpty()) {
            layout->addSpacing(16);
            auto *heading = boldLabel(text2("Examples", "Exemples"), panel);
            heading->setObjectName(QStringLiteral("functionDetailsExamples"));
            layout->addWidget(heading);
            layout->addSpacing(4);
            for (int i = 0; i < def.samples.size(); ++i) {
                const FunctionSample &sample = def.samples[i];
                auto *line = new QWidget(panel);
                auto *lineLayout = new QHBoxLayout(line);
                lineLayout->setContentsMargins(0, 0, 0, 0);
                // The result is only shown, after an arrow; what the icon chooses below is the
                // expression alone.
                auto *text = new QLabel(sample.expression + (sample.result ? QStringLiteral(" → ") + *sample.result
                                                                           : QString()),
                                        line);
                text->setObjectName(QStringLiteral("functionDetailsExample"));
                text->setWordWrap(true);
                text->setFont(mono);
                setTextStyle(text, labelStyles::hint);
                lineLayout->addWidget(text, 1);
                auto *copy = iconButton(expression_style::copySymbol, QColor::fromRgba(material::hintBlack), 14, line);
                copy->setObjectName(QStringLiteral("exampleCopy_%1").arg(i));
                const QString expression = sample.expression;
                // Ends the dialog with the whole expression as its choice, the same way as a click
                // on a name; nothing goes to the clipboard. pickedFunctionInsertion tells the two
                // apart by the opening parenthesis.
                connect(copy, &QToolButton::clicked, this, [this, expression] { choose(expression); });
                lineLayout->addWidget(copy, 0, Qt::AlignTop);
                layout->addWidget(line);
            }
        }
        layout->addStretch(1);
        return panel;
    }

    // The dialog's own table, so the details do not depend on the caller keeping its table alive.
    FunctionTable m_functions;
    // The function whose help was last asked for; no value when the details are closed.
    std::optional<QString> m_shown;
    QScrollArea *m_area = nullptr;
    QWidget *m_panels = nullptr;
    QFrame *m_divider = nullptr;
    QScrollArea *m_details = nullptr;
};

// Opens the picker, awaits it and gives its choice; the dialog is deleted afterwards.
QCoro::Task<std::optional<QString>> runPicker(QPointer<PickerDialog> dialog)
{
    // The dialog may be destroyed during this wait, for instance along with its parent window. The
    // QPointer is therefore tested again afterwards, and a vanished dialog counts as no choice.
    const int result = co_await showDialog(dialog.data());
    std::optional<QString> chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->chosen();
        // Deletion is left to the event loop, so that handlers of the dialog still on the stack
        // can finish first.
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace

// Built at the first call and kept until the program ends, so callers may hold the reference. The
// sorted names below are kept in the same way and come from the same table, so each name can be
// looked up in it.
const FunctionTable &conditionFunctions()
{
    static const FunctionTable table = functionsWhere(true);
    return table;
}

const QStringList &allConditionFunctions()
{
    static const QStringList names = sortedNames(conditionFunctions());
    return names;
}

const FunctionTable &valueFunctions()
{
    static const FunctionTable table = functionsWhere(false);
    return table;
}

const QStringList &allValueFunctions()
{
    static const QStringList names = sortedNames(valueFunctions());
    return names;
}

// Null both for an unknown name and for a function that exists but is not usable in a condition.
// getValueFunctionDef has no such second case.
const FunctionDef *getConditionFunctionDef(const QString &name)
{
    const FunctionDef *def = findFunctionDef(name);
    return def && def->usableInCondition ? def : nullptr;
}

const FunctionDef *getValueFunctionDef(const QString &name)
{
    return findFunctionDef(name);
}

QString getFunctionDescription(const QString &descriptionKey, const AppLocalizations *localizations)
{
    return describeKey(descriptionKey, localizations);
}

QString getParamDescription(const AppLocalizations *localizations)
{
    return describeKey(QStringLiteral("paramDescDatedifUnit"), localizations);
}

// The comparison is exact and case-sensitive. A type without a row in the table comes back
// unchanged, so it is shown under its raw name instead of as an empty label.
QString getParamTypeLabel(const QString &type, const AppLocalizations *localizations)
{
    static const struct {
        const char *type;
        const char *english;
        const char *french;
    } labels[] = {
        {"NUMBER", "Number", "Nombre"},         {"DATE", "Date", "Date"},
        {"STRING", "Text", "Texte"},            {"COLLECTION", "Collection", "Collection"},
        {"CONDITION", "Condition", "Condition"}, {"COLUMN", "Column", "Colonne"},
        {"ANY", "Any", "Tout"},
    };
    for (const auto &label : labels)
        if (type == QLatin1String(label.type))
            return tr2(QString::fromUtf8(label.english), QString::fromUtf8(label.french), localizations);
    return type;
}

// "AND" becomes " AND ", so it cannot run into the words on either side of the cursor. Spaces
// already there are not taken into account, so they can double.
QString operatorInsertion(const QString &op)
{
    return QLatin1Char(' ') + op + QLatin1Char(' ');
}

// An opening parenthesis marks a ready-made call, returned as it is. Otherwise the name gets one
// empty slot per required parameter: DATEDIF with three gives "DATEDIF(,,)". Without a definition
// the parentheses stay empty.
QString pickedFunctionInsertion(const QString &picked, const FunctionDef *row)
{
    if (picked.contains(QLatin1Char('(')))
        return picked;
    return picked + QLatin1Char('(') + (row ? row->emptyParams() : QString()) + QLatin1Char(')');
}

// Not a coroutine itself: the dialog is built during the call, so `context` is not needed once the
// wait begins. Its window becomes the parent; a null context gives a dialog without one.
QCoro::Task<std::optional<QString>> showOperatorPickerDialog(QWidget *context)
{
    QPointer<PickerDialog> dialog = new OperatorPickerDialog(context ? context->window() : nullptr);
    return runPicker(dialog);
}

// The table and the names belong together: a listed name that is missing from `functions` could
// still be chosen, but its help icon would show nothing.
QCoro::Task<std::optional<QString>> showFunctionPickerDialog(QWidget *context, FunctionTable functions,
                                                             QStringList names)
{
    QPointer<PickerDialog> dialog =
        new FunctionPickerDialog(context ? context->window() : nullptr, std::move(functions), names);
    return runPicker(dialog);
}

} // namespace tabulon
