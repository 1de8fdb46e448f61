#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tabulon::service {

struct ServiceConfig;

// Turns an XHTML document into PDF with the service's renderer script (weasyprint; --pdf-renderer,
// else "render_pdf.py" next to the executable), run as a separate process: no shell, a clean
// environment, its own temporary directory, limits on time, CPU and memory, and a URL fetcher that
// loads nothing but data: URLs. A few documents render at once; another is refused at once.
class PdfRenderer {
public:
    // Each rendering may take hundreds of megabytes: a few at a time.
    static constexpr std::ptrdiff_t kConcurrentRenderings = 2;

    explicit PdfRenderer(const ServiceConfig &config);
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer &) = delete;
    PdfRenderer &operator=(const PdfRenderer &) = delete;

    // The PDF bytes (they start with "%PDF-"). Throws ApiError 503 PDF_RENDERER_UNAVAILABLE when
    // the interpreter or the script cannot be started or every turn is taken, and
    // 500 PDF_RENDERING_FAILED when the renderer fails, overruns a limit or answers no PDF.
    // Blocks the calling thread.
    std::string render(const std::string &document);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabulon::service
