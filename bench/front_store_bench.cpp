// The facade's reads at the scale of a 100,000-row sheet, the store loaded from local copies (the
// service unavailable throughout; files under the temporary directory, or TABULON_BENCH_DIR):
// - loadList of a view with a two-clause condition that most rows pass, sorted on a reference
//   column, over rows with two reference columns whose referenced rows are labelled through a
//   reference of their own;
// - loadListForEdition of the spreadsheet, whose 100,000-row sheet has two computed columns, one
//   a forward join: with the cache of computed values emptied first (arg 0) or left warm (arg 1);
// - getSuggestions on a 100,000-row target: with the pairing constraint of the source column
//   (arg 1: every candidate checked), and with a link column and a parent key (arg 2: every
//   candidate's pairing for the link column asked).

#include "parser/parser.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;

namespace {

constexpr int kRows = 100000;
constexpr int kClients = 1000;
constexpr int kOwners = 1000;
constexpr int kRegions = 100;
const QString kSpreadsheet = QStringLiteral("1");

PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                  const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), {}, name, reference,
                                      name == QLatin1String("ID"), false, false, false);
}

SheetDescriptor sheetOf(const QList<PersistentColumnDescriptor> &columns, QStringList labels,
                        VirtualColumns virtualColumns = {})
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert({c.name, c});
    return SheetDescriptor::fromUserValues(QString(), stored, std::move(virtualColumns), {}, QString(),
                                           std::move(labels));
}

MetaDatas world()
{
    VirtualColumns computed;
    computed.insert({"TOTAL", VirtualColumnDescriptor("TOTAL", column_type::number(), NumberFormatDescriptor{},
                                                      "TOTAL", {}, std::nullopt, "AMOUNT * 2")});
    computed.insert({"CITY", VirtualColumnDescriptor("CITY", column_type::string(), TypeSpecificDescriptor{}, "CITY",
                                                     {}, std::nullopt, "#Clients.CITY")});
    MetaDatas metadata;
    metadata.sheets.insert({"Regions", sheetOf({column("ID"), column("NAME")}, {"NAME"})});
    metadata.sheets.insert({"Clients", sheetOf({column("ID"), column("NAME"), column("CITY"),
                                                column("Region", {}, "Regions")},
                                               {"NAME", "Region"})});
    metadata.sheets.insert({"Owners", sheetOf({column("ID"), column("NAME"), column("Region", {}, "Regions")},
                                              {"NAME", "Region"})});
    metadata.sheets.insert({"Orders", sheetOf({column("ID"), column("Client", {}, "Clients"),
                                               column("Owner", {}, "Owners"), column("AMOUNT", column_type::number()),
                                               column("STATUS"), column("TITLE")},
                                              {"TITLE"}, computed)});
    // Tasks wait for an owner, who must be of their client's region.
    metadata.sheets.insert({"Tasks", sheetOf({column("ID"), column("Client", {}, "Clients"),
                                              column("Owner", {}, "Owners"), column("TITLE")},
                                             {"TITLE"})});
    metadata.sheets.insert({"Lines", sheetOf({column("ID"), column("Order", {}, "Orders"),
                                              column("Client", {}, "Clients")},
                                             {})});
    // A visit's task must be of the visit's client.
    metadata.sheets.insert({"Visits", sheetOf({column("ID"), column("Task", {}, "Tasks"),
                                               column("Client", {}, "Clients")},
                                              {})});
    metadata.views.append(FormDescriptor{.sheet = "Orders",
                                         .label = "Open orders",
                                         .condition = "AMOUNT > 10 AND STATUS <> 'cancelled'",
                                         .columns = {"ID", "Client", "Owner", "AMOUNT", "TITLE"},
                                         .sortColumn = "Client"});
    return metadata;
}

QString keyOf(const char *prefix, int index)
{
    return QString::fromLatin1(prefix) + QString::number(index);
}

