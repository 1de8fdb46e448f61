#include "store/back/impl/cloud/helper/sheet_data_service.h"

#include "model/sheet_matrix_transfer.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/json_rows_text.h"
#include "utils/json_text_reader.h"
#include "utils/worker.h"

#include <QStringEncoder>
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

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

// The rows of an answer as lists of texts.
struct ListRows {
    using Rows = QList<QStringList>;
    static QString cell(const QStringList &row, qsizetype at) { return row.at(at); }
    static void appendOwn(Rows &rows, QStringList &&cells)
    {
        if (cells.capacity() > cells.size())
            cells.squeeze();
        rows.append(std::move(cells));
    }
};

// The rows of an answer as a matrix: a row repeating the one sent is its block.
struct MatrixRows {
    using Rows = SheetMatrix;
    static QString cell(const SheetMatrix::Row &row, qsizetype at) { return row.at(at); }
    static void appendOwn(Rows &rows, QStringList &&cells) { rows.append(std::move(cells)); }
};

template <typename Rows>
struct RowsKind;
template <>
struct RowsKind<QList<QStringList>> {
    using Type = ListRows;
};
template <>
struct RowsKind<SheetMatrix> {
    using Type = MatrixRows;
};

// Builds the answer's rows; a cell, or a whole row, equal to the one sent at its place is that
// one shared, so that the sheet's rows after the import are not held twice.
template <typename Rows>
class ImportedRowsBuilder {
public:
    using Kind = typename RowsKind<Rows>::Type;
    using Row = std::remove_cvref_t<decltype(std::declval<const Rows &>().at(0))>;

    explicit ImportedRowsBuilder(const Rows &sent)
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
    // The cell sent at the place of the next one, when there is one to compare with.
    const QString *sentCell()
    {
        const qsizetype column = m_cells.size();
        if (!m_before || column >= m_before->size())
            return nullptr;
        m_sentCell = Kind::cell(*m_before, column);
        return &m_sentCell;
    }
    // The next cell is the one sent at its place (its text and its nullness).
    void sameAsSent() { m_cells.append(Kind::cell(*m_before, m_cells.size())); }
    void cell(QString text)
    {
        const qsizetype column = m_cells.size();
        const QString sent = m_before && column < m_before->size() ? Kind::cell(*m_before, column) : QString();
        // A null text and an empty one are equal, yet not the same.
        if (m_before && column < m_before->size() && sent == text && sent.isNull() == text.isNull()) {
            m_cells.append(sent);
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
        Kind::appendOwn(m_rows, std::move(m_cells));
    }
    // The rows whole so far.
    const Rows &rows() const { return m_rows; }
    Rows take()
    {
        if (m_rows.capacity() > m_rows.size())
            m_rows.squeeze();
        return std::move(m_rows);
    }

private:
    const Rows &m_sent;
    Rows m_rows;
    const Row *m_before = nullptr;
    QStringList m_cells;
    QString m_sentCell;
    bool m_same = false;
};

template <typename Rows>
Rows importedRowsThroughDocument(const QByteArray &body, const Rows &sent)
{
    const Json json = answers::objectOf(body);
    ImportedRowsBuilder<Rows> rows(sent);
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

// Rows of texts and nulls, read into a builder.
template <typename Rows>
class RowsTextReader : protected JsonTextReader {
public:
    RowsTextReader(const QByteArray &text, ImportedRowsBuilder<Rows> &rows)
        : JsonTextReader(text)
        , m_rows(rows)
    {
    }

    // The text is one row and nothing else.
    bool readOnlyRow() { return readRow() && atEnd(); }

protected:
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
                    // A cell repeating the one sent, as most do, is compared in its bytes: no text
                    // is made only to be dropped for the sent one. An empty one is left to
                    // readText, which makes no text for it, and whose empty text is not null.
                    const QString *sent = m_rows.sentCell();
                    if (sent && !sent->isEmpty() && takeTextEqualTo(*sent)) {
                        m_rows.sameAsSent();
                    } else {
                        std::optional<QString> text = readText();
                        if (!text)
                            return false;
                        m_rows.cell(std::move(*text));
                    }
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

    ImportedRowsBuilder<Rows> &m_rows;
};

// The usual apply answer: an object whose one member "rows" is a list of rows of texts and nulls.
template <typename Rows>
class ImportedRowsReader : RowsTextReader<Rows> {
    using Base = RowsTextReader<Rows>;
    using Base::atEnd;
    using Base::m_rows;
    using Base::readRow;
    using Base::take;
    using Base::takeWord;

public:
    using Base::Base;

    std::optional<Rows> read()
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
};

// How the answer opens and closes.
constexpr std::string_view kOpening = "{\"rows\":[";
constexpr std::string_view kClosing = "]}";

// The end of the row whose opening bracket is at `from`: its first closing bracket out of a text;
// -1 when it has not come yet.
qsizetype rowEnd(const char *bytes, qsizetype from, qsizetype size)
{
    bool inText = false;
    for (qsizetype at = from + 1; at < size; ++at) {
        const char c = bytes[at];
        if (inText) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == ']') {
            return at;
        }
    }
    return -1;
}

void appendUtf8(QByteArray &out, QStringEncoder &utf8, QStringView text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size() * 3);
    const char *const end = utf8.appendToBuffer(out.data() + at, text);
    out.truncate(qsizetype(end - out.constData()));
}

