// POST sheets/{sheetId}/pdf: the application's XHTML report rendered by the service's renderer,
// with the spreadsheet's own pictures and nothing fetched from anywhere else.

#include "service_test_support.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

std::string png(const QColor &colour)
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The report frame the application writes around a body.
std::string reportDocument(const std::string &body, bool landscape, const std::string &head = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"/>" + head +
           "<style>\n@page { size: " + (landscape ? "A4 landscape" : "A4") +
           "; margin: 1.5cm; }\n"
           "body { font-family: Helvetica, sans-serif; font-size: 9pt; color: #000000; }\n"
           "h1 { font-size: 18pt; margin: 0 0 8pt 0; }\n"
           "table { border-collapse: collapse; width: 100%; }\n"
           "th, td { border: 0.5pt solid #bdbdbd; padding: 3pt 4pt; vertical-align: middle; text-align: left; }\n"
           "th { background-color: #455a64; color: #ffffff; font-weight: bold; }\n"
           "tr.odd td { background-color: #f5f5f5; }\n"
           "a { display: inline-block; vertical-align: middle; }\n"
           "td.imgcell { text-align: center; }\n"
           "img.thumb { height: 48pt; vertical-align: middle; }\n"
           ".gallery { page-break-before: always; }\n"
           ".gallery h2 { font-size: 14pt; }\n"
           "img.full { max-height: 460pt; max-width: 100%; }\n"
           "</style></head><body>\n" +
           body + "\n</body></html>";
}

struct PdfFacts {
    std::string info;   // pdfinfo
    std::string images; // pdfimages -list
    std::string text;   // pdftotext
    int imageCount = 0;
};

