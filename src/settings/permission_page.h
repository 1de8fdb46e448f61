#pragma once

// Who may use the current spreadsheet and with which right: grant a right by e-mail, take one
// back and, for administrators of the service, make the spreadsheet public or private. Every read
// and change is a call to the service through the spreadsheet's back store.

#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "ui_kit/navigator.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tabulon {

class CloudBackStore;
class ErrorBanner;
struct PageActionFrame;
struct PageBody;
class FrontStore;

class PermissionPage : public Page {
    Q_OBJECT
public:
    // Reads the permissions (and, for an administrator of the service, the public flag) at once.
    PermissionPage(std::shared_ptr<FrontStore> frontStore, QString spreadsheetId, QWidget *parent = nullptr);
    ~PermissionPage() override;

    static QString getPermissionLevelLabel(PermissionType type);

    QCoro::Task<> loadData();
    QCoro::Task<> loadPermissions();
    QCoro::Task<> loadPublicStatus();
    // The "Add" button.
    QCoro::Task<> grantPermission();
    // A permission's delete button: confirmation first.
    QCoro::Task<> revokePermission(SpreadsheetPermissionDTO permission);
    // The public access switch.
    QCoro::Task<> togglePublicAccess(bool value);

    const std::optional<QList<SpreadsheetPermissionDTO>> &permissions() const { return m_permissions; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    PermissionType selectedPermissionType() const { return m_selected; }
    bool isPublic() const { return m_isPublic; }
    bool togglingPublic() const { return m_togglingPublic; }

private:
    void refresh();
    void rebuildList();
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    // The frame of the calls that show the page loading.
    PageActionFrame loadingFrame();

    std::shared_ptr<CloudBackStore> m_backStore;
    QString m_spreadsheetId;
    bool m_admin = false;

    std::optional<QList<SpreadsheetPermissionDTO>> m_permissions;
    bool m_loading = true;
    std::optional<QString> m_errorMessage;
    PermissionType m_selected = PermissionType::view;
    bool m_isPublic = false;
    bool m_togglingPublic = false;

    std::unique_ptr<PageBody> m_body;
    QLineEdit *m_email = nullptr;
    QComboBox *m_level = nullptr;
    QPushButton *m_add = nullptr;
    QWidget *m_addProgress = nullptr;
    ErrorBanner *m_banner = nullptr;
    QCheckBox *m_publicSwitch = nullptr;
    QWidget *m_publicProgress = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};

} // namespace tabulon
