#pragma once

// The text of one field of the record form, apart from the editor that shows it: the form reads
// and sets it (a reference field's label, a picked date) whatever editor shows it, or none (a
// reference field's controller is never shown). An editor bound to it follows its changes and
// writes the user's typing into it. Screens library.

#include <QObject>
#include <QString>

class QLineEdit;
class QPlainTextEdit;

namespace tabulon {

class FormTextController : public QObject {
    Q_OBJECT
public:
    explicit FormTextController(QString text = {}, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    // Replaces the text; tells changed() when it differs.
    void setText(const QString &text);

    // Binds the editor both ways: it shows the text now and follows it; what the user types comes
    // back here. The binding ends with either.
    void bind(QLineEdit *editor);
    void bind(QPlainTextEdit *editor);

Q_SIGNALS:
    void changed(const QString &text);

private:
    QString m_text;
};

} // namespace tabulon
