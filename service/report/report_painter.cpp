#include "report_painter.h"

#include "report_document.h"
#include "report_pictures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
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
        : m_context(context), m_font(pango_font_description_new()), m_layout(pango_layout_new(context)), m_colour(colour)
    {
        pango_font_description_set_family(m_font, kFamilies);
        pango_font_description_set_absolute_size(m_font, size * PANGO_SCALE);
        pango_font_description_set_weight(m_font, weight);
        pango_font_description_set_style(m_font, slant);
        pango_layout_set_font_description(m_layout, m_font);
        pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(m_layout, "x", -1);
        PangoRectangle ink;
        pango_layout_get_extents(m_layout, &ink, nullptr);
        m_xHeight = fromPango(ink.height);
        m_ascent = fromPango(pango_layout_get_baseline(m_layout));
        m_lineHeight = extent().height;
    }
    ~TextStyle()
    {
        if (m_font0)
            g_object_unref(m_font0);
        g_object_unref(m_layout);
        pango_font_description_free(m_font);
    }
    TextStyle(const TextStyle &) = delete;
    TextStyle &operator=(const TextStyle &) = delete;

    // A layout of its own holding the text wrapped at the width (the caller unrefs it).
    PangoLayout *newLayout(std::string_view text, double width) const
    {
        auto *layout = pango_layout_new(m_context);
        pango_layout_set_font_description(layout, m_font);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(layout, pango_units_from_double(width));
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        return layout;
    }

    // The glyph of a character in the style's own font (its first family's), none when that font
    // lacks it (pango would take another font) or the character is a blank other than the space.
    std::optional<unsigned> glyph(char32_t c)
    {
        if (!m_font0)
            loadFont();
        if (!m_hb)
            return std::nullopt;
        if (c < 128 && m_asciiGlyphs[c] != kUnknownGlyph)
            return m_asciiGlyphs[c] == kNoGlyph ? std::nullopt : std::optional<unsigned>(m_asciiGlyphs[c]);
        if (c >= 128)
            if (const auto found = m_glyphs.find(c); found != m_glyphs.end())
                return found->second == kNoGlyph ? std::nullopt : std::optional<unsigned>(found->second);
        hb_codepoint_t glyph = 0;
        const bool has = hb_font_get_nominal_glyph(m_hb, c, &glyph) && glyph != 0;
        const unsigned kept = has ? glyph : kNoGlyph;
        if (c < 128)
            m_asciiGlyphs[c] = kept;
        else
            m_glyphs.emplace(c, kept);
        return has ? std::optional<unsigned>(glyph) : std::nullopt;
    }
    cairo_scaled_font_t *scaledFont()
    {
        if (!m_font0)
            loadFont();
        return m_scaled;
    }

    // The advance of one character, shaped once per style. Summed, they give a text's width
    // without shaping it (kerning aside), in points, free of pango's 32-bit units.
    double advance(char32_t c)
    {
        if (c < 128 && m_ascii[c] >= 0)
            return m_ascii[c];
        if (c >= 128)
            if (const auto found = m_advances.find(c); found != m_advances.end())
                return found->second;
        char utf8[4];
        int size = 0;
        if (c < 0x80) {
            utf8[size++] = static_cast<char>(c);
        } else if (c < 0x800) {
            utf8[size++] = static_cast<char>(0xC0 | (c >> 6));
            utf8[size++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8[size++] = static_cast<char>(0xE0 | (c >> 12));
            utf8[size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[size++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        pango_layout_set_width(m_layout, -1);
        pango_layout_set_indent(m_layout, 0);
        pango_layout_set_text(m_layout, utf8, size);
        const double width = extent().width;
        if (c < 128)
            m_ascii[c] = width;
        else
            m_advances.emplace(c, width);
        return width;
    }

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
    static constexpr unsigned kUnknownGlyph = ~0u;
    static constexpr unsigned kNoGlyph = ~0u - 1;
    // The font pango takes first for the style: the one its layouts use for every character it
    // holds. Its characters are set without pango only when its scaled font is at hand.
    void loadFont()
    {
        m_asciiGlyphs.fill(kUnknownGlyph);
        m_font0 = pango_context_load_font(m_context, m_font);
        if (!m_font0 || !PANGO_IS_CAIRO_FONT(m_font0))
            return;
        m_scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(m_font0));
        if (m_scaled && cairo_scaled_font_status(m_scaled) == CAIRO_STATUS_SUCCESS)
            m_hb = pango_font_get_hb_font(m_font0);
    }
    PangoFont *m_font0 = nullptr;
    cairo_scaled_font_t *m_scaled = nullptr;
    hb_font_t *m_hb = nullptr;
    std::array<unsigned, 128> m_asciiGlyphs{};
    std::unordered_map<char32_t, unsigned> m_glyphs;
    PangoContext *m_context;
    PangoFontDescription *m_font;
    PangoLayout *m_layout;
    std::array<double, 128> m_ascii = filledAscii();
    std::unordered_map<char32_t, double> m_advances;
    Colour m_colour;
    static std::array<double, 128> filledAscii()
    {
        std::array<double, 128> unknown;
        unknown.fill(-1);
        return unknown;
    }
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

// The next character of UTF-8 text (well formed: the reader made it), advancing at.
char32_t nextChar(std::string_view text, std::size_t &at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80)
        return lead;
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t c = lead & (0x3F >> more);
    for (int i = 0; i < more && at < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return c;
}

// Characters whose width does not depend on their neighbours' (Latin, Greek, Cyrillic, their
// punctuation and signs): a text of them is measured by summing advances.
bool standsAlone(char32_t c)
{
    return c < 0x0300 || (c >= 0x0370 && c < 0x0530) || (c >= 0x1E00 && c < 0x2070) || (c >= 0x20A0 && c < 0x20C0) ||
           (c >= 0x2100 && c < 0x2190);
}

bool isBreakSpace(char32_t c)
{
    return c == ' ' || c == '\t';
}

// The cut of a long text near `limit` bytes: after a blank or line feed when there is one in its
// second half, else at a character's start.
std::size_t pieceEnd(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    const auto blank = text.find_last_of(" \n", limit - 1);
    if (blank != std::string_view::npos && blank >= limit / 2)
        return blank + 1;
    auto end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// A text's width on one line per paragraph (its widest line) and when every break is taken (its
// widest piece), in points.
struct TextWidths {
    double widest = 0;
    double narrowest = 0;
};

constexpr std::size_t kShapedPieceBytes = 4096;

TextWidths measureText(TextStyle &style, std::string_view text)
{
    TextWidths widths;
    double line = 0, piece = 0;
    bool alone = true;
    for (std::size_t at = 0; at < text.size() && alone;) {
        const char32_t c = nextChar(text, at);
        if (c == '\n') {
            widths.widest = std::max(widths.widest, line);
            widths.narrowest = std::max(widths.narrowest, piece);
            line = piece = 0;
            continue;
        }
        if (!standsAlone(c)) {
            alone = false;
            break;
        }
        const double advance = style.advance(c);
        line += advance;
        if (isBreakSpace(c)) {
            widths.narrowest = std::max(widths.narrowest, piece);
            piece = 0;
            continue;
        }
        // Blanks only: a hyphen is no break before a digit, and a piece taken too wide only
        // widens its column.
        piece += advance;
    }
    if (alone) {
        widths.widest = std::max(widths.widest, line);
        widths.narrowest = std::max(widths.narrowest, piece);
        return widths;
    }
    // Shaped, a paragraph at a time and in pieces cut at blanks: no width passes pango's 32-bit
    // units, whatever the text's length.
    widths = {};
    while (!text.empty()) {
        const auto feed = text.find('\n');
        auto paragraph = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        double paragraphWidth = 0;
        while (!paragraph.empty()) {
            const auto end = pieceEnd(paragraph, kShapedPieceBytes);
            const auto part = paragraph.substr(0, end);
            paragraph.remove_prefix(end);
            style.layout(part);
            paragraphWidth += style.extent().width;
            widths.narrowest = std::max(widths.narrowest, hasBreakOpportunity(part) ? style.narrowest() : style.extent().width);
        }
        widths.widest = std::max(widths.widest, paragraphWidth);
    }
    return widths;
}

// A piece of text (between two blanks) wider than this many digits is long: an e-mail address, a
// link. Numbers and keys of any usual length are narrower. A long piece that has to be cut keeps
// at least the width of the second number of digits on each of its lines.
constexpr double kLongPieceDigits = 16;
constexpr double kCutPieceDigits = 6;

// The widths of a table's columns that fill the width given (automatic table layout), from each
// column's narrowest content (its longest unbreakable piece, every break taken), its widest (no
// break) and its pictures' width, each with the cell's padding and border. A column is never
// narrower than its longest piece and the rest of the width goes by content. When the pieces do
// not fit side by side, the long ones are cut between characters (as overflow-wrap does) and
// their columns take their share of the width by content like the others, so that numbers and
// keys keep whole while the table can hold them at all; past that, the widest columns come down
// to one width.
std::vector<double> columnWidths(const std::vector<double> &narrowest, const std::vector<double> &widest,
                                 const std::vector<double> &pictures, double available, double longPiece, double cutPiece)
{
    const std::size_t columns = narrowest.size();
    const auto sum = [](const std::vector<double> &values) {
        double total = 0;
        for (const double value : values)
            total += value;
        return total;
    };
    auto least = narrowest;
    if (sum(least) > available) {
        for (std::size_t c = 0; c < columns; ++c)
            if (least[c] > longPiece)
                least[c] = std::max(cutPiece, pictures[c]);
    }
    double sumLeast = sum(least);
    if (sumLeast > available) {
        // The one width the widest columns come down to: the largest that fits.
        auto sorted = least;
        std::sort(sorted.begin(), sorted.end());
        double below = 0; // the columns narrower than the cap, whole
        double cap = available / static_cast<double>(columns);
        for (std::size_t i = 0; i < columns; ++i) {
            const double candidate = (available - below) / static_cast<double>(columns - i);
            if (candidate <= sorted[i]) {
                cap = candidate;
                break;
            }
            below += sorted[i];
        }
        for (auto &width : least)
            width = std::min(width, cap);
        sumLeast = sum(least);
    }
    std::vector<double> most(columns);
    for (std::size_t c = 0; c < columns; ++c)
        most[c] = std::max(widest[c], least[c]);
    const double sumMost = sum(most);
    std::vector<double> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        if (sumMost <= available)
            widths[c] = most[c] + (available - sumMost) * most[c] / sumMost;
        else
            widths[c] = least[c] + std::max(0.0, available - sumLeast) * (most[c] - least[c]) /
                                       std::max(1e-9, sumMost - sumLeast);
    }
    return widths;
}

// Texts up to this size are laid out in one layout; a longer one in several, each of whole
// paragraphs where it can, so that no layout's height passes pango's 32-bit units and no
// paragraph is shaped again for every line it wraps to.
constexpr std::size_t kBlockBytes = 16 * 1024;

// A line of a text of characters that stand alone, set without pango: each character's glyph
// of the style's font at its advance. Positions are from the line's left, on its baseline.
struct GlyphLine {
    std::vector<cairo_glyph_t> glyphs;
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;
    double width = 0;
};

// One line of a laid-out text, as a cut across pages needs it.
struct TextLine {
    PangoLayoutLine *line = nullptr; // or
    const GlyphLine *glyphs = nullptr;
    double top = 0; // from the text's top
    double bottom = 0;
    double baseline = 0;
    double x = 0; // from the text's left
};

// Glyphs of several lines gathered to be drawn at once: one operation for a whole row.
struct GlyphBatch {
    std::vector<cairo_glyph_t> glyphs;
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;

    void add(const GlyphLine &line, double x, double baseline)
    {
        for (auto glyph : line.glyphs) {
            glyph.x += x;
            glyph.y = baseline;
            glyphs.push_back(glyph);
        }
        utf8 += line.utf8;
        clusters.insert(clusters.end(), line.clusters.begin(), line.clusters.end());
    }
    void draw(cairo_t *cr, cairo_scaled_font_t *font)
    {
        if (glyphs.empty())
            return;
        cairo_set_scaled_font(cr, font);
        cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(), static_cast<int>(glyphs.size()),
                               clusters.data(), static_cast<int>(clusters.size()), cairo_text_cluster_flags_t(0));
        glyphs.clear();
        utf8.clear();
        clusters.clear();
    }
};

// A cell's text laid out at its column's width: lines of glyphs, or pango layouts stacked.
class CellText {
public:
    CellText() = default;
    CellText(const CellText &) = delete;
    CellText &operator=(const CellText &) = delete;
    ~CellText()
    {
        for (const auto &block : blocks)
            g_object_unref(block.layout);
    }

    void add(PangoLayout *layout) // takes the reference
    {
        int w = 0, h = 0;
        pango_layout_get_size(layout, &w, &h);
        blocks.push_back({layout, height});
        width = std::max(width, fromPango(w));
        height += fromPango(h);
    }
    // The other's layouts below these.
    void append(CellText &&other)
    {
        for (const auto &block : other.blocks)
            blocks.push_back({block.layout, height + block.top});
        width = std::max(width, other.width);
        height += other.height;
        other.blocks.clear();
        other.width = other.height = 0;
    }
    bool empty() const { return blocks.empty() && glyphLines.empty(); }

    // Every line, top to bottom.
    std::vector<TextLine> lines() const
    {
        std::vector<TextLine> all;
        for (std::size_t i = 0; i < glyphLines.size(); ++i)
            all.push_back({nullptr, &glyphLines[i], i * lineHeight, (i + 1) * lineHeight, i * lineHeight + ascent, 0});
        for (const auto &block : blocks) {
            auto *iter = pango_layout_get_iter(block.layout);
            do {
                int y0 = 0, y1 = 0;
                pango_layout_iter_get_line_yrange(iter, &y0, &y1);
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                all.push_back({pango_layout_iter_get_line_readonly(iter), nullptr, block.top + fromPango(y0),
                               block.top + fromPango(y1), block.top + fromPango(pango_layout_iter_get_baseline(iter)),
                               fromPango(logical.x)});
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        }
        return all;
    }

    // Draws the layouts; the glyph lines go to the batch.
    void draw(cairo_t *cr, double x, double y, GlyphBatch &batch) const
    {
        for (std::size_t i = 0; i < glyphLines.size(); ++i)
            batch.add(glyphLines[i], x, y + i * lineHeight + ascent);
        for (const auto &block : blocks) {
            cairo_move_to(cr, x, y + block.top);
            pango_cairo_show_layout(cr, block.layout);
        }
    }

    std::vector<GlyphLine> glyphLines;
    double lineHeight = 0;
    double ascent = 0;
    double width = 0;
    double height = 0;

private:
    struct Block {
        PangoLayout *layout;
        double top;
    };
    std::vector<Block> blocks;
};

using SharedText = std::shared_ptr<const CellText>;

// Laid-out short texts of one style and width, each set once however often the table repeats
// it; emptied when it grows large.
class LayoutCache {
public:
    static constexpr std::size_t kMaxTextBytes = 256;
    static constexpr std::size_t kMaxEntries = 16384;

    SharedText find(const TextStyle &style, std::string_view text, double width) const
    {
        const auto found = m_entries.find(Key{&style, width, text});
        return found == m_entries.end() ? nullptr : found->second;
    }
    void put(const TextStyle &style, std::string_view text, double width, SharedText laid)
    {
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        m_entries.emplace(Key{&style, width, text}, std::move(laid));
    }

private:
    // The text is the document's, which outlives the painting.
    struct Key {
        const TextStyle *style;
        double width;
        std::string_view text;
        bool operator==(const Key &other) const
        {
            return style == other.style && width == other.width && text == other.text;
        }
    };
    struct Hash {
        std::size_t operator()(const Key &key) const
        {
            return std::hash<std::string_view>()(key.text) ^ std::hash<const void *>()(key.style) ^
                   (std::hash<double>()(key.width) << 1);
        }
    };
    std::unordered_map<Key, SharedText, Hash> m_entries;
};

// Sets a text of characters that stand alone, each in the style's own font, as lines broken at
// blanks (a word wider than the line is cut between characters), the way pango breaks them
// (kerning aside); nothing when a character needs another font or shaping.
bool setGlyphs(TextStyle &style, std::string_view text, double width, CellText &cell)
{
    struct Char {
        char32_t c;
        unsigned glyph;
        double advance;
        std::uint32_t offset; // of its first byte
        std::uint8_t bytes;
    };
    std::vector<Char> chars;
    chars.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto start = at;
        const char32_t c = nextChar(text, at);
        if (c == '\n') {
            chars.push_back({c, 0, 0, static_cast<std::uint32_t>(start), 1});
            continue;
        }
        if (c < 0x20 || !standsAlone(c))
            return false;
        const auto glyph = style.glyph(c);
        if (!glyph)
            return false;
        chars.push_back({c, *glyph, style.advance(c), static_cast<std::uint32_t>(start), static_cast<std::uint8_t>(at - start)});
    }
    const auto addLine = [&](std::size_t from, std::size_t to) {
        auto &line = cell.glyphLines.emplace_back();
        // Blanks at the line's end hang past it: not drawn.
        while (to > from && isBreakSpace(chars[to - 1].c))
            --to;
        double x = 0;
        line.glyphs.reserve(to - from);
        line.clusters.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            line.glyphs.push_back({chars[i].glyph, x, 0});
            line.clusters.push_back({chars[i].bytes, 1});
            x += chars[i].advance;
        }
        if (to > from)
            line.utf8 = std::string(text.substr(chars[from].offset, chars[to - 1].offset + chars[to - 1].bytes - chars[from].offset));
        line.width = x;
        cell.width = std::max(cell.width, x);
    };
    std::size_t pos = 0;
    const std::size_t n = chars.size();
    while (pos <= n) {
        std::size_t end = pos;
        double x = 0;
        std::size_t lastBreak = 0; // after the last blank of the line, 0 for none
        while (end < n && chars[end].c != '\n') {
            if (!isBreakSpace(chars[end].c) && x + chars[end].advance > width + 0.01 && end > pos)
                break;
            x += chars[end].advance;
            ++end;
            if (isBreakSpace(chars[end - 1].c))
                lastBreak = end;
        }
        if (end >= n || chars[end].c == '\n') {
            addLine(pos, end);
            pos = end + 1; // past the line feed, or past the end
            continue;
        }
        if (lastBreak > pos)
            end = lastBreak;
        addLine(pos, end);
        pos = end;
    }
    cell.lineHeight = style.lineHeight();
    cell.ascent = style.ascent();
    cell.height = static_cast<double>(cell.glyphLines.size()) * cell.lineHeight;
    return true;
}

SharedText layOutCell(TextStyle &style, LayoutCache &cache, std::string_view text, double width)
{
    if (text.empty())
        return nullptr;
    const bool cached = text.size() <= LayoutCache::kMaxTextBytes;
    if (cached)
        if (auto found = cache.find(style, text, width))
            return found;
    auto cell = std::make_shared<CellText>();
    if (!setGlyphs(style, text, width, *cell)) {
        cell = std::make_shared<CellText>();
        for (auto rest = text; !rest.empty();) {
            std::size_t end = rest.size();
            if (end > kBlockBytes) {
                const auto feed = rest.rfind('\n', kBlockBytes);
                end = feed != std::string_view::npos && feed > 0 ? feed + 1 : pieceEnd(rest, kBlockBytes);
            }
            auto block = rest.substr(0, end);
            rest.remove_prefix(end);
            if (!block.empty() && block.back() == '\n' && !rest.empty())
                block.remove_suffix(1);
            cell->add(style.newLayout(block, width));
        }
    }
    if (cached)
        cache.put(style, text, width, cell);
    return cell;
}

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

    Progress progress;
    std::size_t rowsDone = 0;
    std::size_t rowsTotal = 0;
    std::size_t pagesDone = 0;
    void tellProgress() const
    {
        if (progress)
            progress(rowsDone, rowsTotal, pagesDone);
    }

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
    // The table's cell borders on the page, stroked at once when the page ends: a column's
    // border runs down the page as one line, and the line between two rows is drawn once.
    struct Rules {
        std::unordered_map<double, std::pair<double, double>> columns; // x → the run's top, bottom
        std::vector<std::array<double, 4>> lines;                        // x0, y0, x1, y1
        double lastY = -1, lastX0 = 0, lastX1 = 0;

        void horizontal(double x0, double x1, double y)
        {
            if (std::abs(y - lastY) < 1e-6 && x0 == lastX0 && x1 == lastX1)
                return;
            lines.push_back({x0, y, x1, y});
            lastY = y;
            lastX0 = x0;
            lastX1 = x1;
        }
        void vertical(double x, double y0, double y1)
        {
            auto [run, added] = columns.try_emplace(x, y0, y1);
            if (added)
                return;
            if (std::abs(run->second.second - y0) < 1e-6) {
                run->second.second = y1;
                return;
            }
            lines.push_back({x, run->second.first, x, run->second.second});
            run->second = {y0, y1};
        }
        bool empty() const { return lines.empty() && columns.empty(); }
    } rules;
    void strokeRules()
    {
        if (rules.empty())
            return;
        for (const auto &[x, run] : rules.columns)
            rules.lines.push_back({x, run.first, x, run.second});
        setColour(cr, kCellBorder);
        cairo_set_line_width(cr, kBorder);
        for (const auto &line : rules.lines) {
            cairo_move_to(cr, line[0], line[1]);
            cairo_line_to(cr, line[2], line[3]);
        }
        cairo_stroke(cr);
        rules = {};
    }
    void newPage()
    {
        strokeRules();
        cairo_show_page(cr);
        ++pagesDone;
        tellProgress();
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

    // One line of a text with its baseline there; glyph lines go to the batch.
    void drawLine(const TextLine &line, double x, double baseline, GlyphBatch &batch)
    {
        if (line.glyphs) {
            batch.add(*line.glyphs, x + line.x, baseline);
            return;
        }
        cairo_move_to(cr, x + line.x, baseline);
        pango_cairo_show_layout_line(cr, line.line);
    }

    // A wrapped text block, cut between lines across pages when needed.
    void flowText(TextStyle &style, std::string_view text, double x, double width);

    void paintTitle(const ReportTitle &title);
    void paintNote(const ReportNote &note);
    void paintTable(const ReportTable &table);
    void paintRecord(const ReportRecord &record, double outerLeft, double outerRight);
    void paintField(const RecordField &field, double x, double width);
    // The height of a field's first line with its padding above and below, as paintField
    // keeps it together.
    double firstLineOf(const RecordField &field)
    {
        auto &value = style(Body);
        switch (field.kind) {
        case RecordField::Kind::Note:
            return 2 * kFieldPadY + style(Note).lineHeight();
        case RecordField::Kind::Picture: {
            auto &label = style(Label);
            label.layout(field.label, kLabelWidth);
            const double labelHeight = label.extent().height;
            return 2 * kFieldPadY +
                   MiddleAlignedLine(value, {labelHeight, pictures->size(field.thumbnail.picture) ? kThumbHeight : 0}).height();
        }
        case RecordField::Kind::Text: {
            auto &label = style(Label);
            label.layout(field.label, kLabelWidth);
            return 2 * kFieldPadY + MiddleAlignedLine(value, {label.extent().height}).height();
        }
        }
        return 0;
    }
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
        const auto size = pictures->size(thumbnail.picture);
        return size ? kThumbHeight * size->width / size->height : 0;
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
    pictures = std::make_unique<ReportPictures>(document.pictures);
    for (const auto &block : document.blocks) {
        if (const auto *page = std::get_if<GalleryPage>(&block))
            anchors.insert(page->id);
        else if (const auto *table = std::get_if<ReportTable>(&block))
            rowsTotal += table->rows.size();
        else if (std::holds_alternative<ReportRecord>(block))
            ++rowsTotal;
    }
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
    const double width = thumbnailWidth(thumbnail);
    // Decoded for the thumbnail's own place, not the gallery's.
    const auto *picture = width > 0 ? pictures->get(thumbnail.picture, std::min(width, right - left), kThumbHeight) : nullptr;
    if (!picture)
        return width;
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
    std::vector<double> narrowest(columns, frame), widest(columns, frame), pictureWidths(columns, frame);
    auto &body = style(Body);
    auto &heading = style(Heading);
    const auto measure = [&](TextStyle &textStyle, std::string_view text, std::size_t column) {
        if (text.empty())
            return;
        const auto sizes = measureText(textStyle, text);
        narrowest[column] = std::max(narrowest[column], sizes.narrowest + frame);
        widest[column] = std::max(widest[column], sizes.widest + frame);
    };
    for (std::size_t c = 0; c < table.headings.size(); ++c)
        measure(heading, table.headings[c], c);
    for (const auto &row : table.rows)
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const auto &cell = row.cells[c];
            measure(body, cell.text, c);
            if (cell.hasThumbnail) {
                const double width = thumbnailWidth(cell.thumbnail) + frame;
                narrowest[c] = std::max(narrowest[c], width);
                widest[c] = std::max(widest[c], width);
                pictureWidths[c] = std::max(pictureWidths[c], width);
            }
        }
    const double digit = body.advance(U'0');
    const auto widths = columnWidths(narrowest, widest, pictureWidths, right - left, frame + kLongPieceDigits * digit,
                                     frame + kCutPieceDigits * digit);
    std::vector<double> xs(columns + 1, left);
    for (std::size_t c = 0; c < columns; ++c)
        xs[c + 1] = xs[c] + widths[c];

    // One row laid out: each cell's text once, at its column's width; the row's height from them.
    struct LaidOutRow {
        const TableRow *row = nullptr; // none for the heading row
        std::vector<SharedText> cells; // none for an empty cell
        double height = 0;
    };
    static const CellText kNoText;
    const auto textOf = [](const LaidOutRow &laid, std::size_t c) -> const CellText & {
        return laid.cells[c] ? *laid.cells[c] : kNoText;
    };
    LayoutCache cache;
    GlyphBatch batch;
    const auto layOut = [&](const std::vector<std::string> *texts, const TableRow *row) {
        LaidOutRow laid;
        laid.row = row;
        laid.cells.reserve(columns);
        double content = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string *text = texts ? (c < texts->size() ? &(*texts)[c] : nullptr)
                                            : (c < row->cells.size() ? &row->cells[c].text : nullptr);
            laid.cells.push_back(text ? layOutCell(texts ? heading : body, cache, *text, widths[c] - frame) : nullptr);
            if (laid.cells.back())
                content = std::max(content, laid.cells.back()->height);
            if (row && c < row->cells.size() && row->cells[c].hasThumbnail && pictures->size(row->cells[c].thumbnail.picture))
                content = std::max(content, kThumbHeight);
        }
        laid.height = content + 2 * kCellPadY + kBorder;
        return laid;
    };
    const auto thumbnailOf = [](const LaidOutRow &laid, std::size_t c) -> const TableCell * {
        return laid.row && c < laid.row->cells.size() && laid.row->cells[c].hasThumbnail ? &laid.row->cells[c] : nullptr;
    };
    // The left of a cell's text: an image cell centres its text and thumbnail together.
    const auto textLeft = [&](const LaidOutRow &laid, std::size_t c) {
        const double contentWidth = widths[c] - frame;
        const double start = xs[c] + kBorder / 2 + kCellPadX;
        const auto *cell = laid.row && c < laid.row->cells.size() ? &laid.row->cells[c] : nullptr;
        if (!cell || !cell->imageCell)
            return start;
        const double thumbWidth = cell->hasThumbnail ? thumbnailWidth(cell->thumbnail) : 0;
        return start + std::max(0.0, (contentWidth - textOf(laid, c).width - thumbWidth) / 2);
    };
    // The row's background and borders over a height.
    const auto frameRow = [&](const LaidOutRow &laid, double rowTop, double height, bool background) {
        if (background) {
            setColour(cr, laid.row ? kShaded : kHeadingBackground);
            cairo_rectangle(cr, xs[0], rowTop, xs[columns] - xs[0], height);
            cairo_fill(cr);
            return;
        }
        rules.horizontal(xs[0], xs[columns], rowTop);
        rules.horizontal(xs[0], xs[columns], rowTop + height);
        for (std::size_t c = 0; c <= columns; ++c)
            rules.vertical(xs[c], rowTop, rowTop + height);
    };
    const auto hasBackground = [](const LaidOutRow &laid) { return !laid.row || laid.row->shaded; };
    // A row whole at the flow's place, each cell's content in the middle of its height.
    const auto drawRow = [&](const LaidOutRow &laid) {
        if (hasBackground(laid))
            frameRow(laid, y, laid.height, true);
        const double inner = laid.height - 2 * kCellPadY - kBorder;
        auto &textStyle = laid.row ? body : heading;
        for (std::size_t c = 0; c < columns; ++c) {
            const auto &text = textOf(laid, c);
            const double x = textLeft(laid, c);
            if (!text.empty()) {
                setColour(cr, textStyle.colour());
                text.draw(cr, x, y + kBorder / 2 + kCellPadY + (inner - text.height) / 2, batch);
            }
            if (const auto *cell = thumbnailOf(laid, c))
                paintThumbnail(cell->thumbnail, x + text.width, y + kBorder / 2 + kCellPadY + (inner - kThumbHeight) / 2);
        }
        setColour(cr, textStyle.colour());
        batch.draw(cr, textStyle.scaledFont());
        frameRow(laid, y, laid.height, false);
        y += laid.height;
        pageUsed = true;
    };

    const bool hasHeadings = !table.headings.empty();
    std::optional<LaidOutRow> headingRow;
    if (hasHeadings)
        headingRow = layOut(&table.headings, nullptr);
    // A heading row that would leave a page little room is drawn once, not on every page.
    const bool repeatHeading = headingRow && headingRow->height <= (bottom - top) / 3;
    const auto startPage = [&] {
        if (repeatHeading)
            drawRow(*headingRow);
    };
    // A row taller than the room left, cut between lines: each cell goes on with its own next
    // line on the next page (its lines need not line up with the other cells'), every line is
    // drawn once, whole, and every page takes at least one line of each cell not yet done.
    const auto cutRow = [&](const LaidOutRow &laid) {
        std::vector<std::vector<TextLine>> lines(columns);
        std::vector<std::size_t> next(columns, 0);
        for (std::size_t c = 0; c < columns; ++c)
            lines[c] = textOf(laid, c).lines();
        auto &textStyle = laid.row ? body : heading;
        const double padding = 2 * kCellPadY + kBorder;
        for (bool first = true;; first = false) {
            bool left = first;
            for (std::size_t c = 0; c < columns; ++c)
                left = left || next[c] < lines[c].size();
            if (!left)
                break;
            if (!first || bottom - y < padding + textStyle.lineHeight()) {
                if (pageUsed)
                    newPage();
                startPage();
            }
            const double room = bottom - y - padding;
            // Each cell's lines that fit, from its next one.
            std::vector<std::size_t> until(columns);
            double content = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                auto end = next[c];
                if (end < lines[c].size()) {
                    const double start = lines[c][end].top;
                    ++end; // at least one
                    while (end < lines[c].size() && lines[c][end].bottom - start <= room + 0.01)
                        ++end;
                    content = std::max(content, lines[c][end - 1].bottom - start);
                }
                until[c] = end;
                if (first && thumbnailOf(laid, c))
                    content = std::max(content, kThumbHeight);
            }
            const double height = content + padding;
            if (hasBackground(laid))
                frameRow(laid, y, height, true);
            for (std::size_t c = 0; c < columns; ++c) {
                const double x = textLeft(laid, c);
                const double contentTop = y + kBorder / 2 + kCellPadY;
                if (next[c] < until[c]) {
                    setColour(cr, textStyle.colour());
                    const double start = lines[c][next[c]].top;
                    for (auto i = next[c]; i < until[c]; ++i)
                        drawLine(lines[c][i], x, contentTop + lines[c][i].baseline - start, batch);
                }
                if (const auto *cell = first ? thumbnailOf(laid, c) : nullptr)
                    paintThumbnail(cell->thumbnail, x + textOf(laid, c).width, contentTop);
                next[c] = until[c];
            }
            setColour(cr, textStyle.colour());
            batch.draw(cr, textStyle.scaledFont());
            frameRow(laid, y, height, false);
            y += height;
            pageUsed = true;
        }
    };
    const auto place = [&](const LaidOutRow &laid) {
        const double pageRoom = bottom - top - (repeatHeading ? headingRow->height : 0);
        if (!fits(laid.height) && laid.height <= pageRoom && pageUsed) {
            newPage();
            startPage();
        }
        if (fits(laid.height))
            drawRow(laid);
        else
            cutRow(laid);
    };

    std::optional<LaidOutRow> firstRow;
    if (!table.rows.empty())
        firstRow = layOut(nullptr, &table.rows.front());
    if (repeatHeading) {
        // The heading row goes with the first row onto a page.
        keepTogether(headingRow->height + std::min(firstRow ? firstRow->height : 0, bottom - top - headingRow->height));
        startPage();
    } else if (headingRow) {
        place(*headingRow);
    }
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (r == 0) {
            place(*firstRow);
            firstRow.reset();
        } else {
            place(layOut(nullptr, &table.rows[r]));
        }
        ++rowsDone;
    }
    strokeRules();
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
        const double thumbHeight = pictures->size(field.thumbnail.picture) ? kThumbHeight : 0;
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
        // The value's first paragraph starts after the label; its other paragraphs start at the
        // left. A long value is laid out in blocks (see layOutCell).
        std::string_view text = field.value;
        const auto firstEnd = std::min(text.find('\n'), pieceEnd(text, kBlockBytes));
        auto *firstLayout = value.newLayout(text.substr(0, firstEnd), width);
        pango_layout_set_indent(firstLayout, pango_units_from_double(kLabelWidth));
        CellText laid;
        laid.add(firstLayout);
        text.remove_prefix(std::min(text.size(), firstEnd + (firstEnd < text.size() && text[firstEnd] == '\n' ? 1 : 0)));
        LayoutCache unused;
        const SharedText rest = text.empty() ? nullptr : layOutCell(value, unused, text, width);
        auto lines = laid.lines();
        if (rest) {
            for (auto line : rest->lines()) {
                line.top += laid.height;
                line.bottom += laid.height;
                line.baseline += laid.height;
                lines.push_back(line);
            }
        }
        const double valueHeight = laid.height + (rest ? rest->height : 0);
        const double height = valueHeight + raise;
        if (fits(height + kFieldPadY) || height + kFieldPadY > bottom - top) {
            keepTogether(firstLine + kFieldPadY);
        } else {
            newPage();
        }
        const double fieldTop = y;
        drawLayout(label, label.layout(field.label, kLabelWidth), x, fieldTop + line.boxTop(value, labelHeight));
        setColour(cr, value.colour());
        // The first line's baseline sits where the line box puts it; the next lines follow it.
        double shift = fieldTop + line.above - value.ascent();
        bool first = true;
        GlyphBatch batch;
        for (const auto &textLine : lines) {
            if (!first && shift + textLine.bottom > bottom + 0.01) {
                setColour(cr, value.colour());
                batch.draw(cr, value.scaledFont());
                newPage();
                shift = top - textLine.top;
            }
            drawLine(textLine, x, shift + textLine.baseline, batch);
            if (first)
                shift = fieldTop + firstLine - textLine.bottom;
            y = std::max(shift + textLine.bottom, fieldTop + firstLine);
            first = false;
        }
        setColour(cr, value.colour());
        batch.draw(cr, value.scaledFont());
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
    // The rule, the gap under it, the title and the first line of what follows it (its first
    // field, else its first nested record's title) stay together: a title never ends a page.
    titleStyle.layout(record.title, width);
    double together = kBorder + kRecordGap + titleStyle.extent().height;
    if (!record.fields.empty())
        together += firstLineOf(record.fields.front());
    else if (!record.children.empty())
        together += kRecordGap + kBorder + kRecordGap + recordTitleStyle(record.children.front().titleSize).lineHeight();
    keepTogether(std::min(together, bottom - top));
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
    const auto size = pictures->size(page.picture);
    if (!size)
        return;
    // At its own size, within 460 points of height and the page's width.
    const double scale = std::min({1.0, kGalleryMaxHeight / size->height, (right - left) / size->width});
    const double width = size->width * scale;
    const double height = size->height * scale;
    keepTogether(height);
    if (const auto *picture = pictures->get(page.picture, width, height))
        drawPicture(*picture, left, y, width, height);
    y += height;
}

ReportPainter::ReportPainter(const ReportDocument &document, Sink sink)
    : d(std::make_unique<Impl>(document, std::move(sink)))
{
}

ReportPainter::~ReportPainter() = default;

void ReportPainter::setProgress(Progress progress)
{
    d->progress = std::move(progress);
}

void ReportPainter::paint()
{
    d->setUp();
    d->tellProgress();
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
                else if constexpr (std::is_same_v<T, ReportRecord>) {
                    d->paintRecord(item, d->left, d->right);
                    ++d->rowsDone;
                } else
                    d->paintGallery(item);
            },
            block);
        d->check();
    }
    cairo_tag_end(d->cr, "Document");
    cairo_surface_finish(d->surface);
    if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(d->surface)));
    ++d->pagesDone;
    d->tellProgress();
}

} // namespace tabulon::report
