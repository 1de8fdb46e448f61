#pragma once

// The parts the sheet data export and import pages and the CSV sheet wizard share: the filled and
// outlined buttons with a line icon, the progress indicator above its text, and the bar that
// follows a long operation's steps. Screens library.

#include "utils/transfer_progress.h"

#include <QString>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tabulon {

class Page;

// Pushes the page on the navigator of `from` and completes with the flag it closes with; false
// when it closes without one, and when `from` has no navigator (the page is then deleted).
QCoro::Task<bool> pushForFlag(QWidget *from, Page *page);

// A button filled with the theme's primary colour, white text and icon (`icon`: line_icons shapes,
// none when null), grey while disabled.
QPushButton *makeFilledButton(const QString &text, const char *icon, const char *objectName, QWidget *parent);
// A button with a border of the primary colour around its text and icon of that colour.
QPushButton *makeOutlinedButton(const QString &text, const char *icon, const char *objectName, QWidget *parent);
// A turning progress indicator above `text`, centred; the text's label is named `objectName` + "Text".
QWidget *makeProgressNotice(const QString &text, const char *objectName, QWidget *parent);

// A bar, the operation's `title` (when not empty; named `objectName` + "Text") and a line that
// show where a long import or export is: the step, and how many of how many rows when the step
// counts them ("Checking the rows · 1,200 of 100,000 rows"). It reads the progress it follows a
// few times a second. Object names: `objectName`, "transferProgressBar", "transferProgressText".
class TransferProgressView : public QWidget {
    Q_OBJECT
public:
    TransferProgressView(const QString &title, const QString &objectName, QWidget *parent = nullptr);

    // Follows `progress` from now on (none: shows nothing new).
    void follow(std::shared_ptr<TransferProgress> progress);
    // The text for a state of a progress, in the user's language.
    static QString describe(const TransferProgress::Snapshot &shot);

private:
    void update();

    std::shared_ptr<TransferProgress> m_progress;
    QProgressBar *m_bar = nullptr;
    QLabel *m_text = nullptr;
    QTimer m_timer;
};

} // namespace tabulon
