// The whole read of a 100,000 × 10 sheet as the service answers it (one change per non-empty
// cell): decoding the answer, applying it to an empty cache and computing the cell checksum.
// The parts are measured too, to see where the time goes.

#include "sheet_texts.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace tabulon;
using tabulon::bench::cellText;

namespace {

// Times the reading of one large JSON answer, whole and step by step. fullAnswer() builds the
// text, SheetDeltaDTO decodes it, and SheetDeltaCache applies the changes and computes the
// checksum. BM_FullRead chains the three steps in its loop; the others time a single step and do
// what it depends on beforehand.
constexpr int kRows = 100000;
constexpr int kColumns = 10;

// The text is built on the first call and shared by all the benchmarks, which call this before
// their loop so that building it is never timed. The reference stays valid until the program ends.
const QByteArray &fullAnswer()
{
    static const QByteArray text = [] {
        Json changes = Json::array();
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                const std::string value = cellText(row, column);
                // An empty cell yields no change, so the count can be below the 1,000,000 cells of
                // the sheet.
                if (value.empty())
                    continue;
                Json change = Json::object();
                change["row"] = row;
                change["col"] = column;
                change["newValue"] = value;
                change["type"] = "INSERT";
                changes.push_back(std::move(change));
            }
        Json answer = Json::object();
        answer["sheetId"] = 1;
        answer["version"] = 7;
        // The count has to be taken before the next statement moves the array away.
        answer["totalChanges"] = changes.size();
        answer["changes"] = std::move(changes);
        answer["isFullSync"] = true;
        answer["syncType"] = "FULL";
        answer["checksum"] = "0";
        return json::dumpUtf8(answer);
    }();
    return text;
}

void BM_FullRead(benchmark::State &state)
{
    Logger::setConsoleOutput(false);
    const QByteArray &text = fullAnswer();
    for (auto _ : state) {
        // A new cache per iteration makes each read start from empty; reusing one would apply the
        // changes over cells already filled.
        SheetDeltaCache cache;
        const SheetDeltaDTO delta = SheetDeltaDTO::fromJsonText(text);
        cache.applyUpdatesAndConvertToMatrix(delta);
        benchmark::DoNotOptimize(cache.computeChecksum());
    }
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Decode(benchmark::State &state)
{
    const QByteArray &text = fullAnswer();
    for (auto _ : state)
        benchmark::DoNotOptimize(SheetDeltaDTO::fromJsonText(text));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(5);

// Parses the text into a Json tree and decodes from that, for comparison with BM_Decode, which
// hands the bytes straight to fromJsonText().
void BM_DecodeThroughDocument(benchmark::State &state)
{
    const QByteArray &text = fullAnswer();
    for (auto _ : state)
        benchmark::DoNotOptimize(SheetDeltaDTO::fromJson(json::parse(text)));
}
BENCHMARK(BM_DecodeThroughDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// The answer is decoded once and the same delta is applied in every iteration, each time to a new
// cache, so decoding stays out of the figure.
void BM_Apply(benchmark::State &state)
{
    Logger::setConsoleOutput(false);
    const SheetDeltaDTO delta = SheetDeltaDTO::fromJsonText(fullAnswer());
    for (auto _ : state) {
        SheetDeltaCache cache;
        benchmark::DoNotOptimize(cache.applyUpdatesAndConvertToMatrix(delta).size());
    }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Checksum(benchmark::State &state)
{
    Logger::setConsoleOutput(false);
    SheetDeltaCache cache;
    // Filled once before the loop: the checksum is computed repeatedly over the same cells.
    cache.applyUpdatesAndConvertToMatrix(SheetDeltaDTO::fromJsonText(fullAnswer()));
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.computeChecksum());
}
BENCHMARK(BM_Checksum)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
