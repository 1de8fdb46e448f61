#include "utils/text_blocks.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tabulon {
namespace {

int countOn(const QString &text)
{
    const auto *d = text.data_ptr().d;
    return d ? d->ref_.loadRelaxed() : 0;
}

// Made in a block: data placed as a block's, with a block's room (an allocation of its own may
// also start at a block's alignment, the room then being its own text's).
bool inBlock(const QString &text)
{
    constexpr qsizetype kBlockRoom = qsizetype((TextBlocks::kBlockBytes - sizeof(QArrayData) - sizeof(char16_t)) / sizeof(char16_t));
    return TextBlocks::holds(text.data_ptr().d, text.constData()) && text.data_ptr().d->alloc == kBlockRoom;
}

// Fresh memory from the system reads as zeros, which would pass for a null character written:
// while a test runs, the allocator hands out memory filled with another byte.
struct DirtyAllocations {
    DirtyAllocations() { mallopt(M_PERTURB, 0x5A); }
    ~DirtyAllocations() { mallopt(M_PERTURB, 0); }
};

void expectEndsInANullCharacter(const QString &text)
{
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.constData()[text.size()], QChar(u'\0')) << text.toStdString();
}

// Each text reads as Qt reads it and ends in a null character; the short ones lie in a block, the
// long ones (and an empty one) are made as Qt makes them; none is changed by the texts made after.
TEST(TextBlocksTest, TextsReadAsQtMakesThemAndEndInANullCharacter)
{
    const DirtyAllocations dirty;
    const std::string longest(size_t(TextBlocks::kLongest), 'x');
    const std::string oneMore(size_t(TextBlocks::kLongest) + 1, 'y');
    const std::string pastABlock(TextBlocks::kBlockBytes, 'z');
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\xC3\xA9"; // é
    const std::vector<std::string> cases = {
        "a",
        "Ann",
        "",
        "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC", // été ✓ 日本
        "\xF0\x9F\x99\x82 past the basic plane",
        "\xEF\xBB\xBF" "after a byte order mark",
        "bad \xC3( sequence",
        "bad \xFF byte",
        "cut \xE2\x82",
        std::string("nul \0 inside", 12),
        accents,
        longest,
        oneMore,
        pastABlock,
    };
    TextBlocks blocks;
    std::vector<QString> fromBytes;
    std::vector<QString> copied;
    std::vector<QString> expected;
    for (int round = 0; round < 40; ++round) {
        for (const std::string &bytes : cases) {
            const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
            expected.push_back(QString::fromUtf8(view));
            fromBytes.push_back(blocks.fromUtf8(view));
            copied.push_back(blocks.copy(expected.back()));
        }
    }
    for (size_t at = 0; at < expected.size(); ++at) {
        const std::string &bytes = cases[at % cases.size()];
        SCOPED_TRACE(bytes.substr(0, 40));
        for (const QString *made : {&fromBytes[at], &copied[at]}) {
            ASSERT_EQ(*made, expected[at]);
            EXPECT_EQ(made->isNull(), expected[at].isNull());
            expectEndsInANullCharacter(*made);
            EXPECT_EQ(inBlock(*made), !made->isEmpty() && made->size() <= TextBlocks::kLongest);
        }
    }
}

