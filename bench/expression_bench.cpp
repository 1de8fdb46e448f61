// The expression language at the scale of a 100,000-row sheet with 10 columns and a referenced
// 1,000-row sheet:
// - a two-clause view condition on every row, beside a hand-written loop doing the same test on
//   the same stored rows (both read the NUMBER cell from its stored text on every row);
// - a virtual column with a forward join on every row;
// - SUM over a reverse hop for 1,000 parents with 100 children each.
// Each iteration is one whole pass.

#include "filters/expression.h"
#include "filters/expression_cache.h"
#include "filters/filter_parser.h"
#include "filters/store_api.h"
#include "filters/variables.h"
#include "model/row_values.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "utils/date_time.h"
#include "utils/logger.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <memory>
#include <vector>

using namespace tabulon;

namespace {

// Times parsed expressions row by row over sheets built once in memory. fixture() fills a
// BenchStore on its first call, which each benchmark makes before its timed loop, so the building
// is not measured. The row benchmarks parse their text once, then give each row a new Variables
// from variablesOf and evaluate against it, while the hand-written loop reads the same stored rows
// by slot. The pathological texts are instead parsed inside the timed loop, and evaluated only
// when parsing succeeds. Counters carry the results out, so a pass that computes something else
// shows beside its time.
constexpr int kOrders = 100000;
constexpr int kClients = 1000;
constexpr int kChildrenPerParent = 100;

// The name also serves as the fourth argument, and the flag after the reference is true only for a
// column called ID, the same name that makeSheet passes as the sheet's key column.
PersistentColumnDescriptor columnOf(const char *name, const QString &type, const QString &reference = {})
{
    const QString columnName = QString::fromLatin1(name);
    return PersistentColumnDescriptor(columnName, type, {}, columnName, reference, columnName == QLatin1String("ID"),
                                      false, false, false);
}

// Each row of texts needs at least as many cells as there are columns, in the same order: the
// cells are read by column index with no bounds check.
std::shared_ptr<SheetDatas> makeSheet(const std::vector<PersistentColumnDescriptor> &columns,
                                      const std::vector<std::vector<QString>> &texts, VirtualColumns virtualColumns = {})
{
    PersistentColumns stored;
    // One RowKeys is shared by all the rows, so a slot looked up through one row holds for the
    // whole sheet. BM_ConditionHandWritten relies on this.
    auto keys = std::make_shared<RowKeys>();
    for (const PersistentColumnDescriptor &column : columns) {
        stored.insert({column.name, column});
        // Keys are added in column order, which makes slot i the place of columns[i] and lets the
        // loop below insert by index.
        keys->add(column.name);
    }
    std::vector<RowValues> rows;
    rows.reserve(texts.size());
    for (const std::vector<QString> &cells : texts) {
        RowValues row(keys);
        for (size_t i = 0; i < columns.size(); ++i)
            row.insertAt(int(i), UIValue::fromRawValue(cells[i], &columns[i]));
        rows.push_back(std::move(row));
    }
    return std::make_shared<SheetDatas>(std::move(rows), std::move(stored), std::move(virtualColumns),
                                        QStringLiteral("ID"), QStringList());
}

class BenchStore : public StoreApi {
public:
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override
    {
        const auto found = sheets.constFind(sheetName);
        // An unknown sheet name ends in an exception, never in a null pointer, so a misspelt name
        // cannot pass for an empty sheet.
        if (found == sheets.constEnd())
            throw UnavailableSheetsException({sheetName});
        return *found;
    }

    QHash<QString, std::shared_ptr<SheetDatas>> sheets;
};

struct Fixture {
    std::shared_ptr<BenchStore> store = std::make_shared<BenchStore>();
    std::shared_ptr<const ColumnsLayout> orders;
    std::shared_ptr<const ColumnsLayout> parents;

