#pragma once

#include <string>

namespace tabulon::service {

// The service's log: one line per event on standard error. Never pass a token, a password, a
// link or the batch-check word to it.
class ServiceLog {
public:
    static void info(const std::string &message);
    static void warning(const std::string &message);
    static void error(const std::string &message);
};

} // namespace tabulon::service
