#include "store/back/impl/cloud/helper/sheet_data_service.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/json_rows_text.h"
#include "utils/json_text_reader.h"
#include "utils/worker.h"

#include <simdjson.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace tabulon {

namespace {

QString sheetPath(qint64 sheetId, const QString &rest)
{
    return QStringLiteral("sheets/") + QString::number(sheetId) + rest;
}

ServiceRequest jsonRequest(const char *method, QString path, const Json &body)
{
    ServiceRequest request(method, std::move(path));
    request.jsonBody(body);
    return request;
}

// Builds the answer's rows; a cell, or a whole row, equal to the one sent at its place is that
// one shared, so that the sheet's rows after the import are not held twice.
class ImportedRowsBuilder {
public:
    explicit ImportedRowsBuilder(const QList<QStringList> &sent)
        : m_sent(sent)
    {
    }

    void reserve(qsizetype rows) { m_rows.reserve(rows); }
    void reserveAsSent() { m_rows.reserve(m_sent.size()); }
    // `cells`: the row's cells when known, else -1 (the row sent at its place is then the guess).
    void startRow(qsizetype cells)
    {
        const qsizetype at = m_rows.size();
        m_before = at < m_sent.size() ? &m_sent.at(at) : nullptr;
        m_cells = QStringList();
        m_cells.reserve(cells >= 0 ? cells : m_before ? m_before->size() : 0);
        m_same = m_before != nullptr;
    }
    void cell(QString text)
    {
        const qsizetype column = m_cells.size();
        // A null text and an empty one are equal, yet not the same.
        if (m_before && column < m_before->size() && m_before->at(column) == text
            && m_before->at(column).isNull() == text.isNull()) {
            m_cells.append(m_before->at(column));
        } else {
            m_same = false;
            m_cells.append(std::move(text));
        }
    }
    // The rows are kept after the import (its undo holds them): neither they nor their list keep
    // spare room, as grown one by one they would.
    void endRow()
    {
        if (m_same && m_before->size() == m_cells.size()) {
            m_rows.append(*m_before);
            return;
        }
        if (m_cells.capacity() > m_cells.size())
            m_cells.squeeze();
        m_rows.append(std::move(m_cells));
    }
    QList<QStringList> take()
    {
        if (m_rows.capacity() > m_rows.size())
            m_rows.squeeze();
        return std::move(m_rows);
    }

private:
    const QList<QStringList> &m_sent;
    QList<QStringList> m_rows;
    const QStringList *m_before = nullptr;
    QStringList m_cells;
    bool m_same = false;
};

QList<QStringList> importedRowsThroughDocument(const QByteArray &body, const QList<QStringList> &sent)
{
    const Json json = answers::objectOf(body);
    ImportedRowsBuilder rows(sent);
    if (const Json *list = json::optionalArray(json, "rows")) {
        rows.reserve(qsizetype(list->size()));
        for (const Json &row : *list) {
            if (!row.is_array())
                throw JsonTypeError(QStringLiteral("Type error: a row of \"rows\" should be a list"));
            rows.startRow(qsizetype(row.size()));
            for (const Json &cell : row)
                rows.cell(answers::textOf(cell));
            rows.endRow();
        }
    }
    return rows.take();
}

// The usual apply answer: an object whose one member "rows" is a list of rows of texts and nulls.
class ImportedRowsReader : JsonTextReader {
public:
    ImportedRowsReader(const QByteArray &body, const QList<QStringList> &sent)
        : JsonTextReader(body)
        , m_rows(sent)
    {
    }

    std::optional<QList<QStringList>> read()
    {
        if (!take('{'))
            return std::nullopt;
        if (!take('}')) {
            bool seen = false;
            do {
                if (seen || !takeWord("\"rows\"") || !take(':') || !readList())
                    return std::nullopt;
                seen = true;
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        if (!atEnd())
            return std::nullopt;
        return m_rows.take();
    }

private:
    bool readList()
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        // The answer gives back as many rows as were sent, as a rule.
        m_rows.reserveAsSent();
        do {
            if (!readRow())
                return false;
        } while (take(','));
        return take(']');
    }

    bool readRow()
    {
        if (!take('['))
            return false;
        m_rows.startRow(-1);
        if (!take(']')) {
            do {
                if (takeWord("null")) {
                    m_rows.cell(QString());
                } else if (atText()) {
                    std::optional<QString> text = readText();
                    if (!text)
                        return false;
                    m_rows.cell(std::move(*text));
                } else {
                    return false;
                }
            } while (take(','));
            if (!take(']'))
                return false;
        }
        m_rows.endRow();
        return true;
    }

    ImportedRowsBuilder m_rows;
};

// The usual upload answer: an object of "csv" and "stagingToken", each once, each a text. The
// CSV's UTF-8 is written over the answer's own bytes, from their start: the answer becomes the
// CSV, with no second buffer of the file's size beside it.
class ExtractAnswerReader : JsonTextReader {
public:
    // `body` is the answer, written over once it reads as the usual one.
    explicit ExtractAnswerReader(QByteArray &body)
        : JsonTextReader((body.detach(), body))
        , m_body(body)
    {
    }

