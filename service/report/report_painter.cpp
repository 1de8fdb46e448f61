#include "report_painter.h"

#include "report_document.h"
#include "report_pictures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace tabulon::report {

namespace {

// The format's fixed values, in points.
constexpr double kA4Short = 595.2756;
constexpr double kA4Long = 841.8898;
constexpr double kMargin = 42.5197; // 1.5 cm
// The page body's own margin of 8 CSS pixels, at its left and right on every page and above the
// first page's content.
constexpr double kBodyMargin = 6;
constexpr double kBorder = 0.5;
constexpr double kCellPadX = 4;
constexpr double kCellPadY = 3;
constexpr double kThumbHeight = 48;
constexpr double kGalleryMaxHeight = 460;
constexpr double kTitleMarginBottom = 8;
constexpr double kRecordGap = 5; // margin-top, then padding-top under the rule
constexpr double kFieldIndent = 12;
constexpr double kFieldPadY = 2;
constexpr double kLabelWidth = 110;
// A record nested so deep that its margins leave no room still gets this much width.
constexpr double kMinRecordWidth = 120;
const char *const kFamilies = "Helvetica,sans-serif";

struct Colour {
    double r, g, b;
};

constexpr Colour rgb(unsigned value)
{
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

const Colour kBlack = rgb(0x000000);
const Colour kWhite = rgb(0xFFFFFF);
const Colour kHeadingBackground = rgb(0x455a64);
const Colour kShaded = rgb(0xf5f5f5);
const Colour kCellBorder = rgb(0xbdbdbd);
const Colour kRecordRule = rgb(0xd0d0d0);
const Colour kRecordTitle = rgb(0x37474f);
const Colour kLabel = rgb(0x616161);
const Colour kNote = rgb(0x757575);

double fromPango(int units)
{
    return static_cast<double>(units) / PANGO_SCALE;
}

struct Extent {
    double width = 0;
    double height = 0;
};

// One text style: its own pango layout, reused for every text of that style.
class TextStyle {
public:
    TextStyle(PangoContext *context, double size, PangoWeight weight, PangoStyle slant, Colour colour)
        : m_layout(pango_layout_new(context)), m_colour(colour)
    {
        auto *font = pango_font_description_new();
        pango_font_description_set_family(font, kFamilies);
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_font_description_set_weight(font, weight);
        pango_font_description_set_style(font, slant);
        pango_layout_set_font_description(m_layout, font);
        pango_font_description_free(font);
        pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(m_layout, "x", -1);
        PangoRectangle ink;
        pango_layout_get_extents(m_layout, &ink, nullptr);
        m_xHeight = fromPango(ink.height);
        m_ascent = fromPango(pango_layout_get_baseline(m_layout));
        m_lineHeight = extent().height;
    }
    ~TextStyle() { g_object_unref(m_layout); }
    TextStyle(const TextStyle &) = delete;
    TextStyle &operator=(const TextStyle &) = delete;

    // The layout holding the text, wrapped at the width (none: one line per paragraph), its first
    // line indented.
    PangoLayout *layout(std::string_view text, double width = -1, double indent = 0)
    {
        pango_layout_set_text(m_layout, text.data(), static_cast<int>(text.size()));
        pango_layout_set_width(m_layout, width > 0 ? pango_units_from_double(width) : -1);
        pango_layout_set_indent(m_layout, pango_units_from_double(indent));
        return m_layout;
    }

    Extent extent() const
    {
        int width = 0, height = 0;
        pango_layout_get_size(m_layout, &width, &height);
        return {fromPango(width), fromPango(height)};
    }

    // The widest piece of the laid-out text (one line, unwrapped) between two break
    // opportunities, blanks at a piece's end not counted: its width when every break is taken.
    // Read from the shaped line, so the text is not shaped again.
    double narrowest() const
    {
        int count = 0;
        const PangoLogAttr *attrs = pango_layout_get_log_attrs_readonly(m_layout, &count);
        double widest = 0;
        double pieceStart = 0;
        double inkEnd = 0; // the end of the piece's last character that is not a blank
        auto *iter = pango_layout_get_iter(m_layout);
        for (int i = 0; i < count - 1; ++i) {
            PangoRectangle box;
            pango_layout_iter_get_char_extents(iter, &box);
            if (i > 0 && attrs[i].is_line_break) {
                widest = std::max(widest, inkEnd - pieceStart);
                pieceStart = fromPango(box.x);
            }
            if (!attrs[i].is_white)
                inkEnd = fromPango(box.x + box.width);
            if (!pango_layout_iter_next_char(iter))
                break;
        }
        pango_layout_iter_free(iter);
        return std::max(widest, inkEnd - pieceStart);
    }

    double lineHeight() const { return m_lineHeight; }
    double ascent() const { return m_ascent; }
    double xHeight() const { return m_xHeight; }
    const Colour &colour() const { return m_colour; }

private:
    PangoLayout *m_layout;
    Colour m_colour;
    double m_lineHeight = 0;
    double m_ascent = 0;
    double m_xHeight = 0;
};

// A line of text that holds boxes aligned by their middle (the field's label, a thumbnail link):
// each box's middle sits half an x-height above the baseline, and the line grows to hold them.
struct MiddleAlignedLine {
    double above = 0; // from the line's top to the baseline
    double below = 0;

    MiddleAlignedLine(const TextStyle &text, std::initializer_list<double> boxHeights)
        : above(text.ascent()), below(text.lineHeight() - text.ascent())
    {
        const double middle = text.xHeight() / 2;
        for (const double height : boxHeights) {
            above = std::max(above, middle + height / 2);
            below = std::max(below, height / 2 - middle);
        }
    }
    double height() const { return above + below; }
    // The top of a box of that height, from the line's top.
    double boxTop(const TextStyle &text, double boxHeight) const
    {
        return above - text.xHeight() / 2 - boxHeight / 2;
    }
};

void setColour(cairo_t *cr, const Colour &colour)
{
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

bool hasBreakOpportunity(std::string_view text)
{
    for (const unsigned char c : text)
        if (c == ' ' || c == '-' || c >= 0x80)
            return true;
    return false;
}

// Where a tall block may be cut: the line boundaries of its layouts, relative to its top.
struct LineCuts {
    std::vector<std::pair<double, double>> lines; // top and bottom of each line

    void add(PangoLayout *layout, double top)
    {
        auto *iter = pango_layout_get_iter(layout);
        do {
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(iter, &y0, &y1);
            lines.emplace_back(top + fromPango(y0), top + fromPango(y1));
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }

    // The largest cut at or before limit that crosses no line; limit itself when every line is
    // taller than that.
    double cutAtOrBefore(double limit) const
    {
        double cut = limit;
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto &[top, bottom] : lines)
                if (top < cut - 0.01 && bottom > cut + 0.01) {
                    cut = top;
                    moved = true;
                }
        }
        return cut > 0.5 ? cut : limit;
    }
};

} // namespace

struct ReportPainter::Impl {
    Impl(const ReportDocument &doc, Sink s) : document(doc), sink(std::move(s)) {}
    ~Impl()
    {
        styles.clear();
        titleStyles.clear();
        if (context)
            g_object_unref(context);
        if (fontMap)
            g_object_unref(fontMap);
        if (cr)
            cairo_destroy(cr);
        if (surface)
            cairo_surface_destroy(surface);
    }

