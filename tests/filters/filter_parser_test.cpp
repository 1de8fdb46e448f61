/*
 * Checks how expression texts become trees, which texts are refused, and how the cache hands out
 * parsed trees. The tree tests compare the output of describe() with a written form, so precedence
 * and grouping show in the expected text. Three endings are kept apart: a syntax failure is
 * returned in the ParseResult, an unknown function is thrown by the parse itself, and a missing
 * operand or wrong argument count becomes an error node that raises when evaluated. The cache
 * tests share static state and therefore clear it first.
 */
#include "filters/filter_parser.h"

#include "filters/expression_cache.h"
#include "filters/expression_test_support.h"
#include "model/filter_exceptions.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// An expression and the form that describe() must give for its tree.
struct TreeCase {
    const char *text;
    const char *tree;
};

class ParsedTreeTest : public testing::TestWithParam<TreeCase> {};

// Runs once per TreeCase of the suites below. An exception from the parse fails the case, since
// describe() expects a tree.
TEST_P(ParsedTreeTest, ReadsTheTextAsTheGrammarDoes)
{
    EXPECT_EQ(describe(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().tree));
}

// AND and OR share one level and group from the left, so "A = 1 OR B = 2 AND C = 3" has AND at the
// top with the OR as its left operand. NOT takes in a whole comparison but stops before AND, while
// a minus sign applies before a product. The comma is a left-grouping operator too, so three
// arguments are a pair whose left side is a pair.
INSTANTIATE_TEST_SUITE_P(
    PrecedenceAndAssociativity, ParsedTreeTest,
    testing::Values(TreeCase{"1 + 2*3", "+(1, *(2, 3))"}, TreeCase{"10-2-3", "-(-(10, 2), 3)"},
                    TreeCase{"8/4*2", "*(/(8, 4), 2)"}, TreeCase{"-2*3", "*(Negate(2), 3)"},
                    TreeCase{"- -5", "Negate(Negate(5))"}, TreeCase{"1 - - 2", "-(1, Negate(2))"},
                    TreeCase{"A = 1 OR B = 2 AND C = 3", "AND(OR(=(A, 1), =(B, 2)), =(C, 3))"},
                    TreeCase{"A + 1 < B * 2", "<(+(A, 1), *(B, 2))"}, TreeCase{"1 < 2 < 3", "<(<(1, 2), 3)"},
                    TreeCase{"NOT A = B", "Not(=(A, B))"}, TreeCase{"NOT NOT A", "Not(Not(A))"},
                    TreeCase{"NOT A AND B", "AND(Not(A), B)"},
                    TreeCase{"IF(A > 1 AND B, 1, 2)", "If(,(,(AND(>(A, 1), B), 1), 2))"},
                    TreeCase{"1, 2, 3", ",(,(1, 2), 3)"}, TreeCase{"(1 + 2) * 3", "*(+(1, 2), 3)"},
                    TreeCase{"A <> B", "<>(A, B)"}, TreeCase{"A >= B", ">=(A, B)"}, TreeCase{"A <= B", "<=(A, B)"},
                    TreeCase{"A > B", ">(A, B)"}, TreeCase{"A < B", "<(A, B)"}));

// Operator words are recognised without a space or other boundary after them. In "X = 1 ANDY = 2"
// the text splits into AND and Y, and NOTES at the start becomes NOT applied to ES. Where an
// operator cannot stand, the word is read as a name, as NOTES after "=" and ORDER after OR. NOT(
// after "=" is read as a call and gives an error node.
INSTANTIATE_TEST_SUITE_P(
    OperatorWordsWithoutBoundary, ParsedTreeTest,
    testing::Values(TreeCase{"X = 1 ANDY = 2", "AND(=(X, 1), =(Y, 2))"}, TreeCase{"1ORB", "OR(1, B)"},
                    TreeCase{"NOTES = 'x'", "Not(=(ES, 'x'))"}, TreeCase{"A = NOTES", "=(A, NOTES)"},
                    TreeCase{"A OR ORDER = 2", "OR(A, =(ORDER, 2))"}, TreeCase{"NOT(1)", "Not(1)"},
                    TreeCase{"A = NOT(1)", "=(A, Error[Missing operand for operator 'NOT'])"}));

