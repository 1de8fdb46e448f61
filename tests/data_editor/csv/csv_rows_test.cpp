// The CSV sheet wizard's reading of a picked file: rows as the file holds them, the reasons a file
// is refused, and a long file read in steps that leave the event loop free.

#include "data_editor/csv/create_sheet_with_datas.h"
#include "support/run_task.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using Rows = QList<QStringList>;

Rows rowsOf(const CsvRows &rows)
{
    Rows all;
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        all.append(rows.row(r));
    return all;
}

CsvRows readBytes(const QByteArray &bytes)
{
    return runTask(CreateSheetWithDatas::readCsvFromPlatformFile(OpenedFile{QStringLiteral("data.csv"), bytes}));
}

// The message step 0 shows for the bytes; empty when they read.
QString refusalOf(const QByteArray &bytes)
{
    try {
        readBytes(bytes);
    } catch (...) {
        return CreateSheetWithDatas::notParsableMessage(std::current_exception());
    }
    return {};
}

} // namespace

TEST(CsvRowsTest, RowsAreReadAsTheFileHoldsThem)
{
    const struct {
        const char *name;
        QByteArray bytes;
        Rows expected;
    } cases[] = {
        {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"LF alone: three rows, not one", "a,b\nc,d\ne,f\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"a quoted field holding LF and CRLF", "k,\"one\ntwo\r\nthree\"\r\nz,y", {{"k", "one\ntwo\r\nthree"}, {"z", "y"}}},
        {"a lone CR inside a field", "a\rb,c\nd", {{"a\rb", "c"}, {"d"}}},
        {"a byte-order mark", "\xEF\xBB\xBFname,city\nAnn,Köln", {{"name", "city"}, {"Ann", "Köln"}}},
        {"an empty file", "", {}},
        {"an empty line between rows", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {"rows of their own lengths", "a\nb,c,d\n,", {{"a"}, {"b", "c", "d"}, {"", ""}}},
        {"numbers kept as written", "007,1.50,1e3, 12,0x1F,12345678901234567890,\"007\"",
         {{"007", "1.50", "1e3", " 12", "0x1F", "12345678901234567890", "007"}}},
    };
    for (const auto &c : cases) {
        const CsvRows rows = readBytes(c.bytes);
        EXPECT_EQ(rowsOf(rows), c.expected) << c.name;
        qsizetype longest = 0;
        for (const QStringList &row : c.expected)
            longest = std::max(longest, row.size());
        EXPECT_EQ(rows.longestRow(), longest) << c.name;
    }
}

TEST(CsvRowsTest, FilesThatAreNotCsvAreRefusedWithTheirReason)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    const ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = &english;
    const struct {
        const char *name;
        QByteArray bytes;
        const char *message;
    } cases[] = {
        {"Latin-1", "name\ncaf\xE9\n", "The CSV file is not parsable: not UTF-8 text"},
        {"a surrogate encoded in UTF-8", "a,\xED\xA0\x80", "The CSV file is not parsable: not UTF-8 text"},
        {"an overlong slash", "a,\xC0\xAF", "The CSV file is not parsable: not UTF-8 text"},
        // A bad byte far down is reported before a quote error above it.
        {"invalid after a bad quote", "\"a\"b\n" + QByteArray(100000, 'x') + "\xFF",
         "The CSV file is not parsable: not UTF-8 text"},
        {"an unterminated quote", "a,b\nc,\"d\ne,f\n", "The CSV file is not parsable: unterminated quoted field at line 2"},
        {"text after a closing quote", "a\n\n\"b\"c,d", "The CSV file is not parsable: text after a closing quote at line 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusalOf(c.bytes), QString::fromUtf8(c.message)) << c.name;

    try {
        runTask(CreateSheetWithDatas::readCsvFromPlatformFile(OpenedFile{QStringLiteral("gone.csv"), std::nullopt}));
        ADD_FAILURE() << "a file without bytes was read";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "File bytes are null");
        EXPECT_EQ(CreateSheetWithDatas::notParsableMessage(std::current_exception()),
                  QStringLiteral("The CSV file is not parsable"));
    }

    hooks->activeLocalizations = &french;
    EXPECT_EQ(refusalOf("\"x"), QString::fromUtf8("Le fichier CSV n'est pas analysable: champ entre guillemets non terminé à la ligne 1"));
    EXPECT_EQ(refusalOf("\xFF"), QString::fromUtf8("Le fichier CSV n'est pas analysable: pas un texte UTF-8"));
    EXPECT_EQ(refusalOf("\"x\"y"), QString::fromUtf8("Le fichier CSV n'est pas analysable: texte après un guillemet fermant à la ligne 1"));
}

TEST(CsvRowsTest, ALongFileIsReadInStepsAndHeldCompactly)
{
    QByteArray bytes;
    const int rowCount = 40000;
    for (int r = 0; r < rowCount; ++r)
        bytes += "key" + QByteArray::number(r) + ",\"quoted, with \"\"quotes\"\"\",plain text " + QByteArray::number(r)
                 + "\r\n";
    // A timer that must keep running while the file is read.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    const CsvRows rows = runTask(CsvRows::read(bytes));
    ticker.stop();
    EXPECT_GT(ticks, 1);
    ASSERT_EQ(rows.rowCount(), rowCount);
    EXPECT_EQ(rows.row(rowCount - 1), (QStringList{QStringLiteral("key39999"), QStringLiteral("quoted, with \"quotes\""),
                                                   QStringLiteral("plain text 39999")}));
    // The file's bytes, the undoubled fields and eight bytes of index per field, where a QString
    // per field would cost four times the file on its own.
    EXPECT_LT(rows.heldBytes(), 4 * bytes.size());
}
