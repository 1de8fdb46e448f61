// Keeping a 99,999-row × 10-column sheet (plus its header row) in step with the local service,
// end to end through the application's delta read: the request, the service's answer, the
// client's decoding, apply and checksum.
//   - a client that already holds the current version;
//   - a client one cell edit behind (the edit itself, by another client, is not timed);
//   - a client that holds nothing (a whole read), with the service's peak resident size, and the
//     service's part of it alone.

#include "sheet_texts.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "store/back/impl/cloud/helper/transactional_update.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "support/local_service.h"
#include "support/run_task.h"
#include "support/test_environment.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include <malloc.h>

using namespace tabulon;
using tabulon::bench::cellText;
using tabulon::test::LocalService;
using tabulon::test::runTask;

namespace {

constexpr int kDataRows = 99999;
constexpr int kColumns = 10;
const QString kSheetName = QStringLiteral("DATA");

QStringList rowTexts(int row)
{
    QStringList cells;
    for (int column = 0; column < kColumns; ++column)
        cells.append(row == 0 ? QStringLiteral("COLUMN %1").arg(column) : QString::fromStdString(cellText(row, column)));
    return cells;
}

// The service's peak resident size in MB (VmHWM), or -1.
double peakResidentMb(std::int64_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // kB
    return -1;
}

// One service with the sheet, a signed-in account, and the application's clients pointed at it.
class SyncFixture {
public:
    static SyncFixture &instance()
    {
        static SyncFixture fixture;
        return fixture;
    }

    // A restart on the same data, so that the peak resident size counts from here.
    void restartService()
    {
        ServiceCall::closeIdleConnections();
        service.restart();
        pointClients();
    }

    SheetSyncCall sync() const
    {
        return [account = account](std::optional<QString> appVersion, std::optional<qint64> known, qint64 id) {
            return SheetSyncService(account).sync(std::move(appVersion), known, id);
        };
    }

    SheetDeltaRead read(const std::shared_ptr<SheetDeltaCacheMap> &caches, SheetMatrix known = {}) const
    {
        return runTask(readSheetDelta(sync(), caches, sheetId, kSheetName, std::nullopt, std::move(known)),
                       std::chrono::minutes(2));
    }

    // Another client changes one cell of a row in the middle.
    void editOneCell(int round)
    {
        const int row = 1 + (round * 7919) % kDataRows;
        QStringList values = rowTexts(row);
        values[1] = QStringLiteral("Edited %1").arg(round);
        runTask(SheetContentService(account).updateRow(sheetId, row, values, dataChecksum()));
    }

    QString dataChecksum() const
    {
        return test::dataChecksum(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)));
    }

    // The size of the service's answer to a client at that version.
    std::size_t answerBytes(qint64 knownVersion) const
    {
        const nlohmann::json body{{"sheetId", sheetId}, {"lastKnownVersion", knownVersion}};
        return service.call("POST", "sheets/sync", user.token, body.dump()).body.size();
    }

    LocalService service;
    LocalService::User user;
    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
    qint64 sheetId = 0;

private:
    SyncFixture()
        : service(LocalService::Options{false, {}, {}, true})
    {
        pointClients();
        user = service.createUser("bench@example.com");
        auto sign = std::make_shared<CloudSign>();
        sign->setToken(QString::fromStdString(user.token));
        sign->setEmail(QString::fromStdString(user.email));
        sign->setUsername(QString::fromStdString(user.username));
        account = std::make_shared<CloudAccount>(QString::fromStdString(user.email), sign);
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Bench"))).id;
        runTask(TransactionalUpdate(account).execute({BatchOperation::createSheet(kSheetName, spreadsheetId)},
                                                     dataChecksum()));
        for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
            if (sheet.name == kSheetName)
                sheetId = sheet.id;
        constexpr int kChunk = 20000;
        for (int first = 0; first <= kDataRows; first += kChunk) {
            QList<QStringList> rows;
            for (int row = first; row < std::min(first + kChunk, kDataRows + 1); ++row)
                rows.append(rowTexts(row));
            runTask(TransactionalUpdate(account).execute({BatchOperation::appendRows(rows, sheetId)}, dataChecksum()),
                    std::chrono::minutes(2));
        }
    }

    void pointClients()
    {
        qputenv(UrlService::kTestPortVariable, QByteArray::number(service.port()));
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
    }
};

void BM_SyncAtCurrentVersion(benchmark::State &state)
{
    auto &fixture = SyncFixture::instance();
    auto caches = std::make_shared<SheetDeltaCacheMap>();
    fixture.read(caches);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.read(caches).matrix.size());
    state.counters["answerBytes"] = double(fixture.answerBytes(*caches->value(fixture.sheetId)->version()));
}
BENCHMARK(BM_SyncAtCurrentVersion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SyncAfterOneCellEdit(benchmark::State &state)
{
    auto &fixture = SyncFixture::instance();
    auto caches = std::make_shared<SheetDeltaCacheMap>();
    fixture.read(caches);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.editOneCell(++round);
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture.read(caches).matrix.size());
    }
    fixture.editOneCell(++round);
    state.counters["answerBytes"] = double(fixture.answerBytes(*caches->value(fixture.sheetId)->version()));
}
BENCHMARK(BM_SyncAfterOneCellEdit)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_WholeRead(benchmark::State &state)
{
    auto &fixture = SyncFixture::instance();
    fixture.restartService();
    for (auto _ : state) {
        auto caches = std::make_shared<SheetDeltaCacheMap>();
        benchmark::DoNotOptimize(fixture.read(caches).matrix.size());
    }
    state.counters["servicePeakMB"] = peakResidentMb(fixture.service.pid());
    state.counters["answerMB"] = double(fixture.answerBytes(0)) / 1e6;
}
BENCHMARK(BM_WholeRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// A whole read beside the rows the client holds (as read from its local copy: the same texts, held
// apart), offered to the read (/1) or not (/0): the time, and the heap the read adds while the
// client's rows are held.
void BM_WholeReadBesideTheClientsRows(benchmark::State &state)
{
    auto &fixture = SyncFixture::instance();
    SheetMatrix known;
    {
        const SheetMatrix read = fixture.read(std::make_shared<SheetDeltaCacheMap>()).matrix;
        for (const SheetMatrix::Row &row : read) {
            QStringList cells;
            cells.reserve(row.size());
            for (qsizetype c = 0; c < row.size(); ++c) {
                const SheetMatrix::LentText cell = row.lend(c);
                cells.append(cell->isNull() ? QString() : QString(cell->constData(), cell->size()));
            }
            known.append(cells);
        }
    }
    const auto heapMB = [] {
        const struct mallinfo2 info = mallinfo2();
        return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    };
    double added = 0;
    for (auto _ : state) {
        auto caches = std::make_shared<SheetDeltaCacheMap>();
        const double before = heapMB();
        const SheetDeltaRead read = fixture.read(caches, state.range(0) ? known : SheetMatrix());
        added = heapMB() - before;
        benchmark::DoNotOptimize(read.matrix.size());
    }
    state.counters["heap_added_MB"] = added;
}
BENCHMARK(BM_WholeReadBesideTheClientsRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The service's part of a whole read: the answer fetched by a plain HTTP client, not decoded.
void BM_WholeAnswerFromTheService(benchmark::State &state)
{
    auto &fixture = SyncFixture::instance();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = fixture.answerBytes(0);
    state.counters["answerMB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_WholeAnswerFromTheService)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tabulon::test::prepareTestEnvironment();
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
