// Random and mutated expressions through the parser and the evaluator: every text must end in a
// tree, a syntax failure or one of the language's errors, never in a crash.

#include "filters/expression_cache.h"
#include "filters/expression_test_support.h"
#include "model/parser_error_translation.h"

#include <gtest/gtest.h>


#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {


// Starting texts for mutated(), which also splices them into one another. They mix sound
// expressions with ones that end in a syntax failure ("1 2" style mistakes such as a lone bracket
// are left to the edits), an error node such as "(A +) * 2", or an evaluation error. Adding or
// removing an entry changes the range of the picks, and so the texts that a fixed seed yields.
const char *const kCorpus[] = {
    "1 + 2*3", "A = 1 OR B = 2 AND C = 3", "IF(A > 1 AND B, 1, 2)", "NOTES = 'x'", "X = 1 ANDY = 2", "1ORB",
    "SUM(#ORDER.AMOUNT, #ORDER.STATUS = 'PAID')", "COUNT(#ORDER, COUNT(#ORDER#LINE) > 1)", "#CLIENT.NAME",
    "DATEDIF(DATE(2024, 1, 15), TODAY(), 'M')", "HASVALUE(CLIENT)", "(A +) * 2", "A, B +", "'abc",
    "#ORDER['CLIENT REF'].AMOUNT", "DATE(2024, 13, 1) - NOW()", "NOT NOT TRUE", "- -5 / 0", "MIN(#ORDER.DAY)",
    "CURRENT('CLIENT')", "INT(-10.1) + ABS(-9223372036854775807 - 1)", "COUNTDISTINCT(#ORDER.STATUS)",
    "AVERAGE(#ORDER.AMOUNT) * 2", "V1 + V2", "MAX(#EMPLOYEE['MANAGER'].NAME)", "1e400 - 1e400",
};

// Fragments that generated() joins and mutated() inserts whole. Several are incomplete by design:
// open calls, single brackets and a lone quote let one pick unbalance the whole text, and "FOO("
// leads to the unknown function exception.
const char *const kPieces[] = {
    "1", "0", "2.5", "1e3", "9223372036854775807", "'a'", "\"b\"", "'", "A", "B", "NAME", "AMOUNT", "STATUS",
    "CLIENT", "V1", "V2", "TRUE", "#ORDER", "#ORDER.AMOUNT", "#CLIENT.NAME", "#ORDER#LINE.QTY", "#LINE",
    "#CLIENT['CLIENT']", "#", ".", "+", "-", "*", "/", "=", "<>", "<", ">=", "AND", "OR", "NOT", ",", "(", ")",
    "SUM(", "COUNT(", "MIN(", "MAX(", "AVERAGE(", "COUNTDISTINCT(", "IF(", "DATE(", "DATEDIF(", "DAY(", "INT(",
    "ABS(", "HASVALUE(", "CURRENT(", "NOW()", "TODAY()", "FOO(", " ", "\t", "\n", "[", "]", "['X']",
};

// Characters for single-byte insertions. The last two bytes belong to one UTF-8 character, and
// since they are picked separately, a text can hold half a character before it is converted.
const char kAlphabet[] = "AZaz09_.#'\"()[],+-*/<>= \tNOTANDOR#e\xC3\xA9";

