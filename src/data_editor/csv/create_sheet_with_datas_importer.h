#pragma once

// Turns what the CSV sheet wizard collected into a new sheet: its stored columns (all text), the
// column that names its rows, a main view over it and its rows, created in one call of the store
// (one batch, one transaction on the service). Built afresh for each attempt and used once.

#include "data_editor/csv/csv_rows.h"
#include "model/sheet.h"
#include "store/back/owning_store.h"
#include "utils/transfer_progress.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace tabulon {

class FrontStore;

class CreateSheetWithDatasImporter {
public:
    // `sheetName`: already normalised and free among the spreadsheet's sheets; `labels`: one per
    // column of the new sheet, matched to the file's columns by position; `keyColumnIndex`: the
    // label chosen as identifier, used only without `createKeyColumn`. The rows are shared, never
    // changed: a retry reads the same rows.
    CreateSheetWithDatasImporter(std::shared_ptr<FrontStore> store, QString sheetName, QString sheetLabel,
                                 bool createKeyColumn, QStringList labels, bool hasHeader,
                                 std::shared_ptr<const CsvRows> rows, int keyColumnIndex);

    // Builds the sheet and creates it with its rows (FrontStore::createSheetWithLists), also when no
    // row is left. Fails as that call fails; nothing is created then. `progress`, when given,
    // follows the rows made, then the store's steps.
    QCoro::Task<> run(std::shared_ptr<TransferProgress> progress = nullptr);

    // The rows that run() leaves out: with the key column chosen from the file (no created key
    // column), the rows whose key is empty or repeats the key of an earlier row. 0 otherwise.
    int skippedRowCount() const;

    // What run() sends, built on the first call (for run() and for tests).
    const SheetDescriptor &descriptor();
    const FormDescriptor &mainView();
    // What run() sends: the rows, each a list in the order of the descriptor's columns, as wide as
    // they are; empty where the row has no value, the created key column too (the store draws it).
    QList<QStringList> storedLists();
    // The same rows made in `parts` contiguous ranges on the workers, joined in order.
    QList<QStringList> storedListsInParts(int parts);

private:
    struct Built;
    void build();
    // The label a column gets from its label text: a text ending in "_id" loses it, gets its first
    // character in upper case, the others in lower case and "-" turned into blanks ("Id" when
    // nothing is left).
    static QString columnLabel(const QString &text);
    // The first data row: 1 when a title row is to be left out, else 0.
    qsizetype firstDataRow() const;
    // Whether the row is stored: always with a created key column; else when its key is neither
    // empty nor among `keys`, to which it is then added.
    bool admits(qsizetype row, QSet<QString> &keys) const;
    // The file's rows stored, in order, when a chosen key decides them; empty with a created key
    // column, which stores every row from the first data row.
    std::vector<qsizetype> storedFileRows() const;

    std::shared_ptr<FrontStore> m_store;
    QString m_sheetName;
    QString m_sheetLabel;
    bool m_createKeyColumn;
    QStringList m_labels;
    bool m_hasHeader;
    std::shared_ptr<const CsvRows> m_rows;
    int m_keyColumnIndex;
    std::shared_ptr<Built> m_built;
    std::shared_ptr<TransferProgress> m_progress;
};

} // namespace tabulon
