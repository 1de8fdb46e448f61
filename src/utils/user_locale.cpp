/*
 * Holds the locale behind a mutex, so reads and writes may come from different threads.
 */
#include "utils/user_locale.h"

#include <mutex>

namespace tabulon {

namespace {
QString &current()
{
    static QString locale = QStringLiteral("en");
    return locale;
}
std::mutex &currentMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

QString userLocale()
{
    const std::lock_guard lock(currentMutex());
    // The returned copy is made before the lock is released.
    return current();
}

void setUserLocale(const QString &languageCode)
{
    const std::lock_guard lock(currentMutex());
    current() = languageCode;
}

} // namespace tabulon
