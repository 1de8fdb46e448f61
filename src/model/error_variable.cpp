/*
 * Pairs a failed expression with its exception and renders them as marked text, built anew at each
 * call, so the wording can change once the shell goes live.
 */
#include "model/error_variable.h"

#include "model/parser_error_translation.h"
#include "utils/shell_hooks.h"

#include <utility>

namespace tabulon {

ErrorVariable::ErrorVariable(QString expression, std::exception_ptr error)
    : m_expression(std::move(expression)), m_error(std::move(error))
{
}

QString ErrorVariable::toString() const
{
    const std::shared_ptr<ShellHooks> shell = ShellHooks::instance();
    if (shell->isLive()) {
        return prefix() + ParserErrorTranslation::translateWithPosition(shell->localizations(), m_error).message
            + QStringLiteral("\n\n") + m_expression;
    }
    // Without a home screen there is no language to translate into.
    QString own = QStringLiteral("unknown error");
    // An exception_ptr gives access to its exception only by rethrowing. Null is skipped, because
    // rethrowing it is undefined, and keeps "unknown error".
    try {
        if (m_error)
            std::rethrow_exception(m_error);
    } catch (const std::exception &exception) {
        own = QString::fromUtf8(exception.what());
    } catch (...) {
    }
    return prefix() + own;
}

} // namespace tabulon
