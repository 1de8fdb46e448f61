// Reference labels, through the facade: label columns joined by blanks, references followed, cycles
// and missing rows written "#" and the key, and labels that end however long the chain.

#include "store/front/front_store_access.h"
#include "store/front/front_store_fixture.h"


using namespace tabulon;
using namespace tabulon::test;

namespace {

PersistentColumnDescriptor ref(const char *name, const char *sheet)
{
    return referenceTo(QString::fromUtf8(name), QString::fromUtf8(sheet), false);
}

MetaDatas labelsWorld()
{
    MetaDatas metadata;
    metadata.sheets.insert({"Plain", sheetWith({stored("ID"), stored("NAME")}, {})});
    metadata.sheets.insert({"Shapes", sheetWith({stored("ID"), stored("COLOUR"), stored("SHAPE")}, {"COLOUR", "SHAPE"})});
    metadata.sheets.insert({"A", sheetWith({stored("ID"), ref("B", "B")}, {"B"})});
    metadata.sheets.insert({"B", sheetWith({stored("ID"), ref("A", "A")}, {"A"})});
    metadata.sheets.insert({"Clients", sheetWith({stored("ID"), stored("NAME")}, {"NAME"})});
    metadata.sheets.insert({"Orders", sheetWith({stored("ID"), stored("TITLE"), ref("Client", "Clients"),
                                                 ref("Elsewhere", "Nowhere"), stored("AMOUNT", column_type::number())},
                                                {"TITLE", "Client", "Elsewhere", "AMOUNT"})});
    return metadata;
}

class ReferenceLabelsTest : public FrontStoreFixture {
protected:
    QString label(const char *sheet, const char *key)
    {
        return runTask(facade->getReferenceLabel(QString::fromUtf8(sheet), QString::fromUtf8(key)));
    }
};

} // namespace

TEST_F(ReferenceLabelsTest, LabelsJoinTheLabelColumnsAndFollowReferences)
{
    open(labelsWorld(), {{"Plain", {{"p1", "Ann"}}},
                         {"Shapes", {{"s1", "Red", "Box"}, {"s2", "", "Box"}, {"s3", "", ""}}},
                         {"A", {{"a1", "b1"}}},
                         {"B", {{"b1", "a1"}}},
                         {"Clients", {{"c1", "Ann"}}},
                         {"Orders",
                          {{"o1", "First", "c1", "", "1500.5"},
                           {"o2", "Lost", "zz", "", ""},
                           {"o3", "Far", "", "n1", "2"}}}});
    struct Case {
        const char *sheet;
        const char *key;
        const char *expected;
    };
    const Case cases[] = {
        {"Plain", "p1", "#p1"},              // no label columns
        {"Shapes", "s1", "Red Box"},         //
        {"Shapes", "s2", " Box"},            // an empty first piece keeps its blank
        {"Shapes", "s3", " "},               // two empty pieces give one blank
        {"A", "a1", "#a1"},                  // the cycle closes at a1
        {"B", "b1", "#b1"},                  //
        {"Orders", "o1", "First Ann  1500.5"},  // an empty reference is an empty piece
        {"Orders", "o2", "Lost #zz  "},      // a referenced row that does not exist
        {"Orders", "o3", "Far  #n1 2"},      // a referenced sheet the structure lacks
        {"Plain", "", ""},                   // an empty key
        {"Plain", "nobody", "-"},            // no row has the key
        {"Ghosts", "g1", "-"},               // a sheet the structure lacks
    };
    for (const Case &c : cases)
        EXPECT_EQ(label(c.sheet, c.key), QString::fromUtf8(c.expected)) << c.sheet << " " << c.key;
}

TEST_F(ReferenceLabelsTest, ASheetThatIsNotLoadedReadsAsADash)
{
    MetaDatas metadata = labelsWorld();
    metadata.sheets.insert({"Remote", sheetWith({stored("ID"), stored("NAME")}, {"NAME"})});
    metadata.sheets.insert({"Links", sheetWith({stored("ID"), ref("Target", "Remote")}, {"Target"})});
    // No local copy of "Remote", and the service is out of reach.
    open(metadata, {{"Links", {{"l1", "r1"}, {"l2", ""}}}}, {}, false);
    runTask(FrontStoreAccess::store(*facade)->getDatas(QStringLiteral("Links")));
    EXPECT_EQ(label("Remote", "r1"), QStringLiteral("-"));
    EXPECT_EQ(label("Links", "l1"), QStringLiteral("-"));
    EXPECT_EQ(label("Links", "l2"), QStringLiteral("#l2"));
    EXPECT_EQ(label("Remote", ""), QString());
}

