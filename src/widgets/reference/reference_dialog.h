#pragma once

// The dialog in which the user picks the row that a reference points to, around the reference
// suggestion field, its search focused at once. Two looks:
// - the record form opens it from a reference field (with creation offered: the form's sheet and
//   column, no link column) and the list page to link an existing row to a form view's parent row
//   (a link column and the parent's key: never creation): the field as its whole body, titled with
//   the sheet's label, 500 wide (90 % of a window of 600 or less), 80 % of the window high;
// - the data grid opens it as its cell's picker (`picker` given): over a barrier that dims the
//   window, a panel 450 wide (90 % of a window of 500 or less) and 70 % of the window high, with a
//   header ("Select Reference", and, with a current label, "Current: <label> (#<key>)" and a red
//   "Clear") and the "Edit ID" field at its foot; never creation.
// Every way out closes it; a choice's handler runs before it closes. The second click of a double
// click that opened it is dropped: it chooses nothing and leaves the keyboard in the search.
// Screens library.
//
//     ReferenceDialogParams params;
//     params.store = store;
//     params.targetSheet = QStringLiteral("Clients");
//     params.onSelected = [](const FormSuggestionItem &item) { ... };
//     params.sourceSheet = QStringLiteral("Orders");
//     params.sourceColumn = QStringLiteral("Client");
//     const std::optional<QString> result = co_await ReferenceDialog::ask(this, params);
//     if (result == ReferenceDialog::kCreateResult) ...   // the user asked for a new row

#include "widgets/reference/reference_suggestion_field.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tabulon {

class UrlEditField;

// What the grid's picker adds around the candidates.
struct ReferencePickerFrame {
    QString currentLabel;
    QString currentKey;
    // "Clear".
    std::function<void()> onClear;
    // An "Edit ID" submission: the typed key and the label the store gives for it.
    std::function<void(const QString &key, std::optional<QString> label)> onChanged;
};

// The dialog's parameters, in their order; the record form gives the first seven, the list page
// the first three and the link column and parent row, the grid the first seven and its frame.
struct ReferenceDialogParams {
    std::shared_ptr<FrontStore> store;
    QString targetSheet;
    // Called with the chosen candidate, once, before the dialog closes.
    std::function<void(const FormSuggestionItem &)> onSelected;
    std::optional<QString> sourceSheet;
    std::optional<QString> sourceColumn;
    std::optional<QHash<QString, QString>> otherValues;
    std::optional<QString> sourceRowId;
    std::optional<QString> linkColumn;
    std::optional<QString> parentRowId;
    // The candidates' request; by default the store's (ReferenceSuggestionFieldParams::request).
    ReferenceSuggestionFieldParams::SuggestionsRequest request;
    // Given, the dialog is the grid's picker.
    std::optional<ReferencePickerFrame> picker;
};

class ReferenceDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog closes with when the user pressed the create entry.
    static constexpr const char *kCreateResult = "__reference_dialog_create__";

    // The dialog's width in a window wider than narrowWindow, else that share of the window's
    // width; its height as a share of the window's.
    struct SizeRule {
        int wideWidth;
        int narrowWindow;
        double narrowShare;
        double heightShare;
    };
    static constexpr SizeRule kDialogSize{500, 600, 0.9, 0.8};
    static constexpr SizeRule kPickerSize{450, 500, 0.9, 0.7};
    static constexpr int kMargin = 16;
    // The picker's corners.
    static constexpr int kRadius = 8;
    // The picker's barrier: black at 26 %.
    static constexpr int kBarrierAlpha = 66;

    // Over `parent`'s window, sized from it; the field starts loading at once.
    explicit ReferenceDialog(ReferenceDialogParams params, QWidget *parent);

    // Creation is offered: a source sheet and a source column are given, no link column, and the
    // dialog is not the grid's picker.
    static bool offersCreation(const ReferenceDialogParams &params);
    static QSize sizeFor(const SizeRule &rule, QSize window);

    // Shows the dialog over `from`'s window (dismissible: Escape or the window's close button),
    // the picker over a barrier dimming it, and completes when it has closed: none after a
    // choice (onSelected was called) or a dismissal (nothing called), kCreateResult after the
    // create entry. The dialog is deleted after. Never fails.
    static QCoro::Task<std::optional<QString>> ask(QWidget *from, ReferenceDialogParams params);

    ReferenceSuggestionField *field() const { return m_field; }
    // What the dialog closes with, so far.
    const std::optional<QString> &result() const { return m_result; }
    // The picker's "Edit ID" field, "currentLabel" and "clearButton"; null for the plain dialog,
    // the last two without a current label too.
    UrlEditField *urlEditField() const { return m_urlEdit; }
    QLabel *currentLabel() const { return m_current; }
    QPushButton *clearButton() const { return m_clear; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPickerHeader(const ReferencePickerFrame &frame);
    QCoro::Task<> submitKey(QString key);

    std::shared_ptr<FrontStore> m_store;
    QString m_targetSheet;
    std::optional<ReferencePickerFrame> m_picker;
    ReferenceSuggestionField *m_field = nullptr;
    UrlEditField *m_urlEdit = nullptr;
    QLabel *m_current = nullptr;
    QPushButton *m_clear = nullptr;
    std::optional<QString> m_result;
    bool m_focusAsked = false;
    // Since the dialog showed: a click within the double-click interval is the end of the one
    // that opened it, not a choice.
    QElapsedTimer m_shown;
    bool m_dropRelease = false;
    // An "Edit ID" submission waits for its label.
    bool m_submitting = false;
};

// A child of a window covering it in black at 26 % while it lives.
class ModalBarrier : public QWidget {
    Q_OBJECT
public:
    explicit ModalBarrier(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tabulon
