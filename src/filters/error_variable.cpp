#include "filters/error_variable.h"

#include <utility>

namespace tabulon {

ErrorVariable::ErrorVariable(QString expression, std::exception_ptr error)
    : m_expression(std::move(expression)), m_error(std::move(error))
{
}

QString ErrorVariable::toString() const
{
    QString own = QStringLiteral("unknown error");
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
