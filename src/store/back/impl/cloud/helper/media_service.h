#pragma once

// The client of the media endpoints (pictures and documents) and the media record.

#include "utils/date_time.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;

// One stored picture or document.
struct Media {
    qint64 id = 0;
    std::optional<qint64> fileSize;
    qint64 spreadsheetId = 0;
    // Read as ISO-8601 with no zone added: a text without a zone is local time.
    DateTime uploadedAt;
    // Whether the service keeps a thumbnail; false when absent.
    bool thumbnail = false;

    // Fails with JsonTypeError or FormatException.
    static Media fromJson(const Json &json);
    // The five keys, the date as ISO-8601 text; "fileSize" null when unknown.
    Json toJson() const;
    // "Media{id: <id>, size: <size or null>, thumbnail: <true|false>}"
    QString toString() const;
};

// Created for one call with the signed-in account; failures as UserSpreadsheetsService's.
class MediaService {
public:
    explicit MediaService(std::shared_ptr<CloudAccount> account);

    // POST media/spreadsheet/{spreadsheetId}, multipart with the file's name (empty when unknown),
    // which the service keeps for exports; 201 (200 fails): the new media's id in decimal; body
    // dropped.
    QCoro::Task<QString> uploadMedia(QByteArray bytes, qint64 spreadsheetId, QString fileName = {}) const;
    // GET media/spreadsheet/{spreadsheetId}/media/{mediaId}; 200; body dropped.
    QCoro::Task<Media> getMedia(qint64 spreadsheetId, qint64 mediaId) const;
    // GET …/media/{mediaId}/download[?format=…]; 200: the bytes; body dropped.
    QCoro::Task<QByteArray> downloadMedia(qint64 spreadsheetId, qint64 mediaId,
                                          std::optional<QString> format = std::nullopt) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
