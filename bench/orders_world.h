#pragma once

// The benchmarks' 100,000-row "Orders" world, as the store's local copies hold it: regions,
// clients and owners (1,000 each at most), 100,000 orders and 100,000 tasks, and the empty
// "Lines" and "Visits" sheets whose references carry pairing rules. Orders have two reference
// columns whose referenced rows are labelled through a reference of their own, and two computed
// columns (TOTAL, and CITY, a forward join). The main view "Open orders" lists them with a
// two-clause condition that most rows pass, sorted on the reference column "Client". With
// pictures given, orders have a PICTURE column "PHOTO" as well, each citing one of them in turn.

#include "model/sheet.h"
#include "parser/parser.h"
#include "store/files/files_store.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tabulon::bench {

inline constexpr int kRows = 100000;
inline constexpr int kClients = 1000;
inline constexpr int kOwners = 1000;
inline constexpr int kRegions = 100;
inline const QString kSpreadsheet = QStringLiteral("1");

inline PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                         const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), {}, name, reference,
                                      name == QLatin1String("ID"), false, false, false);
}

inline SheetDescriptor sheetOf(const QList<PersistentColumnDescriptor> &columns, QStringList labels,
                               VirtualColumns virtualColumns = {})
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert({c.name, c});
    return SheetDescriptor::fromUserValues(QString(), stored, std::move(virtualColumns), {}, QString(),
                                           std::move(labels));
}

// The view shows `viewColumns`; by default five of the orders' columns. `withPhoto`: orders have
// the PICTURE column "PHOTO" too.
inline MetaDatas world(const QStringList &viewColumns = {"ID", "Client", "Owner", "AMOUNT", "TITLE"},
                       bool withPhoto = false)
{
    VirtualColumns computed;
    computed.insert({"TOTAL", VirtualColumnDescriptor("TOTAL", column_type::number(), NumberFormatDescriptor{},
                                                      "TOTAL", {}, std::nullopt, "AMOUNT * 2")});
    computed.insert({"CITY", VirtualColumnDescriptor("CITY", column_type::string(), TypeSpecificDescriptor{}, "CITY",
                                                     {}, std::nullopt, "#Clients.CITY")});
    MetaDatas metadata;
    metadata.sheets.insert({"Regions", sheetOf({column("ID"), column("NAME")}, {"NAME"})});
    metadata.sheets.insert({"Clients", sheetOf({column("ID"), column("NAME"), column("CITY"),
                                                column("Region", {}, "Regions")},
                                               {"NAME", "Region"})});
    metadata.sheets.insert({"Owners", sheetOf({column("ID"), column("NAME"), column("Region", {}, "Regions")},
                                              {"NAME", "Region"})});
    QList<PersistentColumnDescriptor> orderColumns{column("ID"), column("Client", {}, "Clients"),
                                                   column("Owner", {}, "Owners"), column("AMOUNT", column_type::number()),
                                                   column("STATUS"), column("TITLE")};
    if (withPhoto)
        orderColumns.append(column("PHOTO", column_type::picture()));
    metadata.sheets.insert({"Orders", sheetOf(orderColumns, {"TITLE"}, computed)});
    // Tasks wait for an owner, who must be of their client's region.
    metadata.sheets.insert({"Tasks", sheetOf({column("ID"), column("Client", {}, "Clients"),
                                              column("Owner", {}, "Owners"), column("TITLE")},
                                             {"TITLE"})});
    metadata.sheets.insert({"Lines", sheetOf({column("ID"), column("Order", {}, "Orders"),
                                              column("Client", {}, "Clients")},
                                             {})});
    // A visit's task must be of the visit's client.
    metadata.sheets.insert({"Visits", sheetOf({column("ID"), column("Task", {}, "Tasks"),
                                               column("Client", {}, "Clients")},
                                              {})});
    metadata.views.append(FormDescriptor{.sheet = "Orders",
                                         .label = "Open orders",
                                         .condition = "AMOUNT > 10 AND STATUS <> 'cancelled'",
                                         .columns = viewColumns,
                                         .sortColumn = "Client"});
    return metadata;
}

inline QString keyOf(const char *prefix, int index)
{
    return QString::fromLatin1(prefix) + QString::number(index);
}

// Writes the world, its view showing `viewColumns`, as the store's local copies; with `photos`
// (media references), order i cites photos[i % photos.size()].
inline void writeWorld(FileStore &files, const QStringList &viewColumns = {"ID", "Client", "Owner", "AMOUNT", "TITLE"},
                       const QStringList &photos = {})
{
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"),
                                       Parser().formatMetadatas(world(viewColumns, !photos.isEmpty()))));
    QList<QStringList> regions;
    for (int i = 0; i < kRegions; ++i)
        regions.append({keyOf("r", i), QStringLiteral("Region %1").arg(i)});
    QList<QStringList> clients;
    for (int i = 0; i < kClients; ++i)
        clients.append({keyOf("c", i), QStringLiteral("Client %1").arg(i), QStringLiteral("City %1").arg(i % 37),
                        keyOf("r", i % kRegions)});
    QList<QStringList> owners;
    for (int i = 0; i < kOwners; ++i)
        owners.append({keyOf("w", i), QStringLiteral("Owner %1").arg(i), keyOf("r", i % kRegions)});
    QList<QStringList> orders;
    QList<QStringList> tasks;
    orders.reserve(kRows);
    tasks.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Scattered, so that the sort has work to do.
        const int client = int((i * 7919L) % kClients);
        orders.append({keyOf("o", i), keyOf("c", client), keyOf("w", (i * 31) % kOwners),
                       QString::number(i % 500 + 0.5, 'f', 1), i % 10 ? QStringLiteral("open") : QStringLiteral("cancelled"),
                       QStringLiteral("Order %1").arg(i)});
        if (!photos.isEmpty())
            orders.last().append(photos.at(i % photos.size()));
        tasks.append({keyOf("t", i), keyOf("c", client), QString(), QStringLiteral("Task %1").arg(i)});
    }
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Regions"), regions));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Clients"), clients));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Owners"), owners));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Orders"), orders));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Tasks"), tasks));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Lines"), QList<QStringList>()));
    QCoro::waitFor(files.saveSheetFile(QStringLiteral("Visits"), QList<QStringList>()));
}

} // namespace tabulon::bench
