#pragma once

// The expression catalogue as the expression builders read it: the functions offered in view
// conditions and in virtual-column formulas, their texts in the active language, and the two
// pickers through which a user chooses an operator, a function or one of a function's examples.
// The rows themselves are the expression language's own tables (filters/function_table.h).

#include "filters/function_table.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tabulon {

class AppLocalizations;

// The functions usable in view conditions, in table order (the six aggregates left out). Built
// once.
const FunctionTable &conditionFunctions();
// Their names sorted by code units: ABS, DATE, DATEDIF, DAY, FALSE, HASVALUE, IF, INT, MONTH,
// NOW, TODAY, TRUE, YEAR.
const QStringList &allConditionFunctions();
// Every function, in table order. Built once.
const FunctionTable &valueFunctions();
// The nineteen names sorted by code units.
const QStringList &allValueFunctions();

// The function's row when it may be used in a condition; nullptr otherwise (an aggregate, an
// unknown or lower-case name, CURRENT). Valid for the whole run.
const FunctionDef *getConditionFunctionDef(const QString &name);
// The function's row whatever its flags; nullptr for a name the table lacks.
const FunctionDef *getValueFunctionDef(const QString &name);

// The description of a function or operator key in the active language of `localizations`; the
// key itself when it has no text.
QString getFunctionDescription(const QString &descriptionKey, const AppLocalizations *localizations);
// The description of DATEDIF's unit, the one described parameter.
QString getParamDescription(const AppLocalizations *localizations);
// "Number" / "Nombre", "Date", "Text" / "Texte", "Collection", "Condition", "Column" / "Colonne",
// "Any" / "Tout" for the type names of paramTypeName; any other text comes back unchanged.
QString getParamTypeLabel(const QString &type, const AppLocalizations *localizations);

// What a builder inserts for a picked text: an operator between two blanks; an example (a text
// holding "(") as it is; a function name as the name, "(", the row's empty slots and ")" (no slot
// when `row` is nullptr).
QString operatorInsertion(const QString &op);
QString pickedFunctionInsertion(const QString &picked, const FunctionDef *row);

// Opens the operator picker over the window of `context` (nullptr: a top-level dialog) and
// completes with the chosen operator, or none when the dialog was dismissed or destroyed.
QCoro::Task<std::optional<QString>> showOperatorPickerDialog(QWidget *context);

// Opens the function picker over the window of `context` with the names in that order (each a key
// of `functions`) and completes with the chosen name or example expression, or none when the
// dialog was dismissed or destroyed.
QCoro::Task<std::optional<QString>> showFunctionPickerDialog(QWidget *context, FunctionTable functions,
                                                             QStringList names);

} // namespace tabulon
