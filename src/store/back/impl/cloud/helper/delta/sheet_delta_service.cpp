/*
 * Asks the service for a sheet's cell changes, decodes the JSON answer and brings the client's
 * cached cells up to date, proved by a checksum. readSheetDelta drives it: sync posts the request,
 * fromJsonText decodes the body with DeltaTextReader or, when that declines, FastDeltaReader, and
 * applyDelta changes the cache. An incremental delta that fails to apply, or a checksum that does
 * not match, leads to readWhole. The caches sit in a map shared between reads, so another read may
 * change them while one is suspended. Large bodies and large deltas are handled on a worker, small
 * ones in place.
 */
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"

#include "store/back/impl/cloud/helper/service_request.h"
#include "utils/json.h"
#include "utils/json_text_reader.h"
#include "utils/logger.h"
#include "utils/padded_json.h"
#include "utils/worker.h"

#include <simdjson.h>

#include <limits>

namespace tabulon {

namespace {

// Compares the lower-cased text with changeTypeName, so "Update" and "UPDATE" both give update,
// and an unknown or empty text gives none. A new kind has to be added to this list and to
// changeTypeName, or every reader refuses it.
std::optional<ChangeTypeDTO> changeTypeOf(QString text)
{
    text = text.toLower();
    for (const auto type : {ChangeTypeDTO::insert, ChangeTypeDTO::update, ChangeTypeDTO::delete_})
        if (text == changeTypeName(type))
            return type;
    return std::nullopt;
}

// The usual upper-case names without a conversion, any other case through changeTypeOf.
std::optional<ChangeTypeDTO> wireChangeType(std::string_view text)
{
    // Compares bytes, so the common spellings cost no QString. With a change list of a million
    // entries that saves a million conversions; "Insert" or "insert" still works, by way of the
    // conversion below.
    if (text == "INSERT")
        return ChangeTypeDTO::insert;
    if (text == "UPDATE")
        return ChangeTypeDTO::update;
    if (text == "DELETE")
        return ChangeTypeDTO::delete_;
    return changeTypeOf(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// The throwing form for CellChangeDTO::fromJson. changeTypeOf lower-cases its own copy, so the
// message quotes the text as it was received.
ChangeTypeDTO requireChangeType(const QString &text)
{
    if (const auto type = changeTypeOf(text))
        return *type;
    throw JsonTypeError(QStringLiteral("Type error: \"%1\" is not a change type").arg(text));
}

// The members of the answer other than "changes", read by the same rules for both readers.
void readScalars(SheetDeltaDTO &delta, const Json &json)
{
    // A member added here is also needed in FastDeltaReader::read, which would otherwise skip it,
    // and in DeltaTextReader's name list and switch, without which any answer carrying it is
    // turned over to the slower reader.
    delta.sheetId = json::requireInt(json, "sheetId");
    delta.version = json::requireInt(json, "version");
    delta.isFullSync = json::optionalBool(json, "isFullSync").value_or(false);
    delta.totalChanges = json::optionalInt(json, "totalChanges");
    delta.previousVersion = json::optionalInt(json, "previousVersion");
    delta.syncType = json::optionalString(json, "syncType");
    delta.checksum = json::optionalString(json, "checksum");
    delta.metadatasCode = json::optionalString(json, "metadatasCode");
    delta.metadatasMessage = json::optionalString(json, "metadatasMessage");
    delta.maxRows = json::optionalInt(json, "maxRows");
    delta.maxColumns = json::optionalInt(json, "maxColumns");
}

// Reads the answer with simdjson's on-demand parser, straight into the record: the changes of a
// whole sheet are a million small objects, and no document is built for them. The rules are
// readScalars' and CellChangeDTO::fromJson's.
class FastDeltaReader {
public:
    // One forward pass over the text, with JsonParseError for text that is not JSON and
    // JsonTypeError for JSON of the wrong shape. The type of the root is asked first, so that an
    // answer such as [] or 5 is reported as a type error naming what was found.
    SheetDeltaDTO read(const QByteArray &utf8)
    {
        // simdjson reads some bytes past the end of the text and needs padding there. The view may
        // point into this copy, and the document into the view and the parser, so all of them are
        // declared here and live until the record is complete.
        simdjson::padded_string copy;
        const simdjson::padded_string_view text = paddedJsonText(utf8, copy);
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document document;
        check(parser.iterate(text).get(document));
        simdjson::ondemand::json_type type{};
        check(document.type().get(type));
        if (type != simdjson::ondemand::json_type::object)
            throw JsonTypeError(QStringLiteral("Type error: the delta should be an object, found %1").arg(typeName(type)));
        simdjson::ondemand::object object;
        check(document.get_object().get(object));

        SheetDeltaDTO delta;
        // Kept apart from the record, whose default of 0 could not be told from a 0 that was sent.
        // A null leaves them empty as well, and is then reported as a missing key.
        std::optional<qint64> sheetId;
        std::optional<qint64> version;
        // The values are read as they come up, in the order of the text. The order matters in one
        // place: readChanges can reserve room only when "totalChanges" came before "changes".
        forEachMember(object, [&](std::string_view key, simdjson::ondemand::value &value) {
            if (key == "changes")
                readChanges(value, delta);
            else if (key == "sheetId")
                sheetId = optionalInteger(value, key);
            else if (key == "version")
                version = optionalInteger(value, key);
            else if (key == "isFullSync")
                delta.isFullSync = optionalBoolean(value, key).value_or(false);
            else if (key == "totalChanges")
                delta.totalChanges = optionalInteger(value, key);
            else if (key == "previousVersion")
                delta.previousVersion = optionalInteger(value, key);
            else if (key == "syncType")
                delta.syncType = optionalText(value, key);
            else if (key == "checksum")
                delta.checksum = optionalText(value, key);
            else if (key == "metadatasCode")
                delta.metadatasCode = optionalText(value, key);
            else if (key == "metadatasMessage")
                delta.metadatasMessage = optionalText(value, key);
            else if (key == "maxRows")
                delta.maxRows = optionalInteger(value, key);
            else if (key == "maxColumns")
                delta.maxColumns = optionalInteger(value, key);
            else
                skip(value);
        });
        // Anything after the object is an error (OUT_OF_BOUNDS: nothing is left).
        const char *rest = nullptr;
        if (document.current_location().get(rest) == simdjson::SUCCESS)
            throw JsonParseError(QStringLiteral("The delta is not JSON: more text after its end"));
        delta.sheetId = required(sheetId, "sheetId");
        delta.version = required(version, "version");
        return delta;
    }

private:
    // Turns simdjson's error codes into JsonParseError. It is meant for broken text; a well-formed
    // value of the wrong kind is caught beforehand by its type and goes to wrongType or a
    // JsonTypeError of its own.
    static void check(simdjson::error_code error)
    {
        if (error == simdjson::SUCCESS)
            return;
        throw JsonParseError(QStringLiteral("The delta is not JSON: %1").arg(QString::fromUtf8(simdjson::error_message(error))));
    }

    static QString typeName(simdjson::ondemand::json_type type)
    {
        switch (type) {
        case simdjson::ondemand::json_type::array:
            return QStringLiteral("array");
        case simdjson::ondemand::json_type::object:
            return QStringLiteral("object");
        case simdjson::ondemand::json_type::number:
            return QStringLiteral("number");
        case simdjson::ondemand::json_type::string:
            return QStringLiteral("string");
        case simdjson::ondemand::json_type::boolean:
            return QStringLiteral("boolean");
        case simdjson::ondemand::json_type::null:
            break;
        }
        return QStringLiteral("null");
    }

    // simdjson judges the type by the first character of the value, so a type found here does not
    // prove the value well formed. A token like trux counts as a boolean and fails only when
    // get_bool reads it, which is why the getters that follow go through check too.
    static simdjson::ondemand::json_type typeOf(simdjson::ondemand::value &value)
    {
        simdjson::ondemand::json_type type{};
        check(value.type().get(type));
        return type;
    }

    // Calls member(name, value) for each member of the object, in order. A name is read in place
    // unless it holds an escape (the names looked for have none).
    template <typename Member>
    static void forEachMember(simdjson::ondemand::object &object, Member &&member)
    {
        for (auto entry : object) {
            simdjson::ondemand::field field;
            check(std::move(entry).get(field));
            const char *raw = field.key().raw();
            const char *end = raw;
            while (*end != '"' && *end != '\\')
                ++end;
            std::string_view key(raw, std::size_t(end - raw));
            if (*end != '"')
                check(field.unescaped_key().get(key));
            member(key, field.value());
        }
    }

    // Marked noreturn because `integer` ends in a call to it without returning a value.
    [[noreturn]] static void wrongType(std::string_view key, const char *expected, simdjson::ondemand::json_type found)
    {
        throw JsonTypeError(QStringLiteral("Type error: \"%1\" should be %2, found %3")
                                .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QString::fromLatin1(expected),
                                     typeName(found)));
    }

    // Called after the last member has been read, since members may come in any order and only the
    // end of the object shows that one is absent.
    template <typename T>
    static T required(const std::optional<T> &value, const char *key)
    {
        if (!value)
            throw JsonTypeError(QStringLiteral("Type error: missing required key \"%1\"").arg(QString::fromLatin1(key)));
        return *value;
    }

    // Reads through a value that is not used, so that a broken text fails here too (the parser
    // would step over it unchecked).
    static void skip(simdjson::ondemand::value &value)
    {
        // Calls itself for nested objects and arrays, down to the scalars. Each scalar is fetched
        // and thrown away, because fetching is what makes simdjson check it.
        switch (typeOf(value)) {
        case simdjson::ondemand::json_type::object: {
            simdjson::ondemand::object object;
            check(value.get_object().get(object));
            forEachMember(object, [](std::string_view, simdjson::ondemand::value &member) { skip(member); });
            return;
        }
        case simdjson::ondemand::json_type::array: {
            simdjson::ondemand::array array;
            check(value.get_array().get(array));
            for (auto element : array) {
                simdjson::ondemand::value item;
                check(element.get(item));
                skip(item);
            }
            return;
        }
        case simdjson::ondemand::json_type::string: {
            std::string_view text;
            check(value.get_string().get(text));
            return;
        }
        case simdjson::ondemand::json_type::number: {
            simdjson::ondemand::number number;
            check(value.get_number().get(number));
            return;
        }
        case simdjson::ondemand::json_type::boolean: {
            bool flag = false;
            check(value.get_bool().get(flag));
            return;
        }
        case simdjson::ondemand::json_type::null: {
            // A token that begins like null but is something else can come back as false without
            // an error code, so the error is raised here by hand.
            bool null = false;
            check(value.is_null().get(null));
            if (!null)
                check(simdjson::N_ATOM_ERROR);
            return;
        }
        }
    }

    // Null and absence come to the same: the caller's optional is left without a value. Any other
    // kind than an integer is an error, not a none.
    static std::optional<qint64> optionalInteger(simdjson::ondemand::value &value, std::string_view key)
    {
        const auto type = typeOf(value);
        if (type == simdjson::ondemand::json_type::null)
            return std::nullopt;
        return integer(value, key, type);
    }

    // Takes whole numbers that fit a qint64. 9223372036854775807 is accepted; 9223372036854775808
    // is read as unsigned, exceeds the limit and ends in wrongType, as does 12.0, which counts as
    // a floating-point number although its value is whole.
    static qint64 integer(simdjson::ondemand::value &value, std::string_view key, simdjson::ondemand::json_type type)
    {
        if (type != simdjson::ondemand::json_type::number)
            wrongType(key, "an integer", type);
        simdjson::ondemand::number_type kind{};
        check(value.get_number_type().get(kind));
        if (kind == simdjson::ondemand::number_type::signed_integer) {
            int64_t result = 0;
            check(value.get_int64().get(result));
            return result;
        }
        if (kind == simdjson::ondemand::number_type::unsigned_integer) {
            uint64_t result = 0;
            check(value.get_uint64().get(result));
            if (result <= uint64_t(std::numeric_limits<qint64>::max()))
                return qint64(result);
        }
        wrongType(key, "an integer", type);
    }

    // The usual integer read at once; anything else through the checks of `integer`.
    static qint64 requiredInteger(simdjson::ondemand::value &value, std::string_view key)
    {
        // Relies on a failed get leaving the value where it was, so that its type can still be
        // asked below. Asking the type first would cost an extra step for each row and column of
        // each change.
        int64_t result = 0;
        if (value.get_int64().get(result) == simdjson::SUCCESS)
            return result;
        const auto type = typeOf(value);
        if (type == simdjson::ondemand::json_type::null)
            wrongType(key, "an integer", type);
        return integer(value, key, type);
    }

    static std::optional<bool> optionalBoolean(simdjson::ondemand::value &value, std::string_view key)
    {
        const auto type = typeOf(value);
        if (type == simdjson::ondemand::json_type::null)
            return std::nullopt;
        if (type != simdjson::ondemand::json_type::boolean)
            wrongType(key, "a boolean", type);
        bool result = false;
        check(value.get_bool().get(result));
        return result;
    }

    static std::optional<QString> optionalText(simdjson::ondemand::value &value, std::string_view key)
    {
        // A text is tried before its type is asked, as most cells hold one. The bytes are turned
        // into a QString at once, because the view belongs to the parser's buffer. An empty text
        // gives a set, empty QString, unlike null, which gives none.
        std::string_view direct;
        if (value.get_string().get(direct) == simdjson::SUCCESS)
            return QString::fromUtf8(direct.data(), qsizetype(direct.size()));
        const auto type = typeOf(value);
        if (type == simdjson::ondemand::json_type::null)
            return std::nullopt;
        if (type != simdjson::ondemand::json_type::string)
            wrongType(key, "a text", type);
        // Reached when the value starts as a text but could not be read, for example for a bad
        // escape. The second attempt is there for its error code, which check turns into a
        // JsonParseError.
        std::string_view text;
        check(value.get_string().get(text));
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    // Null leaves the list empty, as an absent member does. The reserve is only a hint capped at
    // 4194304 entries: an announced 10000000 reserves that many and the vector grows for the rest,
    // while a count that is too low or missing costs regrowth but no changes.
    static void readChanges(simdjson::ondemand::value &value, SheetDeltaDTO &delta)
    {
        const auto type = typeOf(value);
        if (type == simdjson::ondemand::json_type::null)
            return;
        if (type != simdjson::ondemand::json_type::array)
            throw JsonTypeError(QStringLiteral("Type error: \"changes\" should be a list, found %1").arg(typeName(type)));
        simdjson::ondemand::array list;
        check(value.get_array().get(list));
        // The service announces the count before the list; a bound keeps a wrong count harmless.
        if (delta.totalChanges && *delta.totalChanges > 0)
            delta.changes.reserve(std::size_t(std::min<qint64>(*delta.totalChanges, qint64(1) << 22)));
        for (auto element : list) {
            simdjson::ondemand::value item;
            check(element.get(item));
            delta.changes.push_back(readChange(item));
        }
    }

    static CellChangeDTO readChange(simdjson::ondemand::value &value)
    {
        const auto type = typeOf(value);
        if (type != simdjson::ondemand::json_type::object)
            throw JsonTypeError(QStringLiteral("Type error: a change should be an object, found %1").arg(typeName(type)));
        simdjson::ondemand::object object;
        check(value.get_object().get(object));
        CellChangeDTO change;
        // Optionals again, because the record's defaults (row 0, column 0, insert) look like a
        // real change and would hide a missing member.
        std::optional<qint64> row;
        std::optional<qint64> col;
        std::optional<ChangeTypeDTO> changeType;
        forEachMember(object, [&](std::string_view key, simdjson::ondemand::value &member) {
            if (key == "row" || key == "col") {
                (key == "row" ? row : col) = requiredInteger(member, key);
            } else if (key == "newValue") {
                change.newValue = optionalText(member, key);
            } else if (key == "oldValue") {
                change.oldValue = optionalText(member, key);
            } else if (key == "type") {
                std::string_view text;
                if (member.get_string().get(text) != simdjson::SUCCESS) {
                    wrongType(key, "a text", typeOf(member));
                }
                // The view is compared and converted here, before the next member is read, and is
                // not kept in the record.
                changeType = wireChangeType(text);
                if (!changeType)
                    throw JsonTypeError(QStringLiteral("Type error: \"%1\" is not a change type")
                                            .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
            } else {
                skip(member);
            }
        });
        change.row = required(row, "row");
        change.col = required(col, "col");
        change.type = required(changeType, "type");
        return change;
    }
};

// The service's usual answer read straight from its bytes: known members once each, integers,
// texts, nulls and upper-case change types. Anything else gives none, and FastDeltaReader reads
// the text as always; its index of a whole sheet is several times the answer.
class DeltaTextReader : JsonTextReader {
public:
    using JsonTextReader::JsonTextReader;

    // Gives none at the first thing it does not expect and drops the partly filled record. It does
    // not say what was wrong: fromJsonText then starts again from the first byte with
    // FastDeltaReader, which either reads the text or raises the proper error.
    std::optional<SheetDeltaDTO> read()
    {
        SheetDeltaDTO delta;
        std::optional<qint64> sheetId;
        std::optional<qint64> version;
        // One bit for each place in memberName's list. "sheetId" (1) and "version" (2) make 0b110;
        // a second "sheetId" finds its bit set and ends the reading, so repeated names are left to
        // FastDeltaReader.
        unsigned seen = 0;
        if (!take('{'))
            return std::nullopt;
        if (!take('}')) {
            do {
                const int member = memberName();
                // The sign is tested first, since shifting by -1 would be undefined.
                if (member < 0 || (seen & (1u << member)) != 0 || !take(':'))
                    return std::nullopt;
                seen |= 1u << member;
                bool read = false;
                switch (member) {
                case 0: read = readChanges(delta); break;
                case 1: read = (sheetId = readInteger()).has_value(); break;
                case 2: read = (version = readInteger()).has_value(); break;
                case 3: read = readOptionalInteger(delta.totalChanges); break;
                case 4: read = readFullSync(delta.isFullSync); break;
                case 5: read = readOptionalInteger(delta.previousVersion); break;
                case 6: read = readOptionalText(delta.syncType); break;
                case 7: read = readOptionalText(delta.checksum); break;
                case 8: read = readOptionalText(delta.metadatasCode); break;
                case 9: read = readOptionalText(delta.metadatasMessage); break;
                case 10: read = readOptionalInteger(delta.maxRows); break;
                case 11: read = readOptionalInteger(delta.maxColumns); break;
                }
                if (!read)
                    return std::nullopt;
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        // An empty object comes this far too and is declined here for want of "sheetId" and
        // "version". FastDeltaReader then reports the missing key.
        if (!atEnd() || !sheetId || !version)
            return std::nullopt;
        delta.sheetId = *sheetId;
        delta.version = *version;
        return delta;
    }

private:
    // The answer's member at hand by its place in this list, -1 for any other name.
    int memberName()
    {
        // The places are the case numbers of the switch in read(), so the two must be changed
        // together. The quotes belong to each entry, so that a name matches only in full. A name
        // written with an escape matches none of them and goes to the other reader.
        static constexpr std::string_view names[] = {
            "\"changes\"",  "\"sheetId\"",         "\"version\"",  "\"totalChanges\"",  "\"isFullSync\"",
            "\"previousVersion\"", "\"syncType\"", "\"checksum\"", "\"metadatasCode\"", "\"metadatasMessage\"",
            "\"maxRows\"",  "\"maxColumns\"",
        };
        for (int i = 0; i < int(std::size(names)); ++i)
            if (takeWord(names[i]))
                return i;
        return -1;
    }

    // The result tells whether the value could be read, not whether there is one: null succeeds
    // and leaves the optional empty.
    bool readOptionalInteger(std::optional<qint64> &value)
    {
        if (takeWord("null")) {
            value.reset();
            return true;
        }
        value = readInteger();
        return value.has_value();
    }

    bool readOptionalText(std::optional<QString> &value)
    {
        if (takeWord("null")) {
            value.reset();
            return true;
        }
        // A number or an object where a text belongs is declined here, so that FastDeltaReader can
        // name the wrong type.
        if (!atText())
            return false;
        value = readText();
        return value.has_value();
    }

    bool readFullSync(bool &value)
    {
        // Null succeeds with false, the same as value_or(false) in the other readers.
        value = takeWord("true");
        return value || takeWord("false") || takeWord("null");
    }

    bool readChanges(SheetDeltaDTO &delta)
    {
        if (takeWord("null"))
            return true;
        if (!take('['))
            return false;
        // The empty list is taken care of here because the loop below expects at least one change.
        if (take(']'))
            return true;
        // As FastDeltaReader sizes it.
        if (delta.totalChanges && *delta.totalChanges > 0)
            delta.changes.reserve(std::size_t(std::min<qint64>(*delta.totalChanges, qint64(1) << 22)));
        // Each change is filled in place in the vector. When one fails, the last entry stays half
        // filled, which does no harm as read() then discards the whole record. After a comma
        // another change must follow, so a trailing comma before the bracket fails in readChange.
        do {
            if (!readChange(delta.changes.emplace_back()))
                return false;
        } while (take(','));
        return take(']');
    }

    bool readChange(CellChangeDTO &change)
    {
        static constexpr std::string_view names[] = {"\"row\"", "\"col\"", "\"newValue\"", "\"oldValue\"", "\"type\""};
        // Bits by place in `names`: row 1, col 2, newValue 4, oldValue 8, type 16. The mask
        // 0b10011 at the end is 1 + 2 + 16, so a change with only row, col and newValue (0b00111)
        // leaves 0b00011 after masking and is declined. A repeated name is declined as in read().
        unsigned seen = 0;
        if (!take('{'))
            return false;
        if (!take('}')) {
            do {
                int member = 0;
                while (member < int(std::size(names)) && !takeWord(names[member]))
                    ++member;
                if (member == int(std::size(names)) || (seen & (1u << member)) != 0 || !take(':'))
                    return false;
                seen |= 1u << member;
                bool read = false;
                switch (member) {
                case 0: read = readInto(change.row); break;
                case 1: read = readInto(change.col); break;
                case 2: read = readOptionalText(change.newValue); break;
                case 3: read = readOptionalText(change.oldValue); break;
                case 4: read = readType(change.type); break;
                }
                if (!read)
                    return false;
            } while (take(','));
            if (!take('}'))
                return false;
        }
        // "row", "col" and "type" are required.
        return (seen & 0b10011u) == 0b10011u;
    }

    bool readInto(qint64 &value)
    {
        const std::optional<qint64> integer = readInteger();
        if (integer)
            value = *integer;
        return integer.has_value();
    }

    // Upper case only. Another spelling makes the whole answer go to FastDeltaReader, which
    // accepts any case.
    bool readType(ChangeTypeDTO &type)
    {
        if (takeWord("\"INSERT\""))
            type = ChangeTypeDTO::insert;
        else if (takeWord("\"UPDATE\""))
            type = ChangeTypeDTO::update;
        else if (takeWord("\"DELETE\""))
            type = ChangeTypeDTO::delete_;
        else
            return false;
        return true;
    }
};

// Tens of microseconds of reading at most.
constexpr qsizetype kDeltaDecodedHere = 16 * 1024;

// The parameters are taken by value because they live in the coroutine's frame and must outlast
// the caller's own variables while the request is under way. Only status 200 counts as an answer.
// A body of 16383 bytes is decoded here, one of 16384 on a worker.
QCoro::Task<SheetDeltaDTO> requestDelta(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    const QList<int> accepted{200};
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request), accepted,
                                                             ErrorBody::dropped);
    // A whole sheet is a million changes: read off the window's thread. A small answer (a
    // record's refresh) is read here, cheaper than the round trip to a worker. Named first:
    // g++ 12 destroys a lambda made inside a co_await expression twice.
    if (body.size() < kDeltaDecodedHere)
        co_return SheetDeltaDTO::fromJsonText(body);
    // Capturing the QByteArray by value shares its bytes without copying them and keeps them alive
    // on the worker, even if this coroutine is gone by then.
    auto decode = [body] { return SheetDeltaDTO::fromJsonText(body); };
    co_return co_await onWorker(std::move(decode));
}

// Returns the pointer by value: a reference into the QHash would not survive a later insertion,
// and the callers hold on to the cache across co_await. operator[] inserts a null pointer for a
// new sheet, which is filled in here.
std::shared_ptr<SheetDeltaCache> cacheOf(SheetDeltaCacheMap &caches, qint64 sheetId)
{
    auto &cache = caches[sheetId];
    if (!cache)
        cache = std::make_shared<SheetDeltaCache>();
    return cache;
}

// A delta of this many changes or more is applied on a worker: a whole sheet of a hundred
// thousand rows is a million changes, most of a second of the window's thread.
constexpr std::size_t kChangesAppliedOnWorker = 4096;

// The cache a delta was applied to, and its checksum then.
struct AppliedDelta {
    // Not necessarily the cache handed to applyDelta: a delta applied on a worker ends up in a new
    // object. The matrix has to be read from this one.
    std::shared_ptr<SheetDeltaCache> cache;
    QString checksum;
};

// Applies the delta to `cache`, as applyUpdatesAndConvertToMatrix does, then, for a whole one,
// shares what is the same with `known` (SheetDeltaCache::shareWith). A large one is applied on
// a worker to a copy, which takes the cache's place in `caches` once done; a read that changed the
// cache meanwhile would be lost by that: the delta then applies to the cache as it now is, as if
// it had come then. A failed apply on the worker leaves the cache as it was.
QCoro::Task<AppliedDelta> applyDelta(std::shared_ptr<SheetDeltaCacheMap> caches, qint64 sheetId,
                                     std::shared_ptr<SheetDeltaCache> cache, std::shared_ptr<const SheetDeltaDTO> delta,
                                     SheetMatrix known = {})
{
    if (!delta->isFullSync)
        known = SheetMatrix();
    // Up to 4095 changes are applied in place. There is no co_await on this path, so no other read
    // running on this thread can come between the apply and the checksum.
    if (delta->changes.size() < kChangesAppliedOnWorker) {
        cache->applyUpdatesAndConvertToMatrix(*delta);
        cache->shareWith(known);
        co_return AppliedDelta{cache, cache->computeChecksum()};
    }
    // Taken before the suspension below, to tell afterwards whether another read has changed the
    // cache. Both are compared, as either one differing means that the copy was made from an
    // outdated state.
    const SheetMatrix before = cache->matrix();
    const std::optional<qint64> versionBefore = cache->version();
    const bool whole = delta->isFullSync;
    // A whole delta replaces all cells, so it starts from an empty cache and spares the copy. The
    // worker touches only this object, while the registered cache stays readable on this thread.
    auto copy = whole ? std::make_shared<SheetDeltaCache>() : std::make_shared<SheetDeltaCache>(*cache);
    // Everything is captured by value, so the worker owns a share of what it uses and does not
    // depend on this coroutine's frame.
    auto apply = [copy, delta, known] {
        copy->applyUpdatesAndConvertToMatrix(*delta);
        copy->shareWith(known);
        return copy->computeChecksum();
    };
    QString checksum = co_await onWorker(std::move(apply));
    // A whole delta leaves the same cells whatever the cache held.
    if (!whole && (!cache->matrix().isSharedWith(before) || cache->version() != versionBefore)) {
        // For example, the copy was made at version 7 and another read has since brought the cache
        // to version 9: putting the copy in its place would throw that away.
        releaseOffWindow(std::move(copy));
        // Done on this thread in spite of the size: without another suspension the cache cannot
        // change again before the checksum is computed.
        cache->applyUpdatesAndConvertToMatrix(*delta);
        releaseOffWindow(std::move(delta));
        co_return AppliedDelta{cache, cache->computeChecksum()};
    }
    // The map may have moved on during the wait, as when readWhole registered a new cache for the
    // sheet. The copy is registered only if the entry is still the cache this delta started from;
    // otherwise it serves this read alone.
    const auto registered = caches->find(sheetId);
    if (registered != caches->end() && registered.value() == cache)
        registered.value() = copy;
    // The cells replaced go on a worker (a reader still holding them frees them when it lets go).
    releaseOffWindow(std::make_pair(std::move(cache), before));
    releaseOffWindow(std::move(delta));
    co_return AppliedDelta{std::move(copy), std::move(checksum)};
}

// The whole read into a new cache, registered at once; no second proof.
QCoro::Task<SheetDeltaRead> readWhole(SheetSyncCall sync, std::shared_ptr<SheetDeltaCacheMap> caches, qint64 sheetId,
                                      std::optional<QString> appVersion, SheetMatrix known)
{
    // Registered before the service is asked, so a read that starts meanwhile works with this
    // cache and not with the one given up. If the call fails, it stays registered and the next
    // read starts from it.
    auto cache = std::make_shared<SheetDeltaCache>();
    (*caches)[sheetId] = cache;
    auto delta = std::make_shared<const SheetDeltaDTO>(co_await sync(appVersion, std::nullopt, sheetId));
    // Taken out now because the delta is moved into applyDelta below. The text "null" is for the
    // log line only.
    const QString serviceChecksum = delta->checksum.value_or(QStringLiteral("null"));
    SheetDeltaRead read;
    read.metadatasCode = delta->metadatasCode;
    const AppliedDelta applied = co_await applyDelta(caches, sheetId, cache, std::move(delta), std::move(known));
    // The two checksums are logged and not compared: acting on a difference here would mean asking
    // for the same whole sheet once more.
    Logger::debug(QStringLiteral("checksum : ") + applied.checksum + QStringLiteral(" serverChecksum : ")
                  + serviceChecksum);
    read.matrix = applied.cache->matrix();
    co_return read;
}

} // namespace

// These lower-case names are what changeTypeOf compares with and what CellChangeDTO::toJson turns
// into upper case for the wire, so changing one changes both reading and writing.
QString changeTypeName(ChangeTypeDTO type)
{
    switch (type) {
    case ChangeTypeDTO::update:
        return QStringLiteral("update");
    case ChangeTypeDTO::delete_:
        return QStringLiteral("delete");
    case ChangeTypeDTO::insert:
        break;
    }
    return QStringLiteral("insert");
}

QString toString(ChangeTypeDTO type)
{
    return QStringLiteral("ChangeTypeDTO.") + changeTypeName(type);
}

SheetSyncRequestDTO::SheetSyncRequestDTO(qint64 sheetId, std::optional<qint64> lastKnownVersion,
                                         std::optional<QString> appVersion)
    : sheetId(sheetId)
    , lastKnownVersion(lastKnownVersion)
    , appVersion(std::move(appVersion))
{
}

Json SheetSyncRequestDTO::toJson() const
{
    Json json = Json::object();
    json["sheetId"] = sheetId;
    // Tests for presence, not for zero: version 0 is sent. An unset member is left out altogether,
    // not written as null.
    if (lastKnownVersion)
        json["lastKnownVersion"] = *lastKnownVersion;
    if (appVersion)
        json["appVersion"] = appVersion->toStdString();
    return json;
}

CellChangeDTO CellChangeDTO::fromJson(const Json &json)
{
    CellChangeDTO change;
    change.row = json::requireInt(json, "row");
    change.col = json::requireInt(json, "col");
    change.oldValue = json::optionalString(json, "oldValue");
    change.newValue = json::optionalString(json, "newValue");
    change.type = requireChangeType(json::requireString(json, "type"));
    return change;
}

Json CellChangeDTO::toJson() const
{
    Json json = Json::object();
    json["row"] = row;
    json["col"] = col;
    if (oldValue)
        json["oldValue"] = oldValue->toStdString();
    if (newValue)
        json["newValue"] = newValue->toStdString();
    // Upper case is the spelling that DeltaTextReader::readType takes directly; fromJson
    // lower-cases it again, so a change survives the round trip.
    json["type"] = changeTypeName(type).toUpper().toStdString();
    return json;
}

SheetDeltaDTO SheetDeltaDTO::fromJson(const Json &json)
{
    SheetDeltaDTO delta;
    readScalars(delta, json);
    if (const Json *changes = json::optionalArray(json, "changes")) {
        delta.changes.reserve(changes->size());
        for (const Json &change : *changes)
            delta.changes.push_back(CellChangeDTO::fromJson(change));
    }
    return delta;
}

SheetDeltaDTO SheetDeltaDTO::fromJsonText(const QByteArray &utf8)
{
    // The order matters for speed alone. Errors come from the second reader, since the first can
    // only decline.
    if (std::optional<SheetDeltaDTO> delta = fromUsualJsonText(utf8))
        return std::move(*delta);
    return FastDeltaReader().read(utf8);
}

std::optional<SheetDeltaDTO> SheetDeltaDTO::fromUsualJsonText(const QByteArray &utf8)
{
    return DeltaTextReader(utf8).read();
}

Json SheetDeltaDTO::toJson() const
{
    Json list = Json::array();
    for (const CellChangeDTO &change : changes)
        list.push_back(change.toJson());
    Json json = Json::object();
    json["sheetId"] = sheetId;
    json["version"] = version;
    // Written ahead of "totalChanges", so a text produced here is read back without the reserve in
    // readChanges; the result is the same.
    json["changes"] = std::move(list);
    json["isFullSync"] = isFullSync;
    if (totalChanges)
        json["totalChanges"] = *totalChanges;
    if (previousVersion)
        json["previousVersion"] = *previousVersion;
    if (syncType)
        json["syncType"] = syncType->toStdString();
    if (checksum)
        json["checksum"] = checksum->toStdString();
    if (metadatasCode)
        json["metadatasCode"] = metadatasCode->toStdString();
    if (metadatasMessage)
        json["metadatasMessage"] = metadatasMessage->toStdString();
    if (maxRows)
        json["maxRows"] = *maxRows;
    if (maxColumns)
        json["maxColumns"] = *maxColumns;
    return json;
}

SheetSyncService::SheetSyncService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

// Not a coroutine itself: it hands back requestDelta's task, which holds its own share of the
// account and its own request, so the service object need not outlive the call. Note that the
// arguments run in the opposite order to those of SheetSyncRequestDTO.
QCoro::Task<SheetDeltaDTO> SheetSyncService::sync(std::optional<QString> appVersion,
                                                  std::optional<qint64> lastKnownVersion, qint64 sheetId) const
{
    const SheetSyncRequestDTO body(sheetId, lastKnownVersion, std::move(appVersion));
    ServiceRequest request("POST", QStringLiteral("sheets/sync"));
    request.jsonBody(body.toJson());
    return requestDelta(m_account, std::move(request));
}

QCoro::Task<SheetDeltaRead> readSheetDelta(SheetSyncCall sync, std::shared_ptr<SheetDeltaCacheMap> caches,
                                           qint64 sheetId, QString sheetName, std::optional<QString> appVersion,
                                           SheetMatrix known)
{
    // This own share keeps the cache alive even if the map's entry is replaced while the read is
    // suspended.
    const std::shared_ptr<SheetDeltaCache> cache = cacheOf(*caches, sheetId);
    const bool metadata = sheetName == QLatin1String(kMetadataSheetName);
    // Without a version the service is asked for the whole sheet. The metadata sheet takes this
    // path on each read, though its cache stays in the map like the others.
    const std::optional<qint64> knownVersion = metadata ? std::nullopt : cache->version();
    auto delta = std::make_shared<const SheetDeltaDTO>(co_await sync(appVersion, knownVersion, sheetId));
    // Copied out before the delta is moved into applyDelta, which leaves the pointer here empty.
    const std::optional<QString> serviceChecksum = delta->checksum;
    const std::optional<QString> metadatasCode = delta->metadatasCode;
    const bool whole = delta->isFullSync;

    std::optional<AppliedDelta> applied;
    std::exception_ptr failure;
    try {
        // `known` is copied, not moved, because readWhole may still need it after a failure or a
        // mismatch.
        applied = co_await applyDelta(caches, sheetId, cache, std::move(delta), known);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the way
        // out of a failed incremental delta is the co_await of readWhole at the end.
        failure = std::current_exception();
    }
    if (failure) {
        // The delta itself: a whole one that does not apply fails the read.
        if (whole)
            std::rethrow_exception(failure);
        // Only logged: `applied` is still empty, so control skips the checksum test and reaches
        // readWhole.
        Logger::error(QStringLiteral("****** Inconsistent datas (error during matrix partial update). Performing "
                                     "full synchronization"),
                      Logger::traceOf(failure));
    }
    if (applied) {
        // A whole delta is proved as well. With a checksum that differs or is absent, it too falls
        // through to readWhole, which reads the sheet once more and returns the result as it
        // comes.
        if (serviceChecksum && applied->checksum == *serviceChecksum) {
            SheetDeltaRead read;
            read.matrix = applied->cache->matrix();
            read.metadatasCode = metadatasCode;
            co_return read;
        }
        Logger::error(QStringLiteral("****** Inconsistent datas. Performing full synchronization"));
    }
    co_return co_await readWhole(std::move(sync), std::move(caches), sheetId, std::move(appVersion), std::move(known));
}

} // namespace tabulon