// A text whose characters lie in a block is a QString like any other: changed while other texts
// hold the block, it is copied first and they read as before; changed while it holds the block's
// only count, it changes in place or moves out, and reads as the same change of a plain text.
TEST(TextBlocksTest, ATextInABlockChangesAsAPlainTextAndLeavesItsNeighboursAsTheyWere)
{
    const DirtyAllocations dirty;
    const QString tail(3000, QLatin1Char('+'));
    struct Change {
        const char *name;
        std::function<void(QString &)> apply;
    };
    const std::vector<Change> changes = {
        {"append", [](QString &t) { t.append(u"++"); }},
        {"append past the block", [&tail](QString &t) { t.append(tail); t.append(tail); }},
        {"prepend", [](QString &t) { t.prepend(u"<<"); }},
        {"insert at the front", [](QString &t) { t.insert(0, QLatin1Char('^')); }},
        {"insert inside", [](QString &t) { t.insert(3, u"--"); }},
        {"resize longer", [](QString &t) { t.resize(t.size() + 5, QLatin1Char('#')); }},
        {"resize shorter", [](QString &t) { t.resize(2); }},
        {"remove the front", [](QString &t) { t.remove(0, 2); }},
        {"squeeze", [](QString &t) { t.squeeze(); }},
        {"reserve", [](QString &t) { t.reserve(100); }},
        {"utf16", [](QString &t) { t.utf16(); }},
        {"write through data()", [](QString &t) { t.data()[0] = QLatin1Char('X'); }},
        {"replace", [](QString &t) { t.replace(QLatin1String("dd"), QLatin1String("DDDD")); }},
        {"clear", [](QString &t) { t.clear(); }},
    };
    // The text changed is the block's first (its characters at the block's head) or one inside it.
    const QString made[] = {QStringLiteral("first text"), QStringLiteral("middle text"), QStringLiteral("last text")};
    for (const Change &change : changes) {
        for (const int at : {0, 1}) {
            for (const bool othersHold : {true, false}) {
                SCOPED_TRACE(std::string(change.name) + (at ? ", inside" : ", at the head")
                             + (othersHold ? ", others hold the block" : ", the only holder"));
                auto blocks = std::make_unique<TextBlocks>();
                QString texts[3];
                for (int i = 0; i < 3; ++i)
                    texts[i] = blocks->copy(made[i]);
                QString &text = texts[at];
                const QString held = othersHold ? text : QString();
                ASSERT_TRUE(inBlock(text));
                if (!othersHold) {
                    blocks.reset();
                    for (int i = 0; i < 3; ++i) {
                        if (i != at)
                            texts[i] = QString();
                    }
                    ASSERT_EQ(countOn(text), 1);
                }
                QString plain = made[at];
                change.apply(plain);
                change.apply(text);
                EXPECT_EQ(text, plain);
                if (!text.isNull())
                    expectEndsInANullCharacter(text);
                if (othersHold) {
                    const QString next = blocks->fromUtf8("next");
                    EXPECT_EQ(text, plain);
                    for (int i = 0; i < 3; ++i) {
                        if (i == at)
                            continue;
                        EXPECT_EQ(texts[i], made[i]);
                        expectEndsInANullCharacter(texts[i]);
                    }
                    EXPECT_EQ(held, made[at]);
                    EXPECT_EQ(next, QStringLiteral("next"));
                    expectEndsInANullCharacter(held);
                    expectEndsInANullCharacter(next);
                }
                // A second change after the first, wherever the text now lies.
                change.apply(plain);
                change.apply(text);
                EXPECT_EQ(text, plain);
            }
        }
    }
}

// The last texts of a block reach its very end; a text changed there with the block's only count
// grows past the block as a plain text would.
TEST(TextBlocksTest, TextsAtABlocksEndReadWholeAndGrowPastIt)
{
    const DirtyAllocations dirty;
    for (const qsizetype length : {qsizetype(1), qsizetype(7), qsizetype(100), TextBlocks::kLongest}) {
        SCOPED_TRACE(length);
        auto blocks = std::make_unique<TextBlocks>();
        std::vector<QString> texts;
        std::vector<QString> expected;
        const void *first = nullptr;
        for (int at = 0;; ++at) {
            const QString plain = QString(length, QChar(u'a' + at % 26));
            QString made = blocks->copy(plain);
            ASSERT_TRUE(inBlock(made));
            const void *block = TextBlocks::blockAt(made.constData());
            if (!first)
                first = block;
            if (block != first)
                break;
            texts.push_back(made);
            expected.push_back(plain);
        }
        const QString &last = texts.back();
        const auto *lastEnd = reinterpret_cast<const char *>(last.constData() + last.size() + 1);
        // No room was left for one more text of the same length.
        EXPECT_LE(reinterpret_cast<const char *>(first) + TextBlocks::kBlockBytes - lastEnd,
                  qptrdiff((length + 1) * sizeof(char16_t)));
        EXPECT_LE(lastEnd, reinterpret_cast<const char *>(first) + TextBlocks::kBlockBytes);
        EXPECT_EQ(countOn(texts.front()), int(texts.size())) << "each text; the filler moved to the next block";
        for (size_t at = 0; at < texts.size(); ++at) {
            ASSERT_EQ(texts[at], expected[at]) << at;
            expectEndsInANullCharacter(texts[at]);
        }
        QString kept = texts.back();
        texts.clear();
        blocks.reset();
        ASSERT_EQ(countOn(kept), 1);
        kept.append(QString(length + 5000, QLatin1Char('!')));
        EXPECT_EQ(kept, expected.back() + QString(length + 5000, QLatin1Char('!')));
        expectEndsInANullCharacter(kept);
    }
}

