#pragma once

// Sheet reports written as the application writes them: the fixed frame and style sheet, the flat
// table, the nested records and the gallery, each piece of markup exactly as the report format
// has it. Tests and benchmarks of the report renderer build their documents here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tabulon::test::report {

// The format's escape: & < > " ' / become entities, everything else stays.
inline std::string esc(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '/': out += "&#47;"; break;
        default: out += c;
        }
    }
    return out;
}

// The whole document around a body: A4 landscape for the flat table, A4 for the records.
inline std::string htmlDocument(const std::string &body, bool landscape)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE html>\n"
                       "<html><head><meta charset=\"UTF-8\"/><style>\n"
                       "@page { size: ";
    text += landscape ? "A4 landscape" : "A4";
    text += "; margin: 1.5cm; }\n"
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
    text += body;
    text += "\n</body></html>";
    return text;
}

struct GalleryEntry {
    std::string caption;
    std::string media; // "_media_<id>"
    std::string id;    // "g<n>"
};

// A document under construction: its body and the pictures met, numbered from g0.
struct ReportBuilder {
    std::string body;
    std::vector<GalleryEntry> gallery;

    void title(const std::string &label) { body += "<h1>" + esc(label) + "</h1>"; }
    void note(const std::string &text) { body += "<p class=\"note\">" + esc(text) + "</p>"; }

    std::string thumbnailLink(const std::string &id, const std::string &media) const
    {
        return "<a href=\"#" + id + "\"><img class=\"thumb\" src=\"media:" + esc(media) + "\"/></a>";
    }
    std::string nextPicture(const std::string &caption, const std::string &media)
    {
        const auto id = "g" + std::to_string(gallery.size());
        gallery.push_back({caption, media, id});
        return id;
    }

    void appendGallery()
    {
        for (const auto &entry : gallery)
            body += "<div class=\"gallery\"><h2 id=\"" + entry.id + "\">" + esc(entry.caption) +
                    "</h2><img class=\"full\" src=\"media:" + esc(entry.media) + "\"/></div>";
    }
};

// What the service hands the renderer: the document, then, when it names pictures, a NUL byte
// and each picture as "<media reference>\n<byte count>\n<bytes>".
inline std::string rendererInput(const std::string &document, const std::map<std::string, std::string> &pictures)
{
    std::string input = document;
    if (pictures.empty())
        return input;
    input += '\0';
    for (const auto &[media, bytes] : pictures)
        input += media + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
    return input;
}

// A flat table: the headings, then rows whose cells are texts, or picture references in the
// image columns.
struct FlatTable {
    std::string label;
    std::vector<std::string> headings;
    std::vector<bool> imageColumns; // by column; missing: not an image column
    std::vector<std::vector<std::string>> rows;
};

inline std::string flatTableReport(const FlatTable &table, const std::string &noDataText = "This sheet has no data.")
{
    ReportBuilder report;
    report.title(table.label);
    if (table.rows.empty()) {
        report.note(noDataText);
        return htmlDocument(report.body, true);
    }
    report.body += "<table><tr>";
    for (const auto &heading : table.headings)
        report.body += "<th>" + esc(heading) + "</th>";
    report.body += "</tr>";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        report.body += r % 2 ? "<tr class=\"odd\">" : "<tr>";
        for (std::size_t c = 0; c < table.headings.size(); ++c) {
            const auto &text = c < table.rows[r].size() ? table.rows[r][c] : std::string();
            const bool image = c < table.imageColumns.size() && table.imageColumns[c];
            report.body += image ? "<td class=\"imgcell\">" : "<td>";
            if (!image)
                report.body += esc(text);
            else if (!text.empty())
                report.body += report.thumbnailLink(
                    report.nextPicture(table.headings[c] + " \xC2\xB7 #" + std::to_string(r + 1), text), text);
            report.body += "</td>";
        }
        report.body += "</tr>";
    }
    report.body += "</table>";
    report.appendGallery();
    return htmlDocument(report.body, true);
}

struct Field {
    std::string label; // empty: a note line
    std::string value;
    std::string image; // a picture field's media reference
};

struct Node {
    std::string title;
    std::vector<Field> fields;
    std::vector<Node> children;
};

