/*
 * Checks the records of a sheet delta and the read that applies them to a cached copy. The first
 * tests need no service: they give the same text to several readers and compare the records or the
 * exceptions, then check what the writers produce. The large-read tests replace the service with a
 * queue of prepared answers and hold the worker threads, so that the order in which overlapping
 * reads finish can be checked. The remaining tests run against the local service and record what
 * is sent with the sync calls. There, a null known version means that the whole sheet was asked
 * for, so the recorded list shows whether a read fell back from an incremental answer to a whole
 * one.
 */
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"

#include "../cloud_fixture.h"
#include "support/held_workers.h"
#include "support/known_points.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Both readers of the answer: through a JSON document and straight from the text.
std::vector<SheetDeltaDTO> readBothWays(const std::string &text)
{
    // The list evaluates both readers in turn, so a text that either one refuses makes the whole
    // call throw. The caller's loop then runs the same expectations on each record.
    return {SheetDeltaDTO::fromJson(Json::parse(text)), SheetDeltaDTO::fromJsonText(QByteArray::fromStdString(text))};
}

} // namespace

// The text mixes forms: a lower-case type, nested values under names that the record does not
// have, and members in no fixed order. None of these may disturb the members that are known.
TEST(SheetDeltaRecordsTest, DeltaReadsEveryMember)
{
    const std::string text = R"({"sheetId": 3, "version": 8, "totalChanges": 2, "previousVersion": 6,
        "changes": [{"row": 0, "col": 1, "newValue": "é😀", "oldValue": null, "type": "INSERT", "extra": {"a": [1]}},
                    {"type": "delete", "col": -1, "row": 4, "oldValue": "x"}],
        "isFullSync": true, "syncType": "FULL", "checksum": "46104909", "metadatasCode": "WARN",
        "metadatasMessage": "newer", "unknown": [{"nested": true}]})";
    for (const auto &delta : readBothWays(text)) {
        EXPECT_EQ(delta.sheetId, 3);
        EXPECT_EQ(delta.version, 8);
        EXPECT_EQ(delta.totalChanges, 2);
        EXPECT_EQ(delta.previousVersion, 6);
        EXPECT_TRUE(delta.isFullSync);
        EXPECT_EQ(delta.syncType, QStringLiteral("FULL"));
        EXPECT_EQ(delta.checksum, QStringLiteral("46104909"));
        EXPECT_EQ(delta.metadatasCode, QStringLiteral("WARN"));
        EXPECT_EQ(delta.metadatasMessage, QStringLiteral("newer"));
        // An assertion that stops the test, because the lines below index the first two changes.
        ASSERT_EQ(delta.changes.size(), 2u);
        EXPECT_EQ(delta.changes[0].row, 0);
        EXPECT_EQ(delta.changes[0].col, 1);
        EXPECT_EQ(delta.changes[0].newValue, QStringLiteral("é😀"));
        // An explicit null and an absent member read alike: here oldValue is written as null, and
        // in the second change newValue is not written at all.
        EXPECT_EQ(delta.changes[0].oldValue, std::nullopt);
        EXPECT_EQ(delta.changes[0].type, ChangeTypeDTO::insert);
        EXPECT_EQ(delta.changes[1].type, ChangeTypeDTO::delete_);
        EXPECT_EQ(delta.changes[1].col, -1);
        EXPECT_EQ(delta.changes[1].newValue, std::nullopt);
        EXPECT_EQ(delta.changes[1].oldValue, QStringLiteral("x"));
    }
}

// Only sheetId and version are required. A null list of changes becomes an empty one and a null
// flag becomes false, while absent optional members stay without a value.
TEST(SheetDeltaRecordsTest, AbsentMembersTakeTheirDefaults)
{
    for (const auto &delta : readBothWays(R"({"sheetId": 3, "version": 1, "isFullSync": null, "changes": null})")) {
        EXPECT_TRUE(delta.changes.empty());
        EXPECT_FALSE(delta.isFullSync);
        EXPECT_EQ(delta.totalChanges, std::nullopt);
        EXPECT_EQ(delta.checksum, std::nullopt);
        EXPECT_EQ(delta.metadatasCode, std::nullopt);
    }
}

TEST(SheetDeltaRecordsTest, ChangeTypeIsMatchedAfterLowerCasing)
{
    // The three spellings differ in their casing, so a reader that compared only with the
    // upper-case form would fail on each of them.
    for (const auto &[text, type] : {std::pair{"Insert", ChangeTypeDTO::insert}, std::pair{"uPdAtE", ChangeTypeDTO::update},
                                     std::pair{"delete", ChangeTypeDTO::delete_}}) {
        const std::string answer = std::string(R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0, "type": ")")
                                   + text + R"("}]})";
        for (const auto &delta : readBothWays(answer))
            EXPECT_EQ(delta.changes.at(0).type, type) << text;
    }
}

