#include "utils/random.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

using namespace tabulon;

TEST(RandomIdTest, AlphabetHasSixtyThreeDistinctCharacters)
{
    const QString alphabet = QString::fromLatin1(RandomId::kAlphabet);
    EXPECT_EQ(alphabet.size(), 63);
    EXPECT_EQ(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 63);
    EXPECT_TRUE(alphabet.startsWith(QStringLiteral("AaBb")));
    EXPECT_TRUE(alphabet.endsWith(QStringLiteral("Zz1234567890_")));
}

TEST(RandomIdTest, TenThousandIdentifiersInATightLoopAreDistinctAndWellFormed)
{
    const QString alphabet = QString::fromLatin1(RandomId::kAlphabet);
    QSet<QString> seen;
    QSet<QChar> used;
    for (int i = 0; i < 10000; ++i) {
        const QString id = RandomId::generate();
        ASSERT_EQ(id.size(), 6) << id.toStdString();
        for (QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
            used.insert(c);
        }
        ASSERT_FALSE(seen.contains(id)) << "duplicate " << id.toStdString() << " after " << i;
        seen.insert(id);
    }
    // 60,000 uniform draws leave no character of 63 unused.
    EXPECT_EQ(used.size(), 63);
}

TEST(RandomIdTest, TheGivenGeneratorDecidesTheIdentifier)
{
    QRandomGenerator first(42);
    QRandomGenerator second(42);
    const QString id = RandomId::getRandomString(first);
    EXPECT_EQ(id.size(), 6);
    EXPECT_EQ(RandomId::getRandomString(second), id);
}
