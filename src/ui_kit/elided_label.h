#pragma once

// The theme's one-line label, apart from the theme so that the units that only read its colours
// and looks do not parse the label classes. Defined with the theme (theme.cpp).

#include <QLabel>
#include <QString>

class QPaintEvent;
class QWidget;

namespace tabulon {

// A label of one line that cuts its text with an ellipsis where it does not fit instead of growing
// or wrapping. The text is shown as it is, never read as rich text; text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tabulon
