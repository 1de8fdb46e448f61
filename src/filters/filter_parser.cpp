#include "filters/filter_parser.h"

#include "filters/aggregates.h"
#include "filters/basic_expressions.h"
#include "filters/function_table.h"
#include "filters/functions.h"
#include "filters/operators.h"
#include "filters/variable.h"
#include "model/filter_exceptions.h"

#include <QHash>

namespace tabulon {

namespace {

using namespace expr;

// Raised inside the reader when the text nests deeper than allowed; the parse then fails.
struct NestingExceeded {};

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isWord(char16_t c)
{
    return isLetter(c) || isDigit(c) || c == u'_';
}

QString removeSpaces(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!isSpace(c.unicode()))
            result.append(c);
    }
    return result;
}

template <typename Error>
ExpressionPtr errorNode(Error error)
{
    return std::make_unique<ErrorExpression>(std::make_exception_ptr(std::move(error)));
}

ExpressionPtr _createValue(const QString &token)
{
    return std::make_unique<Value>(token);
}

ExpressionPtr _createVariable(const QString &token)
{
    return std::make_unique<Variable>(removeSpaces(token));
}

// A call with empty parentheses.
ExpressionPtr _createFunction(const QString &token)
{
    QString name = removeSpaces(token);
    name.chop(2);
    if (const FunctionDef *def = findFunctionDef(name); def && !def->params.isEmpty())
        return errorNode(WrongNumberOfParameters(name));
    if (name == QLatin1String("NOW"))
        return std::make_unique<SimpleFunction>(name, &now);
    if (name == QLatin1String("TODAY"))
        return std::make_unique<SimpleFunction>(name, &today);
    if (name == QLatin1String("TRUE"))
        return std::make_unique<SimpleFunction>(name, [](Variables &) { return TypedValue::fromBoolean(true); });
    if (name == QLatin1String("FALSE"))
        return std::make_unique<SimpleFunction>(name, [](Variables &) { return TypedValue::fromBoolean(false); });
    if (findOperatorDef(name))
        return errorNode(MissingOperandException(name));
    throw FilterUnknownFunctionException(name);
}

// A call with arguments.
ExpressionPtr _createUnaryFunction(const QString &token, ExpressionPtr argument)
{
    const QString name = removeSpaces(token);
    using Factory = ExpressionPtr (*)(ExpressionPtr);
    static const QHash<QString, Factory> factories = {
        {QStringLiteral("CURRENT"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Current>(std::move(a)); }},
        {QStringLiteral("DATE"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Date>(std::move(a)); }},
        {QStringLiteral("DAY"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Day>(std::move(a)); }},
        {QStringLiteral("MONTH"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Month>(std::move(a)); }},
        {QStringLiteral("YEAR"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Year>(std::move(a)); }},
        {QStringLiteral("DATEDIF"),
         [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<DateDif>(std::move(a)); }},
        {QStringLiteral("INT"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Int>(std::move(a)); }},
        {QStringLiteral("ABS"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Abs>(std::move(a)); }},
        {QStringLiteral("HASVALUE"),
         [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<HasValue>(std::move(a)); }},
        {QStringLiteral("IF"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<If>(std::move(a)); }},
        {QStringLiteral("COUNT"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Count>(std::move(a)); }},
        {QStringLiteral("COUNTDISTINCT"),
         [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<CountDistinct>(std::move(a)); }},
        {QStringLiteral("MAX"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Max>(std::move(a)); }},
        {QStringLiteral("MIN"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Min>(std::move(a)); }},
        {QStringLiteral("SUM"), [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Sum>(std::move(a)); }},
        {QStringLiteral("AVERAGE"),
         [](ExpressionPtr a) -> ExpressionPtr { return std::make_unique<Average>(std::move(a)); }},
    };
    if (const Factory factory = factories.value(name, nullptr))
        return factory(std::move(argument));
    if (const FunctionDef *def = findFunctionDef(name); def && def->params.isEmpty())
        return errorNode(WrongNumberOfParameters(name));
    if (findOperatorDef(name))
        return errorNode(MissingOperandException(name));
    throw FilterUnknownFunctionException(token);
}

ExpressionPtr _addParameter(ExpressionPtr left, ExpressionPtr right)
{
    return std::make_unique<Parameter>(std::move(left), std::move(right));
}

class Reader {
public:
    explicit Reader(const QString &text)
        : m_text(text), m_chars(reinterpret_cast<const char16_t *>(text.constData())), m_size(int(text.size()))
    {
    }

