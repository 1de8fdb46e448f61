// POST sheets/{sheetId}/pdf: the application's sheet reports drawn by the service's report
// renderer, with the spreadsheet's own pictures, links from thumbnails to their gallery pages, and
// nothing fetched from anywhere; documents outside the report format are refused.

#include "service_test_support.h"

#include "numbered_pictures.h"
#include "report_documents.h"
#include "support/build_paths.h"
#include "support/screenshot_image.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace tabulon::test;
using namespace tabulon::test::service;
namespace report = tabulon::test::report;

namespace {

std::string picture(const QColor &colour, const char *format = "PNG", QSize size = {120, 80})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

std::string run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return process.readAllStandardOutput().toStdString();
}

// What poppler and qpdf read in a PDF.
struct PdfFacts {
    QTemporaryDir dir;
    QString file;
    std::string info;
    int pages = 0;

    explicit PdfFacts(const std::string &pdf)
    {
        file = dir.filePath(QStringLiteral("report.pdf"));
        std::ofstream(file.toStdString(), std::ios::binary) << pdf;
        info = run(QStringLiteral("pdfinfo"), {file});
        std::smatch match;
        if (std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))")))
            pages = std::stoi(match[1]);
    }
    std::string text(int page = 0) const
    {
        QStringList arguments{QStringLiteral("-layout")};
        if (page > 0)
            arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
        return run(QStringLiteral("pdftotext"), arguments << file << QStringLiteral("-"));
    }
    // Named destination → the page it is on.
    std::map<std::string, int> destinations() const
    {
        std::map<std::string, int> found;
        std::istringstream lines(run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), file}));
        const std::regex line(R"(^\s*(\d+)\s+\[.*\]\s+"([^"]+)\")");
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            if (std::regex_search(text, match, line))
                found[match[2]] = std::stoi(match[1]);
        }
        return found;
    }
    // Each page's link annotations: the destination each names.
    std::vector<std::vector<std::string>> links() const
    {
        const auto document = Json::parse(
            run(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                                         QStringLiteral("--json-key=qpdf"), file}));
        const auto &objects = document.at("qpdf").at(1);
        std::vector<std::vector<std::string>> pagesLinks;
        for (const auto &page : document.at("pages")) {
            auto &list = pagesLinks.emplace_back();
            const auto &value = objects.at("obj:" + page.at("object").get<std::string>()).at("value");
            if (!value.contains("/Annots"))
                continue;
            for (const auto &annotation : value.at("/Annots")) {
                const auto &link = objects.at("obj:" + annotation.get<std::string>()).at("value");
                if (link.value("/Subtype", "") == "/Link" && link.contains("/Dest"))
                    list.push_back(link.at("/Dest").get<std::string>().substr(2)); // "u:g0"
            }
        }
        return pagesLinks;
    }
    int imageCount() const
    {
        const auto list = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
        return static_cast<int>(std::count(list.begin(), list.end(), '\n')) - 2; // two header lines
    }
    // The pixel height of every image drawn, in page order.
    std::vector<int> imageHeights() const
    {
        std::vector<int> heights;
        std::istringstream lines(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file}));
        std::string line;
        std::getline(lines, line); // the two header lines
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string page, number, type;
            int width = 0, height = 0;
            if (fields >> page >> number >> type >> width >> height)
                heights.push_back(height);
        }
        return heights;
    }
    // The page as a person sees it, kept with the test's screenshots.
    void savePage(int page, const QString &name, int dpi = 60) const
    {
        const auto prefix = dir.filePath(QStringLiteral("page"));
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(page),
                                         QStringLiteral("-l"), QString::number(page), file, prefix});
        saveScreenshotImage(QImage(prefix + QStringLiteral(".png")), name);
    }
};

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

struct PdfFixture {
    explicit PdfFixture(LocalService::Options options = {}) : svc(std::move(options)) {}
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token, "Stock");
    std::int64_t sheet = createSheet(svc, owner.token, spreadsheet, "Items");

    HttpReply render(const std::string &document, const std::string &token = {}) const
    {
        return svc.call("POST", "sheets/" + std::to_string(sheet) + "/pdf", token.empty() ? owner.token : token,
                        Json{{"html", document}}.dump());
    }
    // "_media_<id>" of a new picture of this spreadsheet.
    std::string upload(const std::string &bytes) const
    {
        const auto media = json(svc.upload("media/spreadsheet/" + std::to_string(spreadsheet), owner.token, bytes));
        return "_media_" + std::to_string(media.at("id").get<std::int64_t>());
    }
};

std::string executableScript(const QTemporaryDir &dir, const char *name, const std::string &text)
{
    const auto path = dir.filePath(QString::fromUtf8(name)).toStdString();
    std::ofstream(path) << "#!/usr/bin/python3\n" << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

} // namespace

