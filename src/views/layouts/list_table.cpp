/*
 * Joins a header, a virtual list of rows and a separate vertical bar into one table. A new result
 * goes to the model first; relayout() then derives the widths and hands the same columns to the
 * delegate and the header, so titles and cells line up. The horizontal bar of the rows is the one
 * source of the sideways position: the header follows it, header drags move it, and swiping is
 * allowed only at its left end. Without rows only the header shows.
 */
#include "views/layouts/list_table.h"

#include "store/front/list_datas.h"
#include "ui_kit/theme.h"
#include "views/layouts/cached_scroll_bar.h"
#include "views/layouts/list_file_cells.h"
#include "views/layouts/list_row_delegate.h"
#include "views/layouts/list_row_swipe.h"
#include "views/layouts/list_rows_model.h"
#include "views/layouts/list_table_header.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tabulon {

// The rows, with the space above the first row scrolling along with them: the view reports its
// offset 6 less than its bar's value, and its bar reaches 6 further.
class ListTable::RowsView : public QListView {
public:
    using QListView::QListView;

    // Has to equal the height that the delegate reports, since the scroll range is computed from
    // it; setResult() supplies both.
    int rowHeight = TableLayoutMethods::kRowHeight;

    int contentHeight() const
    {
        const int rows = model() ? model()->rowCount() : 0;
        return rows * rowHeight + TableLayoutMethods::kSpaceAboveRows;
    }

protected:
    int verticalOffset() const override { return QListView::verticalOffset() - TableLayoutMethods::kSpaceAboveRows; }

    void updateGeometries() override
    {
        QScrollBar *bar = verticalScrollBar();
        // Read before the base call, which may cut the value to its shorter range.
        const int before = bar->value();
        // The base range lacks the space above the rows: an offset in that last stretch comes back.
        QListView::updateGeometries();
        // With 20 rows of 50 in a viewport 400 high, the content is 1006 and the bar ends at 606;
        // the rows alone would end at 600.
        bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
        bar->setPageStep(viewport()->height());
        bar->setValue(std::min(before, bar->maximum()));
    }
};