    Fixture()
    {
        // Done here because BENCHMARK_MAIN leaves no main of our own to do it in, and log lines
        // would mix with the benchmark's report.
        Logger::setConsoleOutput(false);
        const QString s = column_type::string();
        std::vector<std::vector<QString>> clientRows;
        for (int i = 0; i < kClients; ++i)
            clientRows.push_back({QStringLiteral("C%1").arg(i), QStringLiteral("Client %1").arg(i),
                                  QStringLiteral("City %1").arg(i % 40)});
        store->sheets.insert(QStringLiteral("CLIENT"),
                             makeSheet({columnOf("ID", s), columnOf("NAME", s), columnOf("CITY", s)}, clientRows));

        // Three of the five values are spellings of "open", so the condition has to ignore case to
        // keep 60% of the rows on this clause.
        static const char *const statuses[] = {"open", "closed", "OPEN", "pending", "Open"};
        std::vector<std::vector<QString>> orderRows;
        orderRows.reserve(kOrders);
        for (int i = 0; i < kOrders; ++i) {
            // Order 4, for example, refers to C4, has amount 148.5 (4 * 37 = 148), day 2024-05-15
            // and status "Open". Since 37 and 250 share no factor, the amounts run through all 250
            // values before repeating, and the .5 keeps them from ever equalling 100.
            orderRows.push_back({QString::number(i), QStringLiteral("C%1").arg(i % kClients),
                                 QString::number((i * 37) % 250) + QStringLiteral(".5"), QString::number(i % 90),
                                 QStringLiteral("2024-%1-15").arg(i % 12 + 1, 2, 10, QLatin1Char('0')),
                                 QString::fromLatin1(statuses[i % 5]), QStringLiteral("A note"),
                                 QStringLiteral("Paris"), QStringLiteral("+33 1 23 45 67 89"), QString::number(i % 7)});
        }
        // The formula goes from an order to its client through CLIENT_REF, the only column of
        // ORDERS that refers to CLIENT.
        VirtualColumns virtualColumns;
        virtualColumns.insert({QStringLiteral("CLIENT_NAME"),
                               VirtualColumnDescriptor(QStringLiteral("CLIENT_NAME"), s, {}, QString(), QString(),
                                                       std::nullopt, QStringLiteral("#CLIENT.NAME"))});
        store->sheets.insert(
            QStringLiteral("ORDERS"),
            makeSheet({columnOf("ID", s), columnOf("CLIENT_REF", column_type::reference(), QStringLiteral("CLIENT")),
                       columnOf("AMOUNT", column_type::number()), columnOf("QTY", column_type::number()),
                       columnOf("DAY", column_type::date()), columnOf("STATUS", s), columnOf("NOTE", s),
                       columnOf("CITY", s), columnOf("PHONE", s), columnOf("RANK", column_type::number())},
                      orderRows, std::move(virtualColumns)));
        // The layout is made from the stored sheet, so the insertion above has to come first:
        // value() would give a null pointer for an absent name.
        orders = std::make_shared<ColumnsLayout>(store->sheets.value(QStringLiteral("ORDERS")));

        std::vector<std::vector<QString>> parentRows;
        std::vector<std::vector<QString>> childRows;
        for (int p = 0; p < kClients; ++p) {
            parentRows.push_back({QStringLiteral("P%1").arg(p), QStringLiteral("Parent %1").arg(p)});
            // Every parent gets the amounts 0 to 99, which add up to 4950. BM_SumOverReverseHop's
            // total can be checked against that.
            for (int c = 0; c < kChildrenPerParent; ++c)
                childRows.push_back({QStringLiteral("K%1_%2").arg(p).arg(c), QStringLiteral("P%1").arg(p),
                                     QString::number(c)});
        }
        store->sheets.insert(QStringLiteral("PARENT"), makeSheet({columnOf("ID", s), columnOf("NAME", s)}, parentRows));
        store->sheets.insert(QStringLiteral("CHILD"),
                             makeSheet({columnOf("ID", s),
                                        columnOf("PARENT", column_type::reference(), QStringLiteral("PARENT")),
                                        columnOf("AMOUNT", column_type::number())},
                                       childRows));
        parents = std::make_shared<ColumnsLayout>(store->sheets.value(QStringLiteral("PARENT")));
    }

