/*
 * Unpacks ZIP archives held in memory and builds new ones there, using libzip on buffers instead
 * of files. Reading takes two passes: the first judges names, encryption, methods and declared
 * sizes, and the second unpacks the files while counting the bytes that really arrive against the
 * same limits. An archive that is refused raises an ApiError with status 400, while libzip failing
 * to set up or to write raises std::runtime_error. Ownership of libzip's sources moves during
 * these calls, so the order of the clean-up steps matters.
 */
#include "zip_archive.h"

#include "api_error.h"
#include "text_util.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <stdexcept>

namespace tabulon::service::zip {

namespace {

// The smallest archive: an empty end-of-central-directory record.
constexpr std::size_t kMinimumArchiveSize = 22;
// The size of the stack buffer in readEntry(), and so the most that is unpacked between two limit
// checks.
constexpr std::size_t kReadChunk = 64 * 1024;

// Builds the error without throwing it, so each call site has a visible throw.
ApiError invalid(const std::string &why)
{
    return ApiError::badRequest("IMPORT_INVALID_ZIP", "Invalid ZIP archive: " + why);
}

// The error code comes from the limits, so each caller of read() can choose its own.
ApiError tooLarge(const Limits &limits)
{
    return ApiError::badRequest(limits.sizeCode, "The archive's content is too large");
}

// Discards instead of closing, since reading leaves no changes to write back. This also releases
// the source that the archive owns.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

bool isDirectoryName(std::string_view name)
{
    return !name.empty() && name.back() == '/';
}

// Small contents up to the floor pass at any ratio. The division drops the remainder: with a
// maximum ratio of 100 and 10 packed bytes, 1009 bytes give 100 and pass, while 1010 give 101 and
// are refused. A packed size of 0 counts as 1 to avoid dividing by zero.
bool expandsTooMuch(const Limits &limits, std::uint64_t unpacked, std::uint64_t packed)
{
    return unpacked > limits.ratioFloorBytes && unpacked / std::max<std::uint64_t>(packed, 1) > limits.maxRatio;
}

// packed: the entry's packed size, which cannot exceed the archive whatever its header says.
std::string readEntry(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, std::uint64_t packed,
                      std::uint64_t &total, const Limits &limits)
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        throw invalid("an entry cannot be opened");
    std::string bytes;
    // The declared size has already passed the limits in read(), so a header cannot demand an
    // arbitrary amount of memory here.
    bytes.reserve(static_cast<std::size_t>(stat.size));
    char buffer[kReadChunk];
    // Read to the end: libzip checks the CRC there. Count what arrives rather than trusting the
    // sizes the archive declares.
    while (true) {
        const auto got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0)
            throw invalid("an entry is damaged");
        if (got == 0)
            break;
        // The total is shared by all entries of the archive, so many moderate entries reach the
        // limit just as one large entry does.
        total += static_cast<std::uint64_t>(got);
        if (total > limits.maxTotalBytes || expandsTooMuch(limits, bytes.size() + static_cast<std::uint64_t>(got), packed))
            throw tooLarge(limits);
        if (bytes.size() + static_cast<std::size_t>(got) > stat.size)
            throw invalid("an entry is larger than it declares");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() != stat.size)
        throw invalid("an entry is shorter than it declares");
    // Closed by hand because the deleter would drop the error code; release() keeps the deleter
    // from closing the file a second time.
    if (zip_fclose(file.release()) != 0)
        throw invalid("an entry is damaged");
    return bytes;
}

} // namespace

