#pragma once

// SheetGridState's own state: the edits' fields, the selection, the visible window and its
// parts. For the state's source files only.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/cells/cell_face.h"
#include "data_editor/viewer/grid_search_index.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_columns.h"
#include "data_editor/viewer/sheet_grid_displays.h"
#include "data_editor/viewer/sheet_grid_openers.h"
#include "data_editor/viewer/sheet_grid_search.h"
#include "data_editor/viewer/sheet_grid_selection.h"
#include "data_editor/viewer/sheet_grid_window.h"
#include "model/row.h"
#include "store/custom_file_state.h"
#include "utils/async.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>

#include <set>

namespace tabulon {

// A blank row below the records, as the edits and dialogs opened on it share it: its first
// commit creates the record, the later ones write that record.
struct PendingRow {
    // The created record's key, once its create returned; and the model the page put it in while
    // the model shown does not hold it yet (a refresh read before the create).
    std::optional<QString> key;
    std::shared_ptr<Sheet> createdIn;
    // Until then, its row in `model`, the model it was last placed in; and, while a commit of it
    // is with the page, the row its record will take there (-1 otherwise).
    std::weak_ptr<Sheet> model;
    int row = 0;
    int creatingAt = -1;
};

// One edit's field, with the number of the edit that made it.
struct SheetGridState::EditField {
    QPointer<QLineEdit> line;
    int number = 0;
    // The cell it writes, and the text it opened with.
    CellTarget target;
    QString openedText;
    // Gaining the focus places the field again after the settle delay (edits without focus,
    // from their first placement on).
    bool settlesOnFocus = false;
    // The field's text is the user's: it had the focus or was typed into. Until then, a
    // text typed into the grid replaces it.
    bool typedInto = false;
    // The field takes the focus as soon as it shows (typed into before it was placed), with
    // its whole text selected or the cursor at its end.
    bool wantsFocus = false;
    bool selectAllOnFocus = false;
};

struct SheetGridState::Private {
    explicit Private(SheetGridState &grid) : m_search(grid) {}

    QPointer<QScrollBar> m_horizontal;
    QPointer<QScrollBar> m_vertical;

    SheetGridColumns m_columns;
    SheetGridWindow m_window;

    SheetGridSelection m_selection;
    std::optional<QString> m_editingCell;
    std::optional<QPoint> m_editFieldPosition;
    bool m_firstFocus = true;
    int m_editingNumber = 0;
    int m_lastEditNumber = 0;
    QHash<QString, EditField> m_editFields;
    // Edits whose commit waits for onCellChanged.
    std::set<int> m_committing;
    // Held by each commit from before it finds its cell until it wrote the page's answer: the page
    // hears the commits in the order they were made, each after the creates before it returned.
    std::shared_ptr<AsyncMutex> m_commitTurn;
    // The blank rows that targets hold, the targets holding them alive.
    std::vector<std::weak_ptr<PendingRow>> m_pendingRows;
    bool m_datePickerOpen = false;
    double m_keyboardInset = 0;
    std::optional<QString> m_editError;
    std::optional<QString> m_readOnlyReason;

    SheetGridSearch m_search;

    // The displays of the number and date cells painted last.
    SheetGridDisplays m_displays;

    SheetGridOpeners m_openers;
};

} // namespace tabulon