    // What the data store hands the language for one row.
    Variables variablesOf(const std::shared_ptr<const ColumnsLayout> &layout, const QString &sheet, int row) const
    {
        // A new object for every row, so its set-up cost counts in each timing that calls this, as
        // it does in the comparison with the hand-written loop.
        Variables variables = Variables::forRow(layout, row);
        variables.setStore(store);
        variables.setCurrentSheet(sheet);
        variables.setVirtualColumns();
        return variables;
    }
};

const Fixture &fixture()
{
    // A function-local static is built on first use, and later benchmarks reuse the same sheets.
    static const Fixture instance;
    return instance;
}

void BM_ConditionExpression(benchmark::State &state)
{
    const Fixture &f = fixture();
    const QString sheet = QStringLiteral("ORDERS");
    // Parsed outside the timed loop: only evaluation is measured.
    const std::shared_ptr<Expression> condition =
        filterParser().parseOrThrow(QStringLiteral("STATUS = 'open' AND AMOUNT > 100"));
    int kept = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the rows of one pass however many iterations
        // the library chooses.
        kept = 0;
        for (int row = 0; row < kOrders; ++row) {
            Variables variables = f.variablesOf(f.orders, sheet, row);
            const TypedValue value = condition->eval(variables);
            // isBoolean() is asked first, so a result of another kind counts as a row not kept.
            kept += value.isBoolean() && value.asBoolean() ? 1 : 0;
        }
        // Makes the compiler treat the count as used on each pass, so the work behind it cannot be
        // dropped.
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = kept;
    state.SetItemsProcessed(state.iterations() * kOrders);
}
BENCHMARK(BM_ConditionExpression)->Unit(benchmark::kMillisecond);

char16_t upper(char16_t c)
{
    // Only a to z change, by the fixed distance of 32 (97 for a, 65 for A). Other characters pass
    // through, which is enough for comparing with OPEN.
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

void BM_ConditionHandWritten(benchmark::State &state)
{
    const Fixture &f = fixture();
    // The temporary shared pointer goes at the end of this statement. The reference stays valid
    // because the fixture's store keeps its own pointer to the sheet.
    const SheetDatas &sheet = *f.store->sheets.value(QStringLiteral("ORDERS"));
    // front() needs at least one row, which the fixture's orders provide.
    const RowKeys &keys = *sheet.rows().front().keys();
    const int statusSlot = keys.indexOf(QStringLiteral("STATUS"));
    const int amountSlot = keys.indexOf(QStringLiteral("AMOUNT"));
    const NumberFormatDescriptor number{};
    const QString open = QStringLiteral("OPEN");
    int kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (const RowValues &row : sheet.rows()) {
            const auto status = row.valueAt(statusSlot);
            const auto amount = row.valueAt(amountSlot);
            // Comparing lengths first rejects "closed" and "pending" cheaply, and keeps at(i)
            // within the status text in the loop below.
            if (!status || !amount || status->text().size() != open.size() || amount->text().isEmpty())
                continue;
            bool same = true;
            for (qsizetype i = 0; i < open.size() && same; ++i)
                same = upper(status->text().at(i).unicode()) == open.at(i).unicode();
            if (!same)
                continue;
            // The amount is parsed only for rows whose status matched. A text that does not parse
            // throws before kept changes, so the row is left out.
            try {
                kept += number.parseFromSheet(amount->text()) > 100 ? 1 : 0;
            } catch (const FormatException &) {
            }
        }
        benchmark::DoNotOptimize(kept);
    }
    // Each run of 250 orders has 90 with an open status and an amount above 100, so 400 such runs
    // should give 36,000. BM_ConditionExpression should report the same count.
    state.counters["kept"] = kept;
    state.SetItemsProcessed(state.iterations() * kOrders);
}
BENCHMARK(BM_ConditionHandWritten)->Unit(benchmark::kMillisecond);

void BM_VirtualColumnForwardJoin(benchmark::State &state)
{
    const Fixture &f = fixture();
    const QString sheet = QStringLiteral("ORDERS");
    // The text only names the virtual column, so evaluating it leads on to that column's own
    // formula, #CLIENT.NAME.
    const std::shared_ptr<Expression> column = filterParser().parseOrThrow(QStringLiteral("CLIENT_NAME"));
    int named = 0;
    for (auto _ : state) {
        named = 0;
        for (int row = 0; row < kOrders; ++row) {
            Variables variables = f.variablesOf(f.orders, sheet, row);
            // Counts text results. Every order refers to an existing client, so anything below
            // 100,000 means that some joins gave no name.
            named += column->eval(variables).isText() ? 1 : 0;
        }
        benchmark::DoNotOptimize(named);
    }
    state.counters["named"] = named;
    state.SetItemsProcessed(state.iterations() * kOrders);
}
BENCHMARK(BM_VirtualColumnForwardJoin)->Unit(benchmark::kMillisecond);

void BM_SumOverReverseHop(benchmark::State &state)
{
    const Fixture &f = fixture();
    const QString sheet = QStringLiteral("PARENT");
    // The hop is reverse because the reference is held by the other side: CHILD.PARENT points at
    // the row being evaluated.
    const std::shared_ptr<Expression> sum = filterParser().parseOrThrow(QStringLiteral("SUM(#CHILD.AMOUNT)"));
    double total = 0;
    for (auto _ : state) {
        total = 0;
        for (int row = 0; row < kClients; ++row) {
            Variables variables = f.variablesOf(f.parents, sheet, row);
            total += sum->eval(variables).toDouble();
        }
        benchmark::DoNotOptimize(total);
    }
    // With 4950 per parent, 1,000 parents should give 4,950,000.
    state.counters["total"] = total;
    // Items here are the children summed, 100,000 a pass, not the 1,000 parents evaluated.
    state.SetItemsProcessed(state.iterations() * kClients * kChildrenPerParent);
}
BENCHMARK(BM_SumOverReverseHop)->Unit(benchmark::kMillisecond);

// Texts that push the parser's and the evaluator's depth: each must end (in its value, an error
// or a syntax failure) in a time a person does not notice. Evaluated on the first order.
QString pathologicalText(int which)
{
    const auto repeat = [](const char *piece, int count) { return QString::fromUtf8(piece).repeated(count); };
    switch (which) {
    // Depth with no closing parenthesis, so the end of the text comes at the deepest point.
    case 0: return repeat("(", 5000) + QStringLiteral("1");
    case 1: return repeat("ABS(", 3000);
    // Ten closings for 3,000 openings: the text breaks off while calls are still open.
    case 2: return repeat("A(", 3000) + repeat(")", 10);
    case 3: return repeat("NOT ", 5000) + QStringLiteral("STATUS");
    case 4: return repeat("- ", 5000);
    // Well formed and long rather than bracketed, unlike most of its neighbours.
    case 5: return repeat("1 + ", 5000) + QStringLiteral("1");
    case 6: return repeat("1,", 5000);
    // An odd number of quotes, so they cannot all pair up.
    case 7: return repeat("'", 5001);
    case 8: return repeat("#CLIENT", 5000) + QStringLiteral(".NAME");
    case 9: return repeat("AMOUNT +", 5000);
    // Each repeat opens two parentheses and closes one, so the depth grows by one per repeat
    // around an incomplete sum.
    case 10: return repeat("((AMOUNT +) * ", 400) + QStringLiteral("2");
    // Balanced nesting: 300 calls opened and 300 closed, each over a column of the 100,000-row
    // sheet. It answers to index 11 and to any other number not listed above.
    default: return repeat("SUM(#ORDERS.AMOUNT, ", 300) + QStringLiteral("1") + repeat(")", 300);
    }
}
// Eleven numbered cases and the default. A new case needs this raised too, or the last text is
// never run.
constexpr int kPathologicalTexts = 12;

void BM_PathologicalText(benchmark::State &state)
{
    const Fixture &f = fixture();
    const QString text = pathologicalText(int(state.range(0)));
    int ended = 0;
    for (auto _ : state) {
        // Parsing and evaluation share the try block, so an exception from either counts as an
        // ending like any other.
        try {
            const ParseResult parsed = filterParser().parse(text);
            if (parsed.isSuccess()) {
                Variables variables = f.variablesOf(f.orders, QStringLiteral("ORDERS"), 0);
                benchmark::DoNotOptimize(parsed.root->eval(variables).toString());
            }
        } catch (const std::exception &) {
        }
        ++ended;
    }
    // The first 24 characters name the run in the report, such as "NOT " six times for index 3.
    state.SetLabel(text.left(24).toStdString());
    state.counters["ended"] = ended;
}
// DenseRange includes its upper bound, hence the - 1: the indices are 0 to 11.
BENCHMARK(BM_PathologicalText)->DenseRange(0, kPathologicalTexts - 1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
