#pragma once

#include "zip_archive.h"

#include <vector>

namespace tabulon::service {

class RequestContext;

// The archive sent as the multipart part "file", unpacked in memory. Throws ApiError 400: no such
// part (VALIDATION_ERROR), a file over the upload limit (MAX_UPLOAD_SIZE:<MiB>), and whatever
// zip::read refuses, content over five times the upload limit being IMPORT_ZIP_MAX_SIZE:<MiB>.
std::vector<zip::Entry> readUploadedArchive(const RequestContext &ctx);

} // namespace tabulon::service