TEST(Pdf, DrawsTheFlatTableOnA4LandscapeWithThumbnailsLinkedToTheirGalleryPages)
{
    PdfFixture f;
    const auto viewer = f.svc.createUser("viewer@example.com");
    f.svc.grant(f.owner.token, f.spreadsheet, viewer.email, "VIEW");
    const auto red = f.upload(picture(Qt::red));
    const auto blue = f.upload(picture(Qt::blue, "JPEG", {640, 480}));
    report::FlatTable table;
    table.label = "Stock & shelves / 2024";
    table.headings = {"ID", "Name", "Photo"};
    table.imageColumns = {false, false, true};
    table.rows = {{"k1", "Chair", red}, {"k2", "Table", ""}, {"k3", "Lamp", blue}};

    const auto reply = f.render(report::flatTableReport(table), viewer.token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    const PdfFacts pdf(reply.body);
    f.svc.stop();
    EXPECT_TRUE(std::regex_search(pdf.info, std::regex(R"(Page size:\s+841\.89 x 595\.276 pts \(A4\))"))) << pdf.info;
    ASSERT_EQ(pdf.pages, 3) << pdf.info; // the table, then one gallery page per picture
    EXPECT_NE(pdf.info.find("Creator:         Tabulon"), std::string::npos) << pdf.info;
    const auto first = pdf.text(1);
    EXPECT_NE(first.find("Stock & shelves / 2024"), std::string::npos) << first;
    for (const char *text : {"Chair", "Table", "Lamp", "ID", "Name", "Photo"})
        EXPECT_NE(first.find(text), std::string::npos) << text;
    EXPECT_NE(pdf.text(2).find("Photo \xC2\xB7 #1"), std::string::npos);
    EXPECT_NE(pdf.text(3).find("Photo \xC2\xB7 #3"), std::string::npos);
    EXPECT_EQ(pdf.destinations(), (std::map<std::string, int>{{"g0", 2}, {"g1", 3}}));
    EXPECT_EQ(pdf.links(), (std::vector<std::vector<std::string>>{{"g0", "g1"}, {}, {}}));
    EXPECT_EQ(pdf.imageCount(), 4); // each picture drawn twice, as thumbnail and full size
    pdf.savePage(1, QStringLiteral("table"));
    pdf.savePage(3, QStringLiteral("gallery"));
}

TEST(Pdf, TheHeadingRowIsOnEveryPageAndNoRowIsSplit)
{
    PdfFixture f;
    auto table = report::sampleTable(400, 6);
    // A paragraph cell makes one row several lines high.
    table.rows[150][3] = "first line\nsecond line\nthird line\nfourth line " + std::string(60, 'w') + " " +
                         std::string(60, 'v') + " " + std::string(60, 'u');
    const auto reply = f.render(report::flatTableReport(table));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const PdfFacts pdf(reply.body);
    f.svc.stop();
    ASSERT_GE(pdf.pages, 5) << pdf.info;
    std::set<std::string> seen;
    for (int page = 1; page <= pdf.pages; ++page) {
        const auto text = pdf.text(page);
        // The first line of the page's table is its heading row.
        const auto firstId = text.find("ID-");
        const auto heading = text.find("Column 5");
        ASSERT_NE(heading, std::string::npos) << "page " << page << ":\n" << text;
        EXPECT_LT(heading, firstId) << "page " << page;
        // Every row's identifier on exactly one page, its cells beside it: a row is never cut.
        const std::regex id(R"(ID-(1\d{5}))");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(seen.insert((*it)[1]).second) << "row " << (*it)[1] << " twice";
    }
    EXPECT_EQ(seen.size(), 400u);
    const auto all = pdf.text();
    for (const char *line : {"first line", "second line", "third line", "fourth line"})
        EXPECT_NE(all.find(line), std::string::npos) << line;
    pdf.savePage(2, QStringLiteral("second-page"));
}

TEST(Pdf, ARowTallerThanAPageIsCutBetweenLinesUnderTheHeadingRow)
{
    PdfFixture f;
    report::FlatTable table;
    table.label = "Long notes";
    table.headings = {"ID", "Note"};
    std::string note;
    for (int line = 0; line < 400; ++line)
        note += "line" + std::to_string(line) + " of a very long note that wraps across the column\n";
    table.rows = {{"first", "short"}, {"tall", note}, {"last", "short"}};
    const auto reply = f.render(report::flatTableReport(table));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const PdfFacts pdf(reply.body);
    f.svc.stop();
    ASSERT_GE(pdf.pages, 3) << pdf.info;
    std::string all;
    for (int page = 1; page <= pdf.pages; ++page) {
        const auto text = pdf.text(page);
        EXPECT_NE(text.find("Note"), std::string::npos) << "page " << page;
        all += text;
    }
    // Every line once, whole: no line is drawn across a cut.
    for (int line = 0; line < 400; ++line) {
        const auto word = "line" + std::to_string(line) + " ";
        const auto at = all.find(word);
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_EQ(all.find(word, at + 1), std::string::npos) << word;
    }
    pdf.savePage(2, QStringLiteral("continued"));
}

TEST(Pdf, DrawsNestedRecordsOnA4PortraitWithTheirPictures)
{
    PdfFixture f;
    const auto photo = f.upload(picture(Qt::darkGreen));
    std::vector<report::Node> nodes = {
        {"Customers: Ada & Co",
         {{"Name", "Ada", {}}, {"City", "Z\xC3\xBCrich / \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", {}},
          {"Photo", "", photo}},
         {{"Orders: order 1",
           {{"Amount", "12.50", {}}},
           {{"Customers: Ada & Co", {{{}, "(already listed above)", {}}}, {}}}}}},
        {"Customers: Bob", {{"Name", "Bob", {}}}, {}},
    };
    const auto reply = f.render(report::relatedRecordsReport("Customers", nodes));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const PdfFacts pdf(reply.body);
    f.svc.stop();
    EXPECT_TRUE(std::regex_search(pdf.info, std::regex(R"(Page size:\s+595\.276 x 841\.89 pts \(A4\))"))) << pdf.info;
    ASSERT_EQ(pdf.pages, 2) << pdf.info;
    const auto text = pdf.text(1);
    const std::vector<std::string> inOrder = {"Customers: Ada & Co", "Name:", "Ada", "Z\xC3\xBCrich / \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                                              "Orders: order 1", "Amount:", "12.50", "(already listed above)", "Customers: Bob"};
    std::size_t at = 0;
    for (const auto &piece : inOrder) {
        const auto found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << text;
        at = found + piece.size();
    }
    // Nested records stand further right than their parents.
    const auto column = [&text](const std::string &piece) {
        const auto found = text.find(piece);
        return found - text.rfind('\n', found);
    };
    EXPECT_LT(column("Customers: Bob"), column("Orders: order 1"));
    EXPECT_LT(column("Orders: order 1"), column("(already listed above)"));
    EXPECT_NE(pdf.text(2).find("Customers: Ada & Co \xC2\xB7 Photo"), std::string::npos);
    EXPECT_EQ(pdf.destinations(), (std::map<std::string, int>{{"g0", 2}}));
    EXPECT_EQ(pdf.links(), (std::vector<std::vector<std::string>>{{"g0"}, {}}));
    pdf.savePage(1, QStringLiteral("records"));
}

TEST(Pdf, AReportWithoutRowsIsItsTitleAndNote)
{
    PdfFixture f;
    for (const bool table : {true, false}) {
        const auto document = table ? report::flatTableReport({"Empty sheet", {"A"}, {}, {}})
                                    : report::relatedRecordsReport("Empty sheet", {}, "Cette feuille ne contient aucune donn\xC3\xA9" "e.");
        const auto reply = f.render(document);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const PdfFacts pdf(reply.body);
        EXPECT_EQ(pdf.pages, 1);
        const auto text = pdf.text();
        EXPECT_NE(text.find("Empty sheet"), std::string::npos);
        EXPECT_NE(text.find(table ? "This sheet has no data." : "Cette feuille ne contient aucune donn\xC3\xA9" "e."),
                  std::string::npos)
            << text;
    }
}

TEST(Pdf, NeedsAReadRightAndADocument)
{
    PdfFixture f;
    const auto stranger = f.svc.createUser("stranger@example.com");
    const std::string tiny = report::flatTableReport({"Tiny", {"A"}, {}, {{"x"}}});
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

// Documents outside the format: refused with a clear code, or drawn as a report without what the
// format lacks; never a fetch, never past the limits.
TEST(Pdf, HostileDocumentsAreRefusedOrDrawnWithoutFetchingAnything)
{
    PdfFixture f;
    Listener web;
    QTemporaryDir dir;
    const auto local = dir.filePath(QStringLiteral("local.png")).toStdString();
    std::ofstream(local, std::ios::binary) << picture(Qt::blue);
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto foreign = json(f.svc.upload("media/spreadsheet/" + std::to_string(other), f.owner.token, picture(Qt::green)));
    const auto foreignSource = "media:_media_" + std::to_string(foreign.at("id").get<std::int64_t>());
    const auto frame = [](const std::string &body, const std::string &head = {}) {
        auto document = report::htmlDocument(body, false);
        return head.empty() ? document : std::regex_replace(document, std::regex("<style>"), head + "<style>");
    };
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<div class=\"record\" style=\"margin-left:0pt;\"><div class=\"rtitle\" style=\"font-size:10pt;\">x</div>";
    for (int i = 0; i < 5000; ++i)
        deep += "</div>";
    const std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                             "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                             "<html><head><style>@page { size: A4; }</style></head><body><h1>&f;&f;&f;&f;&f;&f;</h1></body></html>";
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE html SYSTEM \"" + web.url("/entities.dtd") +
                                 "\"><html><head><style>@page { size: A4; }</style></head><body><h1>x</h1></body></html>";
    struct Case {
        const char *what;
        std::string document;
        int status;
    };
    const Case cases[] = {
        {"a linked style sheet", frame("<h1>x</h1>", "<link rel=\"stylesheet\" href=\"" + web.url("/linked.css") + "\"/>"), 400},
        {"a style sheet's import and web font",
         std::regex_replace(report::htmlDocument("<h1>Imported</h1>", false), std::regex("@page"),
                            "@import url(\"" + web.url("/imported.css") + "\");\n@font-face { font-family: Remote; src: url(" +
                                web.url("/font.ttf") + "); }\n@page"),
         200},
        {"a script", frame("<h1>x</h1><script>fetch('" + web.url("/script") + "')</script>"), 400},
        {"a web picture", frame("<h1>x</h1><div class=\"gallery\"><h2 id=\"g0\">x</h2><img class=\"full\" src=\"" +
                                web.url("/image.png") + "\"/></div>"),
         400},
        {"a local file", frame("<h1>x</h1><div class=\"gallery\"><h2 id=\"g0\">x</h2><img class=\"full\" src=\"file://" + local +
                               "\"/></div>"),
         400},
        {"a relative picture", frame("<h1>x</h1><div class=\"gallery\"><h2 id=\"g0\">x</h2><img class=\"full\" src=\"local.png\"/></div>"),
         400},
        {"another spreadsheet's picture",
         frame("<h1>Foreign</h1><div class=\"gallery\"><h2 id=\"g0\">x</h2><img class=\"full\" src=\"" + foreignSource + "\"/></div>"),
         200},
        {"a link out of the report", frame("<h1>x</h1><table><tr><td><a href=\"" + web.url("/") + "\"><img class=\"thumb\" src=\"media:_media_1\"/></a></td></tr></table>"), 400},
        {"an entity bomb", bomb, 400},
        {"an external document type", external, 400},
        {"deeply nested records", frame("<h1>x</h1>" + deep), 400},
        {"markup that is not XML", "<html><body><p>unclosed<br></body></html>", 400},
        {"an unknown element", frame("<h1>x</h1><iframe src=\"" + web.url("/frame") + "\"></iframe>"), 400},
        {"text outside the format's elements", frame("<h1>x</h1>loose text"), 400},
    };
    for (const auto &c : cases) {
        const auto reply = f.render(c.document);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.substr(0, 200);
        if (c.status == 400)
            EXPECT_EQ(errorCode(reply), "PDF_INVALID_DOCUMENT") << c.what;
        else
            EXPECT_EQ(reply.body.rfind("%PDF-", 0), 0u) << c.what;
        if (c.status == 200) {
            const PdfFacts pdf(reply.body);
            EXPECT_EQ(pdf.imageCount(), 0) << c.what;
        }
    }
    EXPECT_EQ(web.requests(), 0);
    EXPECT_EQ(f.svc.call("GET", "status/health").status, 200);
}

TEST(Pdf, RefusesADocumentOver20MiB)
{
    PdfFixture f;
    const auto reply = f.render(std::string(20 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorCode(reply), "VALIDATION_ERROR");
}

// A stand-in renderer that reports what it was given instead of rendering.
TEST(Pdf, TheRendererGetsTheDocumentAndNothingElseOfTheService)
{
    QTemporaryDir dir;
    const auto script = executableScript(dir, "report_renderer",
                                         "import os, resource, sys\n"
                                         "document = sys.stdin.buffer.read()\n"
                                         "fds = sorted(int(f) for f in os.listdir('/proc/self/fd'))\n"
                                         "lines = ['%PDF-report', 'fds=' + ','.join(map(str, fds)),\n"
                                         "         'env=' + ','.join(sorted(os.environ)),\n"
                                         "         'memory=' + str(resource.getrlimit(resource.RLIMIT_AS)[0]),\n"
                                         "         'cpu=' + str(resource.getrlimit(resource.RLIMIT_CPU)[0]),\n"
                                         "         'cwd=' + os.getcwd(), 'document=' + document.decode()]\n"
                                         "sys.stdout.write('\\n'.join(lines))\n");
    LocalService::Options options;
    options.extraArgs = {"--pdf-renderer", script, "--pdf-timeout", "7", "--pdf-memory-mb", "512"};
    PdfFixture f(options);
    const auto reply = f.render("<p>r\xC3\xA9sum\xC3\xA9</p>");
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::map<std::string, std::string> seen;
    std::istringstream lines(reply.body);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            seen[line.substr(0, equals)] = line.substr(equals + 1);
    EXPECT_EQ(seen["fds"], "0,1,2,3"); // its pipes, and the directory listing itself
    EXPECT_EQ(seen["env"], "HOME,LANG,PATH,TMPDIR,XDG_CACHE_HOME"); // no TABULON_SERVICE_ADMIN_PASSWORD
    EXPECT_EQ(seen["memory"], std::to_string(512ll * 1024 * 1024));
    EXPECT_EQ(seen["cpu"], "8");
    EXPECT_EQ(seen["document"], "<p>r\xC3\xA9sum\xC3\xA9</p>");
    EXPECT_NE(seen["cwd"].find("tabulon-pdf-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(seen["cwd"])); // removed after the rendering
}

TEST(Pdf, ARendererThatIsMissingOrOverrunsItsLimitsIsAServerError)
{
    struct Case {
        std::vector<std::string> args;
        std::string document;
        int status;
        const char *code;
    };
    // Far more than the renderer lays out within a one-second limit.
    const auto longTable = report::flatTableReport(report::sampleTable(60000, 8));
    const auto small = report::flatTableReport({"Small", {"A"}, {}, {{"x"}}});
    const Case cases[] = {
        {{"--pdf-renderer", "/nonexistent/tabulon-report-renderer"}, small, 503, "PDF_RENDERER_UNAVAILABLE"},
        {{"--pdf-memory-mb", "64"}, small, 500, "PDF_RENDERING_FAILED"},
        {{"--pdf-timeout", "1"}, longTable, 500, "PDF_RENDERING_FAILED"},
    };
    for (const auto &c : cases) {
        LocalService::Options options;
        options.extraArgs = c.args;
        PdfFixture f(options);
        const auto reply = f.render(c.document);
        EXPECT_EQ(reply.status, c.status) << c.args[0];
        EXPECT_EQ(errorCode(reply), c.code) << c.args[0];
    }
}

namespace {

std::string base64(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A gallery page whose picture source is the one given, as the document writes it.
std::string galleryWith(const std::string &source)
{
    return report::htmlDocument("<h1>Pictures</h1><div class=\"gallery\"><h2 id=\"g0\">x</h2><img class=\"full\" src=\"" +
                                    source + "\"/></div>",
                                false);
}

// The service's memory at its highest since the last reset.
std::int64_t peakKiB(std::int64_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

void resetPeak(std::int64_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::int64_t residentKiB(std::int64_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// Every numbered token ("<prefix><number>") of the text, counted.
std::map<std::string, int> numberedTokens(const std::string &text, const std::string &prefix)
{
    std::map<std::string, int> found;
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const auto digits = at + prefix.size();
        if ((at > 0 && isWordChar(text[at - 1])) || digits + 6 > text.size() ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.begin() + static_cast<std::ptrdiff_t>(digits + 6),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
            (digits + 6 < text.size() && isWordChar(text[digits + 6])))
            continue;
        ++found[text.substr(digits, 6)];
    }
    return found;
}

// Lines "<prefix>000000 …" of about `bytes` in all, joined by the separator.
std::string numberedLines(const std::string &prefix, std::size_t bytes, const std::string &separator = "\n")
{
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) {
        if (line)
            text += separator;
        char number[12];
        std::snprintf(number, sizeof number, "%06d", line);
        text += prefix + number + " of a long note";
    }
    return text;
}

} // namespace

// Pictures come only from the spreadsheet's media and are decoded only as the formats media have,
// recognised by their first bytes: a picture of another format (SVG, which would load the host's
// files and needs a desktop to draw its texts; XPM; anything Qt would guess from the content) or
// any other source is refused.
TEST(Pdf, PicturesAreDecodedOnlyAsTheMediaFormatsAndNothingElseReachesTheHost)
{
    PdfFixture f;
    QTemporaryDir dir;
    const auto hostFile = dir.filePath(QStringLiteral("host.png")).toStdString();
    std::ofstream(hostFile, std::ios::binary) << picture(Qt::magenta);
    const std::string svgLoadingAFile =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"120\" height=\"80\">"
        "<image x=\"0\" y=\"0\" width=\"120\" height=\"80\" xlink:href=\"" + hostFile + "\"/></svg>";
    const std::string svgWithText = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">"
                                    "<text x=\"10\" y=\"40\">hello</text></svg>";
    const std::string xpm = "/* XPM */\nstatic char *x[] = {\"2 2 1 1\", \"a c #ff0000\", \"aa\", \"aa\"};\n";
    struct Case {
        const char *what;
        std::string source;
    };
    const Case cases[] = {
        {"an SVG loading a host file", "data:image/svg+xml;base64," + base64(svgLoadingAFile)},
        {"the same SVG labelled PNG", "data:image/png;base64," + base64(svgLoadingAFile)},
        {"an SVG with a text", "data:image/svg+xml;base64," + base64(svgWithText)},
        {"an XPM labelled PNG", "data:image/png;base64," + base64(xpm)},
        {"a PNG as a data URL of the document's own", "data:image/png;base64," + base64(picture(Qt::red))},
        {"an absolute path", hostFile},
        {"a file URL", "file://" + hostFile},
        {"a relative path", "host.png"},
    };
    for (const auto &c : cases) {
        const auto reply = f.render(galleryWith(c.source));
        EXPECT_EQ(reply.status, 400) << c.what << ": " << reply.body.substr(0, 200);
        EXPECT_EQ(errorCode(reply), "PDF_INVALID_DOCUMENT") << c.what;
    }
    // Media that are not pictures are drawn as nothing, whatever the document says of them.
    for (const auto &bytes : {svgLoadingAFile, svgWithText, xpm}) {
        const auto reply = f.render(galleryWith("media:" + f.upload(bytes)));
        ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
        EXPECT_EQ(PdfFacts(reply.body).imageCount(), 0);
    }
    EXPECT_EQ(f.svc.call("GET", "status/health").status, 200);
}

// The pictures a report names are counted from their stored sizes before any is read: past the
// caller's share of the request memory or past the cap, the report is refused at once, and the
// service never holds more than its budget for it.
TEST(Pdf, PicturesPastTheMemoryShareOrTheCapAreRefusedBeforeAnyIsRead)
{
    LocalService::Options options;
    options.extraArgs = {"--request-memory-mb", "256"}; // 64 MiB for one caller
    PdfFixture f(options);
    // Stored as pictures (their first bytes are PNG's), never decoded: the report is refused first.
    std::vector<std::string> media;
    for (int i = 0; i < 7; ++i) {
        std::string bytes(30 * 1024 * 1024, static_cast<char>('a' + i));
        bytes.replace(0, 8, "\x89PNG\r\n\x1A\n");
        media.push_back(f.upload(bytes));
    }
    const auto named = [&](int count) {
        report::FlatTable table{"Photos", {"ID", "Photo"}, {false, true}, {}};
        for (int i = 0; i < count; ++i)
            table.rows.push_back({"p" + std::to_string(i), media[static_cast<std::size_t>(i)]});
        return report::flatTableReport(table);
    };
    struct Case {
        int pictures;
        int status;
        const char *code;
    };
    const Case cases[] = {
        {3, 413, "PAYLOAD_TOO_LARGE"}, // 90 MiB: past the caller's share
        {7, 400, "VALIDATION_ERROR"},  // 210 MiB: past the cap
        {1, 200, ""},                  // within both: drawn (as no picture, its bytes being no PNG)
    };
    const auto pid = f.svc.pid();
    for (const auto &c : cases) {
        const auto before = residentKiB(pid);
        resetPeak(pid);
        const auto reply = f.render(named(c.pictures));
        EXPECT_EQ(reply.status, c.status) << c.pictures << ": " << reply.body.substr(0, 200);
        if (c.status != 200) {
            EXPECT_EQ(errorCode(reply), c.code) << c.pictures;
        }
        // The budget, and room for what the service holds outside it.
        EXPECT_LE(peakKiB(pid) - before, (256 + 100) * 1024) << c.pictures << " pictures";
    }
}

// Every line of every cell reaches the PDF, once: cells far taller than a page, one paragraph of
// over a mebibyte, and two tall cells side by side whose lines do not line up.
TEST(Pdf, EveryLineOfTallCellsReachesThePdfOnce)
{
    PdfFixture f;
    struct Case {
        const char *what;
        std::vector<std::string> cells; // of one row, each numbered with its own prefix
    };
    const Case cases[] = {
        {"a cell of 64 KiB", {numberedLines("a", 64 * 1024)}},
        {"a cell of 600 KiB", {numberedLines("b", 600 * 1024)}},
        {"a cell of 1 MiB", {numberedLines("c", 1024 * 1024)}},
        {"one paragraph of 1 MiB", {numberedLines("d", 1024 * 1024, " ")}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Centred in their row, cells whose line counts differ by an odd number have lines that do
    // not line up: a few sizes make sure some do.
    for (int more = 0; more < 4; ++more)
        all.push_back({"two tall cells side by side",
                       {numberedLines("e", 40 * 1024), numberedLines("f", 40 * 1024 + static_cast<std::size_t>(more) * 97, " ... ")}});
    for (const auto &c : all) {
        report::FlatTable table{"Long notes", {"ID"}, {}, {}};
        std::vector<std::string> row{"tall"};
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            table.headings.push_back("Note " + std::to_string(i));
            row.push_back(c.cells[i]);
        }
        table.rows = {{"first"}, row, {"last"}};
        table.rows[0].resize(row.size());
        table.rows[2].resize(row.size());
        const auto reply = f.render(report::flatTableReport(table));
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body.substr(0, 200);
        const auto text = PdfFacts(reply.body).text();
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const std::string prefix(1, c.cells[i][0]);
            const auto tokens = numberedTokens(text, prefix);
            const auto lines = static_cast<int>(numberedTokens(c.cells[i], prefix).size());
            int once = 0;
            for (const auto &[number, count] : tokens)
                once += count == 1;
            EXPECT_EQ(static_cast<int>(tokens.size()), lines) << c.what << ", cell " << i << ": lines missing";
            EXPECT_EQ(once, lines) << c.what << ", cell " << i << ": lines drawn twice";
        }
        EXPECT_NE(text.find("first"), std::string::npos) << c.what;
        EXPECT_NE(text.find("last"), std::string::npos) << c.what;
    }
}

// A column label taller than a page: the heading row is drawn once, cut across pages like a tall
// row, and the rows follow; the report comes back.
TEST(Pdf, AHeadingRowTallerThanAPageIsDrawnOnce)
{
    PdfFixture f;
    const auto label = numberedLines("h", 12000, " ");
    auto table = report::sampleTable(30, 3);
    table.headings[1] = label;
    const auto reply = f.render(report::flatTableReport(table));
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    const PdfFacts pdf(reply.body);
    const auto text = pdf.text();
    const auto tokens = numberedTokens(text, "h");
    EXPECT_EQ(tokens.size(), numberedTokens(label, "h").size());
    for (const auto &[number, count] : tokens)
        EXPECT_EQ(count, 1) << "h" << number;
    for (int r = 0; r < 30; ++r)
        EXPECT_NE(text.find("ID-" + std::to_string(100000 + r)), std::string::npos) << r;
}

// A paragraph cell prints as its lines, in the table and in a record; a record's title never
// ends a page without its first field.
TEST(Pdf, LineFeedsAreKeptAndARecordTitleStaysWithItsFirstField)
{
    PdfFixture f;
    report::FlatTable table{"Notes", {"ID", "Note"}, {}, {{"k1", "first line\nsecond line\n\nfourth line"}}};
    const auto tableReply = f.render(report::flatTableReport(table));
    ASSERT_EQ(tableReply.status, 200) << tableReply.body.substr(0, 200);
    const std::vector<report::Node> one = {{"Customers: Ada", {{"Address", "1 Main Street\nSpringfield", {}}}, {}}};
    const auto recordReply = f.render(report::relatedRecordsReport("Customers", one));
    ASSERT_EQ(recordReply.status, 200) << recordReply.body.substr(0, 200);
    for (const auto &[text, lines] :
         {std::pair{PdfFacts(tableReply.body).text(), std::vector<std::string>{"first line", "second line", "fourth line"}},
          std::pair{PdfFacts(recordReply.body).text(), std::vector<std::string>{"1 Main Street", "Springfield"}}}) {
        std::vector<std::size_t> rows;
        std::istringstream in(text);
        std::size_t number = 0;
        for (std::string line; std::getline(in, line); ++number)
            for (const auto &piece : lines)
                if (line.find(piece) != std::string::npos)
                    rows.push_back(number);
        ASSERT_EQ(rows.size(), lines.size()) << text;
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_LT(rows[i - 1], rows[i]) << lines[i] << " on the line of " << lines[i - 1] << ":\n" << text;
    }

    // Records of one field each whose label wraps to a few lines, making the field's first line
    // taller than the title: at every page's foot, wherever it falls, a title is followed by its
    // field on the same page.
    std::vector<report::Node> nodes;
    for (int i = 0; i < 400; ++i)
        nodes.push_back({"Record " + std::to_string(1000 + i),
                         {{"A label long enough to wrap" + std::string(static_cast<std::size_t>(i % 5) * 9, 'x') +
                               " onto a few lines of its box",
                           "value " + std::to_string(1000 + i), {}}},
                         {}});
    const auto reply = f.render(report::relatedRecordsReport("Records", nodes));
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    const PdfFacts pdf(reply.body);
    ASSERT_GE(pdf.pages, 3) << pdf.info;
    for (int page = 1; page <= pdf.pages; ++page) {
        const auto text = pdf.text(page);
        const auto title = text.rfind("Record 1");
        ASSERT_NE(title, std::string::npos) << page;
        const auto number = text.substr(title + 7, 4);
        EXPECT_NE(text.find("value " + number, title), std::string::npos) << "page " << page << " ends with a title:\n"
                                                                          << text.substr(title);
    }
}

namespace {

// Asks until `done` holds for an answer, within a limit that only a broken service reaches.
template <typename Ask, typename Done>
bool askUntil(Ask ask, Done done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(ask()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

// While its report renders, the caller reads how far the renderer has come, as the renderer last
// said on its standard error; nobody else does, and nothing is there before or after. A stand-in
// renderer moves on only when the test has seen each step.
TEST(Pdf, TheCallerReadsHowFarItsReportHasComeWhileItRenders)
{
    QTemporaryDir dir;
    const auto gate = dir.path().toStdString();
    const auto script = executableScript(dir, "report_renderer",
                                         "import os, sys, time\n"
                                         "sys.stdin.buffer.read()\n"
                                         "def step(line, gate):\n"
                                         "    sys.stderr.write(line + '\\n')\n"
                                         "    sys.stderr.flush()\n"
                                         "    while not os.path.exists(gate):\n"
                                         "        time.sleep(0.01)\n"
                                         "step('progress 0 3 0', '" + gate + "/first')\n"
                                         "sys.stderr.write('a diagnostic\\nprogress 9 3 1\\nprogress x 3 1\\n')\n"
                                         "step('progress 2 3 1', '" + gate + "/second')\n"
                                         "sys.stderr.write('progress 3 3 2\\n')\n"
                                         "sys.stdout.write('%PDF-stand-in')\n");
    LocalService::Options options;
    options.extraArgs = {"--pdf-renderer", script, "--pdf-timeout", "600"};
    PdfFixture f(options);
    const auto viewer = f.svc.createUser("viewer@example.com");
    f.svc.grant(f.owner.token, f.spreadsheet, viewer.email, "VIEW");
    const auto path = "sheets/" + std::to_string(f.sheet) + "/pdf/progress";
    const auto progressOf = [&](const std::string &token) { return f.svc.call("GET", path, token); };
    const auto says = [](int rowsDone, int rowsTotal, int pagesDone) {
        return [=](const HttpReply &reply) {
            return reply.status == 200 && json(reply) == Json{{"rowsDone", rowsDone}, {"rowsTotal", rowsTotal},
                                                                   {"pagesDone", pagesDone}};
        };
    };

    EXPECT_EQ(progressOf(f.owner.token).status, 404);
    HttpReply reply;
    std::thread rendering([&] { reply = f.render(report::flatTableReport(report::sampleTable(3, 2))); });
    EXPECT_TRUE(askUntil([&] { return progressOf(f.owner.token); }, says(0, 3, 0)));
    EXPECT_EQ(progressOf(viewer.token).status, 404);
    EXPECT_EQ(f.svc.call("GET", path, "").status, 401);
    std::ofstream(gate + "/first") << "";
    // Lines that are not progress, or say more rows than there are, change nothing.
    EXPECT_TRUE(askUntil([&] { return progressOf(f.owner.token); }, says(2, 3, 1)));
    std::ofstream(gate + "/second") << "";
    rendering.join();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "%PDF-stand-in");
    EXPECT_EQ(progressOf(f.owner.token).status, 404);
}

// The renderer tells, as it draws, the rows (a table's rows, or the top records) drawn of how many
// and the pages finished, ending with every row on the PDF's pages.
TEST(Pdf, TheRendererTellsTheRowsAndPagesItHasDrawn)
{
    struct Case {
        const char *what;
        std::string document;
        std::uint64_t rows;
    };
    const Case cases[] = {
        {"flat table", report::flatTableReport(report::sampleTable(600, 5)), 600},
        {"related records", report::relatedRecordsReport("Customers", report::sampleRecords(150)), 150},
    };
    const auto renderer = QFileInfo(tabulon::test::serviceBinary()).dir().filePath(QStringLiteral("tabulon-report-renderer"));
    for (const auto &c : cases) {
        QProcess process;
        process.start(renderer, {QStringLiteral("--progress")});
        ASSERT_TRUE(process.waitForStarted(60000)) << c.what;
        process.write(QByteArray::fromStdString(c.document));
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(600000)) << c.what;
        ASSERT_EQ(process.exitCode(), 0) << c.what << ": " << process.readAllStandardError().toStdString();
        const PdfFacts pdf(process.readAllStandardOutput().toStdString());
        std::vector<std::array<std::uint64_t, 3>> said;
        std::istringstream lines(process.readAllStandardError().toStdString());
        for (std::string line; std::getline(lines, line);) {
            std::array<std::uint64_t, 3> step{};
            ASSERT_EQ(std::sscanf(line.c_str(), "progress %lu %lu %lu", &step[0], &step[1], &step[2]), 3)
                << c.what << ": " << line;
            said.push_back(step);
        }
        ASSERT_GE(pdf.pages, 3) << c.what;
        // At the start, at each page's end and once finished.
        ASSERT_EQ(said.size(), static_cast<std::size_t>(pdf.pages) + 1) << c.what;
        EXPECT_EQ(said.front(), (std::array<std::uint64_t, 3>{0, c.rows, 0})) << c.what;
        EXPECT_EQ(said.back(), (std::array<std::uint64_t, 3>{c.rows, c.rows, static_cast<std::uint64_t>(pdf.pages)})) << c.what;
        for (std::size_t i = 1; i < said.size(); ++i) {
            EXPECT_EQ(said[i][2], i) << c.what;
            EXPECT_LE(said[i - 1][0], said[i][0]) << c.what;
        }
        // The pages in between tell rows as they are drawn, not all at the end.
        EXPECT_GT(said[said.size() / 2][0], 0u) << c.what;
        EXPECT_LT(said[said.size() / 2][0], c.rows) << c.what;
    }
}

namespace {

// The renderer's largest resident size in the service's log line of the last report.
std::int64_t lastRendererPeakKiB(const LocalService &svc)
{
    const auto log = svc.log();
    const std::regex peak(R"(renderer peak (\d+) KiB)");
    std::int64_t found = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), peak); it != std::sregex_iterator(); ++it)
        found = std::stoll((*it)[1]);
    return found;
}

// A report that takes the renderer long (minutes on a loaded machine): its status and body,
// waited for past the usual client's limit.
HttpReply renderLong(const LocalService &svc, const std::string &token, std::int64_t sheet, const std::string &document)
{
    httplib::Client client("127.0.0.1", svc.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(600);
    const auto result = client.Post("/v1/sheets/" + std::to_string(sheet) + "/pdf",
                                    httplib::Headers{{"Authorization", "Bearer " + token}},
                                    Json{{"html", document}}.dump(), "application/json");
    HttpReply reply;
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
    }
    return reply;
}

} // namespace

// Pictures are decoded at the size of the place they are drawn in, a thumbnail at thumbnail size,
// and no more of them are kept than a small cache holds: a flat table of a thousand rows, each with
// its own 1000 × 1000 picture, and a related-records report of 300 records with a picture each
// render far inside the renderer's memory limit.
TEST(Pdf, ReportsOfHundredsOfPicturesRenderWithinAFewHundredMegabytes)
{
    LocalService::Options options;
    options.extraArgs = {"--pdf-timeout", "600"};
    PdfFixture f(options);
    std::vector<std::string> media;
    for (int i = 0; i < 1000; ++i)
        media.push_back(f.upload(report::numberedPicture(i)));
    report::FlatTable table{"Photos", {"ID", "Photo"}, {false, true}, {}};
    for (int i = 0; i < 1000; ++i)
        table.rows.push_back({"p" + std::to_string(i), media[static_cast<std::size_t>(i)]});
    std::vector<report::Node> records;
    for (int i = 0; i < 300; ++i)
        records.push_back({"Item " + std::to_string(i), {{"Name", "item " + std::to_string(i), {}}, {"Photo", {}, media[static_cast<std::size_t>(i)]}}, {}});
    struct Case {
        const char *what;
        std::string document;
        int pictures;
    };
    const Case cases[] = {
        {"a flat table of 1000 pictures", report::flatTableReport(table), 1000},
        {"300 records with a picture each", report::relatedRecordsReport("Items", records), 300},
    };
    constexpr std::int64_t kMostKiB = 300'000'000 / 1024; // 300 MB
    constexpr int kThumbnailPixels = 96;                    // 48 points at 144 dpi
    for (const auto &c : cases) {
        const auto reply = renderLong(f.svc, f.owner.token, f.sheet, c.document);
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body.substr(0, 200);
        const auto peak = lastRendererPeakKiB(f.svc);
        EXPECT_GT(peak, 0) << c.what;
        EXPECT_LT(peak, kMostKiB) << c.what;
        // Each picture drawn twice: first its thumbnail, small, then its gallery page, large.
        const auto heights = PdfFacts(reply.body).imageHeights();
        ASSERT_EQ(heights.size(), static_cast<std::size_t>(2 * c.pictures)) << c.what;
        for (std::size_t i = 0; i < heights.size(); ++i) {
            if (i < static_cast<std::size_t>(c.pictures))
                EXPECT_LE(heights[i], kThumbnailPixels) << c.what << ", thumbnail " << i;
            else
                EXPECT_GT(heights[i], 5 * kThumbnailPixels) << c.what << ", gallery picture " << i;
        }
    }
}

namespace {

// An order sheet as people fill one: keys, a customer's e-mail address (a long unbreakable
// text), amounts and quantities, short notes; the first ten columns alone, or all twenty.
report::FlatTable orderSheet(int rows, int columns)
{
    static const char *const kHeadings[] = {"order", "email", "amount", "qty", "notes", "net", "tax", "paid", "due", "status",
                                            "ref", "code", "units", "disc", "fee", "ship", "lot", "bin", "zone", "remark"};
    static const char *const kNames[] = {"anna.lindqvist", "jean-baptiste.moreau", "m.okonkwo", "sophie.vandenberghe", "li.wei"};
    static const char *const kWords[] = {"call", "before", "noon", "leave", "at", "door", "fragile", "gift", "wrap", "ok",
                                         "back", "side", "gate", "code", "ring", "twice"};
    static const char *const kStatus[] = {"open", "paid", "due", "sent"};
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto money = [&next](std::uint32_t most) {
        const auto cents = next() % (most * 100);
        char text[24];
        std::snprintf(text, sizeof text, "%u.%02u", cents / 100, cents % 100);
        return std::string(text);
    };
    const auto reference = [](std::uint32_t number) {
        char text[16];
        std::snprintf(text, sizeof text, "R-%05u", number);
        return std::string(text);
    };
    const auto words = [&next](int most) {
        std::string text;
        for (int i = 0, count = 1 + static_cast<int>(next() % static_cast<std::uint32_t>(most)); i < count; ++i)
            text += (i ? " " : "") + std::string(kWords[next() % (sizeof kWords / sizeof *kWords)]);
        return text;
    };
    report::FlatTable table;
    table.label = "Orders";
    table.headings.assign(kHeadings, kHeadings + columns);
    for (int r = 0; r < rows; ++r) {
        char key[16];
        std::snprintf(key, sizeof key, "ORD-%06d", r + 1);
        const std::vector<std::string> all = {
            key,
            std::string(kNames[next() % 5]) + std::to_string(r % 97) + "@example.com",
            money(9999),
            std::to_string(250 * (1 + next() % 124)),
            words(10),
            money(9999),
            money(999),
            money(9999),
            money(999),
            kStatus[next() % 4],
            reference(next() % 100000),
            std::to_string(100 + next() % 900),
            std::to_string(1 + next() % 999),
            std::to_string(next() % 40),
            money(99),
            std::to_string(next() % 9),
            std::to_string(10 + next() % 90),
            std::to_string(next() % 99),
            std::string(1, static_cast<char>('A' + next() % 6)),
            words(4),
        };
        table.rows.emplace_back(all.begin(), all.begin() + columns);
    }
    return table;
}

// How often each blank-separated word appears in the text.
std::map<std::string, int> wordCounts(const std::string &text)
{
    std::map<std::string, int> counts;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        ++counts[word];
    return counts;
}

} // namespace

// A table with more columns than the page holds side by side lays them out as a browser's
// automatic table layout would: a column is never narrower than its longest unbreakable word, so
// a number or a key prints whole, and only the long words (an e-mail address, a link) are cut to
// make room; the rest of the width goes to the columns by content.
TEST(Pdf, AWideTableKeepsEveryNumberAndKeyWholeOnFewPages)
{
    LocalService::Options options;
    options.extraArgs = {"--pdf-timeout", "600"};
    PdfFixture f(options);
    const int rows = 10000;
    std::map<int, int> pages;
    for (const int columns : {10, 20}) {
        const auto table = orderSheet(rows, columns);
        const auto reply = renderLong(f.svc, f.owner.token, f.sheet, report::flatTableReport(table));
        ASSERT_EQ(reply.status, 200) << columns << " columns: " << reply.body.substr(0, 200);
        const PdfFacts pdf(reply.body);
        pages[columns] = pdf.pages;
        const auto counts = wordCounts(pdf.text());
        // Every key, amount and number of every row, whole, as often as the table holds it.
        std::map<std::string, int> expected;
        for (const auto &row : table.rows)
            for (std::size_t c = 0; c < row.size(); ++c)
                if (!row[c].empty() && std::all_of(row[c].begin(), row[c].end(), [](char ch) {
                        return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || std::isupper(static_cast<unsigned char>(ch));
                    }))
                    ++expected[row[c]];
        ASSERT_GT(expected.size(), static_cast<std::size_t>(rows)) << columns;
        int broken = 0;
        for (const auto &[word, count] : expected) {
            const auto found = counts.find(word);
            if (found == counts.end() || found->second < count) {
                if (++broken <= 5)
                    ADD_FAILURE() << columns << " columns: \"" << word << "\" printed " << (found == counts.end() ? 0 : found->second)
                                  << " times whole, held " << count << " times";
            }
        }
        EXPECT_EQ(broken, 0) << columns << " columns";
        if (columns == 20)
            pdf.savePage(1, QStringLiteral("twenty-columns"), 100);
    }
    EXPECT_LE(pages[20], 3 * pages[10]) << pages[10] << " pages for 10 columns";
}

// The PDF endpoint's input takes the memory reserved for the document and its pictures, and the
// pictures fill it: the service's peak stays within that reservation and a small slack.
TEST(Pdf, PicturesFillTheInputReservedForThemWithoutGrowingPastIt)
{
    PdfFixture f;
    std::vector<std::string> media;
    for (int i = 0; i < 18; ++i) { // 180 MiB: within the cap and the caller's share
        std::string bytes(10 * 1024 * 1024, static_cast<char>('a' + i));
        bytes.replace(0, 8, "\x89PNG\r\n\x1A\n"); // stored as a picture, drawn as none
        media.push_back(f.upload(bytes));
    }
    report::FlatTable table{"Photos", {"ID", "Photo"}, {false, true}, {}};
    for (std::size_t i = 0; i < media.size(); ++i)
        table.rows.push_back({"p" + std::to_string(i), media[i]});
    const auto document = report::flatTableReport(table);
    const auto pid = f.svc.pid();
    const auto before = residentKiB(pid);
    resetPeak(pid);
    const auto reply = f.render(document);
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    constexpr std::int64_t kReservedKiB = 180 * 1024;
    constexpr std::int64_t kSlackKiB = 48 * 1024; // a picture read from the database, the request, the PDF
    EXPECT_LE(peakKiB(pid) - before, kReservedKiB + kSlackKiB);
}
