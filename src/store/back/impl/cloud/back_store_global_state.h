#pragma once

// Whether the service may be called now: the shell's online flag and the signed-in account,
// shared by every back store.

#include <memory>

namespace tabulon {

class CloudAccount;

class BackStoreGlobalState {
public:
    // Offline, no account.
    BackStoreGlobalState() = default;

    bool online() const { return m_online; }
    void setOnline(bool online) { m_online = online; }

    // The account of the sign-in that completed last; nullptr before any.
    const std::shared_ptr<CloudAccount> &account() const { return m_account; }
    void setAccount(std::shared_ptr<CloudAccount> account) { m_account = std::move(account); }

    // Online, with an account whose sign holds a token.
    bool available() const;

private:
    bool m_online = false;
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