// Accepts relative paths with "/" as separator, with one trailing slash allowed for a directory.
// Every segment must be a real name: "a/b.txt" and "a/" pass, while "a//b", "./a" and "a/../b" are
// refused.
bool isSafeEntryName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || !isValidUtf8(name))
        return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    // "C:…" would name a drive on some systems.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::string_view rest = isDirectoryName(name) ? name.substr(0, name.size() - 1) : name;
    while (true) {
        // Without a further slash, find() gives npos and substr() takes the whole rest, so the
        // last segment is tested before the function returns true.
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

// libzip reads straight from the caller's bytes, which must stay valid during the call; the
// returned entries hold their own copies.
std::vector<Entry> read(std::string_view bytes, const Limits &limits)
{
    if (bytes.size() < kMinimumArchiveSize)
        throw invalid("not an archive");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw std::runtime_error("libzip cannot create a source");
    }
    // On success the archive takes over the source. On failure it does not, and the source must be
    // freed here.
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        throw invalid("not an archive");
    }

    const auto count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        throw invalid("not an archive");
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        throw invalid("too many entries");

    // Every name and declared size is judged before anything is unpacked.
    std::vector<zip_stat_t> stats(static_cast<std::size_t>(count));
    // Names are compared byte for byte, so "a" and "A" count as different entries.
    std::set<std::string, std::less<>> names;
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto &stat = stats[static_cast<std::size_t>(i)];
        zip_stat_init(&stat);
        // The raw flag returns the name as stored, without conversion, so the name check sees the
        // archive's own bytes.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0)
            throw invalid("an entry cannot be read");
        // The fields used below mean something only when libzip marks them as valid.
        constexpr auto kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if ((stat.valid & kNeeded) != kNeeded)
            throw invalid("an entry cannot be read");
        const std::string_view name(stat.name);
        if (!isSafeEntryName(name))
            throw invalid("an entry name is not acceptable");
        if (!names.insert(std::string(name)).second)
            throw invalid("two entries have the same name");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            throw invalid("an entry is encrypted");
        if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
            throw invalid("an entry uses an unsupported compression method");
        declared += stat.size;
        if (declared > limits.maxTotalBytes ||
            expandsTooMuch(limits, stat.size, std::min<std::uint64_t>(stat.comp_size, bytes.size())))
            throw tooLarge(limits);
    }

    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto &stat = stats[static_cast<std::size_t>(i)];
        // Directories yield no entry, but they have already counted towards the entry limit and
        // the name checks.
        if (isDirectoryName(stat.name))
            continue;
        const auto packed = std::min<std::uint64_t>(stat.comp_size, bytes.size());
        auto content = readEntry(archive.get(), static_cast<zip_uint64_t>(i), stat, packed, total, limits);
        entries.push_back({stat.name, std::move(content)});
    }
    return entries;
}

// Entries are added first and packed only in zip_close(). libzip refers to their bytes without
// copying, so the entries must stay unchanged until then.
std::string write(const std::vector<OutputEntry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        zip_error_fini(&error);
        throw std::runtime_error("libzip cannot create a buffer");
    }
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error("libzip cannot open a buffer");
    }
    // The buffer must outlive the archive: its bytes are the result.
    zip_source_keep(buffer);
    // Gives up both references to the buffer, the archive's and the one kept above, and always
    // throws. It may be used only while the archive is still open, which includes a failed
    // zip_close().
    const auto fail = [&](const std::string &what) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("libzip: " + what);
    };
    for (const auto &entry : entries) {
        zip_source_t *data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        if (!data)
            fail("cannot add an entry");
        const auto index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the data source only when the entry is added; after a failure
            // it still belongs to this function.
            zip_source_free(data);
            fail("cannot add an entry");
        }
        // The fastest level: at libzip's default a sheet's text took a third longer to pack
        // for 2 % less size.
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, entry.compress ? 1 : 0) != 0)
            fail("cannot set the compression");
    }
    if (zip_close(archive) != 0)
        fail("cannot write the archive");

    std::string result;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The successful close has freed the archive, so from here on only the kept reference remains
    // and is freed once on each path.
    if (zip_source_stat(buffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0) {
        zip_source_free(buffer);
        throw std::runtime_error("libzip: cannot read the archive back");
    }
    result.resize(static_cast<std::size_t>(stat.size));
    const auto got = zip_source_read(buffer, result.data(), result.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    // The sign is tested before the cast, since a failed read returns -1; a short read also counts
    // as a failure.
    if (got < 0 || static_cast<std::size_t>(got) != result.size())
        throw std::runtime_error("libzip: cannot read the archive back");
    return result;
}

} // namespace tabulon::service::zip
