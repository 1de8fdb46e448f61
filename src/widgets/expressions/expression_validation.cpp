/*
 * Tries an expression out against a made-up row and reports the outcome as messages for the user.
 * buildSampleVariables prepares the evaluation context from the metadata, and validateExpression
 * parses the text, then evaluates the parsed tree in such a context.
 */
#include "widgets/expressions/expression_validation.h"

#include "filters/filter_parser.h"
#include "l10n/app_localizations.h"
#include "model/parser_error_translation.h"
#include "model/sheet_datas.h"
#include "store/async/mock_store_api.h"

namespace tabulon {

Variables buildSampleVariables(const MetaDatas &metadatas, const QString &sheetName)
{
    auto store = std::make_shared<MockStoreApi>(metadatas);
    const std::shared_ptr<const SheetDatas> sample = store->getSheetDatas(sheetName);
    auto layout = std::make_shared<ColumnsLayout>(sample);
    // The sample sheet always has its one row; the map views it, so every stored column is a key.
    Variables variables;
    if (sample->rows().empty())
        variables.setColumns(layout);
    else
        variables = Variables::forRow(layout, 0);
    variables.setCurrentSheet(sheetName);
    variables.setVirtualColumns();
    // Handed over only now, as the sample sheet above is fetched through the same store.
    variables.setStore(std::move(store));
    variables.setMockEvaluation(true);
    return variables;
}

QStringList validateExpression(const QString &text, Variables &variables, const AppLocalizations *localizations)
{
    if (text.trimmed().isEmpty())
        return {};
    try {
        const ParseResult parsed = filterParser().parse(text);
        if (!parsed.isSuccess())
            return {tr2(QStringLiteral("Incomplete or invalid syntax"), QStringLiteral("A finaliser"), localizations)};
        // The computed value is dropped: evaluation runs for the exceptions it may throw, which
        // the handler below turns into the message.
        parsed.root->eval(variables);
        return {};
    } catch (...) {
        return {ParserErrorTranslation::translateWithPosition(localizations, std::current_exception()).message};
    }
}

} // namespace tabulon
