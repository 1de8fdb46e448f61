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

namespace {

void appendString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const auto byte = uchar(c);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

void appendRows(QByteArray &out, const QList<QStringList> &rows)
{
    out += '[';
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += ',';
        out += '[';
        const QStringList &row = rows.at(r);
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += ',';
            appendString(out, row.at(c));
        }
        out += ']';
    }
    out += ']';
}

QString placeholder(int index)
{
    // Control characters: a text of the body can only hold them escaped.
    return QStringLiteral("\u0001rows%1\u0001").arg(index);
}

QByteArray dumpUtf8WithRows(const Json &value, const QList<const QList<QStringList> *> &rows)
{
    const QByteArray skeleton = dumpUtf8(value);
    QByteArray out;
    // Each text's length with its quotes and comma, each row's brackets: the whole body of
    // texts that need no escape, taken at once rather than grown by half again past its end.
    qsizetype bytes = skeleton.size();
    for (const QList<QStringList> *list : rows) {
        bytes += 2;
        for (const QStringList &row : *list) {
            bytes += 3;
            for (const QString &cell : row)
                bytes += cell.size() + 3;
        }
    }
    out.reserve(bytes);
    qsizetype from = 0;
    for (int i = 0; i < rows.size(); ++i) {
        QByteArray mark;
        appendString(mark, placeholder(i));
        const qsizetype at = skeleton.indexOf(mark, from);
        if (at < 0)
            throw std::logic_error("dumpUtf8WithRows: a list without its place");
        out.append(skeleton.constData() + from, at - from);
        appendRows(out, *rows.at(i));
        from = at + mark.size();
    }
    out.append(skeleton.constData() + from, skeleton.size() - from);
    return out;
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