void appendCell(QByteArray &out, QStringEncoder &utf8, const QString &cell)
{
    if (cell.isNull()) {
        out += "null";
        return;
    }
    out += '"';
    appendUtf8(out, utf8, cell);
    out += '"';
}

// A row as the service writes it: texts quoted as they are, nulls as null, no space.
void appendRow(QByteArray &out, const QStringList &row)
{
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    out += '[';
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i > 0)
            out += ',';
        appendCell(out, utf8, row.at(i));
    }
    out += ']';
}

void appendRow(QByteArray &out, const SheetMatrix::Row &row)
{
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    out += '[';
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i > 0)
            out += ',';
        appendCell(out, utf8, *row.lend(i));
    }
    out += ']';
}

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

// An import's request written on a worker, its answer read as it arrives: both hold every row of
// the file. `sent` is the request's rows, shared (never written to), read by the answer's reading.
template <typename Rows, typename Build>
QCoro::Task<Rows> importedRows(std::shared_ptr<CloudAccount> account, Build build, Rows sent)
{
    auto arrival = std::make_shared<BasicImportedRowsArrival<Rows>>(std::move(sent));
    ServiceRequest request = co_await onWorker(std::move(build));
    request.answerPieces(200, arrival);
    const QList<int> accepted{200};
    co_await ServiceCall::authorized(std::move(account), std::move(request), accepted, ErrorBody::kept);
    // Another shape is read whole here.
    auto finish = [arrival] { return arrival->rows(); };
    co_return co_await onWorker(std::move(finish));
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


namespace {

template <typename Rows>
Rows importedRowsFrom(const QByteArray &body, const Rows &sent)
{
    ImportedRowsBuilder<Rows> rows(sent);
    if (std::optional<Rows> read = ImportedRowsReader<Rows>(body, rows).read())
        return std::move(*read);
    return importedRowsThroughDocument(body, sent);
}

} // namespace

QList<QStringList> importedRowsOf(const QByteArray &body, const QList<QStringList> &sent)
{
    return importedRowsFrom(body, sent);
}

SheetMatrix importedMatrixOf(const QByteArray &body, const SheetMatrix &sent)
{
    return importedRowsFrom(body, sent);
}

template <typename Rows>
class BasicImportedRowsArrival<Rows>::Builder : public ImportedRowsBuilder<Rows> {
public:
    using ImportedRowsBuilder<Rows>::ImportedRowsBuilder;
};

template <typename Rows>
BasicImportedRowsArrival<Rows>::BasicImportedRowsArrival(Rows sent)
    : m_sent(std::move(sent))
    , m_rows(std::make_unique<Builder>(m_sent))
{
}

template <typename Rows>
BasicImportedRowsArrival<Rows>::~BasicImportedRowsArrival() = default;

template <typename Rows>
void BasicImportedRowsArrival<Rows>::take(const char *bytes, qsizetype size)
{
    m_pending.append(bytes, size);
    if (!m_whole)
        readRows();
}

template <typename Rows>
void BasicImportedRowsArrival<Rows>::readRows()
{
    const char *const bytes = m_pending.constData();
    const qsizetype size = m_pending.size();
    qsizetype at = 0;
    if (!m_opened) {
        const qsizetype seen = std::min(size, qsizetype(kOpening.size()));
        if (std::string_view(bytes, std::size_t(seen)) != kOpening.substr(0, std::size_t(seen))) {
            m_whole = true;
            return;
        }
        if (seen < qsizetype(kOpening.size()))
            return;
        m_opened = true;
        at = seen;
    }
    while (true) {
        // After the first row, each is led by its comma, let go of with it.
        const bool first = m_rows->rows().isEmpty();
        const qsizetype from = first ? at : at + 1;
        if (from >= size)
            break;
        if ((!first && bytes[at] != ',') || bytes[from] != '[') {
            // The list's end, or another shape, which the whole answer decides.
            if (bytes[at] != ']')
                m_whole = true;
            break;
        }
        const qsizetype end = rowEnd(bytes, from, size);
        if (end < 0)
            break;
        const qsizetype length = end + 1 - from;
        if (first)
            m_rows->reserveAsSent();
        if (!RowsTextReader<Rows>(QByteArray::fromRawData(bytes + from, length), *m_rows).readOnlyRow()) {
            m_whole = true;
            break;
        }
        m_written.clear();
        appendRow(m_written, m_rows->rows().constLast());
        if (m_written.size() != length || std::memcmp(m_written.constData(), bytes + from, std::size_t(length)) != 0)
            m_ownBytes.emplace_back(m_rows->rows().size() - 1, QByteArray(bytes + from, length));
        at = end + 1;
    }
    m_pending.remove(0, at);
}

template <typename Rows>
QByteArray BasicImportedRowsArrival<Rows>::readBack() const
{
    QByteArray text;
    if (!m_opened)
        return text;
    text += QByteArray::fromRawData(kOpening.data(), qsizetype(kOpening.size()));
    auto own = m_ownBytes.cbegin();
    const Rows &rows = m_rows->rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += ',';
        if (own != m_ownBytes.cend() && own->first == i)
            text += (own++)->second;
        else
            appendRow(text, rows.at(i));
    }
    return text;
}

