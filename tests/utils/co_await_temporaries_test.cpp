// g++ 12 destroys a lambda written inside a co_await expression twice: a lambda holding a shared
// pointer then releases it twice and corrupts the heap, now and then, far from the cause. The
// sources name such a lambda first and hand it over by name; this scan keeps it so.

#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The cast is needed because isalnum is undefined for negative values other than EOF, and a byte
// of UTF-8 text is negative where char is signed.
bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Casts for the same reason as isWordChar.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c));
}

// The source with its comments and the insides of its string and character literals blanked:
// line breaks and every offset stay where they were, so that a place found is the source's.
std::string codeOnly(std::string_view source)
{
    std::string code(source);
    const std::size_t size = code.size();
    // Blanks from `from` up to but not including `to`, clamped to the text. Line breaks stay
    // because lambdasInCoAwait counts them to turn an offset into a line number.
    auto blank = [&code](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < code.size(); ++i) {
            if (code[i] != '\n')
                code[i] = ' ';
        }
    };
    std::size_t at = 0;
    while (at < size) {
        // Decisions read the untouched source while blank() writes to the copy, so looking back at
        // an earlier character still sees what was written there.
        const char c = source[at];
        if (c == '/' && at + 1 < size && source[at + 1] == '/') {
            const std::size_t end = source.find('\n', at);
            const std::size_t to = end == std::string_view::npos ? size : end;
            blank(at, to);
            at = to;
        } else if (c == '/' && at + 1 < size && source[at + 1] == '*') {
            const std::size_t end = source.find("*/", at + 2);
            const std::size_t to = end == std::string_view::npos ? size : end + 2;
            blank(at, to);
            at = to;
        } else if (c == '"' && at > 0 && source[at - 1] == 'R'
                   && (at < 2 || !isWordChar(source[at - 2]) || source[at - 2] == '8' || source[at - 2] == 'u'
                       || source[at - 2] == 'U' || source[at - 2] == 'L')) {
            // A raw string: R"delimiter( ... )delimiter"
            const std::size_t open = source.find('(', at);
            if (open == std::string_view::npos)
                break;
            // For R"x(a")x" the delimiter is x and the closing text is )x", so the quote after the
            // a does not end the string. Escapes mean nothing in a raw string and are not looked
            // at.
            const std::string closing = ")" + std::string(source.substr(at + 1, open - at - 1)) + "\"";
            const std::size_t end = source.find(closing, open);
            const std::size_t to = end == std::string_view::npos ? size : end + closing.size();
            // The quotes themselves stay: opensLambda takes a bracket right after a quote for a
            // subscript on the literal.
            blank(at + 1, to - 1);
            at = to;
        } else if (c == '"' || c == '\'') {
            if (c == '\'') {
                // A digit separator (1'000) when the word it stands in starts with a digit.
                std::size_t start = at;
                // Walks back to the start of the word. In 1'000'000 the second separator steps
                // over the first and reaches the 1, a digit, so no literal begins; in u'a' the
                // walk stops at the u, so one does.
                while (start > 0 && (isWordChar(source[start - 1]) || source[start - 1] == '\'' || source[start - 1] == '.'))
                    --start;
                if (start < at && std::isdigit(static_cast<unsigned char>(source[start]))) {
                    ++at;
                    continue;
                }
            }
            std::size_t end = at + 1;
            // A line break also ends the literal, so a quote that is never closed blanks no more
            // than the rest of its own line.
            while (end < size && source[end] != c && source[end] != '\n') {
                // An escaped character is stepped over with its backslash, so that \" does not
                // close the literal. At the end of the text this can carry `end` past the size,
                // hence the std::min calls below.
                if (source[end] == '\\')
                    ++end;
                ++end;
            }
            blank(at + 1, std::min(end, size));
            at = std::min(end + 1, size);
        } else {
            ++at;
        }
    }
    return code;
}

// Gives code.size() when nothing but space is left, so callers compare with the size before they
// index.
std::size_t skipSpace(const std::string &code, std::size_t at)
{
    while (at < code.size() && isSpace(code[at]))
        ++at;
    return at;
}

