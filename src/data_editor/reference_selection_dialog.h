#pragma once

// The grid's reference picker: over a barrier that dims the window, a dialog 450 wide (90 % of a
// window of 500 or less) and 70 % of the window high, with a header ("Select Reference", and,
// with a current label, "Current: <label> (#<key>)" and a red "Clear"), the reference suggestion
// field as its body (the pairing and uniqueness rules narrow its candidates) and the "Edit ID"
// field at its foot. Every way out closes it; a choice's handler runs before it closes. Screens
// library.
//
//     ReferenceSelectionDialogParams params;
//     params.store = store;
//     params.referencedSheet = QStringLiteral("Clients");
//     params.onSelected = [](const FormSuggestionItem &item) { ... };
//     spawn(ReferenceSelectionDialog::open(grid, std::move(params)));

#include "widgets/reference/reference_suggestion_field.h"
#include "utils/ordered_map.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tabulon {

class FrontStore;
class UrlEditField;

struct ReferenceSelectionDialogParams {
    std::shared_ptr<FrontStore> store;
    // The sheet whose rows are offered.
    QString referencedSheet;
    QString currentLabel;
    QString currentKey;
    // A row chosen in the list.
    std::function<void(const FormSuggestionItem &)> onSelected;
    // "Clear".
    std::function<void()> onClear;
    // An "Edit ID" submission: the typed key and the label the store gives for it.
    std::function<void(const QString &key, std::optional<QString> label)> onChanged;
    // The edited cell: its sheet, its column's name, the row's other references by column name
    // and the row's key (none without one).
    QString sourceSheet;
    QString sourceColumn;
    OrderedMap<QString, QString> otherReferences;
    std::optional<QString> rowKey;
    // The candidates' request; by default the store's (benchmarks wrap it).
    ReferenceSuggestionFieldParams::SuggestionsRequest request;
};

class ReferenceSelectionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 450;
    static constexpr int kNarrowWindow = 500;
    static constexpr double kNarrowShare = 0.9;
    static constexpr double kHeightShare = 0.7;
    static constexpr int kRadius = 8;
    // Black at 26 %.
    static constexpr int kBarrierAlpha = 66;

    // Sized from `parent`'s window; the field starts loading at once.
    ReferenceSelectionDialog(ReferenceSelectionDialogParams params, QWidget *parent);

    // The picker over `parent` (its window dimmed while it shows), until closed.
    static QCoro::Task<> open(QWidget *parent, ReferenceSelectionDialogParams params);
    // The picker's size in a window of that size.
    static QSize sizeFor(QSize window);

    ReferenceSuggestionField *field() const { return m_field; }
    UrlEditField *urlEditField() const { return m_urlEdit; }
    // "currentLabel" and "clearButton"; null without a current label.
    QLabel *currentLabel() const { return m_current; }
    QPushButton *clearButton() const { return m_clear; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> submitKey(QString key);

    ReferenceSelectionDialogParams m_params;
    ReferenceSuggestionField *m_field = nullptr;
    UrlEditField *m_urlEdit = nullptr;
    QLabel *m_current = nullptr;
    QPushButton *m_clear = nullptr;
    bool m_focusAsked = false;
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