TEST(SheetDeltaRecordsTest, BadAnswersFailBothReaders)
{
    // Each text is well-formed JSON of the wrong shape: a required member is absent, a value has
    // the wrong type, or the outermost value is not an object. Numbers are not converted from
    // texts, nor texts from numbers, and 1.5 is not cut down to an integer.
    const char *typeErrors[] = {
        R"({"version": 1})",
        R"({"sheetId": 1})",
        R"({"sheetId": "1", "version": 1})",
        R"({"sheetId": 1, "version": 1.5})",
        R"({"sheetId": 1, "version": 1, "isFullSync": "true"})",
        R"({"sheetId": 1, "version": 1, "checksum": 46104909})",
        R"({"sheetId": 1, "version": 1, "totalChanges": "3"})",
        R"({"sheetId": 1, "version": 1, "changes": {}})",
        R"({"sheetId": 1, "version": 1, "changes": "none"})",
        R"({"sheetId": 1, "version": 1, "changes": [3]})",
        R"({"sheetId": 1, "version": 1, "changes": [[]]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"col": 0, "type": "INSERT"}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "type": "INSERT"}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": "0", "col": 0, "type": "INSERT"}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0.5, "type": "INSERT"}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0, "type": "MOVE"}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0, "type": 1}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0, "type": "INSERT", "newValue": 5}]})",
        R"({"sheetId": 1, "version": 1, "changes": [{"row": 0, "col": 0, "type": "INSERT", "oldValue": {}}]})",
        R"([{"sheetId": 1, "version": 1}])",
        R"("text")",
    };
    for (const char *text : typeErrors) {
        EXPECT_THROW(SheetDeltaDTO::fromJson(Json::parse(text)), JsonTypeError) << text;
        EXPECT_THROW(SheetDeltaDTO::fromJsonText(QByteArray(text)), JsonTypeError) << text;
    }
    // These are not JSON documents: nothing at all, an object cut short, a trailing comma, and two
    // documents in a row. Only the text reader gets them, since fromJson starts from a document
    // that is already parsed.
    for (const char *text : {"", "{", R"({"sheetId": 1, "version": 1,})", "{} {}"})
        EXPECT_THROW(SheetDeltaDTO::fromJsonText(QByteArray(text)), JsonParseError) << text;
}

namespace {

// Every member of two records, texts' nullness and lengths included.
void expectSameDelta(const SheetDeltaDTO &read, const SheetDeltaDTO &expected)
{
    // QString's == holds between a null and an empty text, so nullness is compared separately.
    // Dereferencing b is sound there: a == b has held and a has a value, so b has one too.
    const auto sameText = [](const std::optional<QString> &a, const std::optional<QString> &b) {
        return a == b && (!a || (a->isNull() == b->isNull() && a->size() == b->size()));
    };
    EXPECT_EQ(read.sheetId, expected.sheetId);
    EXPECT_EQ(read.version, expected.version);
    EXPECT_EQ(read.isFullSync, expected.isFullSync);
    EXPECT_EQ(read.totalChanges, expected.totalChanges);
    EXPECT_EQ(read.previousVersion, expected.previousVersion);
    EXPECT_TRUE(sameText(read.syncType, expected.syncType));
    EXPECT_TRUE(sameText(read.checksum, expected.checksum));
    EXPECT_TRUE(sameText(read.metadatasCode, expected.metadatasCode));
    EXPECT_TRUE(sameText(read.metadatasMessage, expected.metadatasMessage));
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(read.changes.size(), expected.changes.size());
    for (std::size_t i = 0; i < read.changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.changes[i].row, expected.changes[i].row);
        EXPECT_EQ(read.changes[i].col, expected.changes[i].col);
        EXPECT_EQ(read.changes[i].type, expected.changes[i].type);
        EXPECT_TRUE(sameText(read.changes[i].newValue, expected.changes[i].newValue));
        EXPECT_TRUE(sameText(read.changes[i].oldValue, expected.changes[i].oldValue));
    }
}

} // namespace

