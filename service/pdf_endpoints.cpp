// POST sheets/{sheetId}/pdf: the application's XHTML report of a sheet, rendered as PDF. The
// spreadsheet's own pictures ("media:_media_<id>" sources) are put into the document as data:
// URLs; the renderer loads nothing else.

#include "api_error.h"
#include "crypto.h"
#include "endpoints.h"
#include "pdf_renderer.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "text_util.h"

#include <map>

namespace tabulon::service {

namespace {

constexpr std::size_t kMaxDocumentBytes = 20 * 1024 * 1024;
constexpr std::size_t kMaxInlinedDocumentBytes = 200 * 1024 * 1024;
constexpr std::string_view kMediaSource = "media:_media_";

struct MediaSource {
    std::size_t begin = 0; // of "media:…", inside its quotes
    std::size_t end = 0;   // the closing quote
    std::int64_t mediaId = 0;
};

// Quoted "media:_media_<id>" values: attribute values as the report writes them. Text content
// cannot hold one, since the report escapes quotes in every text it writes.
std::vector<MediaSource> mediaSources(std::string_view document)
{
    std::vector<MediaSource> sources;
    for (auto at = document.find(kMediaSource); at != std::string_view::npos;
         at = document.find(kMediaSource, at + 1)) {
        if (at == 0 || (document[at - 1] != '"' && document[at - 1] != '\''))
            continue;
        const auto digits = at + kMediaSource.size();
        const auto end = document.find(document[at - 1], digits);
        if (end == std::string_view::npos)
            continue;
        if (const auto id = parseDecimalId(document.substr(digits, end - digits)))
            sources.push_back({at, end, *id});
    }
    return sources;
}

void renderPdf(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    const auto document = fields::requireString(ctx.jsonBody(), "html");
    if (document.size() > kMaxDocumentBytes)
        throw ApiError::validation("The document is larger than 20 MiB");

    const auto sources = mediaSources(document);
    std::map<std::int64_t, std::string> dataUrls;
    {
        ReadTransaction read(ctx.db());
        auto &db = ctx.db();
        const auto sheet = sheets::require(db, sheetId);
        requireAccess(db, sheet.spreadsheetId, user, Need::Read);
        auto query = db.prepare("SELECT m.mime_type, c.bytes FROM media m JOIN media_content c ON c.id = m.content_id "
                                "WHERE m.id = ? AND m.spreadsheet_id = ? AND m.mime_type LIKE 'image/%'");
        for (const auto &source : sources) {
            if (dataUrls.count(source.mediaId))
                continue;
            query.bind(1, source.mediaId).bind(2, sheet.spreadsheetId);
            if (query.step())
                dataUrls[source.mediaId] = "data:" + query.columnText(0) + ";base64," + base64Encode(query.columnBlob(1));
            query.reset();
        }
    }

    // Other media, of this spreadsheet or another, keep their "media:" source, which the renderer
    // refuses to load.
    std::string inlined;
    std::size_t copied = 0;
    for (const auto &source : sources) {
        const auto found = dataUrls.find(source.mediaId);
        if (found == dataUrls.end())
            continue;
        inlined.append(document, copied, source.begin - copied);
        inlined += found->second;
        copied = source.end;
        if (inlined.size() > kMaxInlinedDocumentBytes)
            throw ApiError::validation("The document and its pictures are larger than 200 MiB");
    }
    inlined.append(document, copied, std::string::npos);
    ctx.sendBytes(ctx.service.pdf.render(inlined), "application/pdf");
}

} // namespace

void registerPdfEndpoints(Router &router)
{
    router.add("POST", "/v1/sheets/{sheetId}/pdf", renderPdf, {BodyKind::Json, RouteLane::Pdf});
}

} // namespace tabulon::service
