#pragma once

// Lets GoogleTest print QString values in failure messages (as UTF-8 in quotes).

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
