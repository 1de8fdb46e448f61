#pragma once

// A row of words in one counted block: the count and the number of words, then the words. A
// sheet's copy (SheetMatrixRow) and the rows built from it (RowValues) hold their cells so, and a
// row that means by every word what the copy's row means holds the copy's block rather than one
// of its own: a sheet's unchanged rows then cost no cells at all.
//
// What a word holds is its holder's to say: whoever gives back the last count releases the words
// as it reads them, so two kinds of holders share only blocks whose words both read alike.

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <new>

namespace tabulon {

struct WordBlock {
    using Word = quintptr;

    mutable std::atomic<int> ref{1};
    int size = 0; // the words built so far

    Word *words() noexcept { return reinterpret_cast<Word *>(this + 1); }
    const Word *words() const noexcept { return reinterpret_cast<const Word *>(this + 1); }

    // A block held once, with room for `room` words and none built.
    static WordBlock *allocate(qsizetype room)
    {
        void *memory = ::operator new(sizeof(WordBlock) + std::size_t(room) * sizeof(Word));
        return new (memory) WordBlock;
    }
    // One more holder.
    void hold() const noexcept { ref.fetch_add(1, std::memory_order_relaxed); }
    // True when a holder other than the caller has the block.
    bool isShared() const noexcept { return ref.load(std::memory_order_acquire) != 1; }
    // A holder less; the last one gives back each word with `releaseWord(word)`, then the block.
    template <typename Release>
    static void release(WordBlock *block, Release &&releaseWord) noexcept
    {
        if (!block || block->ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        Word *words = block->words();
        for (int at = block->size; at-- > 0;)
            releaseWord(words[at]);
        block->~WordBlock();
        ::operator delete(block);
    }
};
static_assert(sizeof(WordBlock) == 8 && alignof(WordBlock) <= alignof(WordBlock::Word),
              "a block's head is one word, its words follow it");

} // namespace tabulon
