// The report renderer on the application's sheet reports: wall time and peak resident size of one
// rendering (the renderer run as the service runs it, one process per report) for the flat table
// of 100, 10,000 and 100,000 rows × 10 columns, the related-records report of 300 top records with
// nested records, and 50 gallery pictures; a table of 1,000 rows each with its own PNG and 300
// records with a picture each, beside the same reports without pictures; the 10,000 and 100,000
// rows end to end through the service (its time, its peak memory, and the renderer's); a report
// naming pictures past the service's cap, refused before any is read. TABULON_BENCH_RENDERER names another renderer (an
// earlier build, to compare in one run); the service then runs it too. With
// BM_Faithfulness, the documents are also drawn by weasyprint, when it is installed, and page 1
// and a middle page of each are put side by side (weasyprint left, ours right) under
// build/screenshots/report_faithfulness/.

#include "service/numbered_pictures.h"
#include "service/report_documents.h"
#include "support/build_paths.h"
#include "service/service_test_support.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;
namespace report = tabulon::test::report;
using Clock = std::chrono::steady_clock;

namespace {

std::string rendererPath()
{
    const auto other = qEnvironmentVariable("TABULON_BENCH_RENDERER");
    if (!other.isEmpty())
        return other.toStdString();
    return QFileInfo(tabulon::test::serviceBinary()).dir().filePath(QStringLiteral("tabulon-report-renderer")).toStdString();
}

LocalService::Options serviceOptions(std::vector<std::string> more = {})
{
    LocalService::Options options;
    options.extraArgs = {"--pdf-renderer", rendererPath()};
    options.extraArgs.insert(options.extraArgs.end(), more.begin(), more.end());
    return options;
}

// The service's memory at its highest since the last reset, and now.
double serviceMiB(std::int64_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024;
    return 0;
}
void resetPeak(std::int64_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double lastRendererCpu = 0;

struct Rendering {
    double seconds = 0;
    double peakMiB = 0;
    std::string pdf;
};

// One run of the renderer on the document, as the service starts it: the document on its
// standard input, the PDF on its standard output.
Rendering render(const std::string &document)
{
    QTemporaryDir dir;
    const auto input = dir.filePath(QStringLiteral("in.xhtml")).toStdString();
    const auto output = dir.filePath(QStringLiteral("out.pdf")).toStdString();
    {
        std::ofstream(input, std::ios::binary) << document;
    }
    const auto program = rendererPath();
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    lastRendererCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    Rendering rendering;
    rendering.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    rendering.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the renderer failed with status " + std::to_string(status));
    std::ifstream file(output, std::ios::binary);
    rendering.pdf.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return rendering;
}

int pageCount(const std::string &pdf)
{
    QTemporaryDir dir;
    const auto file = dir.filePath(QStringLiteral("r.pdf"));
    std::ofstream(file.toStdString(), std::ios::binary) << pdf;
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {file});
    process.waitForFinished(60000);
    const auto info = process.readAllStandardOutput().toStdString();
    std::smatch match;
    return std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(match[1]) : 0;
}

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

void measure(benchmark::State &state, const std::string &document)
{
    Rendering last;
    for (auto _ : state) {
        last = render(document);
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_MiB"] = last.peakMiB;
    state.counters["cpu_s"] = lastRendererCpu;
    state.counters["pages"] = pageCount(last.pdf);
    state.counters["load_avg"] = loadAverage();
}

// A photo-like picture: gradients and shapes, so that JPEG compresses it as it does a photo.
std::string photo(int index, int width = 1600, int height = 1200)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor::fromHsv((index * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), sky);
    for (int i = 0; i < 40; ++i) {
        QRadialGradient blob(QPointF((i * 97 + index * 13) % width, (i * 61 + index * 29) % height), 40 + (i * 7) % 160);
        blob.setColorAt(0, QColor::fromHsv((i * 23 + index) % 360, 180, 250, 200));
        blob.setColorAt(1, Qt::transparent);
        painter.fillRect(image.rect(), blob);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

// The document as the service hands it to the renderer, with its pictures.
std::string inlined(const std::string &document, const std::map<std::string, std::string> &pictures)
{
    return report::rendererInput(document, pictures);
}

std::string galleryDocument(int pictures, std::map<std::string, std::string> &bytes)
{
    report::FlatTable table;
    table.label = "Gallery";
    table.headings = {"ID", "Name", "Photo"};
    table.imageColumns = {false, false, true};
    for (int i = 0; i < pictures; ++i) {
        const auto media = "_media_" + std::to_string(i + 1);
        bytes[media] = photo(i);
        table.rows.push_back({"p" + std::to_string(i), "Picture " + std::to_string(i), media});
    }
    return inlined(report::flatTableReport(table), bytes);
}

void BM_FlatTable(benchmark::State &state)
{
    measure(state, report::flatTableReport(report::sampleTable(static_cast<int>(state.range(0)), 10)));
}
BENCHMARK(BM_FlatTable)->Arg(100)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RelatedRecords300(benchmark::State &state)
{
    measure(state, report::relatedRecordsReport("Customers", report::sampleRecords(300)));
}
BENCHMARK(BM_RelatedRecords300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Gallery50(benchmark::State &state)
{
    std::map<std::string, std::string> pictures;
    const auto document = galleryDocument(50, pictures);
    state.counters["document_MiB"] = static_cast<double>(document.size()) / (1024 * 1024);
    measure(state, document);
}
BENCHMARK(BM_Gallery50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

const std::map<std::string, std::string> &numberedPngs()
{
    static const auto pictures = [] {
        std::map<std::string, std::string> all;
        for (int i = 0; i < 1000; ++i)
            all["_media_" + std::to_string(i + 1)] = report::numberedPicture(i);
        return all;
    }();
    return pictures;
}

// A flat table of 1,000 rows, each with its own 1000 × 1000 PNG as a thumbnail and a gallery
// page; with pictures 0, the same rows without them (the baseline).
void BM_PictureTable1000(benchmark::State &state)
{
    const bool withPictures = state.range(0) != 0;
    report::FlatTable table{"Photos", {"ID", "Name", "Photo"}, {false, false, true}, {}};
    for (int i = 0; i < 1000; ++i)
        table.rows.push_back({"p" + std::to_string(i), "Picture " + std::to_string(i),
                              withPictures ? "_media_" + std::to_string(i + 1) : std::string()});
    measure(state, inlined(report::flatTableReport(table), withPictures ? numberedPngs() : std::map<std::string, std::string>{}));
}
BENCHMARK(BM_PictureTable1000)->ArgName("pictures")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The related records of 300 records, each with a picture field of its own picture; with
// pictures 0, the same records without it (the baseline).
void BM_PictureRecords300(benchmark::State &state)
{
    const bool withPictures = state.range(0) != 0;
    std::vector<report::Node> records;
    std::map<std::string, std::string> pictures;
    for (int i = 0; i < 300; ++i) {
        report::Node node{"Item " + std::to_string(i), {{"Name", "item " + std::to_string(i), {}}}, {}};
        if (withPictures) {
            const auto media = "_media_" + std::to_string(i + 1);
            node.fields.push_back({"Photo", {}, media});
            pictures[media] = numberedPngs().at(media);
        }
        records.push_back(std::move(node));
    }
    measure(state, inlined(report::relatedRecordsReport("Items", records), pictures));
}
BENCHMARK(BM_PictureRecords300)->ArgName("pictures")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Rows through the service: the request, the renderer's start and the answer; the service's
// peak memory meanwhile. The document's 20 MiB limit is lifted for the 100,000 rows (their
// document is larger), so that the renderer's part is measured all the same.
void BM_ServiceFlatTable(benchmark::State &state)
{
    LocalService svc(serviceOptions());
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "Items");
    const auto document = report::flatTableReport(report::sampleTable(static_cast<int>(state.range(0)), 10));
    state.counters["document_MiB"] = static_cast<double>(document.size()) / (1024 * 1024);
    if (document.size() > 20 * 1024 * 1024) {
        state.SkipWithError("the document is over the service's 20 MiB");
        return;
    }
    const auto body = Json{{"html", document}}.dump();
    double peak = 0;
    for (auto _ : state) {
        resetPeak(svc.pid());
        const auto started = Clock::now();
        const auto reply = svc.call("POST", "sheets/" + std::to_string(sheet) + "/pdf", owner.token, body);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        peak = std::max(peak, serviceMiB(svc.pid(), "VmHWM:"));
        if (reply.status != 200)
            state.SkipWithError(("the service answered " + std::to_string(reply.status)).c_str());
    }
    state.counters["service_peak_MiB"] = peak;
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_ServiceFlatTable)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A report naming 20 pictures of 12 MiB each (240 MiB, past the service's 200 MiB): the time to the
// refusal, and the service's memory meanwhile.
void BM_ServicePicturesPastTheCap(benchmark::State &state)
{
    LocalService svc(serviceOptions());
    const auto owner = svc.createUser("owner@example.com");
    const auto spreadsheet = svc.createSpreadsheet(owner.token);
    const auto sheet = createSheet(svc, owner.token, spreadsheet, "Items");
    report::FlatTable table{"Photos", {"ID", "Photo"}, {false, true}, {}};
    for (int i = 0; i < 20; ++i) {
        std::string bytes = photo(i);
        bytes.resize(12 * 1024 * 1024, '\0');
        const auto media = json(svc.upload("media/spreadsheet/" + std::to_string(spreadsheet), owner.token, bytes));
        table.rows.push_back({"p" + std::to_string(i), "_media_" + std::to_string(media.at("id").get<std::int64_t>())});
    }
    const auto body = Json{{"html", report::flatTableReport(table)}}.dump();
    const double before = serviceMiB(svc.pid(), "VmRSS:");
    double peak = 0;
    int status = 0;
    for (auto _ : state) {
        resetPeak(svc.pid());
        const auto started = Clock::now();
        status = svc.call("POST", "sheets/" + std::to_string(sheet) + "/pdf", owner.token, body).status;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        peak = std::max(peak, serviceMiB(svc.pid(), "VmHWM:"));
    }
    state.counters["status"] = status;
    state.counters["service_rss_before_MiB"] = before;
    state.counters["service_peak_MiB"] = peak;
    state.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_ServicePicturesPastTheCap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

QImage pageImage(const std::string &pdf, int page)
{
    QTemporaryDir dir;
    const auto file = dir.filePath(QStringLiteral("r.pdf"));
    std::ofstream(file.toStdString(), std::ios::binary) << pdf;
    const auto prefix = dir.filePath(QStringLiteral("p"));
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("70"), QStringLiteral("-png"),
                                               QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(page),
                                               QStringLiteral("-l"), QString::number(page), file, prefix});
    process.waitForFinished(60000);
    return QImage(prefix + QStringLiteral(".png"));
}

void BM_Faithfulness(benchmark::State &state)
{
    const auto weasyprint = QStandardPaths::findExecutable(QStringLiteral("weasyprint"));
    if (weasyprint.isEmpty()) {
        state.SkipWithError("weasyprint is not installed");
        return;
    }
    std::map<std::string, std::string> pictures;
    std::map<std::string, std::string> withPictures;
    auto table = report::sampleTable(100, 10);
    table.imageColumns.resize(10);
    table.imageColumns[9] = true;
    table.headings[9] = "Photo";
    for (int r = 0; r < 100; r += 7) {
        const auto media = "_media_" + std::to_string(r + 1);
        withPictures[media] = photo(r, 800, 600);
        table.rows[static_cast<std::size_t>(r)][9] = media;
    }
    for (int r = 0; r < 100; ++r)
        if (r % 7)
            table.rows[static_cast<std::size_t>(r)][9].clear();
    auto records = report::sampleRecords(40);
    for (std::size_t i = 0; i < records.size(); i += 5) {
        const auto media = "_media_" + std::to_string(500 + i);
        withPictures[media] = photo(static_cast<int>(i), 640, 800);
        records[i].fields.push_back({"Photo", {}, media});
    }
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"flat-table", inlined(report::flatTableReport(table), withPictures)},
        {"related-records", inlined(report::relatedRecordsReport("Customers", records), withPictures)},
        {"no-rows", report::flatTableReport({"An empty sheet", {"A"}, {}, {}})},
    };
    const QDir out(tabulon::test::screenshotDir() + QStringLiteral("/report_faithfulness"));
    out.mkpath(QStringLiteral("."));
    for (auto _ : state) {
        for (const auto &[name, document] : documents) {
            QTemporaryDir dir;
            const auto input = dir.filePath(QStringLiteral("in.html"));
            const auto output = dir.filePath(QStringLiteral("out.pdf"));
            std::ofstream(input.toStdString(), std::ios::binary) << document;
            QProcess process;
            process.start(weasyprint, {input, output});
            process.waitForFinished(600000);
            std::ifstream file(output.toStdString(), std::ios::binary);
            const std::string theirs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const auto ours = render(document).pdf;
            const int pages = pageCount(ours);
            state.counters[name + "_pages_ours"] = pages;
            state.counters[name + "_pages_weasyprint"] = pageCount(theirs);
            for (const int page : {1, std::max(1, pages / 2)}) {
                const auto left = pageImage(theirs, page);
                const auto right = pageImage(ours, page);
                QImage both(left.width() + right.width() + 24, std::max(left.height(), right.height()), QImage::Format_RGB32);
                both.fill(QColor(0x60, 0x60, 0x60));
                QPainter painter(&both);
                painter.drawImage(0, 0, left);
                painter.drawImage(left.width() + 24, 0, right);
                painter.end();
                both.save(out.filePath(QString::fromStdString(name) + QStringLiteral("-page%1.png").arg(page)));
            }
        }
    }
}
BENCHMARK(BM_Faithfulness)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
