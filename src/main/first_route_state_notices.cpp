// The home screen's answers to the reports of a spreadsheet's refresh: the stored record kept in
// line with the service's description, and the notices of a spreadsheet lost, forbidden or too
// new for this application, one at a time.

#include "main/first_route_state.h"
#include "store/all_stores.h"

#include "l10n/app_localizations.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "ui_kit/confirm_dialog.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"

#include <QTimer>

namespace tabulon {

namespace {

// Reports from a refresh enter through static functions, which return silently when there is no
// live state or the registry does not list the spreadsheet. A changed description goes on to
// saveUpdatedRecord, while a problem passes through queueNotice, runNotice and closeAfterNotice
// and may end in clearSheetById. The static flag errorDialogShown is taken in queueNotice and
// freed once the notice ends or finds no live state, so notices never overlap. Coroutines that use
// members after a wait hold a QPointer to the state and test it first.
const QString kErrorCode = QStringLiteral("ERROR");

} // namespace

void FirstRouteState::didUpdateSheetStore(const SpreadsheetInfos &infos, std::optional<QString> code)
{
    FirstRouteState *state = current();
    if (!state)
        return;
    const std::optional<SpreadsheetStore> stored = getSpreadsheetStore(infos.id);
    if (!stored)
        return;
    // A report without a code inherits the stored one, so a record stored with "ERROR" and
    // reported again without a code still takes the notice branch below.
    if (!code)
        code = stored->metadatasCode;
    SpreadsheetStore record{infos.id, infos.name, infos.language, infos.userPermission, code};
    if (code == kErrorCode) {
        queueNotice(tr2(QStringLiteral("Your application must be updated"),
                        QStringLiteral("Votre application doit être mise à jour")),
                    tr2(QStringLiteral("The configuration of the spreadsheet ") + infos.name
                            + QStringLiteral(" is not compatible with your application version"),
                        QStringLiteral("La configuration du tableur ") + infos.name
                            + QStringLiteral(" n'est pas compatible avec la version de votre application")),
                    infos.id, true);
        return;
    }
    // Without this test, a refresh that brings nothing new would still save the record and, for
    // the current spreadsheet, start loadSheet again.
    if (record == *stored)
        return;
    // The record is moved into the coroutine, which takes it by value because it can outlive this
    // call.
    spawn(state->saveUpdatedRecord(std::move(record)));
}

QCoro::Task<> FirstRouteState::saveUpdatedRecord(SpreadsheetStore record)
{
    QPointer<FirstRouteState> self(this);
    // In place: a background refresh of another spreadsheet must not switch the one the user
    // works in.
    co_await storesMgr->updateStore(record);
    if (!self)
        co_return;
    // Read after the wait, since the user may have switched spreadsheets while the record was
    // being saved.
    const std::optional<SpreadsheetStore> current = currentRecord();
    if (current && current->spreadSheetId == record.spreadSheetId)
        spawn(loadSheet());
    else
        updateState();
}

void FirstRouteState::didUpdateSheetStoreForbidden(const QString &spreadsheetId)
{
    noticeOfLostSpreadsheet(spreadsheetId, [](const QString &name) {
        return std::pair(tr2(QStringLiteral("Access forbidden"), QStringLiteral("Accès interdit")),
                         tr2(QStringLiteral("Access to spreadsheet ") + name + QStringLiteral(" is forbidden."),
                             QStringLiteral("L'accès au tableur ") + name + QStringLiteral(" est interdit.")));
    });
}

void FirstRouteState::didUpdateSheetStoreNotFound(const QString &spreadsheetId)
{
    noticeOfLostSpreadsheet(spreadsheetId, [](const QString &name) {
        return std::pair(tr2(QStringLiteral("Spreadsheet not found"), QStringLiteral("Tableur introuvable")),
                         tr2(QStringLiteral("Spreadsheet ") + name + QStringLiteral(" no longer exists."),
                             QStringLiteral("Le tableur ") + name + QStringLiteral(" n'existe plus.")));
    });
}

void FirstRouteState::noticeOfLostSpreadsheet(const QString &spreadsheetId,
                                              const std::function<std::pair<QString, QString>(const QString &name)> &texts)
{
    if (!current())
        return;
    const std::optional<SpreadsheetStore> record = getSpreadsheetStore(spreadsheetId);
    if (!record)
        return;
    // The report carries only an identifier, so the name shown comes from the stored record.
    const auto [title, message] = texts(record->spreadSheetName);
    showErrorDialog(message, spreadsheetId, title);
}

void FirstRouteState::showErrorDialog(QString message, QString spreadsheetId, QString title)
{
    // The order changes here: queueNotice takes the title first. All three are QString, so a swap
    // would compile unnoticed. With false, "OK" closes the spreadsheet without asking about unsent
    // changes.
    queueNotice(std::move(title), std::move(message), std::move(spreadsheetId), false);
}

void FirstRouteState::queueNotice(QString title, QString message, QString spreadsheetId, bool mustUpdate)
{
    // A dropped notice is not kept for later: if two spreadsheets are reported together, only the
    // first is shown, and the second needs another report.
    if (errorDialogShown) {
        Logger::debug(QStringLiteral("Notice dropped: ") + title);
        return;
    }
    // Taken now and not when the dialog opens, so a second report arriving before the timer fires
    // is dropped too.
    errorDialogShown = true;
    // No context object: a home screen gone before the next frame must still free the flag.
    QTimer::singleShot(0, [title, message, spreadsheetId, mustUpdate] {
        FirstRouteState *state = current();
        if (!state) {
            errorDialogShown = false;
            return;
        }
        spawn(state->runNotice(title, message, spreadsheetId, mustUpdate));
    });
}

QCoro::Task<> FirstRouteState::runNotice(QString title, QString message, QString spreadsheetId, bool mustUpdate)
{
    QPointer<FirstRouteState> self(this);
    bool ok = false;
    try {
        ok = co_await showNotice(m_home, title, message, false);
    } catch (...) {
        // The flag is static and outlives the state; left set after a failure, it would block
        // later notices.
        errorDialogShown = false;
        throw;
    }
    errorDialogShown = false;
    // Closing the notice without "OK" leaves the spreadsheet listed, so a later report can raise
    // it again.
    if (ok && self)
        co_await closeAfterNotice(spreadsheetId, mustUpdate);
}

QCoro::Task<> FirstRouteState::closeAfterNotice(QString spreadsheetId, bool mustUpdate)
{
    QPointer<FirstRouteState> self(this);
    if (mustUpdate) {
        // The service still takes this spreadsheet's row changes: they are only given up when
        // the user says so.
        const auto it = stores.find(spreadsheetId);
        // A spreadsheet that is not open, or whose FrontStore has no store yet, counts as having
        // nothing unsent. The shared pointer keeps the FrontStore alive during the wait even if it
        // leaves the map meanwhile.
        const std::shared_ptr<FrontStore> store = it != stores.end() && it->second && it->second->hasStore() ? it->second : nullptr;
        const bool unsent = store ? co_await store->hasUpdates() : false;
        if (unsent) {
            if (!self)
                co_return;
            const bool confirmed = co_await askToLoseUnsentUpdates();
            if (!self || !confirmed)
                co_return;
        }
        if (!self)
            co_return;
    }
    // Looked up only after the waits above, during which another spreadsheet may have become
    // current. Pages over the home screen are closed only for the current one.
    const std::optional<SpreadsheetStore> current = currentRecord();
    if (current && current->spreadSheetId == spreadsheetId) {
        if (Navigator *navigator = Navigator::of(m_home))
            navigator->popToHome();
    }
    co_await clearSheetById(spreadsheetId);
}

QCoro::Task<> FirstRouteState::clearSheetById(QString spreadsheetId)
{
    co_await closeSpreadsheet(std::move(spreadsheetId), false);
}

QCoro::Task<bool> FirstRouteState::askToLoseUnsentUpdates()
{
    ConfirmDialog::Config warning;
    warning.title = tr2(QStringLiteral("Warning"), QStringLiteral("Avertissement"));
    warning.text = tr2(QStringLiteral("Some updates are not synchronized.\nIf you leave this spreadsheet, these updates will be lost!"),
                       QStringLiteral("Certaines mises à jour ne sont pas synchronisées.\nSi vous quittez ce tableur, ces "
                                      "mises à jour seront perdues !"));
    warning.confirmText = tr2(QStringLiteral("Confirm"), QStringLiteral("Confirmer"));
    // No member is used after this wait, so the callers test their own pointer to the state.
    co_return co_await ConfirmDialog::ask(m_home, std::move(warning));
}

} // namespace tabulon
