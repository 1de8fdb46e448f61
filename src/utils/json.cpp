#include "utils/json.h"

namespace tabulon {

JsonTypeError::JsonTypeError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

JsonParseError::JsonParseError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace json {

namespace {

QString keyName(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

[[noreturn]] void wrongType(std::string_view key, const char *expected, const Json &found)
{
    throw JsonTypeError(QStringLiteral("Type error: \"%1\" should be %2, found %3")
                            .arg(keyName(key), QString::fromLatin1(expected), QString::fromLatin1(found.type_name())));
}

const Json *find(const Json &value, std::string_view key)
{
    if (!value.is_object())
        throw JsonTypeError(QStringLiteral("Type error: expected an object holding \"%1\"").arg(keyName(key)));
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

} // namespace

Json parse(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const Json::exception &e) {
        throw JsonParseError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray dumpUtf8(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString dump(const Json &value)
{
    return QString::fromUtf8(dumpUtf8(value));
}

const Json &require(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member)
        throw JsonTypeError(QStringLiteral("Type error: missing required key \"%1\"").arg(keyName(key)));
    return *member;
}

QString requireString(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_string())
        wrongType(key, "a text", member);
    return toQString(member.get_ref<const std::string &>());
}

qint64 requireInt(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_number_integer())
        wrongType(key, "an integer", member);
    return member.get<qint64>();
}

double requireNumber(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_number())
        wrongType(key, "a number", member);
    return member.get<double>();
}

bool requireBool(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_boolean())
        wrongType(key, "a boolean", member);
    return member.get<bool>();
}

const Json &requireArray(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_array())
        wrongType(key, "a list", member);
    return member;
}

const Json &requireObject(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_object())
        wrongType(key, "an object", member);
    return member;
}

std::optional<QString> optionalString(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        wrongType(key, "a text", *member);
    return toQString(member->get_ref<const std::string &>());
}

std::optional<qint64> optionalInt(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_integer())
        wrongType(key, "an integer", *member);
    return member->get<qint64>();
}

std::optional<double> optionalNumber(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number())
        wrongType(key, "a number", *member);
    return member->get<double>();
}

std::optional<bool> optionalBool(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_boolean())
        wrongType(key, "a boolean", *member);
    return member->get<bool>();
}

const Json *optionalArray(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_array())
        wrongType(key, "a list", *member);
    return member;
}

const Json *optionalObject(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_object())
        wrongType(key, "an object", *member);
    return member;
}

QString asString(const Json &value, std::string_view what)
{
    if (!value.is_string())
        wrongType(what, "a text", value);
    return toQString(value.get_ref<const std::string &>());
}

QStringList asStringList(const Json &value, std::string_view what)
{
    if (!value.is_array())
        wrongType(what, "a list", value);
    QStringList list;
    list.reserve(qsizetype(value.size()));
    for (const Json &item : value)
        list.append(asString(item, what));
    return list;
}

Json fromStringList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &item : list)
        array.push_back(toStd(item));
    return array;
}

} // namespace json
} // namespace tabulon