// The usual answer is read from its bytes alone; any other text as before. Each read gives what
// the document gives, or fails as before.
TEST(SheetDeltaRecordsTest, AnswerOfAnyShapeReadsAsItsDocumentDoes)
{
    // What a text must lead to. For `usual`, fromUsualJsonText gives a record itself; for `other`
    // it gives none, yet fromJsonText still reads the text. The last two name the exception that
    // fromJsonText throws, and there too fromUsualJsonText gives no record.
    enum Outcome { usual, other, typeError, parseError };
    struct Case {
        const char *name;
        std::string text;
        Outcome outcome;
    };
    // `head` ends inside the open changes array and `tail` closes it, so oneChange can put a
    // single change between them. totalChanges stays 2 even then: the readers do not compare it
    // with the number of changes.
    const std::string head = R"({"sheetId":3,"version":8,"totalChanges":2,"changes":[)";
    const std::string tail = R"(],"isFullSync":true,"syncType":"FULL","checksum":"46104909"})";
    const auto oneChange = [&](const std::string &change) { return head + change + tail; };
    // The table marks the border of the usual form. Integers of 18 digits are within it and one of
    // 19 digits is not, although 1234567890123456789 still fits a qint64. White space, nulls and
    // the order of members do not matter, whereas unknown, repeated or escaped member names and
    // lower-case change types go to the other reader.
    const std::vector<Case> cases{
        {"a whole sheet as the service writes it",
         head + R"({"row":0,"col":1,"newValue":"a","type":"INSERT"},{"row":12,"col":0,"newValue":"b c","type":"INSERT"})"
             + tail,
         usual},
        {"a delta of every kind",
         R"({"sheetId":3,"version":9,"totalChanges":4,"changes":[{"row":2,"col":-1,"type":"DELETE"},)"
         R"({"row":1,"col":3,"type":"DELETE"},{"row":0,"col":2,"newValue":"n","type":"UPDATE"},)"
         R"({"row":4,"col":-1,"newValue":"row_inserted","type":"INSERT"}],"isFullSync":false,"previousVersion":7,)"
         R"("syncType":"DELTA","checksum":"-5"})",
         usual},
        {"escapes and characters beyond the basic plane",
         oneChange(R"({"row":0,"col":0,"newValue":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é😀","type":"INSERT"})"), usual},
        {"empty texts are not null", oneChange(R"({"row":0,"col":0,"newValue":"","oldValue":"","type":"UPDATE"})"),
         usual},
        {"nulls where allowed",
         R"({"sheetId":3,"version":1,"changes":null,"isFullSync":null,"totalChanges":null,"previousVersion":null,)"
         R"("syncType":null,"checksum":null,"metadatasCode":null,"metadatasMessage":null})",
         usual},
        {"null values in a change", oneChange(R"({"row":0,"col":0,"newValue":null,"oldValue":null,"type":"DELETE"})"),
         usual},
        {"no changes and no optional member", R"({"version":1,"changes":[],"sheetId":2})", usual},
        {"a change with no members", oneChange("{}"), typeError},
        {"white space everywhere, members in any order",
         " {\n\t\"changes\" : [ { \"type\" : \"UPDATE\" , \"oldValue\" : \"o\" , \"col\" : 2 , \"row\" : 1 , "
         "\"newValue\":\"n\" } ] ,\r\n \"version\" : 5 , \"sheetId\" : 3 , \"metadatasCode\" : \"WARN\" , "
         "\"metadatasMessage\" : \"newer\" } \n",
         usual},
        {"large and negative integers",
         R"({"sheetId":999999999999999999,"version":-999999999999999999,"changes":[{"row":0,"col":-1,"type":"DELETE"}]})",
         usual},
        {"an integer of 19 digits", R"({"sheetId":1234567890123456789,"version":1})", other},
        {"an unknown member", R"({"sheetId":3,"version":1,"extra":{"a":[1,"x",null,true]}})", other},
        {"an unknown member of a change", oneChange(R"({"row":0,"col":0,"type":"INSERT","at":12.5})"), other},
        {"a change type in lower case", oneChange(R"({"row":0,"col":0,"type":"update"})"), other},
        {"an escaped member name", R"({"sheet\u0049d":3,"version":1})", other},
        {"a member twice", R"({"sheetId":3,"version":1,"version":2})", other},
        {"a change's member twice", oneChange(R"({"row":0,"col":0,"col":4,"type":"INSERT"})"), other},
        {"a fraction", oneChange(R"({"row":0,"col":1.5,"type":"INSERT"})"), typeError},
        {"an exponent", R"({"sheetId":3,"version":1e2})", typeError},
        {"a missing row", oneChange(R"({"col":0,"type":"INSERT"})"), typeError},
        {"a missing type", oneChange(R"({"row":0,"col":0,"newValue":"x"})"), typeError},
        {"a missing version", R"({"sheetId":3,"changes":[]})", typeError},
        {"a null row", oneChange(R"({"row":null,"col":0,"type":"INSERT"})"), typeError},
        {"a text for a flag", R"({"sheetId":3,"version":1,"isFullSync":"true"})", typeError},
        {"a number for a text", oneChange(R"({"row":0,"col":0,"newValue":5,"type":"INSERT"})"), typeError},
        {"an unknown change type", oneChange(R"({"row":0,"col":0,"type":"MOVE"})"), typeError},
        {"a change not an object", oneChange("[]"), typeError},
        {"not an object", "[]", typeError},
        {"a leading zero", R"({"sheetId":03,"version":1})", parseError},
        {"text after the object", R"({"sheetId":3,"version":1} x)", parseError},
        {"a lone surrogate", oneChange(R"({"row":0,"col":0,"newValue":"\udc00","type":"INSERT"})"), parseError},
        {"an unknown escape", oneChange(R"({"row":0,"col":0,"newValue":"\x","type":"INSERT"})"), parseError},
        {"a control character in a text", oneChange("{\"row\":0,\"col\":0,\"newValue\":\"a\nb\",\"type\":\"INSERT\"}"),
         parseError},
        {"bytes that are not UTF-8", oneChange("{\"row\":0,\"col\":0,\"newValue\":\"\xff\",\"type\":\"INSERT\"}"),
         parseError},
        {"a cut answer", head + R"({"row":0,"col":0,"newValue":"a)", parseError},
        {"a missing comma", R"({"sheetId":3 "version":1})", parseError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray::fromStdString(c.text);
        // A false result is expected for the two error outcomes as well: the usual reader declines
        // such a text by returning no value and leaves the exception to fromJsonText.
        EXPECT_EQ(SheetDeltaDTO::fromUsualJsonText(text).has_value(), c.outcome == usual);
        switch (c.outcome) {
        case usual:
        case other:
            // Compared with the record read from the document, not with values written out here,
            // so a new case needs only its text and its outcome. For a member given twice, this
            // also requires both routes to settle on the same value.
            expectSameDelta(SheetDeltaDTO::fromJsonText(text), SheetDeltaDTO::fromJson(Json::parse(c.text)));
            break;
        case typeError:
            EXPECT_THROW(SheetDeltaDTO::fromJsonText(text), JsonTypeError);
            break;
        case parseError:
            EXPECT_THROW(SheetDeltaDTO::fromJsonText(text), JsonParseError);
            break;
        }
    }
}

TEST(SheetDeltaRecordsTest, WritersKeepTheirMemberOrder)
{
    // Optional members without a value are left out, not written as null, so a first request
    // carries the sheet alone.
    EXPECT_EQ(json::dump(SheetSyncRequestDTO(3, std::nullopt, std::nullopt).toJson()), QStringLiteral(R"({"sheetId":3})"));
    EXPECT_EQ(json::dump(SheetSyncRequestDTO(3, 7, QStringLiteral("1.4")).toJson()),
              QStringLiteral(R"({"sheetId":3,"lastKnownVersion":7,"appVersion":"1.4"})"));

    // The members come in shuffled and are written in one fixed order, which the exact text below
    // pins down. Lower-case types come out in upper case, and isFullSync is written as false
    // although the input lacks it.
    const auto delta = SheetDeltaDTO::fromJson(Json::parse(
        R"({"checksum": "0", "changes": [{"type": "update", "newValue": "n", "col": 2, "row": 1, "oldValue": "o"},
                                         {"type": "delete", "col": -1, "row": 0}],
            "version": 5, "sheetId": 3, "metadatasCode": "OK", "totalChanges": 1})"));
    EXPECT_EQ(json::dump(delta.toJson()),
              QStringLiteral(R"({"sheetId":3,"version":5,"changes":[)"
                             R"({"row":1,"col":2,"oldValue":"o","newValue":"n","type":"UPDATE"},)"
                             R"({"row":0,"col":-1,"type":"DELETE"}],)"
                             R"("isFullSync":false,"totalChanges":1,"checksum":"0","metadatasCode":"OK"})"));
    // This text is not the one used in the JSON: there the same type is written as DELETE.
    EXPECT_EQ(toString(ChangeTypeDTO::delete_), QStringLiteral("ChangeTypeDTO.delete"));
}

