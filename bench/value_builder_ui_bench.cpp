// The value builder's suggestions on a spreadsheet of 30 sheets, each with 4 plain columns and 3
// reference columns to other sheets (the next three, round the ring):
// - building the whole list (own columns, every path up to 5 sheets away, the functions); its
//   size is reported as the counter "suggestions";
// - one keystroke in the builder's field while the list is open: the text changes, the builder
//   validates it and the list is filtered and redrawn, offscreen.

#include "widgets/expressions/value_expression_builder.h"
#include "l10n/app_localizations_en.h"
#include "utils/shell_hooks.h"
#include "utils/test_run.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

using namespace tabulon;

namespace {

constexpr int kSheets = 30;
constexpr int kReferences = 3;

MetaDatas ring()
{
    MetaDatas metadatas;
    for (int i = 0; i < kSheets; ++i) {
        SheetDescriptor sheet;
        sheet.label = QStringLiteral("Sheet %1").arg(i);
        for (const char *name : {"ID", "NAME", "AMOUNT", "DATE"}) {
            const QString column = QString::fromLatin1(name);
            sheet.columns.insert({column, PersistentColumnDescriptor(column, column_type::string(), {}, column, {},
                                                                     column == QLatin1String("ID"), false, false,
                                                                     false)});
        }
        for (int r = 1; r <= kReferences; ++r) {
            const QString column = QStringLiteral("REF_%1").arg(r);
            const QString target = QStringLiteral("S%1").arg((i + r) % kSheets);
            sheet.columns.insert({column, PersistentColumnDescriptor(column, column_type::reference(), {}, column,
                                                                     target, false, false, false, false)});
        }
        metadatas.sheets.insert({QStringLiteral("S%1").arg(i), sheet});
    }
    return metadatas;
}

void BuildSuggestions(benchmark::State &state)
{
    const MetaDatas metadatas = ring();
    qsizetype size = 0;
    for (auto _ : state) {
        const auto suggestions = ValueExpressionBuilder::buildSuggestions(metadatas, QStringLiteral("S0"), nullptr);
        size = suggestions.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["suggestions"] = double(size);
}
BENCHMARK(BuildSuggestions)->Unit(benchmark::kMillisecond);

void KeystrokeWithTheListOpen(benchmark::State &state)
{
    ValueExpressionBuilder::Arguments arguments;
    arguments.metadatas = ring();
    arguments.sheetName = QStringLiteral("S0");
    QWidget window;
    window.resize(800, 600);
    auto *builder = new ValueExpressionBuilder(std::move(arguments), &window);
    builder->resize(780, 300);
    window.show();
    if (!QTest::qWaitForWindowActive(&window)) {
        state.SkipWithError("the window did not become active");
        return;
    }
    QPlainTextEdit *box = builder->field()->textBox();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("AMOUNT * #S"));
    QCoreApplication::processEvents();
    if (!builder->field()->isSuggestionListOpen()) {
        state.SkipWithError("the suggestion list did not open");
        return;
    }
    // Each iteration types one letter of a path and takes it back, the list open all along.
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            QTest::keyClick(box, Qt::Key_Backspace);
        else
            QTest::keyClick(box, '1');
        typed = !typed;
        QCoreApplication::processEvents();
    }
    state.counters["shown"] = double(builder->field()->shownSuggestionLabels().size());
}
BENCHMARK(KeystrokeWithTheListOpen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestRun::setForTesting(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
