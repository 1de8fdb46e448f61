#pragma once

// One line under a page's app bar ("offlineNotice"), shown while the shell is offline, that says
// what that means for the user's work; hidden otherwise. It follows the live home screen's state.
// Screens library.

#include <QFrame>

class QLabel;

namespace tabulon {

class Page;

class OfflineNotice : public QFrame {
    Q_OBJECT
public:
    explicit OfflineNotice(QWidget *parent = nullptr);

    // A notice placed under the page's app bar, owned by the page.
    static OfflineNotice *addTo(Page *page);

    // Shows or hides the notice as the shell's connection stands, in the active language.
    void refresh();

private:
    QLabel *m_text = nullptr;
};

} // namespace tabulon
