#pragma once

// What the model, the back end and the data store need of the home screen, before and without
// depending on it. The shell implements this; until it exists, a null implementation answers.

#include <qcoro/qcorotask.h>

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tabulon {

class AppLocalizations;
class CloudAccount;
struct SpreadsheetInfos;

class ShellHooks {
public:
    virtual ~ShellHooks() = default;

    // True while the home screen exists.
    virtual bool isLive() const = 0;
    // The active localisation of the home screen; nullptr when there is none.
    virtual const AppLocalizations *localizations() const = 0;
    // True while the home screen switches to another spreadsheet.
    virtual bool loading() const = 0;
    // Rebuilds the home screen; nothing without one.
    virtual void updateState() = 0;
    // Sets the sign-in-required flag; nothing without a home screen.
    virtual void setSigninRequired(bool required) = 0;
    // Reacts to a failure (network failures switch the shell offline). Never fails.
    virtual QCoro::Task<> notifyException(std::exception_ptr error) = 0;
    // Installs a signed-in account. Failures of the refreshes it starts pass to the caller.
    virtual QCoro::Task<> setAccount(std::shared_ptr<CloudAccount> account) = 0;

    // Reports of a spreadsheet's refresh. They only read the stored list and schedule what the
    // home screen does (a saved record, a notice); they never suspend and never fail.
    // The service described the spreadsheet; `code` is the metadata status ("OK", "WARN",
    // "ERROR"), or nullopt to keep the stored one.
    virtual void didUpdateSheetStore(const SpreadsheetInfos &infos, std::optional<QString> code) = 0;
    // The service no longer shares the spreadsheet with the user (403).
    virtual void didUpdateSheetStoreForbidden(QString spreadsheetId) = 0;
    // The service no longer has the spreadsheet (404).
    virtual void didUpdateSheetStoreNotFound(QString spreadsheetId) = 0;

    // The process-wide hooks; a NullShellHooks until the shell installs its own. Shared: a caller
    // that awaits one of their tasks keeps the pointer until it resumes, so hooks replaced
    // meanwhile (the shell installs its own and later puts the null ones back) stay alive until
    // then. Never null.
    static std::shared_ptr<ShellHooks> instance();
    // Installs hooks (the shell at start, tests); nullptr returns to the null implementation.
    static void install(std::shared_ptr<ShellHooks> hooks);
};

// No home screen: nothing is live, every call does nothing.
class NullShellHooks : public ShellHooks {
public:
    bool isLive() const override { return false; }
    const AppLocalizations *localizations() const override { return nullptr; }
    bool loading() const override { return false; }
    void updateState() override {}
    void setSigninRequired(bool) override {}
    QCoro::Task<> notifyException(std::exception_ptr) override { co_return; }
    QCoro::Task<> setAccount(std::shared_ptr<CloudAccount>) override { co_return; }
    void didUpdateSheetStore(const SpreadsheetInfos &, std::optional<QString>) override {}
    void didUpdateSheetStoreForbidden(QString) override {}
    void didUpdateSheetStoreNotFound(QString) override {}
};

} // namespace tabulon
