#pragma once

// The parent-filter badge of a form view's list: a chip 28 high with a filter icon (14) and the
// parent row's label (size 12, medium weight, cut with an ellipsis). With the filter on: the
// filter icon on a tinted background with a solid border; off: the crossed-out filter icon, no
// background, a light border and the text struck through. A click (or Space) toggles the filter;
// the owner listens to clicked(). The text is shown as it is, never as rich text. Screens library.

#include <QAbstractButton>

namespace tabulon {

class ParentFilterBadge : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool filterOn READ filterOn WRITE setFilterOn)
public:
    explicit ParentFilterBadge(QWidget *parent = nullptr);

    bool filterOn() const { return m_filterOn; }
    void setFilterOn(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_filterOn = true;
};

} // namespace tabulon
