// POST sheets/{sheetId}/pdf: the application's XHTML report of a sheet, rendered as PDF. The
// spreadsheet's own pictures ("media:_media_<id>" sources) go to the renderer apart from the
// document, each once; the renderer loads nothing else. While it waits, the caller can ask how far
// its report has come (GET sheets/{sheetId}/pdf/progress).

#include "api_error.h"
#include "endpoints.h"
#include "pdf_renderer.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "text_util.h"

#include <algorithm>
#include <set>

namespace tabulon::service {

namespace {

constexpr std::size_t kMaxDocumentBytes = 20 * 1024 * 1024;
// The document and its pictures as the renderer reads them.
constexpr std::size_t kMaxInputBytes = 200 * 1024 * 1024;
// The PDF's memory is taken in steps as it arrives.
constexpr std::size_t kOutputStep = 8 * 1024 * 1024;
constexpr std::string_view kMediaSource = "media:_media_";
constexpr std::string_view kMediaReference = "_media_";

// Quoted "media:_media_<id>" values: attribute values as the report writes them. Text content
// cannot hold one, since the report escapes quotes in every text it writes.
std::set<std::int64_t> mediaSources(std::string_view document)
{
    std::set<std::int64_t> ids;
    for (auto at = document.find(kMediaSource); at != std::string_view::npos;
         at = document.find(kMediaSource, at + 1)) {
        if (at == 0 || (document[at - 1] != '"' && document[at - 1] != '\''))
            continue;
        const auto digits = at + kMediaSource.size();
        const auto end = document.find(document[at - 1], digits);
        if (end == std::string_view::npos)
            continue;
        if (const auto id = parseDecimalId(document.substr(digits, end - digits)))
            ids.insert(*id);
    }
    return ids;
}

// One picture as the renderer's input lists it after the document: "<reference>\n<size>\n<bytes>".
std::string frameHead(std::int64_t id, std::size_t size)
{
    return std::string(kMediaReference) + std::to_string(id) + "\n" + std::to_string(size) + "\n";
}

void renderPdf(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    std::string document;
    {
        auto body = ctx.jsonBody();
        const auto found = body.find("html");
        if (found == body.end() || !found->is_string())
            throw ApiError::validation("\"html\" must be a text");
        document = std::move(found->get_ref<std::string &>());
    }
    if (document.size() > kMaxDocumentBytes)
        throw ApiError::validation("The document is larger than 20 MiB");
    // The renderer's input ends its document at the first NUL, which no XML document holds.
    if (document.find('\0') != std::string::npos)
        throw ApiError(400, "PDF_INVALID_DOCUMENT", "The document is not a sheet report of the expected format");

    // The pictures of this spreadsheet the document names, sized from what is stored before any
    // is read: past the cap or the caller's memory, the report is refused at once. Other media,
    // of this spreadsheet or another, are not handed over, and the renderer draws no picture.
    const auto ids = mediaSources(document);
    std::string input;
    MemoryBudget::Reservation inputMemory;
    PdfProgressBoard::Entry progress;
    {
        ReadTransaction read(ctx.db());
        auto &db = ctx.db();
        const auto sheet = sheets::require(db, sheetId);
        requireAccess(db, sheet.spreadsheetId, user, Need::Read);
        progress = ctx.service.pdfProgress.enter({user.id, sheetId});
        std::vector<std::pair<std::int64_t, std::size_t>> pictures;
        std::size_t total = document.size() + 1;
        auto sizes = db.prepare("SELECT file_size FROM media WHERE id = ? AND spreadsheet_id = ? AND mime_type LIKE 'image/%'");
        for (const auto id : ids) {
            sizes.bind(1, id).bind(2, sheet.spreadsheetId);
            if (sizes.step()) {
                const auto size = static_cast<std::size_t>(std::max<std::int64_t>(0, sizes.columnInt(0)));
                pictures.emplace_back(id, size);
                total += frameHead(id, size).size() + size;
            }
            sizes.reset();
            if (total > kMaxInputBytes)
                throw ApiError::validation("The document and its pictures are larger than 200 MiB");
        }
        inputMemory = ctx.holdMemory(total);
        // Appended, not assigned: the input keeps the buffer reserved for it, and the pictures
        // then fill it without it growing (and holding its old buffer beside the new one).
        input.reserve(total);
        input.append(document);
        std::string().swap(document);
        if (!pictures.empty())
            input += '\0';
        auto bytes = db.prepare("SELECT c.bytes FROM media m JOIN media_content c ON c.id = m.content_id WHERE m.id = ?");
        for (const auto &[id, size] : pictures) {
            bytes.bind(1, id);
            if (bytes.step()) {
                const auto picture = bytes.columnBlobView(0);
                const auto head = frameHead(id, picture.size());
                if (input.size() + head.size() + picture.size() > inputMemory.bytes())
                    ctx.growMemory(inputMemory, input.size() + head.size() + picture.size() - inputMemory.bytes());
                input += head;
                input += picture;
            }
            bytes.reset();
        }
    }

    MemoryBudget::Reservation outputMemory = ctx.holdMemory(0);
    auto pdf = ctx.service.pdf.render(std::move(input), [&inputMemory] { inputMemory.release(); },
                                      [&](std::size_t needed) {
                                          if (needed > outputMemory.bytes())
                                              ctx.growMemory(outputMemory, std::max(kOutputStep, needed - outputMemory.bytes()));
                                          return outputMemory.bytes();
                                      },
                                      [&progress](const PdfProgress &now) { progress.update(now); });
    ctx.sendBytes(std::move(pdf), "application/pdf");
    ctx.response.bodyMemory = std::make_shared<MemoryBudget::Reservation>(std::move(outputMemory));
}

// How far the caller's report of the sheet has come (the one asked for last when several render);
// 404 before it starts and once it is answered.
void pdfProgress(RequestContext &ctx)
{
    const auto found = ctx.service.pdfProgress.find({ctx.user().id, ctx.idCapture(0)});
    if (!found)
        throw ApiError::notFound("PDF report");
    ctx.sendJson(200, Json{{"rowsDone", found->rowsDone}, {"rowsTotal", found->rowsTotal}, {"pagesDone", found->pagesDone}});
}

} // namespace

void registerPdfEndpoints(Router &router)
{
    router.add("POST", "/v1/sheets/{sheetId}/pdf", renderPdf, {BodyKind::Json, RouteLane::Pdf});
    router.add("GET", "/v1/sheets/{sheetId}/pdf/progress", pdfProgress);
}

} // namespace tabulon::service
