/*
 * Turns the report's markup into a ReportDocument in one forward pass over an XML stream, and
 * throws ReportFormatError at the first thing the format does not have. The input is first split
 * into the markup and a map of pictures, whose bytes stay views into the input buffer; joining
 * writes the same layout. The parser then walks head and body, and each method that reads an
 * element also consumes its end tag, so its caller goes on with the next sibling. Markup names
 * pictures by reference, while the parsed document holds an index into its own picture list.
 */
#include "report_document.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <unordered_map>

namespace tabulon::report {

namespace {

// Records nest as deep as the application's relation tree, which a handful of sheets bound; far
// deeper markup is an attack on the reader's stack, not a report.
constexpr int kMaxRecordDepth = 64;
constexpr int kMaxAnchorLength = 64;
const QString kXhtmlNamespace = QStringLiteral("http://www.w3.org/1999/xhtml");

// Only these five ASCII characters count as white space. A no-break space is text here, so it
// survives the collapsing.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// White space as a reader of the page sees it: runs collapsed to one blank, none at either end.
// Where the text is the sheet's data, its line feeds are kept (blanks around them dropped): a
// paragraph cell prints as its lines.
std::string collapsed(const QString &text, bool keepLineFeeds = false)
{
    QString out;
    out.reserve(text.size());
    bool blank = false;
    int lineFeeds = 0;
    for (const QChar c : text) {
        if (isBlank(c)) {
            // A blank is only remembered here and written before the next visible character. That
            // is why leading blanks vanish (nothing is written yet) and trailing ones are never
            // written.
            blank = !out.isEmpty();
            if (keepLineFeeds && c == u'\n' && !out.isEmpty())
                ++lineFeeds;
            continue;
        }
        // Line feeds win over blanks in the same run. With keepLineFeeds, "a \n b" becomes "a\nb"
        // and "a\n\n b" keeps both feeds; without it, both become "a b".
        if (lineFeeds > 0)
            out += QString(lineFeeds, u'\n');
        else if (blank)
            out += u' ';
        blank = false;
        lineFeeds = 0;
        out += c;
    }
    return out.toStdString();
}

// A cursor over the markup: the methods share m_xml and must be called in document order.
// Attributes belong to the current start tag, so they have to be read before the next token is. An
// instance serves one run(), which moves the document out.
class Parser {
public:
    // Neither argument is copied: the reader works on the caller's bytes and the map is kept by
    // reference, so both must outlive the parser.
    Parser(std::string_view xhtml, const std::unordered_map<std::string, std::string_view> &pictures)
        : m_xml(QByteArray::fromRawData(xhtml.data(), static_cast<qsizetype>(xhtml.size()))), m_pictures(pictures)
    {
    }

    ReportDocument run()
    {
        readProlog();
        // The namespace declaration needs no entry here, because the reader reports declarations
        // apart from the attributes.
        expectAttributes({QStringLiteral("lang"), QStringLiteral("xml:lang")});
        readHead();
        readBody();
        // readBody() has consumed the body's end tag, so the next tag has to be the one that
        // closes html.
        if (nextStartOrEnd() != QXmlStreamReader::EndElement)
            fail("html holds more than a head and a body");
        // Reads on to the real end of the input, so that anything after the root element is
        // noticed. Comments and white space may follow it.
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EntityReference ||
                (token == QXmlStreamReader::Characters && !m_xml.isWhitespace()))
                fail("content after the document");
        }
        // atEnd() is also true after an error, so leaving the loop does not yet mean that the
        // document was well formed.
        if (m_xml.hasError())
            fail(m_xml.errorString().toStdString());
        return std::move(m_document);
    }

private:
    // Adds the line the reader has reached to the reason; the renderer's main prints it and exits
    // with 65. Since it never returns, a switch case may end with a call to it and cannot fall
    // through into the next.
    [[noreturn]] void fail(const std::string &why) const
    {
        throw ReportFormatError("line " + std::to_string(m_xml.lineNumber()) + ": " + why);
    }

