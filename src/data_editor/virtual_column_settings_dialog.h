#pragma once

// Creates or edits one virtual column: label, formula (a ValueExpressionBuilder, whose errors it
// shows without refusing them), display type and the settings of that type. Gives the settings as
// text (ColumnSettings: "label", "expression", "type", then only the chosen type's keys:
// "numberFormat"; "includeTime" and "hideDate"; "linesCount"; "reference"); changes nothing itself.

#include "data_editor/column_dialog_base.h"

#include <optional>

class QCheckBox;

namespace tabulon {

class ValueExpressionBuilder;

class VirtualColumnSettingsDialog : public ColumnDialogBase {
    Q_OBJECT
public:
    // `column`: the column to edit, none to add one; `metadatas`: the spreadsheet's structure;
    // `sheetName`: the sheet that holds the column, the formula's current sheet.
    VirtualColumnSettingsDialog(std::optional<VirtualColumnDescriptor> column, MetaDatas metadatas,
                                QString sheetName, QWidget *parent = nullptr);

    // Opens the dialog over `parent` and completes with its answer, or none when it was cancelled
    // or dismissed. The dialog is deleted after.
    static QCoro::Task<std::optional<ColumnSettings>> ask(QWidget *parent, std::optional<VirtualColumnDescriptor> column,
                                                          MetaDatas metadatas, QString sheetName);

    // The state, as the fields show it, beyond type() and referencedSheet().
    const QString &expression() const { return m_expression; }
    bool includeTime() const { return m_includeTime; }
    bool hideDate() const { return m_hideDate; }
    ValueExpressionBuilder *expressionBuilder() const { return m_builder; }

    ColumnSettings settings() const override;

private:
    void initFrom(const VirtualColumnDescriptor &column);
    void setType(const QString &type) override;
    void setIncludeTime(bool on);

    QString m_expression;
    bool m_includeTime = false;
    bool m_hideDate = false;

    ValueExpressionBuilder *m_builder = nullptr;
    QCheckBox *m_includeTimeBox = nullptr;
    QCheckBox *m_hideDateBox = nullptr;
    FieldRow m_includeTimeRow;
    FieldRow m_hideDateRow;
};

} // namespace tabulon
