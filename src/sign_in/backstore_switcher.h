#pragma once

// The sign-in prompt that the home screen shows in place of its content while it has neither an
// account nor a stored back-store type, and again after a sign-out: the application's promise,
// its logo and, once the home screen has finished starting, a button that starts the
// interactive sign-in. Screens library.

#include <QWidget>

#include <functional>

class QLabel;
class QFrame;
class QPushButton;
class QPixmap;

namespace tabulon {

class BackStoreFactory;

class BackstoreSwitcher : public QWidget {
    Q_OBJECT
public:
    // The image asset of the logo, in the screens library's resources.
    static constexpr const char *kLogoPath = ":/images/logo.png";
    static constexpr int kLogoWidth = 200;

    struct Config {
        // The sign-in panel; "Loading ..." instead while off.
        bool showControls = false;
        // The home screen's sign-in, run by the button after the factory was prepared.
        std::function<void()> onSignIn;
        // The home screen's own factory; not owned, must outlive the prompt.
        BackStoreFactory *factory = nullptr;
    };

    explicit BackstoreSwitcher(Config config, QWidget *parent = nullptr);
    ~BackstoreSwitcher() override;

    bool showControls() const { return m_config.showControls; }
    // The home screen passes whether its initialisation has finished; the prompt redraws.
    void setShowControls(bool showControls);

    // Prepares the factory's sign-in manager without waiting (its silent sign-in starts when the
    // factory had none), then runs onSignIn.
    void createCloudStore();

    // The logo at kLogoWidth units wide, sharp at the screen's pixel ratio.
    static QPixmap logo(qreal devicePixelRatio);

private:
    void buildSwitcher();
    // Shows what the configuration says, in the active language.
    void updateView();

    Config m_config;
    QLabel *m_banner = nullptr;
    QLabel *m_logo = nullptr;
    QFrame *m_panel = nullptr;
    QLabel *m_prompt = nullptr;
    QPushButton *m_signInButton = nullptr;
    QLabel *m_loading = nullptr;
};

} // namespace tabulon
