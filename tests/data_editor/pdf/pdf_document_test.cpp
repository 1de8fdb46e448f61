// The report document byte for byte: the frame, the escaping, the records and the gallery. The
// service's renderer reads exactly this markup.

#include "data_editor/pdf/pdf_document.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

const char *const kFrameHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE html>\n"
                               "<html><head><meta charset=\"UTF-8\"/><style>\n"
                               "@page { size: ";
const char *const kFrameStyles =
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
    ".record { margin-top: 5pt; padding-top: 5pt; border-top: 0.5pt solid #d0d0d0; }\n"
    ".rtitle { font-weight: bold; color: #37474f; }\n"
    ".field { margin-left: 12pt; padding: 2pt 0; }\n"
    ".flabel { display: inline-block; width: 110pt; vertical-align: middle; font-weight: bold; color: #616161; }\n"
    ".note { font-style: italic; color: #757575; }\n"
    ".gallery { page-break-before: always; }\n"
    ".gallery h2 { font-size: 14pt; }\n"
    "img.full { max-height: 460pt; max-width: 100%; }\n"
    "</style></head><body>\n";

} // namespace

TEST(PdfDocument, AReportWithoutRowsIsTheFrameAroundTheTitleAndTheNote)
{
    QString body;
    PdfDocument::appendTitle(body, qs("Stock & shelves/2024"));
    PdfDocument::appendNote(body, qs("This sheet has no data."));
    const QString document = PdfDocument::htmlDocument(body, true);

    const QString expected = qs(kFrameHead) + qs("A4 landscape") + qs(kFrameStyles)
        + qs("<h1>Stock &amp; shelves&#47;2024</h1><p class=\"note\">This sheet has no data.</p>\n</body></html>");
    EXPECT_EQ(document, expected);
    EXPECT_FALSE(document.contains(QLatin1Char('\r')));
    EXPECT_FALSE(document.endsWith(QLatin1Char('\n')));
    // The frame's 22 lines, then the body's one line and the closing one.
    EXPECT_EQ(document.count(QLatin1Char('\n')), 23);
    EXPECT_FALSE(document.contains(qs("gallery\"")));

    const QString portrait = PdfDocument::htmlDocument(body, false);
    EXPECT_TRUE(portrait.contains(qs("@page { size: A4; margin: 1.5cm; }\n")));
    EXPECT_EQ(portrait.size(), document.size() - QStringLiteral(" landscape").size());
}

