// The single-cell text forms of actions, unique constraints and reference-constraint exemptions.

#include "model/action_descriptor.h"
#include "model/reference_constraint_exception.h"
#include "model/unique_constraint.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

// Lets the case tables hold plain char literals, which are decoded as UTF-8 at the point of
// comparison.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One row of the action table. In a row without a type the column is a filler, since the test
// returns before comparing it.
struct ActionCase {
    const char *text;
    std::optional<ActionType> type; // none: the text does not decode
    const char *column;
};

class ActionCodecTest : public ::testing::TestWithParam<ActionCase> { };

} // namespace

TEST_P(ActionCodecTest, DecodesAndEncodesBack)
{
    const ActionCase &c = GetParam();
    const std::optional<ActionDescriptor> action = ActionDescriptor::tryDecode(text(c.text));
    // Has to be an ASSERT: it stops the test before either optional is dereferenced when only one
    // of them holds a value. When both are empty, the rejection was expected and the test ends
    // there.
    ASSERT_EQ(action.has_value(), c.type.has_value());
    if (!action)
        return;
    EXPECT_EQ(action->type, *c.type);
    EXPECT_EQ(action->column, text(c.column));
    // Encoding must give back the input exactly, so decoding may not trim or normalize anything.
    EXPECT_EQ(action->encode(), text(c.text));
}

// The first ":" is the separator, so "sms:Tel: home" splits into the name "sms" and the column
// "Tel: home". Both sides must be non-empty, but a single space counts as a column. A leading
// space belongs to the name, and " sms" matches no type.
INSTANTIATE_TEST_SUITE_P(Actions, ActionCodecTest,
    ::testing::Values(ActionCase{"phoneCall:Phone", ActionType::phoneCall, "Phone"},
        ActionCase{"email:E-mail", ActionType::email, "E-mail"}, ActionCase{"sms:Mobile", ActionType::sms, "Mobile"},
        ActionCase{"mapAddress:Address", ActionType::mapAddress, "Address"},
        ActionCase{"sms:Tel: home", ActionType::sms, "Tel: home"}, // the rest is the column
        ActionCase{"sms:a:", ActionType::sms, "a:"}, ActionCase{"sms: ", ActionType::sms, " "},
        ActionCase{":Phone", std::nullopt, ""}, // ":" first
        ActionCase{"sms:", std::nullopt, ""}, // only ":" last
        ActionCase{"sms", std::nullopt, ""}, // no ":"
        ActionCase{"", std::nullopt, ""}, //
        ActionCase{"Sms:Mobile", std::nullopt, ""}, // names are case-sensitive
        ActionCase{"call:Phone", std::nullopt, ""}, // unknown type
        ActionCase{" sms:Mobile", std::nullopt, ""}));

TEST(ActionTypeTest, NamesAreTheEnumerationsOwnWords)
{
    EXPECT_EQ(actionTypeName(ActionType::phoneCall), QStringLiteral("phoneCall"));
    EXPECT_EQ(actionTypeName(ActionType::mapAddress), QStringLiteral("mapAddress"));
    EXPECT_EQ(actionTypeFromName(u"email"), ActionType::email);
    EXPECT_EQ(actionTypeFromName(u"EMAIL"), std::nullopt);
}