    const ReportDocument &document;
    Sink sink;
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = nullptr;
    PangoFontMap *fontMap = nullptr;
    PangoContext *context = nullptr;
    std::unique_ptr<ReportPictures> pictures;

    std::unordered_map<int, std::unique_ptr<TextStyle>> styles;
    std::unordered_map<long, std::unique_ptr<TextStyle>> titleStyles;
    std::set<std::string> anchors;

    double pageWidth = kA4Short;
    double pageHeight = kA4Long;
    double left = kMargin;
    double right = 0;
    double top = kMargin;
    double bottom = 0;
    double y = kMargin;
    // The bottom margin of the block above, which the next block's top margin collapses with;
    // infinite at a page's top, where top margins are dropped after a break.
    double margin = INFINITY;
    bool pageUsed = false;

    enum StyleId { Body, Heading, Title, Caption, Label, Note };

    TextStyle &style(StyleId id)
    {
        struct Look {
            double size;
            PangoWeight weight;
            PangoStyle slant;
            Colour colour;
        };
        static const Look kLooks[] = {
            {9, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, kBlack},  // Body
            {9, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, kWhite},    // Heading
            {18, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, kBlack},   // Title
            {14, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, kBlack},   // Caption
            {9, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, kLabel},    // Label
            {9, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC, kNote},   // Note
        };
        auto &entry = styles[id];
        if (!entry) {
            const auto &look = kLooks[id];
            entry = std::make_unique<TextStyle>(context, look.size, look.weight, look.slant, look.colour);
        }
        return *entry;
    }

