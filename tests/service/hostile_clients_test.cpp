// The service facing hostile clients: parsing in linear time, slow and idle connections, limits
// checked before memory is taken, crashes on bad input, the PDF queue and the sign-in throttle.

#include "service_test_support.h"

#include "api_error.h"
#include "database.h"
#include "json_fields.h"
#include "raw_http.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Both values go through the JSON library, so quotes or backslashes in a login or password are
// escaped and the body stays well-formed.
std::string loginBody(const std::string &login, const std::string &password)
{
    return Json{{"username", login}, {"password", password}}.dump();
}

// Signs in from a chosen loopback address, so that a test can play two clients on one machine.
// Each call opens a connection of its own and asks for it to be closed, so no connection is shared
// between attempts.
HttpReply loginFrom(const LocalService &svc, const std::string &source, const std::string &login,
                    const std::string &password)
{
    RawConnection connection(svc.port(), source);
    connection.send(requestText("POST", "auth/login", loginBody(login, password), "Connection: close\r\n"));
    return connection.readResponse(60s);
}

} // namespace

// How long the parse takes is reported by BM_ParseQuarterMillionEmptyObjects (hostile_clients_bench).
TEST(HostileParsing, AQuarterMillionEmptyObjectsAreAnsweredAsInvalid)
{
    LocalService svc;
    const auto token = svc.adminToken();
    std::string body = "{\"operations\": [";
    // The first object takes two bytes and each later one three, so the list is 2 + 262143 * 3 =
    // 786431 bytes. With the 16 bytes before it and the two after, the body is 786449 bytes, just
    // over the 786432 asserted below.
    for (int i = 0; i < 262144; ++i)
        body += i ? ",{}" : "{}";
    body += "]}";
    ASSERT_GT(body.size(), 768u * 1024);
    const auto reply = svc.call("POST", "sheets/batchUpdate", token, body);
    // The text is valid JSON, so the refusal has to come from judging the operations, which carry
    // no members at all.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorCode(reply), "VALIDATION_ERROR");
}

TEST(HostileParsing, SizesAreJudgedBeforeTheParse)
{
    // The estimate of a parsed tree grows with the number of values, not only with the bytes.
    const std::string zeros = "[" + std::string(20000, '0') + "]";
    // Ends as 20003 bytes holding 10001 values, so the estimate must exceed 200030 bytes, or about
    // 20 for each value. The single text below has nearly the same length, 20004 bytes, but must
    // stay under 40008.
    std::string manyValues = "[0";
    for (int i = 0; i < 10000; ++i)
        manyValues += ",0";
    manyValues += "]";
    const auto oneText = "[\"" + std::string(20000, 'x') + "\"]";
    EXPECT_GT(tabulon::service::fields::estimateParsedSize(manyValues), 10 * manyValues.size());
    EXPECT_LT(tabulon::service::fields::estimateParsedSize(oneText), 2 * oneText.size());
    // Nesting is judged by the estimate too: 33 open lists are refused here, before a parser could
    // recurse into them.
    EXPECT_THROW(tabulon::service::fields::estimateParsedSize(std::string(33, '[') + std::string(33, ']')),
                 tabulon::service::ApiError);
    // A number made of 20000 zeros is not valid JSON, yet the estimate accepts it: it only sizes
    // the text and leaves the grammar to the parse.
    EXPECT_NO_THROW(tabulon::service::fields::estimateParsedSize(zeros));
}

