/*
 * Ties sign-in to the stored back-store type: most entry points first call init(), which prepares
 * a manager only while the registry's stored type is "cloud". The manager reports a completed
 * sign-in through a callback into the factory, which hands the account to the shell hooks.
 * Detaching the manager cuts that link before the factory lets go of it.
 */
#include "store/back_store_factory.h"

#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/stores_registry.h"
#include "utils/shell_hooks.h"

namespace tabulon {

namespace {

QCoro::Task<> nothing()
{
    co_return;
}

// Touches no factory: it may be gone by the time the registry answers.
QCoro::Task<> installAccount(std::shared_ptr<StoresRegistry> registry, bool changeType,
                             std::shared_ptr<CloudAccount> account)
{
    // The registry changes first: if that throws, the account is not installed.
    if (changeType)
        co_await registry->changeBackStoreType();
    const std::shared_ptr<ShellHooks> hooks = ShellHooks::instance();
    co_await hooks->setAccount(std::move(account));
}

} // namespace

BackStoreFactory::BackStoreFactory() = default;

BackStoreFactory::~BackStoreFactory()
{
    if (m_manager)
        m_manager->detach();
}

bool BackStoreFactory::isSupported(const QString &type)
{
    return type == QLatin1String(kCloudType);
}

bool BackStoreFactory::storedTypeIsCloud()
{
    const std::optional<QString> stored = StoresRegistry::instance()->backStoreType();
    return stored && isSupported(*stored);
}

std::shared_ptr<CloudBackStore> BackStoreFactory::create(std::shared_ptr<BackStoreGlobalState> globalState)
{
    init();
    if (!storedTypeIsCloud())
        return nullptr;
    return std::make_shared<CloudBackStore>(std::move(globalState));
}

void BackStoreFactory::init()
{
    if (storedTypeIsCloud())
        prepareManager();
}

void BackStoreFactory::prepareManager()
{
    // The member is set before init() starts the sign-in, so a callback that comes back through
    // prepareManager() finds this manager and builds no second one.
    if (!m_manager) {
        m_manager = std::make_shared<CloudBackStoreManager>(
            std::make_shared<CloudSign>(),
            [this](std::shared_ptr<CloudAccount> account) { return handleSuccessFullSignin(std::move(account)); });
        m_manager->init();
    }
    m_backStoreType = QString::fromLatin1(kCloudType);
}

void BackStoreFactory::processToAuthentication()
{
    init();
}

QCoro::Task<> BackStoreFactory::handleSuccessFullSignin(std::shared_ptr<CloudAccount> account)
{
    init();
    std::shared_ptr<StoresRegistry> registry = StoresRegistry::instance();
    const std::optional<QString> stored = registry->backStoreType();
    // With no stored type this is true; with "cloud" stored, init() has just set the same type, so
    // it is false and the open spreadsheets stay.
    const bool changeType = !(stored && stored == m_backStoreType);
    // Not a coroutine itself: the members are read here, before the task is returned, so the task
    // needs no `this`.
    return installAccount(std::move(registry), changeType, std::move(account));
}

QCoro::Task<> BackStoreFactory::handleSignIn(QWidget *context, std::function<void()> notYou)
{
    init();
    // After a reset the type is still "cloud" while the manager may be null, so the type alone is
    // not enough.
    if (!m_manager || m_backStoreType != QLatin1String(kCloudType))
        return nothing();
    return m_manager->handleSignIn(context, std::move(notYou));
}

QCoro::Task<> BackStoreFactory::handleSignout()
{
    init();
    std::shared_ptr<CloudBackStoreManager> manager = storedTypeIsCloud() ? m_manager : nullptr;
    if (!manager)
        return nothing();
    return manager->handleSignOut();
}

void BackStoreFactory::reset()
{
    if (m_manager)
        m_manager->detach();
    m_manager.reset();
}

} // namespace tabulon
