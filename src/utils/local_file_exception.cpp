#include "utils/local_file_exception.h"

#include <cerrno>
#include <cstring>

namespace tabulon {

LocalFileException::LocalFileException(Kind kind, const QString &detail, bool diskFull)
    : std::runtime_error(detail.toStdString())
    , m_kind(kind)
    , m_diskFull(diskFull)
{
}

bool LocalFileException::isDiskFullReason(const QString &reason)
{
    // QFile words its reasons with the system's own texts; errno may be stale by now.
    if (reason == QString::fromLocal8Bit(std::strerror(ENOSPC)))
        return true;
#ifdef EDQUOT
    if (reason == QString::fromLocal8Bit(std::strerror(EDQUOT)))
        return true;
#endif
    return false;
}

} // namespace tabulon