TEST(HostileLimits, OversizedHeadersAndBodiesAreRefusedBeforeTheyAreRead)
{
    LocalService svc;
    {
        // 100 KB of headers: 431, without waiting for the rest.
        RawConnection connection(svc.port());
        // No blank line ends these headers, so a service that waited for their end would never
        // answer. The reply can only come from counting the bytes received so far.
        connection.send("GET /v1/status/health HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(100 * 1024, 'a'));
        const auto reply = connection.readResponse(30s);
        EXPECT_EQ(reply.status, 431);
        EXPECT_EQ(errorCode(reply), "HEADERS_TOO_LARGE");
    }
    {
        // A sign-in announcing 10 MB: refused on its headers, the body never sent.
        RawConnection connection(svc.port());
        connection.send("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Content-Length: 10000000\r\n\r\n");
        const auto reply = connection.readResponse(30s);
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(errorCode(reply), "PAYLOAD_TOO_LARGE");
    }
    {
        // A chunked sign-in is cut once it passes the small-body limit.
        RawConnection connection(svc.port());
        connection.send("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n");
        // Each chunk carries 0x8000 = 32768 bytes, so three make 96 KiB. The closing zero-length
        // chunk is never sent, which means the refusal cannot depend on having the whole body.
        const std::string chunk = "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
        // A failed send ends the loop without failing the test, because the service may refuse and
        // close before the third chunk is written. The reply is still read afterwards.
        for (int i = 0; i < 3 && connection.send(chunk); ++i) {
        }
        const auto reply = connection.readResponse(30s);
        EXPECT_EQ(reply.status, 413);
    }
    // A 768 KB body to the anonymous sign-in, sent whole.
    std::string objects = "[{}";
    // Gives 3 + 262143 * 3 + 1 = 786433 bytes. Unlike the two cases above, the client here does
    // not stop after the headers or leave the body unfinished.
    for (int i = 1; i < 262144; ++i)
        objects += ",{}";
    objects += "]";
    EXPECT_EQ(svc.call("POST", "auth/login", {}, objects).status, 413);
    // A plain request afterwards shows that the refusals left the service running.
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
}

TEST(HostileLimits, ABodyWhoseParsedFormExceedsTheMemoryBudgetIsRefused)
{
    LocalService::Options options;
    // The JSON limit stays above the size of the body built below, so the 413 comes from the
    // memory budget and not from the length of the text.
    options.extraArgs = {"--request-memory-mb", "16", "--json-max-mb", "8"};
    LocalService svc(options);
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "S");
    // 6 MB of one-letter cells: about a million values, far more in memory than in the body.
    Matrix rows(1000, std::vector<std::string>(1000, "a"));
    const auto tooMany = appendRows(svc, owner.token, spreadsheet, sheet, rows);
    EXPECT_EQ(tooMany.status, 413);
    // Keeps the rows 1000 cells wide and cuts only their number, from a million cells to 10000.
    // The success that follows shows that the width was not what was refused.
    rows.resize(10);
    EXPECT_EQ(appendRows(svc, owner.token, spreadsheet, sheet, rows).status, 200);
}

TEST(HostileConnections, ATricklingRequestIsCutAtItsDeadlineWhileOthersAreServed)
{
    LocalService::Options options;
    // With a single worker, one slow request that occupied it would stall each health call made
    // below.
    options.extraArgs = {"--request-timeout", "2", "--threads", "1"};
    LocalService svc(options);
    RawConnection slow(svc.port());
    const std::string text = requestText("POST", "auth/login", loginBody("someone", "password-123"));
    const auto start = Clock::now();
    std::atomic<bool> cut = false;
    Clock::duration cutAfter{};
    std::thread trickler([&] {
        // One byte every 100 ms: the whole request would take well over a minute.
        for (char c : text) {
            // A send can succeed although the peer has already closed, so the connection is
            // checked as well. That check waits up to 100 ms, which also sets the pace of the
            // trickle.
            if (!slow.send(std::string(1, c)) || slow.closedWithin(100ms)) {
                cutAfter = Clock::now() - start;
                // Set after cutAfter, which the main thread reads only once it has joined this
                // one, so the plain duration needs no lock.
                cut = true;
                return;
            }
        }
    });
    // Health calls are made for as long as the trickle lasts, so they overlap the slow request.
    // The 60 s bound lets the test go on to its assertion if no cut comes.
    while (!cut && Clock::now() - start < 60s)
        EXPECT_EQ(svc.call("GET", "status/health").status, 200);
    trickler.join();
    ASSERT_TRUE(cut) << "the slow request was never cut";
    // The lower bound guards against cutting too early. It allows 100 ms less than the two-second
    // deadline, because the clock here starts after the connection object was created and the
    // service may have started counting sooner.
    EXPECT_GE(cutAfter, 1900ms);
}

