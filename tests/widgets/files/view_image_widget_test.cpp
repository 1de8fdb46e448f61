/*
 * Exercises the picture view against the local service: empty references, stored pictures,
 * references that cannot be loaded, and a tap that opens the full picture. A test shows the view
 * with a reference, lets the event loop run until the image state holds bytes, and then compares
 * that state and the number of media requests with what it expects. Loading starts from drawing,
 * which is why tests that expect no request still repaint and process events before they count.
 */
#include "widgets/files/view_image_widget.h"

#include "widgets/files/busy_indicator.h"
#include "widgets/files/files_fixture.h"
#include "widgets/files/picture_viewer_dialog.h"

#include <QGraphicsScene>
#include <QGraphicsView>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ViewImageWidgetTest : public FilesTest {
protected:
    ViewImageWidget *showView(const std::optional<QString> &reference, bool openOnTap = false)
    {
        view = new ViewImageWidget(front, 80, CustomFileState{false, reference, std::nullopt}, openOnTap);
        view->setFixedWidth(200);
        showOnPage(view);
        return view;
    }

    // The tests compare this count before and after a step, so requests made earlier do not
    // matter.
    int mediaRequests() const { return serviceRequests("GET /v1/media/"); }

    // Looks at the indicator widget itself, so that the view's own busy flag can be checked
    // against what is on screen.
    bool busyShown() const { return view->findChild<BusyIndicator *>()->isVisible(); }

    ViewImageWidget *view = nullptr;
};

} // namespace

TEST_F(ViewImageWidgetTest, AnEmptyReferenceShowsAnEmptyBoxAndAsksNothing)
{
    openShop();
    const int before = mediaRequests();
    // Both forms of emptiness count: no reference at all, and a reference that is present but
    // holds a null string.
    for (const std::optional<QString> &reference : {std::optional<QString>(), std::optional<QString>(QString())}) {
        showView(reference);
        EXPECT_EQ(view->height(), 80);
        EXPECT_FALSE(view->showsBusy());
        EXPECT_FALSE(busyShown());
        EXPECT_TRUE(view->picture().isNull());
        // Drawn: a load would start at the next turn of the event loop.
        view->repaint();
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->loading());
        // Takes the page away before the next round pushes another one with a new view.
        window->navigator()->popToHome();
    }
    EXPECT_EQ(mediaRequests(), before);
}

TEST_F(ViewImageWidgetTest, AStoredPictureShowsItsThumbnailAndKeepsItForTheSameReference)
{
    openShop();
    const QString reference = upload(pngPicture());
    showView(reference);
    ASSERT_TRUE(runUntil([&] { return view->imageState().bytes.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(view->imageState().reference, reference);
    EXPECT_FALSE(view->imageState().changed);
    // The thumbnail rendition, not the file itself.
    EXPECT_NE(*view->imageState().bytes, pngPicture());
    EXPECT_FALSE(view->picture().isNull());
    EXPECT_FALSE(busyShown());
    const int requests = mediaRequests();

    // The new value carries no bytes, yet the loaded ones must survive because the reference is
    // the same.
    view->setValue(CustomFileState{false, reference, std::nullopt});
    EXPECT_TRUE(view->imageState().bytes.has_value());
    view->repaint();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->loading());
    EXPECT_EQ(mediaRequests(), requests);

    // Another reference loads again.
    const QString other = upload(pngPicture());
    view->setValue(CustomFileState{false, other, std::nullopt});
    // Checked before the event loop runs again: the busy state follows from setting the other
    // reference, not from the load having begun.
    EXPECT_TRUE(view->showsBusy());
    EXPECT_TRUE(busyShown());
    ASSERT_TRUE(runUntil([&] { return view->imageState().bytes.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(view->imageState().reference, other);
    EXPECT_GT(mediaRequests(), requests);
}

TEST_F(ViewImageWidgetTest, AReferenceTheStoreCannotSupplyShowsThePlaceholder)
{
    openShop();
    showView(qs("_media_999999"));
    ASSERT_TRUE(runUntil([&] { return view->imageState().bytes.has_value(); }, std::chrono::seconds(30)));
    // After a failed load the state no longer holds the requested reference, only the
    // placeholder's bytes, so having bytes does not mean the reference was found.
    EXPECT_EQ(view->imageState().reference, std::nullopt);
    EXPECT_EQ(*view->imageState().bytes, ViewImageWidget::placeholderBytes());
    EXPECT_FALSE(ViewImageWidget::placeholderBytes().isEmpty());
    EXPECT_FALSE(view->picture().isNull());
}

TEST_F(ViewImageWidgetTest, RedrawsDuringALoadStartNoOther)
{
    openShop();
    const QString reference = upload(pngPicture());
    // Set after the upload and before the view is shown, so it is in force for the view's first
    // media request. It answers GET requests only, and TearDown clears it.
    service->setFault("GET", "/v1/media/.*", std::nullopt, {}, 1500);
    const int before = mediaRequests();
    showView(reference);
    ASSERT_TRUE(runUntil([&] { return view->loading(); }));
    // Drawing is what starts a load, so each of these repaints would send another request if the
    // view did not remember the one under way. The count below must grow by exactly one.
    for (int i = 0; i < 10; ++i) {
        view->repaint();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(runUntil([&] { return view->imageState().bytes.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(view->imageState().reference, reference);
    EXPECT_EQ(mediaRequests() - before, 1);
}

TEST_F(ViewImageWidgetTest, ATapOpensTheWholePictureByItsReference)
{
    openShop();
    const QString reference = upload(pngPicture());
    showView(reference, true);
    ASSERT_TRUE(runUntil([&] { return view->imageState().bytes.has_value(); }, std::chrono::seconds(30)));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    PictureViewerDialog *dialog = nullptr;
    // The lambda stores the dialog it finds, so the pointer is set for the checks below once the
    // wait succeeds.
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<PictureViewerDialog *>()) && dialog->isVisible(); },
                         std::chrono::seconds(30)));
    // The file itself (600 × 300), not the thumbnail the view holds.
    EXPECT_EQ(dialog->view()->scene()->sceneRect().size(), QSizeF(600, 300));
    QTest::keyClick(dialog->view(), Qt::Key_Plus);
    dialog->reject();
}