ListTable::ListTable(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("listTable"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new ListTableHeader(this);
    layout->addWidget(m_header);

    m_rowsArea = new QWidget(this);
    m_rowsArea->setObjectName(QStringLiteral("listRowsArea"));
    auto *rowsLayout = new QHBoxLayout(m_rowsArea);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);

    m_model = new ListRowsModel(this);
    m_delegate = new ListRowDelegate(this);
    m_rows = new RowsView(m_rowsArea);
    m_rows->setObjectName(QStringLiteral("listRows"));
    m_rows->setFrameShape(QFrame::NoFrame);
    // Lets the view take one row's size for all, which holds because the delegate answers the same
    // size for every index.
    m_rows->setUniformItemSizes(true);
    // Bar values are pixels in both directions; the space above the rows, the header's offset and
    // jumpTo() rely on that.
    m_rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_rows->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Hidden but still in use: this bar holds the vertical range and position that the separate
    // bar mirrors.
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setItemDelegate(m_delegate);
    m_rows->setModel(m_model);
    m_rows->horizontalScrollBar()->setObjectName(QStringLiteral("listHorizontalBar"));
    m_fileCells = new ListFileCells(m_rows, m_delegate, m_model, this);
    QPalette palette = m_rows->viewport()->palette();
    palette.setColor(QPalette::Base, QColor::fromRgba(scaffoldBackgroundColor));
    m_rows->viewport()->setPalette(palette);
    rowsLayout->addWidget(m_rows, 1);
    m_swipe = new ListRowSwipe(m_rows, this);
    // Asked at the moment a drag is decided, so it sees the current value rather than the one at
    // construction.
    m_swipe->setAllowed([this] { return m_swipeAllowed; });
    connect(m_swipe, &ListRowSwipe::cardTapped, this, &ListTable::rowTapped);
    connect(m_swipe, &ListRowSwipe::buttonTapped, this, &ListTable::rowButtonTapped);

    auto *barColumn = new QVBoxLayout();
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    m_verticalBar = new CachedScrollBar(Qt::Vertical, m_rowsArea);
    m_verticalBar->setObjectName(QStringLiteral("listVerticalBar"));
    m_verticalBar->setFixedWidth(TableLayoutMethods::kVerticalBarWidth);
    barColumn->addWidget(m_verticalBar, 1);
    // Beside the horizontal bar, so that the separate bar runs along the rows only.
    m_barCorner = new QWidget(m_rowsArea);
    m_barCorner->setObjectName(QStringLiteral("listBarCorner"));
    m_barCorner->setFixedSize(TableLayoutMethods::kVerticalBarWidth, m_rows->horizontalScrollBar()->sizeHint().height());
    barColumn->addWidget(m_barCorner);
    rowsLayout->addLayout(barColumn);
    layout->addWidget(m_rowsArea, 1);

    // The separate bar and the rows follow each other both ways.
    QScrollBar *rowsBar = m_rows->verticalScrollBar();
    connect(rowsBar, &QScrollBar::rangeChanged, m_verticalBar, [this](int minimum, int maximum) {
        m_verticalBar->setRange(minimum, maximum);
        m_verticalBar->setPageStep(m_rows->verticalScrollBar()->pageStep());
        m_verticalBar->setSingleStep(m_rows->verticalScrollBar()->singleStep());
    });
    connect(rowsBar, &QScrollBar::valueChanged, m_verticalBar, [this](int value) {
        // The comparison, here and in the opposite handler, stops the two bars from answering each
        // other.
        if (m_verticalBar->value() != value)
            m_verticalBar->setValue(value);
    });
    connect(m_verticalBar, &QScrollBar::valueChanged, m_rows, [this](int value) {
        if (m_rows->verticalScrollBar()->value() != value)
            m_rows->verticalScrollBar()->setValue(value);
    });
    connect(m_rows->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // While no rows show, relayout() keeps the header at 0, and a leftover bar value must not
        // move it.
        if (m_rowsShown)
            m_header->setOffset(value);
        updateSwipeAllowed();
    });

    connect(m_header, &ListTableHeader::titleTapped, this, &ListTable::titleTapped);
    connect(m_header, &ListTableHeader::dragStarted, this, [this] {
        // A drag moves the table only while it shows rows.
        if (m_rowsShown)
            m_dragStart = horizontalOffset();
    });
    connect(m_header, &ListTableHeader::dragMoved, this, [this](int dx) {
        // Counted from the position at the drag's start: from 200, a move of 30 to the right gives
        // 170. The bar cuts values outside its range.
        if (m_dragStart)
            m_rows->horizontalScrollBar()->setValue(*m_dragStart - dx);
    });
    connect(m_header, &ListTableHeader::dragEnded, this, [this] { m_dragStart.reset(); });
    connect(m_header, &ListTableHeader::dragCancelled, this, [this] { m_dragStart.reset(); });
}

ListTable::~ListTable() = default;

QListView *ListTable::rowsView() const
{
    return m_rows;
}

QScrollBar *ListTable::horizontalBar() const
{
    return m_rows->horizontalScrollBar();
}

int ListTable::rowsOffset() const
{
    return m_rows->verticalScrollBar()->value();
}

int ListTable::horizontalOffset() const
{
    return m_rows->horizontalScrollBar()->value();
}

void ListTable::setResult(std::shared_ptr<const ListDatas> result, int rowHeight)
{
    // Compares the shared pointer, not the content: the same object at the same height costs no
    // reset or layout.
    if (result == m_result && rowHeight == m_rowHeight)
        return;
    m_result = std::move(result);
    m_rowHeight = rowHeight;
    m_rows->rowHeight = rowHeight;
    const bool rowsShown = m_result && !m_result->lines.isEmpty();
    // Rows appearing or vanishing ends a header drag, whose start position belonged to the former
    // table.
    if (rowsShown != m_rowsShown) {
        m_rowsShown = rowsShown;
        m_rowsArea->setVisible(rowsShown);
        m_dragStart.reset();
    }
    // Before relayout(), which reads the columns from the model. A null result empties the model,
    // and relayout() then returns at once, leaving the header as it was.
    m_model->setResult(m_result);
    relayout();
    // After the layout, because a narrower table can pull the horizontal position back to 0 and
    // make swiping possible again.
    updateSwipeAllowed();
}