void writeWorld(FileStore &files)
{
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(world())));
    QList<QStringList> regions;
    for (int i = 0; i < kRegions; ++i)
        regions.append({keyOf("r", i), QStringLiteral("Region %1").arg(i)});
    QList<QStringList> clients;
    for (int i = 0; i < kClients; ++i)
        clients.append({keyOf("c", i), QStringLiteral("Client %1").arg(i), QStringLiteral("City %1").arg(i % 37),
                        keyOf("r", i % kRegions)});
    QList<QStringList> owners;
    for (int i = 0; i < kOwners; ++i)
        owners.append({keyOf("w", i), QStringLiteral("Owner %1").arg(i), keyOf("r", i % kRegions)});
    QList<QStringList> orders;
    QList<QStringList> tasks;
    orders.reserve(kRows);
    tasks.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Scattered, so that the sort has work to do.
        const int client = int((i * 7919L) % kClients);
        orders.append({keyOf("o", i), keyOf("c", client), keyOf("w", (i * 31) % kOwners),
                       QString::number(i % 500 + 0.5, 'f', 1), i % 10 ? QStringLiteral("open") : QStringLiteral("cancelled"),
                       QStringLiteral("Order %1").arg(i)});
        tasks.append({keyOf("t", i), keyOf("c", client), QString(), QStringLiteral("Task %1").arg(i)});
    }
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Regions"), regions));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Clients"), clients));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Owners"), owners));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Orders"), orders));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Tasks"), tasks));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Lines"), QList<QStringList>()));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Visits"), QList<QStringList>()));
}

// The spreadsheet's facade over its local copies, every sheet loaded.
struct Opened {
    QTemporaryDir dir{qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath()) + QStringLiteral("/front-bench-XXXXXX")};
    std::shared_ptr<CloudBackStore> backStore =
        std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>());
    std::unique_ptr<FrontStore> facade;

    Opened()
    {
        AppDirs::setApplicationSupportDirForTesting(dir.path());
        {
            FileStore files(kSpreadsheet);
            writeWorld(files);
        }
        facade = std::make_unique<FrontStore>(backStore);
        facade->loadSheet(FileItem{kSpreadsheet}, AsyncStore::LocalFiles::disk);
        QCoro::waitFor(facade->store()->waitForStoreCachesAvailable());
    }
    ~Opened()
    {
        facade->store()->stop();
        AppDirs::setApplicationSupportDirForTesting(QString());
    }
};

Opened &opened()
{
    static Opened instance;
    return instance;
}

void BM_LoadList(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    qsizetype lines = 0;
    for (auto _ : state) {
        const LoadListOptions options{.sort = true};
        ListDatas list = QCoro::waitFor(facade.loadList(std::nullopt, 0, QString(), Context(), options));
        // The screen keeps the list: its release is not part of the load.
        state.PauseTiming();
        lines = list.lines.size();
        list = ListDatas();
        state.ResumeTiming();
    }
    state.counters["lines"] = double(lines);
}

void BM_LoadListForEdition(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    const bool warm = state.range(0) == 1;
    QCoro::waitFor(facade.loadListForEdition());
    qsizetype lines = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            facade.store()->_clearVirtualColumns();
            state.ResumeTiming();
        }
        OrderedMap<QString, ListDatas> lists = QCoro::waitFor(facade.loadListForEdition());
        state.PauseTiming();
        lines = lists.at(QStringLiteral("Orders")).lines.size();
        lists.clear();
        state.ResumeTiming();
    }
    state.counters["order_lines"] = double(lines);
}

void BM_GetSuggestions(benchmark::State &state)
{
    FrontStore &facade = *opened().facade;
    const bool pairing = state.range(0) == 1;
    const bool link = state.range(0) >= 2;
    SuggestionSource source;
    QString target = QStringLiteral("Tasks");
    if (pairing) {
        // A line's order must be of the line's client.
        target = QStringLiteral("Orders");
        source.sourceSheet = QStringLiteral("Lines");
        source.sourceColumn = QStringLiteral("Order");
        source.otherValues = OtherReferenceValues{{QStringLiteral("Client"), QStringLiteral("c7")}};
    }
    if (state.range(0) == 3) {
        source.sourceSheet = QStringLiteral("Visits");
        source.sourceColumn = QStringLiteral("Task");
        source.otherValues = OtherReferenceValues{{QStringLiteral("Client"), QStringLiteral("c7")}};
    }
    if (link) {
        source.linkColumn = QStringLiteral("Owner");
        source.parentKey = QStringLiteral("w7");
    }
    qsizetype items = 0;
    for (auto _ : state)
        items = QCoro::waitFor(facade.getSuggestions(target, source)).size();
    state.counters["items"] = double(items);
}

} // namespace

BENCHMARK(BM_LoadList)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadListForEdition)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSuggestions)->Arg(1)->Arg(2)->Arg(3)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
