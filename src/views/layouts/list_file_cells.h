#pragma once

// The picture and document cells of a list's table: the only widgets over the painted rows, made
// for the rows in sight and handed to other rows as the list scrolls. A picture cell is a
// ViewImageWidget 80 high showing the file's thumbnail (taps reach the row); a document cell with a
// file is the file viewer's link (CustomFileViewer), left-aligned with 8 around it. Empty cells, and
// cells whose value holds a failed computation, get no widget. Screens library.

#include "views/layouts/table_layout_methods.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

class QListView;
class QWidget;

namespace tabulon {

class CustomFileViewer;
class FrontStore;
class ListRowDelegate;
class LoadedPictures;
class ListRowsModel;
class ViewImageWidget;

class ListFileCells : public QObject {
    Q_OBJECT
public:
    static constexpr int kPictureHeight = 80;
    static constexpr int kDocumentMargin = 8;

    // Cells over the viewport of `rows`, laid out as `delegate` lays the rows' cells out.
    ListFileCells(QListView *rows, ListRowDelegate *delegate, ListRowsModel *model, QObject *parent = nullptr);
    ~ListFileCells() override;

    // The store that loads the thumbnails and opens the files.
    void setStore(std::shared_ptr<FrontStore> store);
    // Puts the cells of the rows in sight in place, with their rows' values; the cells of rows
    // that left the sight go to those that came into it.
    void refresh();

    // The file of a picture or document cell: its text; empty for a value holding a failed
    // computation, for a missing value and for other columns.
    static QString fileReferenceOf(const ListDatas &result, const FilteredLine &line, const TableColumn &column);

    // The cells standing for rows now, and the rows they stand for (tests, benchmarks).
    QList<ViewImageWidget *> pictureCells() const;
    QList<CustomFileViewer *> documentCells() const;
    // The row a shown cell stands for; -1 for a cell that stands for none.
    int rowOf(const QWidget *cell) const;
    // Every cell made so far, shown or set aside.
    int cellsMade() const { return m_made; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *take(bool picture);
    void place(QWidget *cell, bool picture, const QRectF &area);

    QListView *m_rows;
    ListRowDelegate *m_delegate;
    ListRowsModel *m_model;
    std::shared_ptr<FrontStore> m_store;
    // Shared by the picture cells: each picture is loaded and drawn once, whatever rows show it.
    std::shared_ptr<LoadedPictures> m_loadedPictures;
    // The shown cells by (row, column), and those set aside by kind.
    QHash<quint64, QWidget *> m_shown;
    QHash<const QWidget *, int> m_rowOf;
    QList<ViewImageWidget *> m_sparePictures;
    QList<CustomFileViewer *> m_spareDocuments;
    int m_made = 0;
};

} // namespace tabulon
