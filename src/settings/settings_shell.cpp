/*
 * Keeps the one shell that the settings pages ask, an inert one until install() is called and
 * again after install(nullptr).
 */
#include "settings/settings_shell.h"

namespace tabulon {

namespace {

class NullSettingsShell : public SettingsShell {
public:
    bool online() const override { return false; }
    bool signinRequired() const override { return false; }
    bool hasUserRole(const QString &) const override { return false; }
    bool isAdmin() const override { return false; }
    void updateState() override {}
    void stopBackstoreForTests() override {}
    QMetaObject::Connection onStateChanged(QObject *, std::function<void()>) override { return {}; }
};

std::shared_ptr<SettingsShell> &installed()
{
    static std::shared_ptr<SettingsShell> shell = std::make_shared<NullSettingsShell>();
    return shell;
}

} // namespace

std::shared_ptr<SettingsShell> SettingsShell::instance()
{
    return installed();
}

void SettingsShell::install(std::shared_ptr<SettingsShell> shell)
{
    // A null argument becomes a fresh null shell, so instance() has no null to return. A caller
    // still holding the former shell keeps it alive.
    installed() = shell ? std::move(shell) : std::make_shared<NullSettingsShell>();
}

} // namespace tabulon
