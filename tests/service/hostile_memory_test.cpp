// The service's memory and workers under clients that announce, send or leave unread more than
// they should: nothing held for what is only announced, each caller held to a share of the
// budget, answers streamed and dropped when unread, idle connections making room for new ones,
// password hashing on a lane of its own.

#include "service_test_support.h"

#include "api_error.h"
#include "compact_rows.h"
#include "raw_http.h"
#include "service_config.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;
using namespace std::chrono_literals;

namespace {

using HostileMemoryClock = std::chrono::steady_clock;

struct Owner {
    explicit Owner(LocalService &svc) : user(svc.createUser("owner@example.com"))
    {
        spreadsheet = svc.createSpreadsheet(user.token);
        sheet = createSheet(svc, user.token, spreadsheet, "S");
    }
    LocalService::User user;
    std::int64_t spreadsheet = 0;
    std::int64_t sheet = 0;
};

// Rows of one long text each, about `bytes` of JSON in all.
Matrix rowsOfAbout(std::size_t bytes, std::size_t cellBytes = 1000)
{
    return Matrix(bytes / (cellBytes + 4), std::vector<std::string>{std::string(cellBytes, 'x')});
}

// The TCP state of the service's end of a loopback connection (as /proc/net/tcp writes it: 1 is
// established), or -1 when the kernel holds no such socket.
int serviceEndState(int servicePort, int clientPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char local[32], remote[32];
    while (std::getline(table, line)) {
        int state = 0;
        if (std::sscanf(line.c_str(), "%*d: %31s %31s %x", local, remote, &state) != 3)
            continue;
        const auto port = [](const char *address) { return static_cast<int>(std::strtol(std::strchr(address, ':') + 1, nullptr, 16)); };
        if (port(local) == servicePort && port(remote) == clientPort)
            return state;
    }
    return -1;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds limit = 60s)
{
    const auto end = HostileMemoryClock::now() + limit;
    while (!condition()) {
        if (HostileMemoryClock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(HostileMemory, AnnouncedBodiesHoldNothingAndAnonymousOnesAreRefusedAtTheirHeaders)
{
    // A budget that four announced 15 MiB bodies would fill if announcements were held.
    LocalService::Options options;
    options.extraArgs = {"--request-memory-mb", "64"};
    LocalService svc(options);
    Owner owner(svc);
    const auto other = svc.createUser("other@example.com");
    const auto otherSpreadsheet = svc.createSpreadsheet(other.token);
    const auto otherSheet = createSheet(svc, other.token, otherSpreadsheet, "S");

    std::vector<std::unique_ptr<RawConnection>> announcing;
    for (int i = 0; i < 16; ++i) {
        announcing.push_back(std::make_unique<RawConnection>(svc.port()));
        const std::string length = i % 2 ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 67108864\r\n";
        announcing.back()->send("POST /v1/sheets/batchUpdate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                                length + "\r\n");
    }
    for (auto &connection : announcing) {
        const auto reply = connection->readResponse(30s);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(errorCode(reply), "UNAUTHORIZED");
    }
    // A signed-in client that announces and sends nothing holds nothing either.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<RawConnection>(svc.port()));
        silent.back()->send("POST /v1/sheets/" + std::to_string(owner.sheet) +
                            "/rows/multiple HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + owner.user.token +
                            "\r\nContent-Type: application/json\r\nContent-Length: 15728640\r\n\r\n");
    }
    // Everyone else is served: sign-in, sync, and 2 MB writes by another user and by the owner.
    EXPECT_EQ(svc.call("POST", "auth/login", {}, Json{{"username", other.email}, {"password", other.password}}.dump()).status,
              200);
    EXPECT_EQ(svc.call("POST", "sheets/sync", owner.user.token, Json{{"sheetId", owner.sheet}}.dump()).status, 200);
    EXPECT_EQ(appendRows(svc, other.token, otherSpreadsheet, otherSheet, rowsOfAbout(2 << 20)).status, 200);
    EXPECT_EQ(appendRows(svc, owner.user.token, owner.spreadsheet, owner.sheet, rowsOfAbout(2 << 20)).status, 200);
}

TEST(HostileMemory, OneCallerHoldsAtMostAQuarterOfTheBudget)
{
    LocalService::Options options;
    options.extraArgs = {"--request-memory-mb", "16"};
    LocalService svc(options);
    Owner owner(svc);
    // 5 MiB of body alone is more than a quarter of 16 MiB: never, for one caller.
    const auto tooMuch = appendRows(svc, owner.user.token, owner.spreadsheet, owner.sheet, rowsOfAbout(5 << 20));
    EXPECT_EQ(tooMuch.status, 413);
    EXPECT_EQ(errorCode(tooMuch), "PAYLOAD_TOO_LARGE");
    EXPECT_EQ(appendRows(svc, owner.user.token, owner.spreadsheet, owner.sheet, rowsOfAbout(1 << 20)).status, 200);
}

TEST(HostileMemory, AWholeSheetAnswerIsStreamedAndAnUnreadOneIsDroppedWithItsConnection)
{
    LocalService::Options options;
    options.extraArgs = {"--idle-timeout", "2"};
    LocalService svc(options);
    Owner owner(svc);
    // About 12 MB of answer: far more than a small receive buffer and the service's send buffer
    // (4 MiB at most) hold.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(appendRows(svc, owner.user.token, owner.spreadsheet, owner.sheet, rowsOfAbout(4 << 20)).status, 200);
    const auto request = requestText("POST", "sheets/sync", Json{{"sheetId", owner.sheet}}.dump(),
                                     "Authorization: Bearer " + owner.user.token + "\r\n");
    {
        RawConnection reader(svc.port());
        reader.send(request);
        const auto whole = reader.readResponse(120s);
        ASSERT_EQ(whole.status, 200);
        EXPECT_EQ(whole.header("transfer-encoding"), "chunked");
        const auto answer = json(whole);
        EXPECT_EQ(answer["syncType"], "FULL");
        EXPECT_EQ(answer["changes"].size(), answer["totalChanges"].get<std::size_t>());
        EXPECT_EQ(answer["changes"].size(), 3 * rowsOfAbout(4 << 20).size());
    }
    RawConnection idle(svc.port(), "127.0.0.1", 4096);
    idle.send(request);
    constexpr int kEstablished = 1;
    ASSERT_EQ(serviceEndState(svc.port(), idle.localPort()), kEstablished);
    // Unread, the answer stops; after the idle time the service closes its end.
    EXPECT_TRUE(waitFor([&] { return serviceEndState(svc.port(), idle.localPort()) != kEstablished; }));
    // What did arrive ends short of the answer's last chunk.
    const auto cut = idle.readResponse(60s);
    EXPECT_EQ(cut.status, 0);
    EXPECT_GT(idle.pendingBytes(), 0u);
}

TEST(HostileConnections, NearTheTotalCapTheLongestIdleConnectionsMakeRoom)
{
    // 4,125 connections and the service's as many: descriptors for both.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < 10000)
        GTEST_SKIP() << "needs 10,000 open files, the hard limit is " << files.rlim_max;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    LocalService svc;
    // A request under way on the oldest connection: its headers are not all in yet.
    RawConnection busy(svc.port(), "127.0.0.9");
    busy.send("GET /v1/status/health HTTP/1.1\r\nHost: x\r\n");
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int address = 0; address < 33; ++address)
        for (int i = 0; i < 125; ++i)
            idle.push_back(std::make_unique<RawConnection>(svc.port(), "127.0.1." + std::to_string(address + 1)));
    // Make sure the service has taken each of them in: one round trip on the last.
    idle.back()->send(requestText("GET", "status/health"));
    ASSERT_EQ(idle.back()->readResponse(60s).status, 200);

    RawConnection newcomer(svc.port(), "127.0.2.1");
    newcomer.send(requestText("GET", "status/health"));
    EXPECT_EQ(newcomer.readResponse(60s).status, 200);
    busy.send("\r\n");
    EXPECT_EQ(busy.readResponse(60s).status, 200);
    // The first idle ones were closed to make room.
    EXPECT_TRUE(idle.front()->closedWithin(30s));
}

TEST(HostileSignIn, PasswordHashingHasALaneOfItsOwnThatAnswers503WhenFull)
{
    LocalService::Options options;
    options.extraArgs = {"--password-queue", "4"};
    LocalService svc(options);
    Owner owner(svc);
    // Each password call holds one of the two hashing workers for a while.
    svc.setFault("POST", "/v1/auth/set-password", std::nullopt, {}, 5000);
    std::atomic<int> busy = 0, answered = 0, other = 0;
    std::vector<std::thread> burst;
    for (int i = 0; i < 10; ++i)
        burst.emplace_back([&] {
            const auto reply = svc.call("POST", "auth/set-password", {}, R"({"token": "unknown", "password": "password-123"})");
            if (reply.status == 503 && errorCode(reply) == "SERVICE_BUSY" && reply.header("Retry-After") == "1")
                ++busy;
            else if (reply.status == 400 && errorCode(reply) == "INVALID_TOKEN")
                ++answered;
            else
                ++other;
        });
    // Two at work and four waiting: the rest are refused at once.
    ASSERT_TRUE(waitFor([&] { return busy == 4; }));
    // Health, reads and writes have their own workers: they answer while every password call waits.
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
    EXPECT_EQ(svc.call("POST", "sheets/sync", owner.user.token, Json{{"sheetId", owner.sheet}}.dump()).status, 200);
    EXPECT_EQ(appendRows(svc, owner.user.token, owner.spreadsheet, owner.sheet, {{"a"}}).status, 200);
    EXPECT_EQ(answered, 0);
    for (auto &thread : burst)
        thread.join();
    EXPECT_EQ(busy, 4);
    EXPECT_EQ(answered, 6);
    EXPECT_EQ(other, 0);
}

TEST(CompactRows, ReadsRowsOfTextsAndRefusesEverythingElse)
{
    tabulon::service::ServiceConfig config;
    config.maxColumnsPerRow = 3;
    config.maxCellBytes = 8;
    const auto rows = tabulon::service::readRows(
        R"({"other": {"deep": [1, null, true]}, "rows": [["a", "", "\u00e9\"\\"], [], ["x"]], "more": 2})", "rows", config);
    EXPECT_EQ(rows.toMatrix(), (Matrix{{"a", "", "\xC3\xA9\"\\"}, {}, {"x"}}));
    const struct {
        const char *body;
        const char *why;
    } refused[] = {
        {R"({"rows": [["a", 1]]})", "a number for a cell"},
        {R"({"rows": ["a"]})", "a text for a row"},
        {R"({"rows": [[["a"]]]})", "a list for a cell"},
        {R"({"rows": [[{"a": "b"}]]})", "an object for a cell"},
        {R"({"rows": {"a": []}})", "an object for the rows"},
        {R"({"rows": null})", "no rows"},
        {R"({"other": []})", "no rows"},
        {R"([["a"]])", "a list for the body"},
        {R"({"rows": [["a", "b", "c", "d"]]})", "a row over the column limit"},
        {R"({"rows": [["123456789"]]})", "a cell over the byte limit"},
        {R"({"rows": [["a"]])", "cut short"},
        {"{\"rows\": [[\"\xC3\x28\"]]}", "not UTF-8"},
        {"{\"rows\": [[\"a\"]], \"x\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}", "nested too deeply"},
    };
    for (const auto &c : refused)
        EXPECT_THROW(tabulon::service::readRows(c.body, "rows", config), tabulon::service::ApiError) << c.why;
}