PdfFacts inspect(const std::string &pdf)
{
    QTemporaryDir dir;
    const auto file = dir.filePath(QStringLiteral("report.pdf"));
    std::ofstream(file.toStdString(), std::ios::binary) << pdf;
    const auto run = [&file](const QString &program, QStringList arguments) {
        QProcess process;
        arguments << file;
        if (program == QStringLiteral("pdftotext"))
            arguments << QStringLiteral("-");
        process.start(program, arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput().toStdString();
    };
    PdfFacts facts;
    facts.info = run(QStringLiteral("pdfinfo"), {});
    facts.images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list")});
    facts.text = run(QStringLiteral("pdftotext"), {});
    // Two header lines, then one line per image.
    facts.imageCount = static_cast<int>(std::count(facts.images.begin(), facts.images.end(), '\n')) - 2;
    return facts;
}

// A web server that counts what reaches it.
class Listener {
public:
    Listener()
    {
        m_server.set_logger([this](const httplib::Request &, const httplib::Response &) { ++m_requests; });
        m_server.Get(".*", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("body { color: red }", "text/css");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Listener()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int requests() const { return m_requests; }

private:
    httplib::Server m_server;
    std::atomic<int> m_requests{0};
    int m_port = 0;
    std::thread m_thread;
};

struct Fixture {
    explicit Fixture(LocalService::Options options = {}) : svc(std::move(options)) {}
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token, "Stock");
    std::int64_t sheet = createSheet(svc, owner.token, spreadsheet, "Items");

    HttpReply render(const std::string &document, const std::string &token = {}) const
    {
        return svc.call("POST", "sheets/" + std::to_string(sheet) + "/pdf", token.empty() ? owner.token : token,
                        Json{{"html", document}}.dump());
    }
};

} // namespace

TEST(Pdf, RendersTheReportWithItsTableAndPictureOnA4Landscape)
{
    Fixture f;
    const auto viewer = f.svc.createUser("viewer@example.com");
    f.svc.grant(f.owner.token, f.spreadsheet, viewer.email, "VIEW");
    const auto media = json(f.svc.upload("media/spreadsheet/" + std::to_string(f.spreadsheet), f.owner.token, png(Qt::red)))["id"];
    const auto source = "media:_media_" + std::to_string(media.get<std::int64_t>());
    const auto body = "<h1>Stock &amp; shelves &#47; 2024</h1><table><tr><th>ID</th><th>Name</th><th>Photo</th></tr>"
                      "<tr><td>k1</td><td>Chair</td><td class=\"imgcell\"><a href=\"#g0\"><img class=\"thumb\" src=\"" +
                      source +
                      "\"/></a></td></tr><tr class=\"odd\"><td>k2</td><td>Table</td><td class=\"imgcell\"></td></tr>"
                      "</table><div class=\"gallery\"><h2 id=\"g0\">Chair \xC2\xB7 Photo</h2><img class=\"full\" src=\"" +
                      source + "\"/></div>";

    const auto reply = f.render(reportDocument(body, true), viewer.token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    ASSERT_EQ(reply.body.rfind("%PDF-", 0), 0u);
    const auto facts = inspect(reply.body);
    EXPECT_TRUE(std::regex_search(facts.info, std::regex(R"(Page size:\s+841\.89 x 595\.276 pts \(A4\))"))) << facts.info;
    EXPECT_TRUE(std::regex_search(facts.info, std::regex(R"(Pages:\s+2\b)"))) << facts.info; // the gallery's own page
    EXPECT_NE(facts.info.find("WeasyPrint"), std::string::npos) << facts.info;
    EXPECT_GE(facts.imageCount, 1) << facts.images;
    EXPECT_NE(facts.text.find("Stock & shelves / 2024"), std::string::npos) << facts.text;
    EXPECT_NE(facts.text.find("Table"), std::string::npos);
}

TEST(Pdf, LoadsNoFileNoWebResourceAndNoOtherSpreadsheetsMedia)
{
    Fixture f;
    Listener web;
    QTemporaryDir dir;
    const auto local = dir.filePath(QStringLiteral("a5.css")).toStdString();
    std::ofstream(local) << "@page { size: A5 !important; }";
    const auto picture = dir.filePath(QStringLiteral("local.png")).toStdString();
    std::ofstream(picture, std::ios::binary) << png(Qt::blue);
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto foreign = json(f.svc.upload("media/spreadsheet/" + std::to_string(other), f.owner.token, png(Qt::green)))["id"];

    const auto head = "<link rel=\"stylesheet\" href=\"file:///etc/passwd\"/><link rel=\"stylesheet\" href=\"file://" + local +
                      "\"/><link rel=\"stylesheet\" href=\"" + web.url("/linked.css") + "\"/><style>@import url(\"" +
                      web.url("/imported.css") + "\");\n@font-face { font-family: Remote; src: url(" + web.url("/font.ttf") +
                      "); }\nh1 { font-family: Remote; }\np { background-image: url(" + web.url("/background.png") +
                      "); }</style>";
    const auto body = "<h1>Report body</h1><p>text</p><img src=\"media:_media_" +
                      std::to_string(foreign.get<std::int64_t>()) + "\"/><img src=\"" + web.url("/image.png") +
                      "\"/><img src=\"file://" + picture + "\"/><img src=\"local.png\"/>";

    const auto reply = f.render(reportDocument(body, false, head));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto facts = inspect(reply.body);
    // A4 portrait: the local style sheet asking for A5 was not read.
    EXPECT_TRUE(std::regex_search(facts.info, std::regex(R"(Page size:\s+595\.276 x 841\.89 pts \(A4\))"))) << facts.info;
    EXPECT_EQ(facts.imageCount, 0) << facts.images;
    EXPECT_NE(facts.text.find("Report body"), std::string::npos);
    EXPECT_EQ(web.requests(), 0);
}

TEST(Pdf, NeedsAReadRightAndADocument)
{
    Fixture f;
    const auto stranger = f.svc.createUser("stranger@example.com");
    const std::string tiny = reportDocument("<h1>Tiny</h1>", false);
    EXPECT_EQ(f.svc.call("POST", "sheets/" + std::to_string(f.sheet) + "/pdf", {}, Json{{"html", tiny}}.dump()).status, 401);
    EXPECT_EQ(f.render(tiny, stranger.token).status, 403);
    EXPECT_EQ(f.svc.call("POST", "sheets/999999/pdf", f.owner.token, Json{{"html", tiny}}.dump()).status, 404);
    EXPECT_EQ(f.svc.call("POST", "sheets/" + std::to_string(f.sheet) + "/pdf", f.owner.token, R"({"text": "x"})").status, 400);
    ASSERT_EQ(f.svc.call("PUT", "spreadsheets/" + std::to_string(f.spreadsheet) + "/public?isPublic=true", f.svc.adminToken())
                  .status,
              200);
    const auto reply = f.render(tiny, stranger.token); // a public spreadsheet's reader
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind("%PDF-", 0), 0u);
}

// A stand-in renderer that reports what it was given instead of rendering.
TEST(Pdf, TheRendererGetsTheDocumentAndNothingElseOfTheService)
{
    QTemporaryDir dir;
    const auto script = dir.filePath(QStringLiteral("report_renderer.py")).toStdString();
    std::ofstream(script) << "import os, resource, sys\n"
                             "document = sys.stdin.buffer.read()\n"
                             "fds = sorted(int(f) for f in os.listdir('/proc/self/fd'))\n"
                             "lines = ['%PDF-report', 'fds=' + ','.join(map(str, fds)),\n"
                             "         'env=' + ','.join(sorted(os.environ)),\n"
                             "         'memory=' + str(resource.getrlimit(resource.RLIMIT_AS)[0]),\n"
                             "         'cpu=' + str(resource.getrlimit(resource.RLIMIT_CPU)[0]),\n"
                             "         'cwd=' + os.getcwd(), 'document=' + document.decode()]\n"
                             "sys.stdout.write('\\n'.join(lines))\n";
    LocalService::Options options;
    options.extraArgs = {"--pdf-renderer", script, "--pdf-timeout", "7", "--pdf-memory-mb", "512"};
    Fixture f(options);
    const auto reply = f.render("<p>r\xC3\xA9sum\xC3\xA9</p>");
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::map<std::string, std::string> report;
    std::istringstream lines(reply.body);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            report[line.substr(0, equals)] = line.substr(equals + 1);
    EXPECT_EQ(report["fds"], "0,1,2,3"); // its pipes, and the directory listing itself
    EXPECT_EQ(report["env"], "HOME,LANG,PATH,TMPDIR,XDG_CACHE_HOME"); // no TABULON_SERVICE_ADMIN_PASSWORD
    EXPECT_EQ(report["memory"], std::to_string(512ll * 1024 * 1024));
    EXPECT_EQ(report["cpu"], "8");
    EXPECT_EQ(report["document"], "<p>r\xC3\xA9sum\xC3\xA9</p>");
    EXPECT_NE(report["cwd"].find("tabulon-pdf-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(report["cwd"])); // removed after the rendering
}

TEST(Pdf, RefusesADocumentOver20MiB)
{
    Fixture f;
    const auto reply = f.render(std::string(20 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorCode(reply), "VALIDATION_ERROR");
}

TEST(Pdf, ARendererThatIsMissingOrOverrunsItsLimitsIsAServerError)
{
    struct Case {
        std::vector<std::string> args;
        std::string document;
        int status;
        const char *code;
    };
    std::string longTable = "<table>";
    // Far more than the renderer lays out within the bound below.
    for (int i = 0; i < 100000; ++i)
        longTable += "<tr><td>row " + std::to_string(i) + "</td><td>some text to lay out</td></tr>";
    longTable += "</table>";
    const Case cases[] = {
        {{"--pdf-renderer", "/nonexistent/render_pdf.py"}, "<p>x</p>", 503, "PDF_RENDERER_UNAVAILABLE"},
        {{"--pdf-python", "/nonexistent/python3"}, "<p>x</p>", 503, "PDF_RENDERER_UNAVAILABLE"},
        {{"--pdf-memory-mb", "64"}, "<p>x</p>", 500, "PDF_RENDERING_FAILED"},
        {{"--pdf-timeout", "1"}, longTable, 500, "PDF_RENDERING_FAILED"},
    };
    for (const auto &c : cases) {
        LocalService::Options options;
        options.extraArgs = c.args;
        Fixture f(options);
        const auto started = std::chrono::steady_clock::now();
        const auto reply = f.render(reportDocument(c.document, false));
        EXPECT_EQ(reply.status, c.status) << c.args[0];
        EXPECT_EQ(errorCode(reply), c.code) << c.args[0];
        // Rendering is real work (the renderer's start alone takes seconds on a loaded machine): ten
        // times the room it needs.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << c.args[0];
    }
}
