#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tabulon::service {

struct ServiceConfig;

// Turns a sheet report (the application's XHTML) into PDF with the service's report renderer
// (--pdf-renderer, else "tabulon-report-renderer" next to the executable), run as a separate
// process: no shell, a clean environment, its own temporary directory, limits on time, CPU and
// memory. The renderer loads nothing: the document holds its pictures. A few documents render at
// once; another is refused at once.
class PdfRenderer {
public:
    // A few at a time: each takes a core and tens of megabytes.
    static constexpr std::ptrdiff_t kConcurrentRenderings = 2;

    explicit PdfRenderer(const ServiceConfig &config);
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer &) = delete;
    PdfRenderer &operator=(const PdfRenderer &) = delete;

    // The PDF bytes (they start with "%PDF-"). Throws ApiError 503 PDF_RENDERER_UNAVAILABLE when
    // the renderer cannot be started or every turn is taken, 400 PDF_INVALID_DOCUMENT when the
    // document is not a report of the application's format, and 500 PDF_RENDERING_FAILED when the
    // renderer fails, overruns a limit or answers no PDF.
    // Blocks the calling thread.
    std::string render(const std::string &document);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabulon::service
