#include "archive_upload.h"

#include "api_error.h"
#include "request_context.h"
#include "service_context.h"

#include <httplib.h>

namespace tabulon::service {

std::vector<zip::Entry> readUploadedArchive(const RequestContext &ctx)
{
    if (!ctx.request.is_multipart_form_data() || !ctx.request.has_file("file"))
        throw ApiError::validation("The upload needs a multipart part named \"file\"");
    const auto &config = ctx.service.config;
    const auto limitMb = static_cast<std::uint64_t>(config.uploadMaxMb);
    const auto &file = ctx.request.files.find("file")->second;
    if (file.content.size() > limitMb * 1024 * 1024)
        throw ApiError::badRequest("MAX_UPLOAD_SIZE:" + std::to_string(limitMb), "The file is too large");
    zip::Limits limits;
    limits.maxTotalBytes = 5 * limitMb * 1024 * 1024;
    limits.sizeCode = "IMPORT_ZIP_MAX_SIZE:" + std::to_string(limitMb);
    return zip::read(file.content, limits);
}

} // namespace tabulon::service
