// tabulon-report-renderer: reads a sheet report (the application's XHTML) and the pictures it
// names on its standard input (RendererInput) and writes the PDF on its standard output. Run by tabulon-service, one process per report, under
// its time and memory limits; it opens no file and no connection of its own.
//
// Exit status: 0 with the PDF written; 65 when the input is not a report of the format (the reason
// on standard error); 1 on any other failure. With "--progress", it tells on standard error how far
// it has come while it draws: lines "progress <rows done> <rows in all> <pages done>".

#include "report_document.h"
#include "report_painter.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int kNotAReport = 65;

std::string readAll(int fd)
{
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return text;
        else if (errno != EINTR)
            throw std::runtime_error("cannot read the document");
    }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a few blocks until the process ends; a sanitized renderer must not fail on them.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char **argv)
{
    using namespace tabulon::report;
    try {
        const auto input = readAll(STDIN_FILENO);
        const auto parts = RendererInput::split(input);
        const auto document = ReportDocument::parse(parts.document, parts.pictures);
        ReportPainter painter(document, [](std::string_view bytes) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
                throw std::runtime_error("cannot write the PDF");
        });
        if (argc > 1 && std::string_view(argv[1]) == "--progress")
            painter.setProgress([](std::size_t rowsDone, std::size_t rowsTotal, std::size_t pagesDone) {
                std::fprintf(stderr, "progress %zu %zu %zu\n", rowsDone, rowsTotal, pagesDone);
            });
        painter.paint();
        if (std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write the PDF");
        return 0;
    } catch (const ReportFormatError &error) {
        std::fprintf(stderr, "not a report: %s\n", error.what());
        return kNotAReport;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
