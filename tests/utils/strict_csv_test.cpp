/*
 * Pins down the CSV reader and writer by records, null states, error lines and error kinds. The
 * import dialect, which parse uses when none is given, skips blank lines and ends a record at CR,
 * LF or CRLF; the wizard dialect keeps a blank line as one empty field and takes a lone CR as
 * text. Given held records, the parser hands back their texts or whole rows where the content
 * repeats, which is checked apart from equality. Beneath this, CsvScanner walks raw characters in
 * steps and passes field ranges to a CsvSink.
 */
#include "utils/strict_csv.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tabulon;

namespace {

using Records = QList<QStringList>;

// Makes records readable in failure messages: {{a, b}, {c}} becomes [a|b][c]. No records give an
// empty text, while one record of one empty field gives [], so the two stay distinct. Null and
// empty fields look alike.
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
    // QString takes null and empty as equal, so these cases do not say which of the two the parser
    // gives for an empty field.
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
    // Rows are matched by position, not by content. In the third case the fifth record repeats
    // held row 0 but sits at index 4, past the four held rows, so it shares nothing and gives ---.
    // Fields go by position too: k2,,c,d has a fourth field where the held row has three, hence
    // the last - in S-S-.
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
        // A parse without held rows is the reference: holding rows may change where the texts
        // live, but not their content, number or null state.
        const Records plain = StrictCsv::parse(c.input);
        const Records parsed = StrictCsv::parse(c.input, CsvDialect::sheetImport(), held);
        ASSERT_EQ(parsed, plain) << show(parsed);
        ASSERT_EQ(parsed.size(), qsizetype(c.shared.size()));
        for (qsizetype r = 0; r < parsed.size(); ++r) {
            std::string pattern;
            for (qsizetype f = 0; f < parsed[r].size(); ++f) {
                EXPECT_EQ(parsed[r][f].isNull(), plain[r][f].isNull()) << "record " << r << " field " << f;
                // The bounds come first because a record or field may lie beyond the held ones.
                // isSharedWith compares the underlying data, so an equal text in memory of its own
                // counts as -.
                const bool same = r < held.size() && f < held[r].size() && parsed[r][f].isSharedWith(held[r][f]);
                pattern += same ? 'S' : '-';
            }
            // Here the list itself is shared, not just its fields. A row rebuilt from shared texts
            // would stay SSS and fail where = is expected.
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
            // Getting here means that no exception came, which is the failure in this test.
            ADD_FAILURE() << c.name << ": parsed as " << show(parsed);
        } catch (const CsvParseException &e) {
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
            // The text of what() carries the line as well as the message, so its format is fixed
            // here too.
            EXPECT_EQ(std::string(e.what()),
                      "CsvParseException(line " + std::to_string(c.line) + "): " + std::string(c.message))
                << c.name;
        }
    }
}

TEST(StrictCsvTest, WritesQuotesOnlyWhereNeededWithCrlfBetweenRecords)
{
    // A comma, a quote, a CR or an LF in a field calls for quotes; the blank in "b c" does not.
    // Null fields between others are written as nothing, and no line break follows the last
    // record.
    const Records records{{QStringLiteral("a"), QStringLiteral("b c"), QString()},
                          {QStringLiteral("x,y"), QStringLiteral("say \"hi\""), QStringLiteral("l1\nl2")},
                          {QStringLiteral("cr\rhere"), QString(), QStringLiteral("end")}};
    EXPECT_EQ(StrictCsv::write(records),
              QStringLiteral("a,b c,\r\n\"x,y\",\"say \"\"hi\"\"\",\"l1\nl2\"\r\n\"cr\rhere\",,end"));
    EXPECT_EQ(StrictCsv::write({}), QString());
}

TEST(StrictCsvTest, WrittenRecordsReadBackToTheSameFields)
{
    // A record of three empty fields survives through its two commas, whereas a lone empty field
    // has no comma to mark it and needs quotes.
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
        // The comparison goes through show, so a null field may come back as an empty one. It
        // would be ambiguous for fields holding a bar or a bracket; these tables have none.
        EXPECT_EQ(show(StrictCsv::parse(text)), show(table)) << text.toStdString();
    }
}

