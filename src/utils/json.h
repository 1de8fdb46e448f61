#pragma once

// JSON for the whole project: nlohmann::ordered_json, which keeps member order (several records
// fix it). Strict readers: a required key that is missing or of another type is a type error;
// optional keys that are absent or null give the default, any other type is a type error.

#include "utils/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace tabulon {

// A JSON value of the wrong shape (missing key, wrong type).
class JsonTypeError : public std::runtime_error {
public:
    explicit JsonTypeError(const QString &message);
};

// A text that is not JSON.
class JsonParseError : public std::runtime_error {
public:
    explicit JsonParseError(const QString &message);
};

namespace json {

inline QString toQString(const std::string &text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
inline std::string toStd(const QString &text) { return text.toStdString(); }

// Parses UTF-8 text. Fails with JsonParseError.
Json parse(const QByteArray &utf8);
Json parse(const QString &text);
// Compact UTF-8 text.
QByteArray dumpUtf8(const Json &value);
QString dump(const Json &value);

// Compact text of large bodies whose lists of rows are written straight from the rows, without a
// JSON value per cell: `value` holds, where each list goes, the string `placeholder(i)` for the
// i-th of `rows`. The text is the one dumpUtf8 gives for the value with the lists in place.
QString placeholder(int index);
QByteArray dumpUtf8WithRows(const Json &value, const QList<const QList<QStringList> *> &rows);
// The list of lists of strings, as dumpUtf8 writes it, appended to `out`.
void appendRows(QByteArray &out, const QList<QStringList> &rows);
// The UTF-8 text's bytes as dumpUtf8 writes them inside a string (without the quotes).
void appendEscapedUtf8(QByteArray &out, const QByteArray &utf8);

// The object's member; fails with JsonTypeError when `value` is not an object or lacks the key.
const Json &require(const Json &value, std::string_view key);
QString requireString(const Json &value, std::string_view key);
qint64 requireInt(const Json &value, std::string_view key);
double requireNumber(const Json &value, std::string_view key);
bool requireBool(const Json &value, std::string_view key);
const Json &requireArray(const Json &value, std::string_view key);
const Json &requireObject(const Json &value, std::string_view key);

// nullopt when absent or null; JsonTypeError when present with another type.
std::optional<QString> optionalString(const Json &value, std::string_view key);
std::optional<qint64> optionalInt(const Json &value, std::string_view key);
std::optional<double> optionalNumber(const Json &value, std::string_view key);
std::optional<bool> optionalBool(const Json &value, std::string_view key);
// nullptr when absent or null.
const Json *optionalArray(const Json &value, std::string_view key);
const Json *optionalObject(const Json &value, std::string_view key);

// A JSON text value; JsonTypeError for anything else. `what` names the value in the message.
QString asString(const Json &value, std::string_view what = "value");
// A list of texts; JsonTypeError for anything else.
QStringList asStringList(const Json &value, std::string_view what = "value");
Json fromStringList(const QStringList &list);

} // namespace json
} // namespace tabulon
