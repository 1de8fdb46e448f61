#pragma once

// What a grid cell shows, as data: the grid paints every cell from its face (no widget per cell),
// and tests read faces without painting. Each kind of cell makes its face in its own file
// (generic_cell, paragraph_cell, image_cell, document_cell, reference_cell); plain text and
// error cells are the grid's own.

#include "data_editor/viewer/cells/cell_utils.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QRect;
class QWidget;

namespace tabulon {

// The four flags that the grid gives every cell.
struct CellFlags {
    bool selected = false;
    // The column is read-only or has no configuration.
    bool disabled = false;
    bool inSelectedRow = false;
    bool inSelectedColumn = false;
};

enum class CellIcon { none, picture, document, link };

struct CellFace {
    // Shown on one line, cut with an ellipsis.
    QString text{};
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool italic = false;
    QColor textColor = Qt::black;
    // Drawn before the text, or centred when there is no text.
    CellIcon icon = CellIcon::none;
    int iconSize = 0;
    // Between the icon and the text.
    int iconGap = 0;
    QColor iconColor{};
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QColor background = Qt::white;
    CellBorder border{};

    // The fill and frame of CellUtils for the flags, the text black (grey 600 italic when
    // disabled), nothing shown yet.
    static CellFace framed(const QWidget *context, const CellFlags &flags);
    // The face of a plain text cell: the text, the forbidden cursor over a disabled cell and the
    // cell cursor otherwise.
    static CellFace plainText(const QWidget *context, const CellFlags &flags, const QString &text);
    // A computed cell whose value failed: "#ERR" in italics under the help cursor.
    static CellFace error(const QWidget *context, const CellFlags &flags);
};

// Text size of the cells, in pixels.
inline constexpr int kCellTextSize = 14;
// Space between a cell's frame and its text.
inline constexpr int kCellPadding = 6;

// Paints faces into cells. It keeps the laid-out text of the cells it painted last (a few windows'
// worth), so that a scroll lays out only the texts that come into view: laying out text is most of
// a paint's cost.
class CellPainter {
public:
    // At most this many laid-out texts are kept.
    static constexpr int kMaxKeptTexts = 2048;

    CellPainter();

    // Starts a paint with this painter: every paint() until the next begin() uses it.
    void begin(QPainter &painter);
    // Paints the face into the cell's rectangle; `cell` names the cell among the kept texts.
    void paint(QPainter &painter, const QRect &rect, const CellFace &face, quint64 cell);
    int keptTexts() const { return int(m_texts.size()); }

private:
    struct LaidOutText {
        QString source;
        int width = 0;
        bool italic = false;
        QStaticText text;
    };

    const QStaticText &laidOut(const CellFace &face, int width, quint64 cell);

    QFont m_fonts[2];
    int m_lineHeights[2] = {};
    // The font set on the painter since begin(); -1 for none.
    int m_fontInUse = -1;
    QHash<quint64, LaidOutText> m_texts;
};

// The key of a cell among a CellPainter's texts.
inline quint64 cellId(int row, int column)
{
    return (quint64(quint32(row)) << 32) | quint32(column);
}

} // namespace tabulon
