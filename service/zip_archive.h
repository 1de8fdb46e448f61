#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

// ZIP archives read and written in memory. Entry names are only ever keys: nothing here touches
// the file system.
namespace zip {

struct Entry {
    std::string name;
    std::string bytes;
};

// What an uploaded archive may hold. Beyond them the archive is refused before or while it is
// unpacked, never after.
struct Limits {
    std::size_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = 500ull * 1024 * 1024; // unpacked, every entry together
    // An entry larger than ratioFloorBytes may expand at most maxRatio times its packed size.
    std::uint64_t ratioFloorBytes = 8ull * 1024 * 1024;
    std::uint64_t maxRatio = 250;
    // Error code for an archive whose content is too large, e.g. "IMPORT_ZIP_MAX_SIZE:100".
    std::string sizeCode;
};

// Every file entry of the archive, in archive order; directory entries are left out. Throws
// ApiError 400 "IMPORT_INVALID_ZIP" for bytes that are not a readable archive, an entry that is
// encrypted, packed with a method other than stored or deflate, or fails its CRC, an unsafe or
// duplicate name (absolute, "." or ".." segments, backslashes, drive letters, control characters,
// not UTF-8) and more than maxEntries entries; ApiError 400 limits.sizeCode when the content is
// too large.
std::vector<Entry> read(std::string_view archive, const Limits &limits);

// Whether a name is acceptable as an entry name (see read); a trailing "/" marks a directory.
bool isSafeEntryName(std::string_view name);

struct OutputEntry {
    std::string name;
    std::string_view bytes; // must stay valid until write() returns
    bool compress = false;   // deflate; otherwise stored
};

// An archive of the entries, in order. Throws std::runtime_error when libzip fails.
std::string write(const std::vector<OutputEntry> &entries);

} // namespace zip

} // namespace tabulon::service
