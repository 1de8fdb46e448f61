#pragma once

// Pieces the spreadsheet settings pages share: a turning progress indicator, white cards, the
// red error banner and section headings.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

// The body of a settings page: a centred progress indicator ("pageProgress") shown alone before
// the first answer, else a vertically scrolling column ("pageScroll") that the page fills.
struct PageBody {
    QWidget *widget = nullptr;
    QWidget *progress = nullptr;
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = nullptr;

    PageBody();
    // Ends the column with the container of a list (cards stacked 8 units apart).
    QWidget *addList() const;
    // Shows the progress indicator alone, or the column.
    void showProgress(bool waiting) const;
};

// Empties a list's layout: its widgets leave the tree at once and are deleted once their signals
// are done.
void clearList(QVBoxLayout *layout);

// A heading of a page's section.
QLabel *makeHeading(const QString &text, QWidget *parent);

// The bottom row of a dialog whose confirm button runs the work itself: "Cancel" / "Annuler"
// ("cancelButton"), which rejects the dialog, and the confirm button, which shows a small turning
// indicator in `progressColor` in place of its text while busy. Neither is a default button: Enter
// reaches the work only through the dialog's own field.
struct BusyButtons {
    QHBoxLayout *row = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *confirm = nullptr;
    QWidget *progress = nullptr;

    BusyButtons(QDialog *dialog, const char *confirmName, const char *progressName, QColor progressColor);
    // Both buttons disabled while busy; the confirm button then shows the indicator, else `text`.
    void show(bool busy, const QString &text) const;
};

// Waits for the work a dialog's button started through its caller's callback. Completes with the
// failure while the dialog is still shown, none after a success; a failure once the dialog is
// closed (the caller's work went on past the closing) is thrown again, for the application's
// handler of uncaught errors.
// (A wrapper: a task cannot give an exception_ptr itself.)
struct CallbackFailure {
    // Null after a success.
    std::exception_ptr error;
};
QCoro::Task<CallbackFailure> callbackFailure(QPointer<QDialog> dialog, QCoro::Task<> work);

// The banner ("errorBanner") on a light red background with an error icon and the message in red
// ("errorBannerText"); hidden without a message.
class ErrorBanner : public QFrame {
public:
    explicit ErrorBanner(QWidget *parent = nullptr);
    void setMessage(const std::optional<QString> &message);
    // Adds a close button ("errorBannerClose", a cross, at the right), which calls `onClose`.
    void addCloseButton(std::function<void()> onClose);

private:
    QHBoxLayout *m_row = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace tabulon
