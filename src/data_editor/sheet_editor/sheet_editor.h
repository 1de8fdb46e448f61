#pragma once

// The sheet editor: the dialog that a sheet tab's "Edit" opens. It edits, on copies, the sheet's
// label, title columns, done date column, form virtual columns, row actions, reference
// constraints, unique constraints and linkable references; Save closes it with a
// SheetEditorResult, anything else (Cancel, the close button, Escape) asks first when something
// changed and closes it without one. It never changes the spreadsheet itself. Screens library.

#include "data_editor/sheet_editor/sheet_editor_state.h"
#include "widgets/structure_dialog.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tabulon {

class CardList;

class SheetEditor : public AnsweringDialog<SheetEditorResult> {
    Q_OBJECT
public:
    // Height bounds of the actions' box.
    static constexpr int kActionsMinHeight = 60;
    static constexpr int kActionsMaxHeight = 320;

    // `sheet`: the descriptor of `sheetName` in `metadatas`; none of them is modified.
    SheetEditor(SheetDescriptor sheet, QString sheetName, MetaDatas metadatas, QWidget *parent = nullptr);
    ~SheetEditor() override;

    // Opens the editor over `parent` and completes with its result, or none when it was closed
    // otherwise. The dialog is deleted after.
    static QCoro::Task<std::optional<SheetEditorResult>> ask(QWidget *parent, SheetDescriptor sheet,
                                                             QString sheetName, MetaDatas metadatas);

    SheetEditorState &state() const { return *m_state; }

    // Closes without a result, after the discard confirmation when something changed (which,
    // answered otherwise, keeps the editor open as it is).
    QCoro::Task<> _handleClose();
    // "Unsaved changes": true only for "Discard".
    QCoro::Task<bool> _confirmDiscard();
    // Cancel, the close button and Escape.
    void reject() override;

    // The actions' list (tests drag its handles).
    CardList *actionsList() const { return m_actionsList; }

private:
    void buildFixedSections();
    void refresh();
    void buildActionsEditor();
    QWidget *buildReferenceConstraints();
    QWidget *buildPairCard(const QString &first, const QString &second);
    QWidget *buildUniqueConstraints();
    QWidget *buildLinkExisting();
    void replaceSection(QVBoxLayout *holder, QWidget *content);
    void scrollActionsToEnd();
    void save();

    SheetEditorState *m_state = nullptr;
    bool m_closing = false;

    QLineEdit *m_labelField = nullptr;
    QComboBox *m_doneColumn = nullptr;
    CardList *m_actionsList = nullptr;
    QPushButton *m_addAction = nullptr;
    QVBoxLayout *m_referenceHolder = nullptr;
    QVBoxLayout *m_uniqueHolder = nullptr;
    QVBoxLayout *m_linkHolder = nullptr;
    // What each rebuilt part showed last: a part is rebuilt only when this changes, so that
    // a keystroke in the label leaves the other sections (and their scroll positions) alone.
    QHash<QString, QString> m_shown;
};

} // namespace tabulon
