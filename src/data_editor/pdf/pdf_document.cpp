/*
 * Writes a report's XHTML as pieces of markup appended to one caller-owned buffer, then wraps the
 * finished body in the fixed frame. Titles, labels, values and media references pass through
 * appendEscaped on the way, while picture ids and the body handed to htmlDocument go in as they
 * are. Rendering a record collects gallery entries and advances the caller's counter, so
 * appendGallery has to run after the last record, with the same list, for the thumbnail links to
 * find their anchors.
 */
#include "data_editor/pdf/pdf_document.h"

#include <iterator>

namespace tabulon {

namespace {

// The frame's lines before the page size and after it, up to the body.
constexpr char16_t kHead[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             u"<!DOCTYPE html>\n"
                             u"<html><head><meta charset=\"UTF-8\"/><style>\n"
                             u"@page { size: ";
// Starts with the semicolon that ends the size declaration left open by kHead, so the page size
// must be written between the two.
constexpr char16_t kStyles[] =
    u"; margin: 1.5cm; }\n"
    u"body { font-family: Helvetica, sans-serif; font-size: 9pt; color: #000000; }\n"
    u"h1 { font-size: 18pt; margin: 0 0 8pt 0; }\n"
    u"table { border-collapse: collapse; width: 100%; }\n"
    u"th, td { border: 0.5pt solid #bdbdbd; padding: 3pt 4pt; vertical-align: middle; text-align: left; }\n"
    u"th { background-color: #455a64; color: #ffffff; font-weight: bold; }\n"
    u"tr.odd td { background-color: #f5f5f5; }\n"
    u"a { display: inline-block; vertical-align: middle; }\n"
    u"td.imgcell { text-align: center; }\n"
    u"img.thumb { height: 48pt; vertical-align: middle; }\n"
    u".record { margin-top: 5pt; padding-top: 5pt; border-top: 0.5pt solid #d0d0d0; }\n"
    u".rtitle { font-weight: bold; color: #37474f; }\n"
    u".field { margin-left: 12pt; padding: 2pt 0; }\n"
    u".flabel { display: inline-block; width: 110pt; vertical-align: middle; font-weight: bold; color: #616161; }\n"
    u".note { font-style: italic; color: #757575; }\n"
    u".gallery { page-break-before: always; }\n"
    u".gallery h2 { font-size: 14pt; }\n"
    u"img.full { max-height: 460pt; max-width: 100%; }\n"
    u"</style></head><body>\n";

// Measures the text up to its terminating null and copies nothing, so the argument must outlive
// the view; string literals do.
QStringView view(const char16_t *text)
{
    return QStringView(text);
}

} // namespace

void PdfDocument::appendEscaped(QString &buffer, QStringView text)
{
    // Start of the run not yet copied. For "a<b", the match at 1 appends "a" and "&lt;" and moves
    // this to 2; the tail "b" follows after the loop.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t *entity = nullptr;
        switch (c) {
        case u'&':
            entity = u"&amp;";
            break;
        case u'<':
            entity = u"&lt;";
            break;
        case u'>':
            entity = u"&gt;";
            break;
        case u'"':
            entity = u"&quot;";
            break;
        case u'\'':
            entity = u"&#39;";
            break;
        case u'/':
            entity = u"&#47;";
            break;
        default:
            // Continues the for loop, leaving an ordinary character in the pending run to be
            // copied in bulk.
            continue;
        }
        buffer.append(text.mid(start, i - start));
        buffer.append(view(entity));
        start = i + 1;
    }
    // Copies the whole text when nothing needed escaping, and nothing when the last character was
    // replaced.
    buffer.append(text.mid(start));
}

QString PdfDocument::esc(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    appendEscaped(escaped, text);
    return escaped;
}

QString PdfDocument::htmlDocument(const QString &body, bool landscape)
{
    const QStringView size = landscape ? view(u"A4 landscape") : view(u"A4");
    QString document;
    // The spare 32 covers the longer page size (12 characters) and the closing tags with their
    // line feed (15).
    document.reserve(std::size(kHead) + std::size(kStyles) + body.size() + 32);
    document.append(view(kHead));
    document.append(size);
    document.append(view(kStyles));
    document.append(body);
    document.append(view(u"\n</body></html>"));
    return document;
}

void PdfDocument::appendTitle(QString &buffer, QStringView title)
{
    buffer.append(view(u"<h1>"));
    appendEscaped(buffer, title);
    buffer.append(view(u"</h1>"));
}

void PdfDocument::appendNote(QString &buffer, QStringView text)
{
    buffer.append(view(u"<p class=\"note\">"));
    appendEscaped(buffer, text);
    buffer.append(view(u"</p>"));
}

void PdfDocument::appendThumbnailLink(QString &buffer, QStringView id, QStringView media)
{
    buffer.append(view(u"<a href=\"#"));
    // Written unescaped, which holds for ids from nextPictureId: "g" and digits.
    buffer.append(id);
    buffer.append(view(u"\"><img class=\"thumb\" src=\"media:"));
    appendEscaped(buffer, media);
    buffer.append(view(u"\"/></a>"));
}

QString PdfDocument::nextPictureId(int &galleryCounter)
{
    return QStringLiteral("g") + QString::number(galleryCounter++);
}

void PdfDocument::appendGallery(QString &buffer, const QList<GalleryEntry> &gallery)
{
    for (const GalleryEntry &entry : gallery) {
        buffer.append(view(u"<div class=\"gallery\"><h2 id=\""));
        buffer.append(entry.id);
        buffer.append(view(u"\">"));
        appendEscaped(buffer, entry.caption);
        buffer.append(view(u"</h2><img class=\"full\" src=\"media:"));
        appendEscaped(buffer, entry.media);
        buffer.append(view(u"\"/></div>"));
    }
}

void PdfDocument::renderNodeHtml(const Node &node, int depth, QString &buffer, QList<GalleryEntry> &gallery,
                                 int &galleryCounter)
{
    buffer.append(view(u"<div class=\"record\" style=\"margin-left:"));
    // A child's div lies inside its parent's, so margins add up: a record at depth 2 has 48pt of
    // its own on top of the 24pt of depth 1.
    buffer.append(QString::number(24 * depth));
    buffer.append(view(u"pt;\"><div class=\"rtitle\" style=\"font-size:"));
    buffer.append(depth == 0 ? view(u"12") : view(u"10"));
    buffer.append(view(u"pt;\">"));
    appendEscaped(buffer, node.title);
    buffer.append(view(u"</div>"));
    for (const Field &field : node.fields) {
        // Tested before the image, so a field without a label is written as a note even if it
        // carries a picture.
        if (field.label.isEmpty()) {
            buffer.append(view(u"<div class=\"field\"><span class=\"note\">"));
            appendEscaped(buffer, field.value);
            buffer.append(view(u"</span></div>"));
        } else if (!field.image) {
            buffer.append(view(u"<div class=\"field\"><span class=\"flabel\">"));
            appendEscaped(buffer, field.label);
            buffer.append(view(u": </span>"));
            appendEscaped(buffer, field.value);
            buffer.append(view(u"</div>"));
        } else {
            // Taken once and used for both the gallery entry and the link, which keeps the two
            // matched.
            const QString id = nextPictureId(galleryCounter);
            // The caption stays raw here because appendGallery escapes it; escaping it twice would
            // show entities in the text.
            gallery.append(GalleryEntry{node.title + QStringLiteral(" \u00B7 ") + field.label, *field.image, id});
            buffer.append(view(u"<div class=\"field imgfield\"><span class=\"flabel\">"));
            appendEscaped(buffer, field.label);
            buffer.append(view(u":</span>"));
            appendThumbnailLink(buffer, id, *field.image);
            buffer.append(view(u"</div>"));
        }
    }
    // Children come after all the record's own fields, so picture numbers follow the order in
    // which thumbnails appear.
    for (const Node &child : node.children)
        renderNodeHtml(child, depth + 1, buffer, gallery, galleryCounter);
    buffer.append(view(u"</div>"));
}

} // namespace tabulon