// Literals keep their spelling, so "12.50" is not shortened, and a string without its closing
// quote is accepted. Spaces inside a bracketed reference are dropped: 'CLIENT REF' becomes
// 'CLIENTREF'.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParsedTreeTest,
    testing::Values(TreeCase{"NOW()", "NOW()"}, TreeCase{"NOW( )", "NOW()"}, TreeCase{"TRUE", "TRUE"},
                    TreeCase{"SUM (#X.Y)", "Sum(#X.Y)"}, TreeCase{"'abc", "'abc"}, TreeCase{"\"a b\"", "\"a b\""},
                    TreeCase{"'say \"hi\"'", "'say \"hi\"'"}, TreeCase{"1e5", "1e5"}, TreeCase{"2.5E-3", "2.5E-3"},
                    TreeCase{"12.50", "12.50"}, TreeCase{"#ORDER['CLIENT REF'].AMOUNT", "#ORDER['CLIENTREF'].AMOUNT"},
                    TreeCase{"#ORDER#CLIENT.NAME", "#ORDER#CLIENT.NAME"}, TreeCase{"_A.b#C['x'].", "_A.b#C['x']."},
                    TreeCase{".A", ".A"}, TreeCase{" \t\r\n A \n", "A"}, TreeCase{"CURRENT('C')", "Current('C')"},
                    TreeCase{"COUNTDISTINCT(#O.X, #O.Y = 1)", "CountDistinct(,(#O.X, =(#O.Y, 1)))"}));

// These texts do parse. The mistake is held in an error node, which may be one operand of a larger
// tree, as in "(A +) * 2". A dangling operator takes in the whole list before it, so "A, B +"
// becomes a single error. In "A + -" the last operator is the one named.
INSTANTIATE_TEST_SUITE_P(
    MalformedCallsAndDanglingOperators, ParsedTreeTest,
    testing::Values(TreeCase{"(A +) * 2", "*(Error[Missing operand for operator '+'], 2)"},
                    TreeCase{"A, B +", "Error[Missing operand for operator '+']"},
                    TreeCase{"A + -", "Error[Missing operand for operator '-']"},
                    TreeCase{"A AND", "Error[Missing operand for operator 'AND']"},
                    TreeCase{"A =", "Error[Missing operand for operator '=']"},
                    TreeCase{"ABS()", "Error[Wrong number of parameters in ABS function]"},
                    TreeCase{"NOW(1)", "Error[Wrong number of parameters in NOW function]"},
                    TreeCase{"AND(1, 2)", "Error[Missing operand for operator 'AND']"},
                    TreeCase{"NEGATE()", "Error[Missing operand for operator 'NEGATE']"}));

// Texts for which the parser must give no tree at all, not even one with an error node.
class SyntaxFailureTest : public testing::TestWithParam<const char *> {};

TEST_P(SyntaxFailureTest, IsAFailureNotATree)
{
    // Both entry points are checked: parse() reports the failure in its result, and parseOrThrow()
    // turns it into a ParserException.
    const ParseResult result = filterParser().parse(QString::fromUtf8(GetParam()));
    EXPECT_FALSE(result.isSuccess());
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_THROW(filterParser().parseOrThrow(QString::fromUtf8(GetParam())), ParserException);
}

// Near misses of texts that do parse. "NOW ()" fails although "NOW( )" is accepted, "A ," fails
// although "A +" gives an error node, and lower-case "or" is not an operator. A number needs
// digits on both sides of its point.
INSTANTIATE_TEST_SUITE_P(Texts, SyntaxFailureTest,
                         testing::Values("", "   ", "1.", ".5", "+ A", "NOW ()", "1 2", "A B", "'a'b'", "(A", "A)",
                                         "NOT", "a or b", "#", "1e", "1 ()", "NOT - ", "A = = B", "#A['']",
                                         "A ,", "\xC3\xA9t\xC3\xA9"));

TEST(FilterParserTest, ReportsWhereTrailingTextStarts)
{
    const ParseResult result = filterParser().parse(QStringLiteral("1 2"));
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->message, QStringLiteral("end of input expected"));
    // Positions count from 0 and skip the space: the "1" is at 0, the space at 1 and the
    // unexpected "2" at 2.
    EXPECT_EQ(result.failure->position, 2);
}

