#pragma once

// Grid models for the grid's tests: one column of every kind, filled the way the data management
// page fills them (cells first, then the read-only marks and the configurations).

#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "model/row.h"

#include <QStringList>

#include <memory>

namespace tabulon::test {

// Columns of the model built by gridModelOfEveryKind.
namespace grid_columns {
inline constexpr int id = 0;           // text, primary key, read-only
inline constexpr int name = 1;         // text
inline constexpr int amount = 2;       // number
inline constexpr int ordered = 3;      // date
inline constexpr int client = 4;       // reference to Clients, code CLIENT
inline constexpr int photo = 5;        // picture
inline constexpr int contract = 6;     // document
inline constexpr int notes = 7;        // paragraph
inline constexpr int owner = 8;        // reference to Users, code OWNER
inline constexpr int total = 9;        // virtual number, read-only
inline constexpr int scan = 10;        // virtual picture, read-only
inline constexpr int manager = 11;     // virtual reference, read-only
inline constexpr int count = 12;
// Of gridModelForEditing only:
inline constexpr int stamp = 12;       // date with time, empty
inline constexpr int clock = 13;       // time alone (date hidden), empty
} // namespace grid_columns

inline UIValue amountValue(const QString &text)
{
    return UINumberValue(text, NumberFormatDescriptor{QStringLiteral("#,##0.00")});
}

inline UIValue dateValue(const QString &text)
{
    return UIDateValue(text, DateSpecificDescriptor{});
}

// Row i (i < dataRows) holds "K<i>", "Name <i>", amounts, dates, references with labels, files in
// even rows, and "Note <i>"; row 3 holds an amount that does not read and a failed total.
inline std::shared_ptr<Sheet> gridModelOfEveryKind(int dataRows = 100)
{
    using namespace grid_columns;
    auto sheet = std::make_shared<Sheet>(
        QStringLiteral("Orders"), QStringLiteral("Orders"), QStringLiteral("All orders"), dataRows + 100);
    for (int row = 0; row < dataRows; ++row) {
        const QString n = QString::number(row);
        sheet->setCell(row, id, UIValue(QStringLiteral("K") + n));
        sheet->setCell(row, name, UIValue(QStringLiteral("Name ") + n));
        sheet->setCell(row, amount, amountValue(row == 3 ? QStringLiteral("lots") : QString::number(row * 1250.5, 'f', 1)));
        sheet->setCell(row, ordered, dateValue(QStringLiteral("2024-03-%1").arg(row % 28 + 1, 2, 10, QLatin1Char('0'))));
        sheet->setCell(row, client, UIValue(QStringLiteral("C") + n), QStringLiteral("Client ") + n);
        sheet->setCell(row, photo, UIValue(row % 2 == 0 ? QStringLiteral("_media_p") + n : QString()));
        sheet->setCell(row, contract, UIValue(row % 2 == 0 ? QStringLiteral("_media_d") + n : QString()));
        sheet->setCell(row, notes, UIValue(QStringLiteral("Note ") + n + QStringLiteral("\nsecond line")));
        sheet->setCell(row, owner, UIValue(QStringLiteral("U") + n), QStringLiteral("User ") + n);
        sheet->setCell(row, total,
            row == 3 ? UIValue(QStringLiteral("__ERROR__Unknown column\n\n#AMOUNT * 2")) : amountValue(QString::number(row * 2)));
        sheet->setCell(row, scan, UIValue(QStringLiteral("_media_s") + n));
        sheet->setCell(row, manager, UIValue(QStringLiteral("M") + n), QStringLiteral("Manager ") + n);
        sheet->rowKeys.append(QStringLiteral("K") + n);
    }
    const auto reference = [](const char *sheetName, const char *code) {
        return OrderedMap<QString, QVariant>{{ColumnConfig::columnReference(), QLatin1String(sheetName)},
            {ColumnConfig::columnCode(), QLatin1String(code)}};
    };
    sheet->setColumnReadonly(id);
    sheet->setColumnAsText(id);
    sheet->setColumnAsText(name);
    sheet->setColumnAsNumber(amount);
    sheet->setColumnAsDate(ordered);
    sheet->setColumnAsReference(client, reference("Clients", "CLIENT"));
    sheet->setColumnAsImage(photo);
    sheet->setColumnAsDocument(contract);
    sheet->setColumnAsParagraph(notes, {{ColumnConfig::linesCount(), 3}});
    sheet->setColumnAsReference(owner, reference("Users", "OWNER"));
    sheet->setColumnAsNumber(total);
    sheet->setColumnAsImage(scan);
    sheet->setColumnAsReference(manager, reference("Users", "MANAGER"));
    for (const int column : {total, scan, manager}) {
        sheet->setColumnReadonly(column);
        ColumnConfig config = sheet->getColumnConfig(column);
        config.isVirtual = true;
        sheet->setColumnConfig(column, config);
    }
    ColumnConfig key = sheet->getColumnConfig(id);
    key.isPrimaryKey = true;
    sheet->setColumnConfig(id, key);
    const char *names[] = {"ID", "Name", "Amount", "Ordered", "Client", "Photo", "Contract", "Notes", "Owner",
        "Total", "Scan", "Manager"};
    for (int column = 0; column < count; ++column)
        sheet->setColumnName(column, QLatin1String(names[column]));
    sheet->setColumnWidth(name, 140);
    sheet->setColumnWidth(notes, 180);
    return sheet;
}

// gridModelOfEveryKind with what the page adds for typed entry: the empty value of the number and
// date columns, and two empty date columns, one with the time, one with the time alone.
inline std::shared_ptr<Sheet> gridModelForEditing(int dataRows = 20)
{
    using namespace grid_columns;
    auto sheet = gridModelOfEveryKind(dataRows);
    sheet->setColumnEmptyValue(amount, amountValue(QString()));
    sheet->setColumnEmptyValue(ordered, dateValue(QString()));
    sheet->setColumnAsDate(stamp);
    sheet->setColumnEmptyValue(stamp, UIDateValue(QString(), DateSpecificDescriptor{{}, true, false}));
    sheet->setColumnName(stamp, QStringLiteral("Stamp"));
    sheet->setColumnAsDate(clock);
    sheet->setColumnEmptyValue(clock, UIDateValue(QString(), DateSpecificDescriptor{{}, true, true}));
    sheet->setColumnName(clock, QStringLiteral("Clock"));
    return sheet;
}

// A model of text columns 0 to 2 with a text in the given row only.
inline std::shared_ptr<Sheet> gridModelWithTextInRow(int rowCount, std::optional<int> row)
{
    auto sheet = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), rowCount);
    for (int column = 0; column < 3; ++column)
        sheet->setColumnAsText(column);
    if (row)
        sheet->setCell(*row, 1, UIValue(QStringLiteral("data")));
    // Empty values below it count as empty.
    sheet->setCell(row.value_or(0) + 1, 2, UIValue(QString()));
    return sheet;
}

// An opener factory whose openers write "<kind> <key>" into `opened` ("ColumnType.image 3,5").
inline CellOpenerFactory recordingOpeners(QStringList &opened)
{
    return [&opened](SheetGridState &, ColumnType kind, int row, int column) -> CellOpener {
        return [&opened, kind, row, column] { opened << toString(kind) + QLatin1Char(' ') + cellKey(row, column); };
    };
}

// The cases of a selection: the cell, the openers it calls, and whether it opens an edit.
struct SelectionCase {
    const char *name;
    int row, column;
    QStringList opened;
    bool edits = false;
};

} // namespace tabulon::test
