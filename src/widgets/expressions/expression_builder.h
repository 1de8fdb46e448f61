#pragma once

// What the condition builder and the value builder share: an expression field with the Function
// and Operator actions after the builder's own Column action, and the sample validation that runs
// after the first frame and after every change.

#include "widgets/expressions/expression_text_field.h"
#include "model/sheet.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tabulon {

class AppLocalizations;

class ExpressionBuilder : public QWidget {
    Q_OBJECT
public:
    // The embedded field.
    ExpressionTextField *field() const { return m_field; }
    // The last validation's messages (none before the first validation and for a valid text).
    const QStringList &errors() const { return m_errors; }
    // False until the first validation has run.
    bool isValidated() const { return m_validated; }
    // The text the builder started with; later arguments do not change the text.
    const std::optional<QString> &initialDisplayValue() const { return m_initialDisplayValue; }

protected:
    // Which functions the Function action offers.
    enum class Functions { condition, value };

    struct Frame {
        std::optional<QString> initialValue;
        QString title;
        QString hintText;
        QString helpText;
        ExpressionAction columnAction;
        Functions functions = Functions::value;
        MetaDatas metadatas;
        QString sheetName;
        std::function<void(const QString &text)> onChanged;
    };

    ExpressionBuilder(Frame frame, QWidget *parent);

    // Replaces what validation reads; the text stays.
    void setSample(MetaDatas metadatas, QString sheetName);
    const MetaDatas &metadatas() const { return m_metadatas; }
    const QString &sheetName() const { return m_sheetName; }
    void setOnChanged(std::function<void(const QString &text)> onChanged) { m_onChanged = std::move(onChanged); }
    // One suggestion per function offered, in name order: the name, its call with one empty slot
    // per required parameter ("DATEDIF(,,)"), and its description.
    static QList<AutocompleteSuggestion> functionSuggestions(Functions functions, const AppLocalizations *localizations);
    // Called after each validation with whether the text has errors.
    virtual void validationChanged(bool hasErrors) {}

private:
    void textChanged(const QString &text);
    void validate();
    static QCoro::Task<> pickFunction(QPointer<ExpressionBuilder> builder, Functions functions);
    static QCoro::Task<> pickOperator(QPointer<ExpressionBuilder> builder);

    std::optional<QString> m_initialDisplayValue;
    MetaDatas m_metadatas;
    QString m_sheetName;
    std::function<void(const QString &text)> m_onChanged;
    ExpressionTextField *m_field = nullptr;
    QStringList m_errors;
    bool m_validated = false;
};

} // namespace tabulon
