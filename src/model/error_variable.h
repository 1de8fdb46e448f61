#pragma once

// The value of a virtual column whose expression failed: the expression's text and the error it
// raised. The grid and the lists recognise it by the "__ERROR__" prefix of its text.

#include <QString>

#include <exception>

namespace tabulon {

class ErrorVariable {
public:
    static QString prefix() { return QStringLiteral("__ERROR__"); }

    ErrorVariable(QString expression, std::exception_ptr error);

    const QString &expression() const { return m_expression; }
    std::exception_ptr error() const { return m_error; }

    // While the home screen is live: "__ERROR__", the error's message in the home screen's
    // language (ParserErrorTranslation), a blank line and the expression. Otherwise "__ERROR__"
    // followed by the error's own text (its what(), "unknown error" for a failure that is no
    // std::exception).
    QString toString() const;

private:
    QString m_expression;
    std::exception_ptr m_error;
};

} // namespace tabulon
