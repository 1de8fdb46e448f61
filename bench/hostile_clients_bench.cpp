// The local service under hostile clients: the JSON checks on a 768 KB body of empty objects, a
// normal client's throughput and 99th percentile with 50 trickling and 50 idle connections open,
// the service's peak resident size while sixteen maximum-size bodies arrive at once; and its memory
// and workers under clients that announce bodies they never send, send large bodies of short cells,
// leave whole-sheet answers unread, or sign in wrongly from many addresses; how long an archive
// bomb takes to be refused.

#include "json_fields.h"

#include "service/service_test_support.h"

#include "service/raw_http.h"
#include "service/zip_fixture.h"
#include "support/local_service.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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

// A gigabyte of zeros packed small, sent to the whole-spreadsheet import: refused at its declared
// size rather than unpacked, so in about the time the small upload takes.
void BM_ArchiveBombRefused(benchmark::State &state)
{
    namespace zf = tabulon::test::service::zipfixture;
    LocalService svc;
    const auto admin = svc.adminToken();
    const auto bomb = zf::archive({zf::stored("data.csv", "a,b\r\n"), zf::zeroBomb("files/zeros", 1ull << 30)});
    for (auto _ : state) {
        if (svc.upload("spreadsheets/import/zip", admin, bomb).status != 400)
            state.SkipWithError("the bomb was not refused");
    }
}
BENCHMARK(BM_ArchiveBombRefused)->Unit(benchmark::kMillisecond);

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

