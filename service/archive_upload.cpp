/*
 * Checks the upload's size before unpacking it in memory, and derives both limits from
 * uploadMaxMb.
 */
#include "archive_upload.h"

#include "api_error.h"
#include "request_context.h"
#include "service_context.h"

namespace tabulon::service {

std::vector<zip::Entry> readUploadedArchive(const RequestContext &ctx)
{
    const auto file = ctx.uploadedFile();
    const auto &config = ctx.service.config;
    // Widened to 64 bits before multiplying: an uploadMaxMb of 10 allows 10485760 bytes packed and
    // 52428800 unpacked.
    const auto limitMb = static_cast<std::uint64_t>(config.uploadMaxMb);
    if (file.size() > limitMb * 1024 * 1024)
        throw ApiError::badRequest("MAX_UPLOAD_SIZE:" + std::to_string(limitMb), "The file is too large");
    zip::Limits limits;
    limits.maxTotalBytes = 5 * limitMb * 1024 * 1024;
    limits.sizeCode = "IMPORT_ZIP_MAX_SIZE:" + std::to_string(limitMb);
    return zip::read(file, limits);
}

} // namespace tabulon::service
