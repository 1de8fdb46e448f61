#pragma once

// The editor of a view's display condition: an expression field titled "Condition" offering the
// given columns and the functions usable in conditions, validated against a sample row of the
// sheet. Its callers learn the text through onChanged and whether it has errors through
// onValidationChanged (once after the first frame, then after every change).

#include "widgets/expressions/expression_builder.h"
#include "utils/ordered_map.h"

namespace tabulon {

class AppLocalizations;

class ConditionExpressionBuilder : public ExpressionBuilder {
    Q_OBJECT
public:
    struct Arguments {
        // The condition to start with.
        std::optional<QString> initialValue{};
        // The columns offered: name → the column's label (the Column menu lists the labels).
        OrderedMap<QString, QString> columns{};
        MetaDatas metadatas{};
        // The sheet the condition filters; a sheet of `metadatas`.
        QString sheetName{};
        std::function<void(const QString &text)> onChanged{};
        // True when the text has errors.
        std::function<void(bool hasErrors)> onValidationChanged{};
    };

    explicit ConditionExpressionBuilder(Arguments arguments, QWidget *parent = nullptr);

    // New arguments for this builder: the columns, the metadata and the callbacks take effect; the
    // text stays (a caller that wants another text makes a new builder).
    void setArguments(Arguments arguments);

    // The columns (in map order), then the condition functions, each kind sorted by label.
    static QList<AutocompleteSuggestion> buildSuggestions(const OrderedMap<QString, QString> &columns,
                                                          const AppLocalizations *localizations);

protected:
    void validationChanged(bool hasErrors) override;

private:
    static Frame frameOf(const Arguments &arguments, ConditionExpressionBuilder *self);

    OrderedMap<QString, QString> m_columns;
    std::function<void(bool hasErrors)> m_onValidationChanged;
};

} // namespace tabulon
