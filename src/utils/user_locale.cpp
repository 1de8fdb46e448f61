#include "utils/user_locale.h"

namespace tabulon {

namespace {
QString &current()
{
    static QString locale = QStringLiteral("en");
    return locale;
}
} // namespace

QString userLocale()
{
    return current();
}

void setUserLocale(const QString &languageCode)
{
    current() = languageCode;
}

} // namespace tabulon
