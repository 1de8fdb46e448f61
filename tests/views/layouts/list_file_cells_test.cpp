// The picture and document cells of the list page's table: thumbnails of the pictures uploaded to
// the service, widgets for the rows in sight only, reused as the rows scroll, and the document
// link that opens its file.

#include "views/layouts/list_file_cells.h"

#include "widgets/files/custom_file_viewer.h"
#include "widgets/files/text_viewer_dialog.h"
#include "widgets/files/view_image_widget.h"
#include "parser/parser.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "support/sample_picture.h"
#include "views/list_route_fixture.h"

#include <QBuffer>
#include <QPlainTextEdit>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kDocs = QStringLiteral("Docs");
constexpr int kRows = 40;

class ListFileCellsTest : public ListRouteTest {
protected:
    // "Shop" with a sheet "Docs" (ID, PHOTO, FILE) whose rows cite three uploaded pictures, and,
    // on every other row, an uploaded text file; its one view shows the three columns.
    void openDocs()
    {
        PersistentColumns columns;
        for (const auto &column : {shopColumn(qs("ID"), column_type::string(), 80),
                                   shopColumn(qs("PHOTO"), column_type::picture(), 160),
                                   shopColumn(qs("FILE"), column_type::document(), 200)})
            columns.insert({column.name, column});
        MetaDatas metadata;
        metadata.sheets.insert({kDocs, SheetDescriptor::fromUserValues(kDocs, columns, {}, {}, QString(), {})});
        metadata.views = {FormDescriptor{kDocs, qs("Documents"), {}, {}, {qs("ID"), qs("PHOTO"), qs("FILE")}}};

        record = spreadsheet(owner, "Shop");
        account = HomePublisher::accountOf(owner);
        spreadsheetId = record.spreadSheetId.toLongLong();
        const MediaService media(account);
        for (const QColor colour : {QColor(Qt::red), QColor(Qt::darkGreen), QColor(Qt::blue)}) {
            QImage picture(300, 200, QImage::Format_RGB32);
            picture.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            pictures.append(qs("_media_") + runTask(media.uploadMedia(bytes, spreadsheetId)));
        }
        document = qs("_media_") + runTask(media.uploadMedia("Delivered to the back door.\n", spreadsheetId));
        SheetMatrix rows;
        for (int i = 0; i < kRows; ++i)
            rows.append({qs("d%1").arg(i, 2, 10, QLatin1Char('0')), pictures.at(i % 3), i % 2 == 0 ? document : QString()});
        HomePublisher::createSheet(account, spreadsheetId, qs("_METADATAS"), Parser().formatMetadatas(metadata));
        HomePublisher::createSheet(account, spreadsheetId, kDocs, rows);
        openSpreadsheet();
    }

    static ListFileCells *cells(ListRoute *page) { return page->list()->table()->fileCells(); }

    // The rows wholly or partly in sight.
    static QSet<int> rowsInSight(ListRoute *page)
    {
        QSet<int> rows;
        QListView *view = rowsView(page);
        for (int row = 0; row < view->model()->rowCount(); ++row)
            if (view->visualRect(view->model()->index(row, 0)).intersects(view->viewport()->rect()))
                rows.insert(row);
        return rows;
    }

    // Every picture cell that the viewport shows holds its thumbnail (a cell of a row partly in
    // sight may lie wholly outside it: it loads once drawn).
    static bool thumbnailsShown(ListRoute *page)
    {
        const QRect viewport = rowsView(page)->viewport()->rect();
        const QList<ViewImageWidget *> shown = cells(page)->pictureCells();
        return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [&](ViewImageWidget *cell) {
                   return !cell->geometry().intersects(viewport)
                          || (cell->imageState().bytes.has_value() && cell->imageState().reference.has_value());
               });
    }

    QStringList pictures;
    QString document;
};

} // namespace