// Source of test texts driven by one seeded generator, so a failing run can be repeated with the
// same build. The generated and mutated texts draw from the same sequence: an extra pick in one
// method changes what the other gives afterwards.
class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : m_random(seed) {}

    QString generated()
    {
        // Joins 1 to 14 pieces and puts a space after about one in four, so that most neighbours
        // touch and words run together, as "A" and "AND" do in "AAND".
        std::string text;
        const int pieces = pick(1, 14);
        for (int i = 0; i < pieces; ++i)
            text += kPieces[pick(0, int(std::size(kPieces)) - 1)] + std::string(pick(0, 3) == 0 ? " " : "");
        return QString::fromUtf8(text);
    }

    QString mutated()
    {
        std::string text = kCorpus[pick(0, int(std::size(kCorpus)) - 1)];
        const int edits = pick(1, 4);
        for (int i = 0; i < edits; ++i) {
            // The offset may equal the length, which insert and substr accept as the end of the
            // text, so edits can also append.
            const int at = text.empty() ? 0 : pick(0, int(text.size()));
            switch (pick(0, 3)) {
            case 0:
                // sizeof counts the terminating null, so the last usable index is sizeof minus 2:
                // an array of "abc" has size 4 and its last character is at 2.
                text.insert(size_t(at), 1, kAlphabet[pick(0, int(sizeof kAlphabet) - 2)]);
                break;
            case 1:
                // At the end there is nothing to remove. Elsewhere erase stops at the end of the
                // text when fewer than the picked 1 to 3 bytes remain.
                if (at < int(text.size()))
                    text.erase(size_t(at), size_t(pick(1, 3)));
                break;
            case 2:
                text.insert(size_t(at), kPieces[pick(0, int(std::size(kPieces)) - 1)]);
                break;
            // Keeps the first bytes up to the offset and drops the rest. At offset 0 this gives an
            // unchanged sample and discards the earlier edits.
            default:
                // Splice with another sample.
                text = text.substr(0, size_t(at)) + kCorpus[pick(0, int(std::size(kCorpus)) - 1)];
                break;
            }
        }
        // The edits work on bytes and the conversion comes last. fromUtf8 puts replacement
        // characters in place of broken sequences, so a split character still reaches the parser
        // as text.
        return QString::fromUtf8(text);
    }

private:
    // Both bounds are inclusive and low must not exceed high, which is why callers pass the
    // element count minus 1.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::mt19937 m_random;
};

// Runs a text through the parser and then the evaluator against three small linked sheets, and
// counts how it ended. The sheets hold values chosen to strain arithmetic, references and virtual
// columns.
class ExpressionFuzzTest : public testing::Test {
protected:
    void SetUp() override
    {
        // V1 and V2 refer to each other, so evaluating either one meets a cycle. The AMOUNT of the
        // second client is not a number.
        store->add(SheetContents{s("CLIENT"),
                             {column(s("ID")), column(s("NAME")), column(s("AMOUNT"), column_type::number())},
                             {{s("V1"), s("SUM(#ORDER.AMOUNT) + V2")}, {s("V2"), s("IF(V1 > 0, 1, 2)")}},
                             {{s("C1"), s("Alice"), s("3")}, {s("C2"), s("Bob"), s("x")}}});
        // O1 and O2 belong to C1, while O3 points to a client that does not exist and has empty
        // cells. The amount 1e308 is close to the largest double, so doubling it overflows to
        // infinity.
        store->add(SheetContents{s("ORDER"),
                             {column(s("ID")), column(s("CLIENT"), column_type::reference(), s("CLIENT")),
                              column(s("AMOUNT"), column_type::number()), column(s("STATUS")),
                              column(s("DAY"), column_type::date())},
                             {},
                             {{s("O1"), s("C1"), s("10"), s("PAID"), s("2024-01-05")},
                              {s("O2"), s("C1"), s("1e308"), s("OPEN"), s("9999-12-31")},
                              {s("O3"), s("C9"), s(""), s(""), s("")}}});
        // The first quantity is the lowest signed 64-bit integer, whose negation does not fit in
        // the same type.
        store->add(SheetContents{s("LINE"),
                             {column(s("ID")), column(s("ORDER"), column_type::reference(), s("ORDER")),
                              column(s("QTY"), column_type::number())},
                             {},
                             {{s("L1"), s("O1"), s("-9223372036854775808")}, {s("L2"), s("O2"), s("2")}}});
    }

