#include "store/live_manager.h"

#include "utils/async.h"

namespace tabulon {

namespace {

// Keeps the page's key alive for the whole refresh.
QCoro::Task<> refresh(std::shared_ptr<LiveDataPage> page)
{
    co_await page->updateSpreadsheet();
}

} // namespace

LiveManager &LiveManager::instance()
{
    static LiveManager manager;
    return manager;
}

QCoro::Task<> LiveManager::updateLiveEditors()
{
    co_await delay(200ms);
    // Read after the wait: the page may have closed or been replaced meanwhile.
    std::shared_ptr<LiveDataPage> page = instance().key();
    if (page && page->isShown())
        spawn(refresh(std::move(page)));
}

void LiveManager::resetForTesting()
{
    instance().reset();
}

} // namespace tabulon
