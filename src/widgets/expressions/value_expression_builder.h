#pragma once

// The editor of a virtual column's formula: an expression field titled "Expression" offering the
// sheet's stored columns, the paths to the columns of every sheet reachable through reference
// columns (at most 5 sheets away), and all functions; its Column action opens a dialog that walks
// the relations step by step. The caller learns the formula through onChanged; errors show only
// in the field's badge.

#include "widgets/expressions/expression_builder.h"

#include <memory>

namespace tabulon {

class AppLocalizations;
class SheetRelations;

class ValueExpressionBuilder : public ExpressionBuilder {
    Q_OBJECT
public:
    struct Arguments {
        std::optional<QString> initialValue{};
        MetaDatas metadatas{};
        // The sheet that holds the virtual column; a sheet of `metadatas`.
        QString sheetName{};
        std::function<void(const QString &text)> onChanged{};
    };

    explicit ValueExpressionBuilder(Arguments arguments, QWidget *parent = nullptr);
    ~ValueExpressionBuilder() override;

    // New arguments for this builder: the suggestions follow a new metadata or sheet; the text
    // stays (a caller that wants another text makes a new builder).
    void setArguments(Arguments arguments);

    // The sheet's own stored columns, then the paths across sheets ("#CLIENT", "#CLIENT.NAME",
    // "#CLIENT['BILLED_TO'].CITY"), then the nineteen functions; each group sorted by label.
    static QList<AutocompleteSuggestion> buildSuggestions(const SheetRelations &relations, const QString &sheetName,
                                                          const AppLocalizations *localizations);
    static QList<AutocompleteSuggestion> buildSuggestions(const MetaDatas &metadatas, const QString &sheetName,
                                                          const AppLocalizations *localizations);

private:
    void refreshSuggestions();
    static QCoro::Task<> pickColumn(QPointer<ValueExpressionBuilder> builder);

    std::shared_ptr<const SheetRelations> m_relations;
};

} // namespace tabulon
