#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"

#include "store/back/impl/cloud/helper/service_request.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <limits>

namespace tabulon {

namespace {

std::optional<ChangeTypeDTO> changeTypeOf(QString text)
{
    text = text.toLower();
    for (const auto type : {ChangeTypeDTO::insert, ChangeTypeDTO::update, ChangeTypeDTO::delete_})
        if (text == changeTypeName(type))
            return type;
    return std::nullopt;
}

// The usual upper-case names without a conversion, any other case through changeTypeOf.
std::optional<ChangeTypeDTO> wireChangeType(const std::string &text)
{
    if (text == "INSERT")
        return ChangeTypeDTO::insert;
    if (text == "UPDATE")
        return ChangeTypeDTO::update;
    if (text == "DELETE")
        return ChangeTypeDTO::delete_;
    return changeTypeOf(QString::fromStdString(text));
}

ChangeTypeDTO requireChangeType(const QString &text)
{
    if (const auto type = changeTypeOf(text))
        return *type;
    throw JsonTypeError(QStringLiteral("Type error: \"%1\" is not a change type").arg(text));
}

// The members of the answer other than "changes", read by the same rules for both readers.
void readScalars(SheetDeltaDTO &delta, const Json &json)
{
    delta.sheetId = json::requireInt(json, "sheetId");
    delta.version = json::requireInt(json, "version");
    delta.isFullSync = json::optionalBool(json, "isFullSync").value_or(false);
    delta.totalChanges = json::optionalInt(json, "totalChanges");
    delta.previousVersion = json::optionalInt(json, "previousVersion");
    delta.syncType = json::optionalString(json, "syncType");
    delta.checksum = json::optionalString(json, "checksum");
    delta.metadatasCode = json::optionalString(json, "metadatasCode");
    delta.metadatasMessage = json::optionalString(json, "metadatasMessage");
}

// Builds the JSON value of one member event by event (the answer's small members).
class ValueBuilder {
public:
    explicit ValueBuilder(Json *root) : m_root(root) {}

    bool done() const { return m_done; }
    void scalar(Json value)
    {
        place(std::move(value));
        if (m_stack.empty())
            m_done = true;
    }
    void start(Json container) { m_stack.push_back(place(std::move(container))); }
    void key(std::string key) { m_key = std::move(key); }
    void end()
    {
        m_stack.pop_back();
        if (m_stack.empty())
            m_done = true;
    }

private:
    Json *place(Json value)
    {
        if (m_stack.empty()) {
            *m_root = std::move(value);
            return m_root;
        }
        Json *parent = m_stack.back();
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        Json &slot = (*parent)[m_key];
        slot = std::move(value);
        return &slot;
    }

    Json *m_root;
    std::vector<Json *> m_stack;
    std::string m_key;
    bool m_done = false;
};

// Reads the answer straight from the parser's events: the changes into records, the other
// members into a small object read by readScalars.
class DeltaReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json scalars = Json::object();
    std::vector<CellChangeDTO> changes;
    std::exception_ptr error;

    // Values of a change are read in place; the rest goes through a JSON value.
    bool null() { return inChange() ? changeNull() : value(Json(nullptr)); }
    bool boolean(bool v) { return inChange() ? changeOther("boolean") : value(Json(v)); }
    bool number_integer(number_integer_t v) { return inChange() ? changeInteger(v) : value(Json(v)); }
    bool number_unsigned(number_unsigned_t v)
    {
        if (!inChange())
            return value(Json(v));
        if (v > number_unsigned_t(std::numeric_limits<qint64>::max()))
            return changeOther("number");
        return changeInteger(qint64(v));
    }
    bool number_float(number_float_t v, const string_t &)
    {
        return inChange() ? changeOther("number") : value(Json(v));
    }
    bool string(string_t &v) { return inChange() ? changeString(v) : value(Json(std::move(v))); }
    bool binary(binary_t &) { return fail(QStringLiteral("Type error: unexpected binary value")); }

    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(string_t &key)
    {
        switch (m_where) {
        case Where::top:
            if (m_member)
                m_member->key(std::move(key));
            else
                m_key = std::move(key);
            return true;
        case Where::change:
            if (m_skipDepth == 0)
                m_changeKey = std::move(key);
            return true;
        default:
            return true;
        }
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        error = std::make_exception_ptr(JsonParseError(QString::fromUtf8(e.what())));
        return false;
    }

private:
    enum class Where { start, top, changes, change, end };

    bool fail(const QString &message)
    {
        error = std::make_exception_ptr(JsonTypeError(message));
        return false;
    }

