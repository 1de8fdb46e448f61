#pragma once

// The labels that name rows where they are referenced: a row's label columns joined by blanks,
// reference columns followed to the label of the row they point at.
//
// One object serves one operation (a list, a form, a list of suggestions): it reads the sheets
// from the store once and keeps every label it gives, since a label does not depend on who asks.
// It never suspends.

#include <QHash>
#include <QString>

#include <memory>
#include <utility>

namespace tabulon {

class SheetDatas;
class StoreApi;
struct MetaDatasCache;
struct SheetDescriptor;

class ReferenceLabels {
public:
    // Rows one label may visit; past it, a reference piece reads as a cycle would ("#" and the key).
    static constexpr int kMaxRowsPerLabel = 1000;

    // Reads the rows through `store` and the descriptors from `metadata`; both must not be null.
    ReferenceLabels(std::shared_ptr<const StoreApi> store, std::shared_ptr<const MetaDatasCache> metadata);
    ~ReferenceLabels();

    // The label of the row of `sheet` whose primary key is `key`:
    // - "" for an empty key;
    // - "-" when the sheet is not described or not loaded, when no row has the key, or when a sheet
    //   that the label needs is not loaded;
    // - else the pieces of the label columns that the row holds, each preceded by a blank but the
    //   first: the display text of a plain value; for a reference, the label of the referenced row,
    //   "" for an empty key, and "#" followed by the key when the row is on the path already (a
    //   cycle), when its sheet is not described, when it does not exist, or past the row budget;
    // - "#" followed by `key` when that text is empty.
    // Fails only as the store's reads fail with something other than UnavailableSheetsException.
    QString labelOf(const QString &sheet, const QString &key);

    // The labels of one sheet, found once for callers that ask for many keys of that sheet (a
    // list asks twice per row). The reference stays valid while this object lives.
    struct SheetLabels;
    SheetLabels &labelsOf(const QString &sheet);
    // labelOf(sheet, key) for the sheet of `labels`.
    QString labelOf(SheetLabels &labels, const QString &key);

private:
    struct SheetRows;
    // The sheet's descriptor and rows, read once; the rows are nullptr when not loaded.
    const SheetRows &sheetRows(const QString &sheet);
    QString build(const QString &sheet, const QString &key);

    std::shared_ptr<const StoreApi> m_store;
    std::shared_ptr<const MetaDatasCache> m_metadata;
    QHash<QString, std::shared_ptr<SheetRows>> m_sheets;
    // By sheet, then by key.
    QHash<QString, std::shared_ptr<SheetLabels>> m_labels;
};

} // namespace tabulon
