#pragma once

// The report document that the service renders into a PDF: a fixed XHTML frame with an inline
// style sheet around a body of markup that has no line breaks of its own. The flat table and the
// related-records report of the PDF page are both written with these pieces, so the markup here is
// the contract with the service's renderer: change nothing in it without changing the renderer.
//
// Pictures are numbered by a counter that the report owns and resets before it writes anything:
// a picture's thumbnail links to "#g<number>", the anchor of its full-size page in the gallery
// written after the report's content.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tabulon {

// One picture shown full size on a page of its own at the end of the document.
struct GalleryEntry {
    // The caption of the picture's page, unescaped.
    QString caption{};
    // The media reference held in the cell ("_media_" and the service's identifier).
    QString media{};
    // The anchor: "g" and the picture's number.
    QString id{};

    bool operator==(const GalleryEntry &) const = default;
};

// One line of a record.
struct Field {
    // Empty for a note line.
    QString label{};
    // The text after the label, or the note's text.
    QString value{};
    // The media reference of a picture field; none for any other field.
    std::optional<QString> image{};
};

// One record of the related-records report with the records nested beneath it.
struct Node {
    QString title{};
    QList<Field> fields{};
    QList<Node> children{};
};

class PdfDocument {
public:
    PdfDocument() = delete;

    // The text with & < > " ' / written as entities (&amp; &lt; &gt; &quot; &#39; &#47;); every
    // other character, line feeds included, is kept.
    static QString esc(QStringView text);
    // esc(text) appended to the buffer.
    static void appendEscaped(QString &buffer, QStringView text);

    // The whole document: the frame's lines (LF only) with the page size "A4 landscape" or "A4",
    // the body, a line feed and "</body></html>" without a final line feed.
    static QString htmlDocument(const QString &body, bool landscape);

    // "<h1>", the escaped title, "</h1>".
    static void appendTitle(QString &buffer, QStringView title);
    // The note of a report without rows: the escaped text in an italic paragraph.
    static void appendNote(QString &buffer, QStringView text);
    // The link of a thumbnail to its gallery page: `id` as it is, `media` escaped.
    static void appendThumbnailLink(QString &buffer, QStringView id, QStringView media);
    // The next picture's anchor ("g" and the counter), the counter raised by one.
    static QString nextPictureId(int &galleryCounter);

    // One gallery page per entry, in order.
    static void appendGallery(QString &buffer, const QList<GalleryEntry> &gallery);
    // The record at `depth` (0 for a report's top rows) with every record beneath it. Each
    // picture field takes the next number from `galleryCounter` and adds its gallery entry.
    static void renderNodeHtml(const Node &node, int depth, QString &buffer, QList<GalleryEntry> &gallery,
                               int &galleryCounter);
};

} // namespace tabulon
