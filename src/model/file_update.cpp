#include "model/file_update.h"

namespace tabulon {

namespace {

Json textMap(const OrderedMap<QString, QString> &map)
{
    Json object = Json::object();
    for (const auto &[key, value] : map)
        object[json::toStd(key)] = json::toStd(value);
    return object;
}

OrderedMap<QString, QString> readTextMap(const Json &json, const char *member)
{
    const Json object = json::parse(json::requireString(json, member));
    if (!object.is_object())
        throw JsonTypeError(QStringLiteral("Type error: \"%1\" should hold an object, found %2")
                                .arg(QString::fromLatin1(member), QString::fromLatin1(object.type_name())));
    OrderedMap<QString, QString> map;
    const std::string valueName = std::string(member) + " value";
    for (const auto &[key, value] : object.items())
        map.insert_or_assign(json::toQString(key), json::asString(value, valueName.c_str()));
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
    update.action = json::requireString(json, "action");
    update.sheetName = json::requireString(json, "sheetName");
    update.datas = readTextMap(json, "datas");
    update.modifiedFileUrls =
        json::asStringList(json::parse(json::requireString(json, "modifiedFileUrls")), "modifiedFileUrls");
    if (json.contains("fileNames"))
        update.fileNames = readTextMap(json, "fileNames");
    return update;
}

} // namespace tabulon