    std::optional<ImportExtractResult> read()
    {
        // Checked whole before a byte is written: any other answer reaches the document as it came.
        if (!readObject(nullptr))
            return std::nullopt;
        rewind();
        ImportExtractResult result;
        readObject(&result);
        if (m_hasCsv) {
            m_body.truncate(m_csvFrom + m_csvLength);
            m_body.remove(0, m_csvFrom);
            result.csv = std::move(m_body);
        }
        return result;
    }

private:
    // Without `result`, only checks the shape.
    bool readObject(ImportExtractResult *result)
    {
        bool csv = false;
        bool token = false;
        if (!take('{'))
            return false;
        if (!take('}')) {
            do {
                bool *seen = nullptr;
                if (takeWord("\"csv\""))
                    seen = &csv;
                else if (takeWord("\"stagingToken\""))
                    seen = &token;
                if (!seen || *seen || !take(':') || !atText())
                    return false;
                *seen = true;
                if (seen == &token) {
                    std::optional<QString> text = readText();
                    if (!text)
                        return false;
                    if (result)
                        result->stagingToken = std::move(*text);
                } else if (!result) {
                    if (!skipText())
                        return false;
                } else {
                    readCsv(*result);
                }
            } while (take(','));
            if (!take('}'))
                return false;
        }
        return atEnd();
    }

    void readCsv(ImportExtractResult &result)
    {
        char *const start = m_body.data();
        bool escaped = false;
        const qsizetype length = qsizetype(decodeUtf8Into(start, escaped) - start);
        // QString::fromUtf8, which the text without escapes was decoded with, drops a byte order
        // mark at its start.
        const qsizetype mark = !escaped && length >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        // The bytes past the CSV's end are still to be read (the token may follow): the answer
        // is cut to the CSV once read whole.
        m_csvFrom = mark;
        m_csvLength = length - mark;
        m_hasCsv = true;
    }

    QByteArray &m_body;
    qsizetype m_csvFrom = 0;
    qsizetype m_csvLength = 0;
    bool m_hasCsv = false;
};

QList<QStringList> importedRowsOf(const QByteArray &body, const QList<QStringList> &sent)
{
    if (std::optional<QList<QStringList>> rows = ImportedRowsReader(body, sent).read())
        return std::move(*rows);
    return importedRowsThroughDocument(body, sent);
}

// An import's request written and its answer read on a worker: both hold every row of the file.
// `sent` is the request's rows, shared (never written to), read by the answer's reading.
template <typename Build>
QCoro::Task<QList<QStringList>> importedRows(std::shared_ptr<CloudAccount> account, Build build,
                                             QList<QStringList> sent)
{
    ServiceRequest request = co_await onWorker(std::move(build));
    const QList<int> accepted{200};
    QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request), accepted,
                                                       ErrorBody::kept);
    auto read = [body = std::move(body), sent = std::move(sent)] { return importedRowsOf(body, sent); };
    co_return co_await onWorker(std::move(read));
}

// The unpacked archive's answer holds the whole CSV text: read on a worker.
QCoro::Task<ImportExtractResult> extracted(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    const QList<int> accepted{200};
    QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request), accepted,
                                                       ErrorBody::kept);
    auto read = [body = std::move(body)]() mutable {
        if (std::optional<ImportExtractResult> result = ExtractAnswerReader(body).read())
            return std::move(*result);
        return ImportExtractResult::fromJson(json::parse(body));
    };
    co_return co_await onWorker(std::move(read));
}

template <typename Build>
QCoro::Task<QByteArray> exportedZip(std::shared_ptr<CloudAccount> account, Build build)
{
    ServiceRequest request = co_await onWorker(std::move(build));
    const QList<int> accepted{200};
    QByteArray zip = co_await answers::bytes(std::move(account), std::move(request), accepted, ErrorBody::kept);
    co_return zip;
}

QCoro::Task<OrderedMap<QString, QString>> mediaNames(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    const QList<int> accepted{200};
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request), accepted,
                                                             ErrorBody::kept);
    const Json json = answers::objectOf(body);
    OrderedMap<QString, QString> names;
    for (const auto &[key, value] : json.items())
        names[json::toQString(key)] = answers::textOf(value);
    co_return names;
}

} // namespace

