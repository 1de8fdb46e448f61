// Reading and writing the metadata grid of a large spreadsheet: 50 sheets of 20 stored columns
// (1,000 columns in all) with 5 views per sheet (3 main views and 2 form views).

#include "parser/parser.h"
#include "utils/logger.h"

#include <benchmark/benchmark.h>

using namespace tabulon;

namespace {

// Builds one synthetic set of sheets and views in memory and times its conversion to grid rows,
// back from them, and both in a row. makeMetaDatas assembles the set from makeColumn and makeView,
// whose results depend only on the indexes passed in, so every run converts the same content. The
// benchmarks build that set before their timed loops, which leaves only the parser's work and the
// release of its results in the figures.
constexpr int kSheets = 50;
constexpr int kColumns = 20;

// The index modulo 7 picks the type, so 20 columns cover each case at least twice: index 11 gives
// 11 % 7 = 4, a reference, while 0, 7 and 14 fall to the default and stay text.
PersistentColumnDescriptor makeColumn(int sheet, int index)
{
    const QString name = QStringLiteral("Column%1").arg(index);
    QString type = column_type::string();
    TypeSpecificSettings settings;
    QString reference;
    switch (index % 7) {
    case 1:
        type = column_type::number();
        settings = NumberFormatDescriptor{QStringLiteral("#,##0.00")};
        break;
    case 2:
        type = column_type::date();
        settings = DateSpecificDescriptor{QString(), index % 2 == 0, false};
        break;
    case 3:
        type = column_type::paragraph();
        settings = ParagraphDescriptor{4};
        break;
    case 4:
        type = column_type::reference();
        // The modulo closes the references into a ring: Sheet0 points to Sheet1, and Sheet49 back
        // to Sheet0, so a target always exists.
        reference = QStringLiteral("Sheet%1").arg((sheet + 1) % kSheets);
        break;
    case 5:
        type = column_type::picture();
        break;
    case 6:
        type = column_type::document();
        break;
    default:
        break;
    }
    PersistentColumnDescriptor column(name, type, settings, QStringLiteral("Label of ") + name, reference, index == 0,
        index % 7 == 4, index % 7 == 5, index % 3 == 0, {.preventLinkExisting = index % 7 == 4, .width = 80.0 + index});
    // Renamed after construction, so the label remains "Label of Column0" while makeMetaDatas,
    // which keys columns by name, stores this one under ID.
    if (index == 0)
        column.name = QStringLiteral("ID");
    return column;
}

FormDescriptor makeView(int sheet, int view, bool formView)
{
    FormDescriptor descriptor{.sheet = QStringLiteral("Sheet%1").arg(sheet),
        .label = QStringLiteral("View %1 of sheet %2").arg(view).arg(sheet),
        .condition = QStringLiteral("Column1 > %1 AND Column7 <> ''").arg(view),
        .sortColumn = QStringLiteral("Column%1").arg(view + 1),
        .sortAscending = view % 2 == 0};
    // Column4 is a reference column in every sheet (4 % 7 = 4), so a form view's refCol names a
    // column of that type.
    if (formView)
        descriptor.refCol = QStringLiteral("Column4");
    // The six columns slide with the view number: view 3 lists Column3 to Column8.
    for (int c = 0; c < 6; ++c)
        descriptor.columns.append(QStringLiteral("Column%1").arg(c + view));
    return descriptor;
}

MetaDatas makeMetaDatas()
{
    MetaDatas metaDatas;
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        PersistentColumns columns;
        for (int index = 0; index < kColumns; ++index) {
            PersistentColumnDescriptor column = makeColumn(sheet, index);
            columns.insert({column.name, column});
        }
        // Numbers 3 and 4 follow the main views' 0 to 2, keeping labels distinct within a sheet.
        // Form views are stored in their sheet's descriptor, main views in the list shared by all
        // sheets.
        QList<FormDescriptor> formViews{makeView(sheet, 3, true), makeView(sheet, 4, true)};
        metaDatas.sheets.insert({QStringLiteral("Sheet%1").arg(sheet),
            SheetDescriptor::fromUserValues(QStringLiteral("Sheet number %1").arg(sheet), columns, {}, formViews,
                QString(), {QStringLiteral("Column1"), QStringLiteral("Column2")},
                {.actions = {{ActionType::phoneCall, QStringLiteral("Column7")}},
                    .doneColumn = QStringLiteral("Column14"),
                    .uniqueConstraints = {{{QStringLiteral("Column1"), QStringLiteral("Column8")}}}})});
        for (int view = 0; view < 3; ++view)
            metaDatas.views.append(makeView(sheet, view, false));
    }
    return metaDatas;
}

void BM_WriteMetadataGrid(benchmark::State &state)
{
    const Parser parser;
    const MetaDatas metaDatas = makeMetaDatas();
    for (auto _ : state) {
        GridRows rows = parser.formatMetadatas(metaDatas);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ReadMetadataGrid(benchmark::State &state)
{
    const Parser parser;
    const GridRows rows = parser.formatMetadatas(makeMetaDatas());
    state.counters["rows"] = double(rows.size());
    for (auto _ : state) {
        MetaDatas read;
        // Both calls go over the same complete grid, one extracting the views and the other the
        // sheets, so an iteration pays for two passes.
        read.views = parser.parseForms(rows);
        read.sheets = parser.parseDescriptors(rows);
        benchmark::DoNotOptimize(read);
    }
}

void BM_ReadAndWriteMetadataGrid(benchmark::State &state)
{
    const Parser parser;
    const MetaDatas metaDatas = makeMetaDatas();
    for (auto _ : state) {
        const GridRows rows = parser.formatMetadatas(metaDatas);
        MetaDatas read;
        read.views = parser.parseForms(rows);
        read.sheets = parser.parseDescriptors(rows);
        benchmark::DoNotOptimize(read);
    }
}

} // namespace

BENCHMARK(BM_WriteMetadataGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMetadataGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteMetadataGrid)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    Logger::setConsoleOutput(false);
    // Must precede the run: it takes the library's own flags, such as the filter, out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