    bool value(Json v)
    {
        switch (m_where) {
        case Where::start:
            return fail(QStringLiteral("Type error: the delta should be an object, found %1")
                            .arg(QString::fromLatin1(v.type_name())));
        case Where::top:
            if (!m_member) {
                if (m_key == "changes") {
                    if (!v.is_null())
                        return fail(QStringLiteral("Type error: \"changes\" should be a list, found %1")
                                        .arg(QString::fromLatin1(v.type_name())));
                    return true;
                }
                m_member.emplace(&scalars[m_key]);
            }
            m_member->scalar(std::move(v));
            if (m_member->done())
                m_member.reset();
            return true;
        case Where::changes:
            return fail(QStringLiteral("Type error: a change should be an object, found %1")
                            .arg(QString::fromLatin1(v.type_name())));
        case Where::change:
            return true; // inside a member of a change that is not read
        case Where::end:
            return true;
        }
        return true;
    }

    bool start(bool object)
    {
        switch (m_where) {
        case Where::start:
            if (!object)
                return fail(QStringLiteral("Type error: the delta should be an object, found array"));
            m_where = Where::top;
            return true;
        case Where::top:
            if (!m_member && m_key == "changes") {
                if (object)
                    return fail(QStringLiteral("Type error: \"changes\" should be a list, found object"));
                reserveChanges();
                m_where = Where::changes;
                return true;
            }
            if (!m_member)
                m_member.emplace(&scalars[m_key]);
            m_member->start(object ? Json::object() : Json::array());
            return true;
        case Where::changes:
            if (!object)
                return fail(QStringLiteral("Type error: a change should be an object, found array"));
            m_change = Change();
            m_where = Where::change;
            return true;
        case Where::change:
            if (m_skipDepth == 0 && isChangeKey(m_changeKey))
                return fail(QStringLiteral("Type error: \"%1\" of a change has the wrong type")
                                .arg(QString::fromStdString(m_changeKey)));
            ++m_skipDepth;
            return true;
        case Where::end:
            return true;
        }
        return true;
    }

    bool end()
    {
        switch (m_where) {
        case Where::top:
            if (m_member) {
                m_member->end();
                if (m_member->done())
                    m_member.reset();
                return true;
            }
            m_where = Where::end;
            return true;
        case Where::changes:
            m_where = Where::top;
            return true;
        case Where::change:
            if (m_skipDepth > 0) {
                --m_skipDepth;
                return true;
            }
            m_where = Where::changes;
            return finishChange();
        default:
            return true;
        }
    }

    static bool isChangeKey(const std::string &key)
    {
        return key == "row" || key == "col" || key == "oldValue" || key == "newValue" || key == "type";
    }

    bool inChange() const { return m_where == Where::change && m_skipDepth == 0; }

    bool wrongChangeType(const char *expected, const char *found)
    {
        return fail(QStringLiteral("Type error: \"%1\" should be %2, found %3")
                        .arg(QString::fromStdString(m_changeKey), QString::fromLatin1(expected),
                             QString::fromLatin1(found)));
    }

    const char *expectedType() const
    {
        return m_changeKey == "row" || m_changeKey == "col" ? "an integer" : "a text";
    }

    bool changeInteger(qint64 v)
    {
        if (m_changeKey == "row")
            m_change.row = v;
        else if (m_changeKey == "col")
            m_change.col = v;
        else if (isChangeKey(m_changeKey))
            return wrongChangeType(expectedType(), "number");
        return true;
    }

    bool changeString(string_t &v)
    {
        if (m_changeKey == "newValue")
            m_change.dto.newValue = QString::fromUtf8(v.data(), qsizetype(v.size()));
        else if (m_changeKey == "oldValue")
            m_change.dto.oldValue = QString::fromUtf8(v.data(), qsizetype(v.size()));
        else if (m_changeKey == "type")
            m_change.type = std::move(v);
        else if (isChangeKey(m_changeKey))
            return wrongChangeType(expectedType(), "string");
        return true;
    }

    bool changeNull()
    {
        if (m_changeKey == "newValue")
            m_change.dto.newValue.reset();
        else if (m_changeKey == "oldValue")
            m_change.dto.oldValue.reset();
        else if (isChangeKey(m_changeKey))
            return wrongChangeType(expectedType(), "null");
        return true;
    }

    bool changeOther(const char *found)
    {
        return isChangeKey(m_changeKey) ? wrongChangeType(expectedType(), found) : true;
    }

    bool finishChange()
    {
        if (!m_change.row || !m_change.col || !m_change.type) {
            const char *missing = !m_change.row ? "row" : !m_change.col ? "col" : "type";
            return fail(QStringLiteral("Type error: missing required key \"%1\"").arg(QString::fromLatin1(missing)));
        }
        const auto type = wireChangeType(*m_change.type);
        if (!type)
            return fail(QStringLiteral("Type error: \"%1\" is not a change type")
                            .arg(QString::fromStdString(*m_change.type)));
        m_change.dto.row = *m_change.row;
        m_change.dto.col = *m_change.col;
        m_change.dto.type = *type;
        changes.push_back(std::move(m_change.dto));
        return true;
    }

