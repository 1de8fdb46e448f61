#pragma once

// ZIP archives for the service's tests: a small writer that builds archives byte by byte (so that
// tests can make the hostile ones no archiver would: unsafe names, lying sizes, bombs), and a
// reader of the service's archives through libzip.

#include <zip.h>

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::test::service::zipfixture {

// CRC-32 of the bytes (the ZIP polynomial), computed bit by bit.
inline std::uint32_t crc32(const std::string &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// CRC-32 of `count` zero bytes without reading them: the register's update for one zero byte is
// linear over GF(2), so it is raised to the count-th power by squaring.
inline std::uint32_t crc32OfZeros(std::uint64_t count)
{
    using Operator = std::array<std::uint32_t, 32>;
    const auto apply = [](const Operator &op, std::uint32_t vector) {
        std::uint32_t result = 0;
        for (int i = 0; vector; ++i, vector >>= 1)
            if (vector & 1u)
                result ^= op[static_cast<std::size_t>(i)];
        return result;
    };
    const auto square = [&apply](const Operator &op) {
        Operator result;
        for (std::size_t i = 0; i < 32; ++i)
            result[i] = apply(op, op[i]);
        return result;
    };
    Operator op; // one zero bit
    op[0] = 0xEDB88320u;
    for (std::size_t i = 1; i < 32; ++i)
        op[i] = 1u << (i - 1);
    op = square(square(square(op))); // one zero byte
    std::uint32_t crc = 0xFFFFFFFFu;
    for (; count; count >>= 1, op = square(op))
        if (count & 1u)
            crc = apply(op, crc);
    return ~crc;
}

// Writes deflate bits, least significant first.
class BitWriter {
public:
    void put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            m_current |= static_cast<unsigned char>(((value >> i) & 1u) << m_used);
            if (++m_used == 8)
                flush();
        }
    }
    // Huffman codes go most significant bit first.
    void putCode(std::uint32_t code, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            put((code >> i) & 1u, 1);
    }
    std::string finish()
    {
        if (m_used)
            flush();
        return std::move(m_bytes);
    }

private:
    void flush()
    {
        m_bytes.push_back(static_cast<char>(m_current));
        m_current = 0;
        m_used = 0;
    }
    std::string m_bytes;
    unsigned char m_current = 0;
    int m_used = 0;
};

// A literal byte in the fixed Huffman code.
inline void putLiteral(BitWriter &out, unsigned char byte)
{
    if (byte < 144)
        out.putCode(0x30u + byte, 8);
    else
        out.putCode(0x190u + (byte - 144u), 9);
}

struct Item {
    std::string name;
    std::string packed;
    std::uint16_t method = 0; // 0 stored, 8 deflate
    std::uint32_t crc = 0;
    std::uint64_t size = 0; // declared unpacked size
};

inline Item stored(const std::string &name, const std::string &content)
{
    return {name, content, 0, crc32(content), content.size()};
}

// Deflate with one fixed-Huffman block of literals: valid, if not small.
inline Item deflated(const std::string &name, const std::string &content)
{
    BitWriter out;
    out.put(1, 1); // final block
    out.put(1, 2); // fixed Huffman codes
    for (const unsigned char byte : content)
        putLiteral(out, byte);
    out.putCode(0, 7); // end of block (code 256)
    return {name, out.finish(), 8, crc32(content), content.size()};
}

// `size` zero bytes in 13 bits per 258: one literal, then back-references of length 258 at
// distance 1, then literals for the rest.
inline Item zeroBomb(const std::string &name, std::uint64_t size)
{
    BitWriter out;
    out.put(1, 1);
    out.put(1, 2);
    std::uint64_t left = size;
    if (left > 0) {
        putLiteral(out, 0);
        --left;
    }
    while (left >= 258) {
        out.putCode(0xC5, 8); // length code 285 = 258
        out.putCode(0, 5);    // distance code 0 = 1
        left -= 258;
    }
    while (left > 0) {
        putLiteral(out, 0);
        --left;
    }
    out.putCode(0, 7);
    return {name, out.finish(), 8, crc32OfZeros(size), size};
}

inline void putLe(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The archive of the items, in order (no ZIP64: sizes below 4 GiB). Names are written as given,
// flagged UTF-8.
inline std::string archive(const std::vector<Item> &items)
{
    std::string out;
    std::string directory;
    for (const auto &item : items) {
        const auto offset = out.size();
        const auto header = [&](std::string &to, bool central) {
            putLe(to, central ? 0x02014b50u : 0x04034b50u, 4);
            if (central)
                putLe(to, 20, 2); // made by
            putLe(to, 20, 2);     // needed
            putLe(to, 0x0800, 2); // UTF-8 names
            putLe(to, item.method, 2);
            putLe(to, 0, 4); // time and date
            putLe(to, item.crc, 4);
            putLe(to, item.packed.size(), 4);
            putLe(to, item.size, 4);
            putLe(to, item.name.size(), 2);
            putLe(to, 0, 2); // extra
            if (central) {
                putLe(to, 0, 2); // comment
                putLe(to, 0, 2); // disk
                putLe(to, 0, 2); // internal attributes
                putLe(to, 0, 4); // external attributes
                putLe(to, offset, 4);
            }
            to += item.name;
        };
        header(out, false);
        out += item.packed;
        header(directory, true);
    }
    const auto directoryOffset = out.size();
    out += directory;
    putLe(out, 0x06054b50u, 4);
    putLe(out, 0, 4);
    putLe(out, items.size(), 2);
    putLe(out, items.size(), 2);
    putLe(out, directory.size(), 4);
    putLe(out, directoryOffset, 4);
    putLe(out, 0, 2);
    return out;
}

// Every entry of an archive by name, read with libzip (CRC checked). Throws on any fault.
inline std::map<std::string, std::string> entries(const std::string &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source)
            zip_source_free(source);
        throw std::runtime_error("not a readable archive");
    }
    std::map<std::string, std::string> result;
    const auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string content(static_cast<std::size_t>(stat.size), '\0');
        const auto got = file ? zip_fread(file, content.data(), content.size()) : -1;
        char probe;
        const bool atEnd = file && zip_fread(file, &probe, 1) == 0;
        if (file)
            zip_fclose(file);
        if (got != static_cast<zip_int64_t>(content.size()) || !atEnd) {
            zip_discard(archive);
            throw std::runtime_error("damaged entry " + std::string(stat.name));
        }
        result[stat.name] = std::move(content);
    }
    zip_discard(archive);
    return result;
}

} // namespace tabulon::test::service::zipfixture
