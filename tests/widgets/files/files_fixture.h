#pragma once

// The picture and document widgets on a page of the real window over the open spreadsheet "Shop"
// of the local service, with pictures uploaded to it; files to drop or pick written to a
// temporary folder; drops sent as a desktop sends them.

#include "widgets/files/image_drop_zone.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_system_opener.h"
#include "support/sample_picture.h"
#include "support/screenshot.h"
#include "views/list_route_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tabulon::test {

class FilesTest : public OpenSpreadsheetTest {
protected:
    void TearDown() override
    {
        service->clearFaults();
        OpenSpreadsheetTest::TearDown();
    }

    // The shop open as its owner.
    void openShop()
    {
        publish(shopStructure(), {{kClients, shopClients()}, {kOrders, shopOrders()}});
        openSpreadsheet();
    }

    // The bytes uploaded to the service as a media file of the spreadsheet: its reference.
    QString upload(const QByteArray &bytes) const
    {
        return QStringLiteral("_media_") + runTask(MediaService(account).uploadMedia(bytes, spreadsheetId));
    }

    // A page pushed on the window holding `widget` at its top, shown (`page`, or a new one).
    Page *showOnPage(QWidget *widget, Page *page = nullptr)
    {
        if (!page)
            page = new Page(qs("Files"));
        // White, as the forms and dialogs that hold these widgets are.
        auto *body = new QWidget;
        body->setAutoFillBackground(true);
        QPalette palette = body->palette();
        palette.setColor(QPalette::Window, Qt::white);
        body->setPalette(palette);
        auto *layout = new QVBoxLayout(body);
        layout->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
        page->setBody(body);
        return showPage(page, [](Page &) { return true; });
    }

    // A file of the bytes in the test's folder: its path.
    QString fileOf(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file of `size` bytes that takes no room on disk until written.
    QString sparseFileOf(const QString &name, qint64 size)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // Drags the files over the zone's centre and drops them there, as the desktop does.
    static void drop(QWidget *zone, const QStringList &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path));
        data.setUrls(urls);
        const QPoint centre = zone->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        QDropEvent dropped(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &dropped);
    }

    QTemporaryDir files;
};

} // namespace tabulon::test
