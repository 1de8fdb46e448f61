/*
 * Keeps secret texts by key, in the platform's keychain through QtKeychain or in a hash in memory.
 * Each keychain operation builds a job, runs it through runJob() and waits for it under the
 * store's time limit. The job's error is then sorted: a missing entry is a normal answer for
 * reading and removing, and other errors become SecureStoreException. The job is started only once
 * something waits for its signal.
 */
#include "utils/secure_store.h"

#include "utils/async.h"
#include "utils/test_run.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace tabulon {

namespace {

// Runs a started keychain job to its end. The job deletes itself once finished, also when the
// caller gave up waiting.
QCoro::Task<QKeychain::Error> finishJob(QKeychain::Job *job, QString *errorText, QString *value)
{
    // Turns null if the job is destroyed during the wait, so that the lines after it do not touch
    // a deleted object. The error text then stays empty.
    QPointer<QKeychain::Job> guard(job);
    co_await qCoro(job, &QKeychain::Job::finished);
    if (!guard)
        co_return QKeychain::OtherError;
    const auto error = job->error();
    if (errorText)
        *errorText = job->errorString();
    // Only a read job carries a text. For write and delete jobs the cast gives null and the value
    // stays empty.
    if (value && error == QKeychain::NoError)
        if (auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            *value = readJob->textData();
    co_return error;
}

struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;
};

QCoro::Task<JobResult> runJob(QKeychain::Job *job)
{
    // finishJob() writes through plain pointers into this object, so it has to stay alive until
    // that task has been awaited.
    auto result = std::make_shared<JobResult>();
    job->setAutoDelete(true);
    // A QCoro task runs at once up to its first wait, so it is already listening when start() is
    // called. In the other order, a job that finished immediately would signal to nobody and the
    // wait would last until the limit.
    auto finished = finishJob(job, &result->errorText, &result->value);
    job->start();
    result->error = co_await finished;
    co_return *result;
}

} // namespace

SecureStoreException::SecureStoreException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

std::shared_ptr<SecureStore> SecureStore::createDefault()
{
    if (RunSwitches::current().secretsInMemory)
        return std::make_shared<MemorySecureStore>();
    return std::make_shared<KeychainSecureStore>();
}

// The limit applies to each operation separately.
KeychainSecureStore::KeychainSecureStore(QString serviceName, std::chrono::milliseconds limit)
    : m_service(std::move(serviceName))
    , m_limit(limit)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const JobResult result = co_await withTimeout(runJob(job), m_limit,
                                                  QStringLiteral("The secure store did not answer in time"));
    // Tested before the general error, so that a key never stored gives nullopt instead of an
    // exception.
    if (result.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (result.error != QKeychain::NoError)
        throw SecureStoreException(QStringLiteral("Secure store read failed: ") + result.errorText);
    co_return result.value;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    // Running out of time does not prove that nothing was stored: the job can still finish after
    // the caller has stopped waiting.
    const JobResult result = co_await withTimeout(runJob(job), m_limit,
                                                  QStringLiteral("The secure store did not answer in time"));
    if (result.error != QKeychain::NoError)
        throw SecureStoreException(QStringLiteral("Secure store write failed: ") + result.errorText);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const JobResult result = co_await withTimeout(runJob(job), m_limit,
                                                  QStringLiteral("The secure store did not answer in time"));
    // Removing an absent key succeeds, as in the memory store, so a removal can be repeated.
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
        throw SecureStoreException(QStringLiteral("Secure store removal failed: ") + result.errorText);
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    m_values.insert(key, value);
    // Makes this function a coroutine; without a co_return or co_await in its body it would be a
    // plain function that returns no task.
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

} // namespace tabulon
