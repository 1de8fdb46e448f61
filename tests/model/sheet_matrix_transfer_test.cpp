/*
 * Compares what is made from or read out of a SheetMatrix with the result of the same work on
 * plain lists, which serves as the expectation. The first test parses CSV bytes by both routes
 * over the same held rows and compares fields, null states, sharing and failures. The second
 * writes rows into a JSON body, once whole from lists and once through a RowsText reader over
 * matrices, and compares the bytes for several piece sizes and starting positions.
 */
#include "model/sheet_matrix_transfer.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tabulon;

namespace {

using Records = QList<QStringList>;

} // namespace

TEST(SheetMatrixTransferTest, CsvRecordsAsAMatrixAreTheListsRecordsSharingTheHeldRowsBlocks)
{
    // The matrix read from the UTF-8 against the lists read from it over the same held rows: the
    // same fields and null states, a record repeating its held row that row's block, a field
    // repeating its held cell that text, the same failure.
    const QString bom(QChar(0xFEFF));
    // Row 5 repeats the texts of row 0, yet the checks below measure record r against held row r
    // only, so record 5 is compared with row 5.
    const SheetMatrix held{{"k1", "é", "b"},
                           {bom + "k2", "x"},
                           {"k3", "😀", "a \"q\"", "l1\r\nl2"},
                           {"k4", "", "z"},
                           {"k5"},
                           {"k1", "é", "b"}};
    // Made once and kept, because the sharing checks below ask whether parsed records share data
    // with these very lists.
    const Records heldLists = held.toLists();
    const struct {
        const char *name;
        QString input;
    } cases[] = {
        {"the held rows repeated",
         QStringLiteral("k1,é,b\r\n") + bom + QStringLiteral("k2,x\r\nk3,😀,\"a \"\"q\"\"\",\"l1\r\nl2\"\r\nk4,,z\r\nk5\r\nk1,é,b\r\n")},
        {"rows longer, shorter and past the held ones",
         QStringLiteral("k1,é,b,c\r\nk2\r\nk3,😀\r\nk4,,z\r\nk5,\r\nk1,é,b\r\nk7,n\r\n")},
        {"changed fields among held ones", QStringLiteral("k1,e,b\r\n") + bom + QStringLiteral("k2,y\r\nk3,😀,a,l1\r\n")},
        {"empty fields, quoted empty fields, blank lines", QStringLiteral(",,\r\n\r\n\"\",\"\",\"\"\n,x,\r\n\"\"")},
        {"line breaks and quotes inside quotes", QStringLiteral("\"k1\",\"é\",\"b\"\r\n\"a\r\nb\",\"\"\"\",\"\n\"\r\n")},
        {"characters of every width", QStringLiteral("a,ß,€,😀,\u0001,\U0010FFFF")},
        {"a mark starting a later field", QStringLiteral("k1,é,b\r\n") + bom + QStringLiteral("k2,") + bom},
        {"text after a closing quote", QStringLiteral("k1,é\r\n\"a\"b,c")},
        {"an unterminated quoted field", QStringLiteral("k1\r\n\"é,b\r\nc")},
        {"empty", QString()},
    };
    for (const CsvDialect dialect : {CsvDialect::sheetImport(), CsvDialect::sheetWizard()}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dialect.skipBlankLines ? " (import)" : " (wizard)"));
            const QByteArray utf8 = c.input.toUtf8();
            // For each route either the result or the failure gets set, which lets the outcomes be
            // compared after both have run.
            std::optional<Records> lists;
            std::optional<CsvParseException> listsFailure;
            try {
                lists = StrictCsv::parseUtf8(utf8, dialect, heldLists);
            } catch (const CsvParseException &e) {
                listsFailure = e;
            }
            std::optional<SheetMatrix> matrix;
            std::optional<CsvParseException> matrixFailure;
            try {
                matrix = csvRecordsOf(utf8, dialect, held);
            } catch (const CsvParseException &e) {
                matrixFailure = e;
            }
            // Has to stop the test: if only one route failed, the code below would dereference an
            // empty matrixFailure or an empty matrix.
            ASSERT_EQ(matrixFailure.has_value(), listsFailure.has_value());
            if (listsFailure) {
                EXPECT_EQ(matrixFailure->line(), listsFailure->line());
                EXPECT_EQ(matrixFailure->kind(), listsFailure->kind());
                // Compares the characters of the messages; EXPECT_EQ on two C strings would
                // compare their addresses.
                EXPECT_STREQ(matrixFailure->what(), listsFailure->what());
                continue;
            }
            ASSERT_EQ(matrix->size(), lists->size());
            for (qsizetype r = 0; r < lists->size(); ++r) {
                const QStringList &want = lists->at(r);
                const SheetMatrix::Row &got = matrix->at(r);
                ASSERT_EQ(got.size(), want.size()) << "record " << r;
                // What should be shared is not written in the table: the matrix must share a row
                // exactly when the list parser did. The range test comes first because there can
                // be more records than held rows, and heldLists is const, so indexing it does not
                // detach the list.
                const bool row = r < held.size() && want.isSharedWith(heldLists[r]);
                EXPECT_EQ(r < held.size() && got.isSharedWith(held[r]), row) << "record " << r;
                for (qsizetype f = 0; f < want.size(); ++f) {
                    const QString cell = got.at(f);
                    EXPECT_EQ(cell, want.at(f)) << "record " << r << " field " << f;
                    EXPECT_EQ(cell.isNull(), want.at(f).isNull()) << "record " << r << " field " << f;
                    // A field can lie past its held row even when the record does not. With three
                    // cells held, field 3 of "k1,é,b,c" gives false, and the held cell is not
                    // looked up.
                    const bool heldCell = r < held.size() && f < held.rowSize(r);
                    const bool shared = heldCell && want.at(f).isSharedWith(heldLists[r][f]);
                    EXPECT_EQ(heldCell && cell.isSharedWith(held.text(r, f)), shared)
                        << "record " << r << " field " << f;
                }
            }
        }
    }
}

