#pragma once

// Pieces the spreadsheet settings pages share: a turning progress indicator, white cards, the
// red error banner and section headings.

#include <QFrame>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tabulon {

// A turning arc `size` units wide, drawn in `color` (the text's colour when invalid).
class ProgressCircle : public QWidget {
public:
    explicit ProgressCircle(int size, QWidget *parent = nullptr, QColor color = {});

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
    int m_angle = 0;
};

// A white card with a rounded border, holding `layout`-less content of its caller.
QFrame *makeCard(QWidget *parent, const char *objectName = nullptr);

// A heading of a page's section.
QLabel *makeHeading(const QString &text, QWidget *parent);

// The banner ("errorBanner") on a light red background with an error icon and the message in red
// ("errorBannerText"); hidden without a message.
class ErrorBanner : public QFrame {
public:
    explicit ErrorBanner(QWidget *parent = nullptr);
    void setMessage(const std::optional<QString> &message);

private:
    QLabel *m_text = nullptr;
};

} // namespace tabulon
