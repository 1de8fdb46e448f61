#include "model/text_word.h"

#include "support/qstring_printer.h"

#include "utils/text_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tabulon;

namespace {

int countOn(const QString &text)
{
    const auto *d = text.data_ptr().d;
    return d ? d->ref_.loadRelaxed() : 0;
}

// Every form of text goes into a word and comes back on the same characters with the same size;
// the word's copies and releases keep the data's count; the forms that fit a word take the text's
// data (no QString of the word's own), the others keep a QString.
TEST(TextWordTest, EveryFormOfTextComesBackOnItsCharactersAndKeepsItsCount)
{
    auto blocks = std::make_unique<TextBlocks>();
    const QString inBlock = blocks->fromUtf8("Ann in a block");
    const QString nonLatinInBlock = blocks->fromUtf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x99\x82");
    const QString longestInBlock = blocks->copy(QString(TextBlocks::kLongest, QLatin1Char('l')));
    // The last text a block takes: its null character at the block's last character.
    QString atBlockEnd;
    for (const void *first = TextBlocks::blockAt(inBlock.constData());;) {
        QString next = blocks->copy(QStringLiteral("filler text"));
        if (TextBlocks::blockAt(next.constData()) != first)
            break;
        atBlockEnd = next;
    }
    QString alone = TextBlocks().copy(QStringLiteral("its block's only text"));
    ASSERT_EQ(countOn(alone), 1);
    blocks.reset();
    QString offset = QStringLiteral("xxAnn").toUpper();
    offset.remove(0, 2); // past its data's head, outside any shared block
    struct Case {
        const char *name;
        QString text;
        bool compact;
    };
    const std::vector<Case> cases = {
        {"null text", QString(), false},
        {"literal", QStringLiteral("TRUE"), true},
        {"allocated", QString::fromUtf8("Ann"), true},
        {"past its data's head", offset, TextBlocks::holds(offset.data_ptr().d, offset.constData())},
        {"in a block", inBlock, true},
        {"non-Latin in a block", nonLatinInBlock, true},
        {"longest in a block", longestInBlock, true},
        {"at a block's end", atBlockEnd, true},
        {"a block's only text", alone, true},
        {"of 32,767 characters", QString(32767, QLatin1Char('a')), true},
        {"of 32,768 characters", QString(32768, QLatin1Char('b')), false},
        {"of 70,000 characters", QString(70000, QLatin1Char('c')), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString &source = c.text;
        const int count = countOn(source);
        const bool counted = source.data_ptr().d != nullptr;

        QString taken = source;
        const TextWord::Word compact = TextWord::take(taken);
        EXPECT_EQ(compact != 0, c.compact);
        if (compact) {
            EXPECT_TRUE(taken.isNull()) << "the word took the text's data";
            EXPECT_EQ(countOn(source), count + (counted ? 1 : 0));
            TextWord::release(compact);
        } else {
            EXPECT_EQ(taken.constData(), source.constData()) << "left as it was";
        }
        taken = QString();
        EXPECT_EQ(countOn(source), count);

        const TextWord::Word word = TextWord::of(source);
        EXPECT_EQ(TextWord::isNull(word), source.isNull());
        EXPECT_EQ(TextWord::size(word), source.size());
        EXPECT_EQ(countOn(source), count + (counted ? 1 : 0));
        const TextWord::Word second = TextWord::copy(word);
        EXPECT_EQ(countOn(source), count + (counted ? 2 : 0));
        {
            QString lent;
            TextWord::lend(second, lent.data_ptr());
            EXPECT_EQ(lent, source);
            EXPECT_EQ(lent.isNull(), source.isNull());
            EXPECT_EQ(lent.constData(), source.constData());
            EXPECT_EQ(lent.data_ptr().d, source.data_ptr().d);
            EXPECT_EQ(countOn(source), count + (counted ? 2 : 0)) << "a lent text takes no count";
            // Forgotten, not released.
            lent.data_ptr().d = nullptr;
            lent.data_ptr().ptr = nullptr;
            lent.data_ptr().size = 0;
        }
        {
            const QString read = TextWord::toString(word);
            EXPECT_EQ(read, source);
            EXPECT_EQ(read.constData(), source.constData());
            EXPECT_EQ(countOn(source), count + (counted ? 3 : 0));
        }
        TextWord::release(second);
        EXPECT_EQ(countOn(source), count + (counted ? 1 : 0));
        TextWord::release(word);
        EXPECT_EQ(countOn(source), count);
    }
}

// A word holds the only count on a block once every other text of it went: the block stays
// readable through the word and goes with it.
TEST(TextWordTest, AWordKeepsItsBlockAfterEveryOtherTextOfIt)
{
    auto blocks = std::make_unique<TextBlocks>();
    QString first = blocks->fromUtf8("first");
    TextWord::Word word = TextWord::of(blocks->fromUtf8("kept by the word"));
    QString last = blocks->fromUtf8("last");
    blocks.reset();
    first = QString();
    last = QString();
    const QString read = TextWord::toString(word);
    EXPECT_EQ(read, QStringLiteral("kept by the word"));
    EXPECT_EQ(countOn(read), 2) << "the word and the read";
    EXPECT_EQ(read.constData()[read.size()], QChar(u'\0'));
    TextWord::release(word);
    EXPECT_EQ(countOn(read), 1);
}

} // namespace
