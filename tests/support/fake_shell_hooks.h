#pragma once

// A test double of the home screen's hooks: records every call and lets a test set what the
// home screen answers.

#include "utils/shell_hooks.h"

#include <QString>

#include <exception>
#include <memory>
#include <vector>

namespace tabulon::test {

class FakeShellHooks : public ShellHooks {
public:
    bool live = true;
    const AppLocalizations *activeLocalizations = nullptr;
    bool isLoading = false;

    int updateCount = 0;
    std::vector<bool> signinRequiredCalls;
    std::vector<std::exception_ptr> notifiedExceptions;
    std::vector<std::shared_ptr<CloudAccount>> accounts;

    bool isLive() const override { return live; }
    const AppLocalizations *localizations() const override { return activeLocalizations; }
    bool loading() const override { return isLoading; }
    void updateState() override { ++updateCount; }
    void setSigninRequired(bool required) override { signinRequiredCalls.push_back(required); }
    QCoro::Task<> notifyException(std::exception_ptr error) override
    {
        notifiedExceptions.push_back(error);
        co_return;
    }
    QCoro::Task<> setAccount(std::shared_ptr<CloudAccount> account) override
    {
        accounts.push_back(std::move(account));
        co_return;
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
