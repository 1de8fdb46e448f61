#pragma once

// The file viewer's picture dialog: the picture fitted in the dialog at first, zoomed with the
// wheel (or "+" and "-") around the pointer and panned by dragging. Screens library.

#include <QDialog>
#include <QImage>

class QGraphicsView;

namespace tabulon {

class PictureViewerDialog : public QDialog {
    Q_OBJECT
public:
    PictureViewerDialog(const QImage &picture, QWidget *parent);

    // The view's scale: 1 shows the picture's pixels one for one.
    double zoom() const;
    // Zooms by `factor` around the view's centre, within the view's limits.
    void zoomBy(double factor);
    QGraphicsView *view() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class ZoomView;
    ZoomView *m_view = nullptr;
};

} // namespace tabulon
