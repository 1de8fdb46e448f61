// Cell values and sheet rows at the scale of a 100,000-row sheet: building a sheet's rows with
// their indexes, reading stored texts per row (what the expression language does on every row),
// and the number and date conversions.

#include "model/column_descriptor.h"
#include "model/row.h"
#include "model/row_values.h"
#include "model/sheet_datas.h"
#include "utils/pattern_format.h"
#include "utils/user_locale.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace tabulon;

namespace {

// Times work on an in-memory sheet: sheetColumns() and rawRows() supply columns and texts, and
// buildSheet() turns them into a SheetDatas. One benchmark times that build; the row benchmarks do
// it once before their loop and time reads, lookups or copies on the result. The number and date
// benchmarks need no sheet and convert one value over and over. Raw cells are paired with columns
// by position, so the column map has to iterate in the order rawRows() writes its cells.
constexpr int kRows = 100000;

PersistentColumns sheetColumns()
{
    PersistentColumns columns;
    // The name is both the map key and two of the descriptor's arguments. Only ID sets primaryKey
    // and only Client passes a reference.
    auto add = [&](const char *name, const QString &type, TypeSpecificSettings settings, const QString &reference = {},
                   bool primaryKey = false) {
        const QString columnName = QString::fromLatin1(name);
        columns.insert({columnName, PersistentColumnDescriptor(columnName, type, std::move(settings), columnName,
                                                               reference, primaryKey, false, false, false)});
    };
    add("ID", column_type::string(), TypeSpecificDescriptor{}, {}, true);
    add("Client", column_type::reference(), TypeSpecificDescriptor{}, QStringLiteral("Clients"));
    add("Amount", column_type::number(), NumberFormatDescriptor{});
    // Amount and Price differ in format so that both kinds of stored number are converted:
    // "234.25" under the default settings, "1,234.50" under a grouped pattern.
    add("Price", column_type::number(), NumberFormatDescriptor{QStringLiteral("#,##0.00")});
    add("Ordered", column_type::date(), DateSpecificDescriptor{});
    // Unlike Ordered, whose raw text is a date alone, this column's text carries a time of day.
    add("Delivered", column_type::date(), DateSpecificDescriptor{{}, true, false});
    add("Status", column_type::string(), TypeSpecificDescriptor{});
    add("Note", column_type::paragraph(), ParagraphDescriptor{});
    add("City", column_type::string(), TypeSpecificDescriptor{});
    add("Phone", column_type::string(), TypeSpecificDescriptor{});
    return columns;
}

// The raw rows as the store holds them before conversion: texts by column, in column order.
std::vector<std::vector<QString>> rawRows()
{
    std::vector<std::vector<QString>> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // The remainders keep the month in 1 to 12 and the day in 1 to 28, so the date exists in
        // every month. Row 30 gives 2024-07-03.
        const QString ordered = QStringLiteral("2024-%1-%2")
                                    .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                    .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        // Row 1234 gets ID "1234", client "C234" and amount "234.25". QString::number() keeps six
        // significant digits by default, enough for the largest amount, 999.25.
        rows.push_back({QString::number(i), QStringLiteral("C%1").arg(i % 500), QString::number(i % 1000 + 0.25),
                        QStringLiteral("1,234.50"), ordered, QStringLiteral("2024-03-01 10:15"), QStringLiteral("OPEN"),
                        QStringLiteral("Some longer note"), QStringLiteral("Paris"), QStringLiteral("+33 1 23 45 67 89")});
    }
    return rows;
}

std::shared_ptr<SheetDatas> buildSheet(const PersistentColumns &columns, const std::vector<std::vector<QString>> &raw)
{
    // One RowKeys is shared by all the rows, so a name is turned into a slot once per column and
    // not once per cell.
    const auto keys = std::make_shared<RowKeys>();
    std::vector<const PersistentColumnDescriptor *> descriptors;
    std::vector<int> slots;
    for (const auto &[name, column] : columns) {
        // Descriptor and slot are appended together, so index c means the same column in both
        // vectors. The pointers lead into the caller's map, which must stay unchanged while the
        // rows are built.
        descriptors.push_back(&column);
        slots.push_back(keys->add(name));
    }
    std::vector<RowValues> rows;
    rows.reserve(raw.size());
    for (const auto &cells : raw) {
        RowValues row(keys);
        // The raw row's length bounds the loop and the two vectors are indexed unchecked: a row
        // may have fewer cells than there are columns, but not more.
        for (size_t c = 0; c < cells.size(); ++c)
            row.insertAt(slots[c], UIValue::fromRawValue(cells[c], descriptors[c]));
        rows.push_back(std::move(row));
    }
    return std::make_shared<SheetDatas>(std::move(rows), columns, VirtualColumns{}, QStringLiteral("ID"),
                                        QStringList{QStringLiteral("Status")});
}

