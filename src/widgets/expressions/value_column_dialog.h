#pragma once

// The value builder's Column dialog: the user walks from the current sheet through its relations,
// one drop-down per step, and ends on a column (or on a sheet); the dialog gives the expression of
// that walk: "NAME", "#CLIENT.NAME", "#CLIENT['CLIENT_ID'].NAME", "#ORDER#LINE".

#include "widgets/expressions/sheet_relations.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tabulon {

// One step of the walk.
struct ColumnStep {
    // The step's sheet.
    QString sheet{};
    // None on the first step; "incoming" when the sheet was reached through one of its own
    // reference columns pointing to the previous sheet, "outgoing" through a reference column of
    // the previous sheet.
    std::optional<QString> direction{};
    // Incoming steps: the reference column of this sheet that points to the previous sheet.
    std::optional<QString> linkColumn{};
    // The column chosen in this sheet; before an outgoing step, the reference column followed.
    std::optional<QString> column{};
};

class ValueColumnDialog : public QDialog {
    Q_OBJECT
public:
    ValueColumnDialog(std::shared_ptr<const SheetRelations> relations, QString sheetName, QWidget *parent = nullptr);

    const QList<ColumnStep> &steps() const { return m_steps; }
    // The expression of the steps (the first step's column alone when it is the only step).
    QString expression() const;
    // The same for any steps.
    static QString expressionOf(const QList<ColumnStep> &steps, const SheetRelations &relations);

private:
    void rebuild();
    QWidget *buildBlock(int index);
    void choose(int index, const QString &value);
    void scrollToEnd();

    std::shared_ptr<const SheetRelations> m_relations;
    QList<ColumnStep> m_steps;
    QScrollArea *m_area = nullptr;
    QWidget *m_blocks = nullptr;
    QPushButton *m_insert = nullptr;
};

} // namespace tabulon
