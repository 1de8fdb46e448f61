/*
 * Keeps one string and its bound editors equal: typing reaches setText, which stores the text and
 * emits changed, and an editor whose content differs then takes it.
 */
#include "forms/my_custom_form_text_controller.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace tabulon {

FormTextController::FormTextController(QString text, QObject *parent)
    : QObject(parent)
    , m_text(std::move(text))
{
}

void FormTextController::setText(const QString &text)
{
    // Equal text stops here, so an edit echoed back by a bound editor cannot loop.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT changed(m_text);
}

void FormTextController::bind(QLineEdit *editor)
{
    // Filled before connecting, so the editor's earlier content never overwrites m_text.
    editor->setText(m_text);
    connect(editor, &QLineEdit::textChanged, this, &FormTextController::setText);
    connect(this, &FormTextController::changed, editor, [editor](const QString &text) {
        // Setting the same text again would move the cursor while the user types.
        if (editor->text() != text)
            editor->setText(text);
    });
}

void FormTextController::bind(QPlainTextEdit *editor)
{
    editor->setPlainText(m_text);
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] { setText(editor->toPlainText()); });
    connect(this, &FormTextController::changed, editor, [editor](const QString &text) {
        if (editor->toPlainText() != text)
            editor->setPlainText(text);
    });
}

} // namespace tabulon
