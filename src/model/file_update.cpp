#include "model/file_update.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tabulon {

RecordTexts::RecordTexts(std::initializer_list<value_type> entries)
{
    reserve(entries.size());
    for (const value_type &entry : entries)
        insert(entry);
}

RecordTexts::RecordTexts(const OrderedMap<QString, QString> &map)
{
    // The map's keys are distinct.
    m_entries.assign(map.begin(), map.end());
}

RecordTexts::operator OrderedMap<QString, QString>() const
{
    return OrderedMap<QString, QString>(begin(), end());
}

RecordTexts::iterator RecordTexts::find(const QString &key)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [&key](const value_type &entry) { return entry.first == key; });
}

RecordTexts::const_iterator RecordTexts::find(const QString &key) const
{
    return std::find_if(m_entries.begin(), m_entries.end(), [&key](const value_type &entry) { return entry.first == key; });
}

const QString &RecordTexts::at(const QString &key) const
{
    const auto found = find(key);
    if (found == end())
        throw std::out_of_range("Couldn't find key.");
    return found->second;
}

QString &RecordTexts::at(const QString &key)
{
    return const_cast<QString &>(std::as_const(*this).at(key));
}

QString &RecordTexts::operator[](const QString &key)
{
    return insert({key, QString()}).first->second;
}

std::pair<RecordTexts::iterator, bool> RecordTexts::insert(value_type entry)
{
    const auto found = find(entry.first);
    if (found != end())
        return {found, false};
    m_entries.push_back(std::move(entry));
    return {std::prev(m_entries.end()), true};
}

std::pair<RecordTexts::iterator, bool> RecordTexts::insert_or_assign(const QString &key, QString value)
{
    const auto found = find(key);
    if (found != end()) {
        found->second = std::move(value);
        return {found, false};
    }
    m_entries.emplace_back(key, std::move(value));
    return {std::prev(m_entries.end()), true};
}

size_t RecordTexts::erase(const QString &key)
{
    const auto found = find(key);
    if (found == end())
        return 0;
    m_entries.erase(found);
    return 1;
}

bool operator==(const RecordTexts &a, const OrderedMap<QString, QString> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

namespace {

// The texts that repeat from record to record (actions, sheet and column names): a journal of
// thousands of records then holds each once. Few, so the set stays small; past its bound, texts
// are no longer shared.
QString shared(const QString &text)
{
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

QString unshared(const QString &text)
{
    return text;
}

// `nameOf` gives the text kept for each name read.
RecordTexts readTextMap(const Json &json, const char *member, QString (*nameOf)(const QString &))
{
    const Json object = json::parse(json::requireString(json, member));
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
    if (!fileNames.empty())
        json["fileNames"] = json::toStd(json::dump(textMap(fileNames)));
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
    return update;
}

} // namespace tabulon
