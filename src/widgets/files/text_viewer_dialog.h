#pragma once

// The file viewer's text dialog: a file's bytes as plain text, one character per byte (codes 0 to
// 255, whatever the file's encoding), read-only and scrollable, with a margin of 10. Screens
// library.

#include <QDialog>

class QPlainTextEdit;

namespace tabulon {

class TextViewerDialog : public QDialog {
    Q_OBJECT
public:
    TextViewerDialog(const QByteArray &bytes, QWidget *parent);

    QPlainTextEdit *textView() const { return m_text; }

private:
    QPlainTextEdit *m_text = nullptr;
};

} // namespace tabulon
