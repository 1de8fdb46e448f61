#pragma once

// The dialog in which the user picks the row that a reference points to: the reference suggestion
// field as its whole body, 500 wide (90 % of a window of 600 or less), 80 % of the window high,
// its search focused at once. The record form opens it from a reference field (with creation
// offered: the form's sheet and column, no link column); the list page opens it to link an
// existing row to a form view's parent row (a link column and the parent's key: never creation).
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
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tabulon {

// The dialog's parameters, in their order; the record form gives the first seven, the list page
// the first three and the last two.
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
};

class ReferenceDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog closes with when the user pressed the create entry.
    static constexpr const char *kCreateResult = "__reference_dialog_create__";
    static constexpr int kWideWidth = 500;
    static constexpr int kNarrowWindow = 600;
    static constexpr double kNarrowShare = 0.9;
    static constexpr double kHeightShare = 0.8;
    static constexpr int kMargin = 16;

    // The dialog over `parent`'s window, sized from it; the field starts loading at once.
    explicit ReferenceDialog(ReferenceDialogParams params, QWidget *parent);

    // Creation is offered: a source sheet and a source column are given, and no link column.
    static bool offersCreation(const ReferenceDialogParams &params);

    // Shows the dialog over `from`'s window (dismissible: Escape or the window's close button)
    // and completes when it has closed: none after a choice (onSelected was called) or a
    // dismissal (nothing called), kCreateResult after the create entry. The dialog is deleted
    // after. Never fails.
    static QCoro::Task<std::optional<QString>> ask(QWidget *from, ReferenceDialogParams params);

    ReferenceSuggestionField *field() const { return m_field; }
    // What the dialog closes with, so far.
    const std::optional<QString> &result() const { return m_result; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    ReferenceSuggestionField *m_field = nullptr;
    std::optional<QString> m_result;
    bool m_focusAsked = false;
};

} // namespace tabulon
