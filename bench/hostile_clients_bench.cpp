// The local service under hostile clients: the JSON checks on a 768 KB body of empty objects, a
// normal client's throughput and 99th percentile with 50 trickling and 50 idle connections open,
// and the service's peak resident size while sixteen maximum-size bodies arrive at once.

#include "json_fields.h"

#include "service/raw_http.h"
#include "support/local_service.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace tabulon::test;
using namespace tabulon::test::service;
using Clock = std::chrono::steady_clock;

namespace {

std::string emptyObjects()
{
    std::string body = "[{}";
    for (int i = 1; i < 262144; ++i)
        body += ",{}";
    return body + "]";
}

void BM_ParseQuarterMillionEmptyObjects(benchmark::State &state)
{
    const auto body = emptyObjects();
    for (auto _ : state)
        benchmark::DoNotOptimize(tabulon::service::fields::parse(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseQuarterMillionEmptyObjects)->Unit(benchmark::kMillisecond);

struct Figures {
    double perSecond = 0;
    double p99Ms = 0;
};

// Eight normal clients, each on its own kept-alive connection, for the given time.
Figures normalClients(const LocalService &svc, std::chrono::seconds duration)
{
    std::vector<std::vector<double>> latencies(8);
    std::vector<std::thread> threads;
    const auto end = Clock::now() + duration;
    for (std::size_t t = 0; t < latencies.size(); ++t)
        threads.emplace_back([&, t] {
            RawConnection connection(svc.port());
            while (Clock::now() < end) {
                const auto start = Clock::now();
                connection.send(requestText("GET", "status/health"));
                if (connection.readResponse(std::chrono::seconds(15)).status != 200)
                    return;
                latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    for (auto &thread : threads)
        thread.join();
    std::vector<double> all;
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    figures.perSecond = static_cast<double>(all.size()) / static_cast<double>(duration.count());
    figures.p99Ms = all.empty() ? 0 : all[all.size() * 99 / 100];
    return figures;
}

void BM_NormalClientsBesideSlowAndIdleConnections(benchmark::State &state)
{
    for (auto _ : state) {
        LocalService svc;
        const auto unloaded = normalClients(svc, std::chrono::seconds(3));
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 50; ++i) {
            idle.push_back(std::make_unique<RawConnection>(svc.port()));
            idle.back()->send(requestText("GET", "status/health"));
            idle.back()->readResponse(std::chrono::seconds(15));
        }
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 50; ++i)
            slow.push_back(std::make_unique<RawConnection>(svc.port()));
        std::atomic<bool> stop = false;
        std::thread trickler([&] {
            const auto text = requestText("POST", "auth/login", R"({"username":"x","password":"y"})");
            for (std::size_t at = 0; !stop; ++at) {
                for (auto &connection : slow)
                    connection->send(std::string(1, text[at % text.size()]));
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        const auto loaded = normalClients(svc, std::chrono::seconds(5));
        stop = true;
        trickler.join();
        state.counters["unloaded_req_per_s"] = unloaded.perSecond;
        state.counters["unloaded_p99_ms"] = unloaded.p99Ms;
        state.counters["loaded_req_per_s"] = loaded.perSecond;
        state.counters["loaded_p99_ms"] = loaded.p99Ms;
    }
}
BENCHMARK(BM_NormalClientsBesideSlowAndIdleConnections)->Iterations(1)->Unit(benchmark::kSecond);

long residentPeakKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

int servicePid(const LocalService &svc)
{
    // The service is the process listening on this port's data directory; find it by its command line.
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (text.find(svc.dataDir()) != std::string::npos && text.find("tabulon-service") != std::string::npos)
            return std::stoi(entry.path().filename().string());
    }
    return 0;
}

// Sixteen bodies of the largest size a route takes, sent at once: the sign-in's (anonymous) and a
// row append's (signed in; one-letter-word cells, the costliest to parse per byte).
void BM_PeakResidentSizeForSixteenLargestBodies(benchmark::State &state)
{
    for (auto _ : state) {
        LocalService svc;
        const auto owner = svc.createUser("owner@example.com");
        const auto spreadsheet = svc.createSpreadsheet(owner.token);
        const auto pid = servicePid(svc);
        const auto before = residentPeakKb(pid);
        std::string rows = "{\"rows\": [";
        const std::string row = "[\"ab\",\"cd\",\"ef\",\"gh\",\"ij\",\"kl\",\"mn\",\"op\",\"qr\",\"st\"]";
        while (rows.size() + row.size() + 3 < 64u * 1024 * 1024)
            rows += (rows.back() == '[' ? "" : ",") + row;
        rows += "]}";
        std::string zeroArray = "[0";
        while (zeroArray.size() < 63u * 1024 * 1024)
            zeroArray += ",0";
        zeroArray += "]";
        std::atomic<int> accepted = 0, busy = 0, refused = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                const auto reply = i % 2 == 0 ? svc.call("POST", "auth/login", {}, zeroArray)
                                              : svc.call("POST", "sheets/0/rows/multiple", owner.token, rows,
                                                         {{"Tabulon-Data-Checksum", std::string(64, '0')}});
                (reply.status == 503 ? busy : reply.status == 413 ? refused : accepted) += 1;
            });
        for (auto &thread : threads)
            thread.join();
        const auto after = residentPeakKb(pid);
        state.counters["peak_before_MiB"] = static_cast<double>(before) / 1024;
        state.counters["peak_after_MiB"] = static_cast<double>(after) / 1024;
        state.counters["answered_503"] = busy.load();
        state.counters["answered_413"] = refused.load();
        state.counters["answered_other"] = accepted.load();
    }
}
BENCHMARK(BM_PeakResidentSizeForSixteenLargestBodies)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