TEST(PdfDocument, EscapingCoversTheSixCharactersAndNothingElse)
{
    const struct {
        const char *text;
        const char *escaped;
    } cases[] = {
        {"A&B/C 'x' \"y\" <z>", "A&amp;B&#47;C &#39;x&#39; &quot;y&quot; &lt;z&gt;"},
        {"\xC3\xA9\nline", "\xC3\xA9\nline"},
        {"", ""},
        {"&amp;", "&amp;amp;"},
        {"\xF0\x9F\x93\xA6 #1 \xC2\xB7 50%", "\xF0\x9F\x93\xA6 #1 \xC2\xB7 50%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PdfDocument::esc(qs(c.text)), qs(c.escaped)) << c.text;
}

TEST(PdfDocument, ARecordAtDepthTwoWithANoteAPlainAndAPictureField)
{
    Node record;
    record.title = qs("Orders: o<1>");
    record.fields = {Field{QString(), qs("(already listed above)")}, Field{qs("Amount"), qs("12.5 & more\nsecond")},
                     Field{qs("Photo"), QString(), qs("_media_42")}};
    QString buffer;
    QList<GalleryEntry> gallery;
    int counter = 3;
    PdfDocument::renderNodeHtml(record, 2, buffer, gallery, counter);

    EXPECT_EQ(buffer, qs("<div class=\"record\" style=\"margin-left:48pt;\">"
                         "<div class=\"rtitle\" style=\"font-size:10pt;\">Orders: o&lt;1&gt;</div>"
                         "<div class=\"field\"><span class=\"note\">(already listed above)</span></div>"
                         "<div class=\"field\"><span class=\"flabel\">Amount: </span>12.5 &amp; more\nsecond</div>"
                         "<div class=\"field imgfield\"><span class=\"flabel\">Photo:</span>"
                         "<a href=\"#g3\"><img class=\"thumb\" src=\"media:_media_42\"/></a></div>"
                         "</div>"));
    EXPECT_EQ(counter, 4);
    ASSERT_EQ(gallery.size(), 1);
    EXPECT_EQ(gallery[0], (GalleryEntry{qs("Orders: o<1> \xC2\xB7 Photo"), qs("_media_42"), qs("g3")}));
}

TEST(PdfDocument, NestedRecordsAddTheirMarginsAndNumberTheirPicturesInDocumentOrder)
{
    const auto picture = [](const char *label, const char *media) {
        return Field{qs(label), QString(), qs(media)};
    };
    Node child{qs("Line: l1"), {picture("Scan", "_media_2")}, {}};
    Node grandChild{qs("Note: n/1"), {picture("Sketch", "_media_3")}, {}};
    child.children.append(grandChild);
    Node top{qs("Client: c1"), {picture("Logo", "_media_1")}, {child}};

    QString buffer;
    QList<GalleryEntry> gallery;
    int counter = 0;
    PdfDocument::renderNodeHtml(top, 0, buffer, gallery, counter);
    PdfDocument::appendGallery(buffer, gallery);

    EXPECT_TRUE(buffer.startsWith(qs("<div class=\"record\" style=\"margin-left:0pt;\">"
                                     "<div class=\"rtitle\" style=\"font-size:12pt;\">Client: c1</div>")));
    EXPECT_TRUE(buffer.contains(qs("<div class=\"record\" style=\"margin-left:24pt;\"><div class=\"rtitle\" "
                                   "style=\"font-size:10pt;\">Line: l1</div>")));
    EXPECT_TRUE(buffer.contains(qs("<div class=\"record\" style=\"margin-left:48pt;\">")));
    // The children's divisions close inside their parent's.
    EXPECT_TRUE(buffer.contains(qs("_media_3\"/></a></div></div></div></div><div class=\"gallery\">")));
    ASSERT_EQ(gallery.size(), 3);
    EXPECT_EQ(counter, 3);
    const QString galleryMarkup = qs(
        "<div class=\"gallery\"><h2 id=\"g0\">Client: c1 \xC2\xB7 Logo</h2><img class=\"full\" src=\"media:_media_1\"/></div>"
        "<div class=\"gallery\"><h2 id=\"g1\">Line: l1 \xC2\xB7 Scan</h2><img class=\"full\" src=\"media:_media_2\"/></div>"
        "<div class=\"gallery\"><h2 id=\"g2\">Note: n&#47;1 \xC2\xB7 Sketch</h2><img class=\"full\" "
        "src=\"media:_media_3\"/></div>");
    EXPECT_TRUE(buffer.endsWith(galleryMarkup)) << buffer.toStdString();
    for (const char *link : {"href=\"#g0\"", "href=\"#g1\"", "href=\"#g2\""})
        EXPECT_EQ(buffer.count(qs(link)), 1) << link;
}

TEST(PdfDocument, AThumbnailLinkEscapesTheReferenceAndNotTheNumber)
{
    QString buffer = qs("<td class=\"imgcell\">");
    PdfDocument::appendThumbnailLink(buffer, qs("g12"), qs("_media_\"7/x"));
    EXPECT_EQ(buffer, qs("<td class=\"imgcell\"><a href=\"#g12\"><img class=\"thumb\" src=\"media:_media_&quot;7&#47;x\"/></a>"));
    int counter = 9;
    EXPECT_EQ(PdfDocument::nextPictureId(counter), qs("g9"));
    EXPECT_EQ(counter, 10);
}
