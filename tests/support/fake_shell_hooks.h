#pragma once

// A test double of the home screen's hooks: records every call and lets a test set what the
// home screen answers. Given the shared states of some back stores (watch), it also does to them
// what the home screen does: a network failure or a time-out reported through notifyException
// marks them offline, setAccount installs the account and marks them online, and goOnline brings
// them back as the shell's health check does once the service answers again.

#include "model/network_exception.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/spreadsheet_infos.h"
#include "utils/async.h"
#include "utils/shell_hooks.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tabulon::test {

class FakeShellHooks : public ShellHooks {
public:
    // One call of didUpdateSheetStore.
    struct SheetStoreUpdate {
        SpreadsheetInfos infos;
        std::optional<QString> code;
    };

    bool live = true;
    const AppLocalizations *activeLocalizations = nullptr;
    bool isLoading = false;

    int updateCount = 0;
    std::vector<bool> signinRequiredCalls;
    std::vector<std::exception_ptr> notifiedExceptions;
    std::vector<std::shared_ptr<CloudAccount>> accounts;
    std::vector<SheetStoreUpdate> sheetStoreUpdates;
    std::vector<QString> forbiddenSpreadsheets;
    std::vector<QString> notFoundSpreadsheets;

    // The states that this home screen switches offline and online. Without any, the double only
    // records.
    std::vector<std::shared_ptr<BackStoreGlobalState>> states;

    void watch(std::shared_ptr<BackStoreGlobalState> state) { states.push_back(std::move(state)); }

    // Every watched state online again, as after a successful health check.
    void goOnline()
    {
        for (const auto &state : states)
            state->setOnline(true);
    }
    void goOffline()
    {
        for (const auto &state : states)
            state->setOnline(false);
    }

    bool isLive() const override { return live; }
    const AppLocalizations *localizations() const override { return activeLocalizations; }
    bool loading() const override { return isLoading; }
    void updateState() override { ++updateCount; }
    void setSigninRequired(bool required) override { signinRequiredCalls.push_back(required); }
    QCoro::Task<> notifyException(std::exception_ptr error) override
    {
        notifiedExceptions.push_back(error);
        if (isNetworkFailure(error))
            goOffline();
        co_return;
    }
    QCoro::Task<> setAccount(std::shared_ptr<CloudAccount> account) override
    {
        for (const auto &state : states) {
            state->setAccount(account);
            state->setOnline(true);
        }
        accounts.push_back(std::move(account));
        co_return;
    }
    void didUpdateSheetStore(const SpreadsheetInfos &infos, std::optional<QString> code) override
    {
        sheetStoreUpdates.push_back({infos, std::move(code)});
    }
    void didUpdateSheetStoreForbidden(QString spreadsheetId) override
    {
        forbiddenSpreadsheets.push_back(std::move(spreadsheetId));
    }
    void didUpdateSheetStoreNotFound(QString spreadsheetId) override
    {
        notFoundSpreadsheets.push_back(std::move(spreadsheetId));
    }
};

// Installs a FakeShellHooks for one scope and restores the null hooks after.
class ScopedFakeShellHooks {
public:
    ScopedFakeShellHooks() : m_hooks(std::make_shared<FakeShellHooks>()) { ShellHooks::install(m_hooks); }
    ~ScopedFakeShellHooks() { ShellHooks::install(nullptr); }
    FakeShellHooks &operator*() const { return *m_hooks; }
    FakeShellHooks *operator->() const { return m_hooks.get(); }
    std::shared_ptr<FakeShellHooks> shared() const { return m_hooks; }

private:
    std::shared_ptr<FakeShellHooks> m_hooks;
};

} // namespace tabulon::test