// Past the bracket matching the one at `at`; npos when it never closes.
std::size_t pastMatching(const std::string &code, std::size_t at, char open, char close)
{
    // code[at] must be the opening bracket itself, which raises the depth to 1. For "(a(b))" from
    // 0 the depth goes 1, 2, 1, 0 and the result is 6. Other kinds of bracket are not counted.
    int depth = 0;
    for (std::size_t i = at; i < code.size(); ++i) {
        if (code[i] == open) {
            ++depth;
        } else if (code[i] == close && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// The word that ends just before `end`, empty when no word character stands there. The view points
// into `code`, so it must not outlive it.
std::string_view wordBefore(const std::string &code, std::size_t end)
{
    std::size_t start = end;
    while (start > 0 && isWordChar(code[start - 1]))
        --start;
    return std::string_view(code).substr(start, end - start);
}

// Whether the `[` at `at` opens a lambda: not a subscript nor an attribute, and its closing bracket
// is followed by the lambda's parameters, specifiers and body.
bool opensLambda(const std::string &code, std::size_t at)
{
    // The first bracket of an attribute. Its second one is refused below, where the character
    // before it is a '['.
    if (at + 1 < code.size() && code[at + 1] == '[')
        return false;
    std::size_t before = at;
    while (before > 0 && isSpace(code[before - 1]))
        --before;
    if (before > 0) {
        // After these a bracket carries on an expression, as in f()[0], a[0][1] or "ab"[1].
        const char previous = code[before - 1];
        if (previous == '[' || previous == ')' || previous == ']' || previous == '"' || previous == '\'')
            return false;
        if (isWordChar(previous)) {
            // After a name the bracket is a subscript, as in rows[i], or a binding, as in auto [a,
            // b]. After one of these keywords an expression begins, so a lambda still can.
            static const std::set<std::string_view> leading{"return", "co_return", "co_await", "co_yield", "throw", "else", "do", "case"};
            if (!leading.contains(wordBefore(code, before)))
                return false;
        }
    }
    std::size_t after = pastMatching(code, at, '[', ']');
    if (after == std::string::npos)
        return false;
    after = skipSpace(code, after);
    // The template parameters of a generic lambda, as in []<class T>(T x) {}.
    if (after < code.size() && code[after] == '<') {
        after = pastMatching(code, after, '<', '>');
        if (after == std::string::npos)
            return false;
        after = skipSpace(code, after);
    }
    if (after < code.size() && code[after] == '(') {
        after = pastMatching(code, after, '(', ')');
        if (after == std::string::npos)
            return false;
    }
    // Specifiers, attributes, a noexcept's condition and a trailing return type, up to the body.
    bool returnType = false;
    // Each turn returns or moves `after` forward, so the loop ends. Words are passed one character
    // at a time, which lets mutable, noexcept and the names in a return type through without a
    // list of them.
    while (true) {
        after = skipSpace(code, after);
        if (after >= code.size())
            return false;
        const char c = code[after];
        if (c == '{')
            return true;
        if (c == '(') {
            after = pastMatching(code, after, '(', ')');
        } else if (c == '[' && after + 1 < code.size() && code[after + 1] == '[') {
            after = code.find("]]", after);
            after = after == std::string::npos ? after : after + 2;
        } else if (c == '-' && after + 1 < code.size() && code[after + 1] == '>') {
            // From here on the punctuation of a type may pass, as in -> std::pair<int, int> {.
            // Before an arrow, a comma or a colon shows that the bracket opened no lambda.
            returnType = true;
            after += 2;
        } else if (isWordChar(c) || (returnType && (c == ':' || c == '<' || c == '>' || c == ',' || c == '*' || c == '&'))) {
            ++after;
        } else {
            // This is where [0] = 1 in a braced list ends: the '=' can't stand between a capture
            // list and a body.
            return false;
        }
        if (after == std::string::npos)
            return false;
    }
}

// The lines (from 1) where a lambda begins in a co_await expression: in its operand or inside the
// brackets that follow, up to the end of its statement or of the brackets around it.
std::vector<int> lambdasInCoAwait(std::string_view source)
{
    const std::string code = codeOnly(source);
    constexpr std::string_view keyword = "co_await";
    // Offsets, sorted and without repeats: in co_await a(co_await b([x] {})) the scans of both
    // keywords come upon the same lambda, which must be reported once.
    std::set<std::size_t> found;
    for (std::size_t at = code.find(keyword); at != std::string::npos; at = code.find(keyword, at + 1)) {
        // The keyword must be a whole word, so my_co_await and co_awaited are passed over.
        if ((at > 0 && isWordChar(code[at - 1])) || (at + keyword.size() < code.size() && isWordChar(code[at + keyword.size()])))
            continue;
        int depth = 0;
        for (std::size_t i = at + keyword.size(); i < code.size(); ++i) {
            const char c = code[i];
            if (c == '(' || c == '[' || c == '{') {
                if (c == '[' && opensLambda(code, i))
                    found.insert(i);
                // The scan goes on into a lambda's body, where the deeper level keeps its
                // semicolons from ending the expression.
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                // A closing bracket at depth 0 was opened before the keyword: in g(co_await
                // inner()) the brackets of inner take the depth to 1 and back, and the next ')'
                // ends the scan.
                if (depth-- == 0)
                    break;
            } else if ((c == ';' || c == ',') && depth == 0) {
                // A comma at depth 0 parts this expression from its neighbour in the surrounding
                // list; those between the arguments of the awaited call are at depth 1 or more.
                break;
            }
        }
    }
    std::vector<int> lines;
    for (const std::size_t place : found)
        lines.push_back(1 + int(std::count(code.begin(), code.begin() + std::ptrdiff_t(place), '\n')));
    return lines;
}

// One text for the scanner, with the lines it must report in ascending order; an empty list means
// that nothing may be found.
struct Snippet {
    const char *name;
    const char *source;
    std::vector<int> lines;
};

const Snippet kSnippets[] = {
    {"LambdaArgument", "co_return co_await onWorker([arrival] { return arrival->rows(); });", {1}},
    {"LambdaAcrossLines",
     "const auto bytes = co_await onWorker(\n"
     "    std::move(path),\n"
     "    [path]\n"
     "    { return read(path); });",
     {3}},
    {"LambdaWithParametersAndReturnType",
     "co_await run(pool, [](int a, const std::vector<int> &b) mutable noexcept -> std::pair<int, int> { return {a, 0}; });",
     {1}},
    {"LambdaInNestedCall", "co_await onWorker(wrap(std::move(x), [&] {\n return 1; }));", {1}},
    {"TwoLambdasTwoLines", "co_await a([] {});\nco_await b(\n[x] {});", {1, 3}},
    {"NamedLambda", "auto finish = [arrival] { return arrival->rows(); };\nco_return co_await onWorker(std::move(finish));", {}},
    {"LambdaInNextStatement", "co_await x;\nauto job = [y] { return y; };\nco_await onWorker(job);", {}},
    {"LambdaBodyAwaits", "auto job = [y]() -> QCoro::Task<> { co_await y; };", {}},
    {"Subscripts", "co_await send(rows[i], table[rows[0]] {}, a[b]);", {}},
    {"NestedParenthesesAndBraces", "co_await f((a + b) * (c[d]), std::vector<int>{1, 2}, {[0] = 1});", {}},
    {"LambdaAfterNestedParentheses", "co_await f((a + (b)), g(h(\n(c)), [=] mutable {}));", {2}},
    {"ImmediatelyCalledLambda", "co_await run([k] { return k; }());", {1}},
    {"LambdaAsTheOperand", "co_await [k]() -> QCoro::Task<> { co_return; }();", {1}},
    {"StructuredBindingBeforeCoAwait", "const auto [a, b] = co_await f(x);\nfor (auto &[k, v] : co_await g()) {}", {}},
    {"CoAwaitInCommentAndString",
     "// co_await onWorker([a] { });\n"
     "/* co_await f([b] {}); */\n"
     "const char *text = \"co_await g([c] {})\";\n"
     "const char *raw = R\"(co_await \"h\"([d] {}))\";\n"
     "char quote = '(';\n"
     "int n = 1'000; call([e] {});",
     {}},
    {"LambdaAfterCommentInside", "co_await onWorker( // the rows\n [rows] { return rows; });", {2}},
    {"CoAwaitInsideLambdaArgument", "co_await outer(std::move(a), g(co_await inner()), [k] {});", {1}},
    {"WordContainingKeyword", "my_co_await([a] {});\nco_awaited([b] {});", {}},
};

TEST(CoAwaitTemporariesTest, ScannerFindsLambdasInsideCoAwait)
{
    for (const Snippet &snippet : kSnippets)
        EXPECT_EQ(lambdasInCoAwait(snippet.source), snippet.lines) << snippet.name << ":\n" << snippet.source;
}

TEST(CoAwaitTemporariesTest, NoLambdaIsWrittenInsideCoAwait)
{
    namespace fs = std::filesystem;
    const fs::path root = tabulon::test::sourceDir().toStdString();
    std::vector<std::string> places;
    std::size_t scanned = 0;
    for (const char *folder : {"src", "service", "app", "tests", "bench"}) {
        // recursive_directory_iterator throws on a folder that does not exist.
        if (!fs::exists(root / folder))
            continue;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path &path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
                continue;
            // This file's own table holds the pattern on purpose.
            if (path.filename() == "co_await_temporaries_test.cpp")
                continue;
            std::ifstream file(path, std::ios::binary);
            // Written with braces because the same text in parentheses would declare a function.
            const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            ++scanned;
            for (const int line : lambdasInCoAwait(source))
                places.push_back(fs::relative(path, root).string() + ":" + std::to_string(line));
        }
    }
    // The folders were found: an empty scan would pass whatever the sources hold.
    EXPECT_GT(scanned, 100u);
    // Gathers every place into one message, so a single run names all the lambdas to move out.
    std::ostringstream named;
    for (const std::string &place : places)
        named << "\n  " << place;
    EXPECT_TRUE(places.empty()) << "a lambda written inside a co_await expression (name it first):" << named.str();
}

} // namespace
