/*
 * Shows the settings as one content widget that is replaced as a whole: a change of state discards
 * it and builds a new one from the home screen's state, the preferences, the metrics and the
 * form's own fields. Handlers that alter what is shown change the state first and call rebuild()
 * last. What must outlive a rebuild, such as the tap count and the developer flag, is kept in the
 * form. Work that waits runs in static coroutines holding a QPointer to the form, which they test
 * after each wait before using it.
 */
#include "settings/settings_form.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "settings/change_password_dialog.h"
#include "settings/settings_route.h"
#include "settings/settings_shell.h"
#include "settings/view_debug_widget.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_stub.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/user_service.h"
#include "store/metrics.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"
#include "utils/preferences.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/system_opener.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace tabulon {

namespace {

// One clock shared by all forms, returned by reference so that setClockForTesting() can replace
// it. An empty function, the initial value, means the system clock.
SettingsForm::Clock &clockOverride()
{
    static SettingsForm::Clock clock;
    return clock;
}

QLabel *heading(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(18);
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(0, 16, 0, 4);
    return label;
}

// A row: its text on the left (named `name`), the control on the right.
QLabel *addRow(QVBoxLayout *layout, QWidget *parent, const char *name, const QString &text, QWidget *control = nullptr,
               QRgb colour = material::grey900)
{
    auto *row = new QHBoxLayout();
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    setTextStyle(label, LabelStyle{colour});
    row->addWidget(label, 1);
    if (control)
        row->addWidget(control);
    layout->addLayout(row);
    return label;
}

// A text that acts when clicked: Look::TextButton, or Look::LinkButton for an address.
QPushButton *tappableText(QWidget *parent, const char *name, const QString &text, Look look = Look::TextButton)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, look);
    return button;
}

// `look` is RedDisc or DeepPurpleDisc.
QToolButton *roundButton(QWidget *parent, const char *name, const char *icon, Look look)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon(lineIcon(icon, Qt::white, 20, 2.0)));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, look);
    setRound(button, 40);
    return button;
}

// The state is set before the caller connects to toggled, so building the page does not run the
// handler. Connected earlier, a checked box would flip the setting and start another rebuild from
// inside the build.
QCheckBox *switchBox(QWidget *parent, const char *name, bool checked)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    return box;
}

