#pragma once

// The signed-in account: the user's e-mail and the sign-in state that holds the token.

#include "store/back/back_store.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tabulon {

class CloudSign;

// A service call was asked for while the account holds no token; nothing was sent.
class NoTokenException : public std::runtime_error {
public:
    NoTokenException();
};

class CloudAccount : public BackStoreAccount {
public:
    CloudAccount(QString email, std::shared_ptr<CloudSign> sign);

    const QString &email() const { return m_email; }
    const std::shared_ptr<CloudSign> &sign() const { return m_sign; }

    // The current bearer token. Fails with NoTokenException when the sign holds none. The task
    // keeps the sign alive, so the account may go first.
    QCoro::Task<QString> token() const;
    QCoro::Task<QString> getSignInToken() const;

    // The sign holds a token.
    bool isAuthorized() const;
    // The sign's role is exactly "ROLE_ADMIN".
    bool isAdmin() const;

    // After the service refused a call of `account` (401): the sign forgets the refused token (the
    // held one when the refusal does not say which; CloudSign::clearToken, awaited) and the home
    // screen is asked to sign in again. A refusal of an older session, replaced by a new sign-in
    // while the call ran, leaves the new one alone and asks nothing. Never fails.
    static QCoro::Task<> handleRefusal(std::shared_ptr<CloudAccount> account, std::optional<QString> refusedToken);

private:
    QString m_email;
    std::shared_ptr<CloudSign> m_sign;
};

} // namespace tabulon
