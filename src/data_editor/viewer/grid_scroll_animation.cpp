/*
 * Keeps at most one running scroll animation per bar by giving it a fixed object name and making
 * it a direct child of the bar. Starting a scroll first looks up and drops the animation of that
 * name.
 */
#include "data_editor/viewer/grid_scroll_animation.h"

#include "utils/async.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace tabulon {

namespace {

const char *const kAnimationName = "tabulonScrollAnimation";

// The standard ease-in-out cubic curve (0.42, 0, 0.58, 1), which Qt's named curves only approach.
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

void stopScrollAnimation(QScrollBar *bar)
{
    if (!bar)
        return;
    if (auto *running = bar->findChild<QPropertyAnimation *>(QLatin1String(kAnimationName), Qt::FindDirectChildrenOnly)) {
        // Disconnected first so that stop() cannot reach the handler that calls `onFinished`.
        running->disconnect();
        running->stop();
        running->deleteLater();
        // deleteLater leaves the object a child until the event loop runs, so without its name a
        // later lookup passes it over.
        running->setObjectName(QString());
    }
}

void animateScrollTo(QScrollBar *bar, int target, std::function<void()> onFinished, std::chrono::milliseconds duration)
{
    if (!bar)
        return;
    stopScrollAnimation(bar);
    // With a range of 0 to 500 a target of 620 becomes 500, so a bar already at 500 takes the
    // immediate path below.
    const int end = std::clamp(target, bar->minimum(), bar->maximum());
    const auto scaled = TimeFactor::scale(duration);
    if (scaled.count() <= 0 || bar->value() == end) {
        bar->setValue(end);
        if (onFinished)
            onFinished();
        return;
    }
    auto *animation = new QPropertyAnimation(bar, "value", bar);
    animation->setObjectName(QLatin1String(kAnimationName));
    animation->setDuration(int(scaled.count()));
    animation->setEasingCurve(easeInOut());
    animation->setStartValue(bar->value());
    animation->setEndValue(end);
    QObject::connect(animation, &QAbstractAnimation::finished, bar, [animation, onFinished = std::move(onFinished)] {
        animation->deleteLater();
        animation->setObjectName(QString());
        // Called last, when the name is gone, so a callback may start another scroll of this bar.
        if (onFinished)
            onFinished();
    });
    animation->start();
}

} // namespace tabulon
