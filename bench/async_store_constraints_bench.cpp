// The constraint checks of a write over a store's loaded rows (offline store, sheets in memory).
//
// BM_ChangeOrderClient: a modify that moves an order to another client, while 100,000 "Lines"
// pair their "Order" and "Client" references through "Clients" (10 lines per order; the moved
// order's lines already name the new client, so the check passes after looking at every line).
// BM_ChangeClientCountry: a modify of a client's country, while 100,000 "Deliveries" pair their
// "Order" and "Country" through "Countries", two hops from an order: every delivery has to be
// asked about. Arg 1 keeps the engines' descriptor results, arg 0 recomputes them per question.
// BM_UniqueCheck: one row against a 100,000-row sheet with a unique column.

#include "model/sheet.h"
#include "parser/parser.h"
#include "store/async/async_store.h"
#include "store/async/async_store_constraints.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;

namespace {

constexpr int kClients = 1000;
constexpr int kOrders = 10000;
constexpr int kRows = 100000;

PersistentColumnDescriptor columnOf(const QString &name, const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name, reference, name == QLatin1String("ID"), false,
                                      false, false);
}

SheetDescriptor sheetOf(const QString &name, std::initializer_list<PersistentColumnDescriptor> list,
                        QList<UniqueConstraint> uniques = {})
{
    PersistentColumns columns;
    for (const PersistentColumnDescriptor &column : list)
        columns.insert({column.name, column});
    SheetDescriptor sheet = SheetDescriptor::fromUserValues(name, std::move(columns), {}, {}, {}, {});
    sheet.uniqueConstraints = std::move(uniques);
    return sheet;
}

QString key(const char *prefix, int index)
{
    return QLatin1String(prefix) + QString::number(index);
}

MetaDatas shop()
{
    const QString id = QStringLiteral("ID");
    MetaDatas metaDatas;
    const auto add = [&](const QString &name, SheetDescriptor sheet) { metaDatas.sheets.insert({name, std::move(sheet)}); };
    add(QStringLiteral("Countries"), sheetOf(QStringLiteral("Countries"), {columnOf(id)}));
    add(QStringLiteral("Clients"),
        sheetOf(QStringLiteral("Clients"), {columnOf(id), columnOf(QStringLiteral("Country"), QStringLiteral("Countries"))}));
    add(QStringLiteral("Orders"),
        sheetOf(QStringLiteral("Orders"), {columnOf(id), columnOf(QStringLiteral("Client"), QStringLiteral("Clients"))}));
    add(QStringLiteral("Lines"),
        sheetOf(QStringLiteral("Lines"), {columnOf(id), columnOf(QStringLiteral("Order"), QStringLiteral("Orders")),
                                          columnOf(QStringLiteral("Client"), QStringLiteral("Clients"))}));
    add(QStringLiteral("Deliveries"),
        sheetOf(QStringLiteral("Deliveries"), {columnOf(id), columnOf(QStringLiteral("Order"), QStringLiteral("Orders")),
                                               columnOf(QStringLiteral("Country"), QStringLiteral("Countries"))}));
    add(QStringLiteral("Products"), sheetOf(QStringLiteral("Products"), {columnOf(id), columnOf(QStringLiteral("Code"))},
                                            {UniqueConstraint{{QStringLiteral("Code")}}}));
    return metaDatas;
}

int clientOfOrder(int order)
{
    return order % kClients;
}

// The moved order (o5) goes to client c6; its lines already name c6.
constexpr int kMovedOrder = 5;
constexpr int kNewClient = 6;
// c8 moves from "fr" to "de"; the deliveries of its orders already go to "de".
constexpr int kMovedClient = 8;

QString countryOf(int client)
{
    return client % 2 ? QStringLiteral("de") : QStringLiteral("fr");
}

