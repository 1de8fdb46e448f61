#pragma once

// The table of a list page: the header row over the rows, a horizontal scroll bar under the rows
// and a separate vertical scroll bar at their right, 16 wide. The rows are one QListView over the
// result's lines (per-pixel scrolling, every row the same height, 6 of space above the first),
// painted by ListRowDelegate. When the columns fit in the width given, they share it; otherwise
// they keep their widths and the table scrolls sideways, the header following; a drag on the
// header moves the table. Without rows the table is the header alone, unmoved. Rows swipe to
// uncover their buttons while the table is at its left edge (ListRowSwipe); taps on a card or on a
// button are told by rowTapped and rowButtonTapped. Screens library.

#include "views/layouts/list_row_card.h"
#include "views/layouts/table_layout_methods.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QListView;
class QScrollBar;

namespace tabulon {

class FrontStore;
class ListFileCells;
class ListRowDelegate;
class ListRowSwipe;
class ListRowsModel;
class ListTableHeader;
struct ListDatas;

class ListTable : public QWidget {
    Q_OBJECT
public:
    explicit ListTable(QWidget *parent = nullptr);
    ~ListTable() override;

    // Shows the result's lines, `rowHeight` high each, and lays the table out anew. With lines:
    // the header, the rows and both scroll bars. Without: the header alone, at offset 0, its slots
    // following the columns-fit flag as last set. The same result again changes nothing.
    void setResult(std::shared_ptr<const ListDatas> result, int rowHeight);
    // The store of the picture and document cells (their thumbnails and files).
    void setFileStore(std::shared_ptr<FrontStore> store);
    // The header's sort arrow.
    void setSort(const std::optional<QString> &column, bool ascending);
    // The cards of the rows by row (the list's row builder): their done accent, key and buttons.
    // Without them rows are plain cards that do not swipe.
    void setRowCards(std::function<ListRowCard(int row)> cards);
    bool rowsShown() const { return m_rowsShown; }

    // Set at every layout of the table with rows: the columns share the available width. Off
    // until the first layout.
    bool columnsFit() const { return m_columnsFit; }
    // The last layout.
    const TableLayout &tableLayout() const { return m_layout; }
    // On while the table is at its left edge or has no rows shown.
    bool swipeAllowed() const { return m_swipeAllowed; }
    int rowHeight() const { return m_rowHeight; }

    QListView *rowsView() const;
    ListRowsModel *model() const { return m_model; }
    ListRowDelegate *delegate() const { return m_delegate; }
    ListTableHeader *header() const { return m_header; }
    ListFileCells *fileCells() const { return m_fileCells; }
    ListRowSwipe *swipe() const { return m_swipe; }
    QScrollBar *verticalBar() const { return m_verticalBar; }
    QScrollBar *horizontalBar() const;

    // The rows' vertical scroll offset.
    int rowsOffset() const;
    // The table's horizontal scroll offset.
    int horizontalOffset() const;
    // Lays out what is pending, so that offsets and ranges are those of what shows.
    void settleLayout();
    // Jumps the rows (and the separate bar) to the offset: to the end for an offset at or beyond
    // it, the largest double included.
    void jumpTo(double offset);
    void jumpToTop() { jumpTo(0); }
    // The primary key of the current row (the keyboard's); none without one.
    std::optional<QString> currentRowKey() const;
    // The row with that key becomes the current row, when the rows hold it.
    void setCurrentRowKey(const QString &key);

Q_SIGNALS:
    void titleTapped(const QString &column);
    // The flag changed; open rows close when it goes off.
    void swipeAllowedChanged(bool allowed);
    // A tap on a row's card, or on a button of its swipe area (the index among its card's
    // buttons): the card of the record pressed, whatever row it shows in by the release.
    void rowTapped(const tabulon::ListRowCard &card);
    void rowButtonTapped(const tabulon::ListRowCard &card, int button);
    void columnsFitChanged(bool fit);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void updateSwipeAllowed();

    class RowsView;
    ListTableHeader *m_header = nullptr;
    QWidget *m_rowsArea = nullptr;
    RowsView *m_rows = nullptr;
    ListRowsModel *m_model = nullptr;
    ListRowDelegate *m_delegate = nullptr;
    ListFileCells *m_fileCells = nullptr;
    ListRowSwipe *m_swipe = nullptr;
    QScrollBar *m_verticalBar = nullptr;
    QWidget *m_barCorner = nullptr;
    std::shared_ptr<const ListDatas> m_result;
    TableLayout m_layout;
    int m_rowHeight = TableLayoutMethods::kRowHeight;
    bool m_rowsShown = true;
    bool m_columnsFit = false;
    bool m_swipeAllowed = true;
    // The horizontal offset when the header's drag started; none without a drag of the table.
    std::optional<int> m_dragStart;
};

} // namespace tabulon
