#pragma once

// Large imports and exports free hundreds of megabytes in small blocks, much of it in the arenas of
// worker threads; the allocator keeps such memory for later instead of handing it back, and the
// process stays that large. This hands it back once the work that freed it is over.

namespace tabulon::memory_trim {

// Asks for the freed memory to be handed back to the system after the current turn of the event
// loop (on a worker; several asks before then give one hand-back). Does nothing where the
// allocator has no such call.
void releaseFreedMemorySoon();

} // namespace tabulon::memory_trim