namespace {

// The record is taken by value so that it lives in the coroutine's frame. Nothing is awaited, so
// the task can finish without an event loop or a service.
QCoro::Task<SheetDeltaDTO> readyDelta(SheetDeltaDTO delta)
{
    co_return delta;
}

// The service's answers in turn, without a service.
SheetSyncCall answering(std::shared_ptr<QList<SheetDeltaDTO>> answers)
{
    // The queue is shared with the test, which may append answers between reads and check at the
    // end that none is left. The three arguments are ignored: the queue decides what is answered,
    // whatever version the read says it holds.
    return [answers](std::optional<QString>, std::optional<qint64>, qint64) {
        // One sync call more than the test prepared is an error here, so an unexpected second
        // whole read cannot pass as a normal answer.
        if (answers->isEmpty())
            throw std::logic_error("a sync call past the answers given");
        return readyDelta(answers->takeFirst());
    };
}

// `count` rows of two cells, each cell naming its place and `tag`.
SheetMatrix taggedRows(qint64 first, qint64 count, const QString &tag)
{
    // taggedRows(3, 2, "l") gives {"l3", "b3"} and {"l4", "b4"}. The numbers are places in the
    // sheet, not in the returned matrix, so blocks made separately can be joined without their
    // texts clashing.
    SheetMatrix rows;
    for (qint64 r = first; r < first + count; ++r)
        rows.append(QStringList{tag + QString::number(r), QStringLiteral("b") + QString::number(r)});
    return rows;
}

// The changes that set `rows` from row `first` on, with the checksum of `after`.
SheetDeltaDTO deltaSetting(const SheetMatrix &rows, qint64 first, bool whole, qint64 version, const SheetMatrix &after)
{
    // With `first` at 3, cell (0, 1) of `rows` becomes a change for row 3, column 1. Whole answers
    // carry inserts and incremental ones carry updates.
    SheetDeltaDTO delta;
    delta.version = version;
    delta.isFullSync = whole;
    for (qint64 r = 0; r < rows.size(); ++r) {
        for (qint64 c = 0; c < rows.at(r).size(); ++c)
            delta.changes.push_back(CellChangeDTO{first + r, c, std::nullopt, rows.at(r).at(c),
                                                  whole ? ChangeTypeDTO::insert : ChangeTypeDTO::update});
    }
    // The checksum covers the complete sheet as it stands after the change, not just the cells
    // that are sent, so an incremental delta needs an `after` larger than its `rows`.
    delta.checksum = QString::number(SheetDeltaCache::checksumOf(after));
    return delta;
}

} // namespace

// The large answer holds 40,000 cell changes, two for each row. While the workers are held, the
// cache must still show the complete earlier state, so that another reader never meets a
// half-applied sheet.
TEST(SheetDeltaLargeReadTest, AWholeSheetIsAppliedOffTheWindowsThreadAndTheCacheIsReplacedOnlyOnceDone)
{
    auto caches = std::make_shared<SheetDeltaCacheMap>();
    const SheetMatrix small = taggedRows(0, 2, QStringLiteral("s"));
    const SheetMatrix large = taggedRows(0, 20000, QStringLiteral("w"));
    auto answers = std::make_shared<QList<SheetDeltaDTO>>(
        QList<SheetDeltaDTO>{deltaSetting(small, 0, true, 1, small), deltaSetting(large, 0, true, 2, large)});
    EXPECT_EQ(runTask(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt)).matrix, small);
    // Keeps the first cache object, so that the checks below can tell whether it is still the
    // registered one and still has its old contents.
    const std::shared_ptr<SheetDeltaCache> first = caches->value(7);

    // An optional, so that the read can start while the workers are held and be finished after the
    // inner scope has released them.
    std::optional<QCoro::Task<SheetDeltaRead>> reading;
    {
        HeldWorkers held;
        reading.emplace(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt));
        // Runs what is already queued for this thread. If the read is still not ready afterwards,
        // it is waiting for a worker and not for a turn of the event loop.
        processPostedEvents();
        EXPECT_FALSE(reading->isReady()) << "the window's thread applied the whole sheet itself";
        EXPECT_EQ(caches->value(7), first);
        EXPECT_EQ(first->matrix(), small);
        EXPECT_EQ(first->version(), 1);
    }
    // The inner scope has ended and the workers run again, so the same read can now complete and
    // version 2 takes the place of version 1.
    EXPECT_EQ(runTask(std::move(*reading)).matrix, large);
    EXPECT_EQ(caches->value(7)->matrix(), large);
    EXPECT_EQ(caches->value(7)->version(), 2);
    EXPECT_TRUE(answers->isEmpty());
}

