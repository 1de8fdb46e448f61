#pragma once

// Texts made by the hundred thousand (a sheet's copy read from its file) kept side by side in
// shared blocks instead of an allocation each: a short text cost an allocator's head and a
// rounding as large as its characters.
//
// A block is laid out as a QString's data block, aligned to its size: a text made here is a plain
// QString whose data is the block and whose characters lie inside it, each followed by a null
// character. Every such text holds one count on its block, so the block lives while any of its
// texts does and Qt frees it as it frees its own. A text changed while it holds the block's only
// count owns the whole block (its neighbours are gone); with other holders it is copied first.
// Qt copies a text it grows with the room before it: a copy grown from a block's text takes the
// block's room up to it, so texts joined from cells are made to their size instead.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tabulon {

class TextBlocks {
public:
    // A block's size and alignment: the block of any character in it is the character's address
    // aligned down. Small enough that the allocator serves it from its heap, never a mapping.
    static constexpr quintptr kBlockBytes = 32 * 1024;
    // Longer texts take an allocation of their own, so that a block's unused end stays small.
    static constexpr qsizetype kLongest = 1024;

    TextBlocks() = default;
    TextBlocks(const TextBlocks &) = delete;
    TextBlocks &operator=(const TextBlocks &) = delete;
    // The block being filled is given back: it goes with its last text.
    ~TextBlocks();

    // The text of `utf8`, as QString::fromUtf8 makes it.
    QString fromUtf8(QByteArrayView utf8);
    // A text of the same characters.
    QString copy(QStringView text);

    // Whether a text's characters `ptr` lie within kBlockBytes of its data `d`, aligned to them, as
    // a block's texts do (any data so placed will do): the data is then found again from `ptr`.
    static bool holds(const void *d, const void *ptr) noexcept
    {
        return d && (quintptr(d) & (kBlockBytes - 1)) == 0 && quintptr(ptr) - quintptr(d) < kBlockBytes;
    }
    // The block holding the characters at `ptr`.
    static QTypedArrayData<char16_t> *blockAt(const void *ptr) noexcept
    {
        return reinterpret_cast<QTypedArrayData<char16_t> *>(quintptr(ptr) & ~(kBlockBytes - 1));
    }

private:
    // Room for `size` characters and a null one: in the block being filled, or in a new one;
    // nullptr for a text that takes an allocation of its own.
    char16_t *room(qsizetype size);
    // The text of the `size` characters written at `at` by room()'s caller.
    QString made(char16_t *at, qsizetype size);
    void releaseBlock() noexcept;

    QTypedArrayData<char16_t> *m_block = nullptr;
    char16_t *m_next = nullptr;
    char16_t *m_end = nullptr;
};

} // namespace tabulon
