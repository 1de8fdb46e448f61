/*
 * Checks the form of random identifiers, six characters from a fixed alphabet, and that they do
 * not repeat. Seeded generators make two of the tests repeatable; the third uses the process's own
 * source and can rest only on odds.
 */
#include "utils/random.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

using namespace tabulon;

TEST(RandomIdTest, TenThousandIdentifiersAreDistinctAndDrawnFromTheWholeAlphabet)
{
    // Seeded, so that the claim is exact: among 10,000 draws of 63^6 identifiers a repeat is not
    // impossible, only rare.
    QRandomGenerator generator(20240305);
    const QString alphabet = QString::fromLatin1(RandomId::kAlphabet);
    QSet<QString> seen;
    QSet<QChar> used;
    for (int i = 0; i < 10000; ++i) {
        const QString id = RandomId::getRandomString(generator);
        ASSERT_EQ(id.size(), 6) << id.toStdString();
        for (QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
            used.insert(c);
        }
        ASSERT_FALSE(seen.contains(id)) << "duplicate " << id.toStdString() << " after " << i;
        seen.insert(id);
    }
    // 10,000 identifiers make 60,000 characters, about 950 for each of the 63, so a missing one
    // points to a draw that cannot reach the whole alphabet.
    EXPECT_EQ(used.size(), 63);
}

TEST(RandomIdTest, TheProcessGeneratorGivesWellFormedIdentifiers)
{
    const QString alphabet = QString::fromLatin1(RandomId::kAlphabet);
    QSet<QString> seen;
    // 100 identifiers form 4,950 pairs, against about 62.5 billion possible values.
    for (int i = 0; i < 100; ++i) {
        const QString id = RandomId::generate();
        ASSERT_EQ(id.size(), 6) << id.toStdString();
        for (QChar c : id)
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        seen.insert(id);
    }
    // A repeat among 100 draws has a chance below one in ten million.
    EXPECT_EQ(seen.size(), 100);
}

TEST(RandomIdTest, TheGivenGeneratorDecidesTheIdentifier)
{
    QRandomGenerator first(42);
    // A second generator with the same seed, since the first has moved on after its draw. Equal
    // results show that nothing else feeds the identifier.
    QRandomGenerator second(42);
    const QString id = RandomId::getRandomString(first);
    EXPECT_EQ(id.size(), 6);
    EXPECT_EQ(RandomId::getRandomString(second), id);
}
