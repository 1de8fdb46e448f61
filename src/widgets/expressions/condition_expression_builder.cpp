/*
 * Turns a set of columns into what an expression field needs to edit a condition: the sorted
 * autocomplete list, the Column menu and the fixed texts. The constructor hands the base a Frame
 * built from the arguments, then keeps the columns for the menu to read. Later arguments replace
 * the columns, the sample and the callbacks without touching the text, and the base reports each
 * validation back through an overridden hook.
 */
#include "widgets/expressions/condition_expression_builder.h"

#include "widgets/expressions/expression_rules.h"
#include "widgets/expressions/expression_style.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace tabulon {

namespace {

// Columns come before functions; within a kind, labels compare by UTF-16 code unit, not by locale
// as in the Column menu.
bool byKindThenLabel(const AutocompleteSuggestion &a, const AutocompleteSuggestion &b)
{
    if (a.type != b.type)
        return a.type == SuggestionType::column;
    return a.label < b.label;
}

} // namespace

// The base is initialised before the members, so frameOf copies from `arguments` while it is still
// whole; the moves that empty it come after. `self` is only captured there, since m_columns does
// not exist yet.
ConditionExpressionBuilder::ConditionExpressionBuilder(Arguments arguments, QWidget *parent)
    : ExpressionBuilder(frameOf(arguments, this), parent), m_columns(std::move(arguments.columns)),
      m_onValidationChanged(std::move(arguments.onValidationChanged))
{
    setObjectName(QStringLiteral("conditionExpressionBuilder"));
    field()->setSuggestions(buildSuggestions(m_columns, AppLocalizations::of()));
}

ExpressionBuilder::Frame ConditionExpressionBuilder::frameOf(const Arguments &arguments,
                                                             ConditionExpressionBuilder *self)
{
    Frame frame;
    frame.initialValue = arguments.initialValue;
    frame.title = QStringLiteral("Condition");
    frame.hintText = QStringLiteral("STATUS = 'ACTIVE' AND DATE > TODAY()");
    frame.helpText = tr2(QStringLiteral("Enter display condition (e.g., STATUS = 'ACTIVE' AND DATE > TODAY())"),
                         QStringLiteral("Entrez la condition d'affichage (ex: STATUT = 'ACTIF' AND DATE > TODAY())"));
    // The menu reads the columns when it opens: the builder is fully built by then.
    frame.columnAction.icon = expression_style::tableSymbol;
    frame.columnAction.label = tr2(QStringLiteral("Column"), QStringLiteral("Colonne"));
    // The user knows the columns by their labels: those first and in their order, the key under each.
    frame.columnAction.menuItemBuilder = [self] {
        QList<ExpressionMenuItem> items;
        for (const auto &[name, label] : self->m_columns)
            items.append({name, label.isEmpty() ? name : label, name});
        // Two columns may share a label; the key then decides, so their order does not depend on
        // the sort.
        std::sort(items.begin(), items.end(), [](const ExpressionMenuItem &a, const ExpressionMenuItem &b) {
            const int byLabel = QString::localeAwareCompare(a.title, b.title);
            return byLabel != 0 ? byLabel < 0 : a.value < b.value;
        });
        return items;
    };
    frame.columnAction.onMenuSelected = [self](const QString &name) { self->field()->insertAtCursor(name); };
    frame.functions = Functions::condition;
    frame.metadatas = arguments.metadatas;
    frame.sheetName = arguments.sheetName;
    frame.onChanged = arguments.onChanged;
    return frame;
}

// Validation is not started here: the new sample is read at the next one. `initialValue` is
// ignored.
void ConditionExpressionBuilder::setArguments(Arguments arguments)
{
    m_columns = std::move(arguments.columns);
    m_onValidationChanged = std::move(arguments.onValidationChanged);
    setOnChanged(std::move(arguments.onChanged));
    setSample(std::move(arguments.metadatas), std::move(arguments.sheetName));
    field()->setSuggestions(buildSuggestions(m_columns, AppLocalizations::of()));
}

QList<AutocompleteSuggestion> ConditionExpressionBuilder::buildSuggestions(const OrderedMap<QString, QString> &columns,
                                                                           const AppLocalizations *localizations)
{
    QList<AutocompleteSuggestion> suggestions;
    for (const auto &[name, description] : columns)
        suggestions.append({name, name, SuggestionType::column, description});
    suggestions += functionSuggestions(Functions::condition, localizations);
    // Columns STATUS and DATE with the function DATEDIF give DATE, STATUS, DATEDIF.
    std::stable_sort(suggestions.begin(), suggestions.end(), byKindThenLabel);
    return suggestions;
}

// The base's first validation waits for the event loop, so this override and its callback are in
// place by then.
void ConditionExpressionBuilder::validationChanged(bool hasErrors)
{
    if (m_onValidationChanged)
        m_onValidationChanged(hasErrors);
}

} // namespace tabulon
