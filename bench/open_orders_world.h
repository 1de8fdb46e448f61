#pragma once

// The "Orders" world (orders_world.h) written as an earlier run left the spreadsheet's local
// copies, and its store started over them (the service unavailable throughout), for the screens'
// benchmarks.

#include "orders_world.h"
#include "store/async/async_store.h"
#include "store/back/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/front_store.h"
#include "utils/app_dirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace tabulon::bench {

struct OpenOrdersWorld {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FrontStore> front;

    explicit OpenOrdersWorld(const QStringList &viewColumns = {"ID", "Client", "Owner", "AMOUNT", "TITLE"})
    {
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/orders-world-bench-XXXXXX"));
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        {
            FileStore files(kSpreadsheet);
            writeWorld(files, viewColumns);
        }
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()));
        front->loadSheet(FileItem{kSpreadsheet}, AsyncStore::LocalFiles::disk);
        front->store()->syncLoopOn = false;
        QCoro::waitFor(front->store()->waitForStoreCachesAvailable());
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
