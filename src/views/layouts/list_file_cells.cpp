/*
 * Works out which picture and document cells the rows in sight need and brings the widgets over
 * the viewport in line with that. A refresh first lists the wanted cells, then sets aside the
 * shown widgets that no longer fit, and last gives each wanted cell a widget: the one already
 * there, a spare or a new one. Scrolling, a model reset and a viewport resize start it. A widget
 * that is shown stands in both m_shown and m_rowOf; one set aside stands only in the spare list of
 * its kind.
 */
#include "views/layouts/list_file_cells.h"

#include "widgets/files/custom_file_viewer.h"
#include "widgets/files/view_image_widget.h"
#include "model/error_variable.h"
#include "store/front/list_datas.h"
#include "views/layouts/list_row_delegate.h"
#include "views/layouts/list_rows_model.h"

#include <QEvent>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

// The row fills the upper 32 bits and the column the lower: row 2, column 3 gives 2 * 4294967296 +
// 3 = 8589934595. Going through quint32 keeps a sign from spilling into the row's half.
quint64 keyOf(int row, int column)
{
    return (quint64(quint32(row)) << 32) | quint32(column);
}

bool isPicture(const TableColumn &column)
{
    return !column.keyOnly && column.type == column_type::picture();
}

bool isDocument(const TableColumn &column)
{
    return !column.keyOnly && column.type == column_type::document();
}

} // namespace

ListFileCells::ListFileCells(QListView *rows, ListRowDelegate *delegate, ListRowsModel *model, QObject *parent)
    : QObject(parent)
    , m_rows(rows)
    , m_delegate(delegate)
    , m_model(model)
    , m_loadedPictures(std::make_shared<LoadedPictures>())
{
    // Synchronous: the cells stand where the rows are before the next paint.
    connect(rows->verticalScrollBar(), &QScrollBar::valueChanged, this, &ListFileCells::refresh);
    connect(rows->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ListFileCells::refresh);
    connect(model, &QAbstractItemModel::modelReset, this, &ListFileCells::refresh);
    // A taller viewport uncovers rows without any scroll bar having to move, so its resizes are
    // watched too.
    rows->viewport()->installEventFilter(this);
}

ListFileCells::~ListFileCells() = default;

// Does not refresh by itself. Cells get the store when they are made and refresh wants none while
// it is null, so set it before the refresh that has to show files.
void ListFileCells::setStore(std::shared_ptr<FrontStore> store)
{
    m_store = std::move(store);
}

// An empty text comes back as it is, so blank, missing and failed values all look the same to
// refresh, which skips them.
QString ListFileCells::fileReferenceOf(const ListDatas &, const FilteredLine &line, const TableColumn &column)
{
    if (!isPicture(column) && !isDocument(column))
        return {};
    const auto value = line.values.value(column.name);
    if (!value || value->text().startsWith(ErrorVariable::prefix()))
        return {};
    return value->text();
}

// Only listens: the event goes on to the viewport, which still handles its own resize.
bool ListFileCells::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        refresh();
    return QObject::eventFilter(watched, event);
}

void ListFileCells::refresh()
{
    struct Wanted {
        quint64 key;
        int row;
        bool picture;
        QString reference;
        QRectF slot;
    };
    QList<Wanted> wanted;
    const std::shared_ptr<const ListDatas> &result = m_model->result();
    const QList<TableColumn> &columns = m_model->columns();
    const QList<TableSlot> &slots = m_delegate->slots();
    const int count = m_model->rowCount();
    const int rowHeight = m_delegate->rowSize().height();
    // The first row's place serves as the origin for all the others, since rows share one height;
    // its top turns negative as the list scrolls down.
    const QRect first = count > 0 ? m_rows->visualRect(m_model->index(0)) : QRect();
    // Until the rows are laid out there is nothing in sight.
    if (result && first.isValid() && rowHeight > 0 && m_store) {
        const int viewportHeight = m_rows->viewport()->height();
        // With rows 100 high, the first row's top at -250 and a viewport of 400, top is floor(250
        // / 100) = 2 and bottom is floor(649 / 100) = 6. Row 2 then starts at -50, partly in
        // sight. The bounds keep both within the model's rows.
        const int top = std::max(0, int(std::floor(double(-first.top()) / rowHeight)));
        const int bottom = std::min(count - 1, int(std::floor(double(viewportHeight - 1 - first.top()) / rowHeight)));
        for (int row = top; row <= bottom; ++row) {
            const FilteredLine *line = m_model->lineAt(row);
            const QRectF cells = ListRowDelegate::lineRect(QRectF(first.translated(0, row * rowHeight)));
            // Columns and slots pair by index; the shorter list ends the loop.
            for (int c = 0; c < columns.size() && c < slots.size(); ++c) {
                const TableColumn &column = columns.at(c);
                const QString reference = fileReferenceOf(*result, *line, column);
                if (reference.isEmpty())
                    continue;
                const TableSlot &slot = slots.at(c);
                wanted.append(Wanted{keyOf(row, c), row, isPicture(column), reference,
                                     QRectF(cells.left() + slot.x, cells.top(), slot.width, cells.height())});
            }
        }
    }
    // What no row in sight needs any more is set aside first, for the rows that came into sight.
    // (A new result may put the other kind of cell where a cell stands.)
    QHash<quint64, bool> wantedKinds;
    for (const Wanted &cell : std::as_const(wanted))
        wantedKinds.insert(cell.key, cell.picture);
    // A cell stays only if its row and column are still wanted with the same kind of widget. The
    // others leave before any cell is taken below, so a scroll reuses them instead of making more.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        const auto kind = wantedKinds.constFind(it.key());
        if (kind != wantedKinds.constEnd() && *kind == (qobject_cast<ViewImageWidget *>(it.value()) != nullptr)) {
            ++it;
            continue;
        }
        QWidget *cell = it.value();
        cell->hide();
        // From here rowOf answers -1 for this cell.
        m_rowOf.remove(cell);
        if (auto *picture = qobject_cast<ViewImageWidget *>(cell))
            m_sparePictures.append(picture);
        else
            m_spareDocuments.append(static_cast<CustomFileViewer *>(cell));
        it = m_shown.erase(it);
    }
    for (const Wanted &wish : std::as_const(wanted)) {
        QWidget *cell = m_shown.value(wish.key);
        if (!cell) {
            cell = take(wish.picture);
            m_shown.insert(wish.key, cell);
        }
        // Cells that stayed get their value again too, because a new result can put another file
        // at the same row and column.
        const CustomFileState value{false, wish.reference, std::nullopt};
        if (wish.picture)
            static_cast<ViewImageWidget *>(cell)->setValue(value);
        else
            static_cast<CustomFileViewer *>(cell)->setValue(value);
        // Comes after setValue, since a document cell is sized from its hint, which has to be that
        // of the new file.
        place(cell, wish.picture, wish.slot);
        m_rowOf.insert(cell, wish.row);
    }
}