// The rows the client holds, offered to a read: a whole answer's rows that are the same are theirs,
// on the window's thread or a worker, and after an incremental answer that does not match.
TEST(SheetDeltaLargeReadTest, AWholeReadSharesTheRowsTheClientHolds)
{
    struct Case {
        const char *name;
        qint64 rows;
        bool mismatchFirst;
    };
    const Case cases[] = {
        {"a small sheet", 3, false},
        {"a sheet applied on a worker", 20000, false},
        {"a whole read after an incremental answer that does not match", 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto caches = std::make_shared<SheetDeltaCacheMap>();
        const SheetMatrix served = taggedRows(0, c.rows, QStringLiteral("k"));
        // The same texts, held apart.
        const SheetMatrix known = taggedRows(0, c.rows, QStringLiteral("k"));
        auto answers = std::make_shared<QList<SheetDeltaDTO>>();
        // Fills the cache first, so that the next answer is applied as an incremental one. The
        // wrong delta sets row 0 to the texts it already has, so its checksum alone causes the
        // mismatch, and the whole answer of version 3 must follow within the same read.
        if (c.mismatchFirst) {
            answers->append(deltaSetting(served, 0, true, 1, served));
            runTask(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt));
            SheetDeltaDTO wrong = deltaSetting(taggedRows(0, 1, QStringLiteral("k")), 0, false, 2, served);
            wrong.checksum = QStringLiteral("1");
            answers->append(wrong);
        }
        // In the cases without a mismatch this is the only answer, and the read starts from an
        // empty cache map.
        answers->append(deltaSetting(served, 0, true, 3, served));
        const SheetMatrix read =
            runTask(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt, known)).matrix;
        EXPECT_TRUE(answers->isEmpty());
        ASSERT_EQ(read, served);
        // The returned matrix and the cache's own share their storage: handing out the result
        // costs no copy of the cells.
        EXPECT_TRUE(read.isSharedWith(caches->value(7)->matrix()));
        // `known` and `served` were built by separate calls and share no rows. A row of the result
        // can therefore share its storage with `known` only if the read adopted the client's row
        // in place of the equal one from the answer.
        qsizetype shared = 0;
        for (qsizetype i = 0; i < read.size(); ++i)
            shared += read.at(i).isSharedWith(known.at(i));
        EXPECT_EQ(shared, read.size());
    }
}

// Two reads overlap on one cache. The large delta starts first and waits for a worker, the small
// one finishes meanwhile, and the large one must then land on top of the small one's result
// instead of overwriting it.
TEST(SheetDeltaLargeReadTest, AReadThatChangesTheCacheWhileALargeDeltaAppliesComesFirstAndTheLargeOneAfter)
{
    auto caches = std::make_shared<SheetDeltaCacheMap>();
    const SheetMatrix start = taggedRows(0, 3, QStringLiteral("s"));
    SheetMatrix afterSmall = start;
    afterSmall.setCell(1, 0, QStringLiteral("small"));
    // The large delta sets the first row again and adds 10,000 rows after the first three.
    SheetMatrix large = taggedRows(3, 10000, QStringLiteral("l"));
    large.insert(0, SheetMatrix::Row(QStringList{QStringLiteral("large"), QStringLiteral("b0")}));
    SheetMatrix afterBoth = afterSmall;
    afterBoth.setCell(0, 0, QStringLiteral("large"));
    afterBoth.append(taggedRows(3, 10000, QStringLiteral("l")));
    // mid(1) drops the row put first above, leaving rows 3 to 10,002 and so 20,000 changes; the
    // single change of cell (0, 0) is added after them. The checksum is that of afterBoth, so
    // applying this delta to the starting rows alone would not match: cell (1, 0) would still be
    // "s1" and not "small".
    SheetDeltaDTO largeDelta = deltaSetting(large.toLists().mid(1), 3, false, 3, afterBoth);
    largeDelta.changes.push_back(CellChangeDTO{0, 0, std::nullopt, QStringLiteral("large"), ChangeTypeDTO::update});
    SheetDeltaDTO smallDelta;
    smallDelta.version = 2;
    smallDelta.changes.push_back(CellChangeDTO{1, 0, std::nullopt, QStringLiteral("small"), ChangeTypeDTO::update});
    smallDelta.checksum = QString::number(SheetDeltaCache::checksumOf(afterSmall));

    // One queue serves the three reads, so the order in which answers are appended decides which
    // read gets which. The large delta must be taken before the small one is added.
    auto answers = std::make_shared<QList<SheetDeltaDTO>>(QList<SheetDeltaDTO>{deltaSetting(start, 0, true, 1, start)});
    runTask(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt));
    std::optional<QCoro::Task<SheetDeltaRead>> reading;
    {
        HeldWorkers held;
        answers->append(largeDelta);
        reading.emplace(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt));
        processPostedEvents();
        // Stops the test if the large read is already finished, because the overlap to be tested
        // would then not exist.
        ASSERT_FALSE(reading->isReady());
        answers->append(smallDelta);
        // This read completes while the workers are still held, so a small delta does not need
        // them. Its result shows nothing of the large delta in progress.
        EXPECT_EQ(runTask(readSheetDelta(answering(answers), caches, 7, QStringLiteral("TASKS"), std::nullopt)).matrix,
                  afterSmall);
    }
    // Proven against the service's checksum: no whole read was asked for.
    EXPECT_EQ(runTask(std::move(*reading)).matrix, afterBoth);
    EXPECT_EQ(caches->value(7)->matrix(), afterBoth);
    // The version is that of the large delta, which was applied last; ending at 2 would mean that
    // its changes were lost.
    EXPECT_EQ(caches->value(7)->version(), 3);
    EXPECT_TRUE(answers->isEmpty());
}

