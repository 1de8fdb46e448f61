#pragma once

// Large imports and exports free hundreds of megabytes in small blocks, much of it in the arenas of
// worker threads; the allocator keeps such memory for later instead of handing it back, and the
// process stays that large. This hands it back once the work that freed it is over.

namespace tabulon::memory_trim {

// Fixes the sizes from which the allocator maps a block of its own and hands a heap's free end
// back. Left to itself it raises both after each large block freed (up to 32 and 64 MB): the
// file, archive and answer buffers of an import then land in the heaps of the threads that made
// them, and each worker's heap keeps tens of megabytes free for good, which no trim returns.
// Small blocks freed are joined to their free neighbours at once, so that a heap's free end is
// handed back by the free that makes it, whatever the size of the last blocks freed.
// Called first thing in main, before any thread starts. Does nothing where the allocator has no
// such settings.
void configureAllocator();

// Asks for the freed memory to be handed back to the system after the current turn of the event
// loop (on a worker; several asks before then give one hand-back). Does nothing where the
// allocator has no such call.
void releaseFreedMemorySoon();

// Waits until the hand-backs asked for so far are done (for tests and benchmarks).
void waitForHandBack();

// Runs `handBack` instead of the allocator's call (nullptr: the allocator's call again), for tests.
void setHandBackForTesting(void (*handBack)());

} // namespace tabulon::memory_trim
