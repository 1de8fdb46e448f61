#pragma once

// What the benchmarks that drive the local service share: a batch sent as another client sends
// it, a store opened on a spreadsheet, the service's own time read from its log, this thread's CPU
// time, and the program's entry.

#include "model/store_exceptions.h"
#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/transactional_update.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "support/local_service.h"
#include "support/run_task.h"
#include "support/test_environment.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace tabulon::bench {

// The local service on loopback, the client pointed at it, one signed-in user of it and an online
// global state holding that user's account.
struct BenchService {
    BenchService()
    {
        qputenv(UrlService::kTestPortVariable, QByteArray::number(svc.port()));
        UrlService::resetForTesting();
        globalState->setOnline(true);
        globalState->setAccount(account);
    }

    test::LocalService svc;
    test::LocalService::User user = svc.createUser("bench@example.com");
    std::shared_ptr<CloudAccount> account = test::signedInAccount(user);
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
};

// Sends the operations in one batch with the checksum the service expects; a refusal ends the
// program, as nothing measured after it would mean anything.
inline void batch(const std::shared_ptr<CloudAccount> &account, qint64 spreadsheetId,
                  QList<BatchOperation> operations, std::chrono::milliseconds timeout = std::chrono::minutes(5))
{
    const QString checksum =
        test::dataChecksum(test::runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)));
    try {
        test::runTask(TransactionalUpdate(account).execute(operations, checksum), timeout);
    } catch (const BackStoreHttpException &e) {
        qFatal("batch refused: %d %s", e.statusCode(), qPrintable(e.body().value_or(QString())));
    }
}

// The spreadsheet's store over the back store, with its loops off, started and refreshed from the
// service.
inline std::shared_ptr<AsyncStore> openedStore(std::shared_ptr<CloudBackStore> backStore, qint64 spreadsheetId,
                                               AsyncStore::LocalFiles files,
                                               std::chrono::milliseconds timeout = std::chrono::minutes(5))
{
    auto store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, files);
    backStore->setAsyncStore(store.get());
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    test::runTask(store->start(), timeout);
    test::runTask(store->checkAndRefresh(), timeout);
    return store;
}

inline std::shared_ptr<AsyncStore> openedStore(std::shared_ptr<BackStoreGlobalState> globalState, qint64 spreadsheetId,
                                               AsyncStore::LocalFiles files,
                                               std::chrono::milliseconds timeout = std::chrono::minutes(5))
{
    return openedStore(std::make_shared<CloudBackStore>(std::move(globalState)), spreadsheetId, files, timeout);
}

// The service's own time for the requests logged after `from` (a length of an earlier log), in
// milliseconds.
inline double serviceMilliseconds(const test::LocalService &svc, std::size_t from)
{
    const std::string log = svc.log().substr(from);
    static const std::regex answered(R"( (\d+(?:\.\d+)?)ms\n)");
    double total = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), answered); it != std::sregex_iterator(); ++it)
        total += std::stod((*it)[1].str());
    return total;
}

// The CPU time every thread of a process has had so far, from the scheduler's own count (in
// nanoseconds, unlike the service's log, whose whole milliseconds read most requests as 0).
inline double processCpuMilliseconds(std::int64_t pid)
{
    double total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long onCpuNs = 0;
        if (stat >> onCpuNs)
            total += double(onCpuNs) / 1e6;
    }
    return total;
}

// All of a store's work runs on the calling thread; waiting for the network costs it nothing.
inline double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The body of main(): the test environment (TABULON_TEST_VERBOSE shows the log), then the
// benchmarks the command line selects. A benchmark that paints runs with a QApplication.
template <typename Application = QCoreApplication>
inline int runBenchmarks(int argc, char **argv)
{
    Application app(argc, argv);
    test::prepareTestEnvironment();
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The positive count an environment variable sets, else `fallback`.
inline int envCount(const char *name, int fallback)
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue(name, &ok);
    return ok && count > 0 ? count : fallback;
}

// The value below which `fraction` of the values lie (0 for none).
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + qsizetype(double(values.size() - 1) * fraction);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Rows of a benchmark's sheets: TABULON_BENCH_ROWS, else 100,000.
inline int rowCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("TABULON_BENCH_ROWS", &ok);
    return ok && count > 0 ? count : 100000;
}

inline PersistentColumnDescriptor column(const QString &name, const QString &reference = {}, bool cascade = false)
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name, reference, name == QLatin1String("ID"), cascade,
                                      false, false, PersistentColumnOptions{});
}

inline SheetDescriptor sheetOf(const QList<PersistentColumnDescriptor> &columns)
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert_or_assign(c.name, c);
    return SheetDescriptor::fromUserValues(QString(), stored, {}, {}, QString(), {});
}

inline qint64 sheetIdOf(const std::shared_ptr<CloudAccount> &account, qint64 spreadsheetId, const QString &name)
{
    for (const auto &sheet : test::runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
        if (sheet.name == name)
            return sheet.id;
    qFatal("no sheet %s", qPrintable(name));
}

} // namespace tabulon::bench
