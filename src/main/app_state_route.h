#pragma once

// The sync-state page ("appStateRoute"): "Synchronization state" over the sync state of the
// current spreadsheet (SheetStateForm, centred). Opened by the home screen's sync button. Screens
// library.

#include "ui_kit/navigator.h"

#include <memory>

namespace tabulon {

class CloudAccount;
class FrontStore;
class SheetStateForm;

class AppStateRoute : public Page {
    Q_OBJECT
public:
    // The page shows `store`'s state; the account is kept but not used.
    AppStateRoute(std::shared_ptr<FrontStore> store, std::shared_ptr<CloudAccount> account, QWidget *parent = nullptr);
    ~AppStateRoute() override;

    SheetStateForm *form() const { return m_form; }
    const std::shared_ptr<CloudAccount> &account() const { return m_account; }

private:
    std::shared_ptr<CloudAccount> m_account;
    SheetStateForm *m_form = nullptr;
};

} // namespace tabulon