    // Stops on the html start tag without reading further, so that run() can still check that
    // tag's attributes. The document type may be absent; a processing instruction is refused by
    // the default case.
    void readProlog()
    {
        while (true) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
                break;
            // The search for "[" also refuses an empty internal subset, as in "<!DOCTYPE html
            // []>", which declares nothing and would pass the other tests.
            case QXmlStreamReader::DTD:
                // "<!DOCTYPE html>" and nothing more: no entity, no external subset to expand.
                if (m_xml.dtdName() != QStringLiteral("html") || !m_xml.dtdPublicId().isEmpty() ||
                    !m_xml.dtdSystemId().isEmpty() || !m_xml.entityDeclarations().isEmpty() ||
                    !m_xml.notationDeclarations().isEmpty() || m_xml.text().contains(u'['))
                    fail("a document type other than html");
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail("text before the document");
                break;
            case QXmlStreamReader::StartElement:
                checkElement();
                if (m_xml.name() != QStringLiteral("html"))
                    fail("the document is not html");
                return;
            case QXmlStreamReader::Invalid:
                fail(m_xml.errorString().toStdString());
            default:
                fail("unexpected content before the document");
            }
        }
    }

    // The parser compares local names, so an "a" from another vocabulary would pass for a link
    // without this check. Elements in no namespace at all are accepted.
    void checkElement() const
    {
        const auto uri = m_xml.namespaceUri();
        if (!uri.isEmpty() && uri != kXhtmlNamespace)
            fail("an element of another vocabulary");
    }

    // The next start or end tag; white space and comments between them are skipped, any other
    // text is refused.
    QXmlStreamReader::TokenType nextStartOrEnd()
    {
        while (true) {
            const auto token = m_xml.readNext();
            switch (token) {
            case QXmlStreamReader::StartElement:
                checkElement();
                return token;
            case QXmlStreamReader::EndElement:
                return token;
            case QXmlStreamReader::Comment:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail("text where the format has none");
                break;
            case QXmlStreamReader::Invalid:
                fail(m_xml.errorString().toStdString());
            default:
                fail("unexpected markup");
            }
        }
    }

    void expectStart(QStringView name)
    {
        if (nextStartOrEnd() != QXmlStreamReader::StartElement || m_xml.name() != name)
            fail("expected the element " + name.toString().toStdString());
    }

    // The element's attributes must all be among the allowed ones.
    void expectAttributes(std::initializer_list<QString> allowed) const
    {
        for (const auto &attribute : m_xml.attributes()) {
            const auto name = attribute.qualifiedName();
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
                fail("the attribute " + name.toString().toStdString() + " on " + m_xml.name().toString().toStdString());
        }
    }

    QString attribute(const char *name) const { return m_xml.attributes().value(QLatin1String(name)).toString(); }

    // The text of an element, white space collapsed; each element inside it goes to onElement,
    // which reads it whole or refuses it.
    template <typename OnElement>
    std::string readTextAnd(const OnElement &onElement, bool keepLineFeeds = false)
    {
        // Text can arrive in several pieces, split by comments or child elements. It is collapsed
        // only at the end, so blanks on both sides of a comment still become one: "a <!-- x --> b"
        // gives "a b".
        QString text;
        while (true) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                text += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
                break;
            case QXmlStreamReader::StartElement:
                checkElement();
                // The callback must consume the child up to its end tag. Otherwise that tag would
                // be taken below for the end of the surrounding text and the rest would be cut
                // off.
                onElement();
                break;
            case QXmlStreamReader::EndElement:
                return collapsed(text, keepLineFeeds);
            case QXmlStreamReader::Invalid:
                fail(m_xml.errorString().toStdString());
            default:
                fail("unexpected markup in a text of the report");
            }
        }
    }

    // The text of an element that holds text only.
    std::string readText()
    {
        // Line feeds become blanks here, so titles, captions, labels and headings come out as a
        // single line.
        return readTextAnd([this] { fail("markup inside a text of the report"); });
    }

    void readHead()
    {
        expectStart(u"head");
        expectAttributes({});
        bool styled = false;
        // Metas may repeat, but a second style fails the !styled test and ends in the refusal
        // below, so exactly one style sheet is accepted.
        while (nextStartOrEnd() == QXmlStreamReader::StartElement) {
            if (m_xml.name() == QStringLiteral("meta")) {
                expectAttributes({QStringLiteral("charset")});
                if (attribute("charset").compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) != 0)
                    fail("a character set other than UTF-8");
                if (nextStartOrEnd() != QXmlStreamReader::EndElement)
                    fail("meta holds content");
            } else if (m_xml.name() == QStringLiteral("style") && !styled) {
                expectAttributes({QStringLiteral("type")});
                // readElementText() consumes the end tag of style. A child element inside it
                // raises a reader error, which the hasError() check after it turns into a refusal.
                readStyle(m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
                if (m_xml.hasError())
                    fail(m_xml.errorString().toStdString());
                styled = true;
            } else {
                fail("the element " + m_xml.name().toString().toStdString() + " in the head");
            }
        }
        if (!styled)
            fail("the style sheet is missing");
    }

    // The style sheet is the format's own; its only variable is the page size, A4 either way.
    // Nothing it names is loaded: the renderer draws with the format's values.
    void readStyle(const QString &css)
    {
        // The search stays inside the @page block, since it cannot cross a "}", and takes the
        // value up to the next ";" or "}". From "@page { margin: 1cm; size: A4  Landscape; }" it
        // captures "A4  Landscape", which is then simplified and lowered to "a4 landscape".
        static const QRegularExpression pageSize(QStringLiteral(R"(@page\s*\{[^}]*?\bsize\s*:\s*([^;}]*))"));
        const auto match = pageSize.match(css);
        if (!match.hasMatch())
            fail("the style sheet has no page size");
        const auto words = match.captured(1).simplified().toLower();
        if (words == QStringLiteral("a4"))
            m_document.landscape = false;
        else if (words == QStringLiteral("a4 landscape") || words == QStringLiteral("landscape a4"))
            m_document.landscape = true;
        else
            fail("a page size other than A4");
    }

    void readBody()
    {
        expectStart(u"body");
        expectAttributes({});
        while (nextStartOrEnd() == QXmlStreamReader::StartElement) {
            // The name refers to the reader's own buffer and lasts only until the next token, so
            // it is compared before a branch reads on. The class is a copy.
            const auto name = m_xml.name();
            const auto cls = attribute("class");
            if (name == QStringLiteral("h1")) {
                expectAttributes({});
                m_document.blocks.emplace_back(ReportTitle{readText()});
            } else if (name == QStringLiteral("p") && cls == QStringLiteral("note")) {
                expectAttributes({QStringLiteral("class")});
                m_document.blocks.emplace_back(ReportNote{readText()});
            } else if (name == QStringLiteral("table")) {
                expectAttributes({});
                m_document.blocks.emplace_back(readTable());
            } else if (name == QStringLiteral("div") && cls == QStringLiteral("record")) {
                // A record at the top of the body has depth 0. Its attributes are checked in
                // readRecord(), which nested records go through as well.
                m_document.blocks.emplace_back(readRecord(0));
            } else if (name == QStringLiteral("div") && cls == QStringLiteral("gallery")) {
                expectAttributes({QStringLiteral("class")});
                m_document.blocks.emplace_back(readGallery());
            } else {
                fail("the element " + name.toString().toStdString() + " in the body");
            }
        }
    }

    ReportTable readTable()
    {
        ReportTable table;
        bool first = true;
        while (nextStartOrEnd() == QXmlStreamReader::StartElement) {
            if (m_xml.name() != QStringLiteral("tr"))
                fail("a table holds rows only");
            expectAttributes({QStringLiteral("class")});
            const auto cls = attribute("class");
            if (!cls.isEmpty() && cls != QStringLiteral("odd"))
                fail("a row of an unknown class");
            TableRow row;
            row.shaded = cls == QStringLiteral("odd");
            bool headings = false;
            while (nextStartOrEnd() == QXmlStreamReader::StartElement) {
                const bool heading = m_xml.name() == QStringLiteral("th");
                if (!heading && m_xml.name() != QStringLiteral("td"))
                    fail("a row holds cells only");
                // Headings are possible only in the first row, and only if it is not shaded. When
                // the first row holds plain cells, the table has no headings at all.
                if (heading && (!first || row.shaded))
                    fail("headings outside the table's first row");
                if (!row.cells.empty() && heading != headings)
                    fail("a row that mixes headings and cells");
                headings = heading;
                if (heading) {
                    expectAttributes({});
                    table.headings.push_back(readText());
                    // The empty cell is never printed, as a heading row is not added to the rows.
                    // It makes row.cells non-empty, so that the mixing check above works: in a row
                    // of "th" then "td", the second cell finds one cell and headings set, and is
                    // refused.
                    row.cells.emplace_back();
                } else {
                    row.cells.push_back(readCell());
                }
            }
            // A row without any cell counts as a data row and is kept, even when it is the first.
            if (!headings)
                table.rows.push_back(std::move(row));
            first = false;
        }
        return table;
    }

    TableCell readCell()
    {
        expectAttributes({QStringLiteral("class")});
        TableCell cell;
        const auto cls = attribute("class");
        if (!cls.isEmpty() && cls != QStringLiteral("imgcell"))
            fail("a cell of an unknown class");
        // This flag follows the class alone; whether a thumbnail was found is told by
        // hasThumbnail. A cell of class imgcell without a link is accepted.
        cell.imageCell = cls == QStringLiteral("imgcell");
        // The callback runs on each child element. The first link fills the thumbnail; a second
        // one, or any other element, is refused. Line feeds are kept, as this is the sheet's data.
        cell.text = readTextAnd([&] {
            if (m_xml.name() != QStringLiteral("a") || cell.hasThumbnail)
                fail("a cell holds text or one thumbnail link");
            cell.thumbnail = readThumbnailLink();
            cell.hasThumbnail = true;
        }, true);
        return cell;
    }

    // Used for link targets and gallery ids alike, so that both have the same form. The parser
    // does not check that a target's page exists.
    static bool isAnchorName(QStringView name)
    {
        if (name.isEmpty() || name.size() > kMaxAnchorLength)
            return false;
        // isLetterOrNumber() also accepts letters outside ASCII, hence the bound at 128: "m-7"
        // passes, "é1" does not.
        for (const QChar c : name)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-')
                return false;
        return true;
    }

    // <a href="#id"><img class="thumb" src="…"/></a>
    Thumbnail readThumbnailLink()
    {
        expectAttributes({QStringLiteral("href")});
        const auto href = attribute("href");
        if (!href.startsWith(u'#') || !isAnchorName(QStringView(href).mid(1)))
            fail("a link that does not lead to a gallery anchor");
        Thumbnail thumbnail;
        // Stored without the "#", as the gallery page stores its id: "#m-7" becomes "m-7".
        thumbnail.target = href.mid(1).toStdString();
        thumbnail.picture = readLastImage(u"thumb", "a link holds one thumbnail");
        return thumbnail;
    }

    // The next element, an img of the class, as the last content of its parent; consumes the
    // parent's end tag.
    int readLastImage(QStringView cls, const char *otherwise)
    {
        expectStart(u"img");
        if (attribute("class") != cls)
            fail(otherwise);
        expectAttributes({QStringLiteral("class"), QStringLiteral("src"), QStringLiteral("alt")});
        const auto picture = pictureOf(attribute("src"));
        // The reader reports "<img/>" as a start and an end. This first end tag is the picture's
        // own, the second one its parent's.
        if (nextStartOrEnd() != QXmlStreamReader::EndElement)
            fail("img holds content");
        if (nextStartOrEnd() != QXmlStreamReader::EndElement)
            fail(otherwise);
        return picture;
    }

    // A "media:" source: the picture the service handed over for it, once however often the
    // document shows it, or no picture when it handed none. Any other source is refused: the
    // format has none, and nothing is ever fetched or decoded from the document itself.
    int pictureOf(const QString &source)
    {
        if (!source.startsWith(QStringLiteral("media:")))
            fail("a picture source other than the report's own pictures");
        const auto reference = source.mid(6).toStdString();
        // The index found the first time is reused, so a thumbnail and a full-size picture of the
        // same reference share one entry.
        if (const auto known = m_pictureIndex.find(reference); known != m_pictureIndex.end())
            return known->second;
        const auto given = m_pictures.find(reference);
        // The index -1 stands for "no picture" and is not an error; whoever draws the document
        // must test for it before indexing.
        if (given == m_pictures.end())
            return -1;
        // The format is judged by the bytes, and only for pictures the document names. One that
        // was handed over but never shown is neither checked nor added.
        const auto format = pictureFormatOf(given->second);
        if (format == PictureFormat::None)
            fail("a picture in a format media cannot have");
        m_document.pictures.push_back({format, given->second});
        const int index = static_cast<int>(m_document.pictures.size() - 1);
        m_pictureIndex.emplace(reference, index);
        return index;
    }

    // The pattern is anchored at both ends, so the style must be this one declaration and nothing
    // else. "margin-left: 12.5pt;" gives 12.5, while a negative number, another unit or a second
    // declaration gives no value.
    static std::optional<double> points(const QString &style, const QString &property)
    {
        const QRegularExpression pattern(QStringLiteral(R"(^\s*%1\s*:\s*([0-9]{1,5}(?:\.[0-9]+)?)pt\s*;?\s*$)").arg(property));
        const auto match = pattern.match(style);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toDouble();
    }

    ReportRecord readRecord(int depth)
    {
        // Checked before anything of the record is read. Depths 0 to 63 pass, which makes 64
        // levels, and the recursion below goes no deeper.
        if (depth >= kMaxRecordDepth)
            fail("records nested too deeply");
        expectAttributes({QStringLiteral("class"), QStringLiteral("style")});
        ReportRecord record;
        const auto margin = points(attribute("style"), QStringLiteral("margin-left"));
        // Zero and 5000 are both accepted. The title size below has inclusive bounds too, from 1
        // to 72.
        if (!margin || *margin > 5000)
            fail("a record without its left margin");
        record.marginLeft = *margin;
        expectStart(u"div");
        expectAttributes({QStringLiteral("class"), QStringLiteral("style")});
        const auto size = points(attribute("style"), QStringLiteral("font-size"));
        if (attribute("class") != QStringLiteral("rtitle") || !size || *size < 1 || *size > 72)
            fail("a record without its title");
        record.titleSize = *size;
        record.title = readText();
        while (nextStartOrEnd() == QXmlStreamReader::StartElement) {
            // The class is compared as a whole string, so "field imgfield" is known but "imgfield
            // field" is refused. Fields and child records go into separate lists, and the order
            // between a field and a record is not kept.
            const auto cls = attribute("class");
            if (m_xml.name() != QStringLiteral("div"))
                fail("a record holds fields and records only");
            if (cls == QStringLiteral("record"))
                record.children.push_back(readRecord(depth + 1));
            else if (cls == QStringLiteral("field") || cls == QStringLiteral("field imgfield"))
                record.fields.push_back(readField(cls == QStringLiteral("field imgfield")));
            else
                fail("a division of an unknown class in a record");
        }
        return record;
    }

    // <div class="field">: a note, or a label and a value, or a label and a thumbnail link.
    RecordField readField(bool picture)
    {
        expectAttributes({QStringLiteral("class")});
        RecordField field;
        expectStart(u"span");
        expectAttributes({QStringLiteral("class")});
        const auto spanClass = attribute("class");
        if (spanClass == QStringLiteral("note")) {
            field.kind = RecordField::Kind::Note;
            field.value = readText();
            // readText() has consumed the span's end tag, so the next tag must close the field
            // itself. A note in a picture field is refused as well.
            if (picture || nextStartOrEnd() != QXmlStreamReader::EndElement)
                fail("a note line holds its note only");
            return field;
        }
        if (spanClass != QStringLiteral("flabel"))
            fail("a field without its label");
        field.label = readText();
        if (picture) {
            field.kind = RecordField::Kind::Picture;
            expectStart(u"a");
            field.thumbnail = readThumbnailLink();
            if (nextStartOrEnd() != QXmlStreamReader::EndElement)
                fail("a picture field holds one thumbnail");
            return field;
        }
        field.kind = RecordField::Kind::Text;
        // The value is the bare text between the label's span and the end of the field: '<span
        // class="flabel">City</span> Oslo' gives the label "City" and the value "Oslo", without
        // the blank between them.
        field.value = readTextAnd([this] { fail("markup inside a field's value"); }, true);
        return field;
    }

    // <div class="gallery"><h2 id="…">caption</h2><img class="full" src="…"/></div>
    GalleryPage readGallery()
    {
        GalleryPage page;
        expectStart(u"h2");
        expectAttributes({QStringLiteral("id")});
        const auto id = attribute("id");
        if (!isAnchorName(id))
            fail("a gallery page without its anchor");
        page.id = id.toStdString();
        page.caption = readText();
        // The picture must be the last thing on the page: this call also consumes the end tag of
        // the gallery division.
        page.picture = readLastImage(u"full", "a gallery page holds its caption and full-size picture only");
        return page;
    }

    QXmlStreamReader m_xml;
    const std::unordered_map<std::string, std::string_view> &m_pictures;
    ReportDocument m_document;
    // Maps a reference to its position in m_document.pictures. Positions stay valid because
    // pictures are only ever appended.
    std::unordered_map<std::string, int> m_pictureIndex;
};

