#pragma once

// The client of the per-sheet import staging, export and PDF endpoints.

#include "model/sheet_matrix.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>
#include <vector>

namespace tabulon {

// The answer to an import upload: the archive's CSV text and the token of its staging area.
struct ImportExtractResult {
    QByteArray csv;       // the text's UTF-8 (half a text's size); "" when absent or null
    QString stagingToken; // "" when absent or null; never logged

    // Each value's text. Fails with JsonTypeError when the answer is not an object.
    static ImportExtractResult fromJson(const Json &json);
};

// The body of buildExportZip: the JSON text {"csv", "medias"} as json::dumpUtf8 writes it, the
// sheet's text escaped straight from its UTF-8 rather than through a JSON value of it.
QByteArray exportZipBody(const QString &csv, const OrderedMap<QString, QString> &medias);

// The rows an import's apply answer gives back: its "rows", each value's text ("" for null; none
// when absent). A cell, or a whole row, equal to the one sent at its place is that one shared, so
// that the sheet's rows after the import are not held twice. Fails with JsonParseError or
// JsonTypeError as the answer's document does. This reads the whole answer at once.
QList<QStringList> importedRowsOf(const QByteArray &answer, const QList<QStringList> &sent);
// The same rows as a matrix: a row equal to the one sent at its place is that row's block.
SheetMatrix importedMatrixOf(const QByteArray &answer, const SheetMatrix &sent);

// The answer read as it arrives, its rows of the usual shape let go of as each is read: a whole
// file's answer is never held whole. Any other answer (another shape, one cut short) is read at
// the end as importedRowsOf reads it, to the same rows and failures.
// Rows as lists of texts (QList<QStringList>) or as a matrix (SheetMatrix).
template <typename Rows>
class BasicImportedRowsArrival : public AnswerPieces {
public:
    explicit BasicImportedRowsArrival(Rows sent);
    ~BasicImportedRowsArrival() override;

    void take(const char *bytes, qsizetype size) override;
    // Once the whole answer has been taken; once.
    Rows rows();
    // What is held of the answer's bytes now.
    qsizetype heldBytes() const;

private:
    class Builder;

    void readRows();
    // The bytes let go of so far, as they came: each row read back from the cells it gave, or
    // kept as it came when they would not give it back.
    QByteArray readBack() const;

    const Rows m_sent;
    std::unique_ptr<Builder> m_rows;
    // Taken and not let go of yet.
    QByteArray m_pending;
    bool m_opened = false;
    // The answer is not of the usual shape: kept whole from here.
    bool m_whole = false;
    // Rows whose cells give back other bytes than theirs (a space, an escape), by their place.
    std::vector<std::pair<qsizetype, QByteArray>> m_ownBytes;
    // A row read written back, to compare with its bytes; kept for its room.
    QByteArray m_written;
};

extern template class BasicImportedRowsArrival<QList<QStringList>>;
extern template class BasicImportedRowsArrival<SheetMatrix>;
using ImportedRowsArrival = BasicImportedRowsArrival<QList<QStringList>>;
using ImportedMatrixArrival = BasicImportedRowsArrival<SheetMatrix>;

// Created for one call with the signed-in account; failures as UserSpreadsheetsService's. Every
// call keeps the answer's body in its BackStoreHttpException.
class SheetDataService {
public:
    explicit SheetDataService(std::shared_ptr<CloudAccount> account);

    // POST sheets/{sheetId}/import/extract, multipart named "import.zip"; 200.
    QCoro::Task<ImportExtractResult> extractImport(qint64 sheetId, QByteArray archive) const;
    // POST sheets/{sheetId}/import/apply {"mode", "stagingToken", "rows", "fileColumns",
    // "cascadeDeletes"} with the data checksum; 200: the answer's "rows" (each value's text, ""
    // for null; empty when absent). `mode` is the import mode's name, "add" or "replace".
    QCoro::Task<QList<QStringList>> applyImport(qint64 sheetId, QString mode, QString stagingToken,
                                                QList<QStringList> rows, QList<RowDeleteInfo> cascadeDeletes,
                                                QStringList fileColumns, QString checksum) const;
    // The same, the rows sent and given back as matrices: a row given back as sent is its block.
    QCoro::Task<SheetMatrix> applyImportRows(qint64 sheetId, QString mode, QString stagingToken, SheetMatrix rows,
                                             QList<RowDeleteInfo> cascadeDeletes, QStringList fileColumns,
                                             QString checksum) const;
    // DELETE sheets/{sheetId}/import/staging?token=…; 200 or 204.
    QCoro::Task<> cancelImport(qint64 sheetId, QString stagingToken) const;
    // POST sheets/{sheetId}/export/zip {"csv", "medias"}; 200: the archive's bytes.
    QCoro::Task<QByteArray> buildExportZip(qint64 sheetId, QString csv, OrderedMap<QString, QString> medias) const;
    // GET sheets/{sheetId}/export/medias; 200: media reference → archive name (each value's text).
    QCoro::Task<OrderedMap<QString, QString>> exportSheetMedias(qint64 sheetId) const;
    // POST sheets/{sheetId}/pdf {"html"}; 200: the PDF's bytes.
    QCoro::Task<QByteArray> generatePdf(qint64 sheetId, QString html) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
