#pragma once

// Creates or edits one virtual column: label, formula (a ValueExpressionBuilder, whose errors it
// shows without refusing them), display type and the settings of that type. Gives the settings as
// text (ColumnSettings: "label", "expression", "type", then only the chosen type's keys:
// "numberFormat"; "includeTime" and "hideDate"; "linesCount"; "reference"); changes nothing itself.

#include "data_editor/column_dialog_base.h"
#include "model/sheet.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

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

    // The state, as the fields show it.
    const QString &type() const { return m_type; }
    const QString &expression() const { return m_expression; }
    const std::optional<QString> &referencedSheet() const { return m_reference; }
    bool includeTime() const { return m_includeTime; }
    bool hideDate() const { return m_hideDate; }
    ValueExpressionBuilder *expressionBuilder() const { return m_builder; }

    // The answer of the fields now, whatever the checks say.
    ColumnSettings settings() const;

private:
    void initFrom(const VirtualColumnDescriptor &column);
    void setType(const QString &type);
    void setIncludeTime(bool on);
    void save();

    MetaDatas m_metadatas;
    QString m_type;
    QString m_expression;
    std::optional<QString> m_reference;
    bool m_includeTime = false;
    bool m_hideDate = false;

    QLineEdit *m_label = nullptr;
    ValueExpressionBuilder *m_builder = nullptr;
    QComboBox *m_typeBox = nullptr;
    QLineEdit *m_numberFormat = nullptr;
    QCheckBox *m_includeTimeBox = nullptr;
    QCheckBox *m_hideDateBox = nullptr;
    QLineEdit *m_lines = nullptr;
    QComboBox *m_referenceBox = nullptr;
    FieldRow m_labelRow;
    FieldRow m_numberRow;
    FieldRow m_includeTimeRow;
    FieldRow m_hideDateRow;
    FieldRow m_linesRow;
    FieldRow m_referenceRow;
};

} // namespace tabulon
