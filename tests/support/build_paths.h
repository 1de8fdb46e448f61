#pragma once

// Paths of this build's programs and folders. They are compiled into one source only, so that the
// other test objects do not depend on where the tree lies and the compiler cache serves them to
// any clone of the same commit.

#include <QString>

namespace tabulon::test {

QString serviceBinary();
QString journalWriterBinary();
QString networkExitBinary();
QString applicationBinary();
QString sourceDir();
QString screenshotDir();

} // namespace tabulon::test
