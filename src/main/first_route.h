#pragma once

// The home screen: the app bar ("Tabulon", the administrators' user-list button and "Admin data"
// menu, the settings button) over the body, which is the sign-in prompt while no user is signed in
// and otherwise the current spreadsheet with its status bar, its banner and its view cards (or,
// without a spreadsheet, two hints). It owns the shell's state (FirstRouteState), which lives
// exactly as long as it does, and redraws whenever the state says so. Screens library.
//
// Object names for tests: "homeAppBar", "homeTitle", "adminDataButton" with its menu
// "adminDataMenu" ("exportZipAction", "importZipAction"); "offlineNotice" under the app bar while
// offline; the body "backstoreSwitcher" or "homeContent" (HomeBody).

#include "main/first_route_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class BackstoreSwitcher;
class HomeBody;
class OfflineNotice;

class FirstRoute : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts it (initState).
    explicit FirstRoute(FirstRouteState::Config config, QWidget *parent = nullptr);
    ~FirstRoute() override;

    FirstRouteState *state() const { return m_state; }
    // The app bar ("homeAppBar") and its right-hand group.
    QWidget *appBar() const { return m_appBar; }
    QHBoxLayout *actions() const { return m_actions; }
    // The body while a user is signed in; nullptr while the sign-in prompt shows.
    HomeBody *body() const { return m_body; }

    // Redraws the screen from the state and starts a new read of the current spreadsheet's views,
    // whose result redraws the cards once it comes (unless a later read replaced it).
    void build();

    // How many reads of the views were started (tests: a completed read starts none by itself).
    int viewReadsStarted() const { return m_viewReadsStarted; }
    // How many of them have ended, used or dropped (tests: a known point once they all have).
    int viewReadsEnded() const { return m_viewReadsEnded; }

private:
    // One read of the views: the store it reads and the build it answers, which a later build of
    // the same store takes over while the read still waits for the structure.
    struct ViewRead {
        std::shared_ptr<FrontStore> store;
        quint64 generation = 0;
    };

    void buildAppBar();
    void updateAppBar();
    void buildBody();
    void startViewsRead();
    static QCoro::Task<> readViews(QPointer<FirstRoute> self, std::shared_ptr<ViewRead> read);

    FirstRouteState *m_state = nullptr;
    QWidget *m_appBar = nullptr;
    QHBoxLayout *m_actions = nullptr;
    QVBoxLayout *m_layout = nullptr;
    OfflineNotice *m_offlineNotice = nullptr;
    QToolButton *m_adminDataButton = nullptr;
    QMenu *m_adminDataMenu = nullptr;
    QAction *m_exportAction = nullptr;
    QAction *m_importAction = nullptr;
    BackstoreSwitcher *m_switcher = nullptr;
    HomeBody *m_body = nullptr;
    // The build whose read may set the views; older reads are ignored when they complete.
    quint64 m_viewsGeneration = 0;
    std::shared_ptr<ViewRead> m_pendingRead;
    int m_viewReadsStarted = 0;
    int m_viewReadsEnded = 0;
};

} // namespace tabulon
