/*
 * Checks the helpers that read typed members from JSON, and the two ways of writing lists of rows
 * without building JSON values for them. The expected text for rows comes from the ordinary
 * writer: appendRows and dumpUtf8WithRows are compared with it, and RowsText, which gives the text
 * piece by piece from any position, is then compared with dumpUtf8WithRows. A body marks the place
 * of each list with a placeholder string that carries the list's index.
 */
#include "utils/json.h"
#include "utils/json_rows_text.h"

#include <gtest/gtest.h>

using namespace tabulon;

TEST(JsonTest, RequiredKeysMustBePresentWithTheirType)
{
    const Json record = json::parse(QByteArray(R"({"id": 3, "name": "Clients", "ok": true, "rate": 1.5, "list": []})"));
    EXPECT_EQ(json::requireInt(record, "id"), 3);
    EXPECT_EQ(json::requireString(record, "name"), QStringLiteral("Clients"));
    EXPECT_TRUE(json::requireBool(record, "ok"));
    EXPECT_DOUBLE_EQ(json::requireNumber(record, "rate"), 1.5);
    // An integer passes as a number, but not the other way round: 1.5 is refused by requireInt
    // below instead of being cut to 1.
    EXPECT_DOUBLE_EQ(json::requireNumber(record, "id"), 3.0);
    EXPECT_TRUE(json::requireArray(record, "list").empty());

    EXPECT_THROW(json::requireInt(record, "missing"), JsonTypeError);
    EXPECT_THROW(json::requireInt(record, "name"), JsonTypeError);
    EXPECT_THROW(json::requireInt(record, "rate"), JsonTypeError);
    EXPECT_THROW(json::requireString(record, "id"), JsonTypeError);
    EXPECT_THROW(json::requireBool(record, "id"), JsonTypeError);
    EXPECT_THROW(json::requireObject(record, "list"), JsonTypeError);
    // A value that is no object at all gives the same error type as a mistyped member, so callers
    // have one exception to catch.
    EXPECT_THROW(json::requireString(Json::array(), "name"), JsonTypeError);
}

TEST(JsonTest, OptionalKeysDefaultWhenAbsentOrNullButNotWhenMistyped)
{
    const Json record = json::parse(QByteArray(R"({"a": null, "b": "x", "c": 5})"));
    EXPECT_FALSE(json::optionalString(record, "a"));
    EXPECT_FALSE(json::optionalString(record, "missing"));
    EXPECT_EQ(json::optionalString(record, "b"), QStringLiteral("x"));
    EXPECT_EQ(json::optionalInt(record, "c"), 5);
    // The result is a pointer, with null for an absent list, so an empty array can still be told
    // from none.
    EXPECT_EQ(json::optionalArray(record, "a"), nullptr);
    EXPECT_THROW(json::optionalString(record, "c"), JsonTypeError);
    EXPECT_THROW(json::optionalBool(record, "b"), JsonTypeError);
    EXPECT_THROW(json::optionalObject(record, "c"), JsonTypeError);
}

TEST(JsonTest, KeepsMemberOrderAndUnicode)
{
    Json record;
    // The keys are deliberately not in alphabetical order; a map that sorts them would write
    // sheetId first.
    record["type"] = "UPDATE_ROW";
    record["sheetId"] = 4;
    record["values"] = json::fromStringList({QStringLiteral("é"), QStringLiteral("😀")});
    EXPECT_EQ(json::dump(record), QStringLiteral(R"({"type":"UPDATE_ROW","sheetId":4,"values":["é","😀"]})"));
    const Json back = json::parse(json::dump(record));
    EXPECT_EQ(json::asStringList(back["values"]), (QStringList{QStringLiteral("é"), QStringLiteral("😀")}));
    // Each element must be a string; a number is refused, not converted.
    EXPECT_THROW(json::asStringList(json::parse(QByteArray("[1]"))), JsonTypeError);
}

TEST(JsonTest, MalformedTextIsAParseError)
{
    EXPECT_THROW(json::parse(QByteArray("{\"a\":")), JsonParseError);
    EXPECT_THROW(json::parse(QString()), JsonParseError);
}

