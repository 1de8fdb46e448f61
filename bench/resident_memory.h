#pragma once

// The process's resident memory, for benchmarks that report what a workload keeps.

#include <QFile>
#include <QList>

#include <malloc.h>

namespace tabulon::bench {

// Resident megabytes after handing freed memory back to the system (Linux).
inline double residentMegabytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

} // namespace tabulon::bench
