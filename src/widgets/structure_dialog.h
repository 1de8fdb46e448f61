#pragma once

// The frame of the structure dialogs (the column dialogs, the view editor): the title, the form
// rows in a ClippedScrollable with 16 units on the right, "Cancel" and the save button, a width of
// 90 % of the window's and a height that fits the rows up to the window's, following them as they
// change; the field rows with
// their caption, help text and message. AnsweringDialog adds the answer the dialog closes with.

#include "ui_kit/dialogs.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace tabulon {

class ClippedScrollable;

class StructureDialog : public QDialog {
    Q_OBJECT
protected:
    // One row of the form: caption over the input, then the help text and the message.
    struct FieldRow {
        QWidget *row = nullptr;
        QLabel *error = nullptr;
    };

    // Title "dialogTitle", "Cancel" / "Annuler" ("cancelButton") and the save button
    // ("saveButton", the default one) in white on `saveColor`.
    StructureDialog(QString objectName, QString title, QString saveText, QColor saveColor, QWidget *parent);

    ClippedScrollable *form() const { return m_form; }
    QPushButton *saveButton() const { return m_save; }
    // A thin line under the title.
    void addTitleDivider();
    // A row named `name` holding `input` under `caption` (none without), with `help` under it
    // (none without) and a hidden message label named `errorName` (none without), added as the
    // form's next row.
    FieldRow addField(const char *name, const QString &caption, QWidget *input, const QString &help = {},
                      const char *errorName = nullptr);
    // A message label as addField makes it, hidden, for a row built otherwise.
    static QLabel *makeErrorLabel(const char *name, QWidget *parent);

    // Shows the message under the row, or hides it.
    static void setError(const FieldRow &field, const std::optional<QString> &message);

    // Sizes the dialog from its window: 90 % of its width, the rows' height up to its height. Runs
    // again by itself when the rows' layout changes; shown, the dialog keeps its top edge and stays
    // inside the window.
    void fitToWindow();

    void setVisible(bool visible) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ClippedScrollable *m_form = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_rows = nullptr; // the scrolled list, whose layout requests refit the dialog
    bool m_fitPending = false;
};

// A structure dialog that closes with an answer once its save button has checked the fields.
template <typename Answer>
class AnsweringDialog : public StructureDialog {
public:
    // The answer once the save button closed the dialog; none before and after "Cancel".
    const std::optional<Answer> &answer() const { return m_answer; }

protected:
    using StructureDialog::StructureDialog;

    // Closes with the answer.
    void finishWith(Answer answer)
    {
        m_answer = std::move(answer);
        accept();
    }

    // Opens the dialog over its parent, completes with its answer (none when cancelled, dismissed
    // or destroyed) and deletes it.
    static QCoro::Task<std::optional<Answer>> awaitAnswer(QPointer<AnsweringDialog> dialog)
    {
        co_await showDialog(dialog);
        if (!dialog)
            co_return std::nullopt;
        std::optional<Answer> answer = dialog->answer();
        dialog->deleteLater();
        co_return answer;
    }

private:
    std::optional<Answer> m_answer;
};

} // namespace tabulon