TEST(HostileConnections, IdleKeptAliveConnectionsHoldNoWorker)
{
    LocalService::Options options;
    options.extraArgs = {"--threads", "1"};
    LocalService svc(options);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(svc.port()));
        idle.back()->send(requestText("GET", "status/health"));
        // Reading the full reply before opening the next connection leaves this one idle between
        // requests, not waiting for an answer.
        ASSERT_EQ(idle.back()->readResponse(30s).status, 200);
    }
    // The one worker is free: another client is answered at once, not after the idle ones time out.
    RawConnection other(svc.port());
    other.send(requestText("GET", "status/health"));
    // The short wait is the real check: an answer that came only after an idle connection had
    // timed out would arrive too late for it.
    EXPECT_EQ(other.readResponse(4s).status, 200);
    // The idle connections still work.
    idle.front()->send(requestText("GET", "status/health"));
    EXPECT_EQ(idle.front()->readResponse(30s).status, 200);
}

TEST(HostileConnections, ConnectionsPerAddressAreCapped)
{
    LocalService::Options options;
    options.extraArgs = {"--max-connections-per-address", "3"};
    LocalService svc(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(svc.port(), "127.0.0.3"));
        held.back()->send(requestText("GET", "status/health"));
        // A completed round trip proves that the service has accepted and counted this connection.
        // Without it, the fourth could arrive while fewer than three were counted.
        ASSERT_EQ(held.back()->readResponse(30s).status, 200);
    }
    RawConnection fourth(svc.port(), "127.0.0.3");
    fourth.send(requestText("GET", "status/health"));
    const auto refused = fourth.readResponse(30s);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(errorCode(refused), "TOO_MANY_CONNECTIONS");
    EXPECT_EQ(refused.header("retry-after"), "1");
    // Another address is served; a freed place is taken again.
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
    // Destroying the connection object closes its socket, so two of the three places stay taken
    // and one becomes free.
    held.pop_back();
    // Polled until the server has seen the close, however loaded the machine.
    const auto deadline = Clock::now() + 60s;
    while (true) {
        RawConnection again(svc.port(), "127.0.0.3");
        again.send(requestText("GET", "status/health"));
        const auto reply = again.readResponse(30s);
        // Passing the deadline also leads to the expectation, so a place that is never freed ends
        // in a failed test and not in an endless loop. Each refused attempt is closed at the end
        // of its turn and does not take up a place itself.
        if (reply.status == 200 || Clock::now() > deadline) {
            EXPECT_EQ(reply.status, 200);
            break;
        }
        std::this_thread::sleep_for(20ms); // the server has not seen the close yet
    }
}

