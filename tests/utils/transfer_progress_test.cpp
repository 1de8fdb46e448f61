/*
 * Checks how a transfer step's count behaves: raiseDone keeps the highest value given, and start
 * begins again from zero. One test replays a late, lower count on a single thread; the other lets
 * four threads raise a shared count while the test's own thread polls snapshot.
 */
#include "utils/transfer_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tabulon {
namespace {

TEST(TransferProgressTest, ALowerCountRaisedAfterAHigherOneLeavesTheHigherOne)
{
    TransferProgress progress;
    progress.start(TransferProgress::Step::preparingRows, 100);
    progress.raiseDone(40);
    progress.raiseDone(25);
    EXPECT_EQ(progress.snapshot().done, 40);
    progress.raiseDone(60);
    EXPECT_EQ(progress.snapshot().done, 60);
    // A new step counts from nothing again.
    progress.start(TransferProgress::Step::preparingRows, 100);
    progress.raiseDone(10);
    EXPECT_EQ(progress.snapshot().done, 10);
}

TEST(TransferProgressTest, PartsCountingOneStepAtOnceNeverShowTheCountGoingBack)
{
    constexpr int kParts = 4;
    constexpr qint64 kRowsPerPart = 200'000;
    TransferProgress progress;
    progress.start(TransferProgress::Step::preparingRows, kParts * kRowsPerPart);
    // Taking a number and showing it are two steps, so a part holding 41 may report after one
    // holding 42.
    std::atomic<qint64> made{0};
    std::atomic<int> working{kParts};
    std::vector<std::thread> parts;
    for (int part = 0; part < kParts; ++part)
        parts.emplace_back([&] {
            // As the importer's parts report: the shared count taken, then shown.
            for (qint64 row = 0; row < kRowsPerPart; ++row)
                progress.raiseDone(made.fetch_add(1, std::memory_order_relaxed) + 1);
            working.fetch_sub(1);
        });
    qint64 shown = 0;
    qint64 wentBack = 0;
    while (working.load() > 0) {
        const qint64 now = progress.snapshot().done;
        // Each reading is compared with the one before it.
        if (now < shown)
            ++wentBack;
        shown = now;
    }
    for (std::thread &part : parts)
        part.join();
    EXPECT_EQ(wentBack, 0);
    // The last number taken is 4 × 200,000 = 800,000, and it must survive late, lower reports.
    EXPECT_EQ(progress.snapshot().done, kParts * kRowsPerPart);
}

} // namespace
} // namespace tabulon
