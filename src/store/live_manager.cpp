#include "store/live_manager.h"

#include "utils/async.h"

#include <algorithm>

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

void LiveManager::addView(const std::shared_ptr<LiveView> &view)
{
    std::erase_if(m_views, [](const std::weak_ptr<LiveView> &held) { return held.expired(); });
    m_views.push_back(view);
}

void LiveManager::viewsChanged(const void *source)
{
    // Locked first: a view told may register or drop others.
    std::vector<std::shared_ptr<LiveView>> told;
    for (const std::weak_ptr<LiveView> &held : m_views) {
        if (std::shared_ptr<LiveView> view = held.lock(); view && view->source() == source)
            told.push_back(std::move(view));
    }
    for (const std::shared_ptr<LiveView> &view : told)
        view->storeChanged();
}

int LiveManager::viewCount() const
{
    return int(std::count_if(m_views.begin(), m_views.end(), [](const std::weak_ptr<LiveView> &held) {
        return !held.expired();
    }));
}

void LiveManager::resetForTesting()
{
    instance().reset();
    instance().m_views.clear();
}

} // namespace tabulon
