#pragma once

// One local service per test suite, with the service clients pointed at it the way a test run
// does it: plain http to localhost on the port named by the test-only variable.

#include "model/store_exceptions.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/transactional_update.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "support/local_service.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tabulon::test {

template <typename T>
QCoro::Task<> ignoreResult(QCoro::Task<T> task)
{
    co_await task;
}

// The BackStoreHttpException of a call, or nullopt when it succeeds (other failures pass).
template <typename T>
std::optional<BackStoreHttpException> httpFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const BackStoreHttpException &e) {
        return e;
    }
    return std::nullopt;
}

// One client call for the status table: what it sends, what it must accept, whether its failure
// keeps the answer's body.
struct CallCase {
    std::string name;
    std::string method;
    std::string pathPattern; // the decoded path, whole match
    int accepted;
    bool bodyKept;
    std::function<QCoro::Task<>()> call;
    // What the forced accepted answer carries (ignored for 204).
    std::string acceptedBody = "{}";
    // The other 2xx that must fail; by default 201 for a call that accepts 200, else 200.
    int other = 0;
};

// The data checksum of a spreadsheet as the service lists it: every sheet, by name in UTF-16
// order, "name:yyyy-MM-ddTHH:mm:ss.mmm|".
inline QString dataChecksum(const SpreadsheetDTO &spreadsheet)
{
    auto sheets = spreadsheet.sheets;
    std::sort(sheets.begin(), sheets.end(),
              [](const SheetSummaryDTO &a, const SheetSummaryDTO &b) { return a.name < b.name; });
    QString text;
    for (const auto &sheet : sheets) {
        QString revision = sheet.updatedAt ? sheet.updatedAt->toUtc().toIso8601String() : QStringLiteral("null");
        revision.remove(QLatin1Char('Z'));
        text += sheet.name + QLatin1Char(':') + revision + QLatin1Char('|');
    }
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A signed-in account of a user of the local service.
inline std::shared_ptr<CloudAccount> signedInAccount(const LocalService::User &user)
{
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(QString::fromStdString(user.token));
    sign->setEmail(QString::fromStdString(user.email));
    sign->setUsername(QString::fromStdString(user.username));
    return std::make_shared<CloudAccount>(QString::fromStdString(user.email), sign);
}

class CloudServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new LocalService(); }
    static void TearDownTestSuite()
    {
        ServiceCall::closeIdleConnections();
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override
    {
        qputenv(UrlService::kTestPortVariable, QByteArray::number(s_service->port()));
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
        s_service->clearFaults();
    }

    void TearDown() override
    {
        s_service->clearFaults();
        qunsetenv(UrlService::kTestPortVariable);
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
    }

    static LocalService &service() { return *s_service; }

    // A signed-in account of the given user.
    static std::shared_ptr<CloudAccount> accountOf(const LocalService::User &user) { return signedInAccount(user); }

    // A new user of the service (a unique e-mail per call).
    static LocalService::User newUser()
    {
        static int count = 0;
        const auto suite = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
        std::string prefix = suite;
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
        return s_service->createUser(prefix + std::to_string(++count) + "@example.com");
    }

    // The current data checksum of a spreadsheet, read from the service.
    static QString currentChecksum(const std::shared_ptr<CloudAccount> &account, qint64 spreadsheetId)
    {
        return dataChecksum(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)));
    }

    // A new sheet of the spreadsheet holding the rows; its identifier.
    static qint64 createSheet(const std::shared_ptr<CloudAccount> &account, qint64 spreadsheetId, const QString &name,
                              const QList<QStringList> &rows = {})
    {
        QList<BatchOperation> operations{BatchOperation::createSheet(name, spreadsheetId)};
        if (!rows.isEmpty())
            operations.append(BatchOperation::appendRowsByName(rows, name));
        runTask(TransactionalUpdate(account).execute(operations, currentChecksum(account, spreadsheetId)));
        const auto spreadsheet = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId));
        for (const auto &sheet : spreadsheet.sheets)
            if (sheet.name == name)
                return sheet.id;
        throw std::runtime_error("the sheet was not created");
    }

    // For each call: another 2xx, forced by the fault hook on exactly its method and path, fails
    // with that status, with or without the forced body as the call says; then its accepted status
    // with a forced answer body passes.
    static void expectOnlyTheAcceptedStatus(const std::vector<CallCase> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const int other = c.other != 0 ? c.other : c.accepted == 200 ? 201 : 200;
            service().setFault(c.method, c.pathPattern, other, R"({"errorCode":"FORCED"})", 0, 1);
            const auto failure = httpFailure(c.call());
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->statusCode(), other);
            if (c.bodyKept)
                EXPECT_EQ(failure->body(), QStringLiteral(R"({"errorCode":"FORCED"})"));
            else
                EXPECT_EQ(failure->body(), std::nullopt);
            service().setFault(c.method, c.pathPattern, c.accepted, c.accepted == 204 ? "" : c.acceptedBody, 0, 1);
            EXPECT_NO_THROW(runTask(c.call()));
            service().clearFaults();
        }
    }

    static inline LocalService *s_service = nullptr;
};

} // namespace tabulon::test
