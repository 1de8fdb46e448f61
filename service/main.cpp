// tabulon-service: the local stand-in for the cloud service.

#include "database.h"
#include "outbox.h"
#include "schema.h"
#include "service.h"
#include "service_clock.h"
#include "service_config.h"
#include "service_log.h"
#include "sheet_data.h"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace tabulon::service;

namespace {

// The data directory's database, brought to the current schema; nullopt (after a message) when
// there is none.
std::unique_ptr<Database> openExisting(const ServiceConfig &config)
{
    const auto path = std::filesystem::path(config.dataDir) / "service.db";
    if (!std::filesystem::exists(path)) {
        std::cerr << "tabulon-service: no database in " << config.dataDir << "\n";
        return nullptr;
    }
    auto db = std::make_unique<Database>(path.string());
    migrateSchema(*db);
    return db;
}

int printOutbox(const ServiceConfig &config)
{
    auto opened = openExisting(config);
    if (!opened)
        return 1;
    auto &db = *opened;
    ServiceClock clock;
    const auto messages = outbox::pending(db, clock.nowMs());
    if (messages.empty())
        std::cout << "No pending links.\n";
    for (const auto &message : messages)
        std::cout << formatUtcMillis(message.createdAtMs) << "  " << message.recipient << "  " << message.subject
                  << "\n    " << message.link << "\n";
    return 0;
}

// Compares every sheet's kept checksum and counts with its rows; exit status 1 on a difference.
int checkKeptSums(const ServiceConfig &config)
{
    auto opened = openExisting(config);
    if (!opened)
        return 1;
    ReadTransaction read(*opened);
    const auto problems = sheets::verifyKeptSums(*opened);
    for (const auto &problem : problems)
        std::cout << problem << "\n";
    if (problems.empty())
        std::cout << "Every kept cell checksum matches its sheet's rows.\n";
    return problems.empty() ? 0 : 1;
}

// Each worker thread would otherwise keep a malloc arena of its own, and with it the memory its
// last large request freed: a few arenas shared by every thread keep the process near its budget.
constexpr int kMallocArenas = 2;

int serve(const ServiceConfig &config)
{
    ::mallopt(M_ARENA_MAX, kMallocArenas);
    // Thousands of connections need as many descriptors: the soft limit goes up to the hard one.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Signals are taken by one waiting thread; the listeners never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(config);
    service.bind();
    std::thread waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        ServiceLog::info("stopping");
        service.stop();
    });
    service.run();
    // run() also ends when every listener fails; wake the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const auto commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (commandLine.command == "help") {
            std::cout << optionsHelp();
            return 0;
        }
        if (commandLine.command == "outbox")
            return printOutbox(commandLine.config);
        if (commandLine.command == "check")
            return checkKeptSums(commandLine.config);
        return serve(commandLine.config);
    } catch (const ConfigError &error) {
        std::cerr << "tabulon-service: " << error.what() << "\n";
        return 2;
    } catch (const std::exception &error) {
        std::cerr << "tabulon-service: " << error.what() << "\n";
        return 1;
    }
}
