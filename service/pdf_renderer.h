#pragma once

#include "pdf_progress.h"

#include <cstddef>
#include <functional>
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

    // Memory for the PDF as it arrives: called with the bytes the PDF needs so far, it answers
    // how many it may hold (at least those), or throws to stop the rendering.
    using OutputRoom = std::function<std::size_t(std::size_t needed)>;
    // Called on the rendering's thread each time the renderer tells how far it has come.
    using Progress = std::function<void(const PdfProgress &)>;

    // The PDF bytes (they start with "%PDF-") of the renderer's input (the document and its
    // pictures, see the renderer), which is freed, and `inputSent` called, once the renderer has
    // it all. Throws ApiError 503 PDF_RENDERER_UNAVAILABLE when the renderer cannot be started or
    // every turn is taken, 400 PDF_INVALID_DOCUMENT when the document is not a report of the
    // application's format, and 500 PDF_RENDERING_FAILED when the renderer fails, overruns a limit
    // or answers no PDF; what outputRoom throws, after stopping the renderer.
    // Blocks the calling thread.
    std::string render(std::string input, const std::function<void()> &inputSent = {},
                       const OutputRoom &outputRoom = {}, const Progress &progress = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabulon::service
