/*
 * Wraps the path macros in functions returning QString; the build must define each macro as a
 * string literal, since QStringLiteral accepts nothing else.
 */
#include "support/build_paths.h"

namespace tabulon::test {

QString serviceBinary()
{
    return QStringLiteral(TABULON_SERVICE_BINARY);
}

QString journalWriterBinary()
{
    return QStringLiteral(TABULON_JOURNAL_WRITER);
}

QString networkExitBinary()
{
    return QStringLiteral(TABULON_NETWORK_EXIT);
}

QString applicationBinary()
{
    return QStringLiteral(TABULON_APP_BINARY);
}

QString sourceDir()
{
    return QStringLiteral(TABULON_SOURCE_DIR);
}

QString screenshotDir()
{
    return QStringLiteral(TABULON_SCREENSHOT_DIR);
}

} // namespace tabulon::test