std::optional<QString> ListTable::currentRowKey() const
{
    const QModelIndex index = m_rows->currentIndex();
    const FilteredLine *line = index.isValid() ? m_model->lineAt(index.row()) : nullptr;
    return line ? std::optional<QString>(line->primaryKey) : std::nullopt;
}

void ListTable::setCurrentRowKey(const QString &key)
{
    if (!m_result)
        return;
    // Searches the lines in order and stops at the first match; a key that is not in the result
    // leaves the current row unchanged.
    for (qsizetype row = 0; row < m_result->lines.size(); ++row) {
        if (m_result->lines.at(row).primaryKey == key) {
            // NoUpdate moves the current index without selecting anything.
            m_rows->selectionModel()->setCurrentIndex(m_model->index(int(row)), QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

void ListTable::setFileStore(std::shared_ptr<FrontStore> store)
{
    m_fileCells->setStore(std::move(store));
    m_fileCells->refresh();
}

void ListTable::setSort(const std::optional<QString> &column, bool ascending)
{
    m_header->setSort(column, ascending);
}

void ListTable::setRowCards(std::function<ListRowCard(int row)> cards)
{
    // Both get the same lookup, so the card painted and the card that a press acts on agree. The
    // delegate takes its copy before the original is moved away.
    m_delegate->setRowCards(cards, m_swipe);
    m_swipe->setRowCards(std::move(cards));
    m_rows->viewport()->update();
}

void ListTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ListTable::relayout()
{
    if (!m_result)
        return;
    m_layout = TableLayoutMethods::layoutTable(width(), TableLayoutMethods::getTotalColumnsWidth(*m_result));
    const QList<TableColumn> &columns = m_model->columns();
    if (!m_rowsShown) {
        // The header alone keeps the last fit: fixed widths until a table with rows was laid out.
        const double tableWidth = m_columnsFit ? m_layout.available : m_layout.needed;
        m_header->setColumns(columns, tableWidth, m_columnsFit);
        m_header->setOffset(0);
        return;
    }
    // Item sizes are whole pixels, so a width of 812.3 becomes 813 and the last column is not cut;
    // the header takes the exact width.
    const int tableWidth = int(std::ceil(m_layout.tableWidth));
    // Before doItemsLayout(), which asks the delegate for the row size.
    m_delegate->setLayout(columns, tableWidth, m_rowHeight, m_layout.columnsFit);
    m_rows->doItemsLayout();
    m_header->setColumns(columns, m_layout.tableWidth, m_layout.columnsFit);
    // Read again after the rows' layout, as a changed range may have moved the bar.
    m_header->setOffset(horizontalOffset());
    m_fileCells->refresh();
    // Stored before the signal, so that a receiver asking the table gets the new value, and sent
    // only on a change. The branch without rows uses this stored fit too.
    if (m_columnsFit != m_layout.columnsFit) {
        m_columnsFit = m_layout.columnsFit;
        Q_EMIT columnsFitChanged(m_columnsFit);
    }
}

void ListTable::updateSwipeAllowed()
{
    // Without rows the sideways position does not count and swiping is reported as allowed.
    const bool allowed = !m_rowsShown || horizontalOffset() <= 0;
    if (allowed == m_swipeAllowed)
        return;
    m_swipeAllowed = allowed;
    if (!allowed)
        m_swipe->closeAll();
    // The rows show whether they can be swiped.
    m_rows->viewport()->update();
    Q_EMIT swipeAllowedChanged(allowed);
}

void ListTable::settleLayout()
{
    // Delivers the waiting layout requests now, to all widgets, so that the rows' layout below
    // works with the final viewport size.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_rows->doItemsLayout();
}

void ListTable::jumpTo(double offset)
{
    // The range has to be current first: a bar cuts a value to its range, so a jump on an outdated
    // one could stop short.
    settleLayout();
    QScrollBar *bar = m_rows->verticalScrollBar();
    // An offset at or past the end lands on the maximum, a negative one on 0, and a fraction is
    // dropped: 120.7 becomes 120. Comparing as doubles keeps a huge offset out of the conversion
    // to int.
    const int value = offset >= double(bar->maximum()) ? bar->maximum() : std::max(0, int(offset));
    bar->setValue(value);
    // Set directly as well, since the rows' bar sends no signal when it already stood at this
    // value.
    m_verticalBar->setValue(value);
}

} // namespace tabulon
