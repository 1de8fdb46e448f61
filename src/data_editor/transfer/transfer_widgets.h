#pragma once

// The parts the sheet data export and import pages and the CSV sheet wizard share: the filled and
// outlined buttons with a line icon, and the progress indicator above its text. Screens library.

#include <QString>
#include <qcoro/qcorotask.h>

class QPushButton;
class QWidget;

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

} // namespace tabulon
