#pragma once

// Creates or edits one stored column: label, type and the settings of that type, offline and
// required. Gives the settings as text (ColumnSettings: only the keys of the chosen type, in the
// order "label", "type", "numberFormat", "linesCount", "includeTime", "reference",
// "cascadeDelete", "preventRemoveIfReferenced", "synchronized", "mandatory"); changes nothing
// itself.

#include "data_editor/column_dialog_base.h"

#include <optional>

class QCheckBox;

namespace tabulon {

class ColumnSettingsDialog : public ColumnDialogBase {
    Q_OBJECT
public:
    // `column`: the column to edit, none to add one; `metadatas`: its sheets are the ones a
    // reference may point to (the sheet holding the column too).
    ColumnSettingsDialog(std::optional<PersistentColumnDescriptor> column, MetaDatas metadatas,
                         QWidget *parent = nullptr);

    // Opens the dialog over `parent` and completes with its settings, or none when it was
    // cancelled or dismissed. The dialog is deleted after.
    static QCoro::Task<std::optional<ColumnSettings>> ask(QWidget *parent,
                                                          std::optional<PersistentColumnDescriptor> column,
                                                          MetaDatas metadatas);

    // The state, as the fields show it, beyond type() and referencedSheet().
    bool includeTime() const { return m_includeTime; }
    bool offline() const { return m_synchronized; }
    bool required() const { return m_mandatory; }
    bool cascadeDelete() const { return m_cascadeDelete; }
    bool preventRemoveIfReferenced() const { return m_preventRemove; }

    ColumnSettings settings() const override;

private:
    void initFrom(const PersistentColumnDescriptor &column);
    void setType(const QString &type) override;
    void syncChecks();

    // The state beyond the shared one: the three texts live in their fields.
    bool m_includeTime = false;
    bool m_synchronized = false;
    bool m_mandatory = false;
    bool m_cascadeDelete = false;
    bool m_preventRemove = false;

    QCheckBox *m_includeTimeBox = nullptr;
    QCheckBox *m_cascadeBox = nullptr;
    QCheckBox *m_preventBox = nullptr;
    QCheckBox *m_offlineBox = nullptr;
    QCheckBox *m_requiredBox = nullptr;
    FieldRow m_dateRow;
    FieldRow m_cascadeRow;
    FieldRow m_preventRow;
    FieldRow m_offlineRow;
};

} // namespace tabulon