TEST(StrictCsvTest, TheWizardDialectEndsRowsAtCrLfOrLfAndKeepsBlankLinesAndLoneCr)
{
    // In "a\r\r\nb" the first CR is followed by another CR and is text, while the second belongs
    // to the CRLF that ends the row: the fields are "a\r" and "b". A line break ends a row but
    // does not start one, so "a\n" is a single row and "\n" is a single row with one empty field,
    // where the import dialect gives none.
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
        // Not owned: it must be set before the scan and stay valid through it, because the scanner
        // passes offsets and not text.
        const QByteArray *bytes = nullptr;
        Records records;
        QStringList record;
        // The range excludes end and leaves out the enclosing quotes. Doubled quotes inside are
        // still doubled, and the flag tells the sink to undo them.
        void field(qsizetype begin, qsizetype end, bool doubledQuotes) override
        {
            QString value = QString::fromUtf8(bytes->mid(begin, end - begin));
            if (doubledQuotes)
                value.replace(QStringLiteral("\"\""), QStringLiteral("\""));
            record.append(value);
        }
        // The exchange hands the finished record over and leaves an empty one for the next row.
        void endRecord() override { records.append(std::exchange(record, {})); }
    };
    // Four rows: one with doubled quotes, a blank line, one with a line break inside quotes, and a
    // last one that ends in a comma without a line break and so has an empty second field.
    const QString text = QStringLiteral("é,\"a \"\"q\"\", b\"\n\n日本,\"x\ny\"\r\nlast,");
    const QByteArray bytes = text.toUtf8();
    // In UTF-8 é takes two bytes, so the first step of 1 ends inside a character, and the first
    // step of 5 ends inside the quoted field. Neither may split a field.
    for (const qsizetype step : {qsizetype(1), qsizetype(5), bytes.size()}) {
        Gather gather;
        gather.bytes = &bytes;
        CsvScanner<char> scanner(bytes.constData(), bytes.size(), CsvDialect::sheetWizard(), gather);
        int steps = 0;
        // The limit is set from the current position, so each call asks for more than the last one
        // read. readUntil returns false while input is left.
        while (!scanner.readUntil(scanner.position() + step))
            ++steps;
        EXPECT_EQ(gather.records, StrictCsv::parse(text, CsvDialect::sheetWizard())) << "step " << step;
        EXPECT_EQ(show(gather.records), show({{"é", "a \"q\", b"}, {""}, {"日本", "x\ny"}, {"last", ""}}));
        // Steps end at records: a step of one byte stops after each of the first three rows.
        if (step == 1) {
            // The call that reads the fourth row also reaches the end and returns true, so it is
            // not counted.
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

TEST(StrictCsvTest, RecordsReadFromTheTextsUtf8AreTheTextsOwnFieldForField)
{
    // The records, each field's null state, what is shared with the held rows, and a failure
    // with its line and kind: from the UTF-8 as from the text, in both dialects.
    const QString bom(QChar(0xFEFF));
    // These texts differ in length between the encodings: é is one UTF-16 unit but two bytes, 😀
    // two units but four bytes. Matching against held texts by byte count would go wrong.
    const Records held{{"k1", "é", "b"}, {bom + "k2", "x"}, {"k3", "😀"}};
    const struct {
        const char *name;
        QString input;
    } cases[] = {
        {"CR LF, LF and a lone CR", QStringLiteral("k1,é,b\r\nk2,x\nk3,😀\ra,b")},
        {"a byte order mark first", bom + QStringLiteral("k1,é,b\r\n")},
        {"two marks first", bom + bom + QStringLiteral("k1\r\n")},
        {"a mark starting a later field", QStringLiteral("k1,é,b\r\n") + bom + QStringLiteral("k2,x\r\nk3,") + bom},
        {"a mark inside a field and quoted", QStringLiteral("a") + bom + QStringLiteral(",\"") + bom + QStringLiteral("q\"")},
        {"quotes, doubled quotes, line breaks in quotes", QStringLiteral("\"k1\",\"a \"\"é\"\"\",\"l1\r\nl2\"\r\n")},
        {"empty fields, blank lines, a last line break", QStringLiteral(",,\r\n\r\n\n,\"\",x\r\n")},
        {"no line break at the end, characters of every width", QStringLiteral("a,ß,€,😀,\u0001")},
        {"text after a closing quote", QStringLiteral("k1,é\r\n\"a\"b,c")},
        {"an unterminated quoted field", QStringLiteral("k1\r\n\"é,b\r\nc")},
        {"empty", QString()},
    };
    for (const CsvDialect dialect : {CsvDialect::sheetImport(), CsvDialect::sheetWizard()}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dialect.skipBlankLines ? " (import)" : " (wizard)"));
            // Each parse leaves either records or a failure, so that the two outcomes can be
            // compared before the contents are.
            std::optional<Records> text;
            std::optional<CsvParseException> textFailure;
            try {
                text = StrictCsv::parse(c.input, dialect, held);
            } catch (const CsvParseException &e) {
                textFailure = e;
            }
            std::optional<Records> bytes;
            std::optional<CsvParseException> bytesFailure;
            try {
                // The UTF-8 is a temporary that is gone after this statement, so the records must
                // not point into it.
                bytes = StrictCsv::parseUtf8(c.input.toUtf8(), dialect, held);
            } catch (const CsvParseException &e) {
                bytesFailure = e;
            }
            // Stops the test on a mismatch, before an empty optional is read below.
            ASSERT_EQ(bytesFailure.has_value(), textFailure.has_value());
            if (textFailure) {
                EXPECT_EQ(bytesFailure->line(), textFailure->line());
                EXPECT_EQ(bytesFailure->kind(), textFailure->kind());
                EXPECT_STREQ(bytesFailure->what(), textFailure->what());
                continue;
            }
            // Equality here also makes the indices of the loops below valid for both results.
            ASSERT_EQ(*bytes, *text) << show(*bytes) << " against " << show(*text);
            for (qsizetype r = 0; r < text->size(); ++r) {
                // Whether a row should be shared is not stated here: whatever the parse of the
                // text shared, the parse of the bytes must share as well.
                const bool row = r < held.size() && text->at(r).isSharedWith(held[r]);
                EXPECT_EQ(r < held.size() && bytes->at(r).isSharedWith(held[r]), row) << "record " << r;
                for (qsizetype f = 0; f < text->at(r).size(); ++f) {
                    const QString &want = text->at(r).at(f);
                    const QString &got = bytes->at(r).at(f);
                    EXPECT_EQ(got.size(), want.size()) << "record " << r << " field " << f;
                    // Checked on its own because the equality above takes null and empty as the
                    // same.
                    EXPECT_EQ(got.isNull(), want.isNull()) << "record " << r << " field " << f;
                    const bool shared = r < held.size() && f < held[r].size() && want.isSharedWith(held[r][f]);
                    EXPECT_EQ(r < held.size() && f < held[r].size() && got.isSharedWith(held[r][f]), shared)
                        << "record " << r << " field " << f;
                }
            }
        }
    }
}