QList<std::pair<QString, QList<QStringList>>> shopRows()
{
    QList<QStringList> countries{{QStringLiteral("fr")}, {QStringLiteral("de")}};
    QList<QStringList> clients;
    for (int c = 0; c < kClients; ++c)
        clients.append({key("c", c), countryOf(c)});
    QList<QStringList> orders;
    for (int o = 0; o < kOrders; ++o)
        orders.append({key("o", o), key("c", clientOfOrder(o))});
    QList<QStringList> lines;
    QList<QStringList> deliveries;
    QList<QStringList> products;
    for (int i = 0; i < kRows; ++i) {
        const int order = i % kOrders;
        const int client = order == kMovedOrder ? kNewClient : clientOfOrder(order);
        lines.append({key("l", i), key("o", order), key("c", client)});
        const int orderClient = order == kMovedOrder ? kNewClient : clientOfOrder(order);
        deliveries.append({key("d", i), key("o", order),
                           orderClient == kMovedClient ? QStringLiteral("de") : countryOf(orderClient)});
        products.append({key("p", i), key("code", i)});
    }
    return {{QStringLiteral("Countries"), countries}, {QStringLiteral("Clients"), clients},
            {QStringLiteral("Orders"), orders},       {QStringLiteral("Lines"), lines},
            {QStringLiteral("Deliveries"), deliveries}, {QStringLiteral("Products"), products}};
}

// An offline store opened from its local files, every sheet loaded.
std::shared_ptr<AsyncStore> openShop()
{
    static auto globalState = std::make_shared<BackStoreGlobalState>();
    static auto backStore = std::make_shared<CloudBackStore>(globalState);
    auto store = AsyncStore::create(backStore, FileItem{QStringLiteral("9001")}, AsyncStore::LocalFiles::memory);
    backStore->setAsyncStore(store.get());
    QCoro::waitFor(store->filesStore()->saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(shop())));
    for (const auto &[name, rows] : shopRows())
        QCoro::waitFor(store->filesStore()->saveSheetFile(name, rows));
    QCoro::waitFor(store->start());
    return store;
}

std::shared_ptr<AsyncStore> &shopStore()
{
    static std::shared_ptr<AsyncStore> store = openShop();
    return store;
}

ReferenceConstraintEngine::Keep keepOf(const benchmark::State &state)
{
    return state.range(0) ? ReferenceConstraintEngine::Keep::descriptorResults : ReferenceConstraintEngine::Keep::nothing;
}

// True when the check found a conflict. (QCoro::waitFor does not return from a task that fails.)
QCoro::Task<bool> conflicts(std::shared_ptr<AsyncStore> store, ReferenceConstraintEngine::Keep keep, QString sheet,
                            RawRow values)
{
    try {
        co_await AsyncStoreConstraints(store, keep)._checkConstraints(sheet, values, false);
    } catch (const std::exception &) {
        co_return true;
    }
    co_return false;
}

void runCheck(benchmark::State &state, const QString &sheet, const RawRow &values)
{
    const std::shared_ptr<AsyncStore> store = shopStore();
    int found = 0;
    for (auto _ : state)
        found += QCoro::waitFor(conflicts(store, keepOf(state), sheet, values)) ? 1 : 0;
    state.counters["conflicts"] = found;
}

RawRow valuesOf(std::initializer_list<std::pair<QString, QString>> cells)
{
    RawRow values;
    for (const auto &[name, text] : cells)
        values.insert({name, text});
    return values;
}

void BM_ChangeOrderClient(benchmark::State &state)
{
    runCheck(state, QStringLiteral("Orders"),
             valuesOf({{QStringLiteral("ID"), key("o", kMovedOrder)}, {QStringLiteral("Client"), key("c", kNewClient)}}));
}

void BM_ChangeClientCountry(benchmark::State &state)
{
    runCheck(state, QStringLiteral("Clients"),
             valuesOf({{QStringLiteral("ID"), key("c", kMovedClient)}, {QStringLiteral("Country"), QStringLiteral("de")}}));
}

void BM_UniqueCheck(benchmark::State &state)
{
    runCheck(state, QStringLiteral("Products"),
             valuesOf({{QStringLiteral("ID"), key("p", 5)}, {QStringLiteral("Code"), QStringLiteral("fresh")}}));
}

} // namespace

BENCHMARK(BM_ChangeOrderClient)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeClientCountry)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueCheck)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_BENCH_VERBOSE"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shopStore().reset();
    return 0;
}
