#pragma once

// Whether an expression being typed is complete and can be evaluated, told without the data store
// or the service: the text is parsed and evaluated once against a made-up row of its sheet, served
// by a sample store built from the spreadsheet's metadata.

#include "filters/variables.h"
#include "model/sheet.h"

#include <QString>
#include <QStringList>

namespace tabulon {

class AppLocalizations;

// The evaluation context of the sample row of `sheetName`: its stored texts by column, the
// sheet's stored columns, the current sheet, an empty map of virtual values, a MockStoreApi over
// the metadata, and mock evaluation on (aggregates only check that their path joins). Fails with
// UnavailableSheetsException when the metadata has no such sheet.
Variables buildSampleVariables(const MetaDatas &metadatas, const QString &sheetName);

// The messages of the expression in the language of `localizations`: none when it is valid or
// blank, else exactly one ("Incomplete or invalid syntax" / "A finaliser" when the text does not
// parse to its end, else the expression language's message for the error). Never fails. The
// evaluation writes into `variables` (computed virtual values): build them anew for each text.
QStringList validateExpression(const QString &text, Variables &variables, const AppLocalizations *localizations);

} // namespace tabulon
