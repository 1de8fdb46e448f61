// tabulon-service: the local stand-in for the cloud service.

#include "database.h"
#include "health.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

using namespace tabulon::service;

namespace {

std::string optionOrEnv(int argc, char **argv, const std::string &name, const char *env, const std::string &fallback)
{
    const std::string flag = "--" + name;
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == flag)
            return argv[i + 1];
    if (const char *value = std::getenv(env))
        return value;
    return fallback;
}

std::string defaultDataDir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/tabulon-service";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/tabulon-service";
    return "tabulon-service-data";
}

} // namespace

int main(int argc, char **argv)
{
    const std::string address = optionOrEnv(argc, argv, "address", "TABULON_SERVICE_ADDRESS", "127.0.0.1");
    const int port = std::stoi(optionOrEnv(argc, argv, "port", "TABULON_SERVICE_PORT", "8080"));
    const std::string dataDir = optionOrEnv(argc, argv, "data-dir", "TABULON_SERVICE_DATA_DIR", defaultDataDir());

    std::filesystem::create_directories(dataDir);
    const std::string dbPath = dataDir + "/service.db";
    Database database(dbPath);
    std::mutex databaseLock;

    httplib::Server server;
    server.Get("/v1/status/health", [&](const httplib::Request &, httplib::Response &response) {
        Health health;
        {
            std::lock_guard lock(databaseLock);
            health = checkHealth(database);
        }
        response.status = health.databaseConnected ? 200 : 503;
        response.set_content(health.toJson(), "application/json; charset=utf-8");
    });

    if (!server.bind_to_port(address, port)) {
        std::cerr << "tabulon-service: cannot listen on " << address << ":" << port << "\n";
        return 1;
    }
    std::cout << "tabulon-service listening on " << address << ":" << port << std::endl;
    server.listen_after_bind();
    return 0;
}
