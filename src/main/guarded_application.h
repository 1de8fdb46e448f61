#pragma once

// The application object: every event passes through a guard, so that an exception thrown by an
// event handler is logged as a framework error instead of ending the run. Screens library.

#include <QApplication>

#include <functional>

namespace tabulon {

// Runs `deliver` (one event's delivery) and gives its answer. An exception that leaves it is
// logged with handleFrameworkError ("==> FRAMEWORK " and its text) and the event counts as not
// handled.
bool guardEvent(const std::function<bool()> &deliver);

class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace tabulon
