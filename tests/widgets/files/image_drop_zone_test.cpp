/*
 * Checks what a drop zone hands to its callback when files are dropped on it, and how it looks
 * while a drag is over it. Each test builds a zone around a content label, sends drag and drop
 * events to it directly, and then reads the files the callback appended to a shared list. A drop
 * is finished only once the zone emits its handled signal, so the helper waits for that signal
 * before the list is read.
 */
#include "widgets/files/image_drop_zone.h"

#include "widgets/files/files_fixture.h"
#include "store/async/media_format.h"

#include <QLabel>
#include <QSignalSpy>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ImageDropZoneTest : public FilesTest {
protected:
    // A zone on a page of the window that records what it is handed.
    ImageDropZone *showZone()
    {
        // The spreadsheet is opened first, because the page holding the zone is pushed on its
        // window.
        openShop();
        auto *content = new QLabel(qs("content"));
        content->setObjectName(qs("zoneContent"));
        zone = new ImageDropZone(content, [this](const DroppedFile &file) { received.append(file); }, 130);
        showOnPage(zone);
        return zone;
    }

    // Drops the files and waits until the zone has handed over what it will.
    void dropAndWait(const QStringList &paths)
    {
        // The spy exists before the drop, so a signal emitted while the drop event is still being
        // delivered is counted too.
        QSignalSpy handled(zone, &ImageDropZone::dropHandled);
        drop(zone, paths);
        ASSERT_TRUE(runUntil([&] { return handled.count() == 1; }, std::chrono::seconds(60)));
    }

    ImageDropZone *zone = nullptr;
    QList<DroppedFile> received;
};

} // namespace

TEST_F(ImageDropZoneTest, FilesArriveInTheDropOrder)
{
    showZone();
    // The height is the 130 given to the constructor; the width of 200 is not passed by the test.
    EXPECT_EQ(zone->size(), QSize(200, 130));
    dropAndWait({fileOf(qs("a.txt"), "first"), fileOf(qs("b.png"), pngPicture()), fileOf(qs("c.txt"), "third")});
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received.at(0).bytes, QByteArray("first"));
    EXPECT_EQ(received.at(1).bytes, pngPicture());
    EXPECT_EQ(received.at(2).bytes, QByteArray("third"));
    EXPECT_FALSE(zone->hovering());
}

TEST_F(ImageDropZoneTest, AFileThatCannotBeReadEndsTheDrop)
{
    showZone();
    // The middle path names a file that is never created. The file before it is still handed over,
    // while the readable one after it is not.
    dropAndWait({fileOf(qs("a.txt"), "first"), files.filePath(qs("missing.txt")), fileOf(qs("c.txt"), "third")});
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).bytes, QByteArray("first"));

    // A link that is no local file ends it likewise.
    received.clear();
    // The helper keeps a path containing "://" as a URL instead of making it a local file. Being
    // first, it leaves nothing to hand over, not even the readable file behind it.
    dropAndWait({qs("http://127.0.0.1:9/picture.png"), fileOf(qs("d.txt"), "fourth")});
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(ImageDropZoneTest, AFileOverTheMediaLimitIsHandedOverUnread)
{
    showZone();
    // The limit itself is allowed: one byte more arrives flagged and without bytes, exactly the
    // limit arrives whole.
    dropAndWait({sparseFileOf(qs("large.bin"), maxSizeInBytes + 1), sparseFileOf(qs("limit.bin"), maxSizeInBytes)});
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received.at(0).oversized);
    EXPECT_TRUE(received.at(0).bytes.isEmpty());
    EXPECT_FALSE(received.at(1).oversized);
    EXPECT_EQ(received.at(1).bytes.size(), maxSizeInBytes);
}

TEST_F(ImageDropZoneTest, ADragThatLeavesChangesNothing)
{
    showZone();
    // Kept to compare the whole zone pixel by pixel once the drag has left.
    const QImage before = zone->grab().toImage();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fileOf(qs("a.txt"), "first"))});
    QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(zone->hovering());
    EXPECT_TRUE(widgetShown(*zone, "dropZoneHoverText"));
    EXPECT_EQ(findWidget<QLabel>(*zone, "dropZoneHoverText")->text(), qs("Drop File here"));
    // The hover look: the primary colour behind the white icon and text.
    const QImage hover = zone->grab().toImage();
    EXPECT_EQ(hover.pixelColor(10, 10), QColor::fromRgba(primaryColor));
    expectScreenshot(window.get(), qs("drop-zone-hover"));

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(zone->hovering());
    EXPECT_TRUE(widgetShown(*zone, "zoneContent"));
    EXPECT_EQ(zone->grab().toImage(), before);
    EXPECT_TRUE(received.isEmpty());
}
