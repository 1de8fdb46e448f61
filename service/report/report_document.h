#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tabulon::report {

// The document is not a sheet report of the application's fixed format; the message says where
// and why, without the document's content.
class ReportFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The picture formats media can have, told by their first bytes; None for anything else.
enum class PictureFormat { None, Jpeg, Png, Gif, Webp, Bmp };
PictureFormat pictureFormatOf(std::string_view bytes);

// A picture the document names: the bytes of a media of the spreadsheet, handed over by the
// service apart from the document, in one of the media formats. A media the service did not hand
// over (another spreadsheet's, or not a picture) has no picture.
struct EmbeddedPicture {
    PictureFormat format = PictureFormat::None;
    std::string_view bytes; // into the renderer's input, which outlives the document
};

// What the renderer reads: the document, then, when it names pictures, a NUL byte and each
// picture as "<media reference>\n<byte count>\n<bytes>" (the reference as the document writes
// it after "media:", e.g. "_media_12"). Each picture travels once, however often it is shown.
struct RendererInput {
    std::string_view document;
    std::unordered_map<std::string, std::string_view> pictures;

    // Throws ReportFormatError on a malformed picture list. The views point into `input`.
    static RendererInput split(std::string_view input);
    // The input for a document and its pictures (reference → bytes).
    static std::string join(std::string_view document,
                            const std::vector<std::pair<std::string, std::string_view>> &pictures);
};

// A thumbnail link: the picture shown (index into ReportDocument::pictures, -1 when it could not
// be had) and the gallery anchor it leads to.
struct Thumbnail {
    int picture = -1;
    std::string target;
};

struct ReportTitle {
    std::string text;
};

struct ReportNote {
    std::string text;
};

struct TableCell {
    std::string text; // runs of blanks collapsed, line feeds kept
    bool imageCell = false;
    bool hasThumbnail = false;
    Thumbnail thumbnail;
};

struct TableRow {
    bool shaded = false;
    std::vector<TableCell> cells;
};

struct ReportTable {
    std::vector<std::string> headings;
    std::vector<TableRow> rows;
};

struct RecordField {
    enum class Kind { Note, Text, Picture };
    Kind kind = Kind::Text;
    std::string label;
    std::string value;
    Thumbnail thumbnail;
};

struct ReportRecord {
    double marginLeft = 0; // points, from the record's own style
    double titleSize = 12; // points
    std::string title;
    std::vector<RecordField> fields;
    std::vector<ReportRecord> children;
};

struct GalleryPage {
    std::string id;
    std::string caption;
    int picture = -1;
};

using ReportBlock = std::variant<ReportTitle, ReportNote, ReportTable, ReportRecord, GalleryPage>;

// A sheet report as the application writes it: a frame with a fixed style sheet (of which only the
// page size varies), then a title, a flat table or nested records, and a gallery of full-size
// pictures, or a note when there is no row. Read with a real XML parser; anything outside the
// format (another element, attribute, URL scheme, a document type with declarations) is refused.
struct ReportDocument {
    bool landscape = false;
    std::vector<ReportBlock> blocks;
    std::vector<EmbeddedPicture> pictures;

    // Throws ReportFormatError. Reads nothing but the text given; "media:" sources take their
    // bytes from the pictures given, and a picture in a format other than the media formats is
    // refused.
    static ReportDocument parse(std::string_view xhtml,
                                const std::unordered_map<std::string, std::string_view> &pictures = {});
};

} // namespace tabulon::report
