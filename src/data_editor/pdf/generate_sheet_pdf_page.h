#pragma once

// The PDF page of one sheet: the flat table of the sheet's rows as the data editor's grid holds
// them, or the related-records report, each built as a document that the service renders and
// saved where the user says. The condition and the sort order choose the rows of both. The page
// stays open after a report; the user leaves it with the back button. Screens library.
//
// The data page opens it from a sheet tab's menu:
//
//     callbacks.onGeneratePdf = [this](std::shared_ptr<Sheet> sheet) {
//         return GenerateSheetPdfPage::open(this, std::move(sheet), frontStore());
//     };

#include "ui_kit/navigator.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tabulon {

class ConditionExpressionBuilder;
class FrontStore;
class GenerateSheetPdfPageState;
class RelationTreeView;
class Sheet;
class SortControl;

class GenerateSheetPdfPage : public Page {
    Q_OBJECT
public:
    // Starts building the relation tree. Neither pointer may be null.
    GenerateSheetPdfPage(std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store, QWidget *parent = nullptr);
    ~GenerateSheetPdfPage() override;

    // Pushes the page of the grid model's sheet on the navigator of `from` and completes when it
    // closes; at once, showing nothing, without a navigator.
    static QCoro::Task<> open(QWidget *from, std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store);

    const std::shared_ptr<GenerateSheetPdfPageState> &state() const { return m_state; }
    // The relation tree's view; nullptr until the tree is shown.
    RelationTreeView *treeView() const { return m_tree; }

    // The texts the builders receive, in the active language.
    static QString noDataText();
    static QString alreadyListedText();

private:
    void buildBody();
    QFrame *buildConditionCard();
    // Shows the condition editor (made on first opening) or hides it.
    void setConditionOpen(bool open);
    // Draws the state.
    void refresh();
    void startFlatTable();
    void startRelatedRecords();
    // Keeps the tree's area as high as the tree, and room for the sideways scroll bar when wider.
    void fitTreeArea();
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::shared_ptr<GenerateSheetPdfPageState> m_state;

    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_generatingView = nullptr;
    QLabel *m_generatingProgress = nullptr;
    QProgressBar *m_generatingBar = nullptr;
    QFrame *m_conditionCard = nullptr;
    QLabel *m_conditionIcon = nullptr;
    QLabel *m_conditionSummary = nullptr;
    QLabel *m_conditionChevron = nullptr;
    QWidget *m_conditionBody = nullptr;
    ConditionExpressionBuilder *m_conditionBuilder = nullptr;
    bool m_conditionOpen = false;
    QWidget *m_sortRow = nullptr;
    SortControl *m_sortControl = nullptr;
    QPushButton *m_generateButton = nullptr;
    QWidget *m_analyzingRow = nullptr;
    QLabel *m_noRelations = nullptr;
    QLabel *m_chooseRelations = nullptr;
    QScrollArea *m_treeArea = nullptr;
    RelationTreeView *m_tree = nullptr;
    QLabel *m_noRelationsBelow = nullptr;
    QPushButton *m_generateRelatedButton = nullptr;
};

} // namespace tabulon