long statusKb(std::int64_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

long residentPeakKb(std::int64_t pid)
{
    return statusKb(pid, "VmHWM");
}

double residentMiB(std::int64_t pid)
{
    return static_cast<double>(statusKb(pid, "VmRSS")) / 1024;
}

// Sixteen bodies of the largest size a route takes, sent at once: the sign-in's (anonymous) and a
// row append's (signed in; one-letter-word cells, the costliest to parse per byte).
void BM_PeakResidentSizeForSixteenLargestBodies(benchmark::State &state)
{
    for (auto _ : state) {
        LocalService svc;
        const auto owner = svc.createUser("owner@example.com");
        [[maybe_unused]] const auto spreadsheet = svc.createSpreadsheet(owner.token);
        const auto pid = svc.pid();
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

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A rows/multiple or batch body of two-letter cells, about `bytes` long, in rows of 1,000 cells.
// refusedAtTheEnd: the last row holds a number, so the body is refused once read whole.
std::string shortCellsBody(std::size_t bytes, bool batch, std::int64_t sheetId, bool refusedAtTheEnd)
{
    std::string row = "[";
    for (int c = 0; c < 1000; ++c)
        row += c ? ",\"ab\"" : "\"ab\"";
    row += "]";
    std::string rows;
    while (rows.size() + row.size() < bytes)
        rows += (rows.empty() ? "" : ",") + row;
    if (refusedAtTheEnd)
        rows += ",[1]";
    if (!batch)
        return "{\"rows\":[" + rows + "]}";
    return "{\"operations\":[{\"type\":\"APPEND_ROWS\",\"sheetId\":" + std::to_string(sheetId) + ",\"rows\":[" + rows + "]}]}";
}

struct Writer {
    LocalService::User user;
    std::int64_t spreadsheet = 0;
    std::int64_t sheet = 0;
};

Writer writer(LocalService &svc, const std::string &email)
{
    Writer w{svc.createUser(email)};
    w.spreadsheet = svc.createSpreadsheet(w.user.token);
    w.sheet = createSheet(svc, w.user.token, w.spreadsheet, "S");
    return w;
}

HttpReply sendBody(const LocalService &svc, const Writer &w, const std::string &body, bool batch)
{
    const LocalService::Headers headers{{"Tabulon-Data-Checksum", checksumFor(svc, w.user.token, w.spreadsheet)}};
    return batch ? svc.call("POST", "sheets/batchUpdate", w.user.token, body, headers)
                 : svc.call("POST", "sheets/" + std::to_string(w.sheet) + "/rows/multiple", w.user.token, body, headers);
}

// (1) Sixteen anonymous connections announce 64 MiB bodies (or chunked ones) and send nothing;
// meanwhile a signed-in sync and a sign-in.
void BM_AnnouncedBodiesBesideSyncAndSignIn(benchmark::State &state)
{
    LocalService svc;
    const auto w = writer(svc, "owner@example.com");
    for (auto _ : state) {
        std::vector<std::unique_ptr<RawConnection>> announcing;
        for (int i = 0; i < 16; ++i) {
            announcing.push_back(std::make_unique<RawConnection>(svc.port()));
            announcing.back()->send(std::string("POST /v1/sheets/batchUpdate HTTP/1.1\r\nHost: x\r\n") +
                                    (i % 2 ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 67108864\r\n") + "\r\n");
        }
        auto start = Clock::now();
        const auto synced = svc.call("POST", "sheets/sync", w.user.token, Json{{"sheetId", w.sheet}}.dump()).status;
        state.counters["sync_ms"] = msSince(start);
        start = Clock::now();
        const auto signedIn =
            svc.call("POST", "auth/login", {}, Json{{"username", w.user.email}, {"password", w.user.password}}.dump()).status;
        state.counters["sign_in_ms"] = msSince(start);
        if (synced != 200 || signedIn != 200)
            state.SkipWithError("refused");
    }
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_AnnouncedBodiesBesideSyncAndSignIn)->Iterations(1)->Unit(benchmark::kMillisecond);

// (2) 24 sequential 12 MiB bodies of two-letter cells (refused after being read), then 20
// clients sending such bodies at once for 20 s: the resident size after, on the default 1 GiB
// budget.
void BM_ResidentSizeAfterLargeBodies(benchmark::State &state)
{
    LocalService svc;
    std::vector<Writer> writers;
    for (int i = 0; i < 20; ++i)
        writers.push_back(writer(svc, "writer" + std::to_string(i) + "@example.com"));
    const auto pid = svc.pid();
    for (auto _ : state) {
        const auto start = residentMiB(pid);
        std::map<int, int> statuses;
        for (int i = 0; i < 24; ++i) {
            const bool batch = i % 2;
            ++statuses[sendBody(svc, writers[0], shortCellsBody(12u << 20, batch, writers[0].sheet, true), batch).status];
        }
        const auto afterSequential = residentMiB(pid);
        std::mutex mutex;
        std::vector<std::thread> clients;
        const auto end = Clock::now() + std::chrono::seconds(20);
        for (int c = 0; c < 20; ++c)
            clients.emplace_back([&, c] {
                const bool batch = c % 2;
                const auto body = shortCellsBody(12u << 20, batch, writers[static_cast<std::size_t>(c)].sheet, true);
                while (Clock::now() < end) {
                    const auto status = sendBody(svc, writers[static_cast<std::size_t>(c)], body, batch).status;
                    std::lock_guard lock(mutex);
                    ++statuses[status];
                }
            });
        for (auto &client : clients)
            client.join();
        state.counters["rss_start_MiB"] = start;
        state.counters["rss_after_24_MiB"] = afterSequential;
        state.counters["rss_after_all_MiB"] = residentMiB(pid);
        state.counters["peak_MiB"] = static_cast<double>(residentPeakKb(pid)) / 1024;
        for (const auto &[status, count] : statuses)
            state.counters["answered_" + std::to_string(status)] = count;
    }
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_ResidentSizeAfterLargeBodies)->Iterations(1)->Unit(benchmark::kSecond);

// (3) Ten clients ask the whole sync of a sheet of about 29 MB of answer and read nothing, on a
// 256 MiB budget: how much the resident size rises.
void BM_UnreadWholeSyncAnswers(benchmark::State &state)
{
    LocalService::Options options;
    options.extraArgs = {"--request-memory-mb", "256"};
    LocalService svc(options);
    const auto w = writer(svc, "owner@example.com");
    Matrix rows(1000, std::vector<std::string>(10, std::string(60, 'v')));
    for (int i = 0; i < 28; ++i)
        if (appendRows(svc, w.user.token, w.spreadsheet, w.sheet, rows).status != 200)
            return state.SkipWithError("cannot fill the sheet");
    const auto pid = svc.pid();
    const auto request = requestText("POST", "sheets/sync", Json{{"sheetId", w.sheet}}.dump(),
                                     "Authorization: Bearer " + w.user.token + "\r\n");
    for (auto _ : state) {
        RawConnection reader(svc.port());
        reader.send(request);
        const auto whole = reader.readResponse(std::chrono::seconds(300));
        const auto before = residentMiB(pid);
        std::vector<std::unique_ptr<RawConnection>> unread;
        for (int i = 0; i < 10; ++i) {
            unread.push_back(std::make_unique<RawConnection>(svc.port()));
            unread.back()->send(request);
        }
        // Let them take what they will.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["answer_MB"] = static_cast<double>(whole.body.size()) / 1e6;
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_rise_MiB"] = residentMiB(pid) - before;
    }
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_UnreadWholeSyncAnswers)->Iterations(1)->Unit(benchmark::kSecond);

// (5) 32 wrong sign-ins from 32 addresses (one password hash each) while health is asked every
// 10 ms: health's slowest and 99th-percentile answers.
void BM_HealthDuringWrongSignInsFromManyAddresses(benchmark::State &state)
{
    LocalService svc;
    const auto w = writer(svc, "owner@example.com");
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::vector<double> latencies;
        std::thread health([&] {
            RawConnection connection(svc.port(), "127.0.5.1");
            while (!done) {
                const auto start = Clock::now();
                connection.send(requestText("GET", "status/health"));
                if (connection.readResponse(std::chrono::seconds(30)).status != 200)
                    break;
                latencies.push_back(msSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::vector<std::thread> guesses;
        std::atomic<int> busy = 0;
        for (int i = 0; i < 32; ++i)
            guesses.emplace_back([&, i] {
                RawConnection connection(svc.port(), "127.0.4." + std::to_string(i + 1));
                connection.send(requestText("POST", "auth/login",
                                            Json{{"username", w.user.email}, {"password", "wrong-" + std::to_string(i)}}.dump(),
                                            "Connection: close\r\n"));
                busy += connection.readResponse(std::chrono::seconds(120)).status == 503;
            });
        for (auto &guess : guesses)
            guess.join();
        done = true;
        health.join();
        std::sort(latencies.begin(), latencies.end());
        state.counters["health_answers"] = static_cast<double>(latencies.size());
        state.counters["health_max_ms"] = latencies.empty() ? 0 : latencies.back();
        state.counters["health_p99_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
        state.counters["sign_ins_503"] = busy.load();
    }
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_HealthDuringWrongSignInsFromManyAddresses)->Iterations(1)->Unit(benchmark::kSecond);

// (6) One 24 MiB body of two-letter cells: how much it raises the service's peak resident size,
// as a multiple of its size; written (5,000 rows of 1,000 cells) or refused once read whole.
void BM_PeakForABodyOfShortCells(benchmark::State &state)
{
    const bool refused = state.range(0) == 1;
    LocalService svc;
    const auto w = writer(svc, "owner@example.com");
    const auto body = shortCellsBody(24u << 20, false, w.sheet, refused);
    const auto pid = svc.pid();
    for (auto _ : state) {
        // The peak so far is the sign-in's password hash (64 MiB): start the count from now.
        std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
        const auto before = residentPeakKb(pid);
        const auto status = sendBody(svc, w, body, false).status;
        const auto after = residentPeakKb(pid);
        state.counters["status"] = status;
        state.counters["peak_rise_MiB"] = static_cast<double>(after - before) / 1024;
        state.counters["rise_per_body_byte"] = static_cast<double>(after - before) * 1024 / static_cast<double>(body.size());
    }
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_PeakForABodyOfShortCells)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
