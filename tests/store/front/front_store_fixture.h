#pragma once

// A facade over a spreadsheet loaded from the local copies that an earlier run left (the back
// store offline), for the tests of the facade's reads.

#include "model/sheet.h"
#include "store/async/async_store_fixture.h"
#include "store/async/file_item.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/front/list_datas.h"
#include "store/reference_world.h"

#include <QStringList>

#include <initializer_list>
#include <memory>

namespace tabulon::test {

inline VirtualColumnDescriptor computed(const QString &name, const QString &expression,
                                        const QString &type = column_type::string(), const QString &reference = {})
{
    TypeSpecificSettings settings = TypeSpecificDescriptor{};
    if (type == column_type::number())
        settings = NumberFormatDescriptor{};
    return VirtualColumnDescriptor(name, type, settings, name, reference, std::nullopt, expression);
}

// A sheet keyed by "ID" with label columns and virtual columns.
inline SheetDescriptor sheetWith(std::initializer_list<PersistentColumnDescriptor> columns, QStringList labelColumns,
                                 std::initializer_list<VirtualColumnDescriptor> virtualColumns = {})
{
    SheetDescriptor sheet = sheetOf(columns);
    sheet.refDisplayName = std::move(labelColumns);
    for (const VirtualColumnDescriptor &column : virtualColumns)
        sheet.virtualColumns.insert_or_assign(column.name, column);
    return sheet;
}

// Log lines that contain the text.
inline int logLinesWith(const QString &text)
{
    int count = 0;
    for (const QString &line : Logger::debugMessages())
        count += line.contains(text) ? 1 : 0;
    return count;
}

class FrontStoreFixture : public AsyncStoreTestBase {
protected:
    void TearDown() override
    {
        if (facade && FrontStoreAccess::store(*facade))
            FrontStoreAccess::store(*facade)->stop();
    }

    // The facade over the structure and sheet copies (and a journal replayed over them), its
    // caches loaded unless asked otherwise.
    FrontStore &open(const MetaDatas &metadata, const QList<std::pair<QString, SheetMatrix>> &sheets,
                     const QList<FileUpdate> &journal = {}, bool waitForCaches = true)
    {
        FileStore earlierRun(QString::fromLatin1(kSpreadsheetId));
        seed(earlierRun, metadata, sheets, journal);
        facade = std::make_unique<FrontStore>(backStore);
        facade->loadSheet(FileItem{QString::fromLatin1(kSpreadsheetId)}, AsyncStore::LocalFiles::disk);
        if (waitForCaches)
            runTask(FrontStoreAccess::store(*facade)->waitForStoreCachesAvailable());
        return *facade;
    }

    std::shared_ptr<SheetDatas> datasOf(const QString &sheet) { return FrontStoreAccess::store(*facade)->getSheetDatas(sheet); }

    std::unique_ptr<FrontStore> facade;
};

// The primary keys of the lines, in order.
inline QStringList keysOf(const ListDatas &list)
{
    QStringList keys;
    for (const FilteredLine &line : list.lines)
        keys.append(line.primaryKey);
    return keys;
}

} // namespace tabulon::test
