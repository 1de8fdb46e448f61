#pragma once

// Sets the process-wide user locale for one scope and restores the previous one after.

#include "utils/user_locale.h"

#include <QString>

namespace tabulon::test {

class ScopedUserLocale {
public:
    explicit ScopedUserLocale(const QString &languageCode) : m_previous(userLocale()) { setUserLocale(languageCode); }
    ~ScopedUserLocale() { setUserLocale(m_previous); }
    ScopedUserLocale(const ScopedUserLocale &) = delete;
    ScopedUserLocale &operator=(const ScopedUserLocale &) = delete;

private:
    QString m_previous;
};

} // namespace tabulon::test