// Hands out a spare of the wanted kind, or makes one and counts it. A spare leaves its list here,
// so the caller must enter the cell in m_shown to keep track of it.
QWidget *ListFileCells::take(bool picture)
{
    if (picture && !m_sparePictures.isEmpty())
        return m_sparePictures.takeLast();
    if (!picture && !m_spareDocuments.isEmpty())
        return m_spareDocuments.takeLast();
    ++m_made;
    QWidget *viewport = m_rows->viewport();
    if (picture) {
        auto *view = new ViewImageWidget(m_store, kPictureHeight, CustomFileState{}, false, viewport);
        view->setObjectName(QStringLiteral("listPictureCell"));
        view->setLoadedPictures(m_loadedPictures);
        // A tap on a picture is a tap on its row.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        return view;
    }
    auto *viewer = new CustomFileViewer(CustomFileState{}, m_store, viewport);
    viewer->setObjectName(QStringLiteral("listDocumentCell"));
    return viewer;
}

// Centres the cell vertically in its slot: a picture fills the padded width at a fixed height,
// while a document takes its hint's size, narrowed to fit. A slot 120 wide leaves a document 120 -
// 2 * 8 = 104, so a hint of 150 is cut to 104 and one of 60 stays. Slots narrower than their
// margins give width 0, not a negative one.
void ListFileCells::place(QWidget *cell, bool picture, const QRectF &slot)
{
    if (picture) {
        const int pad = TableLayoutMethods::kCellPadding;
        const QRectF area = slot.adjusted(pad, 0, -pad, 0);
        cell->setGeometry(int(std::lround(area.left())), int(std::lround(area.center().y() - kPictureHeight / 2.0)),
                          std::max(0, int(std::lround(area.width()))), kPictureHeight);
    } else {
        const QRectF area = slot.adjusted(kDocumentMargin, kDocumentMargin, -kDocumentMargin, -kDocumentMargin);
        const QSize hint = cell->sizeHint();
        const int width = std::max(0, std::min(hint.width(), int(area.width())));
        cell->setGeometry(int(std::lround(area.left())), int(std::lround(area.center().y() - hint.height() / 2.0)), width,
                          hint.height());
    }
    // Needed for spares, hidden when set aside, and for new children of a viewport already on
    // screen.
    cell->show();
}

// The order is the hash's, not that of the rows; rowOf tells where each cell stands.
QList<ViewImageWidget *> ListFileCells::pictureCells() const
{
    QList<ViewImageWidget *> cells;
    for (QWidget *cell : m_shown) {
        if (auto *picture = qobject_cast<ViewImageWidget *>(cell))
            cells.append(picture);
    }
    return cells;
}

QList<CustomFileViewer *> ListFileCells::documentCells() const
{
    QList<CustomFileViewer *> cells;
    for (QWidget *cell : m_shown) {
        if (auto *document = qobject_cast<CustomFileViewer *>(cell))
            cells.append(document);
    }
    return cells;
}

int ListFileCells::rowOf(const QWidget *cell) const
{
    return m_rowOf.value(cell, -1);
}

} // namespace tabulon