TEST(FilterParserTest, UnknownFunctionRaisesFromTheParseEvenInABranchThatFailsLater)
{
    // "ABS(FOO(1)" also lacks a closing bracket, yet the unknown function wins over the syntax
    // failure. Names are matched by exact case, so "abs" is unknown, and CURRENT without an
    // argument counts as unknown as well.
    for (const char *text : {"FOO(1)", "FOO()", "ABS(FOO(1)", "FOO() +", "CURRENT()", "abs(1)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(filterParser().parse(QString::fromUtf8(text)), FilterUnknownFunctionException);
    }
    // The loop has already shown that this text throws. This part checks that the exception names
    // FOO and not the known function around it.
    try {
        filterParser().parse(QStringLiteral("ABS(FOO(1)"));
    } catch (const FilterUnknownFunctionException &e) {
        EXPECT_EQ(e.functionName(), QStringLiteral("FOO"));
    }
}

TEST(FilterParserTest, DanglingOperatorAppliesToTheWholeListBeforeIt)
{
    // Around Parameter(1, 2): ABS sees one argument and evaluates the error node.
    EXPECT_THROW(evaluate(QStringLiteral("ABS(1, 2 +)")), MissingOperandException);
    // A list of two reaches ABS when the operator is not dangling, and fails its type check.
    EXPECT_THROW(evaluate(QStringLiteral("ABS(1, 2)")), WrongTypeParameter);
    // The error node is an operand of the product here, and its exception passes through the
    // multiplication unchanged.
    EXPECT_THROW(evaluate(QStringLiteral("(A +) * 2")), MissingOperandException);
}

// Joins count copies of a piece; a count of 0 gives an empty text.
std::string repeated(const std::string &piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The bound is inclusive: exactly kMaxNesting levels parse and one more does not. Brackets, calls
// and prefix operators are tested separately, since each can nest without the others.
TEST(FilterParserTest, NestingPastTheBoundIsASyntaxFailure)
{
    const int bound = FilterParser::kMaxNesting;
    // Reduces the result to a yes or no. An exception from the parse is not caught, so an unknown
    // function would fail the test and not pass as a refusal.
    const auto parses = [](const std::string &text) { return filterParser().parse(QString::fromStdString(text)).isSuccess(); };
    EXPECT_TRUE(parses(repeated("(", bound) + "1" + repeated(")", bound)));
    EXPECT_FALSE(parses(repeated("(", bound + 1) + "1" + repeated(")", bound + 1)));
    EXPECT_TRUE(parses(repeated("ABS(", bound) + "1" + repeated(")", bound)));
    EXPECT_FALSE(parses(repeated("ABS(", bound + 1) + "1" + repeated(")", bound + 1)));
    EXPECT_TRUE(parses(repeated("NOT ", bound) + "A"));
    EXPECT_FALSE(parses(repeated("NOT ", bound + 1) + "A"));
    EXPECT_FALSE(parses(repeated("-", bound + 1) + "1"));
    // Far past the bound, unclosed: fails fast, without exhausting the stack.
    EXPECT_FALSE(parses(repeated("(", 200000)));
    // A is not a known function, but these calls are never closed, and the expected ending is a
    // plain failure without an exception.
    EXPECT_FALSE(parses(repeated("A(", 100000)));
    EXPECT_FALSE(parses(repeated("-", 200000) + "1"));
}

// A chain has no nested brackets, but left grouping makes its tree one level deeper per operator,
// so it needs a bound of its own. Evaluating 1 followed by 1000 additions of 1 gives 1001.
TEST(FilterParserTest, LongOperatorChainsAreBoundedByTreeDepth)
{
    const std::string within = "1" + repeated(" + 1", 1000);
    const std::shared_ptr<Expression> tree = filterParser().parseOrThrow(QString::fromStdString(within));
    Variables variables;
    EXPECT_EQ(tree->eval(variables), TypedValue::fromInteger(1001));
    const std::string beyond = "1" + repeated(" + 1", FilterParser::kMaxTreeDepth);
    const ParseResult result = filterParser().parse(QString::fromStdString(beyond));
    ASSERT_FALSE(result.isSuccess());
    // The message shows that the depth bound stopped the parse and not some other syntax failure.
    EXPECT_EQ(result.failure->message, QStringLiteral("expression nested too deeply"));
}

// A lease lends a tree for as long as it lives. The test follows one text through being lent,
// returned and lent again, and then repeats two texts that cannot be parsed.
TEST(ExpressionCacheTest, ReusesTreesAndRaisesTheSameParseErrorAgain)
{
    ExpressionCache::clear();
    const QString text = QStringLiteral("A + 1");
    // Kept to compare addresses after the first lease has ended, and never dereferenced.
    Expression *first = nullptr;
    {
        const ExpressionCache::Lease lease = ExpressionCache::acquire(text);
        first = &lease.tree();
    }
    {
        const ExpressionCache::Lease lease = ExpressionCache::acquire(text);
        // The first lease ended with its block, so the same tree is lent again.
        EXPECT_EQ(&lease.tree(), first);
        // While lent, the same text gets a tree of its own.
        const ExpressionCache::Lease nested = ExpressionCache::acquire(text);
        EXPECT_NE(&nested.tree(), first);
    }
    // Comparing two exception_ptr values tells whether they refer to the same exception object,
    // which shows that the second request did not produce a new error.
    std::exception_ptr firstError;
    std::exception_ptr secondError;
    try {
        ExpressionCache::acquire(QStringLiteral("1 +* 2"));
    } catch (const ParserException &) {
        firstError = std::current_exception();
    }
    try {
        ExpressionCache::acquire(QStringLiteral("1 +* 2"));
    } catch (const ParserException &) {
        secondError = std::current_exception();
    }
    // Two null pointers would also compare equal, so the first must be known to hold an exception.
    ASSERT_TRUE(firstError);
    EXPECT_EQ(firstError, secondError);
    EXPECT_THROW(ExpressionCache::acquire(QStringLiteral("FOO()")), FilterUnknownFunctionException);
    EXPECT_THROW(ExpressionCache::acquire(QStringLiteral("FOO()")), FilterUnknownFunctionException);
    // One entry per text: "A + 1", "1 +* 2" and "FOO()". Texts that raise are counted, and the
    // extra tree lent to the nested lease adds no entry.
    EXPECT_EQ(ExpressionCache::size(), 3);
}

// The loop includes kCapacity itself, so it requests one distinct text more than the cache holds.
// With a capacity of 3 the texts would be 0 to 3, and the request for "3" would empty the cache
// and leave itself as the single entry.
TEST(ExpressionCacheTest, StartsAfreshPastItsCapacity)
{
    ExpressionCache::clear();
    for (int i = 0; i <= ExpressionCache::kCapacity; ++i)
        ExpressionCache::acquire(QString::number(i));
    EXPECT_EQ(ExpressionCache::size(), 1);
}

// toString() is a debugging form and not the one describe() prints. Some kinds show their content
// in braces, while comparisons and lists show just the kind, so "A = B" gives no operands.
TEST(ExpressionTextTest, DebugTextsNameTheKinds)
{
    EXPECT_EQ(parseTree(QStringLiteral("12"))->toString(), QStringLiteral("Value{12}"));
    EXPECT_EQ(parseTree(QStringLiteral("A"))->toString(), QStringLiteral("Variable{A}"));
    EXPECT_EQ(parseTree(QStringLiteral("A AND B"))->toString(), QStringLiteral("Binary{AND}"));
    EXPECT_EQ(parseTree(QStringLiteral("NOT A"))->toString(), QStringLiteral("Not{Variable{A}}"));
    EXPECT_EQ(parseTree(QStringLiteral("SUM(#A.B)"))->toString(), QStringLiteral("Sum{Variable{#A.B}}"));
    EXPECT_EQ(parseTree(QStringLiteral("A = B"))->toString(), QStringLiteral("EqualsBinary"));
    EXPECT_EQ(parseTree(QStringLiteral("A, B"))->toString(), QStringLiteral("Parameter"));
}

} // namespace
