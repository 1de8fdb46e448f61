/*
 * Joins a text field to its validation and to two pickers. Each edit goes first to the owner's
 * callback and then through validation against sample variables of the sheet; the messages are
 * stored, shown in the field and passed on to the subclass hook as a yes or no. The Function and
 * Operator actions run as coroutines that wait for a dialog and insert its choice at the cursor.
 */
#include "widgets/expressions/expression_builder.h"

#include "widgets/expressions/expression_rules.h"
#include "widgets/expressions/expression_style.h"
#include "widgets/expressions/expression_validation.h"
#include "l10n/app_localizations.h"
#include "model/parser_error_translation.h"
#include "utils/async.h"

#include <QTimer>
#include <QVBoxLayout>

namespace tabulon {

ExpressionBuilder::ExpressionBuilder(Frame frame, QWidget *parent)
    : QWidget(parent), m_initialDisplayValue(frame.initialValue), m_metadatas(std::move(frame.metadatas)),
      m_sheetName(std::move(frame.sheetName)), m_onChanged(std::move(frame.onChanged))
{
    // A picker goes on after the click that opens it, and the builder may be destroyed while the
    // dialog is open; a QPointer then reads null where `this` would dangle.
    const QPointer<ExpressionBuilder> self(this);
    const Functions functions = frame.functions;
    ExpressionAction function{expression_style::functionSymbol, tr2(QStringLiteral("Function"), QStringLiteral("Fonction")),
                              [self, functions] { spawn(pickFunction(self, functions)); }};
    ExpressionAction op{expression_style::plusSymbol, tr2(QStringLiteral("Operator"), QStringLiteral("Opérateur")),
                        [self] { spawn(pickOperator(self)); }};
    ExpressionTextField::Config config;
    config.initialValue = m_initialDisplayValue;
    config.title = frame.title;
    config.hintText = frame.hintText;
    config.helpText = frame.helpText;
    config.actions = {frame.columnAction, function, op};
    // A plain `this` will do here: the field is a child and goes with the builder.
    config.onChanged = [this](const QString &text) { textChanged(text); };
    m_field = new ExpressionTextField(std::move(config), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    // After the first frame, so that the badge shows from the second frame on.
    QTimer::singleShot(0, this, &ExpressionBuilder::validate);
}

void ExpressionBuilder::setSample(MetaDatas metadatas, QString sheetName)
{
    m_metadatas = std::move(metadatas);
    m_sheetName = std::move(sheetName);
}

void ExpressionBuilder::textChanged(const QString &text)
{
    // The owner hears of the text before validationChanged reports on it.
    if (m_onChanged)
        m_onChanged(text);
    validate();
}

// The variables are rebuilt on each run, so a sample replaced by setSample counts from the next
// validation on. A caught exception becomes the only message and the steps after the try still
// run, so the stored state, the field and the hook agree on both paths.
void ExpressionBuilder::validate()
{
    const AppLocalizations *localizations = AppLocalizations::of();
    try {
        Variables variables = buildSampleVariables(m_metadatas, m_sheetName);
        m_errors = validateExpression(m_field->text(), variables, localizations);
    } catch (...) {
        // A sheet missing from the metadata: shown like any other error rather than escaping an
        // event handler.
        m_errors = {ParserErrorTranslation::translateWithPosition(localizations, std::current_exception()).message};
    }
    m_validated = true;
    m_field->setErrors(m_errors);
    m_field->setShowValidation(true);
    validationChanged(!m_errors.isEmpty());
}

QList<AutocompleteSuggestion> ExpressionBuilder::functionSuggestions(Functions functions,
                                                                  const AppLocalizations *localizations)
{
    const bool conditions = functions == Functions::condition;
    const FunctionTable &table = conditions ? conditionFunctions() : valueFunctions();
    QList<AutocompleteSuggestion> suggestions;
    for (const QString &name : conditions ? allConditionFunctions() : allValueFunctions()) {
        // The names were taken from this same table, so at() finds each of them.
        const FunctionDef &def = table.at(name);
        suggestions.append({name, name + QLatin1Char('(') + def.emptyParams() + QLatin1Char(')'),
                            SuggestionType::function, getFunctionDescription(def.descKey, localizations)});
    }
    return suggestions;
}

// Static, with the QPointer by value: the coroutine keeps its own copy and needs no live builder
// while it waits.
QCoro::Task<> ExpressionBuilder::pickFunction(QPointer<ExpressionBuilder> builder, Functions functions)
{
    const bool conditions = functions == Functions::condition;
    auto picking = showFunctionPickerDialog(builder, conditions ? conditionFunctions() : valueFunctions(),
                                            conditions ? allConditionFunctions() : allValueFunctions());
    const std::optional<QString> picked = co_await std::move(picking);
    // A null builder was destroyed during the wait; no value means the dialog was dismissed.
    if (!builder || !picked)
        co_return;
    // The choice may be a whole example instead of a name, so `row` can be null;
    // pickedFunctionInsertion accepts that.
    const FunctionDef *row = conditions ? getConditionFunctionDef(*picked) : getValueFunctionDef(*picked);
    builder->m_field->insertAtCursor(pickedFunctionInsertion(*picked, row));
}

QCoro::Task<> ExpressionBuilder::pickOperator(QPointer<ExpressionBuilder> builder)
{
    auto picking = showOperatorPickerDialog(builder);
    const std::optional<QString> picked = co_await std::move(picking);
    if (!builder || !picked)
        co_return;
    builder->m_field->insertAtCursor(operatorInsertion(*picked));
}

} // namespace tabulon
