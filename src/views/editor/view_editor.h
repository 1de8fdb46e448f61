#pragma once

// The dialog that defines one view: its label, the sheet whose rows it lists, for a form view the
// column of that sheet that refers to the parent sheet, the display condition, the columns shown
// and the default sort. It saves nothing: it closes with the new FormDescriptor, or with nothing
// when the user cancels or dismisses it.

#include "widgets/structure_dialog.h"
#include "model/form_descriptor.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace tabulon {

class ColumnsEditor;
class ConditionExpressionBuilder;
struct MetaDatas;

class ViewEditor : public AnsweringDialog<FormDescriptor> {
    Q_OBJECT
public:
    // `view`: the view to edit, none for a new one; `parentSheet`: the sheet whose form views are
    // edited, none for a main view.
    ViewEditor(std::optional<FormDescriptor> view, std::shared_ptr<const MetaDatas> metadata,
               std::optional<QString> parentSheet, QWidget *parent = nullptr);
    ~ViewEditor() override;

    // Opens the dialog over `parent` ("viewEditor") and completes with the view, or none when it
    // was cancelled, dismissed or destroyed. The dialog is deleted after.
    static QCoro::Task<std::optional<FormDescriptor>> ask(QWidget *parent, std::optional<FormDescriptor> view,
                                                          std::shared_ptr<const MetaDatas> metadata,
                                                          std::optional<QString> parentSheet);

    // The columns a view of the sheet may show and sort by, name → label (the name when the label
    // is empty): the stored columns but the primary key, then the virtual columns, in their
    // orders. Empty without a sheet or when the metadata lacks it.
    static OrderedMap<QString, QString> availableColumns(const MetaDatas &metadata,
                                                         const std::optional<QString> &sheet);
    // The stored columns of the sheet that refer to `parentSheet`, in column order.
    static QStringList referenceColumns(const MetaDatas &metadata, const std::optional<QString> &sheet,
                                        const QString &parentSheet);

    // The state, as the fields show it.
    bool isFormViewDialog() const { return m_parentSheet.has_value(); }
    const std::optional<QString> &sheet() const { return m_sheet; }
    const std::optional<QString> &referenceColumn() const { return m_referenceColumn; }
    const QString &condition() const { return m_condition; }
    bool conditionHasErrors() const { return m_conditionHasErrors; }
    const QStringList &columns() const { return m_columns; }
    const std::optional<QString> &sortColumn() const { return m_sortColumn; }
    bool ascending() const { return m_ascending; }

private:
    void addLabelRow(const QString &label);
    void addSheetRow();
    void addReferenceRow();
    void addConditionRow();
    void addColumnsRow();
    void addSortRows();

    void chooseSheet(const QString &sheet);
    // The parts that depend on the chosen sheet, made anew: the condition editor, the columns
    // editor, the sort and reference choices.
    void rebuildSheetParts();
    void fillReferenceChoice();
    void fillSortChoice();
    void showSortOrder();
    bool conditionIsWrong() const;
    void save();

    std::shared_ptr<const MetaDatas> m_metadata;
    std::optional<QString> m_parentSheet;

    QString m_label;
    std::optional<QString> m_sheet;
    std::optional<QString> m_referenceColumn;
    QString m_condition;
    bool m_conditionHasErrors = false;
    QStringList m_columns;
    std::optional<QString> m_sortColumn;
    bool m_ascending = true;

    QLineEdit *m_labelField = nullptr;
    FieldRow m_labelRow;
    QComboBox *m_sheetBox = nullptr;
    FieldRow m_sheetRow;
    QComboBox *m_referenceBox = nullptr;
    FieldRow m_referenceRow;
    QWidget *m_conditionRow = nullptr;
    QVBoxLayout *m_conditionSlot = nullptr;
    ConditionExpressionBuilder *m_conditionBuilder = nullptr;
    // Counts the condition editors made, the current one last.
    int m_conditionGeneration = 0;
    FieldRow m_conditionError;
    QVBoxLayout *m_columnsSlot = nullptr;
    QWidget *m_columnsPlaceholder = nullptr;
    ColumnsEditor *m_columnsEditor = nullptr;
    QWidget *m_sortRow = nullptr;
    QComboBox *m_sortBox = nullptr;
    QWidget *m_sortOrderRow = nullptr;
    QComboBox *m_sortOrderBox = nullptr;
};

} // namespace tabulon
