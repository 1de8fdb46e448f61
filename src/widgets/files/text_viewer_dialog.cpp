/*
 * Fills a read-only text box with a file's bytes once, in the constructor, and sizes the dialog
 * from the parent's window.
 */
#include "widgets/files/text_viewer_dialog.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tabulon {

namespace {
constexpr int kMargin = 10;
// Of the window's width and height.
constexpr double kShareOfTextViewerDialog = 0.8;
} // namespace

TextViewerDialog::TextViewerDialog(const QByteArray &bytes, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("textViewerDialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("textViewerText"));
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    // Latin-1 maps each byte to the character of the same code, so no input can fail to decode; a
    // UTF-8 "é" (C3 A9) shows as two characters.
    m_text->setPlainText(QString::fromLatin1(bytes));
    layout->addWidget(m_text);
    // A window of 1000 by 700 gives 800 by 560; without a parent the dialog keeps its default
    // size.
    if (QWidget *window = parent ? parent->window() : nullptr)
        resize(int(window->width() * kShareOfTextViewerDialog), int(window->height() * kShareOfTextViewerDialog));
}

} // namespace tabulon
