#pragma once

// The "Edit ID" field at the foot of the grid's reference picker: first a small framed button with
// an edit icon and "Edit ID"; a click opens it, for good, into a compact text field holding the
// initial text (the cell's key) with a check icon at its right. Enter, or the check, hands the
// field's text to the submit handler as typed: no trimming, no validation. Screens library.

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace tabulon {

class UrlEditField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOuterSpace = 8;
    static constexpr int kInnerSpace = 8;
    static constexpr int kEditIconSize = 16;
    static constexpr int kEditIconGap = 6;
    static constexpr int kCheckIconSize = 18;
    static constexpr int kTextSize = 12;

    using SubmitHandler = std::function<void(const QString &text)>;

    UrlEditField(QString initialText, SubmitHandler onSubmit, QWidget *parent = nullptr);

    // Set by a click on the closed button, never cleared.
    bool editing() const { return m_editing; }
    // The closed button ("urlEditButton"), the open field ("urlEditText") and its check
    // ("urlEditSubmit").
    QToolButton *editButton() const { return m_button; }
    QLineEdit *textField() const { return m_field; }
    QToolButton *submitButton() const { return m_submit; }

    // Opens the field, its text ready to be changed.
    void startEditing();

private:
    void submit();

    SubmitHandler m_onSubmit;
    bool m_editing = false;
    QStackedWidget *m_stack = nullptr;
    QToolButton *m_button = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_submit = nullptr;
};

} // namespace tabulon
