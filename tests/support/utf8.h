#pragma once

// UTF-8 text as a QString, for short tables. One definition for every test: the screens' tests
// compile in batches, where a second file-local copy would make the calls ambiguous.

#include <QString>

namespace tabulon::test {

inline QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

inline QString q(const char *text)
{
    return qs(text);
}

} // namespace tabulon::test
