#pragma once

// Where the process's resident memory lies, for benchmarks that must say what a workload leaves
// behind: the kernel's split (anonymous, file, shared), the resident bytes of each kind of mapping
// (the program's and each library's code and data, the main heap, the other threads' heaps, thread
// stacks, other anonymous mappings) and the allocator's own account of each of its heaps (Linux,
// glibc).

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tabulon::bench {

struct MemoryMap {
    // /proc/self/status, in MiB.
    double rssAnon = 0;
    double rssFile = 0;
    double rssShmem = 0;

    // Resident MiB of the mappings of each kind.
    double mainHeap = 0;       // [heap]: the main arena
    double threadHeaps = 0;    // the heaps of the other arenas (64 MiB reservations)
    double stacks = 0;         // [stack] and the other threads' stacks
    double anonymousOther = 0; // other anonymous mappings: the allocator's mapped blocks and the rest
    double fileCode = 0;       // executable mappings of files: the program's and its libraries' code
    double fileData = 0;       // other mappings of files: read-only data, relocated and written data
    double fileDataAnon = 0;   // of which pages written (private copies, counted as anonymous)
    double other = 0;          // [vdso], [vvar] and the like
    // Resident MiB per file, code and data together, largest first when listed.
    std::map<std::string, double> byFile;
    // The anonymous mappings of most resident memory: "start-end perms kind resident MiB".
    std::vector<std::pair<double, std::string>> largestAnonymous;

    // The allocator: the main arena and the others, bytes taken from the system and bytes free in
    // them; the blocks mapped on their own.
    int arenas = 0;
    double mainArenaSystem = 0;
    double mainArenaFree = 0;
    double otherArenasSystem = 0;
    double otherArenasFree = 0;
    double mappedBlocks = 0;
    double inUse = 0; // mallinfo2: in use in every arena plus the mapped blocks

    void print(const char *stage, std::FILE *out = stderr) const
    {
        std::fprintf(out,
                     "memory %s: RssAnon %.1f RssFile %.1f RssShmem %.1f MiB\n"
                     "  mappings: main heap %.1f, thread heaps %.1f, stacks %.1f, other anonymous %.1f, file code "
                     "%.1f, file data %.1f (written %.1f), other %.1f\n"
                     "  allocator: %d arenas; main arena %.1f from the system, %.1f free; others %.1f, %.1f free; "
                     "mapped blocks %.1f; in use %.1f\n",
                     stage, rssAnon, rssFile, rssShmem, mainHeap, threadHeaps, stacks, anonymousOther, fileCode,
                     fileData, fileDataAnon, other, arenas, mainArenaSystem, mainArenaFree, otherArenasSystem,
                     otherArenasFree, mappedBlocks, inUse);
        std::vector<std::pair<double, std::string>> files;
        for (const auto &[name, mb] : byFile)
            files.emplace_back(mb, name);
        std::sort(files.begin(), files.end(), std::greater<>());
        std::fprintf(out, "  files:");
        for (std::size_t i = 0; i < files.size() && i < 12; ++i)
            std::fprintf(out, " %s %.1f;", files[i].second.c_str(), files[i].first);
        std::fprintf(out, "\n  largest anonymous:");
        for (const auto &[mb, what] : largestAnonymous)
            std::fprintf(out, " %s %.1f;", what.c_str(), mb);
        std::fprintf(out, "\n");
    }
};

namespace memory_map_detail {

constexpr double kMiB = 1024.0 * 1024.0;
// A heap of a thread's arena is reserved as this many bytes, aligned to as many (64-bit glibc).
constexpr unsigned long long kThreadHeapBytes = 64ull * 1024 * 1024;

struct Mapping {
    unsigned long long start = 0;
    unsigned long long end = 0;
    std::string perms;
    std::string path;
    double rssKb = 0;
    double anonymousKb = 0;
};

inline std::vector<Mapping> readSmaps()
{
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        const auto colon = line.find(':');
        const auto dash = line.find('-');
        if (dash != std::string::npos && (colon == std::string::npos || dash < colon)
            && std::isxdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream fields(line);
            std::string range, offset, device, inode;
            Mapping mapping;
            fields >> range >> mapping.perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping.path);
            mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
            mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
            mappings.push_back(std::move(mapping));
        } else if (!mappings.empty() && line.rfind("Rss:", 0) == 0) {
            mappings.back().rssKb = std::atof(line.c_str() + 4);
        } else if (!mappings.empty() && line.rfind("Anonymous:", 0) == 0) {
            mappings.back().anonymousKb = std::atof(line.c_str() + 10);
        }
    }
    return mappings;
}