    TextStyle &recordTitleStyle(double size)
    {
        auto &entry = titleStyles[std::lround(size * 100)];
        if (!entry)
            entry = std::make_unique<TextStyle>(context, size, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, kRecordTitle);
        return *entry;
    }

    void setUp();
    void check() const
    {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(cairo_status(cr)));
    }

    // Vertical flow.
    void newPage()
    {
        cairo_show_page(cr);
        y = top;
        margin = INFINITY;
        pageUsed = false;
    }
    void blockTop(double marginTop)
    {
        if (margin != INFINITY)
            y += std::max(0.0, marginTop - margin);
        margin = 0;
    }
    void blockEnd(double marginBottom)
    {
        y += marginBottom;
        margin = marginBottom;
        pageUsed = true;
    }
    bool fits(double height) const { return y + height <= bottom + 0.01; }
    // Starts a new page when the height does not fit here but would on a fresh page.
    void keepTogether(double height)
    {
        if (!fits(height) && pageUsed)
            newPage();
    }

    void drawLayout(TextStyle &style, PangoLayout *layout, double x, double at)
    {
        setColour(cr, style.colour());
        cairo_move_to(cr, x, at);
        pango_cairo_show_layout(cr, layout);
    }

    // A wrapped text block, cut between lines across pages when needed.
    void flowText(TextStyle &style, std::string_view text, double x, double width);

