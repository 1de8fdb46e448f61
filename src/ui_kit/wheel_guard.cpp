/*
 * Filters the events of the whole application to decide whether a combo box or spin box may take
 * the wheel. Polishing such a widget removes its focus by wheel; a wheel event that reaches it
 * unfocused, or marked by refuseWheel(), is withheld and a copy is offered to the scroll areas
 * around it. The mark is a dynamic property on the widget, so the filter keeps no list.
 */
#include "ui_kit/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

namespace tabulon {

namespace {

constexpr const char *kRefusesWheel = "tabulonRefusesWheel";

bool turnsByWheel(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object);
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && turnsByWheel(watched)) {
            // The wheel passing over it must not take the keyboard (and then the wheel) to it.
            auto *widget = static_cast<QWidget *>(watched);
            // WheelFocus includes the bits of StrongFocus, so the whole mask is compared: a
            // non-zero test would also turn TabFocus or ClickFocus into StrongFocus.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && turnsByWheel(watched)) {
            auto *widget = static_cast<QWidget *>(watched);
            if (!widget->hasFocus() || widget->property(kRefusesWheel).toBool()) {
                scrollAround(widget, static_cast<QWheelEvent *>(event));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The wheel goes to the scroll areas around the widget, the nearest first, until one takes it.
    static void scrollAround(QWidget *widget, const QWheelEvent *wheel)
    {
        const QPointF global = wheel->globalPosition();
        for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(parent);
            // A widget beside the viewport, such as one in the area's corner, does not scroll with
            // it, so that area is passed over.
            if (area && area->viewport()->isAncestorOf(widget)) {
                QWidget *viewport = area->viewport();
                QWheelEvent passed(viewport->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                                   wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                   wheel->source(), wheel->pointingDevice());
                passed.setTimestamp(wheel->timestamp());
                QCoreApplication::sendEvent(viewport, &passed);
                if (passed.isAccepted())
                    return;
            }
            // A dialog's parent can be a page of another window, which must not scroll behind it.
            if (parent->isWindow())
                return;
        }
    }
};

} // namespace

void installWheelGuard()
{
    // The application owns the guard and deletes it; the QPointer then becomes null, so a later
    // application gets a new one.
    static QPointer<WheelGuard> installed;
    if (installed || !qApp)
        return;
    installed = new WheelGuard(qApp);
    qApp->installEventFilter(installed);
}

void refuseWheel(QWidget *widget)
{
    widget->setProperty(kRefusesWheel, true);
}

} // namespace tabulon
