#pragma once

// A text in one machine word, for what holds texts by the million (a row's cells, a sheet's copy):
// a QString is three words, its data block counted apart.
//
// The word holds, by its marks: 0, a null text; an odd word, a QString of the word's own (a text
// the compact forms cannot hold: an offset into its data outside a shared block, 32 K characters or
// more); else the size in bits 48-62 and, below bit 47: with bit 63 set, the characters of a text
// in a shared block (TextBlocks; counted, the block found by aligning their address down); else the
// counted data block of an allocated text (bit 47 clear) or the characters of a raw text (bit 47
// set, not counted: literals live as long as the program).
//
// A word owns what it names (a count on the block, or its own QString): copy() and release() keep
// the counts, lend() reads it without touching them.

#include "utils/text_blocks.h"

#include <QString>

#include <utility>

namespace tabulon {

class TextWord {
public:
    using Word = quintptr;

    // The word of the text's data, taken from `text` (left null): a compact form when one holds it,
    // else a QString of the word's own.
    static Word of(QString &&text)
    {
        const Word word = take(text);
        if (word || text.isNull())
            return word;
        return Word(new QString(std::move(text))) | kOwnText;
    }
    static Word of(const QString &text)
    {
        QString copy = text;
        return of(std::move(copy));
    }
    // The compact word of the text's data, taken from `text` (left null); 0, the text left as it
    // was, when no compact form holds it (and for a null text).
    static Word take(QString &text) noexcept
    {
        QString::DataPointer &data = text.data_ptr();
        const auto fits = [](const void *address) { return (Word(address) & (kOwnText | ~kAddress)) == 0; };
        if (Word(data.size) > kMaxSize)
            return 0;
        const Word size = Word(data.size) << kSizeShift;
        Word word = 0;
        if (data.d) {
            if (data.ptr == charactersOf(data.d) && fits(data.d))
                word = Word(data.d) | size;
            else if (TextBlocks::holds(data.d, data.ptr) && fits(data.ptr))
                word = Word(data.ptr) | kBlockText | size;
            else
                return 0;
        } else if (data.ptr) {
            if (!fits(data.ptr))
                return 0;
            word = Word(data.ptr) | kRawText | size;
        } else {
            return 0; // a null text
        }
        data.d = nullptr;
        data.ptr = nullptr;
        data.size = 0;
        return word;
    }
    // Another word for the same text: one more count, or a copy of an own QString.
    static Word copy(Word word)
    {
        if (word & kOwnText)
            return Word(new QString(*ownText(word))) | kOwnText;
        if (word && !(word & kRawText))
            dataOf(word)->ref();
        return word;
    }
    // Gives back what the word holds.
    static void release(Word word) noexcept
    {
        if (word & kOwnText) {
            delete ownText(word);
        } else if (word && !(word & kRawText)) {
            // The counted data goes back to a QString, which releases it as its own.
            const QString owner(QString::DataPointer(dataOf(word), charactersIn(word), sizeOf(word)));
        }
    }
    // Builds in `text` (a null text) the word's text around the same data, uncounted: it must be
    // forgotten, not destroyed. Returns the data block lent (nullptr for a raw or null text).
    static const void *lend(Word word, QString::DataPointer &text) noexcept
    {
        if (word & kOwnText) {
            const QString::DataPointer &own = ownText(word)->data_ptr();
            text.d = own.d;
            text.ptr = own.ptr;
            text.size = own.size;
        } else if (word & kRawText) {
            text.ptr = reinterpret_cast<char16_t *>(word & kAddress);
            text.size = sizeOf(word);
        } else if (word) {
            text.d = dataOf(word);
            text.ptr = charactersIn(word);
            text.size = sizeOf(word);
        }
        return text.d;
    }
    // The word's text, counted: a value of its own.
    static QString toString(Word word)
    {
        QString text;
        lend(word, text.data_ptr());
        if (text.data_ptr().d)
            text.data_ptr().d->ref();
        return text;
    }
    static bool isNull(Word word) noexcept { return word == 0; }
    // The number of characters.
    static qsizetype size(Word word) noexcept
    {
        return (word & kOwnText) ? ownText(word)->size() : sizeOf(word);
    }

private:
    static constexpr Word kOwnText = 1;
    static constexpr int kSizeShift = 48;
    static constexpr Word kBlockText = Word(1) << 63;
    static constexpr Word kMaxSize = (kBlockText >> kSizeShift) - 1;
    static constexpr Word kRawText = Word(1) << 47;
    static constexpr Word kAddress = kRawText - 1;

    static qsizetype sizeOf(Word word) noexcept { return qsizetype((word & ~kBlockText) >> kSizeShift); }
    static QString *ownText(Word word) noexcept { return reinterpret_cast<QString *>(word & ~kOwnText); }
    // The counted data of an allocated text or of a text in a shared block.
    static QTypedArrayData<char16_t> *dataOf(Word word) noexcept
    {
        if (word & kBlockText)
            return TextBlocks::blockAt(reinterpret_cast<const void *>(word & kAddress));
        return reinterpret_cast<QTypedArrayData<char16_t> *>(word & kAddress);
    }
    static char16_t *charactersIn(Word word) noexcept
    {
        if (word & kBlockText)
            return reinterpret_cast<char16_t *>(word & kAddress);
        return charactersOf(dataOf(word));
    }
    static char16_t *charactersOf(QTypedArrayData<char16_t> *data) noexcept
    {
        return QTypedArrayData<char16_t>::dataStart(data, alignof(QTypedArrayData<char16_t>::AlignmentDummy));
    }
};

} // namespace tabulon