TEST_F(ListFileCellsTest, PicturesShowAsThumbnailsOnTheRowsInSightOnly)
{
    openDocs();
    ListRoute *page = openList(0, qs("Documents"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return thumbnailsShown(page); }, std::chrono::seconds(60)));
    settle();
    const QSet<int> inSight = rowsInSight(page);
    ASSERT_GT(inSight.size(), 1);
    ASSERT_LT(inSight.size(), kRows);
    const QList<ViewImageWidget *> pictureCells = cells(page)->pictureCells();
    EXPECT_EQ(pictureCells.size(), inSight.size());
    for (ViewImageWidget *cell : pictureCells) {
        const int row = cells(page)->rowOf(cell);
        EXPECT_TRUE(inSight.contains(row)) << row;
        EXPECT_EQ(cell->imageState().reference, pictures.at(row % 3));
        EXPECT_EQ(cell->height(), 80);
        EXPECT_TRUE(cell->isVisible());
    }
    // Only rows with a file have the link.
    for (CustomFileViewer *cell : cells(page)->documentCells())
        EXPECT_EQ(cells(page)->rowOf(cell) % 2, 0);
    EXPECT_EQ(cells(page)->documentCells().size(), int(std::count_if(inSight.begin(), inSight.end(),
                                                                      [](int row) { return row % 2 == 0; })));
    expectScreenshot(window.get(), qs("list-picture-column"));

    // Scrolled to the end: the same widgets stand for the rows now in sight.
    const int made = cells(page)->cellsMade();
    rowsView(page)->verticalScrollBar()->setValue(rowsEnd(page));
    ASSERT_TRUE(runUntil([&] { return thumbnailsShown(page); }, std::chrono::seconds(60)));
    const QSet<int> atEnd = rowsInSight(page);
    EXPECT_TRUE(atEnd.contains(kRows - 1));
    for (ViewImageWidget *cell : cells(page)->pictureCells()) {
        const int row = cells(page)->rowOf(cell);
        EXPECT_TRUE(atEnd.contains(row)) << row;
        EXPECT_EQ(cell->imageState().reference, pictures.at(row % 3));
    }
    // A row partly in sight at either end may need one more of each kind.
    EXPECT_LE(cells(page)->cellsMade(), made + 2);
}

TEST_F(ListFileCellsTest, TheDocumentLinkOpensTheStoredFile)
{
    openDocs();
    ListRoute *page = openList(0, qs("Documents"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return !cells(page)->documentCells().isEmpty(); }));
    CustomFileViewer *link = cells(page)->documentCells().first();
    EXPECT_EQ(link->value(), (CustomFileState{false, document, std::nullopt}));
    EXPECT_EQ(link->label()->text(), qs("View document"));
    QTest::mouseClick(link->openButton(), Qt::LeftButton);
    TextViewerDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<TextViewerDialog *>()) && dialog->isVisible(); },
                         std::chrono::seconds(30)));
    EXPECT_EQ(dialog->textView()->toPlainText(), qs("Delivered to the back door.\n"));
    dialog->reject();
}

TEST_F(ListFileCellsTest, EachPictureIsLoadedOnceForEveryRowThatShowsIt)
{
    openDocs();
    const auto downloads = [&](const QString &picture) {
        return serviceRequests("GET /v1/media/spreadsheet/" + std::to_string(spreadsheetId) + "/media/"
                               + picture.mid(qs("_media_").size()).toStdString() + "/download");
    };
    // Slow answers: every cell in sight asks while the first answers are on their way.
    service->setFault("GET", "/v1/media/.*", std::nullopt, {}, 300);
    ListRoute *page = openList(0, qs("Documents"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return thumbnailsShown(page); }, std::chrono::seconds(60)));
    // More cells than pictures: some picture is shown by several rows at once.
    ASSERT_GT(cells(page)->pictureCells().size(), pictures.size());
    for (const QString &picture : std::as_const(pictures))
        EXPECT_EQ(downloads(picture), 1) << picture.toStdString();
    service->clearFaults();

    // Scrolled to the end and back, the cells show their pictures at once: nothing loads again.
    for (const int position : {rowsEnd(page), 0}) {
        rowsView(page)->verticalScrollBar()->setValue(position);
        for (ViewImageWidget *cell : cells(page)->pictureCells()) {
            SCOPED_TRACE(cells(page)->rowOf(cell));
            EXPECT_EQ(cell->imageState().reference, pictures.at(cells(page)->rowOf(cell) % 3));
            EXPECT_TRUE(cell->imageState().bytes.has_value());
            EXPECT_FALSE(cell->picture().isNull());
            EXPECT_FALSE(cell->showsBusy());
        }
    }
    settle();
    for (const QString &picture : std::as_const(pictures))
        EXPECT_EQ(downloads(picture), 1) << picture.toStdString();
}
