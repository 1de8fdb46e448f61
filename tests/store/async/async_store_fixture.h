#pragma once

// A store over an offline back store, its local files seeded before it starts: the structure's
// grid, sheet copies and a journal, as an earlier run would have left them.

#include "model/file_update.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "store/files/files_store_test_support.h"
#include "store/live_manager.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace tabulon::test {

struct ColumnFlags {
    QString reference{};
    bool cascade = false;
    bool preventRemove = false;
};

inline PersistentColumnDescriptor stored(const QString &name, const QString &type = column_type::string(),
                                         ColumnFlags flags = {})
{
    PersistentColumnOptions options;
    options.preventRemoveIfReferenced = flags.preventRemove;
    const QString columnType = flags.reference.isEmpty() ? type : column_type::reference();
    return PersistentColumnDescriptor(name, columnType, TypeSpecificDescriptor{}, name, flags.reference,
                                      name == QLatin1String("ID"), flags.cascade, false, false, options);
}

inline PersistentColumnDescriptor referenceTo(const QString &name, const QString &sheet, bool cascade,
                                              bool preventRemove = false)
{
    return stored(name, column_type::reference(), ColumnFlags{sheet, cascade, preventRemove});
}

// The keys of an ordered map (the columns of a sheet, the sheets of a structure), in its order.
template <typename Map>
QStringList namesOf(const Map &map)
{
    QStringList names;
    for (const auto &[name, value] : map)
        names.append(name);
    return names;
}

// A sheet whose key is its "ID" column (the default key when it has none).
inline SheetDescriptor sheetOf(std::initializer_list<PersistentColumnDescriptor> columns, const QString &label = {})
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &column : columns)
        stored.insert_or_assign(column.name, column);
    return SheetDescriptor::fromUserValues(label, stored, {}, {}, QString(), {});
}

inline FileUpdate journalRecord(const QString &action, const QString &sheet,
                                std::initializer_list<std::pair<const char *, const char *>> values)
{
    FileUpdate update;
    update.action = action;
    update.sheetName = sheet;
    for (const auto &[name, value] : values)
        update.datas.insert({QString::fromUtf8(name), QString::fromUtf8(value)});
    return update;
}

inline RawRow rawRowOf(std::initializer_list<std::pair<const char *, const char *>> cells)
{
    RawRow row;
    for (const auto &[name, text] : cells)
        row.insert({QString::fromUtf8(name), QString::fromUtf8(text)});
    return row;
}

// Clients (ID, NAME, PHOTO) and their orders (ID, CLIENT cascading from Clients, AMOUNT).
inline MetaDatas clientsAndOrders()
{
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("Clients"),
                            sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME")),
                                     stored(QStringLiteral("PHOTO"), column_type::picture())})});
    metadata.sheets.insert({QStringLiteral("Orders"),
                            sheetOf({stored(QStringLiteral("ID")),
                                     referenceTo(QStringLiteral("CLIENT"), QStringLiteral("Clients"), true),
                                     stored(QStringLiteral("AMOUNT"), column_type::number())})});
    return metadata;
}

// Texts of one column of the rows, in row order ("-" for a row without the cell).
inline QStringList columnOf(const SheetDatas &datas, const QString &column)
{
    QStringList texts;
    for (const RowValues &row : datas.rows()) {
        const auto text = row.text(column);
        texts.append(text ? *text : QStringLiteral("-"));
    }
    return texts;
}

// The open data page, as far as the live manager sees it.
struct CountingLivePage : LiveDataPage {
    int refreshes = 0;
    bool isShown() const override { return true; }
    QCoro::Task<> updateSpreadsheet() override
    {
        ++refreshes;
        co_return;
    }
};

class AsyncStoreTestBase : public ::testing::Test {
protected:
    static constexpr const char *kSpreadsheetId = "7001";

    void SetUp() override { Logger::resetForTesting(); }

    // A store of the spreadsheet over the offline back store, bound to it, its local files
    // holding the structure (when given), the sheet copies and the journal; started unless asked,
    // its sync loop off (the figures stay as the test sets them).
    std::shared_ptr<AsyncStore> openStore(const std::optional<MetaDatas> &metadata,
                                          const QList<std::pair<QString, SheetMatrix>> &sheets = {},
                                          const QList<FileUpdate> &journal = {},
                                          AsyncStore::LocalFiles files = AsyncStore::LocalFiles::memory,
                                          bool start = true)
    {
        auto store = AsyncStore::create(backStore, FileItem{QString::fromLatin1(kSpreadsheetId)}, files);
        backStore->setAsyncStore(store.get());
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
        seed(*store->filesStore(), metadata, sheets, journal);
        if (start)
            runTask(store->start());
        return store;
    }

    static void seed(AbstractFilesStore &files, const std::optional<MetaDatas> &metadata,
                     const QList<std::pair<QString, SheetMatrix>> &sheets, const QList<FileUpdate> &journal)
    {
        if (metadata)
            runTask(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(*metadata)));
        for (const auto &[name, rows] : sheets)
            runTask(files.saveSheetFile(name, rows));
        if (!journal.isEmpty())
            runTask(files.saveMultipleSheetUpdates(journal));
    }

    ScopedFakeShellHooks hooks;
    ScopedSupportDir supportDir;
    ScopedTimeFactor timeFactor{0.01};
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(globalState);
};

} // namespace tabulon::test