TEST(JsonTest, RowsWrittenStraightFromTheirTextsGiveTheTextOfTheirJsonValue)
{
    // The cells cover quotes, backslashes, control characters with a short escape and without one,
    // U+007F, which JSON lets stand as it is, text beyond ASCII, a slash and a row with no cells.
    const QList<QStringList> rows{
        {QStringLiteral("plain"), QString(), QStringLiteral("say \"hi\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("line\nbreak\r\ttab"), QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F)},
        {QStringLiteral("\b\f"), QStringLiteral("é € 😀"), QStringLiteral("/not escaped/")},
        {},
    };
    // The same rows built as JSON values, so that the expected escapes come from the JSON writer
    // and not from text typed in by hand.
    Json list = Json::array();
    for (const QStringList &row : rows) {
        Json cells = Json::array();
        for (const QString &cell : row)
            cells.push_back(cell.toStdString());
        list.push_back(std::move(cells));
    }
    QByteArray direct;
    json::appendRows(direct, rows);
    EXPECT_EQ(QString::fromUtf8(direct), QString::fromUtf8(json::dumpUtf8(list)));

    // Two lists in their places among other members, one of them empty.
    Json body = Json::object();
    body["mode"] = "add";
    body["rows"] = json::placeholder(0).toStdString();
    body["other"] = Json::array({json::placeholder(1).toStdString()});
    // A longer string with control characters round a word like rows1 must come out as ordinary
    // text; only the two placeholder members may be replaced.
    body["note"] = "\u0001rows1\u0001 is only text here";
    const QList<QStringList> none;
    // The position in this list is the index given to placeholder(): rows goes to "rows", and none
    // into the array under "other".
    const QByteArray written = json::dumpUtf8WithRows(body, {&rows, &none});
    Json expected = body;
    expected["rows"] = list;
    expected["other"] = Json::array({Json::array()});
    EXPECT_EQ(QString::fromUtf8(written), QString::fromUtf8(json::dumpUtf8(expected)));
    EXPECT_EQ(json::parse(written), expected);
}

TEST(JsonTest, RowsTextReadInPiecesOrFromAnyPlaceIsTheTextWrittenWhole)
{
    // Every kind of text a cell can hold, rows of other widths, an empty list and a list of one
    // empty row, with texts before, between and after the lists.
    const QList<QStringList> rows{
        {QStringLiteral("plain"), QString(), QStringLiteral("say \"hi\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("line\nbreak\r\ttab"), QString(QChar(0x01)) + QChar(0x1F)},
        {QStringLiteral("\b\f"), QStringLiteral("é € 😀"), QString(QChar(0xD800)) + QStringLiteral("lone")},
        {},
        {QStringLiteral("a")},
    };
    const QList<QStringList> none;
    const QList<QStringList> oneEmpty{{}};
    Json body = Json::object();
    body["mode"] = "replace";
    body["rows"] = json::placeholder(0).toStdString();
    body["none"] = json::placeholder(1).toStdString();
    body["other"] = Json::array({json::placeholder(2).toStdString()});
    body["note"] = "é";
    const QByteArray whole = json::dumpUtf8WithRows(body, {&rows, &none, &oneEmpty});
    const auto text = std::make_shared<const json::RowsText>(body, QList<QList<QStringList>>{rows, none, oneEmpty});
    // The size is known before anything is read, and must match the written text to the byte.
    ASSERT_EQ(text->size(), whole.size());

    const auto readFrom = [&](json::RowsText::Reader &reader, qint64 piece) {
        QByteArray read;
        QByteArray buffer(piece, '\0');
        // Reading byte by byte takes size + 1 calls, the last one giving 0. The loop allows size +
        // 2, so a reader that never reports its end fails the comparison instead of running for
        // ever.
        for (int guard = 0; guard <= whole.size() + 1; ++guard) {
            const qint64 count = reader.read(buffer.data(), piece);
            if (count == 0)
                break;
            read.append(buffer.constData(), count);
        }
        return read;
    };
    // Pieces of one byte cut through every escape and every multi-byte character; the largest
    // piece is longer than the whole text.
    for (const qint64 piece : {qint64(1), qint64(2), qint64(7), qint64(64), qint64(1 << 16)}) {
        SCOPED_TRACE(piece);
        json::RowsText::Reader reader(text);
        EXPECT_EQ(readFrom(reader, piece), whole);
        char byte = 0;
        // A finished reader goes on giving 0.
        EXPECT_EQ(reader.read(&byte, 1), 0);
    }

    // From every place, after a read of part of the text or of all of it, forth and back.
    json::RowsText::Reader reader(text);
    // Leaves the reader part way through the text, so that the first seek starts from neither end.
    QByteArray some(37, '\0');
    ASSERT_EQ(reader.read(some.data(), some.size()), some.size());
    // The end itself is a valid place: seek succeeds there and nothing is left to read.
    for (qint64 at = 0; at <= whole.size(); ++at) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(reader.seek(at));
        ASSERT_EQ(readFrom(reader, 5), whole.mid(at));
    }
    for (qint64 at = whole.size(); at >= 0; at -= 11) {
        ASSERT_TRUE(reader.seek(at));
        ASSERT_EQ(readFrom(reader, 3), whole.mid(at));
    }
    // One past the end and anything negative are refused, and the reader can still be moved and
    // read afterwards.
    EXPECT_FALSE(reader.seek(whole.size() + 1));
    EXPECT_FALSE(reader.seek(-1));
    ASSERT_TRUE(reader.seek(0));
    EXPECT_EQ(readFrom(reader, 1 << 16), whole);
}