    ParseResult run()
    {
        ParseResult result;
        ExpressionPtr root;
        try {
            root = expression();
        } catch (const NestingExceeded &) {
            result.failure = ParseFailure{QStringLiteral("expression nested too deeply"), m_pos};
            return result;
        }
        if (!root) {
            result.failure = ParseFailure{m_failureMessage, m_failurePosition};
            return result;
        }
        if (m_pos != m_size) {
            result.failure = ParseFailure{QStringLiteral("end of input expected"), m_pos};
            return result;
        }
        result.root = std::shared_ptr<Expression>(std::move(root));
        return result;
    }

private:
    char16_t at(int index) const { return index < m_size ? m_chars[index] : u'\0'; }

    void skipSpaces()
    {
        while (m_pos < m_size && isSpace(m_chars[m_pos]))
            ++m_pos;
    }

    // Keeps the failure that got furthest, for the log text of a syntax error.
    void fail(const QString &message, int position)
    {
        if (position >= m_failurePosition) {
            m_failurePosition = position;
            m_failureMessage = message;
        }
    }

    // A literal with the white space around it; on failure nothing is consumed.
    bool token(const char *literal)
    {
        const int start = m_pos;
        skipSpaces();
        int index = 0;
        for (; literal[index] != '\0'; ++index) {
            if (at(m_pos + index) != char16_t(literal[index])) {
                fail(QLatin1Char('"') + QLatin1String(literal) + QStringLiteral("\" expected"), m_pos);
                m_pos = start;
                return false;
            }
        }
        m_pos += index;
        skipSpaces();
        return true;
    }

    // Every node is made here, so that no tree grows past the depth bound.
    ExpressionPtr checked(ExpressionPtr node)
    {
        if (node->depth() > FilterParser::kMaxTreeDepth)
            throw NestingExceeded();
        return node;
    }

    struct Nesting {
        Nesting(int &counter, int levels) : m_counter(counter), m_levels(levels)
        {
            m_counter += levels;
            if (m_counter > FilterParser::kMaxNesting)
                throw NestingExceeded();
        }
        ~Nesting() { m_counter -= m_levels; }
        int &m_counter;
        int m_levels;
    };

    // --- Levels, loosest first ---

    // Dangling operators.
    ExpressionPtr expression()
    {
        ExpressionPtr node = commaLevel();
        if (!node)
            return nullptr;
        static const char *const dangling[] = {"OR", "AND", "<>", ">=", "<=", ">", "<", "=", "+", "-", "*", "/"};
        for (;;) {
            const char *matched = nullptr;
            for (const char *op : dangling) {
                if (token(op)) {
                    matched = op;
                    break;
                }
            }
            if (!matched)
                return node;
            node = errorNode(MissingOperandException(QString::fromLatin1(matched)));
        }
    }

    // The precedence groups below are written out one by one on purpose: folding them into one
    // generic loop adds frames to every nesting level and, in Debug builds, no longer fits the
    // nesting cap in a 1 MB stack.
    ExpressionPtr commaLevel()
    {
        ExpressionPtr left = logicLevel();
        if (!left)
            return nullptr;
        for (;;) {
            const int save = m_pos;
            if (!token(","))
                return left;
            ExpressionPtr right = logicLevel();
            if (!right) {
                m_pos = save;
                return left;
            }
            left = checked(_addParameter(std::move(left), std::move(right)));
        }
    }

    ExpressionPtr logicLevel()
    {
        ExpressionPtr left = notLevel();
        if (!left)
            return nullptr;
        for (;;) {
            const int save = m_pos;
            Binary::Op op;
            if (token("OR"))
                op = Binary::Op::orOp;
            else if (token("AND"))
                op = Binary::Op::andOp;
            else
                return left;
            ExpressionPtr right = notLevel();
            if (!right) {
                m_pos = save;
                return left;
            }
            left = checked(std::make_unique<Binary>(op, std::move(left), std::move(right)));
        }
    }

    ExpressionPtr notLevel()
    {
        const int start = m_pos;
        int count = 0;
        while (token("NOT"))
            ++count;
        ExpressionPtr node;
        {
            const Nesting nesting(m_nesting, count);
            node = comparisonLevel();
        }
        if (!node) {
            m_pos = start;
            return nullptr;
        }
        for (int i = 0; i < count; ++i)
            node = checked(std::make_unique<Not>(std::move(node)));
        return node;
    }

