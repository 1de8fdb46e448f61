#pragma once

// How far the service has come with a PDF report, asked while the report's own request waits.

#include "utils/async.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
class CloudBackStore;

// As the service last said: the table rows and top records drawn, of how many, and the pages
// finished.
struct PdfRenderProgress {
    qint64 rowsDone = 0;
    qint64 rowsTotal = 0;
    qint64 pagesDone = 0;
};

class PdfProgressService {
public:
    using Handler = std::function<void(const PdfRenderProgress &)>;

    explicit PdfProgressService(std::shared_ptr<CloudAccount> account);

    // GET sheets/{sheetId}/pdf/progress; 200: the caller's report of the sheet being rendered
    // (the one asked for last). None on 404: not started yet, or already answered. Other
    // failures as SheetDataService's.
    QCoro::Task<std::optional<PdfRenderProgress>> progress(qint64 sheetId) const;

    // Asks about the sheet of the back store's spreadsheet every `interval` (scaled by the time
    // factor) until `stop` is set, and tells `onProgress` each answer while not stopped. Goes
    // around callService: a question that fails is no failure of the report and must neither
    // switch the application offline nor end the sign-in; it is logged and the next one asked.
    static QCoro::Task<> follow(std::shared_ptr<CloudBackStore> backStore, QString sheetName, Handler onProgress,
                                StopFlag stop, std::chrono::milliseconds interval = std::chrono::milliseconds(400));

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
