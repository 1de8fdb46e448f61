#include "model/file_update.h"

namespace tabulon {

Json FileUpdate::toJson() const
{
    Json values = Json::object();
    for (const auto &[column, value] : datas)
        values[json::toStd(column)] = json::toStd(value);
    Json json = Json::object();
    json["action"] = json::toStd(action);
    json["sheetName"] = json::toStd(sheetName);
    json["datas"] = json::toStd(json::dump(values));
    json["modifiedFileUrls"] = json::toStd(json::dump(json::fromStringList(modifiedFileUrls)));
    return json;
}

FileUpdate FileUpdate::fromJson(const Json &json)
{
    FileUpdate update;
    update.action = json::requireString(json, "action");
    update.sheetName = json::requireString(json, "sheetName");
    const Json values = json::parse(json::requireString(json, "datas"));
    if (!values.is_object())
        throw JsonTypeError(QStringLiteral("Type error: \"datas\" should hold an object, found %1")
                                .arg(QString::fromLatin1(values.type_name())));
    for (const auto &[column, value] : values.items())
        update.datas.insert_or_assign(json::toQString(column), json::asString(value, "datas value"));
    update.modifiedFileUrls =
        json::asStringList(json::parse(json::requireString(json, "modifiedFileUrls")), "modifiedFileUrls");
    return update;
}

} // namespace tabulon
