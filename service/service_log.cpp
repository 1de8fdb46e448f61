/*
 * Writes timestamped log lines to standard error, with the three levels sharing one writer.
 */
#include "service_log.h"

#include "service_clock.h"

#include <chrono>
#include <iostream>
#include <mutex>

namespace tabulon::service {

namespace {

void write(const char *level, const std::string &message)
{
    // Shared by every level, so lines from different threads do not mix. The time is taken before
    // the lock, so neighbouring lines may be slightly out of order.
    static std::mutex mutex;
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex);
    std::cerr << formatUtcMillis(now) << ' ' << level << ' ' << message << std::endl;
}

} // namespace

void ServiceLog::info(const std::string &message)
{
    write("INFO", message);
}

void ServiceLog::warning(const std::string &message)
{
    write("WARN", message);
}

void ServiceLog::error(const std::string &message)
{
    write("ERROR", message);
}

} // namespace tabulon::service
