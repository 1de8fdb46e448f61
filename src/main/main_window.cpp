/*
 * Builds the main window from the inside out: the home screen comes first because the navigator
 * takes it as its root, then the navigator becomes the central widget.
 */
#include "main/main_window.h"

#include "main/first_route.h"
#include "ui_kit/navigator.h"

namespace tabulon {

MainWindow::MainWindow(FirstRouteState::Config config, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tabulon"));
    resize(kWidth, kHeight);
    m_home = new FirstRoute(std::move(config));
    m_navigator = new Navigator(m_home, this);
    setCentralWidget(m_navigator);
}

MainWindow::~MainWindow() = default;

FirstRouteState *MainWindow::state() const
{
    return m_home->state();
}

} // namespace tabulon
