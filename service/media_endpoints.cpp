// media/spreadsheet/{id}/…: uploads (multipart, part "file"), records and downloads. Media belong
// to one spreadsheet and are reached only through it.

#include "api_error.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "service_clock.h"
#include "spreadsheet_store.h"


namespace tabulon::service {

namespace {

// Matches the spreadsheet as well as the media id, so an id that belongs to another spreadsheet
// gets the same not-found answer as one that does not exist. The thumbnail field only says whether
// there is one.
Json mediaJson(Database &db, std::int64_t mediaId, std::int64_t spreadsheetId)
{
    auto query = db.prepare("SELECT m.id, m.file_size, m.spreadsheet_id, m.uploaded_at, c.thumbnail IS NOT NULL, m.file_name "
                            "FROM media m JOIN media_content c ON c.id = m.content_id "
                            "WHERE m.id = ? AND m.spreadsheet_id = ?");
    query.bind(1, mediaId).bind(2, spreadsheetId);
    if (!query.step())
        throw ApiError::notFound("Media");
    Json json;
    json["id"] = query.columnInt(0);
    json["fileSize"] = query.columnInt(1);
    json["spreadsheetId"] = query.columnInt(2);
    json["uploadedAt"] = formatUtcMillis(query.columnInt(3));
    json["thumbnail"] = query.columnInt(4) != 0;
    // Without a stored name the key is left out, not sent as null.
    if (!query.columnIsNull(5))
        json["fileName"] = query.columnText(5);
    return json;
}

void upload(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto spreadsheetId = ctx.idCapture(0);
    {
        // Refuses a user without edit access before the file is decoded. The block ends this read
        // transaction before that slow work and before the write transaction opens.
        ReadTransaction read(ctx.db());
        requireAccess(ctx.db(), spreadsheetId, user, Need::Edit);
    }
    const auto file = ctx.uploadedFile();
    const auto limitMb = ctx.service.config.mediaMaxMb;
    // The size is multiplied out as size_t. With a limit of 10, a file of 10485760 bytes passes
    // and one byte more is refused with MEDIA_MAX_SIZE:10.
    if (file.size() > static_cast<std::size_t>(limitMb) * 1024 * 1024)
        throw ApiError::badRequest("MEDIA_MAX_SIZE:" + std::to_string(limitMb), "The file is too large");
    // Decoding happens before the write lock: it is the slow part.
    const auto media = spreadsheets::prepareMedia(std::string(file), ctx.uploadedFileName());

    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    // Checked again inside the write transaction, since access may have been withdrawn or the
    // spreadsheet changed while the file was being decoded.
    requireAccess(db, spreadsheetId, user, Need::Edit);
    const auto mediaId = spreadsheets::insertMedia(db, ctx.service.clock, spreadsheetId, media);
    // Built from the new row while the transaction is still open, but sent after the commit, so an
    // exception on the way never follows a 201 answer.
    auto answer = mediaJson(db, mediaId, spreadsheetId);
    transaction.commit();
    ctx.sendJson(201, answer);
}

void getRecord(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto spreadsheetId = ctx.idCapture(0);
    const auto mediaId = ctx.idCapture(1);
    // The access check and the record lookup share one read transaction, so both rest on the same
    // state of the database.
    ReadTransaction read(ctx.db());
    requireAccess(ctx.db(), spreadsheetId, user, Need::Read);
    ctx.sendJson(200, mediaJson(ctx.db(), mediaId, spreadsheetId));
}

void download(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto spreadsheetId = ctx.idCapture(0);
    const auto mediaId = ctx.idCapture(1);
    const auto format = ctx.query("format");
    // An absent format asks for the file itself; any value other than thumbnail is refused before
    // the database is read.
    if (format && *format != "thumbnail")
        throw ApiError::validation("The only format is \"thumbnail\"");
    ReadTransaction read(ctx.db());
    requireAccess(ctx.db(), spreadsheetId, user, Need::Read);
    auto query = ctx.db().prepare("SELECT c.bytes, c.thumbnail, m.mime_type FROM media m "
                                  "JOIN media_content c ON c.id = m.content_id WHERE m.id = ? AND m.spreadsheet_id = ?");
    // Access was checked for this spreadsheet only, so the query has to tie the media id to it.
    query.bind(1, mediaId).bind(2, spreadsheetId);
    if (!query.step())
        throw ApiError::notFound("Media");
    // Media without a thumbnail answer their own bytes, which the application caches as one.
    if (format && !query.columnIsNull(1))
        ctx.sendBytes(query.columnBlob(1), "image/jpeg");
    else
        ctx.sendBytes(query.columnBlob(0), "application/octet-stream");
}

} // namespace

void registerMediaEndpoints(Router &router)
{
    // The handlers read ids by their position in the path: capture 0 is the spreadsheet and
    // capture 1 the media, so a changed pattern must keep that order.
    router.add("POST", "/v1/media/spreadsheet/{spreadsheetId}", upload, {BodyKind::Media});
    router.add("GET", "/v1/media/spreadsheet/{spreadsheetId}/media/{mediaId}", getRecord);
    router.add("GET", "/v1/media/spreadsheet/{spreadsheetId}/media/{mediaId}/download", download);
}

} // namespace tabulon::service
