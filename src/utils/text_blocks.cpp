#include "utils/text_blocks.h"

#include <QStringDecoder>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tabulon {

namespace {

using Block = QTypedArrayData<char16_t>;

// Characters a block holds, its head and the last text's null character apart: a text grown in
// place by Qt writes its null character at most at the block's last one.
constexpr qsizetype kCapacity = qsizetype((TextBlocks::kBlockBytes - sizeof(QArrayData) - sizeof(char16_t)) / sizeof(char16_t));

char16_t *charactersOf(Block *block) noexcept
{
    return Block::dataStart(block, alignof(Block::AlignmentDummy));
}

} // namespace

TextBlocks::~TextBlocks()
{
    releaseBlock();
}

void TextBlocks::releaseBlock() noexcept
{
    // Freed as Qt frees a text's data (QArrayData::deallocate is the C library's free).
    if (m_block && !m_block->deref())
        Block::deallocate(m_block);
    m_block = nullptr;
    m_next = m_end = nullptr;
}

char16_t *TextBlocks::room(qsizetype size)
{
    if (size > kLongest)
        return nullptr;
    if (m_end - m_next < size + 1) {
        releaseBlock();
        void *memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
        if (!memory)
            throw std::bad_alloc();
        auto *block = static_cast<Block *>(memory);
        // The filler's own count, given back when it moves to another block.
        block->ref_.storeRelaxed(1);
        block->flags = {};
        block->alloc = kCapacity;
        m_block = block;
        m_next = charactersOf(block);
        m_end = m_next + kCapacity + 1;
    }
    return m_next;
}

QString TextBlocks::made(char16_t *at, qsizetype size)
{
    at[size] = u'\0';
    m_next = at + size + 1;
    m_block->ref();
    return QString(QString::DataPointer(m_block, at, size));
}

QString TextBlocks::fromUtf8(QByteArrayView utf8)
{
    const qsizetype length = utf8.size();
    if (length == 0)
        return QString::fromUtf8(utf8);
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    qsizetype ascii = 0;
    while (ascii < length && bytes[ascii] < 0x80)
        ++ascii;
    if (ascii == length) {
        char16_t *into = room(length);
        if (!into)
            return QString::fromUtf8(utf8);
        for (qsizetype i = 0; i < length; ++i)
            into[i] = bytes[i];
        return made(into, length);
    }
    // Never more UTF-16 units than bytes, the decoder's own room apart.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    char16_t *into = room(decoder.requiredSpace(length));
    if (!into)
        return QString::fromUtf8(utf8);
    const QChar *end = decoder.appendToBuffer(reinterpret_cast<QChar *>(into), utf8);
    return made(into, reinterpret_cast<const char16_t *>(end) - into);
}

QString TextBlocks::copy(QStringView text)
{
    if (text.isEmpty())
        return text.toString();
    char16_t *into = room(text.size());
    if (!into)
        return text.toString();
    std::memcpy(into, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    return made(into, text.size());
}

} // namespace tabulon