    // Parses and evaluates the text on the client rows; what the first row gave (its value's text,
    // or "raised", "failure", "error").
    QString run(const QString &text)
    {
        ParseResult parsed;
        try {
            parsed = filterParser().parse(text);
        } catch (const std::exception &) {
            // An unknown function leaves parse() as an exception, whereas a syntax failure comes
            // back inside the result. The two are counted apart.
            ++raisedByParse;
            return s("raised");
        }
        if (!parsed.isSuccess()) {
            ++failures;
            return s("failure");
        }
        QString first;
        // The same tree is evaluated for both client rows, so a node that kept something from the
        // first row would be exercised by the second. Only row 0 decides the returned text.
        for (int row = 0; row < 2; ++row) {
            Variables variables = rowVariables(store, s("CLIENT"), row);
            QString outcome;
            try {
                const TypedValue value = parsed.root->eval(variables);
                // Converting to text happens inside the try and before the count, so an exception
                // from toString() is counted as an error and not as a value.
                outcome = value.toString();
                ++values;
            } catch (const std::exception &) {
                // Every error must have a message.
                EXPECT_FALSE(ParserErrorTranslation::translateWithPosition(nullptr, std::current_exception())
                                 .message.isEmpty());
                outcome = s("error");
                ++errors;
            }
            if (row == 0)
                first = outcome;
        }
        return first;
    }

    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    // The parse counters go up at most once per text. The values and errors counters go up once
    // per row, so a text that parses adds two between them.
    int raisedByParse = 0;
    int failures = 0;
    int values = 0;
    int errors = 0;
};

TEST_F(ExpressionFuzzTest, RandomAndMutatedTextsEndWithoutCrash)
{
    // A text that hangs is caught by the run's own limit; expression_bench reports the durations.
    Fuzzer fuzzer(20240611);
    // Alternates the two sources, giving 10000 texts of each kind.
    for (int i = 0; i < 20000; ++i)
        run((i % 2 == 0) ? fuzzer.generated() : fuzzer.mutated());
    // The cache is shared by the whole process, so its entries are dropped before other tests run.
    ExpressionCache::clear();
    // The corpus reaches every outcome.
    EXPECT_GT(values, 0);
    EXPECT_GT(errors, 0);
    EXPECT_GT(failures, 0);
    EXPECT_GT(raisedByParse, 0);
    std::cout << "values " << values << ", errors " << errors << ", syntax failures " << failures
              << ", unknown functions " << raisedByParse << "\n";
}

// Very long or deep texts with a known ending. The expected strings are what run() returns:
// "failure" for a syntax failure, "error" for an evaluation that throws, otherwise the value's
// text. For example, 2000 copies of "1 + " followed by "1" add 2001 ones and give "2001", while
// 5000 copies exceed the depth bound.
TEST_F(ExpressionFuzzTest, PathologicalTextsEndInTheirOutcome)
{
    const auto repeat = [](const char *piece, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QString::fromUtf8(piece);
        return text;
    };
    // Past the nesting or depth bound a text is a syntax failure; just within it, it evaluates.
    const std::pair<QString, QString> cases[] = {
        {repeat("(", 5000) + s("1"), s("failure")},
        {repeat("(", FilterParser::kMaxNesting) + s("1") + repeat(")", FilterParser::kMaxNesting), s("1")},
        {repeat("ABS(", 3000), s("failure")},
        {repeat("A(", 3000) + repeat(")", 10), s("failure")},
        {repeat("NOT ", 5000) + s("A"), s("failure")},
        {repeat("- ", 5000), s("failure")},
        {repeat("1 + ", 5000) + s("1"), s("failure")},
        {repeat("1 + ", 2000) + s("1"), s("2001")},
        {repeat("1,", 5000), s("failure")},
        {repeat("'", 5001), s("failure")},
        {repeat("#A", 5000) + s(".B"), s("error")},
        {repeat("A +", 5000), s("failure")},
        {repeat("((A +) * ", 400) + s("2"), s("failure")},
        {repeat("SUM(#ORDER.AMOUNT, ", 300) + s("1") + repeat(")", 300), s("error")},
    };
    // The message shows the first 40 characters, because the texts run to thousands.
    for (const auto &[text, outcome] : cases)
        EXPECT_EQ(run(text), outcome) << text.left(40).toStdString();
}

} // namespace
