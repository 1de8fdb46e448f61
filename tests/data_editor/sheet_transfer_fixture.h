#pragma once

// The sheet data export and import pages and the CSV sheet wizard as the data page opens them:
// the real data page over the local service, the pages pushed through their openers, the file
// dialogs answered with real files of a temporary folder, and another device of the same user
// that changes the spreadsheet's structure behind the page's back.

#include "data_editor/data_route_fixture.h"
#include "store/front/front_store_access.h"
#include "store/front/metadata_utils.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "support/fake_file_dialogs.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tabulon::test {

// Awaits an opener and keeps what it completed with.
inline QCoro::Task<> recordResult(QCoro::Task<bool> opener, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await std::move(opener);
}

class SheetTransferTest : public DataRouteTest {
protected:
    // A fresh service started with these options, the owner made again on it; before publish().
    void restartServiceWith(std::vector<std::string> extraArgs)
    {
        LocalService::Options options;
        options.extraArgs = std::move(extraArgs);
        service = std::make_unique<LocalService>(options);
        pointAt(*service);
        owner = service->createUser("ann@example.com");
    }

    // Runs the opener; its result lands in `result` once the page closes. The page, once shown.
    template <typename PageType>
    PageType *openThrough(QCoro::Task<bool> opener)
    {
        result = std::make_shared<std::optional<bool>>();
        spawn(recordResult(std::move(opener), result));
        PageType *page = nullptr;
        EXPECT_TRUE(runUntil([&] {
            page = qobject_cast<PageType *>(window->navigator()->topPage());
            return page && page->isVisible();
        }));
        settle();
        return page;
    }

    // A file of the temporary folder holding the bytes; its path.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The next open dialog picks the file at the path, read as the platform's dialog reads it.
    void pickNext(const QString &path) const
    {
        dialogs->openAnswers.push_back(OpenedFile{QFileInfo(path).fileName(), FileDialogs::readFile(path)});
    }

    // Uploads the bytes as a media of the spreadsheet, under that file name when one is given; the
    // reference a cell holds.
    QString upload(const QByteArray &bytes, const QString &fileName = {}) const
    {
        return QStringLiteral("_media_") + runTask(MediaService(account).uploadMedia(bytes, spreadsheetId, fileName));
    }

    // Another device of the owner with the spreadsheet open, up to date with the service.
    std::shared_ptr<FrontStore> otherDevice()
    {
        auto global = std::make_shared<BackStoreGlobalState>();
        global->setOnline(true);
        global->setAccount(HomePublisher::accountOf(owner));
        auto other = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(global));
        other->loadSheet(FileItem{record.spreadSheetId}, AsyncStore::LocalFiles::memory);
        FrontStoreAccess::store(*other)->setSyncLoopOn(false);
        other->getBinaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*other)->checkAndRefresh());
        others.append(other);
        return other;
    }

    // The structure as the service holds it, read by a fresh device.
    MetaDatas serviceStructure()
    {
        const std::shared_ptr<FrontStore> other = otherDevice();
        return runTask(other->getMetadatas());
    }

    void TearDown() override
    {
        for (const auto &other : others)
            runTask(other->stop());
        others.clear();
        DataRouteTest::TearDown();
    }

    ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    QList<std::shared_ptr<FrontStore>> others;
};

} // namespace tabulon::test
