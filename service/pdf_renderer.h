#pragma once

#include <memory>
#include <string>

namespace tabulon::service {

struct ServiceConfig;

// Turns an XHTML document into PDF with the service's renderer script (weasyprint; --pdf-renderer,
// else "render_pdf.py" next to the executable), run as a separate process: no shell, a clean
// environment, its own temporary directory, limits on time, CPU and memory, and a URL fetcher that
// loads nothing but data: URLs. A few documents render at once; others wait for a turn.
class PdfRenderer {
public:
    explicit PdfRenderer(const ServiceConfig &config);
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer &) = delete;
    PdfRenderer &operator=(const PdfRenderer &) = delete;

    // The PDF bytes (they start with "%PDF-"). Throws ApiError 503 PDF_RENDERER_UNAVAILABLE when
    // the interpreter or the script cannot be started or no turn comes within the time limit, and
    // 500 PDF_RENDERING_FAILED when the renderer fails, overruns a limit or answers no PDF.
    // Blocks the calling thread.
    std::string render(const std::string &document);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabulon::service
