#include "utils/memory_trim.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tabulon {
namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMB = 1024 * 1024;

// Keeps the compiler from leaving out an allocation that nothing reads.
void *kept(void *block)
{
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

// Frees a mapped block of 24 MB: left to itself, the allocator would then keep blocks up to that
// size in its heaps and a heap's free end up to twice that.
void freeALargeMappedBlock()
{
    std::free(kept(std::malloc(24 * kMB)));
}

TEST(MemoryTrimTest, ABlockOfAMegabyteOrMoreIsMappedAndHandedBackAfterALargerOneWasFreed)
{
    memory_trim::configureAllocator();
    freeALargeMappedBlock();
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void *block = kept(std::malloc(4 * kMB));
    const std::size_t mappedWith = mallinfo2().hblkhd;
    std::free(block);
    EXPECT_GE(mappedWith, mappedBefore + 4 * kMB);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
}

TEST(MemoryTrimTest, AHeapsFreeEndIsHandedBackWhenAThreadFreesWhatItMade)
{
    memory_trim::configureAllocator();
    freeALargeMappedBlock();
    std::size_t heapsBefore = 0;
    std::size_t heapsFull = 0;
    std::size_t heapsAfter = 0;
    // 40 MB in blocks of 1 kB, made and freed in order by a thread of its own, as a worker
    // reading a file does.
    std::thread([&] {
        heapsBefore = mallinfo2().arena;
        std::vector<void *> blocks(40 * 1024);
        for (void *&block : blocks)
            block = kept(std::malloc(1024));
        heapsFull = mallinfo2().arena;
        for (void *block : blocks)
            std::free(block);
        heapsAfter = mallinfo2().arena;
    }).join();
    ASSERT_GE(heapsFull, heapsBefore + 40 * kMB);
    EXPECT_LT(heapsAfter, heapsBefore + 2 * kMB);
}

// A sheet's rows are made in small blocks on workers and freed by the window's thread when the
// spreadsheet closes; the hand-back that follows must leave none of the worker's heap behind,
// whatever the size of the blocks freed last.
TEST(MemoryTrimTest, AWorkersHeapIsHandedBackWhenAnotherThreadFreesItsSmallBlocks)
{
    memory_trim::configureAllocator();
    freeALargeMappedBlock();
    struct Case {
        const char *name;
        std::size_t blockSize;
    };
    // From the smallest block to past the sizes the allocator may keep in lists of their own.
    const Case cases[] = {{"16 bytes", 16}, {"48 bytes", 48}, {"120 bytes", 120}, {"600 bytes", 600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t heapsBefore = mallinfo2().arena;
        std::vector<void *> blocks(40 * kMB / c.blockSize);
        std::thread([&] {
            for (void *&block : blocks)
                block = kept(std::malloc(c.blockSize));
        }).join();
        ASSERT_GE(mallinfo2().arena, heapsBefore + 40 * kMB);
        for (void *block : blocks)
            std::free(block);
        memory_trim::releaseFreedMemorySoon();
        // The hand-back is started from the event loop's next turn.
        QCoreApplication::sendPostedEvents();
        memory_trim::waitForHandBack();
        EXPECT_LT(mallinfo2().arena, heapsBefore + 2 * kMB);
    }
}
#endif

} // namespace
} // namespace tabulon
