// Concurrent writers on one spreadsheet (loopback only, bounded): every write that the service
// accepted is present exactly once afterwards, whatever the interleaving of 409 retries.

#include "service_test_support.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

constexpr int kClients = 8;
// Eight clients with 500 writes each leave 4000 rows when every write is accepted.
constexpr int kWritesPerClient = 500;
// The run fails when no write at all is accepted for this long (a livelock), not on its total time:
// on a loaded two-core machine the whole run may take minutes.
constexpr auto kStallLimit = std::chrono::seconds(60);

} // namespace

// Each client thread keeps the last checksum it read and sends it with every row it appends. A 200
// records the value and moves on, while a 409 reads a new checksum and sends the same row again.
// After the join, the values the clients recorded are compared with the rows read back.
TEST(Load, ConcurrentWritersWithChecksumRetriesLoseAndDuplicateNothing)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "Load");
    const auto appendPath = "/v1/sheets/" + std::to_string(sheet) + "/rows/multiple";
    const auto readPath = "/v1/spreadsheets/" + std::to_string(spreadsheet);

    std::atomic<long> requests{0};
    std::atomic<long> conflicts{0};
    std::atomic<bool> failed{false};
    std::mutex problemMutex;
    // Written under problemMutex while the clients run and read without it only after they are
    // joined. If several clients fail, the last message stays.
    std::string problem;
    // Sized up front so that each client appends only to its own inner vector and needs no lock.
    std::vector<std::vector<std::string>> accepted(kClients);
    const auto start = std::chrono::steady_clock::now();
    // Shared by all clients, so one that keeps losing the race is no stall as long as another gets
    // a write in.
    std::atomic<std::chrono::steady_clock::rep> lastAccepted{start.time_since_epoch().count()};
    const auto stalled = [&] {
        const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastAccepted.load()));
        return std::chrono::steady_clock::now() - last > kStallLimit;
    };

    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // The index is captured by value because the loop changes it while the thread runs.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", svc.port());
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30);
            const httplib::Headers auth{{"Authorization", "Bearer " + owner.token}};
            // A failed read gives an empty string and doesn't stop the run; the status of the next
            // POST decides.
            const auto fetchChecksum = [&]() -> std::string {
                ++requests;
                const auto reply = client.Get(readPath, auth);
                if (!reply || reply->status != 200)
                    return {};
                return checksumOf(Json::parse(reply->body));
            };
            auto checksum = fetchChecksum();
            for (int w = 0; w < kWritesPerClient && !failed; ++w) {
                const auto value = "c" + std::to_string(c) + "-w" + std::to_string(w);
                const auto body = Json{{"rows", Json::array({Json::array({value, std::to_string(w)})})}}.dump();
                while (!failed) {
                    if (stalled()) {
                        std::lock_guard lock(problemMutex);
                        problem = "no write accepted for " + std::to_string(kStallLimit.count()) + " s";
                        failed = true;
                        break;
                    }
                    // Copied afresh for each attempt: Headers is a multimap, so adding to one
                    // shared object would send the old checksums along with the new one.
                    auto headers = auth;
                    headers.emplace("Tabulon-Data-Checksum", checksum);
                    ++requests;
                    const auto reply = client.Post(appendPath, headers, body, "application/json");
                    if (reply && reply->status == 200) {
                        accepted[static_cast<std::size_t>(c)].push_back(value);
                        lastAccepted = std::chrono::steady_clock::now().time_since_epoch().count();
                        checksum = fetchChecksum();
                        break;
                    }
                    // A missing answer ends the run and is not retried, since the row may have
                    // been stored already and a second POST could then duplicate it.
                    if (!reply || reply->status != 409) {
                        std::lock_guard lock(problemMutex);
                        problem = reply ? std::to_string(reply->status) + " " + reply->body
                                        : "no answer: " + httplib::to_string(reply.error());
                        failed = true;
                        break;
                    }
                    ++conflicts;
                    checksum = fetchChecksum();
                }
            }
        });
    }
    // Joined before any assertion can leave the test, because destroying a joinable thread
    // terminates the process.
    for (auto &client : clients)
        client.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(failed) << "a request failed or the writers stalled: " << problem;

    const auto rows = readSheet(svc, owner.token, sheet);
    std::map<std::string, int> seen;
    for (const auto &row : rows)
        ++seen[row.at(0)];
    std::size_t total = 0;
    for (const auto &values : accepted) {
        EXPECT_EQ(values.size(), static_cast<std::size_t>(kWritesPerClient));
        total += values.size();
        // A lost value is counted as 0 and a duplicated one as 2, so both fail here.
        for (const auto &value : values)
            EXPECT_EQ(seen[value], 1) << value;
    }
    // Catches rows that no client recorded, which the check by value would miss.
    EXPECT_EQ(rows.size(), total);

    // Requests include the checksum reads: without conflicts 8 × (1 + 500 × 2) = 8008, and each
    // 409 followed by a new read adds two.
    const auto rate = static_cast<double>(requests) / seconds;
    std::cout << "load: " << kClients << " clients x " << kWritesPerClient << " writes, " << requests << " requests ("
              << conflicts << " answered 409) in " << seconds << " s = " << static_cast<long>(rate) << " requests/s"
              << std::endl;
    RecordProperty("requestsPerSecond", static_cast<int>(rate));
}
