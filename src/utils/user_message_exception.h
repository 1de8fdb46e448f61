#pragma once

// A failure whose message was written for the user in both languages: UserError shows the text of
// the active language; its text form (logs, test runs) is the English one.

#include <QString>

#include <stdexcept>
#include <utility>

namespace tabulon {

class UserMessageException : public std::runtime_error {
public:
    UserMessageException(QString english, QString french)
        : std::runtime_error(english.toStdString())
        , m_english(std::move(english))
        , m_french(std::move(french))
    {
    }
    const QString &english() const { return m_english; }
    const QString &french() const { return m_french; }

private:
    QString m_english;
    QString m_french;
};

} // namespace tabulon