    void paintTitle(const ReportTitle &title);
    void paintNote(const ReportNote &note);
    void paintTable(const ReportTable &table);
    void paintRecord(const ReportRecord &record, double outerLeft, double outerRight);
    void paintField(const RecordField &field, double x, double width);
    void paintGallery(const GalleryPage &page);
    void drawPicture(const ReportPictures::Picture &picture, double x, double at, double width, double height)
    {
        cairo_save(cr);
        cairo_translate(cr, x, at);
        cairo_scale(cr, width / cairo_image_surface_get_width(picture.surface),
                    height / cairo_image_surface_get_height(picture.surface));
        cairo_set_source_surface(cr, picture.surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // A thumbnail at (x, at) 48 points high, linked to its gallery page; returns its width.
    double paintThumbnail(const Thumbnail &thumbnail, double x, double at);
    double thumbnailWidth(const Thumbnail &thumbnail)
    {
        const auto *picture = pictures->get(thumbnail.picture);
        return picture ? kThumbHeight * picture->width / picture->height : 0;
    }
};

void ReportPainter::Impl::setUp()
{
    if (document.landscape)
        std::swap(pageWidth, pageHeight);
    left = kMargin + kBodyMargin;
    right = pageWidth - kMargin - kBodyMargin;
    bottom = pageHeight - kMargin;
    y = top + kBodyMargin;
    surface = cairo_pdf_surface_create_for_stream(
        [](void *closure, const unsigned char *data, unsigned int length) {
            static_cast<Impl *>(closure)->sink(std::string_view(reinterpret_cast<const char *>(data), length));
            return CAIRO_STATUS_SUCCESS;
        },
        this, pageWidth, pageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Tabulon");
    for (const auto &block : document.blocks)
        if (const auto *title = std::get_if<ReportTitle>(&block)) {
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title->text.c_str());
            break;
        }
    cr = cairo_create(surface);
    fontMap = pango_cairo_font_map_new();
    context = pango_font_map_create_context(fontMap);
    // Points are the surface's units: a 9 pt font is 9 units high, and metrics are not rounded to
    // a screen's pixels.
    pango_cairo_context_set_resolution(context, 72);
    auto *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pictures = std::make_unique<ReportPictures>(document.pictures, right - left, kGalleryMaxHeight);
    for (const auto &block : document.blocks)
        if (const auto *page = std::get_if<GalleryPage>(&block))
            anchors.insert(page->id);
}

void ReportPainter::Impl::flowText(TextStyle &style, std::string_view text, double x, double width)
{
    auto *layout = style.layout(text, width);
    const auto height = style.extent().height;
    keepTogether(std::min(height, style.lineHeight()));
    if (fits(height)) {
        drawLayout(style, layout, x, y);
        y += height;
        return;
    }
    // Line by line, each whole on its page.
    setColour(cr, style.colour());
    auto *iter = pango_layout_get_iter(layout);
    double shift = y; // page position of the layout's top
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        if (!fits(fromPango(y1) + shift - y) && pageUsed) {
            newPage();
            shift = top - fromPango(y0);
        }
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        cairo_move_to(cr, x + fromPango(logical.x), shift + fromPango(pango_layout_iter_get_baseline(iter)));
        pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
        y = shift + fromPango(y1);
        pageUsed = true;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
}

void ReportPainter::Impl::paintTitle(const ReportTitle &title)
{
    blockTop(0);
    flowText(style(Title), title.text, left, right - left);
    blockEnd(kTitleMarginBottom);
}

void ReportPainter::Impl::paintNote(const ReportNote &note)
{
    // A paragraph: one line-height of margin above and below.
    blockTop(9);
    flowText(style(Note), note.text, left, right - left);
    blockEnd(9);
}

double ReportPainter::Impl::paintThumbnail(const Thumbnail &thumbnail, double x, double at)
{
    const auto *picture = pictures->get(thumbnail.picture);
    if (!picture)
        return 0;
    const double width = kThumbHeight * picture->width / picture->height;
    const bool linked = anchors.count(thumbnail.target) > 0;
    if (linked)
        cairo_tag_begin(cr, CAIRO_TAG_LINK, ("dest='" + thumbnail.target + "'").c_str());
    drawPicture(*picture, x, at, width, kThumbHeight);
    if (linked)
        cairo_tag_end(cr, CAIRO_TAG_LINK);
    return width;
}

void ReportPainter::Impl::paintTable(const ReportTable &table)
{
    blockTop(0);
    std::size_t columns = table.headings.size();
    for (const auto &row : table.rows)
        columns = std::max(columns, row.cells.size());
    if (columns == 0)
        return blockEnd(0);

    // Column widths from the whole table's content (automatic table layout): each column's
    // narrowest (every break taken) and widest (no break) content.
    const double frame = 2 * kCellPadX + kBorder;
    std::vector<double> narrowest(columns, frame), widest(columns, frame);
    std::unordered_map<std::string_view, std::pair<double, double>> measured;
    // Each cell's text on one line, row by row: a text that fits its column needs no second look.
    std::vector<float> oneLine;
    auto &body = style(Body);
    auto &heading = style(Heading);
    const auto measureText = [&](TextStyle &textStyle, std::string_view text, std::size_t column) -> double {
        if (text.empty())
            return 0;
        std::pair<double, double> sizes;
        if (const auto found = &textStyle == &body ? measured.find(text) : measured.end(); found != measured.end()) {
            sizes = found->second;
        } else {
            textStyle.layout(text);
            sizes.second = textStyle.extent().width;
            sizes.first = hasBreakOpportunity(text) ? textStyle.narrowest() : sizes.second;
            if (&textStyle == &body)
                measured.emplace(text, sizes);
        }
        narrowest[column] = std::max(narrowest[column], sizes.first + frame);
        widest[column] = std::max(widest[column], sizes.second + frame);
        return sizes.second;
    };
    for (std::size_t c = 0; c < table.headings.size(); ++c)
        measureText(heading, table.headings[c], c);
    for (const auto &row : table.rows)
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const auto &cell = row.cells[c];
            oneLine.push_back(static_cast<float>(measureText(body, cell.text, c)));
            if (cell.hasThumbnail) {
                const double width = thumbnailWidth(cell.thumbnail) + frame;
                narrowest[c] = std::max(narrowest[c], width);
                widest[c] = std::max(widest[c], width);
            }
        }
    measured.clear();
    const double available = right - left;
    double sumNarrowest = 0, sumWidest = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        sumNarrowest += narrowest[c];
        sumWidest += widest[c];
    }
    std::vector<double> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        if (sumWidest <= available)
            widths[c] = widest[c] + (available - sumWidest) * widest[c] / sumWidest;
        else if (sumNarrowest <= available)
            widths[c] = narrowest[c] + (available - sumNarrowest) * (widest[c] - narrowest[c]) /
                                           std::max(1e-9, sumWidest - sumNarrowest);
        else // too many columns for the page: words are cut to keep the table on it
            widths[c] = available * narrowest[c] / sumNarrowest;
    }
    std::vector<double> xs(columns + 1, left);
    for (std::size_t c = 0; c < columns; ++c)
        xs[c + 1] = xs[c] + widths[c];

    // A row's height: its tallest cell's content and the padding around it.
    const auto contentHeight = [&](TextStyle &textStyle, const std::string &text, std::size_t column,
                                   double oneLineWidth = -1) -> double {
        if (text.empty())
            return 0;
        const double inner = widths[column] - frame;
        if (oneLineWidth >= 0 && oneLineWidth <= inner)
            return textStyle.lineHeight();
        textStyle.layout(text, inner);
        return textStyle.extent().height;
    };
    std::size_t cellIndex = 0; // of the row's first cell in oneLine
    const auto rowHeight = [&](const std::vector<std::string> *texts, const TableRow *row) {
        double content = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            if (texts && c < texts->size())
                content = std::max(content, contentHeight(heading, (*texts)[c], c));
            if (row && c < row->cells.size()) {
                content = std::max(content, contentHeight(body, row->cells[c].text, c, oneLine[cellIndex + c]));
                if (row->cells[c].hasThumbnail && row->cells[c].thumbnail.picture >= 0)
                    content = std::max(content, kThumbHeight);
            }
        }
        return content + 2 * kCellPadY + kBorder;
    };
    // Each cell's text block within a row of that height: its layout (left in the style's
    // layout, so used at once), its left and its top from the row's top.
    struct Placed {
        PangoLayout *layout = nullptr;
        double x = 0;
        double top = 0;
        double width = 0;
    };
    const auto place = [&](TextStyle &textStyle, const TableCell *cell, const std::string &text, std::size_t c,
                           double height) {
        Placed placed;
        const double inner = height - 2 * kCellPadY - kBorder;
        const double contentWidth = widths[c] - frame;
        const double textLeft = xs[c] + kBorder / 2 + kCellPadX;
        double textHeight = 0;
        if (!text.empty()) {
            placed.layout = textStyle.layout(text, contentWidth);
            placed.width = textStyle.extent().width;
            textHeight = textStyle.extent().height;
        }
        const double thumbWidth = cell && cell->hasThumbnail ? thumbnailWidth(cell->thumbnail) : 0;
        // An image cell centres its line; others start at the left.
        placed.x = cell && cell->imageCell
                       ? textLeft + std::max(0.0, (contentWidth - placed.width - thumbWidth) / 2)
                       : textLeft;
        placed.top = kBorder / 2 + kCellPadY + (inner - textHeight) / 2;
        return placed;
    };
    // Draws the row with its top at rowTop; of its texts, only the lines that lie between from and
    // to (from the row's top), so that a row cut across pages shows each line once.
    const auto drawRow = [&](const std::vector<std::string> *texts, const TableRow *row, double rowTop, double height,
                             double from = 0, double to = INFINITY) {
        const bool isHeading = texts != nullptr;
        const bool whole = from <= 0 && to == INFINITY;
        if (isHeading || row->shaded) {
            setColour(cr, isHeading ? kHeadingBackground : kShaded);
            cairo_rectangle(cr, xs[0], rowTop + std::max(0.0, from), xs[columns] - xs[0], std::min(to, height) - std::max(0.0, from));
            cairo_fill(cr);
        }
        const double inner = height - 2 * kCellPadY - kBorder;
        for (std::size_t c = 0; c < columns; ++c) {
            const TableCell *cell = !isHeading && c < row->cells.size() ? &row->cells[c] : nullptr;
            const std::string *text = isHeading ? (c < texts->size() ? &(*texts)[c] : nullptr) : cell ? &cell->text : nullptr;
            if (!text)
                continue;
            auto &textStyle = isHeading ? heading : body;
            const auto placed = place(textStyle, cell, *text, c, height);
            if (placed.layout && whole) {
                drawLayout(textStyle, placed.layout, placed.x, rowTop + placed.top);
            } else if (placed.layout) {
                setColour(cr, textStyle.colour());
                auto *iter = pango_layout_get_iter(placed.layout);
                do {
                    int y0 = 0, y1 = 0;
                    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
                    if (placed.top + fromPango(y0) < from - 0.01 || placed.top + fromPango(y1) > to + 0.01)
                        continue;
                    PangoRectangle logical;
                    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                    cairo_move_to(cr, placed.x + fromPango(logical.x),
                                  rowTop + placed.top + fromPango(pango_layout_iter_get_baseline(iter)));
                    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
                } while (pango_layout_iter_next_line(iter));
                pango_layout_iter_free(iter);
            }
            if (cell && cell->hasThumbnail) {
                const double thumbTop = kBorder / 2 + kCellPadY + (inner - kThumbHeight) / 2;
                if (whole || (thumbTop >= from - 0.01 && thumbTop < to))
                    paintThumbnail(cell->thumbnail, placed.x + placed.width, rowTop + thumbTop);
            }
        }
        const double lineTop = rowTop + std::max(0.0, from);
        const double lineBottom = rowTop + std::min(to, height);
        setColour(cr, kCellBorder);
        cairo_set_line_width(cr, kBorder);
        cairo_move_to(cr, xs[0], lineTop);
        cairo_line_to(cr, xs[columns], lineTop);
        cairo_move_to(cr, xs[0], lineBottom);
        cairo_line_to(cr, xs[columns], lineBottom);
        for (std::size_t c = 0; c <= columns; ++c) {
            cairo_move_to(cr, xs[c], lineTop);
            cairo_line_to(cr, xs[c], lineBottom);
        }
        cairo_stroke(cr);
    };
    // Where a row taller than a page may be cut: between the lines of every cell.
    const auto rowLines = [&](const TableRow &row, double height) {
        LineCuts cuts;
        for (std::size_t c = 0; c < columns && c < row.cells.size(); ++c) {
            const auto placed = place(body, &row.cells[c], row.cells[c].text, c, height);
            if (placed.layout)
                cuts.add(placed.layout, placed.top);
        }
        return cuts;
    };

    const bool hasHeadings = !table.headings.empty();
    const double headingHeight = hasHeadings ? rowHeight(&table.headings, nullptr) : 0;
    const auto startPage = [&] {
        if (hasHeadings) {
            drawRow(&table.headings, nullptr, y, headingHeight);
            y += headingHeight;
            pageUsed = true;
        }
    };
    // The heading row goes with the first row onto a page.
    const double firstRow = table.rows.empty() ? 0 : rowHeight(nullptr, &table.rows.front());
    keepTogether(headingHeight + std::min(firstRow, bottom - top - headingHeight));
    startPage();
    for (const auto &row : table.rows) {
        const double height = rowHeight(nullptr, &row);
        cellIndex += row.cells.size();
        if (!fits(height) && height <= bottom - top - headingHeight) {
            newPage();
            startPage();
        }
        if (fits(height)) {
            drawRow(nullptr, &row, y, height);
            y += height;
            pageUsed = true;
            continue;
        }
        // Taller than a page: cut between lines, each slice under its page's heading row.
        const auto cuts = rowLines(row, height);
        double done = 0;
        while (done < height - 0.01) {
            if (bottom - y < 2 * body.lineHeight()) {
                newPage();
                startPage();
            }
            double cut = height - done <= bottom - y ? height : cuts.cutAtOrBefore(done + bottom - y);
            if (cut <= done + 0.5)
                cut = std::min(height, done + bottom - y);
            drawRow(nullptr, &row, y - done, height, done, cut);
            y += cut - done;
            pageUsed = true;
            done = cut;
        }
    }
    blockEnd(0);
}

