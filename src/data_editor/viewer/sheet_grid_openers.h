#pragma once

// The openers of a sheet grid's cells: what opens the dialog of a picture, document, reference or
// paragraph cell, by kind and cell key. The cells register theirs whenever they are built; the
// grid's state registers those of the window's cells whenever the window or the model changes.

#include "data_editor/viewer/sheet_grid_types.h"

#include <QHash>
#include <QString>

namespace tabulon {

class SheetGridOpeners {
public:
    // Installs what makes the cells' openers.
    void setFactory(CellOpenerFactory factory) { m_factory = std::move(factory); }
    // Keeps the opener under the key in the kind's map (nothing for another kind or an empty opener).
    void registerOpener(ColumnType kind, const QString &key, CellOpener opener);
    // The opener registered under the key for the kind; empty when none.
    CellOpener opener(ColumnType kind, const QString &key) const;
    // The number of openers held for the kind.
    int count(ColumnType kind) const;
    // The openers become those of the grid's window: the factory makes one for each cell of a
    // kind that opens a dialog. Nothing without a factory.
    void registerWindow(SheetGridState &grid, const VisibleWindow &window);

private:
    QHash<QString, CellOpener> *openersOf(ColumnType kind);
    const QHash<QString, CellOpener> *openersOf(ColumnType kind) const;

    CellOpenerFactory m_factory;
    QHash<QString, CellOpener> m_picture;
    QHash<QString, CellOpener> m_document;
    QHash<QString, CellOpener> m_reference;
    QHash<QString, CellOpener> m_paragraph;
};

} // namespace tabulon