    ExpressionPtr comparisonLevel()
    {
        ExpressionPtr left = additiveLevel();
        if (!left)
            return nullptr;
        for (;;) {
            const int save = m_pos;
            int op = -1;
            static const char *const operators[] = {"<>", ">=", ">", "<=", "<", "="};
            for (int i = 0; i < 6 && op < 0; ++i) {
                if (token(operators[i]))
                    op = i;
            }
            if (op < 0)
                return left;
            ExpressionPtr right = additiveLevel();
            if (!right) {
                m_pos = save;
                return left;
            }
            switch (op) {
            case 0:
                left = checked(std::make_unique<DifferentBinary>(std::move(left), std::move(right)));
                break;
            case 1:
                left = checked(std::make_unique<SupOrEqualBinary>(std::move(left), std::move(right)));
                break;
            case 2:
                left = checked(std::make_unique<SupBinary>(std::move(left), std::move(right)));
                break;
            case 3:
                left = checked(std::make_unique<LessOrEqualBinary>(std::move(left), std::move(right)));
                break;
            case 4:
                left = checked(std::make_unique<LessBinary>(std::move(left), std::move(right)));
                break;
            default:
                left = checked(std::make_unique<EqualsBinary>(std::move(left), std::move(right)));
                break;
            }
        }
    }

    ExpressionPtr additiveLevel()
    {
        ExpressionPtr left = multiplicativeLevel();
        if (!left)
            return nullptr;
        for (;;) {
            const int save = m_pos;
            bool add = false;
            if (token("+"))
                add = true;
            else if (!token("-"))
                return left;
            ExpressionPtr right = multiplicativeLevel();
            if (!right) {
                m_pos = save;
                return left;
            }
            if (add)
                left = checked(std::make_unique<AddBinary>(std::move(left), std::move(right)));
            else
                left = checked(std::make_unique<SubstractBinary>(std::move(left), std::move(right)));
        }
    }

    ExpressionPtr multiplicativeLevel()
    {
        ExpressionPtr left = negateLevel();
        if (!left)
            return nullptr;
        for (;;) {
            const int save = m_pos;
            bool multiply = false;
            if (token("*"))
                multiply = true;
            else if (!token("/"))
                return left;
            ExpressionPtr right = negateLevel();
            if (!right) {
                m_pos = save;
                return left;
            }
            if (multiply)
                left = checked(std::make_unique<MultiplyBinary>(std::move(left), std::move(right)));
            else
                left = checked(std::make_unique<DivideBinary>(std::move(left), std::move(right)));
        }
    }

    ExpressionPtr negateLevel()
    {
        const int start = m_pos;
        int count = 0;
        while (token("-"))
            ++count;
        ExpressionPtr node;
        {
            const Nesting nesting(m_nesting, count);
            node = operand();
        }
        if (!node) {
            m_pos = start;
            return nullptr;
        }
        for (int i = 0; i < count; ++i)
            node = checked(std::make_unique<Negate>(std::move(node)));
        return node;
    }

    // --- Operands: wrappers first, then the primitives ---

    ExpressionPtr operand()
    {
        if (ExpressionPtr node = callWithArguments())
            return node;
        if (ExpressionPtr node = parenthesised())
            return node;
        if (ExpressionPtr node = number())
            return node;
        if (ExpressionPtr node = quoted(u'\''))
            return node;
        if (ExpressionPtr node = quoted(u'"'))
            return node;
        if (ExpressionPtr node = callWithoutArguments())
            return node;
        return name();
    }