// The failure is raised inside a task so that the handler of uncaught errors logs it.
[[noreturn]] void raiseUncaught(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

SettingsForm::SettingsForm(std::shared_ptr<CloudAccount> account, QWidget *parent)
    : QWidget(parent)
    , m_account(std::move(account))
    , m_tapWindowStart(now())
{
    setObjectName(QStringLiteral("settingsForm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 16);
    // From here on a change of the home screen's state, such as going offline, builds the page
    // again. With the null shell the slot is dropped and only the page's own controls cause a
    // rebuild.
    SettingsShell::instance()->onStateChanged(this, [this] { rebuild(); });
    rebuild();
}

// Applies to all forms until replaced. Set it before constructing a form, whose first tap window
// is started from this clock.
void SettingsForm::setClockForTesting(Clock clock)
{
    clockOverride() = std::move(clock);
}

qint64 SettingsForm::now()
{
    const Clock &clock = clockOverride();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void SettingsForm::rebuild()
{
    // Read again on each build, overwriting the field. Only the text "true", in any letter case,
    // turns the system account on: "TRUE" does, while "1" or a missing value gives false.
    const std::optional<QString> stored =
        ServiceSettings::preferences()->getString(QString::fromLatin1(kServiceAccountPreference));
    m_systemAccount = stored && stored->toLower() == QLatin1String("true");
    if (m_content) {
        // Unlinked at once so that lookups find only the new content; deleted later, since the
        // control that asked for the rebuild may be inside it.
        m_content->hide();
        // Losing its parent also takes the old widget out of the form's layout, so the new content
        // does not end up below it.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = buildContent();
    layout()->addWidget(m_content);
    // At once: a layout would show it only from the event loop.
    m_content->show();
}

// Builds the page for the state at this moment and leaves placing it to rebuild(). Rows that do
// not apply are left out rather than hidden, so a lookup by object name finds nothing for them.
QWidget *SettingsForm::buildContent()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const std::shared_ptr<SettingsShell> shell = SettingsShell::instance();
    const bool online = shell->online();
    QPointer<SettingsForm> self(this);

    // Update notice.
    const Metrics &metrics = Metrics::instance();
    if (metrics.updateAvailable()) {
        const QString version = metrics.lastAppVersion().value_or(QString());
        auto *notice = new QFrame(content);
        notice->setObjectName(QStringLiteral("updateNotice"));
        setLook(notice, Look::UpdateNotice);
        auto *row = new QHBoxLayout(notice);
        auto *icon = new QLabel(notice);
        icon->setPixmap(lineIcon(line_icons::info, QColor::fromRgba(material::orange), 24, 2.0));
        row->addWidget(icon);
        auto *text = new QLabel(tr2(QStringLiteral("A new version is available"),
                                    QStringLiteral("Une nouvelle version est disponible"))
                                    + QStringLiteral(" (") + version + QStringLiteral(")"),
                                notice);
        text->setObjectName(QStringLiteral("updateText"));
        text->setWordWrap(true);
        setTextStyle(text, labelStyles::warning);
        row->addWidget(text, 1);
        auto *skip = new QPushButton(tr2(QStringLiteral("Skip this version"), QStringLiteral("Ignorer cette version")), notice);
        skip->setObjectName(QStringLiteral("skipVersionButton"));
        setLook(skip, Look::CompactOrangeFilledButton);
        // The version is captured by value, so the one skipped is the one shown, even if the
        // metrics have changed by the time of the click.
        connect(skip, &QPushButton::clicked, this, [self, version] { spawn(skipVersion(self, version)); });
        row->addWidget(skip);
        layout->addWidget(notice);
    }

    // Developer section.
    if (m_developerMode) {
        layout->addWidget(heading(content, "logsHeading", tr2(QStringLiteral("Logs"), QStringLiteral("Journaux"))));
        QCheckBox *diag = switchBox(content, "diagModeSwitch", Logger::getDiagMode());
        // The checked value is not used: the logger is switched, then the new box reads
        // getDiagMode(), so it shows the mode in force and not just the click.
        connect(diag, &QCheckBox::toggled, this, [this] {
            Logger::switchDiagMode();
            rebuild();
        });
        addRow(layout, content, "diagModeText",
               tr2(QStringLiteral("Send error diagnostic logs"), QStringLiteral("Envoyer les journaux de diagnostic d'erreur")),
               diag);
        QPushButton *view = tappableText(content, "viewDebugLogs",
                                         tr2(QStringLiteral("View debug logs"), QStringLiteral("Voir les journaux de débogage")));
        connect(view, &QPushButton::clicked, this, [this] { spawn(ViewDebugWidget::showInDialog(this)); });
        layout->addWidget(view);
        QPushButton *sample = tappableText(content, "sendErrorSample",
                                           tr2(QStringLiteral("Send error sample"), QStringLiteral("Envoyer un échantillon d'erreur")));
        connect(sample, &QPushButton::clicked, this, [] { spawn(sendErrorSample()); });
        layout->addWidget(sample);
        QPushButton *stop = tappableText(content, "stopBackstore",
                                         tr2(QStringLiteral("Stop backstore"), QStringLiteral("Arrêter le backstore")));
        connect(stop, &QPushButton::clicked, this, [] { SettingsShell::instance()->stopBackstoreForTests(); });
        layout->addWidget(stop);
    }

    // Account section.
    layout->addWidget(heading(content, "accountHeading", tr2(QStringLiteral("Account"), QStringLiteral("Compte"))));
    // Without an account there is no address to show and no password to change, so both rows are
    // dropped. The log out row below stays whatever the account or the connection.
    if (m_account) {
        auto *email = new QLabel(m_account->email(), content);
        email->setObjectName(QStringLiteral("userEmail"));
        email->setTextInteractionFlags(Qt::TextSelectableByMouse);
        addRow(layout, content, "userText", tr2(QStringLiteral("User"), QStringLiteral("Utilisateur")), email);

        auto *modify = new QToolButton(content);
        modify->setObjectName(QStringLiteral("modifyPasswordButton"));
        modify->setAutoRaise(true);
        modify->setIcon(QIcon(lineIcon(line_icons::pencil, QColor::fromRgba(online ? material::grey900 : material::grey), 20, 2.0)));
        modify->setIconSize(QSize(20, 20));
        modify->setEnabled(online);
        connect(modify, &QToolButton::clicked, this, [this] { spawn(ChangePasswordDialog::open(this, m_account)); });
        addRow(layout, content, "modifyPasswordText",
               tr2(QStringLiteral("Modify password"), QStringLiteral("Modifier le mot de passe")), modify,
               online ? material::grey900 : material::grey);
    }
    if (shell->signinRequired() && online) {
        QToolButton *reconnect = roundButton(content, "reconnectButton", line_icons::shield, Look::RedDisc);
        connect(reconnect, &QToolButton::clicked, this, [this] { finishWith(QString::fromLatin1(SettingsRoute::kReconnect)); });
        addRow(layout, content, "reconnectText",
               tr2(QStringLiteral("Reconnect to access resources"), QStringLiteral("Reconnectez-vous pour accéder aux ressources")),
               reconnect);
    }
    QToolButton *logout = roundButton(content, "logoutButton", line_icons::logout, Look::DeepPurpleDisc);
    connect(logout, &QToolButton::clicked, this, [this] { finishWith(QString::fromLatin1(SettingsRoute::kDeconnect)); });
    addRow(layout, content, "logoutText", tr2(QStringLiteral("Log out"), QStringLiteral("Se déconnecter")), logout);
    // deleteAccount() hands m_account to the service stub, so the row needs an account. Offline it
    // is left out, whereas the password row stays, grey and disabled.
    if (m_account && online) {
        QToolButton *remove = roundButton(content, "deleteAccountButton", line_icons::bin, Look::RedDisc);
        connect(remove, &QToolButton::clicked, this, [self] { spawn(deleteAccount(self)); });
        addRow(layout, content, "deleteAccountText", tr2(QStringLiteral("Delete Account"), QStringLiteral("Supprimer le compte")),
               remove, material::red);
    }
    if (m_developerMode) {
        QCheckBox *system = switchBox(content, "systemAccountSwitch", m_systemAccount);
        // The slot does not take the checked state that toggled passes; it flips m_systemAccount
        // instead. The two agree because the box was initialised from that field in this same
        // build.
        connect(system, &QCheckBox::toggled, this, &SettingsForm::switchSystemAccount);
        addRow(layout, content, "systemAccountText", tr2(QStringLiteral("System account."), QStringLiteral("Compte système.")),
               system);
    }

    // About.
    QPushButton *about = tappableText(content, "aboutHeading", tr2(QStringLiteral("About"), QStringLiteral("À propos")));
    QFont font = about->font();
    font.setPixelSize(18);
    font.setBold(true);
    about->setFont(font);
    connect(about, &QPushButton::clicked, this, &SettingsForm::aboutTapped);
    layout->addSpacing(12);
    layout->addWidget(about);
    auto *name = new QLabel(QCoreApplication::applicationName(), content);
    name->setObjectName(QStringLiteral("applicationName"));
    addRow(layout, content, "applicationNameText", tr2(QStringLiteral("Application name"), QStringLiteral("Nom de l'application")),
           name);
    auto *version = new QLabel(QCoreApplication::applicationVersion(), content);
    version->setObjectName(QStringLiteral("versionNumber"));
    addRow(layout, content, "versionNumberText", tr2(QStringLiteral("Version number"), QStringLiteral("Numéro de version")),
           version);
    const QString address = ServiceSettings::webSiteUrl();
    QPushButton *site = tappableText(content, "webSiteLink", address, Look::LinkButton);
    connect(site, &QPushButton::clicked, this, [address] { spawn(openWebSite(address)); });
    addRow(layout, content, "webSiteText", tr2(QStringLiteral("Web site"), QStringLiteral("Site Web")), site);
    layout->addStretch(1);
    return content;
}

// Counts taps in a fixed window, not a sliding one: a tap more than 3000 ms after the window's
// start opens a new window and is its first. With a window opened at 10000, taps at 10000, 10500,
// 11000, 11500 and 12000 make five and the last one toggles. A fifth tap at 13000 would still
// count; at 13001 it would begin a new count.
void SettingsForm::aboutTapped()
{
    const qint64 time = now();
    if (time - m_tapWindowStart > kTapWindowMs) {
        m_tapCount = 0;
        m_tapWindowStart = time;
    }
    // Compared before it is raised, so the fifth tap is the one that finds 4. The count is not
    // reset by a toggle: a sixth tap in the same window finds 5 and does nothing, and toggling
    // back takes five taps in a new window.
    if (m_tapCount++ == kTapsToToggle - 1) {
        m_developerMode = !m_developerMode;
        rebuild();
    }
}

void SettingsForm::switchSystemAccount()
{
    m_systemAccount = !m_systemAccount;
    // Stored before the rebuild, which reads the preference back into m_systemAccount; in the
    // other order the switch would return to its old state.
    ServiceSettings::preferences()->setString(QString::fromLatin1(kServiceAccountPreference),
                                              m_systemAccount ? QStringLiteral("true") : QStringLiteral("false"));
    rebuild();
}

// Climbs from the form to the nearest enclosing Page and closes it with the value. In
// SettingsRoute the climb passes the centring widget and the scroll area. With no Page above the
// form the call does nothing.
void SettingsForm::finishWith(const QString &value)
{
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *page = qobject_cast<Page *>(widget)) {
            page->finish(value);
            return;
        }
    }
}

QCoro::Task<> SettingsForm::skipVersion(QPointer<SettingsForm> self, QString version)
{
    co_await Metrics::instance().skipVersion(version);
    // The home screen's badge goes with the notice.
    SettingsShell::instance()->updateState();
    // The home screen is refreshed even if the form has gone; only this step needs the form. The
    // rebuild is explicit because updateState() does nothing in the null shell and so brings no
    // state change.
    if (self)
        self->rebuild();
}

// Asks, calls the service, then closes the page, so "deleteAccount" is passed on only after the
// call has ended without an exception. On failure the page stays open with the message, and the
// user can try again.
QCoro::Task<> SettingsForm::deleteAccount(QPointer<SettingsForm> self)
{
    ConfirmDialog::Config question;
    question.title = tr2(QStringLiteral("Delete Account"), QStringLiteral("Supprimer le compte"));
    question.text = tr2(QStringLiteral("Are you sure you want to delete your account? This action cannot be undone and all "
                                       "your data will be permanently deleted."),
                        QStringLiteral("Êtes-vous sûr de vouloir supprimer votre compte ? Cette action est irréversible et "
                                       "toutes vos données seront définitivement supprimées."));
    question.confirmText = tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer"));
    const bool confirmed = co_await ConfirmDialog::ask(self, question);
    // The form is tested along with the answer: it may have been destroyed while the question was
    // open, and m_account is read through it next.
    if (!confirmed || !self)
        co_return;
    const CloudStub stub(self->m_account);
    auto operation = [stub] { return stub.getUserService().deleteMe(); };
    std::exception_ptr failure;
    try {
        co_await stub.callService(std::move(operation));
    } catch (...) {
        // Kept instead of handled on the spot, so that one test of the form stands before both
        // outcomes.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        SnackBar::show(self, UserError::getAndLogErrorMsg(failure), SnackBar::Kind::failure, std::chrono::seconds(3));
        co_return;
    }
    self->finishWith(QString::fromLatin1(SettingsRoute::kDeleteAccount));
}

QCoro::Task<> SettingsForm::openWebSite(QString address)
{
    if (!SystemOpener::instance().openUrl(QUrl(address)))
        raiseUncaught(QStringLiteral("Could not launch ") + address);
    // Makes this function a coroutine, so the exception raised above is stored in the task instead
    // of being thrown into the click handler.
    co_return;
}

QCoro::Task<> SettingsForm::sendErrorSample()
{
    raiseUncaught(QStringLiteral("sample error"));
    // Not reached, since the call above throws, yet needed: without it the body would be an
    // ordinary function and throw straight at its caller.
    co_return;
}

} // namespace tabulon