    // The service announces the count before the list; a bound keeps a wrong count harmless.
    void reserveChanges()
    {
        const auto it = scalars.find("totalChanges");
        if (it != scalars.end() && it->is_number_integer()) {
            const auto count = it->get<qint64>();
            if (count > 0)
                changes.reserve(std::size_t(std::min<qint64>(count, qint64(1) << 22)));
        }
    }

    struct Change {
        CellChangeDTO dto;
        std::optional<qint64> row;
        std::optional<qint64> col;
        std::optional<std::string> type;
    };

    Where m_where = Where::start;
    std::string m_key;
    std::optional<ValueBuilder> m_member;
    Change m_change;
    std::string m_changeKey;
    int m_skipDepth = 0;
};

QCoro::Task<SheetDeltaDTO> requestDelta(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    const QList<int> accepted{200};
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request), accepted,
                                                             ErrorBody::dropped);
    co_return SheetDeltaDTO::fromJsonText(body);
}

std::shared_ptr<SheetDeltaCache> cacheOf(SheetDeltaCacheMap &caches, qint64 sheetId)
{
    auto &cache = caches[sheetId];
    if (!cache)
        cache = std::make_shared<SheetDeltaCache>();
    return cache;
}

// The whole read into a new cache, registered at once; no second proof.
QCoro::Task<SheetDeltaRead> readWhole(SheetSyncCall sync, std::shared_ptr<SheetDeltaCacheMap> caches, qint64 sheetId,
                                      std::optional<QString> appVersion)
{
    auto cache = std::make_shared<SheetDeltaCache>();
    (*caches)[sheetId] = cache;
    const SheetDeltaDTO delta = co_await sync(appVersion, std::nullopt, sheetId);
    cache->applyUpdatesAndConvertToMatrix(delta);
    Logger::debug(QStringLiteral("checksum : ") + cache->computeChecksum() + QStringLiteral(" serverChecksum : ")
                  + delta.checksum.value_or(QStringLiteral("null")));
    SheetDeltaRead read;
    read.matrix = cache->matrix();
    read.metadatasCode = delta.metadatasCode;
    co_return read;
}

} // namespace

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
    DeltaReader reader;
    const bool parsed = Json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &reader);
    if (reader.error)
        std::rethrow_exception(reader.error);
    if (!parsed)
        throw JsonParseError(QStringLiteral("The delta is not JSON"));
    SheetDeltaDTO delta;
    readScalars(delta, reader.scalars);
    delta.changes = std::move(reader.changes);
    return delta;
}

Json SheetDeltaDTO::toJson() const
{
    Json list = Json::array();
    for (const CellChangeDTO &change : changes)
        list.push_back(change.toJson());
    Json json = Json::object();
    json["sheetId"] = sheetId;
    json["version"] = version;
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
    return json;
}

SheetSyncService::SheetSyncService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<SheetDeltaDTO> SheetSyncService::sync(std::optional<QString> appVersion,
                                                  std::optional<qint64> lastKnownVersion, qint64 sheetId) const
{
    const SheetSyncRequestDTO body(sheetId, lastKnownVersion, std::move(appVersion));
    ServiceRequest request("POST", QStringLiteral("sheets/sync"));
    request.jsonBody(body.toJson());
    return requestDelta(m_account, std::move(request));
}

QCoro::Task<SheetDeltaRead> readSheetDelta(SheetSyncCall sync, std::shared_ptr<SheetDeltaCacheMap> caches,
                                           qint64 sheetId, QString sheetName, std::optional<QString> appVersion)
{
    const std::shared_ptr<SheetDeltaCache> cache = cacheOf(*caches, sheetId);
    const bool metadata = sheetName == QLatin1String(kMetadataSheetName);
    const std::optional<qint64> knownVersion = metadata ? std::nullopt : cache->version();
    const SheetDeltaDTO delta = co_await sync(appVersion, knownVersion, sheetId);

    bool applied = false;
    try {
        cache->applyUpdatesAndConvertToMatrix(delta);
        applied = true;
    } catch (...) {
        if (delta.isFullSync)
            throw;
        Logger::error(QStringLiteral("****** Inconsistent datas (error during matrix partial update). Performing "
                                     "full synchronization"),
                      Logger::traceOf(std::current_exception()));
    }
    if (applied) {
        if (delta.checksum && cache->computeChecksum() == *delta.checksum) {
            SheetDeltaRead read;
            read.matrix = cache->matrix();
            read.metadatasCode = delta.metadatasCode;
            co_return read;
        }
        Logger::error(QStringLiteral("****** Inconsistent datas. Performing full synchronization"));
    }
    co_return co_await readWhole(std::move(sync), std::move(caches), sheetId, std::move(appVersion));
}

} // namespace tabulon