// The columns and raw texts are made before the loop and stay out of the time. Each sheet is a
// temporary dropped within its iteration, so its release is timed as well.
void BM_BuildSheetDatas(benchmark::State &state)
{
    const PersistentColumns columns = sheetColumns();
    const auto raw = rawRows();
    for (auto _ : state)
        benchmark::DoNotOptimize(buildSheet(columns, raw));
    // Counts rows, not sheets, so the reported rate is rows per second: 5 iterations count as
    // 500,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildSheetDatas)->Unit(benchmark::kMillisecond);

void BM_ReadThreeTextsBySlot(benchmark::State &state)
{
    const auto sheet = buildSheet(sheetColumns(), rawRows());
    // The first row's keys serve for every row because buildSheet() gives them all the same
    // object. front() needs at least one row.
    const RowKeys &keys = *sheet->rows().front().keys();
    const int status = keys.indexOf(QStringLiteral("Status"));
    const int amount = keys.indexOf(QStringLiteral("Amount"));
    const int client = keys.indexOf(QStringLiteral("Client"));
    for (auto _ : state) {
        qsizetype total = 0;
        for (const RowValues &row : sheet->rows()) {
            // The values are dereferenced unchecked, which relies on buildSheet() having filled
            // these three columns in each row.
            total += row.valueAt(status)->text().size() + row.valueAt(amount)->text().size()
                + row.valueAt(client)->text().size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadThreeTextsBySlot)->Unit(benchmark::kMillisecond);

// Reads the same three texts as BM_ReadThreeTextsBySlot but passes the column name for each row,
// so the gap between the two is the price of access by name.
void BM_ReadThreeTextsByName(benchmark::State &state)
{
    const auto sheet = buildSheet(sheetColumns(), rawRows());
    const QString status = QStringLiteral("Status");
    const QString amount = QStringLiteral("Amount");
    const QString client = QStringLiteral("Client");
    for (auto _ : state) {
        qsizetype total = 0;
        for (const RowValues &row : sheet->rows())
            total += row.text(status)->size() + row.text(amount)->size() + row.text(client)->size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadThreeTextsByName)->Unit(benchmark::kMillisecond);

// Cycles through C0 to C499, each of which occurs in 200 of the 100,000 rows. Building the key
// text is part of the measured time.
void BM_ForeignKeyLookup(benchmark::State &state)
{
    const auto sheet = buildSheet(sheetColumns(), rawRows());
    int i = 0;
    const QString column = QStringLiteral("Client");
    for (auto _ : state)
        benchmark::DoNotOptimize(sheet->getDatasByForeignKey(column, QStringLiteral("C%1").arg(i++ % 500)));
}
BENCHMARK(BM_ForeignKeyLookup);

// Clones every row into a fresh vector, reserved up front so that growing it doesn't blur the
// figure. Freeing the clones at the end of the iteration is timed too.
void BM_CopyRowsForAList(benchmark::State &state)
{
    const auto sheet = buildSheet(sheetColumns(), rawRows());
    for (auto _ : state) {
        std::vector<RowValues> lines;
        lines.reserve(sheet->rows().size());
        for (const RowValues &row : sheet->rows())
            lines.push_back(row.clone());
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CopyRowsForAList)->Unit(benchmark::kMillisecond);

void BM_ParseSheetNumberPlain(benchmark::State &state)
{
    const NumberFormatDescriptor settings;
    const QString text = QStringLiteral("1234.25");
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.parseFromSheet(text));
}
BENCHMARK(BM_ParseSheetNumberPlain);

// Counterpart of BM_ParseSheetNumberPlain: the same number, but with a group separator and a
// pattern to match.
void BM_ParseSheetNumberGrouped(benchmark::State &state)
{
    const NumberFormatDescriptor settings{QStringLiteral("#,##0.00")};
    const QString text = QStringLiteral("1,234.25");
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.parseFromSheet(text));
}
BENCHMARK(BM_ParseSheetNumberGrouped);

void BM_FormatToSheetFormat(benchmark::State &state)
{
    const NumberFormatDescriptor settings;
    double value = 0.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.formatToSheetFormat(value));
        // Moves on to 1.25, 2.25 and so on, so that successive iterations format different numbers
        // that keep a fraction.
        value += 1;
    }
}
BENCHMARK(BM_FormatToSheetFormat);

void BM_ReadStoredDateCanonical(benchmark::State &state)
{
    const DateSpecificDescriptor settings{{}, true, false};
    const QString text = QStringLiteral("2024-03-01 10:15");
    for (auto _ : state)
        benchmark::DoNotOptimize(UIDateValue::readStoredDate(text, &settings));
}
BENCHMARK(BM_ReadStoredDateCanonical);

// Same moment as in BM_ReadStoredDateCanonical, but month and day lack their leading zero, to
// compare the cost of the two spellings.
void BM_ReadStoredDateOtherWidths(benchmark::State &state)
{
    const DateSpecificDescriptor settings{{}, true, false};
    const QString text = QStringLiteral("2024-3-1 10:15");
    for (auto _ : state)
        benchmark::DoNotOptimize(UIDateValue::readStoredDate(text, &settings));
}
BENCHMARK(BM_ReadStoredDateOtherWidths);

void BM_FrenchNumberDisplay(benchmark::State &state)
{
    setUserLocale(QStringLiteral("fr"));
    const UIValue stored = UINumberValue(QStringLiteral("1234.25"), NumberFormatDescriptor{});
    // Each iteration formats a new clone, so nothing that formatting might leave in a value
    // carries over to the next. The clone's cost is included.
    for (auto _ : state)
        benchmark::DoNotOptimize(stored.clone().getFormattedValue());
    // The locale outlives this function, so it is set to English again for the benchmarks that run
    // afterwards.
    setUserLocale(QStringLiteral("en"));
}
BENCHMARK(BM_FrenchNumberDisplay);

void BM_FrenchDateDisplay(benchmark::State &state)
{
    setUserLocale(QStringLiteral("fr"));
    const UIValue stored = UIDateValue(QStringLiteral("2024-03-01 10:15"), DateSpecificDescriptor{{}, true, false});
    for (auto _ : state)
        benchmark::DoNotOptimize(stored.clone().getFormattedValue());
    setUserLocale(QStringLiteral("en"));
}
BENCHMARK(BM_FrenchDateDisplay);

} // namespace

BENCHMARK_MAIN();