template <typename Rows>
qsizetype BasicImportedRowsArrival<Rows>::heldBytes() const
{
    qsizetype held = m_pending.size();
    for (const auto &[row, bytes] : m_ownBytes)
        held += bytes.size();
    return held;
}

template <typename Rows>
Rows BasicImportedRowsArrival<Rows>::rows()
{
    if (m_opened && !m_whole && m_pending.startsWith(QByteArray::fromRawData(kClosing.data(), qsizetype(kClosing.size())))) {
        const bool spaceOnly = std::all_of(m_pending.cbegin() + qsizetype(kClosing.size()), m_pending.cend(), [](char c) {
            return c == ' ' || c == '\n' || c == '\r' || c == '\t';
        });
        if (spaceOnly)
            return m_rows->take();
    }
    // Not the usual answer: read whole, as it came.
    QByteArray whole = readBack();
    whole += m_pending;
    m_pending.clear();
    return importedRowsFrom(whole, m_sent);
}

template class BasicImportedRowsArrival<QList<QStringList>>;
template class BasicImportedRowsArrival<SheetMatrix>;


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

namespace {

QList<QList<QStringList>> textRowsIn(const QList<QStringList> &rows)
{
    return {rows};
}

QList<std::shared_ptr<const json::TextRows>> textRowsIn(const SheetMatrix &rows)
{
    return {textRowsOf(rows)};
}

// The apply's request, its rows as lists or as a matrix.
template <typename Rows>
auto applyRequest(qint64 sheetId, QString mode, QString stagingToken, Rows rows, QList<RowDeleteInfo> cascadeDeletes,
                  QStringList fileColumns, QString checksum)
{
    return [sheetId, mode = std::move(mode), stagingToken = std::move(stagingToken), rows = std::move(rows),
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
        request.jsonRows(std::make_shared<const json::RowsText>(body, textRowsIn(rows)));
        request.header(QByteArrayLiteral("Tabulon-Data-Checksum"), checksum.toUtf8());
        return request;
    };
}

} // namespace

QCoro::Task<QList<QStringList>> SheetDataService::applyImport(qint64 sheetId, QString mode, QString stagingToken,
                                                              QList<QStringList> rows,
                                                              QList<RowDeleteInfo> cascadeDeletes,
                                                              QStringList fileColumns, QString checksum) const
{
    auto build = applyRequest(sheetId, std::move(mode), std::move(stagingToken), rows, std::move(cascadeDeletes),
                              std::move(fileColumns), std::move(checksum));
    return importedRows(m_account, std::move(build), std::move(rows));
}

QCoro::Task<SheetMatrix> SheetDataService::applyImportRows(qint64 sheetId, QString mode, QString stagingToken,
                                                           SheetMatrix rows, QList<RowDeleteInfo> cascadeDeletes,
                                                           QStringList fileColumns, QString checksum) const
{
    auto build = applyRequest(sheetId, std::move(mode), std::move(stagingToken), rows, std::move(cascadeDeletes),
                              std::move(fileColumns), std::move(checksum));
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
    // The service object may be a temporary: what the call needs is taken before it waits.
    std::shared_ptr<CloudAccount> account = m_account;
    // A long report's document runs to megabytes: its request is written on a worker.
    auto build = [path = sheetPath(sheetId, QStringLiteral("/pdf")), html = std::move(html)]() mutable {
        Json body = Json::object();
        body["html"] = html.toStdString();
        return jsonRequest("POST", std::move(path), body);
    };
    ServiceRequest request = co_await onWorker(std::move(build));
    const QList<int> accepted{200};
    QByteArray pdf = co_await answers::bytes(std::move(account), std::move(request), accepted, ErrorBody::kept);
    co_return pdf;
}

} // namespace tabulon
