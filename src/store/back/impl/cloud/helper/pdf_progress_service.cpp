/*
 * Polls the service for the state of a PDF report and passes it to a handler. follow looks up the
 * sheet's id and the account once, then waits, asks through progress and reports, until its stop
 * flag is set. Failures end in the debug log: one in a question costs only that round, one in the
 * lookup ends the following.
 */
#include "store/back/impl/cloud/helper/pdf_progress_service.h"

#include "model/store_exceptions.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

// A question that hangs is dropped and the next one asked.
constexpr auto kQuestionLimit = std::chrono::seconds(10);

} // namespace

PdfProgressService::PdfProgressService(std::shared_ptr<CloudAccount> account) : m_account(std::move(account)) {}

QCoro::Task<std::optional<PdfRenderProgress>> PdfProgressService::progress(qint64 sheetId) const
{
    // Copied before the first wait: a question dropped by follow's time limit may run on after its
    // temporary service object is gone. The account must not be null, which follow checks
    // beforehand.
    const auto account = m_account;
    const QString token = co_await account->token();
    ServiceRequest request("GET", QStringLiteral("sheets/%1/pdf/progress").arg(sheetId));
    request.bearer(token);
    const ServiceAnswer answer = co_await ServiceCall::send(std::move(request));
    // Must come before the general status check, which would turn this ordinary case into an
    // exception.
    if (answer.status == 404)
        co_return std::nullopt;
    if (answer.status != 200)
        throw BackStoreHttpException(answer.status, QString::fromUtf8(answer.body));
    const Json json = answers::objectOf(answer.body);
    co_return PdfRenderProgress{json::requireInt(json, "rowsDone"), json::requireInt(json, "rowsTotal"),
                                json::requireInt(json, "pagesDone")};
}

QCoro::Task<> PdfProgressService::follow(std::shared_ptr<CloudBackStore> backStore, QString sheetName,
                                         Handler onProgress, StopFlag stop, std::chrono::milliseconds interval)
{
    try {
        const std::optional<qint64> sheetId = co_await backStore->_getSheetFileId(sheetName);
        const std::shared_ptr<CloudAccount> account =
            backStore->globalState() ? backStore->globalState()->account() : nullptr;
        if (!sheetId || !account)
            co_return;
        while (!stop.isStopped()) {
            co_await delay(interval);
            // The flag may have been set during the wait; without this check one more question
            // would go out.
            if (stop.isStopped())
                break;
            try {
                // Questions follow one another, the interval counting from the end of the last:
                // unscaled, one that hangs is followed by the next after about 10.4 seconds.
                const std::optional<PdfRenderProgress> progress =
                    co_await withTimeout(PdfProgressService(account).progress(*sheetId), kQuestionLimit);
                // Asked again because the stop may come while the question is out; a late answer
                // is then discarded.
                if (progress && !stop.isStopped())
                    onProgress(*progress);
            } catch (const std::exception &error) {
                Logger::debug(QStringLiteral("PDF progress of ") + sheetName + QStringLiteral(": ")
                              + QString::fromUtf8(error.what()));
            } catch (...) {
                Logger::debug(QStringLiteral("PDF progress of ") + sheetName + QStringLiteral(": no answer"));
            }
        }
    } catch (const std::exception &error) {
        Logger::debug(QStringLiteral("PDF progress of ") + sheetName + QStringLiteral(" not followed: ")
                      + QString::fromUtf8(error.what()));
    } catch (...) {
        Logger::debug(QStringLiteral("PDF progress of ") + sheetName + QStringLiteral(" not followed"));
    }
}

} // namespace tabulon