namespace {

// A sheet on the service and a recorder of the sync calls that the read makes.
class SheetDeltaReadTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        account = accountOf(newUser());
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Deltas"))).id;
        sheetId = createSheet(account, spreadsheetId, QStringLiteral("TASKS"), rows);
        // Comes last, so that logged() looks at what the test itself caused and not at messages
        // from creating the spreadsheet and the sheet.
        Logger::resetForTesting();
    }

    // The arguments are recorded before the call is passed on, so failed calls count too and the
    // size of knownVersions is the number of sync calls made. The function captures the fixture
    // itself and must not be used after it is gone.
    SheetSyncCall sync()
    {
        return [this](std::optional<QString> appVersion, std::optional<qint64> known, qint64 id) {
            knownVersions.push_back(known);
            appVersions.push_back(appVersion);
            return SheetSyncService(account).sync(appVersion, known, id);
        };
    }

    // The cache map belongs to the fixture, so successive reads in a test build on each other: the
    // first fills the entry and later ones update or replace it.
    SheetDeltaRead read(qint64 id, const QString &name = QStringLiteral("TASKS"),
                        std::optional<QString> appVersion = std::nullopt)
    {
        return runTask(readSheetDelta(sync(), caches, id, name, appVersion));
    }

    qint64 cachedVersion() const
    {
        const auto cache = caches->value(sheetId);
        // Gives -1 both when the sheet has no cache and when its cache has no version yet.
        return cache && cache->version() ? *cache->version() : -1;
    }

    void answerNextSync(const Json &answer) const
    {
        // Despite the name, a fault can be a normal 200 answer with a body chosen by the test. It
        // serves one request, after which sync calls reach the real sheet again; two set in a row
        // are used in the order they were set.
        service().setFault("POST", "/v1/sheets/sync", 200, answer.dump(), 0, 1);
    }

    Json incremental(std::vector<CellChangeDTO> changes, std::optional<QString> checksum) const
    {
        SheetDeltaDTO delta;
        delta.sheetId = sheetId;
        // Follows on from the cached version, so the sheet should have been read first. Without a
        // cache this gives -1 + 1 = 0.
        delta.version = cachedVersion() + 1;
        delta.changes = std::move(changes);
        delta.checksum = std::move(checksum);
        return delta.toJson();
    }

    static bool logged(const QString &text)
    {
        const auto &lines = Logger::debugMessages();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
    }

    // The last row is shorter than the others on purpose: a read pads rows to the widest one, so
    // {"T3"} comes back as {"T3", "", ""} in `matrix`.
    const QList<QStringList> rows{{"T1", "Write", "é"}, {"T2", "", "😀"}, {"T3"}};
    const SheetMatrix matrix{{"T1", "Write", "é"}, {"T2", "", "😀"}, {"T3", "", ""}};
    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
    qint64 sheetId = 0;
    std::shared_ptr<SheetDeltaCacheMap> caches = std::make_shared<SheetDeltaCacheMap>();
    // One entry for each sync call made through sync(), in order; no value means that the whole
    // sheet was asked for. Tests clear it to count only the calls that follow.
    std::vector<std::optional<qint64>> knownVersions;
    std::vector<std::optional<QString>> appVersions;
};

CellChangeDTO cellUpdate(qint64 row, qint64 col, const QString &value)
{
    CellChangeDTO change;
    change.type = ChangeTypeDTO::update;
    change.row = row;
    change.col = col;
    change.newValue = value;
    return change;
}

} // namespace

TEST_F(SheetDeltaReadTest, FirstReadIsWholeThenTheCachedVersionIsSent)
{
    EXPECT_EQ(read(sheetId).matrix, matrix);
    // Taken before the second read, because the expectation is about the version held at the
    // moment of that request.
    const qint64 version = cachedVersion();
    EXPECT_EQ(read(sheetId).matrix, matrix);
    EXPECT_EQ(knownVersions, (std::vector<std::optional<qint64>>{std::nullopt, version}));
    EXPECT_EQ(appVersions, (std::vector<std::optional<QString>>{std::nullopt, std::nullopt}));
}

TEST_F(SheetDeltaReadTest, MatchingIncrementalAnswerIsKept)
{
    // The rows have two and three cells, so the checksum below has to be met by a matrix padded to
    // three columns. The prepared answer is built by hand because incremental() writes the id of
    // the fixture's other sheet.
    const qint64 pairs = createSheet(account, spreadsheetId, QStringLiteral("PAIRS"), {{"ID", "Name"}, {"x1", "", "a"}});
    read(pairs, QStringLiteral("PAIRS"));
    SheetDeltaDTO delta;
    delta.sheetId = pairs;
    delta.version = *caches->value(pairs)->version() + 1;
    delta.changes = {cellUpdate(1, 2, QStringLiteral("b"))};
    delta.checksum = QStringLiteral("2084133066"); // the cells' checksum, as the contract gives it
    answerNextSync(delta.toJson());
    // On the service this cell still holds "a", so "b" can only come from the prepared delta. A
    // fall-back to a whole read would return "a" and make a third sync call.
    EXPECT_EQ(read(pairs, QStringLiteral("PAIRS")).matrix, (SheetMatrix{{"ID", "Name", ""}, {"x1", "", "b"}}));
    EXPECT_EQ(knownVersions.size(), 2u);
    EXPECT_FALSE(logged(QStringLiteral("Inconsistent datas")));
}

