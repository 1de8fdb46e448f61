/*
 * Builds the requests for stored media and turns the answers into a record, an id or raw bytes.
 * The calls form a path under the spreadsheet and hand the request with the account to the answers
 * helpers, which fetch the token, send it and check the status. An upload reads the same Media
 * record as getMedia but keeps only its id.
 */
#include "store/back/impl/cloud/helper/media_service.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/url_service.h"

namespace tabulon {

namespace {

// Spreadsheet 7, media 42 and a rest of "/download" give media/spreadsheet/7/media/42/download.
// The rest is joined on after the numbers are filled in, so a % in it stays as it is.
QString mediaPath(qint64 spreadsheetId, qint64 mediaId, const QString &rest = {})
{
    return QStringLiteral("media/spreadsheet/%1/media/%2").arg(spreadsheetId).arg(mediaId) + rest;
}

// The whole record is parsed for its id: an answer without spreadsheetId or uploadedAt fails here,
// although the service accepted the upload.
QCoro::Task<QString> uploadedId(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    const QList<int> accepted{201};
    const Media media = co_await answers::record<Media>(std::move(account), std::move(request), accepted,
                                                        ErrorBody::dropped);
    co_return QString::number(media.id);
}

} // namespace

Media Media::fromJson(const Json &json)
{
    Media media;
    media.id = json::requireInt(json, "id");
    media.fileSize = json::optionalInt(json, "fileSize");
    media.spreadsheetId = json::requireInt(json, "spreadsheetId");
    media.uploadedAt = DateTime::parse(json::requireString(json, "uploadedAt"));
    media.thumbnail = json::optionalBool(json, "thumbnail").value_or(false);
    return media;
}

Json Media::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["fileSize"] = fileSize ? Json(*fileSize) : Json(nullptr);
    json["spreadsheetId"] = spreadsheetId;
    json["uploadedAt"] = uploadedAt.toIso8601String().toStdString();
    json["thumbnail"] = thumbnail;
    return json;
}

QString Media::toString() const
{
    return QStringLiteral("Media{id: %1, size: %2, thumbnail: %3}")
        .arg(QString::number(id), fileSize ? QString::number(*fileSize) : QStringLiteral("null"),
             thumbnail ? QStringLiteral("true") : QStringLiteral("false"));
}

MediaService::MediaService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<QString> MediaService::uploadMedia(QByteArray bytes, qint64 spreadsheetId, QString fileName) const
{
    ServiceRequest request("POST", QStringLiteral("media/spreadsheet/") + QString::number(spreadsheetId));
    // No JSON content type here: Qt writes the multipart one itself, with the boundary between the
    // parts.
    request.filePart(std::move(bytes), fileName);
    return uploadedId(m_account, std::move(request));
}

// Not a coroutine itself: the helper's task holds its own copy of the account, so it does not need
// this object while it waits.
QCoro::Task<Media> MediaService::getMedia(qint64 spreadsheetId, qint64 mediaId) const
{
    ServiceRequest request("GET", mediaPath(spreadsheetId, mediaId));
    request.jsonContentType();
    return answers::record<Media>(m_account, std::move(request), {200}, ErrorBody::dropped);
}

QCoro::Task<QByteArray> MediaService::downloadMedia(qint64 spreadsheetId, qint64 mediaId,
                                                    std::optional<QString> format) const
{
    QString path = mediaPath(spreadsheetId, mediaId, QStringLiteral("/download"));
    if (format)
        path = UrlService::withQuery(path, {{QStringLiteral("format"), *format}});
    ServiceRequest request("GET", path);
    request.jsonContentType();
    return answers::bytes(m_account, std::move(request), {200}, ErrorBody::dropped);
}

} // namespace tabulon