    ExpressionPtr callWithArguments()
    {
        const int start = m_pos;
        skipSpaces();
        const int nameStart = m_pos;
        while (isWord(at(m_pos)))
            ++m_pos;
        if (m_pos == nameStart) {
            fail(QStringLiteral("function expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        const QString functionName = m_text.mid(nameStart, m_pos - nameStart);
        skipSpaces();
        if (at(m_pos) != u'(') {
            fail(QStringLiteral("\"(\" expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        ++m_pos;
        skipSpaces();
        ExpressionPtr inner;
        {
            const Nesting nesting(m_nesting, 1);
            inner = expression();
        }
        if (!inner || !token(")")) {
            m_pos = start;
            return nullptr;
        }
        return checked(_createUnaryFunction(functionName, std::move(inner)));
    }

    ExpressionPtr parenthesised()
    {
        const int start = m_pos;
        if (!token("("))
            return nullptr;
        ExpressionPtr inner;
        {
            const Nesting nesting(m_nesting, 1);
            inner = expression();
        }
        if (!inner || !token(")")) {
            m_pos = start;
            return nullptr;
        }
        return inner;
    }

    ExpressionPtr number()
    {
        const int start = m_pos;
        skipSpaces();
        const int tokenStart = m_pos;
        while (isDigit(at(m_pos)))
            ++m_pos;
        if (m_pos == tokenStart) {
            fail(QStringLiteral("number expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        if (at(m_pos) == u'.' && isDigit(at(m_pos + 1))) {
            m_pos += 2;
            while (isDigit(at(m_pos)))
                ++m_pos;
        }
        if (at(m_pos) == u'e' || at(m_pos) == u'E') {
            int p = m_pos + 1;
            if (at(p) == u'+' || at(p) == u'-')
                ++p;
            if (isDigit(at(p))) {
                while (isDigit(at(p)))
                    ++p;
                m_pos = p;
            }
        }
        const QString text = m_text.mid(tokenStart, m_pos - tokenStart);
        skipSpaces();
        return checked(_createValue(text));
    }

    ExpressionPtr quoted(char16_t quote)
    {
        const int start = m_pos;
        skipSpaces();
        if (at(m_pos) != quote) {
            fail(QStringLiteral("string expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        const int tokenStart = m_pos;
        ++m_pos;
        while (m_pos < m_size && m_chars[m_pos] != quote)
            ++m_pos;
        if (m_pos < m_size)
            ++m_pos;
        const QString text = m_text.mid(tokenStart, m_pos - tokenStart);
        skipSpaces();
        return checked(_createValue(text));
    }

    ExpressionPtr callWithoutArguments()
    {
        const int start = m_pos;
        skipSpaces();
        const int tokenStart = m_pos;
        while (isWord(at(m_pos)))
            ++m_pos;
        if (m_pos == tokenStart || at(m_pos) != u'(') {
            fail(QStringLiteral("function with no argument expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        ++m_pos;
        skipSpaces();
        if (at(m_pos) != u')') {
            fail(QStringLiteral("function with no argument expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        ++m_pos;
        const QString text = m_text.mid(tokenStart, m_pos - tokenStart);
        skipSpaces();
        return checked(_createFunction(text));
    }

    // ['…']: "['", one or more characters other than "'", "']".
    void explicitColumn()
    {
        if (at(m_pos) != u'[' || at(m_pos + 1) != u'\'')
            return;
        int p = m_pos + 2;
        while (p < m_size && m_chars[p] != u'\'')
            ++p;
        if (p > m_pos + 2 && at(p) == u'\'' && at(p + 1) == u']')
            m_pos = p + 2;
    }

    ExpressionPtr name()
    {
        const int start = m_pos;
        skipSpaces();
        const int tokenStart = m_pos;
        if (at(m_pos) == u'.' || at(m_pos) == u'#')
            ++m_pos;
        if (!isLetter(at(m_pos)) && at(m_pos) != u'_') {
            fail(QStringLiteral("variable expected"), m_pos);
            m_pos = start;
            return nullptr;
        }
        ++m_pos;
        while (isWord(at(m_pos)))
            ++m_pos;
        explicitColumn();
        while (at(m_pos) == u'.' || at(m_pos) == u'#') {
            ++m_pos;
            while (isWord(at(m_pos)))
                ++m_pos;
            explicitColumn();
        }
        const QString text = m_text.mid(tokenStart, m_pos - tokenStart);
        skipSpaces();
        return checked(_createVariable(text));
    }

    const QString &m_text;
    const char16_t *m_chars;
    int m_size;
    int m_pos = 0;
    int m_nesting = 0;
    int m_failurePosition = -1;
    QString m_failureMessage = QStringLiteral("expression expected");
};

} // namespace

ParseResult FilterParser::parse(const QString &text) const
{
    Reader reader(text);
    ParseResult result = reader.run();
    if (result.failure && result.failure->position < 0)
        result.failure->position = 0;
    return result;
}

std::shared_ptr<Expression> FilterParser::parseOrThrow(const QString &text) const
{
    ParseResult result = parse(text);
    if (!result.isSuccess())
        throw ParserException(result.failure->message, result.failure->position);
    return std::move(result.root);
}

const FilterParser &filterParser()
{
    static const FilterParser parser;
    return parser;
}

} // namespace tabulon