// Whatever is wrong with an incremental answer, the read drops it and asks once more, without a
// known version. The caller sees the correct sheet and no error; only the log tells the causes
// apart.
TEST_F(SheetDeltaReadTest, MismatchOrImpossibleIncrementalAnswerCostsExactlyOneWholeRead)
{
    CellChangeDTO pastTheEnd;
    pastTheEnd.type = ChangeTypeDTO::delete_;
    pastTheEnd.row = 99;
    // A delete with column -1 concerns a whole row, not a cell. The sheet has three rows, so row
    // 99 cannot be removed.
    pastTheEnd.col = -1;
    struct Case {
        const char *what;
        std::vector<CellChangeDTO> changes;
        std::optional<QString> checksum;
        const char *logLine;
    };
    const Case cases[] = {
        {"checksum mismatch", {cellUpdate(0, 0, QStringLiteral("X"))}, QStringLiteral("1"),
         "****** Inconsistent datas. Performing full synchronization"},
        {"no checksum", {}, std::nullopt, "****** Inconsistent datas. Performing full synchronization"},
        {"row deleted past the end", {pastTheEnd}, QStringLiteral("0"),
         "****** Inconsistent datas (error during matrix partial update). Performing full synchronization"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a cache that is filled and in step with the service, because the
        // prepared answer has to reach the read as an incremental one. The recorder is cleared
        // only afterwards, so exactly the two calls of the next read are counted.
        read(sheetId);
        // Holding the pointer also keeps the old cache alive, so a new one cannot be created at
        // the same address and make the comparison below fail by chance.
        const auto before = caches->value(sheetId);
        knownVersions.clear();
        Logger::resetForTesting();
        answerNextSync(incremental(c.changes, c.checksum));
        EXPECT_EQ(read(sheetId).matrix, matrix);
        // The first call sends the cached version and gets the prepared answer; the second sends
        // none and reaches the service, which is why the result is the real sheet.
        ASSERT_EQ(knownVersions.size(), 2u);
        EXPECT_NE(knownVersions[0], std::nullopt);
        EXPECT_EQ(knownVersions[1], std::nullopt);
        EXPECT_NE(caches->value(sheetId), before); // a new cache, registered
        EXPECT_TRUE(logged(QString::fromLatin1(c.logLine)));
    }
}

TEST_F(SheetDeltaReadTest, AnIncrementalAnswerPastTheServicesLimitsCostsOneWholeRead)
{
    // Even with the checksum that the padded cells would have, a cell in row 100,000 (the service
    // keeps rows 0 to 99,999) is not taken: the sheet is read whole instead.
    read(sheetId);
    SheetMatrix padded = matrix;
    // The sheet has 3 rows, so 99,998 empty ones are added. The last of the 100,001 rows then has
    // the index 100,000, the row that the change names.
    while (padded.size() < 100001)
        padded.append(QStringList());
    padded.replace(padded.size() - 1, QStringList{QStringLiteral("x")});
    knownVersions.clear();
    Logger::resetForTesting();
    answerNextSync(incremental({cellUpdate(100000, 0, QStringLiteral("x"))},
                               QString::number(SheetDeltaCache::checksumOf(padded))));
    EXPECT_EQ(read(sheetId).matrix, matrix);
    ASSERT_EQ(knownVersions.size(), 2u);
    EXPECT_EQ(knownVersions[1], std::nullopt);
    // This line, and not the one for a checksum mismatch, shows that the change was refused while
    // it was being applied, before checksums mattered.
    EXPECT_TRUE(logged(QStringLiteral(
        "****** Inconsistent datas (error during matrix partial update). Performing full synchronization")));
}

// Two answers are queued for one read: an empty delta with a wrong checksum, then a whole sheet
// whose checksum does not fit its cells either. The second is kept all the same, so a persistent
// disagreement about checksums ends after one retry instead of looping.
TEST_F(SheetDeltaReadTest, WholeReadAfterAMismatchIsNotProvenAgain)
{
    read(sheetId);
    answerNextSync(incremental({}, QStringLiteral("1")));
    SheetDeltaDTO whole;
    whole.sheetId = sheetId;
    whole.version = 40;
    whole.isFullSync = true;
    CellChangeDTO cell;
    cell.row = 1;
    cell.col = 1;
    cell.newValue = QStringLiteral("only");
    whole.changes = {cell};
    whole.checksum = QStringLiteral("12345");
    service().setFault("POST", "/v1/sheets/sync", 200, whole.toJson().dump(), 0, 1);
    // The only cell is at row 1, column 1, and the rest is filled with empty texts up to a 2 by 2
    // matrix. The three sync calls are the first read, the delta and the whole read.
    EXPECT_EQ(read(sheetId).matrix, (SheetMatrix{{"", ""}, {"", "only"}}));
    EXPECT_EQ(knownVersions.size(), 3u);
    EXPECT_EQ(caches->value(sheetId)->version(), 40);
    // The disagreement is accepted but not hidden: the checksum received from the service is
    // written to the log.
    EXPECT_TRUE(logged(QStringLiteral(" serverChecksum : 12345")));
}

// Nothing has been read before, so this is already the whole read and there is nothing to fall
// back to. Row -1 cannot be placed, and the read throws instead of asking again.
TEST_F(SheetDeltaReadTest, WholeAnswerThatCannotBeAppliedFails)
{
    Json answer = incremental({cellUpdate(-1, 0, QStringLiteral("x"))}, QStringLiteral("0"));
    answer["changes"][0]["type"] = "INSERT";
    answer["isFullSync"] = true;
    answerNextSync(answer);
    EXPECT_THROW(read(sheetId), SheetDeltaException);
    EXPECT_EQ(knownVersions.size(), 1u);
    // The failed read leaves an entry in the map but no version in it, so it does not pass for a
    // sheet that has been read.
    EXPECT_EQ(caches->value(sheetId)->version(), std::nullopt);
}

// The failure reaches the caller unchanged, with no second attempt that could hide it, and the
// earlier version and cells remain available for the next read.
TEST_F(SheetDeltaReadTest, ServiceFailurePassesBeforeTheCacheIsTouched)
{
    read(sheetId);
    const qint64 version = cachedVersion();
    service().setFault("POST", "/v1/sheets/sync", 500, R"({"errorCode": "INTERNAL_ERROR"})", 0, 1);
    const auto failure = httpFailure(readSheetDelta(sync(), caches, sheetId, QStringLiteral("TASKS"), std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_EQ(failure->body(), std::nullopt);
    EXPECT_EQ(cachedVersion(), version);
    EXPECT_EQ(caches->value(sheetId)->matrix(), matrix);

    // A 201 is reported as an HTTP failure too, although it is a success status in HTTP; the empty
    // object in its body never gets as far as being read as a delta.
    service().setFault("POST", "/v1/sheets/sync", 201, "{}", 0, 1);
    EXPECT_TRUE(httpFailure(SheetSyncService(account).sync({}, {}, sheetId)));
}

// The second read sends no known version although the first has already succeeded. The answer also
// depends on the application version sent: the sheet was written with 2.0, so the reader that
// gives 1.0 gets WARN and the one that gives 2.0 gets no code.
TEST_F(SheetDeltaReadTest, MetadataSheetIsAlwaysReadWholeWithTheApplicationVersion)
{
    // Fetched before the batch, which is sent with the spreadsheet's checksum. The rows are
    // addressed by sheet name because the sheet is created in the same batch and its id is not
    // known yet.
    const QString checksum = currentChecksum(account, spreadsheetId);
    const QString metadata = QString::fromLatin1(kMetadataSheetName);
    const QList<BatchOperation> operations{
        BatchOperation::createSheet(metadata, spreadsheetId),
        BatchOperation::appendRowsByName({{"SHEET", "TASKS"}, {"", "COLUMN", "ID"}}, metadata)};
    runTask(TransactionalUpdate(account).execute(operations, checksum, QStringLiteral("2.0")));
    // The id is looked up by name after the batch; 0 stands for not found and stops the test
    // below.
    qint64 metadataId = 0;
    for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
        if (sheet.name == QLatin1String(kMetadataSheetName))
            metadataId = sheet.id;
    ASSERT_NE(metadataId, 0);

    const auto first = read(metadataId, QString::fromLatin1(kMetadataSheetName), QStringLiteral("1.0"));
    EXPECT_EQ(first.matrix, (SheetMatrix{{"SHEET", "TASKS", ""}, {"", "COLUMN", "ID"}}));
    EXPECT_EQ(first.metadatasCode, QStringLiteral("WARN"));
    const auto second = read(metadataId, QString::fromLatin1(kMetadataSheetName), QStringLiteral("2.0"));
    EXPECT_EQ(second.metadatasCode, std::nullopt);
    EXPECT_EQ(knownVersions, (std::vector<std::optional<qint64>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(appVersions, (std::vector<std::optional<QString>>{QStringLiteral("1.0"), QStringLiteral("2.0")}));
}

// Results share their storage with the cache, so updating the cache must detach from the matrices
// already handed out. Otherwise a caller's copy would change under it at the next read.
TEST_F(SheetDeltaReadTest, MatrixOfAnEarlierReadIsNotChangedByALaterOne)
{
    const SheetMatrix first = read(sheetId).matrix;
    runTask(SheetContentService(account).updateRow(sheetId, 0, {"T1", "Changed"}, currentChecksum(account, spreadsheetId)));
    const SheetMatrix second = read(sheetId).matrix;
    EXPECT_EQ(first, matrix);
    EXPECT_EQ(second[0][1], QStringLiteral("Changed"));
}

// Builds up one cache over 40 rounds of edits and compares it each time with a sheet read from
// nothing, so an error in applying a row or column shift shows in the round where it happens.
TEST_F(SheetDeltaReadTest, ReadsAfterRandomEditsEqualAFreshWholeRead)
{
    std::mt19937 random(8);
    // Gives 0 to n - 1. n must be above zero, since the remainder of a division by zero is
    // undefined; the switch below sees to that for rowCount.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    read(sheetId);
    // Follows the number of rows on the service while a batch is being put together. The
    // operations of a batch build on each other, so a later index must already count the rows
    // added or removed by the earlier ones.
    int rowCount = rows.size();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        QList<BatchOperation> operations;
        for (int k = pick(3) + 1; k > 0; --k) {
            const QString text = pick(5) == 0 ? QString() : QStringLiteral("r%1·%2").arg(round).arg(k);
            // An empty sheet can only be appended to: the other row operations would call pick(0).
            switch (rowCount == 0 ? 0 : pick(6)) {
            case 0:
                operations.append(BatchOperation::appendRows({{text, QStringLiteral("x")}}, sheetId));
                ++rowCount;
                break;
            case 1:
                operations.append(BatchOperation::updateRow(pick(rowCount), sheetId, {text}));
                break;
            case 2:
                // The index is that of an existing row, so this inserts before a row and never
                // after the last one; growth at the end comes from the append above. The empty
                // middle cell checks that a gap within a row survives.
                operations.append(BatchOperation::insertRows({RowInsertInfo(pick(rowCount), {text, {}, text})}, sheetId));
                ++rowCount;
                break;
            case 3:
                operations.append(BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetId, pick(rowCount))}));
                --rowCount;
                break;
            case 4:
                operations.append(BatchOperation::insertColumn(pick(3), sheetId, {text, QStringLiteral("c")}));
                break;
            default:
                operations.append(BatchOperation::deleteColumn(pick(3), sheetId));
                break;
            }
        }
        runTask(TransactionalUpdate(account).execute(operations, currentChecksum(account, spreadsheetId)));
        const SheetMatrix incremental = read(sheetId).matrix;
        if (pick(4) == 0) {
            EXPECT_EQ(read(sheetId).matrix, incremental); // unchanged: an empty delta
        }
        // A new cache filled from a direct service call serves as the reference. It goes round
        // sync() and `caches`, so it neither adds to knownVersions nor repairs the cache under
        // test.
        SheetDeltaCache fresh;
        fresh.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheetId)));
        // Stops at the first difference, because the following rounds would only build on a copy
        // that is already wrong.
        ASSERT_EQ(incremental, fresh.matrix());
    }
    // The first read and one for each of the 40 rounds make at least 41 calls.
    EXPECT_GT(knownVersions.size(), 40u);
    // Needed next to the comparisons: a delta applied wrongly would be replaced by a whole read,
    // and the matrices would still be equal. The absence of this message shows that the
    // incremental answers themselves were right.
    EXPECT_FALSE(logged(QStringLiteral("Inconsistent datas")));
}
