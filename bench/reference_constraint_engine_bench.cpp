// The engine's questions as the check of dependent rows asks them: one constraintsFor and one
// matches per row of a 100,000-row "Lines" sheet whose "Order" and "Client" references are paired
// through "Clients" (an order belongs to a client). Arg 1 keeps the results that depend only on
// descriptors for the engine's life; arg 0 recomputes them for every question.

#include "model/sheet.h"
#include "store/reference_constraint_engine.h"

#include <QCoreApplication>
#include <QHash>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

using namespace tabulon;

namespace {

// Measures how fast a ReferenceConstraintEngine answers for many rows. The benchmark builds the
// rows and an in-memory source outside the timed loop, then each iteration makes a new engine and
// runs one coroutine over every row to its end. That coroutine asks the engine for the constraints
// on Order given the row's Client, then whether the row's order meets them. The engine is given
// OrdersSource for its sheet descriptors and field values, so no store or disk is involved.
constexpr int kLines = 100000;
constexpr int kOrders = 10000;
constexpr int kClients = 1000;

// A non-empty reference makes a reference column to that sheet, an empty one a string column. The
// flag after the reference is true just for a column named ID.
PersistentColumnDescriptor columnOf(const QString &name, const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name, reference, name == QLatin1String("ID"), false,
                                      false, false);
}

SheetDescriptor sheetOf(const QString &name, std::initializer_list<PersistentColumnDescriptor> list)
{
    PersistentColumns columns;
    for (const PersistentColumnDescriptor &column : list)
        columns.insert({column.name, column});
    return SheetDescriptor::fromUserValues(name, std::move(columns), {}, {}, {}, {});
}

// Orders.Client in a hash, as a store's key index would answer it.
class OrdersSource : public ReferenceMetaSource {
public:
    OrdersSource()
    {
        m_metaDatas = std::make_shared<MetaDatas>();
        const QString id = QStringLiteral("ID");
        m_metaDatas->sheets.insert({QStringLiteral("Clients"), sheetOf(QStringLiteral("Clients"), {columnOf(id)})});
        m_metaDatas->sheets.insert({QStringLiteral("Orders"),
                                    sheetOf(QStringLiteral("Orders"),
                                            {columnOf(id), columnOf(QStringLiteral("Client"), QStringLiteral("Clients"))})});
        m_metaDatas->sheets.insert(
            {QStringLiteral("Lines"),
             sheetOf(QStringLiteral("Lines"), {columnOf(id), columnOf(QStringLiteral("Order"), QStringLiteral("Orders")),
                                               columnOf(QStringLiteral("Client"), QStringLiteral("Clients"))})});
        // Clients repeat every 1,000 orders, so O1234 belongs to C234 and each client has ten
        // orders.
        for (int i = 0; i < kOrders; ++i)
            m_clientOfOrder.insert(QStringLiteral("O%1").arg(i), QStringLiteral("C%1").arg(i % kClients));
    }

    QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) override
    {
        const auto it = m_metaDatas->sheets.find(sheet);
        if (it == m_metaDatas->sheets.end())
            co_return std::shared_ptr<const SheetDescriptor>();
        // The aliasing constructor points at one sheet but shares ownership of the whole
        // MetaDatas, so the descriptor stays valid while a caller holds it, without a copy. An
        // unknown sheet gives null above.
        co_return std::shared_ptr<const SheetDescriptor>(m_metaDatas, &it->second);
    }

    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override
    {
        // Orders.Client is the one field this source can answer; another sheet or column, or an
        // unknown order key, gives nullopt.
        if (sheet != QLatin1String("Orders") || column != QLatin1String("Client"))
            co_return std::nullopt;
        const auto it = m_clientOfOrder.constFind(key);
        if (it == m_clientOfOrder.cend())
            co_return std::nullopt;
        co_return *it;
    }

private:
    std::shared_ptr<MetaDatas> m_metaDatas;
    QHash<QString, QString> m_clientOfOrder;
};

struct Line {
    QString order;
    QString client;
};

// Takes its arguments by reference, so the engine and the lines must outlive the task; the caller
// ensures this by blocking in waitFor.
QCoro::Task<int> askForEveryLine(ReferenceConstraintEngine &engine, const std::vector<Line> &lines)
{
    const QString sheet = QStringLiteral("Lines");
    const QString order = QStringLiteral("Order");
    const QString client = QStringLiteral("Client");
    int broken = 0;
    for (const Line &line : lines) {
        const OtherReferenceValues others{{client, line.client}};
        const QList<ReferenceConstraint> constraints = co_await engine.constraintsFor(sheet, order, others);
        // With no constraints, matches is not asked and the line does not count as broken.
        if (!constraints.isEmpty() && !co_await engine.matches(constraints, line.order))
            ++broken;
    }
    co_return broken;
}

void BM_QuestionsOfDependentRows(benchmark::State &state)
{
    const auto keep = state.range(0) ? ReferenceConstraintEngine::Keep::descriptorResults
                                     : ReferenceConstraintEngine::Keep::nothing;
    std::vector<Line> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        const int order = i % kOrders;
        // One line in a hundred names another client than its order's.
        const int client = i % 100 == 0 ? (order + 1) % kClients : order % kClients;
        lines.push_back(Line{QStringLiteral("O%1").arg(order), QStringLiteral("C%1").arg(client)});
    }
    const auto source = std::make_shared<OrdersSource>();
    int broken = 0;
    for (auto _ : state) {
        // Made inside the loop so that results kept by one iteration's engine do not carry over to
        // the next.
        ReferenceConstraintEngine engine(source, keep);
        broken = QCoro::waitFor(askForEveryLine(engine, lines));
    }
    // The count comes from the last iteration and should be the same for both arguments, since the
    // rows are identical.
    state.counters["broken"] = broken;
}

} // namespace

BENCHMARK(BM_QuestionsOfDependentRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
