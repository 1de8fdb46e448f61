// The report document byte for byte: the frame, the escaping, the records and the gallery. The
// service's renderer reads exactly this markup.

#include "data_editor/pdf/pdf_document.h"

#include "service/report_documents.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;
namespace report = tabulon::test::report;

namespace {

// Decodes the literal as UTF-8, so byte escapes in the cases below become single characters:
// \xC2\xB7 is one middle dot, not two Latin-1 characters.
QString qsOfPdfDocument(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(PdfDocument, AReportWithoutRowsIsTheFrameAroundTheTitleAndTheNote)
{
    QString body;
    // The title goes in raw and comes out escaped: & becomes &amp; and / becomes &#47;. The
    // expected markup below is written already escaped, because the reference frame takes the body
    // as finished HTML.
    PdfDocument::appendTitle(body, qsOfPdfDocument("Stock & shelves/2024"));
    PdfDocument::appendNote(body, qsOfPdfDocument("This sheet has no data."));
    const QString document = PdfDocument::htmlDocument(body, true);

    // The frame as the service's renderer tests read it.
    const QString expected = QString::fromStdString(report::htmlDocument(
        "<h1>Stock &amp; shelves&#47;2024</h1><p class=\"note\">This sheet has no data.</p>", true));
    EXPECT_EQ(document, expected);
    EXPECT_FALSE(document.contains(QLatin1Char('\r')));
    // With no newline at the end, the newline count is one less than the line count: 24 lines give
    // 23.
    EXPECT_FALSE(document.endsWith(QLatin1Char('\n')));
    // The frame's 22 lines, then the body's one line and the closing one.
    EXPECT_EQ(document.count(QLatin1Char('\n')), 23);
    // The closing quote ties the search to the end of an attribute value such as class="gallery",
    // so a style rule that merely names the gallery does not match.
    EXPECT_FALSE(document.contains(qsOfPdfDocument("gallery\"")));

    // The same body is framed again with the flag off, which gives a page size of plain A4 with no
    // orientation.
    const QString portrait = PdfDocument::htmlDocument(body, false);
    EXPECT_TRUE(portrait.contains(qsOfPdfDocument("@page { size: A4; margin: 1.5cm; }\n")));
    EXPECT_EQ(portrait, QString::fromStdString(report::htmlDocument(body.toStdString(), false)));
}

TEST(PdfDocument, EscapingCoversTheSixCharactersAndNothingElse)
{
    // The "&amp;" case shows that existing entities are not recognised: their ampersand is escaped
    // again, so a text must pass through esc exactly once. Line breaks, accents, emoji and # %
    // stay as they are.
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
        EXPECT_EQ(PdfDocument::esc(qsOfPdfDocument(c.text)), qsOfPdfDocument(c.escaped)) << c.text;
}

TEST(PdfDocument, ARecordAtDepthTwoWithANoteAPlainAndAPictureField)
{
    // The three fields take the three forms of a field: an empty label gives a note, a label with
    // text gives a plain line, and a third value gives a picture.
    Node record;
    record.title = qsOfPdfDocument("Orders: o<1>");
    record.fields = {Field{QString(), qsOfPdfDocument("(already listed above)")}, Field{qsOfPdfDocument("Amount"), qsOfPdfDocument("12.5 & more\nsecond")},
                     Field{qsOfPdfDocument("Photo"), QString(), qsOfPdfDocument("_media_42")}};
    QString buffer;
    QList<GalleryEntry> gallery;
    // Starting at 3 with an empty gallery shows that the picture's id comes from the counter and
    // not from the gallery's size.
    int counter = 3;
    // Depth 2 gives the 48pt margin, 24pt per level.
    PdfDocument::renderNodeHtml(record, 2, buffer, gallery, counter);

    EXPECT_EQ(buffer, qsOfPdfDocument("<div class=\"record\" style=\"margin-left:48pt;\">"
                         "<div class=\"rtitle\" style=\"font-size:10pt;\">Orders: o&lt;1&gt;</div>"
                         "<div class=\"field\"><span class=\"note\">(already listed above)</span></div>"
                         "<div class=\"field\"><span class=\"flabel\">Amount: </span>12.5 &amp; more\nsecond</div>"
                         "<div class=\"field imgfield\"><span class=\"flabel\">Photo:</span>"
                         "<a href=\"#g3\"><img class=\"thumb\" src=\"media:_media_42\"/></a></div>"
                         "</div>"));
    EXPECT_EQ(counter, 4);
    ASSERT_EQ(gallery.size(), 1);
    // The gallery entry keeps its caption unescaped, "o<1>" included. Escaping happens when
    // appendGallery writes it, so doing it here as well would escape it twice.
    EXPECT_EQ(gallery[0], (GalleryEntry{qsOfPdfDocument("Orders: o<1> \xC2\xB7 Photo"), qsOfPdfDocument("_media_42"), qsOfPdfDocument("g3")}));
}

TEST(PdfDocument, NestedRecordsAddTheirMarginsAndNumberTheirPicturesInDocumentOrder)
{
    const auto picture = [](const char *label, const char *media) {
        return Field{qsOfPdfDocument(label), QString(), qsOfPdfDocument(media)};
    };
    Node child{qsOfPdfDocument("Line: l1"), {picture("Scan", "_media_2")}, {}};
    Node grandChild{qsOfPdfDocument("Note: n/1"), {picture("Sketch", "_media_3")}, {}};
    // The tree is built from the bottom up: top receives a copy of child, so the grandchild must
    // be in place before that copy is made.
    child.children.append(grandChild);
    Node top{qsOfPdfDocument("Client: c1"), {picture("Logo", "_media_1")}, {child}};

    QString buffer;
    QList<GalleryEntry> gallery;
    int counter = 0;
    // One buffer, gallery and counter serve the whole tree. A record's own pictures are numbered
    // before those of its children, hence g0 for Logo, g1 for Scan and g2 for Sketch.
    PdfDocument::renderNodeHtml(top, 0, buffer, gallery, counter);
    PdfDocument::appendGallery(buffer, gallery);

    EXPECT_TRUE(buffer.startsWith(qsOfPdfDocument("<div class=\"record\" style=\"margin-left:0pt;\">"
                                     "<div class=\"rtitle\" style=\"font-size:12pt;\">Client: c1</div>")));
    // Each margin is the depth times 24pt, but the divisions are nested, so the indents add up:
    // the grandchild's 48pt starts from its parent's 24pt and ends 72pt in.
    EXPECT_TRUE(buffer.contains(qsOfPdfDocument("<div class=\"record\" style=\"margin-left:24pt;\"><div class=\"rtitle\" "
                                   "style=\"font-size:10pt;\">Line: l1</div>")));
    EXPECT_TRUE(buffer.contains(qsOfPdfDocument("<div class=\"record\" style=\"margin-left:48pt;\">")));
    // The children's divisions close inside their parent's.
    EXPECT_TRUE(buffer.contains(qsOfPdfDocument("_media_3\"/></a></div></div></div></div><div class=\"gallery\">")));
    ASSERT_EQ(gallery.size(), 3);
    EXPECT_EQ(counter, 3);
    // Each heading's id is the target of the thumbnail link with the same number, and the captions
    // are escaped here: n/1 becomes n&#47;1.
    const QString galleryMarkup = qsOfPdfDocument(
        "<div class=\"gallery\"><h2 id=\"g0\">Client: c1 \xC2\xB7 Logo</h2><img class=\"full\" src=\"media:_media_1\"/></div>"
        "<div class=\"gallery\"><h2 id=\"g1\">Line: l1 \xC2\xB7 Scan</h2><img class=\"full\" src=\"media:_media_2\"/></div>"
        "<div class=\"gallery\"><h2 id=\"g2\">Note: n&#47;1 \xC2\xB7 Sketch</h2><img class=\"full\" "
        "src=\"media:_media_3\"/></div>");
    EXPECT_TRUE(buffer.endsWith(galleryMarkup)) << buffer.toStdString();
    // The gallery headings carry an id and no href, so one match per number means one thumbnail
    // per picture.
    for (const char *link : {"href=\"#g0\"", "href=\"#g1\"", "href=\"#g2\""})
        EXPECT_EQ(buffer.count(qsOfPdfDocument(link)), 1) << link;
}

TEST(PdfDocument, AThumbnailLinkEscapesTheReferenceAndNotTheNumber)
{
    // The buffer starts with an open cell to show that the link is appended after what is there
    // and that closing the cell is left to the caller.
    QString buffer = qsOfPdfDocument("<td class=\"imgcell\">");
    PdfDocument::appendThumbnailLink(buffer, qsOfPdfDocument("g12"), qsOfPdfDocument("_media_\"7/x"));
    EXPECT_EQ(buffer, qsOfPdfDocument("<td class=\"imgcell\"><a href=\"#g12\"><img class=\"thumb\" src=\"media:_media_&quot;7&#47;x\"/></a>"));
    int counter = 9;
    // The id uses the counter's value before the increment: 9 gives g9 and leaves 10 for the next
    // picture.
    EXPECT_EQ(PdfDocument::nextPictureId(counter), qsOfPdfDocument("g9"));
    EXPECT_EQ(counter, 10);
}
