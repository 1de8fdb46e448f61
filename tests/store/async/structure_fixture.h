#pragma once

// The structure writes' world on the local service: an "Items" sheet of four stored columns and
// two rows, the store opened over it, the store's undo entries, and another client that changes
// the structure behind the store's back.

#include "store/reference_world.h"
#include "sync_fixture.h"

namespace tabulon::test {

class StructureServiceTest : public SyncServiceTest {
protected:
    static inline const std::string kBatch = "/v1/sheets/batchUpdate";
    static inline const QString kItems = QStringLiteral("Items");

    // A fault that any batch would meet: an operation that still succeeds sent nothing.
    static void refuseEveryBatch()
    {
        service().setFault("POST", kBatch, 500, R"({"errorCode":"NO_BATCH_EXPECTED"})");
    }

    static MetaDatas itemsStructure()
    {
        MetaDatas metadata;
        metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PRICE")),
                                                 stored(qs("QTY"))},
                                                qs("Items label"))});
        return metadata;
    }

    void publishItems(const MetaDatas &metadata = itemsStructure())
    {
        publish(metadata, {{kItems, {{"i1", "Pen", "3", "10"}, {"i2", "Ink", "5", "20"}}}});
    }

    static QStringList columnNames(const MetaDatas &metadata, const QString &sheet)
    {
        QStringList names;
        for (const auto &[name, column] : metadata.sheets.at(sheet).columns)
            names.append(name);
        return names;
    }

    MetaDatas held() const { return runTask(store->getMetadatas()); }
    const QList<UndoableOperation> &undoEntries() const { return store->snapshotManager().operations(); }

    // Another client inserts a column into Items on the service and describes it.
    void otherClientInsertsColumn(int position, const QString &name)
    {
        MetaDatas metadata = serviceStructure();
        SheetDescriptor &items = metadata.sheets.at(kItems);
        PersistentColumns columns;
        int index = 0;
        for (const auto &[existing, column] : items.columns) {
            if (index++ == position)
                columns.insert({name, stored(name)});
            columns.insert({existing, column});
        }
        if (position >= int(items.columns.size()))
            columns.insert({name, stored(name)});
        items.columns = columns;
        otherClientSavesStructure(metadata, {BatchOperation::insertColumn(position, sheetIdOf(kItems),
                                                                          {"x1", "x2"})});
    }
};

} // namespace tabulon::test