inline void renderNodeHtml(const Node &node, int depth, ReportBuilder &report)
{
    report.body += "<div class=\"record\" style=\"margin-left:" + std::to_string(24 * depth) +
                   "pt;\"><div class=\"rtitle\" style=\"font-size:" + (depth == 0 ? "12" : "10") + "pt;\">" +
                   esc(node.title) + "</div>";
    for (const auto &field : node.fields) {
        if (field.label.empty()) {
            report.body += "<div class=\"field\"><span class=\"note\">" + esc(field.value) + "</span></div>";
        } else if (field.image.empty()) {
            report.body += "<div class=\"field\"><span class=\"flabel\">" + esc(field.label) + ": </span>" +
                           esc(field.value) + "</div>";
        } else {
            const auto id = report.nextPicture(node.title + " \xC2\xB7 " + field.label, field.image);
            report.body += "<div class=\"field imgfield\"><span class=\"flabel\">" + esc(field.label) + ":</span>" +
                           report.thumbnailLink(id, field.image) + "</div>";
        }
    }
    for (const auto &child : node.children)
        renderNodeHtml(child, depth + 1, report);
    report.body += "</div>";
}

inline std::string relatedRecordsReport(const std::string &label, const std::vector<Node> &nodes,
                                        const std::string &noDataText = "This sheet has no data.")
{
    ReportBuilder report;
    report.title(label);
    if (nodes.empty()) {
        report.note(noDataText);
        return htmlDocument(report.body, false);
    }
    for (const auto &node : nodes)
        renderNodeHtml(node, 0, report);
    report.appendGallery();
    return htmlDocument(report.body, false);
}

// Texts of a sheet as people fill them: names, places and words in several scripts, numbers,
// dates, and now and then a longer remark, from a seed.
class SampleTexts {
public:
    explicit SampleTexts(std::uint32_t seed) : m_state(seed * 2654435761u + 1) {}

    std::string words(int most)
    {
        static const char *const kWords[] = {"apple", "Berlin", "caf\xC3\xA9", "Z\xC3\xBCrich", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                                             "na\xC3\xAFve", "stra\xC3\x9F" "e", "r\xC3\xA9sum\xC3\xA9", "quick", "brown",
                                             "fox", "jumps", "over", "the", "lazy", "dog", "42", "3.14", "2024-05-01",
                                             "\xC5\x92uvre", "order", "shelf", "north", "delivered"};
        const int count = 1 + static_cast<int>(next() % static_cast<std::uint32_t>(most));
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            text += kWords[next() % (sizeof kWords / sizeof *kWords)];
        }
        return text;
    }
    std::uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    std::uint32_t m_state;
};

// A sheet of rows × columns as people fill one: an identifier, short values, a longer remark.
inline FlatTable sampleTable(int rows, int columns, std::uint32_t seed = 1)
{
    SampleTexts texts(seed);
    FlatTable table;
    table.label = "Stock & shelves / 2024";
    for (int c = 0; c < columns; ++c)
        table.headings.push_back(c == 0 ? "ID" : "Column " + std::to_string(c));
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            if (c == 0)
                row.push_back("ID-" + std::to_string(100000 + r));
            else
                row.push_back(texts.words(c == 3 ? 8 : 3));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Top records, each with fields and a few nested records of its own, two levels down.
inline std::vector<Node> sampleRecords(int top, std::uint32_t seed = 2)
{
    SampleTexts texts(seed);
    const auto fields = [&texts] {
        std::vector<Field> list;
        const char *const labels[] = {"Name", "E-mail address", "City", "Notes", "Amount"};
        const int count = 2 + static_cast<int>(texts.next() % 4);
        for (int f = 0; f < count; ++f)
            list.push_back({labels[f], texts.words(f == 3 ? 20 : 3), {}});
        return list;
    };
    std::vector<Node> nodes;
    for (int t = 0; t < top; ++t) {
        Node node{"Customers: customer " + std::to_string(t), fields(), {}};
        const int orders = static_cast<int>(texts.next() % 4);
        for (int o = 0; o < orders; ++o) {
            Node order{"Orders: order " + std::to_string(t) + "-" + std::to_string(o), fields(), {}};
            for (int l = 0; l < 2; ++l)
                order.children.push_back(
                    {"Lines: line " + std::to_string(l), {{"Product", texts.words(2), {}}, {{}, "(already listed above)", {}}}, {}});
            node.children.push_back(std::move(order));
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

} // namespace tabulon::test::report
