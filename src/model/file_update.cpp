/*
 * Writes journal records as JSON and reads them back. The maps and the list are encoded twice:
 * each becomes a JSON text of its own, held as a string member, so reading parses that string
 * before it can check what it holds. Texts likely to repeat go through a per-thread pool, where
 * equal strings share one buffer.
 */
#include "model/file_update.h"

#include "utils/json.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tabulon {

namespace {

// The texts that repeat from record to record (actions, sheet and column names): a journal of
// thousands of records then holds each once. Few, so the set stays small; past its bound, texts
// are no longer shared.
QString shared(const QString &text)
{
    // Each thread has its own set, so no lock is needed; the strings returned may still pass to
    // other threads, as Qt counts references atomically.
    thread_local QSet<QString> seen;
    const auto found = seen.constFind(text);
    if (found != seen.constEnd())
        return *found;
    if (seen.size() < 4096)
        seen.insert(text);
    return text;
}

Json textMap(const RecordTexts &map)
{
    Json object = Json::object();
    for (const auto &[key, value] : map)
        object[json::toStd(key)] = json::toStd(value);
    return object;
}

// Matches the signature of shared, for maps keyed by local file references, which would use up the
// set's 4096 places.
QString unshared(const QString &text)
{
    return text;
}

// `nameOf` gives the text kept for each name read.
RecordTexts readTextMap(const Json &json, const char *member, QString (*nameOf)(const QString &))
{
    const Json object = json::parse(json::requireString(json, member));
    // Parsing alone is not enough: the text ["a"] is valid JSON and would be read as the entry "0"
    // with the value "a".
    if (!object.is_object())
        throw JsonTypeError(QStringLiteral("Type error: \"%1\" should hold an object, found %2")
                                .arg(QString::fromLatin1(member), QString::fromLatin1(object.type_name())));
    RecordTexts map;
    map.reserve(object.size());
    const std::string valueName = std::string(member) + " value";
    for (const auto &[key, value] : object.items())
        map.insert_or_assign(nameOf(json::toQString(key)), json::asString(value, valueName.c_str()));
    return map;
}

} // namespace

Json FileUpdate::toJson() const
{
    Json json = Json::object();
    json["action"] = json::toStd(action);
    json["sheetName"] = json::toStd(sheetName);
    json["datas"] = json::toStd(json::dump(textMap(datas)));
    json["modifiedFileUrls"] = json::toStd(json::dump(json::fromStringList(modifiedFileUrls)));
    // Only this member and the next may be left out when empty; fromJson requires the four above.
    if (!fileNames.empty())
        json["fileNames"] = json::toStd(json::dump(textMap(fileNames)));
    if (!rowCells.empty())
        json["rowCells"] = json::toStd(json::dump(textMap(rowCells)));
    return json;
}

FileUpdate FileUpdate::fromJson(const Json &json)
{
    FileUpdate update;
    update.action = shared(json::requireString(json, "action"));
    update.sheetName = shared(json::requireString(json, "sheetName"));
    update.datas = readTextMap(json, "datas", shared);
    update.modifiedFileUrls =
        json::asStringList(json::parse(json::requireString(json, "modifiedFileUrls")), "modifiedFileUrls");
    if (json.contains("fileNames"))
        update.fileNames = readTextMap(json, "fileNames", unshared);
    if (json.contains("rowCells"))
        update.rowCells = readTextMap(json, "rowCells", shared);
    return update;
}

} // namespace tabulon
