/*
 * Shows one picture in a dialog sized to a share of its parent's window. The nested view holds the
 * picture as the sole item of its scene and expresses zoom as the scale of its transform. Showing
 * the dialog fits the picture and records that scale, from which later zoom steps take their
 * limits. Wheel, keys and the dialog's own zoomBy all go through the view's zoomBy.
 */
#include "widgets/files/picture_viewer_dialog.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace tabulon {

namespace {
// Of the window's width and height.
constexpr double kShare = 0.8;
constexpr double kStep = 1.25;
// Zoom limits, relative to the fitted picture and to its own pixels.
constexpr double kMinOfFit = 0.5;
constexpr double kMaxPixelZoom = 8;
} // namespace

class PictureViewerDialog::ZoomView : public QGraphicsView {
public:
    explicit ZoomView(QWidget *parent)
        : QGraphicsView(parent)
    {
        setObjectName(QStringLiteral("pictureViewerView"));
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setRenderHint(QPainter::SmoothPixmapTransform);
        setFrameShape(QFrame::NoFrame);
        setBackgroundBrush(Qt::black);
        setScene(new QGraphicsScene(this));
    }

    // Clearing the scene deletes the former item, so m_item is set again at once. The scene
    // rectangle is set by hand because it would otherwise only grow and keep the size of a larger
    // former picture.
    void setPicture(const QImage &picture)
    {
        scene()->clear();
        m_item = scene()->addPixmap(QPixmap::fromImage(picture));
        scene()->setSceneRect(m_item->boundingRect());
    }

    double zoom() const { return transform().m11(); }

    void fit()
    {
        if (!m_item)
            return;
        fitInView(m_item, Qt::KeepAspectRatio);
        // The fitted scale becomes the base of the zoom limits, so it must be taken right after
        // fitting.
        m_fitZoom = zoom();
    }

    void zoomBy(double factor)
    {
        // A photograph fitted at 0.2 can go from 0.1 to 8. A tiny picture fitted at 20 can go from
        // 10 to 20: without the max, the upper limit of 8 would lie below the lower one, which
        // std::clamp does not allow.
        const double target = std::clamp(zoom() * factor, m_fitZoom * kMinOfFit, std::max(kMaxPixelZoom, m_fitZoom));
        // scale() multiplies the current transform, so it needs the ratio: from 7, a step of 1.25
        // aims at 8.75, is held at 8 and applies 8 / 7.
        const double applied = target / zoom();
        scale(applied, applied);
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const int steps = event->angleDelta().y();
        if (steps == 0)
            return;
        zoomBy(steps > 0 ? kStep : 1 / kStep);
        event->accept();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal)
            zoomBy(kStep);
        else if (event->key() == Qt::Key_Minus)
            zoomBy(1 / kStep);
        else
            QGraphicsView::keyPressEvent(event);
    }

private:
    QGraphicsPixmapItem *m_item = nullptr;
    double m_fitZoom = 1;
};

PictureViewerDialog::PictureViewerDialog(const QImage &picture, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("pictureViewerDialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ZoomView(this);
    m_view->setPicture(picture);
    layout->addWidget(m_view);
    if (QWidget *window = parent ? parent->window() : nullptr)
        resize(int(window->width() * kShare), int(window->height() * kShare));
}

double PictureViewerDialog::zoom() const
{
    return m_view->zoom();
}

void PictureViewerDialog::zoomBy(double factor)
{
    // scale() keeps the anchor's point still. A call from outside has no meaningful pointer
    // position, so the centre is used for this one step and the wheel's anchor is put back.
    m_view->setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    m_view->zoomBy(factor);
    m_view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

void PictureViewerDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Fitting depends on the viewport's size, so it waits until the dialog is shown. Showing the
    // dialog again fits again and drops the zoom reached before.
    m_view->fit();
}

QGraphicsView *PictureViewerDialog::view() const
{
    return m_view;
}

} // namespace tabulon
