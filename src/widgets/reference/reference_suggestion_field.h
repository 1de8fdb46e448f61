#pragma once

// The searchable list of the rows that a reference may point to: the body of the reference dialog
// (ReferenceDialog) and of the data grid's reference picker. It asks the store once for the
// candidates (FrontStore::getSuggestions, which leaves out what the pairing and uniqueness
// constraints and a link column exclude), filters them as the user types (the label only, lower-
// cased, as a plain substring), reports the chosen candidate, and, when its owner allows it, offers
// to create a row of the target sheet instead. Screens library.
//
//     ReferenceSuggestionFieldParams params;
//     params.store = store;
//     params.targetSheet = QStringLiteral("Clients");
//     params.onSelected = [this](const FormSuggestionItem &item) { ... };
//     auto *field = new ReferenceSuggestionField(std::move(params), this);
//     field->searchField()->setFocus();
//
// The candidates are one QListView over a model, their cards painted (ListUtils::paintItem): no
// widget per candidate, so 100,000 of them cost a list of labels. Labels are plain text.

#include "store/front/form_suggestion_item.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tabulon {

class FrontStore;
struct SuggestionSource;

// What the field is made with; fixed for its life.
struct ReferenceSuggestionFieldParams {
    // The candidates' request: FrontStore::getSuggestions's signature.
    using SuggestionsRequest =
        std::function<QCoro::Task<QList<FormSuggestionItem>>(QString targetSheet, SuggestionSource source)>;

    std::shared_ptr<FrontStore> store;
    // The sheet whose rows are the candidates.
    QString targetSheet;
    // Called once per choice, after the search text became the candidate's label. The field may
    // be deleted by it.
    std::function<void(const FormSuggestionItem &)> onSelected;
    // The sheet of the row that holds the reference and the reference column being filled.
    std::optional<QString> sourceSheet;
    std::optional<QString> sourceColumn;
    // The row's other non-empty reference values: column → key.
    std::optional<QHash<QString, QString>> otherValues;
    // The primary key of the row being edited; none for a new row.
    std::optional<QString> sourceRowId;
    // When linking: the target sheet's column that must be empty, and the parent row's key.
    std::optional<QString> linkColumn;
    std::optional<QString> parentRowId;
    // Given: the field offers "Create <label> item" and calls it when pressed (the field may be
    // deleted by it).
    std::function<void()> onCreate;
    // By default the store's getSuggestions; tests and benchmarks wrap it.
    SuggestionsRequest request;
};

class ReferenceSuggestionField : public QWidget {
    Q_OBJECT
public:
    // Starts loading the candidates at once (never again) and, with onCreate, the target sheet's
    // label. Answers that arrive after the field is gone change nothing.
    explicit ReferenceSuggestionField(ReferenceSuggestionFieldParams params, QWidget *parent = nullptr);
    ~ReferenceSuggestionField() override;

    // The search text ("referenceSearchField"): the owner gives it the keyboard focus.
    QLineEdit *searchField() const { return m_search; }
    // The candidates ("referenceCandidates"); their items' display role is the label.
    QListView *candidatesView() const { return m_list; }
    // "referenceCreateButton"; nullptr without onCreate.
    QPushButton *createButton() const { return m_create; }

    // True until the store has answered.
    bool loading() const { return m_loading; }
    // Every candidate received, in the store's order.
    const QList<FormSuggestionItem> &allCandidates() const { return m_all; }
    // The candidates listed, in order.
    QList<FormSuggestionItem> shownCandidates() const;
    // The filter in effect: the search text lower-cased and trimmed.
    const QString &filterText() const { return m_filter; }
    const QString &targetLabel() const { return m_targetLabel; }
    // The text shown in place of the list ("referenceEmptyText"): the store's failure, "No
    // results found" or "No items available"; empty while the list shows.
    QString emptyText() const;

    // Chooses the candidate shown at `row`: the search text becomes its label, then onSelected.
    void choose(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Model;
    class CardDelegate;

    QCoro::Task<> loadCandidates();
    QCoro::Task<> loadTargetLabel();
    void onTextChanged(const QString &text);
    // Lists the candidates that pass the filter.
    void applyFilter();
    void updateBody();
    void updateCreateText();

    ReferenceSuggestionFieldParams m_params;
    QList<FormSuggestionItem> m_all;
    // The labels lower-cased once, beside m_all.
    QList<QString> m_lowerLabels;
    QString m_filter;
    // The candidates that passed the latest filters (most recent last): a filter that holds one of
    // them looks only among its candidates, and one typed again (a key taken back) looks at none.
    QList<std::pair<QString, QList<int>>> m_passed;
    QString m_targetLabel;
    bool m_loading = true;
    // The store's failure, shown in place of the empty-state text.
    std::optional<QString> m_failure;

    QLineEdit *m_search = nullptr;
    QAction *m_clear = nullptr;
    QPushButton *m_create = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_progress = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_empty = nullptr;
    Model *m_model = nullptr;
};

} // namespace tabulon