// The heap in use: the C library's figure, or the address sanitizer's when its allocator serves.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

// Each text holds a count on its block: a block lives while any of its texts does, and goes with
// the last of them.
TEST(TextBlocksTest, ABlockLivesWhileAnyOfItsTextsDoesAndGoesWithTheLast)
{
    // Everything but the texts made before the heap is first read.
    constexpr int kTexts = 6000;
    std::vector<QByteArray> utf8;
    for (int at = 0; at < kTexts; ++at)
        utf8.push_back(QByteArray("text number ") + QByteArray::number(at));
    std::vector<QString> texts;
    texts.reserve(kTexts);
    const QString keptValue = QStringLiteral("text number 0");
    const qint64 before = heapInUse();
    // The heap is the process's: other threads' work stays under this, a block is four times it.
    constexpr qint64 kOthers = 8 * 1024;
    auto blocks = std::make_unique<TextBlocks>();
    for (const QByteArray &bytes : utf8)
        texts.push_back(blocks->fromUtf8(bytes));
    // Texts fill a block after another.
    qsizetype used = 1;
    for (size_t at = 1; at < texts.size(); ++at)
        used += TextBlocks::blockAt(texts[at].constData()) != TextBlocks::blockAt(texts[at - 1].constData());
    ASSERT_GE(used, 4);
    const void *firstBlock = TextBlocks::blockAt(texts.front().constData());
    int inFirst = 0;
    for (const QString &text : texts)
        inFirst += TextBlocks::blockAt(text.constData()) == firstBlock;
    EXPECT_EQ(countOn(texts.front()), inFirst) << "one count per text of the block";
    const void *lastBlock = TextBlocks::blockAt(texts.back().constData());
    const auto inLast = std::count_if(texts.begin(), texts.end(), [lastBlock](const QString &text) {
        return TextBlocks::blockAt(text.constData()) == lastBlock;
    });
    EXPECT_EQ(countOn(texts.back()), int(inLast) + 1) << "the block being filled: its texts and the filler";
    blocks.reset();
    // The heap held: the blocks and nothing per text.
    const qint64 heldWithBlocks = heapInUse() - before;
    EXPECT_LT(heldWithBlocks, qint64(used * (TextBlocks::kBlockBytes + 64)) + kOthers);

    // One text of the first block kept: that block alone stays.
    QString kept = texts.front();
    for (QString &text : texts)
        text = QString();
    EXPECT_EQ(countOn(kept), 1);
    const qint64 heldWithOne = heapInUse() - before;
    EXPECT_GT(heldWithOne, qint64(TextBlocks::kBlockBytes) - kOthers);
    EXPECT_LT(heldWithOne, qint64(TextBlocks::kBlockBytes) + kOthers);
    EXPECT_EQ(kept, keptValue);
    expectEndsInANullCharacter(kept);

    kept = QString();
    EXPECT_LT(heapInUse() - before, kOthers) << "the last block went with its last text";
}

} // namespace
} // namespace tabulon
