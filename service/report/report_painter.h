#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tabulon::report {

struct ReportDocument;

// Lays a report out on A4 pages and draws it as PDF with cairo, its texts shaped by pango with the
// fonts fontconfig gives for the format's families. The layout the format leaves to the renderer:
// the table's heading row repeats at the top of every page, a row moves whole to the next page
// unless it is taller than a page (then it is cut between lines), and the columns take their
// widths from the whole table's content, the same on every page. Thumbnails link to their gallery
// pages (internal PDF links).
class ReportPainter {
public:
    // Receives the PDF as it is written, in pieces.
    using Sink = std::function<void(std::string_view)>;

    ReportPainter(const ReportDocument &document, Sink sink);
    ~ReportPainter();
    ReportPainter(const ReportPainter &) = delete;
    ReportPainter &operator=(const ReportPainter &) = delete;

    // Told at the start, at each page's end and once the PDF is finished: the table rows and
    // top records drawn, of how many, and the pages finished.
    using Progress = std::function<void(std::size_t rowsDone, std::size_t rowsTotal, std::size_t pagesDone)>;
    void setProgress(Progress progress);

    // Draws every page and finishes the PDF. Throws std::runtime_error when cairo fails.
    void paint();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabulon::report