// Empty pieces are dropped: "++Code++Year+" splits into six pieces, of which only "Code" and
// "Year" remain. If nothing remains, the text does not decode at all, so no constraint without
// columns comes out of it.
TEST(UniqueConstraintCodecTest, DecodesTheNamesBetweenPlusSigns)
{
    struct Case {
        const char *text;
        std::optional<QStringList> columns;
    };
    const Case cases[] = {
        {"Code", QStringList{QStringLiteral("Code")}},
        {"Code+Year", QStringList{QStringLiteral("Code"), QStringLiteral("Year")}},
        {"++Code++Year+", QStringList{QStringLiteral("Code"), QStringLiteral("Year")}},
        {" Code + Year", QStringList{QStringLiteral(" Code "), QStringLiteral(" Year")}}, // no trimming
        {"+", std::nullopt},
        {"+++", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<UniqueConstraint> constraint = UniqueConstraint::tryDecode(text(c.text));
        // The text is streamed into the failure message because all rows share one test and the
        // values alone would not tell which row failed.
        ASSERT_EQ(constraint.has_value(), c.columns.has_value()) << c.text;
        if (constraint) {
            EXPECT_EQ(constraint->columns, *c.columns) << c.text;
        }
    }
    // The parentheses around the constraint keep the macro from splitting its argument at the
    // comma between the two names, as braces do not protect commas from the preprocessor.
    EXPECT_EQ(
        (UniqueConstraint{{QStringLiteral("Code"), QStringLiteral("Year")}}).encode(), QStringLiteral("Code+Year"));
}

// The parts are kind, columns, level and label, and only the first three ":" separate them. In
// "leaf:Client:::" the level is therefore empty and the fourth colon is the label. The label part
// may be left out, as in "disablePair:A:Lvl", but two parts are too few.
TEST(ReferenceConstraintExceptionCodecTest, DecodesEachPartAndEncodesTheCanonicalForm)
{
    // Input and encoded text are separate fields because several spellings lead to one value:
    // "excludeEdge" is read as leaf and written as "leaf", a leaf loses its level, and surplus "+"
    // signs disappear. In rows that do not decode, the fields after the flag are fillers.
    struct Case {
        const char *text;
        bool decodes;
        RefExceptionKind kind;
        QStringList columns;
        std::optional<QString> level;
        const char *label;
        const char *encoded; // the text form of the decoded value
    };
    const Case cases[] = {
        {"leaf:Client:::", true, RefExceptionKind::leaf, {QStringLiteral("Client")}, std::nullopt, ":",
            "leaf:Client:::"},
        {"leaf:Client::", true, RefExceptionKind::leaf, {QStringLiteral("Client")}, std::nullopt, "", "leaf:Client::"},
        {"excludeEdge:Client::", true, RefExceptionKind::leaf, {QStringLiteral("Client")}, std::nullopt, "",
            "leaf:Client::"},
        {"leaf:Client:Orders:why", true, RefExceptionKind::leaf, {QStringLiteral("Client")}, std::nullopt, "why",
            "leaf:Client::why"},
        {"pinLevel:Client+Site:Clients:keep them", true, RefExceptionKind::pinLevel,
            {QStringLiteral("Client"), QStringLiteral("Site")}, QStringLiteral("Clients"), "keep them",
            "pinLevel:Client+Site:Clients:keep them"},
        {"disablePair:+A++B+::note: with: colons", true, RefExceptionKind::disablePair,
            {QStringLiteral("A"), QStringLiteral("B")}, std::nullopt, "note: with: colons",
            "disablePair:A+B::note: with: colons"},
        {"disablePair:A:Lvl", true, RefExceptionKind::disablePair, {QStringLiteral("A")}, QStringLiteral("Lvl"), "",
            "disablePair:A:Lvl:"},
        {"pinLevel:+++::", false, {}, {}, {}, "", ""}, // no column left
        {"pinLevel:A", false, {}, {}, {}, "", ""}, // two parts
        {"Leaf:A::", false, {}, {}, {}, "", ""}, // names are case-sensitive
        {"edge:A::", false, {}, {}, {}, "", ""}, // unknown kind
        {"", false, {}, {}, {}, "", ""},
    };
    for (const Case &c : cases) {
        const std::optional<ReferenceConstraintException> exemption
            = ReferenceConstraintException::tryDecode(text(c.text));
        ASSERT_EQ(exemption.has_value(), c.decodes) << c.text;
        // Moves on to the next row instead of returning, so that a rejected text does not end the
        // loop early.
        if (!exemption)
            continue;
        EXPECT_EQ(exemption->kind, c.kind) << c.text;
        EXPECT_EQ(exemption->columns, c.columns) << c.text;
        // An empty level part must come back as nullopt, not as an empty string; the optional
        // comparison keeps the two apart.
        EXPECT_EQ(exemption->level, c.level) << c.text;
        EXPECT_EQ(exemption->label, text(c.label)) << c.text;
        EXPECT_EQ(exemption->encode(), text(c.encoded)) << c.text;
        // The canonical form reads back to the same value.
        EXPECT_EQ(ReferenceConstraintException::tryDecode(exemption->encode()), exemption) << c.text;
    }
}

// These are the names that encode() writes in the table above, so changing one also changes the
// stored text form.
TEST(ReferenceConstraintExceptionCodecTest, KindNamesFollowTheEnumeration)
{
    EXPECT_EQ(refExceptionKindName(RefExceptionKind::leaf), QStringLiteral("leaf"));
    EXPECT_EQ(refExceptionKindName(RefExceptionKind::disablePair), QStringLiteral("disablePair"));
    EXPECT_EQ(refExceptionKindName(RefExceptionKind::pinLevel), QStringLiteral("pinLevel"));
}
