#include "utils/strict_csv.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

using Records = QList<QStringList>;

std::string show(const Records &records)
{
    std::string text;
    for (const QStringList &record : records)
        text += "[" + record.join(QStringLiteral("|")).toStdString() + "]";
    return text;
}

} // namespace

TEST(StrictCsvTest, ParsesTheCasesOfTheImport)
{
    const struct {
        const char *name;
        QString input;
        Records expected;
    } cases[] = {
        {"empty text", QString(), {}},
        {"blank lines only", QStringLiteral("\n\r\n\r"), {}},
        {"trailing comma gives an empty last field", QStringLiteral("a,b,"), {{"a", "b", ""}}},
        {"doubled quote inside quotes", QStringLiteral("\"x\"\"y\""), {{"x\"y"}}},
        {"quote in the middle of an unquoted field", QStringLiteral("ab\"c,d"), {{"ab\"c", "d"}}},
        {"two quotes only", QStringLiteral("\"\""), {{""}}},
        {"blanks are kept", QStringLiteral(" a , b "), {{" a ", " b "}}},
        {"CRLF, CR and LF each end a record", QStringLiteral("a\r\nb\rc\nd"), {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"blank lines are skipped", QStringLiteral("a\n\n\nb\n"), {{"a"}, {"b"}}},
        {"line break inside quotes stays in the field", QStringLiteral("\"a\r\nb\",c\nd"), {{"a\r\nb", "c"}, {"d"}}},
        {"comma inside quotes", QStringLiteral("\"a,b\",c"), {{"a,b", "c"}}},
        {"records of different lengths", QStringLiteral("a\nb,c,d"), {{"a"}, {"b", "c", "d"}}},
        {"a line of one comma", QStringLiteral(","), {{"", ""}}},
        {"quoted empty field then text", QStringLiteral("\"\",x"), {{"", "x"}}},
        {"non-ASCII text", QStringLiteral("é,日本"), {{"é", "日本"}}},
    };
    for (const auto &c : cases) {
        const Records parsed = StrictCsv::parse(c.input);
        EXPECT_EQ(parsed, c.expected) << c.name << ": got " << show(parsed);
    }
}

TEST(StrictCsvTest, FieldsRepeatingTheHeldRowsShareTheirTexts)
{
    // Per record: "=" when it is the held row itself, else per field "S" (the held text shared)
    // or "-" (a text of its own).
    const Records held{{"k1", "alpha", "b"}, {"k2", QString(), "c"}, {"k3", "x", "y"}, {"say \"hi\"", "é"}};
    const struct {
        const char *name;
        QString input;
        std::vector<std::string> shared;
    } cases[] = {
        {"the same rows", QStringLiteral("k1,alpha,b\r\nk2,,c\r\nk3,x,y\r\n\"say \"\"hi\"\"\",é"), {"=", "S-S", "=", "="}},
        {"changed fields and lengths", QStringLiteral("k1,alpha,B\nk2,,c,d\nk3\nsay,é"), {"SS-", "S-S-", "S", "-S"}},
        {"more records than held", QStringLiteral("k1,alpha,b\nk2,,c\nk3,x,y\nsay hi,é\nk1,alpha,b"),
         {"=", "S-S", "=", "-S", "---"}},
        {"records counted, not lines", QStringLiteral("\n\nk1,alpha,b\n\nk2,x"), {"=", "S-"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Records plain = StrictCsv::parse(c.input);
        const Records parsed = StrictCsv::parse(c.input, CsvDialect::sheetImport(), held);
        ASSERT_EQ(parsed, plain) << show(parsed);
        ASSERT_EQ(parsed.size(), qsizetype(c.shared.size()));
        for (qsizetype r = 0; r < parsed.size(); ++r) {
            std::string pattern;
            for (qsizetype f = 0; f < parsed[r].size(); ++f) {
                EXPECT_EQ(parsed[r][f].isNull(), plain[r][f].isNull()) << "record " << r << " field " << f;
                const bool same = r < held.size() && f < held[r].size() && parsed[r][f].isSharedWith(held[r][f]);
                pattern += same ? 'S' : '-';
            }
            if (r < held.size() && parsed[r].isSharedWith(held[r]))
                pattern = "=";
            EXPECT_EQ(pattern, c.shared[std::size_t(r)]) << "record " << r;
        }
    }
}

TEST(StrictCsvTest, ReportsTheErrorAndItsLine)
{
    const struct {
        const char *name;
        QString input;
        int line;
        const char *message;
    } cases[] = {
        {"blank after a closing quote", QStringLiteral("\"a\" ,b"), 1, "unexpected text after a closing quote"},
        {"quote after a closing quote", QStringLiteral("\"a\"\"b\"c"), 1, "unexpected text after a closing quote"},
        // Two blank lines are counted: the fourth physical line is line 4.
        {"error after two blank lines", QStringLiteral("a,b\n\n\n\"c\"d"), 4, "unexpected text after a closing quote"},
        // The break inside the quoted field is not counted.
        {"error after a quoted line break", QStringLiteral("\"a\nb\",c\n\"d\"e"), 2,
         "unexpected text after a closing quote"},
        {"CRLF counts once", QStringLiteral("a\r\nb\r\n\"c\"x"), 3, "unexpected text after a closing quote"},
        {"unterminated quoted field", QStringLiteral("a\n\"b,c"), 2, "unterminated quoted field"},
        {"unterminated across lines", QStringLiteral("\"a\nb\nc"), 1, "unterminated quoted field"},
    };
    for (const auto &c : cases) {
        try {
            const Records parsed = StrictCsv::parse(c.input);
            ADD_FAILURE() << c.name << ": parsed as " << show(parsed);
        } catch (const CsvParseException &e) {
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
            EXPECT_EQ(std::string(e.what()),
                      "CsvParseException(line " + std::to_string(c.line) + "): " + std::string(c.message))
                << c.name;
        }
    }
}

TEST(StrictCsvTest, WritesQuotesOnlyWhereNeededWithCrlfBetweenRecords)
{
    const Records records{{QStringLiteral("a"), QStringLiteral("b c"), QString()},
                          {QStringLiteral("x,y"), QStringLiteral("say \"hi\""), QStringLiteral("l1\nl2")},
                          {QStringLiteral("cr\rhere"), QString(), QStringLiteral("end")}};
    EXPECT_EQ(StrictCsv::write(records),
              QStringLiteral("a,b c,\r\n\"x,y\",\"say \"\"hi\"\"\",\"l1\nl2\"\r\n\"cr\rhere\",,end"));
    EXPECT_EQ(StrictCsv::write({}), QString());
}

TEST(StrictCsvTest, WrittenRecordsReadBackToTheSameFields)
{
    const QList<Records> tables{
        {{QStringLiteral("k1"), QStringLiteral("a,b"), QStringLiteral("\"q\"")},
         {QStringLiteral("k2"), QString(), QStringLiteral("\r\n")},
         {QString(), QString(), QString()}},
        // Lone fields, the empty one among them, would be blank lines unquoted.
        {{QStringLiteral("one")}, {QString()}, {QStringLiteral("two")}, {QString()}},
        {{QStringLiteral("trailing\n")}, {QStringLiteral(",")}},
    };
    for (const Records &table : tables) {
        const QString text = StrictCsv::write(table);
        EXPECT_EQ(show(StrictCsv::parse(text)), show(table)) << text.toStdString();
    }
}

TEST(StrictCsvTest, TheWizardDialectEndsRowsAtCrLfOrLfAndKeepsBlankLinesAndLoneCr)
{
    const struct {
        const char *name;
        QString input;
        Records expected;
    } cases[] = {
        {"CRLF", QStringLiteral("a,b\r\nc,d\r\n"), {{"a", "b"}, {"c", "d"}}},
        {"LF alone", QStringLiteral("a,b\nc,d\ne"), {{"a", "b"}, {"c", "d"}, {"e"}}},
        {"a lone CR is text", QStringLiteral("a\rb,c\r\nd"), {{"a\rb", "c"}, {"d"}}},
        {"CR before CRLF", QStringLiteral("a\r\r\nb"), {{"a\r"}, {"b"}}},
        {"a blank line is one empty field", QStringLiteral("a\n\nb\r\n\r\nc"), {{"a"}, {""}, {"b"}, {""}, {"c"}}},
        {"an empty end gives no row", QStringLiteral("a\n"), {{"a"}}},
        {"a lone line break", QStringLiteral("\n"), {{""}}},
        {"empty text", QString(), {}},
        {"line breaks inside quotes stay", QStringLiteral("\"x\ny\r\nz\r\",w\n"), {{"x\ny\r\nz\r", "w"}}},
    };
    for (const auto &c : cases) {
        const Records parsed = StrictCsv::parse(c.input, CsvDialect::sheetWizard());
        EXPECT_EQ(parsed, c.expected) << c.name << ": got " << show(parsed);
    }
}

TEST(StrictCsvTest, TheScannerReadsUtf8BytesInStepsToTheSameRecords)
{
    // Records of the UTF-8 bytes, gathered by a sink that undoes doubled quotes.
    struct Gather : CsvSink {
        const QByteArray *bytes = nullptr;
        Records records;
        QStringList record;
        void field(qsizetype begin, qsizetype end, bool doubledQuotes) override
        {
            QString value = QString::fromUtf8(bytes->mid(begin, end - begin));
            if (doubledQuotes)
                value.replace(QStringLiteral("\"\""), QStringLiteral("\""));
            record.append(value);
        }
        void endRecord() override { records.append(std::exchange(record, {})); }
    };
    const QString text = QStringLiteral("é,\"a \"\"q\"\", b\"\n\n日本,\"x\ny\"\r\nlast,");
    const QByteArray bytes = text.toUtf8();
    for (const qsizetype step : {qsizetype(1), qsizetype(5), bytes.size()}) {
        Gather gather;
        gather.bytes = &bytes;
        CsvScanner<char> scanner(bytes.constData(), bytes.size(), CsvDialect::sheetWizard(), gather);
        int steps = 0;
        while (!scanner.readUntil(scanner.position() + step))
            ++steps;
        EXPECT_EQ(gather.records, StrictCsv::parse(text, CsvDialect::sheetWizard())) << "step " << step;
        EXPECT_EQ(show(gather.records), show({{"é", "a \"q\", b"}, {""}, {"日本", "x\ny"}, {"last", ""}}));
        // Steps end at records: a step of one byte stops after each of the first three rows.
        if (step == 1) {
            EXPECT_EQ(steps, 3);
        }
    }
}

TEST(StrictCsvTest, TheWizardDialectReportsQuoteErrorsWithTheirKind)
{
    const struct {
        QString input;
        int line;
        CsvParseException::Kind kind;
    } cases[] = {
        {QStringLiteral("a\n\nb,\"c"), 3, CsvParseException::Kind::unterminatedQuotedField},
        {QStringLiteral("a\n\"b\"c"), 2, CsvParseException::Kind::textAfterClosingQuote},
        // A lone CR after a closing quote is text.
        {QStringLiteral("\"b\"\rc"), 1, CsvParseException::Kind::textAfterClosingQuote},
    };
    for (const auto &c : cases) {
        try {
            StrictCsv::parse(c.input, CsvDialect::sheetWizard());
            ADD_FAILURE() << c.input.toStdString() << " parsed";
        } catch (const CsvParseException &e) {
            EXPECT_EQ(e.line(), c.line) << c.input.toStdString();
            EXPECT_EQ(e.kind(), c.kind) << c.input.toStdString();
        }
    }
}