TEST_F(ReferenceLabelsTest, LongChainsAndDoublingTreesEndPromptly)
{
    MetaDatas metadata;
    metadata.sheets.insert({"Chain", sheetWith({stored("ID"), ref("NEXT", "Chain")}, {"NEXT"})});
    metadata.sheets.insert({"People", sheetWith({stored("ID"), stored("NAME"), ref("FATHER", "People"),
                                                 ref("MOTHER", "People")},
                                                {"NAME", "FATHER", "MOTHER"})});
    constexpr int kChain = 100000;
    SheetMatrix chain;
    chain.reserve(kChain);
    for (int i = 0; i < kChain; ++i)
        chain.append({QStringLiteral("n%1").arg(i), i + 1 < kChain ? QStringLiteral("n%1").arg(i + 1) : QString()});
    // Every person at level L has the father and the mother of level L + 1: a label that follows
    // both would double at every level.
    constexpr int kLevels = 30;
    SheetMatrix people;
    for (int level = 0; level < kLevels; ++level) {
        const QString father = level + 1 < kLevels ? QStringLiteral("f%1").arg(level + 1) : QString();
        const QString mother = level + 1 < kLevels ? QStringLiteral("m%1").arg(level + 1) : QString();
        people.append({QStringLiteral("f%1").arg(level), QStringLiteral("F"), father, mother});
        people.append({QStringLiteral("m%1").arg(level), QStringLiteral("M"), father, mother});
    }
    open(metadata, {{"Chain", chain}, {"People", people}});

    // The label stops following at its 1000th row, which reads as a cycle would.
    EXPECT_EQ(label("Chain", "n0"), QStringLiteral("#n1000"));
    EXPECT_EQ(label("Chain", "n99999"), QStringLiteral("#n99999"));
    const QString tree = label("People", "f0");
    EXPECT_TRUE(tree.startsWith(QStringLiteral("F F F F")));
    EXPECT_LT(tree.size(), 20000);
    // Both labels were cut by the budget: without it this takes hours, past the run's limit.
    EXPECT_EQ(logLinesWith(QStringLiteral("cut after 1000 rows")), 2);
}

// A sheet's texts read from its copy lie side by side in shared blocks; a label joined from them
// must take the room of its own characters, not the block's up to them (kilobytes a label, and a
// list holds one per referenced row).
TEST_F(ReferenceLabelsTest, AJoinedLabelTakesTheRoomOfItsOwnCharacters)
{
    MetaDatas metadata;
    metadata.sheets.insert({"Shapes", sheetWith({stored("ID"), stored("COLOUR"), stored("SHAPE")}, {"COLOUR", "SHAPE"})});
    metadata.sheets.insert({"Cards", sheetWith({stored("ID"), ref("Shape", "Shapes"), stored("SUIT")}, {"Shape", "SUIT"})});
    constexpr int kShapes = 1500;
    SheetMatrix shapes;
    for (int i = 0; i < kShapes; ++i)
        shapes.append({QStringLiteral("s%1").arg(i), QStringLiteral("Colour %1").arg(i), QStringLiteral("Shape %1").arg(i)});
    open(metadata, {{"Shapes", shapes}, {"Cards", {{"k1", "s1499", "Hearts"}, {"k2", "s0", ""}}}});
    // Rows at the start of the copy, in its middle and at its end, and a label joined from another.
    const struct {
        const char *sheet;
        const char *key;
        const char *expected;
    } cases[] = {
        {"Shapes", "s0", "Colour 0 Shape 0"},
        {"Shapes", "s700", "Colour 700 Shape 700"},
        {"Shapes", "s1499", "Colour 1499 Shape 1499"},
        {"Cards", "k1", "Colour 1499 Shape 1499 Hearts"},
        {"Cards", "k2", "Colour 0 Shape 0 "},
    };
    for (const auto &c : cases) {
        const QString text = label(c.sheet, c.key);
        EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.key;
        EXPECT_LE(text.capacity(), text.size() + 8) << c.key;
    }
}