TEST(SheetMatrixTransferTest, RowsTextOfMatricesIsTheTextOfTheirRowsAsLists)
{
    // Cells of every kind of text and of every form a matrix holds a text in (its own allocated
    // text, a literal, a text too long for a word), rows of other widths and empty ones; read in
    // pieces and from places throughout, as the text of the same rows as lists.
    QStringList literals{QStringLiteral("literal"), QStringLiteral("say \"hi\"\n")};
    // Holds characters that JSON must escape, a lone surrogate, which has no valid UTF-8 form,
    // null texts, a row without cells, and a text far longer than the three smaller piece sizes
    // used below.
    SheetMatrix rows{
        {QStringLiteral("plain"), QString(), QStringLiteral("say \"hi\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("line\nbreak\r\ttab"), QString(QChar(0x01)) + QChar(0x1F)},
        {QStringLiteral("\b\f"), QStringLiteral("é € 😀"), QString(QChar(0xD800)) + QStringLiteral("lone")},
        {},
        {QString(), QString(70000, QLatin1Char('w')) + QStringLiteral("é")},
    };
    rows.append(std::move(literals));
    const SheetMatrix none;
    const SheetMatrix oneEmpty{{}};
    Json body = Json::object();
    // Placeholders 0, 1 and 2 stand for the rows handed over in that order in both calls below, so
    // the two lists must keep the same order. The third sits inside an array instead of directly
    // under a key.
    body["rows"] = json::placeholder(0).toStdString();
    body["none"] = json::placeholder(1).toStdString();
    body["other"] = Json::array({json::placeholder(2).toStdString()});
    const QList<QStringList> lists = rows.toLists();
    const QList<QStringList> noLists;
    // One row without cells, as opposed to noLists, which has no rows.
    const QList<QStringList> oneEmptyList{{}};
    const QByteArray whole = json::dumpUtf8WithRows(body, {&lists, &noLists, &oneEmptyList});
    const auto text = std::make_shared<const json::RowsText>(
        body, QList<std::shared_ptr<const json::TextRows>>{textRowsOf(rows), textRowsOf(none), textRowsOf(oneEmpty)});
    // The size is checked before anything is read, and the seeks below take their positions from
    // it.
    ASSERT_EQ(text->size(), whole.size());
    // Pieces of one and three bytes cut through multi-byte characters and escapes, while 1 << 20
    // is more than the whole text.
    for (const qint64 piece : {qint64(1), qint64(3), qint64(64), qint64(1 << 20)}) {
        SCOPED_TRACE(piece);
        json::RowsText::Reader reader(text);
        QByteArray read;
        QByteArray buffer(piece, '\0');
        // A count of 0 ends the loop; the last piece can be shorter than the buffer, so only count
        // bytes are appended.
        while (const qint64 count = reader.read(buffer.data(), piece))
            read.append(buffer.constData(), count);
        EXPECT_EQ(read, whole);
    }
    json::RowsText::Reader reader(text);
    // One reader serves all rounds and stands at the end of the text after each, so every further
    // seek goes backwards. The first round seeks to the very end and must read 0 bytes. For a text
    // of 200 bytes the positions would be 200, 103 and 6.
    for (qint64 at = whole.size(); at >= 0; at -= 97) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(reader.seek(at));
        QByteArray read(whole.size() - at, '\0');
        // Unlike the loop above, this asks for all the remaining bytes at once, and a single read
        // has to deliver them.
        ASSERT_EQ(reader.read(read.data(), read.size()), read.size());
        ASSERT_EQ(read, whole.mid(at));
    }
}