TEST(HostileInput, HugeColumnIndexesAndUnknownDirectionsAre400)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "S");
    ASSERT_EQ(appendRows(svc, owner.token, spreadsheet, sheet, {{"a"}, {"b"}, {"c"}}).status, 200);
    // A sheet has room for 1000 columns, numbered 0 to 999. Moving 999 to the right would land on
    // 1000, and inserting at 1000 would make a column past the last. The final two cases have a
    // valid index, so only the direction, unknown or absent, can be at fault.
    const Json operations[] = {
        {{"type", "INSERT_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 20000000}},
        {{"type", "MOVE_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 20000000}, {"direction", "right"}},
        {{"type", "MOVE_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 999}, {"direction", "right"}},
        {{"type", "INSERT_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 1000}},
        {{"type", "MOVE_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 0}, {"direction", "up"}},
        {{"type", "MOVE_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 0}},
    };
    // Each operation goes in a batch of its own, so that one refusal cannot hide another operation
    // that was wrongly accepted.
    for (const auto &operation : operations) {
        const auto reply = batch(svc, owner.token, spreadsheet, Json::array({operation}));
        EXPECT_EQ(reply.status, 400) << operation.dump();
        EXPECT_EQ(errorCode(reply), "VALIDATION_ERROR") << operation.dump();
    }
    // The last column that fits still moves and inserts.
    EXPECT_EQ(batch(svc, owner.token, spreadsheet,
                    Json::array({{{"type", "INSERT_COLUMN"}, {"sheetId", sheet}, {"columnIndex", 999}}}))
                  .status,
              200);
    // The three rows appended at the start are still the only ones, after the refused batches and
    // the accepted insert alike.
    EXPECT_EQ(sync(svc, owner.token, sheet)["totalChanges"], 3);
}

TEST(HostileInput, PagesFarPastTheEndAreEmpty)
{
    LocalService svc;
    const auto token = svc.adminToken();
    // Pages count from 0, so page 1 is already past a single user. The large ones overflow a
    // signed 64-bit offset when multiplied by the size: 4611686018427387904 * 2 is 2^63, one more
    // than the largest value. A wrapped, negative offset could return the first page instead of
    // none.
    for (const std::string query : {"page=9223372036854775807&size=100", "page=4611686018427387904&size=2",
                                    "page=1&size=100"}) {
        const auto reply = svc.call("GET", "users?" + query, token);
        ASSERT_EQ(reply.status, 200) << query;
        EXPECT_TRUE(json(reply)["users"].empty()) << query;
        // The total still counts the one existing user, although the page itself is empty.
        EXPECT_EQ(json(reply)["totalItems"], 1) << query;
    }
    EXPECT_EQ(json(svc.call("GET", "users?page=0", token))["users"].size(), 1u);
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
}

TEST(HostileInput, StoredNamesAreCappedInLength)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const std::string longName(257, 'n');
    // The limit is 256 characters, not bytes. This name has 255 letters and one two-byte
    // character, so it is 257 bytes long, exactly like the refused name above, and yet it must be
    // accepted.
    const std::string longestName = std::string(255, 'n') + "é";
    EXPECT_EQ(svc.call("POST", "spreadsheets", owner.token, Json{{"name", longName}}.dump()).status, 400);
    EXPECT_EQ(svc.call("POST", "spreadsheets", owner.token, Json{{"name", longestName}}.dump()).status, 201);
    const auto createSheetNamed = [&](const std::string &name) {
        return batch(svc, owner.token, spreadsheet,
                     Json::array({{{"type", "CREATE_SHEET"}, {"spreadsheetId", spreadsheet}, {"sheetName", name}}}));
    };
    EXPECT_EQ(createSheetNamed(longName).status, 400);
    EXPECT_EQ(createSheetNamed(longestName).status, 200);
    const auto base = "spreadsheets/" + std::to_string(spreadsheet);
    EXPECT_EQ(svc.call("POST", base + "/versions", owner.token, Json{{"name", longName}}.dump()).status, 400);
    // Here the name arrives in the query and not in a JSON body, so this path needs the same
    // limit.
    EXPECT_EQ(svc.call("POST", base + "/copy?newName=" + longName, owner.token).status, 400);
    EXPECT_EQ(svc.call("POST", "users", svc.adminToken(),
                       Json{{"username", longName}, {"email", "x@example.com"}, {"password", "password-123"}}.dump())
                  .status,
              400);
}

TEST(HostilePdf, AFullQueueIsAnswered503AtOnceWhileHealthAnswers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto marks = dir.path().toStdString();
    const auto script = marks + "/slow_renderer";
    // Marks that it runs, then renders nothing until the test lets it go.
    std::ofstream(script) << "#!/usr/bin/python3\nimport os, sys, time\n"
                             "sys.stdin.buffer.read()\n"
                             "open('" << marks << "/started-%d' % os.getpid(), 'w').close()\n"
                             "while not os.path.exists('" << marks << "/go'):\n"
                             "    time.sleep(0.02)\n"
                             "sys.stdout.buffer.write(b'%PDF-1.4 stand-in')\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    LocalService::Options options;
    // With a queue of 0, a request that finds both renderers busy has nowhere to wait. The 300 s
    // timeout is longer than the 120 s wait below, so the held renderers are not stopped while the
    // test still needs them.
    options.extraArgs = {"--pdf-renderer", script, "--pdf-queue", "0", "--pdf-timeout", "300"};
    LocalService svc(options);
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "S");
    const auto path = "sheets/" + std::to_string(sheet) + "/pdf";
    const auto body = Json{{"html", "<html><body><p>x</p></body></html>"}}.dump();
    // Sized before the threads start: each thread writes only its own element, so the vector never
    // reallocates under them and needs no lock.
    std::vector<int> statuses(2);
    std::vector<std::thread> rendering;
    for (int i = 0; i < 2; ++i)
        rendering.emplace_back([&, i] { statuses[i] = svc.call("POST", path, owner.token, body).status; });
    const auto started = [&] {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(marks))
            count += entry.path().filename().string().rfind("started-", 0) == 0;
        return count;
    };
    const auto waitStart = Clock::now();
    // The third request must not be sent until both renderers are running, or it could be given a
    // free one and succeed.
    while (started() < 2 && Clock::now() - waitStart < 120s)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(started(), 2);
    const auto refused = svc.call("POST", path, owner.token, body);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
    // Creating this file releases both renderers. It has to come after the refusal is checked and
    // before the joins, which would otherwise wait on renderers that are still held.
    std::ofstream(marks + "/go").put('\n');
    for (auto &thread : rendering)
        thread.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
}

TEST(HostileSignIn, ConcurrentWrongPasswordsGetExactlyTheLimitChecked)
{
    LocalService svc;
    svc.createUser("target@example.com", "right-password");
    std::atomic<int> checked = 0, throttled = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; ++i)
        threads.emplace_back([&] {
            // A 401 means the password was checked and a 429 that it was not. Any other status
            // adds 0 to the throttled count, so the two totals would fall short of 40 and the test
            // would fail.
            const auto status = svc.call("POST", "auth/login", {}, loginBody("target@example.com", "wrong")).status;
            (status == 401 ? checked : throttled) += status == 401 || status == 429;
        });
    for (auto &thread : threads)
        thread.join();
    // The count has to be exact: if attempts were compared with the limit first and counted only
    // later, simultaneous ones could slip through and more than 10 would be checked.
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(throttled, 30);
}

TEST(HostileSignIn, TheEmailAndTheUserNameShareOneCount)
{
    LocalService svc;
    const auto created = svc.call("POST", "users", svc.adminToken(),
                                  Json{{"username", "bob"}, {"email", "bob@example.com"}, {"password", "password-123"}}.dump());
    ASSERT_EQ(created.status, 200);
    // Five rounds of two failures make ten, while each name alone has only five. Separate counts
    // would therefore still let both sign-ins below through.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(svc.call("POST", "auth/login", {}, loginBody("bob@example.com", "wrong")).status, 401);
        ASSERT_EQ(svc.call("POST", "auth/login", {}, loginBody("bob", "wrong")).status, 401);
    }
    // The password is right this time, so a 429 shows that the throttle decides before the
    // password can.
    EXPECT_EQ(svc.call("POST", "auth/login", {}, loginBody("bob", "password-123")).status, 429);
    EXPECT_EQ(svc.call("POST", "auth/login", {}, loginBody("bob@example.com", "password-123")).status, 429);
}

TEST(HostileSignIn, AStrangersFailuresLeaveTheOwnersSignInFromElsewhere)
{
    LocalService svc;
    svc.createUser("owner@example.com", "right-password");
    // All ten guesses must be answered 401, which places the limit exactly: the eleventh attempt
    // from this address is the first to be throttled.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(loginFrom(svc, "127.0.0.9", "owner@example.com", "guess-" + std::to_string(i)).status, 401);
    // The stranger is stopped, even with the right password…
    EXPECT_EQ(loginFrom(svc, "127.0.0.9", "owner@example.com", "right-password").status, 429);
    // …and the owner, elsewhere, is not.
    EXPECT_EQ(loginFrom(svc, "127.0.0.1", "owner@example.com", "right-password").status, 200);
}

TEST(HostileDatabase, AFileThatIsNoDatabaseLeavesNoConnectionOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = dir.path().toStdString() + "/not-a-database";
    std::ofstream(path) << std::string(4096, 'x');
    // Listing the directory opens a descriptor of its own, which is counted too. Both counts are
    // taken by this same function, so the extra one cancels out.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = openDescriptors();
    // A constructor that throws never gets its destructor run, so whatever it opened must be
    // released on the way out. Over twenty attempts, even one descriptor left behind each time
    // would raise the count by 20.
    for (int i = 0; i < 20; ++i)
        EXPECT_THROW(tabulon::service::Database database(path), tabulon::service::DatabaseError);
    EXPECT_EQ(openDescriptors(), before);
}