QByteArray exportZipBody(const QString &csv, const OrderedMap<QString, QString> &medias)
{
    Json map = Json::object();
    for (const auto &[reference, name] : medias)
        map[reference.toStdString()] = name.toStdString();
    Json rest = Json::object();
    rest["csv"] = "";
    rest["medias"] = std::move(map);
    const QByteArray around = json::dumpUtf8(rest);
    static constexpr char kBefore[] = R"({"csv":")";
    const qsizetype before = qsizetype(sizeof(kBefore) - 1);
    if (!around.startsWith(kBefore))
        throw std::logic_error("exportZipBody: the text's place not first");
    const QByteArray utf8 = csv.toUtf8();
    QByteArray body;
    // CR LF ends each row: two escapes a row, plus the quotes of quoted fields.
    body.reserve(around.size() + utf8.size() + utf8.size() / 16);
    body.append(around.constData(), before);
    json::appendEscapedUtf8(body, utf8);
    body.append(around.constData() + before, around.size() - before);
    return body;
}

ImportExtractResult ImportExtractResult::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonTypeError(QStringLiteral("Type error: the import answer should be an object"));
    ImportExtractResult result;
    if (const auto it = json.find("csv"); it != json.end())
        result.csv = answers::textOf(*it).toUtf8();
    if (const auto it = json.find("stagingToken"); it != json.end())
        result.stagingToken = answers::textOf(*it);
    return result;
}

SheetDataService::SheetDataService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<ImportExtractResult> SheetDataService::extractImport(qint64 sheetId, QByteArray archive) const
{
    ServiceRequest request("POST", sheetPath(sheetId, QStringLiteral("/import/extract")));
    request.filePart(std::move(archive), QStringLiteral("import.zip"));
    return extracted(m_account, std::move(request));
}

QCoro::Task<QList<QStringList>> SheetDataService::applyImport(qint64 sheetId, QString mode, QString stagingToken,
                                                              QList<QStringList> rows,
                                                              QList<RowDeleteInfo> cascadeDeletes,
                                                              QStringList fileColumns, QString checksum) const
{
    auto build = [sheetId, mode = std::move(mode), stagingToken = std::move(stagingToken), rows,
                  cascadeDeletes = std::move(cascadeDeletes), fileColumns = std::move(fileColumns),
                  checksum = std::move(checksum)] {
        Json deletes = Json::array();
        for (const RowDeleteInfo &row : cascadeDeletes)
            deletes.push_back(row.toJson());
        Json body = Json::object();
        body["mode"] = mode.toStdString();
        body["stagingToken"] = stagingToken.toStdString();
        body["rows"] = json::placeholder(0).toStdString();
        body["fileColumns"] = json::fromStringList(fileColumns);
        body["cascadeDeletes"] = std::move(deletes);
        ServiceRequest request("POST", sheetPath(sheetId, QStringLiteral("/import/apply")));
        request.jsonRows(std::make_shared<const json::RowsText>(body, QList<QList<QStringList>>{rows}));
        request.header(QByteArrayLiteral("Tabulon-Data-Checksum"), checksum.toUtf8());
        return request;
    };
    return importedRows(m_account, std::move(build), std::move(rows));
}

QCoro::Task<> SheetDataService::cancelImport(qint64 sheetId, QString stagingToken) const
{
    const QString path = UrlService::withQuery(sheetPath(sheetId, QStringLiteral("/import/staging")),
                                               {{QStringLiteral("token"), stagingToken}});
    return answers::nothing(m_account, ServiceRequest("DELETE", path), {200, 204}, ErrorBody::kept);
}

QCoro::Task<QByteArray> SheetDataService::buildExportZip(qint64 sheetId, QString csv,
                                                         OrderedMap<QString, QString> medias) const
{
    // The sheet's whole text goes into the body: written on a worker.
    auto build = [sheetId, csv = std::move(csv), medias = std::move(medias)] {
        ServiceRequest request("POST", sheetPath(sheetId, QStringLiteral("/export/zip")));
        request.jsonText(exportZipBody(csv, medias));
        return request;
    };
    return exportedZip(m_account, std::move(build));
}

QCoro::Task<OrderedMap<QString, QString>> SheetDataService::exportSheetMedias(qint64 sheetId) const
{
    return mediaNames(m_account, ServiceRequest("GET", sheetPath(sheetId, QStringLiteral("/export/medias"))));
}

QCoro::Task<QByteArray> SheetDataService::generatePdf(qint64 sheetId, QString html) const
{
    Json body = Json::object();
    body["html"] = html.toStdString();
    return answers::bytes(m_account, jsonRequest("POST", sheetPath(sheetId, QStringLiteral("/pdf")), body), {200},
                          ErrorBody::kept);
}

} // namespace tabulon