// substr() shortens its count to what is there, so bytes shorter than the prefix compare unequal
// instead of failing.
bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

// Looks at the leading signature only; a damaged picture with a proper start still gets its
// format.
PictureFormat pictureFormatOf(std::string_view bytes)
{
    using namespace std::string_view_literals;
    if (startsWith(bytes, "\xFF\xD8\xFF"sv))
        return PictureFormat::Jpeg;
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n"sv))
        return PictureFormat::Png;
    if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv))
        return PictureFormat::Gif;
    // Other kinds of file start with "RIFF" too, so the tag at bytes 8 to 11 decides. The size is
    // tested first because substr() throws when its start lies past the end.
    if (startsWith(bytes, "RIFF"sv) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP"sv)
        return PictureFormat::Webp;
    // Two letters are easily met by chance, so a minimum length is asked for as well.
    if (startsWith(bytes, "BM"sv) && bytes.size() > 14)
        return PictureFormat::Bmp;
    return PictureFormat::None;
}

RendererInput RendererInput::split(std::string_view input)
{
    RendererInput result;
    // XML cannot contain a NUL character, so the first one surely ends the document. Without one,
    // the whole input is the document and there are no pictures.
    const auto end = input.find('\0');
    result.document = input.substr(0, end);
    if (end == std::string_view::npos)
        return result;
    auto rest = input.substr(end + 1);
    while (!rest.empty()) {
        const auto referenceEnd = rest.find('\n');
        const auto sizeEnd = referenceEnd == std::string_view::npos ? referenceEnd : rest.find('\n', referenceEnd + 1);
        // Each entry is a reference, a line feed, the size in decimal, a line feed and the bytes.
        // At most 12 digits are accepted, which keeps the sum below from overflowing a 64-bit
        // size.
        if (sizeEnd == std::string_view::npos || referenceEnd == 0 || sizeEnd - referenceEnd - 1 > 12)
            throw ReportFormatError("a malformed picture list");
        std::size_t size = 0;
        for (const char c : rest.substr(referenceEnd + 1, sizeEnd - referenceEnd - 1)) {
            if (c < '0' || c > '9')
                throw ReportFormatError("a malformed picture list");
            size = size * 10 + static_cast<std::size_t>(c - '0');
        }
        // sizeEnd lies inside rest, so the subtraction cannot wrap. Adding the untrusted size to a
        // position instead could.
        if (size > rest.size() - sizeEnd - 1)
            throw ReportFormatError("a picture list cut short");
        // The size alone tells where the bytes end, so they may hold line feeds and NULs. If a
        // reference comes twice, emplace() keeps the first.
        result.pictures.emplace(std::string(rest.substr(0, referenceEnd)), rest.substr(sizeEnd + 1, size));
        // For "7\n3\nabc" the line feeds are at 1 and 3, the bytes start at 4, and 3 + 1 + 3 = 7
        // characters are removed, which leaves nothing.
        rest.remove_prefix(sizeEnd + 1 + size);
    }
    return result;
}

// The counterpart of split(). A reference must be non-empty and free of line feeds, and the
// document free of NULs, or split() would cut in the wrong place.
std::string RendererInput::join(std::string_view document,
                                const std::vector<std::pair<std::string, std::string_view>> &pictures)
{
    std::size_t size = document.size() + 1;
    // The 24 leaves room for two line feeds and the up to 20 digits of a 64-bit size. It only
    // serves the reservation: a picture adds no padding to the input.
    for (const auto &[reference, bytes] : pictures)
        size += reference.size() + bytes.size() + 24;
    std::string input;
    input.reserve(size);
    input += document;
    if (pictures.empty())
        return input;
    input += '\0';
    for (const auto &[reference, bytes] : pictures) {
        input += reference;
        input += '\n';
        input += std::to_string(bytes.size());
        input += '\n';
        input += bytes;
    }
    return input;
}

ReportDocument ReportDocument::parse(std::string_view xhtml, const std::unordered_map<std::string, std::string_view> &pictures)
{
    return Parser(xhtml, pictures).run();
}

} // namespace tabulon::report