inline double statusMiB(const std::string &status, const char *key)
{
    const auto at = status.find(key);
    return at == std::string::npos ? 0 : std::atof(status.c_str() + at + std::strlen(key)) / 1024.0;
}

inline double attribute(const std::string &text, const std::string &element)
{
    const std::regex pattern(element + R"([^>]*size="(\d+)\")");
    std::smatch match;
    return std::regex_search(text, match, pattern) ? std::stod(match[1].str()) / kMiB : 0;
}

} // namespace memory_map_detail

inline MemoryMap memoryMap()
{
    using namespace memory_map_detail;
    MemoryMap map;
    {
        std::ifstream file("/proc/self/status");
        const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        map.rssAnon = statusMiB(status, "RssAnon:");
        map.rssFile = statusMiB(status, "RssFile:");
        map.rssShmem = statusMiB(status, "RssShmem:");
    }
    const std::vector<Mapping> mappings = readSmaps();
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping &m = mappings[i];
        const double mb = m.rssKb / 1024.0;
        const bool reserve = m.perms.rfind("---", 0) == 0;
        if (m.path == "[heap]") {
            map.mainHeap += mb;
        } else if (m.path == "[stack]") {
            map.stacks += mb;
        } else if (!m.path.empty() && m.path[0] == '/') {
            const std::string name = m.path.substr(m.path.rfind('/') + 1);
            map.byFile[name] += mb;
            if (m.perms.find('x') != std::string::npos) {
                map.fileCode += mb;
            } else {
                map.fileData += mb;
                map.fileDataAnon += m.anonymousKb / 1024.0;
            }
        } else if (!m.path.empty()) {
            map.other += mb;
        } else if (!reserve) {
            // A thread's heap starts on its reservation's alignment and ends where the rest of the
            // reservation, not yet usable, begins; a thread's stack lies above its guard page.
            const bool alignedHeap = m.start % kThreadHeapBytes == 0 && i + 1 < mappings.size()
                                     && mappings[i + 1].start == m.end && mappings[i + 1].perms.rfind("---", 0) == 0
                                     && mappings[i + 1].end - m.start == kThreadHeapBytes;
            const bool wholeHeap = m.start % kThreadHeapBytes == 0 && m.end - m.start == kThreadHeapBytes;
            const bool stack = i > 0 && mappings[i - 1].end == m.start && mappings[i - 1].perms.rfind("---", 0) == 0
                               && mappings[i - 1].path.empty() && mappings[i - 1].end - mappings[i - 1].start <= 65536
                               && !alignedHeap;
            if (alignedHeap || wholeHeap)
                map.threadHeaps += mb;
            else if (stack)
                map.stacks += mb;
            else
                map.anonymousOther += mb;
            char what[96];
            std::snprintf(what, sizeof what, "%llx-%llx %s %s", m.start, m.end, m.perms.c_str(),
                          alignedHeap || wholeHeap ? "heap" : stack ? "stack" : "other");
            map.largestAnonymous.emplace_back(mb, what);
        }
    }

    std::sort(map.largestAnonymous.begin(), map.largestAnonymous.end(), std::greater<>());
    if (map.largestAnonymous.size() > 5)
        map.largestAnonymous.resize(5);

    char *buffer = nullptr;
    std::size_t size = 0;
    if (std::FILE *out = open_memstream(&buffer, &size)) {
        malloc_info(0, out);
        std::fclose(out);
        const std::string xml(buffer, size);
        std::free(buffer);
        // Each arena's element, then the totals after the last one.
        const std::size_t totals = xml.rfind("</heap>");
        std::size_t at = 0;
        while ((at = xml.find("<heap nr=", at)) != std::string::npos && at < totals) {
            const std::size_t end = xml.find("</heap>", at);
            const std::string heap = xml.substr(at, end - at);
            const double system = attribute(heap, R"(<system type="current")");
            const double free = attribute(heap, R"(<total type="fast")") + attribute(heap, R"(<total type="rest")");
            if (map.arenas == 0) {
                map.mainArenaSystem = system;
                map.mainArenaFree = free;
            } else {
                map.otherArenasSystem += system;
                map.otherArenasFree += free;
            }
            ++map.arenas;
            at = end;
        }
        if (totals != std::string::npos)
            map.mappedBlocks = attribute(xml.substr(totals), R"(<total type="mmap")");
    }
    const struct mallinfo2 info = mallinfo2();
    map.inUse = double(info.uordblks + info.hblkhd) / kMiB;
    return map;
}

} // namespace tabulon::bench
