/*
 * Reads, writes and deletes the user's record in the secure store, and keeps the last login in the
 * preferences. The member functions hand a copy of their store to free coroutines, which turn
 * failures into nullopt or false, so callers have no exceptions to handle. A service built without
 * an argument uses one store shared by the run, created on first demand and replaceable by tests.
 */
#include "store/back/impl/cloud/cloud_user_service.h"

#include "store/back/impl/cloud/helper/service_settings.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "utils/secure_store.h"

namespace tabulon {

namespace {

// Gives a reference to the one slot, so that defaultStore can fill it and
// setDefaultStoreForTesting can replace it.
std::shared_ptr<SecureStore> &sharedStore()
{
    static std::shared_ptr<SecureStore> store;
    return store;
}

QString detailKey()
{
    return QString::fromLatin1(CloudUserService::kUserDetailKey);
}

// The coroutines take the store by value: the service object may be a temporary.
QCoro::Task<std::optional<CloudUserDetail>> load(std::shared_ptr<SecureStore> store)
{
    try {
        const auto text = co_await store->read(detailKey());
        // Having no record is the normal signed-out state, so it is not logged as an error.
        if (!text)
            co_return std::nullopt;
        const Json json = json::parse(*text);
        // Valid JSON can still be an array or a bare number; this stops it before any key is
        // looked up.
        if (!json.is_object())
            throw JsonTypeError(QStringLiteral("Type error: the user detail is not a JSON object"));
        co_return CloudUserDetail::fromJson(json);
    } catch (const JsonParseError &) {
        // The parser's message quotes the text it read, which may hold the token.
        Logger::error(QStringLiteral("Error loading user detail: the stored text is not JSON"));
    } catch (const std::exception &e) {
        Logger::error(QStringLiteral("Error loading user detail: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> save(std::shared_ptr<SecureStore> store, CloudUserDetail detail)
{
    try {
        co_await store->write(detailKey(), json::dump(detail.toJson()));
        co_return true;
    } catch (const std::exception &e) {
        Logger::error(QStringLiteral("Error saving user detail: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> clear(std::shared_ptr<SecureStore> store)
{
    try {
        co_await store->remove(detailKey());
        co_return true;
    } catch (const std::exception &e) {
        Logger::error(QStringLiteral("Error clearing user detail: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

// Gives the same nullopt for a missing login and for a failing store, so the caller cannot tell
// them apart.
QCoro::Task<std::optional<QString>> loadCredential(std::shared_ptr<SecureStore> store)
{
    try {
        // The co_await must stay inside the try: a failure of the read surfaces when the task is
        // awaited, and the handler below has to catch it there.
        co_return co_await store->read(QString::fromLatin1(CloudUserService::kLoginCredentialKey));
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

CloudUserService::CloudUserService(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<CloudUserDetail>> CloudUserService::loadUserDetail() const
{
    // The task is passed on without being awaited; its coroutine owns a copy of the store pointer,
    // so this object may go away first.
    return load(m_store);
}

QCoro::Task<bool> CloudUserService::saveUserDetail(CloudUserDetail detail) const
{
    return save(m_store, std::move(detail));
}

QCoro::Task<bool> CloudUserService::clearUserDetail() const
{
    return clear(m_store);
}

QCoro::Task<std::optional<QString>> CloudUserService::loadLoginCredential() const
{
    return loadCredential(m_store);
}

std::optional<QString> CloudUserService::lastLogin()
{
    std::optional<QString> login = ServiceSettings::preferences()->getString(QString::fromLatin1(kLastLoginKey));
    // An empty stored login counts as none, so callers get either a non-empty text or nullopt.
    if (login && login->isEmpty())
        return std::nullopt;
    return login;
}

void CloudUserService::rememberLastLogin(const QString &login)
{
    ServiceSettings::preferences()->setString(QString::fromLatin1(kLastLoginKey), login);
}

void CloudUserService::forgetLastLogin()
{
    ServiceSettings::preferences()->remove(QString::fromLatin1(kLastLoginKey));
}

std::shared_ptr<SecureStore> CloudUserService::defaultStore()
{
    // Also true again after a test has set the store to nullptr, which leads to a fresh default
    // store.
    if (!sharedStore())
        sharedStore() = SecureStore::createDefault();
    return sharedStore();
}

void CloudUserService::setDefaultStoreForTesting(std::shared_ptr<SecureStore> store)
{
    // Affects services built from now on; existing ones keep the store they were given.
    sharedStore() = std::move(store);
}

} // namespace tabulon
