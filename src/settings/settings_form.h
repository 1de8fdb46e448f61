#pragma once

// The settings page's body: the notice of a newer application version, the hidden developer
// section (shown and hidden by five taps on "About" within 3 seconds), the account rows (change
// of password, sign in again, log out, deletion of the account, the system-account switch) and
// About (name, version, web site). The actions that end the page ask the enclosing Page to close
// with "deconnect", "reconnect" or "deleteAccount". Screens library.

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tabulon {

class CloudAccount;

class SettingsForm : public QWidget {
    Q_OBJECT
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kTapWindowMs = 3000;
    static constexpr int kTapsToToggle = 5;
    static constexpr const char *kServiceAccountPreference = "serviceAccount";

    // `account`: the signed-in account, or nullptr. The tap window starts now.
    explicit SettingsForm(std::shared_ptr<CloudAccount> account, QWidget *parent = nullptr);

    // Builds the page again from the shell's state, the preferences and the metrics.
    void rebuild();

    bool developerMode() const { return m_developerMode; }
    bool systemAccount() const { return m_systemAccount; }

    // The clock of the taps on "About" (tests); nullptr: the system clock.
    static void setClockForTesting(Clock clock);

private:
    // One tap on the About heading.
    void aboutTapped();
    void switchSystemAccount();
    // Closes the enclosing page with the value.
    void finishWith(const QString &value);

    QWidget *buildContent();
    static QCoro::Task<> skipVersion(QPointer<SettingsForm> self, QString version);
    static QCoro::Task<> deleteAccount(QPointer<SettingsForm> self);
    static QCoro::Task<> openWebSite(QString address);
    static QCoro::Task<> sendErrorSample();
    static qint64 now();

    std::shared_ptr<CloudAccount> m_account;
    QWidget *m_content = nullptr;
    bool m_systemAccount = false;
    int m_tapCount = 0;
    qint64 m_tapWindowStart = 0;
    bool m_developerMode = false;
};

} // namespace tabulon
