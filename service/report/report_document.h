#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tabulon::report {

// The document is not a sheet report of the application's fixed format; the message says where
// and why, without the document's content.
class ReportFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture the document names: its bytes as the service put them in (a data: URL), decoded from
// base64. A source the service left unresolved (another spreadsheet's media) has no picture.
struct EmbeddedPicture {
    std::string mimeType;
    std::string bytes;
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
    std::string text; // white space collapsed, as the reader sees it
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

    // Throws ReportFormatError. Reads nothing but the text given.
    static ReportDocument parse(std::string_view xhtml);
};

} // namespace tabulon::report