void ReportPainter::Impl::paintField(const RecordField &field, double x, double width)
{
    auto &value = style(Body);
    auto &label = style(Label);
    blockTop(0);
    y += kFieldPadY;
    switch (field.kind) {
    case RecordField::Kind::Note:
        flowText(style(Note), field.value, x, width);
        break;
    case RecordField::Kind::Picture: {
        label.layout(field.label, kLabelWidth);
        const double labelHeight = label.extent().height;
        const double thumbHeight = pictures->get(field.thumbnail.picture) ? kThumbHeight : 0;
        const MiddleAlignedLine line(value, {labelHeight, thumbHeight});
        keepTogether(line.height() + kFieldPadY);
        drawLayout(label, label.layout(field.label, kLabelWidth), x, y + line.boxTop(value, labelHeight));
        paintThumbnail(field.thumbnail, x + kLabelWidth, y + line.boxTop(value, thumbHeight));
        y += line.height();
        break;
    }
    case RecordField::Kind::Text: {
        // The label is a box 110 points wide on the value's first line; the value runs on after it
        // and wraps beneath it. A label of several lines makes that first line as tall.
        label.layout(field.label, kLabelWidth);
        const double labelHeight = label.extent().height;
        const MiddleAlignedLine line(value, {labelHeight});
        const double firstLine = line.height();
        const double raise = firstLine - value.lineHeight();
        auto *layout = value.layout(field.value, width, kLabelWidth);
        const double valueHeight = field.value.empty() ? value.lineHeight() : value.extent().height;
        const double height = valueHeight + raise;
        if (fits(height + kFieldPadY) || height + kFieldPadY > bottom - top) {
            keepTogether(firstLine + kFieldPadY);
        } else {
            newPage();
        }
        const double fieldTop = y;
        drawLayout(label, label.layout(field.label, kLabelWidth), x, fieldTop + line.boxTop(value, labelHeight));
        layout = value.layout(field.value, width, kLabelWidth);
        setColour(cr, value.colour());
        auto *iter = pango_layout_get_iter(layout);
        // The first line's baseline sits where the line box puts it; the next lines follow it.
        double shift = fieldTop + line.above - value.ascent();
        bool first = true;
        do {
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(iter, &y0, &y1);
            if (!first && shift + fromPango(y1) > bottom + 0.01) {
                newPage();
                shift = top - fromPango(y0);
            }
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            cairo_move_to(cr, x + fromPango(logical.x), shift + fromPango(pango_layout_iter_get_baseline(iter)));
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
            if (first)
                shift = fieldTop + firstLine - fromPango(y1);
            y = std::max(shift + fromPango(y1), fieldTop + firstLine);
            first = false;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        break;
    }
    }
    y += kFieldPadY;
    pageUsed = true;
    margin = 0;
}

void ReportPainter::Impl::paintRecord(const ReportRecord &record, double outerLeft, double outerRight)
{
    double x = outerLeft + record.marginLeft;
    if (outerRight - x < kMinRecordWidth)
        x = std::max(outerLeft, outerRight - kMinRecordWidth);
    const double width = outerRight - x;
    auto &titleStyle = recordTitleStyle(record.titleSize);
    blockTop(kRecordGap);
    // The rule, the gap under it and the title's first line stay together.
    keepTogether(kBorder + kRecordGap + titleStyle.lineHeight());
    setColour(cr, kRecordRule);
    cairo_set_line_width(cr, kBorder);
    cairo_move_to(cr, x, y + kBorder / 2);
    cairo_line_to(cr, outerRight, y + kBorder / 2);
    cairo_stroke(cr);
    y += kBorder + kRecordGap;
    pageUsed = true;
    flowText(titleStyle, record.title, x, width);
    margin = 0;
    for (const auto &field : record.fields)
        paintField(field, x + kFieldIndent, width - kFieldIndent);
    for (const auto &child : record.children)
        paintRecord(child, x, outerRight);
    margin = 0;
}

void ReportPainter::Impl::paintGallery(const GalleryPage &page)
{
    // Each picture opens a page of its own.
    if (pageUsed)
        newPage();
    margin = 0;
    auto &caption = style(Caption);
    const double captionMargin = 14 * 0.83;
    y += captionMargin;
    auto *layout = caption.layout(page.caption, right - left);
    cairo_tag_begin(cr, CAIRO_TAG_DEST, ("name='" + page.id + "'").c_str());
    drawLayout(caption, layout, left, y);
    cairo_tag_end(cr, CAIRO_TAG_DEST);
    y += caption.extent().height + captionMargin;
    pageUsed = true;
    const auto *picture = pictures->get(page.picture);
    if (!picture)
        return;
    // At its own size, within 460 points of height and the page's width.
    const double scale = std::min({1.0, kGalleryMaxHeight / picture->height, (right - left) / picture->width});
    const double width = picture->width * scale;
    const double height = picture->height * scale;
    keepTogether(height);
    drawPicture(*picture, left, y, width, height);
    y += height;
}

ReportPainter::ReportPainter(const ReportDocument &document, Sink sink)
    : d(std::make_unique<Impl>(document, std::move(sink)))
{
}

ReportPainter::~ReportPainter() = default;

void ReportPainter::paint()
{
    d->setUp();
    // Links are structure elements of a tagged PDF; without a structure tree around them cairo
    // leaves their elements unwritten and the file's cross-references dangling.
    cairo_tag_begin(d->cr, "Document", nullptr);
    for (const auto &block : d->document.blocks) {
        std::visit(
            [this](const auto &item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, ReportTitle>)
                    d->paintTitle(item);
                else if constexpr (std::is_same_v<T, ReportNote>)
                    d->paintNote(item);
                else if constexpr (std::is_same_v<T, ReportTable>)
                    d->paintTable(item);
                else if constexpr (std::is_same_v<T, ReportRecord>)
                    d->paintRecord(item, d->left, d->right);
                else
                    d->paintGallery(item);
            },
            block);
        d->check();
    }
    cairo_tag_end(d->cr, "Document");
    cairo_surface_finish(d->surface);
    if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(d->surface)));
}

} // namespace tabulon::report
