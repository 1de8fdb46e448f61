#pragma once

// The protected per-user store for secrets (the signed-in user's record).

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tabulon {

// A failure of the platform's secret store (unavailable, refused, too slow).
class SecureStoreException : public std::runtime_error {
public:
    explicit SecureStoreException(const QString &message);
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The value under the key, nullopt when there is none. Fails with SecureStoreException.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores the value under the key. Fails with SecureStoreException.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removes the key; removing a missing key succeeds. Fails with SecureStoreException.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The store of this run: in memory under the test-run switch, the platform keychain otherwise.
    static std::shared_ptr<SecureStore> createDefault();
};

// The platform keychain through QtKeychain. Every call has a time limit, because a keyring that
// waits for a password prompt would otherwise hold the caller forever.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString serviceName = QStringLiteral("Tabulon"),
                                 std::chrono::milliseconds limit = std::chrono::seconds(5));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_limit;
};

class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Direct access for tests.
    const QHash<QString, QString> &values() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

} // namespace tabulon
