#pragma once

// The "Orders" world (orders_world.h) written as an earlier run left the spreadsheet's local
// copies, and its store started over them (the service unavailable throughout), for the screens'
// benchmarks.

#include "orders_world.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "utils/app_dirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace tabulon::bench {

struct OpenOrdersWorld {
    std::unique_ptr<QTemporaryDir> dir;
    // Offline: make it online with an account to reach a service (the rows stay the local ones,
    // the store's loops being off).
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<FrontStore> front;

    // `photos`: the orders' pictures (writeWorld); `spreadsheet`: the spreadsheet's identifier, the
    // service's when its media are read.
    explicit OpenOrdersWorld(const QStringList &viewColumns = {"ID", "Client", "Owner", "AMOUNT", "TITLE"},
                             const QStringList &photos = {}, const QString &spreadsheet = kSpreadsheet)
    {
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/orders-world-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        {
            FileStore files(spreadsheet);
            writeWorld(files, viewColumns, photos);
        }
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(globalState));
        front->loadSheet(FileItem{spreadsheet}, AsyncStore::LocalFiles::disk);
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        QCoro::waitFor(FrontStoreAccess::store(*front)->waitForStoreCachesAvailable());
    }
    ~OpenOrdersWorld()
    {
        QCoro::waitFor(front->stop());
        AppDirs::setApplicationSupportDirForTesting(QString());
    }
};

// Runs the event loop until the condition holds.
template <typename Condition>
void runUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

} // namespace tabulon::bench
