// The header menus, the "Delete Column" question and the column settings dialogs act on the record
// or the column they were opened on, over the local service and the files store on disk, while
// another client removes or inserts rows and columns and the page refreshes under them. What is
// gone meanwhile gets nothing written, and the user is told why.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/sheet_tabs_driver.h"
#include "store/front/front_store_access.h"
#include "support/screenshot.h"
#include "support/scoped_translated_errors.h"
#include "support/widget_lookup.h"
#include "widgets/expressions/value_expression_builder.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClientsOfHeaderTargets = qs("Clients");

VirtualColumnDescriptor computed(const QString &name, const QString &label, const QString &expression)
{
    return VirtualColumnDescriptor(name, column_type::string(), TypeSpecificDescriptor{}, label, {}, std::nullopt,
                                   expression);
}

// Clients: the stored columns with their labels, then the virtual Total (NAME) and Short (CITY).
MetaDatas clientsStructure(const QList<std::pair<QString, QString>> &columns)
{
    PersistentColumns stored;
    for (const auto &[name, label] : columns)
        stored.insert_or_assign(name, labelled(name, label));
    SheetDescriptor clients = SheetDescriptor::fromUserValues(kClientsOfHeaderTargets, stored, {}, {}, QString(), {});
    clients.virtualColumns.insert({qs("TOTAL"), computed(qs("TOTAL"), qs("Total"), qs("NAME"))});
    clients.virtualColumns.insert({qs("SHORT"), computed(qs("SHORT"), qs("Short"), qs("CITY"))});
    MetaDatas metadata;
    metadata.sheets.insert({kClientsOfHeaderTargets, clients});
    return metadata;
}

const QList<std::pair<QString, QString>> kFourColumns{
    {qs("ID"), qs("Key")}, {qs("NAME"), qs("Name")}, {qs("PHONE"), qs("Phone")}, {qs("CITY"), qs("City")}};

// c1 … cN, one cell per column.
SheetMatrix clientRows(int count, int columns = 4)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i) {
        QStringList row{qs("c%1").arg(i)};
        for (int column = 1; column < columns; ++column)
            row.append(qs("v%1.%2").arg(i).arg(column));
        rows.append(row);
    }
    return rows;
}

template <typename Columns>
QStringList labelsOf(const Columns &columns)
{
    QStringList labels;
    for (const auto &[name, column] : columns)
        labels.append(column.label);
    return labels;
}

class HeaderTargetsTest : public DataRouteTest {
protected:
    // A commit is still under way when the next key, refresh or menu action arrives only when the
    // journal's appends wait for the disk, as on a user's machine.
    HeaderTargetsTest() { localFiles = AsyncStore::LocalFiles::disk; }

    SheetGrid *openClients(const MetaDatas &structure, const SheetMatrix &rows)
    {
        publish(structure, {{kClientsOfHeaderTargets, rows}});
        page = openPage();
        window->activateWindow();
        return grid();
    }

    SheetGrid *grid() const { return gridOf(page); }
    const Sheet &shown() const { return *grid()->state()->sheet(); }
    SheetDescriptor serviceClients() const { return serviceStructure().sheets.at(kClientsOfHeaderTargets); }

    // The grid position of the column shown under that header; -1 when none is.
    int columnShown(const QString &label) const
    {
        for (int column = 0; column < DataRoute::kColumnCount; ++column) {
            if (shown().findColumnConfig(column) && shown().getColumnName(column) == label)
                return column;
        }
        return -1;
    }

    // Scrolls the grid sideways, as a person drags its bar, until the column's header shows whole.
    void bringIntoView(int column)
    {
        QScrollBar *bar = grid()->horizontalScrollBar();
        const int left = int(grid()->state()->getColumnLeft(column));
        const int width = int(grid()->state()->getColumnWidth(column));
        const int view = grid()->viewport()->width() - grid()->state()->rowHeaderWidth();
        if (left < bar->value() || left + width > bar->value() + view)
            bar->setValue(std::clamp(left - 20, 0, bar->maximum()));
        ASSERT_TRUE(runUntil([&] { return grid()->columnHeaders()->headerRect(column).has_value(); }));
    }

    // The menu of the column shown under that header, opened by a right click on it.
    void openColumnMenu(const QString &label)
    {
        const int column = columnShown(label);
        ASSERT_GE(column, 0) << label.toStdString();
        bringIntoView(column);
        clickColumnHeader(*grid(), column, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; })) << label.toStdString();
    }

    void openRowMenu(int row)
    {
        clickRowHeader(*grid(), row, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; })) << "row " << row;
    }

    // A click on the entry of the open header menu, as a person picks it.
    static void clickMenuEntry(const char *entry)
    {
        GridHeaderMenu *menu = openHeaderMenu();
        ASSERT_NE(menu, nullptr) << "no header menu open";
        QAction *action = menu->findChild<QAction *>(QLatin1String(entry));
        ASSERT_NE(action, nullptr) << entry;
        ASSERT_TRUE(action->isEnabled()) << entry;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() == nullptr; })) << entry;
    }

    // Another client's batch, with the structure it leaves written when one is given; then this
    // device's sync pass brings it and the page refreshes under whatever is open, as the sync loop
    // would. Waits until the grid shows `refreshed`.
    void otherClientChanges(QList<BatchOperation> operations, const std::optional<MetaDatas> &structure,
                            const std::function<bool()> &refreshed)
    {
        if (structure) {
            const qint64 metadataId = sheetIdOf(qs("_METADATAS"));
            operations.append(BatchOperation::clearSheet(metadataId));
            operations.append(BatchOperation::appendRows(Parser().formatMetadatas(*structure), metadataId));
        }
        otherClient(operations);
        runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
        ASSERT_TRUE(runUntil(refreshed, 30s));
    }

    // The other client inserts a stored column at the place among the sheet's stored columns.
    void otherClientInsertsColumn(int place, const QString &name, const QString &label)
    {
        MetaDatas structure = serviceStructure();
        SheetDescriptor &clients = structure.sheets.at(kClientsOfHeaderTargets);
        PersistentColumns columns;
        int at = 0;
        for (const auto &[existing, column] : clients.columns) {
            if (at++ == place)
                columns.insert_or_assign(name, labelled(name, label));
            columns.insert_or_assign(existing, column);
        }
        clients.columns = columns;
        QStringList values;
        for (int row = 0; row < serviceRows(kClientsOfHeaderTargets).size(); ++row)
            values.append(label + QString::number(row + 1));
        otherClientChanges({BatchOperation::insertColumn(place, sheetIdOf(kClientsOfHeaderTargets), values)}, structure,
                           [&] { return columnShown(label) == place; });
    }

    // The other client deletes the stored column of that name.
    void otherClientDeletesColumn(const QString &name, const QString &label)
    {
        MetaDatas structure = serviceStructure();
        SheetDescriptor &clients = structure.sheets.at(kClientsOfHeaderTargets);
        const int place = int(namesOf(clients.columns).indexOf(name));
        ASSERT_GE(place, 0) << name.toStdString();
        clients.columns.erase(name);
        otherClientChanges({BatchOperation::deleteColumn(place, sheetIdOf(kClientsOfHeaderTargets))}, structure,
                           [&] { return columnShown(label) < 0; });
    }

    // Waits for the page to end its update.
    bool idle() const
    {
        return runUntil([this] { return !page->busy() && !shownDialog("columnSettingsDialog"); }, 60s);
    }

    DataRoute *page = nullptr;
};

} // namespace

// The row menu was opened on a record; another client's removal or insertion above it, or its
// removal, arrives while the menu is open.
TEST_F(HeaderTargetsTest, TheRowMenuRemovesTheRecordItWasOpenedOnWhateverAnotherClientChangesAboveIt)
{
    openClients(clientsStructure(kFourColumns), clientRows(6));
    const ScopedTranslatedErrors translated(service->port());

    struct Case {
        const char *name;
        QString chosen;
        // The other client's change: a key removed, or a row inserted first.
        QString removed;
        QString inserted;
        QStringList keysAfter;
        QString message;
    };
    const Case cases[] = {
        {"a record above removed", qs("c3"), qs("c1"), {}, {qs("c2"), qs("c4"), qs("c5"), qs("c6")}, {}},
        {"a record inserted above", qs("c5"), {}, qs("c0"), {qs("c0"), qs("c2"), qs("c4"), qs("c6")}, {}},
        {"the record itself removed", qs("c4"), qs("c4"), {}, {qs("c0"), qs("c2"), qs("c6")},
         qs("The record you chose was deleted meanwhile: nothing was removed.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SnackBar::of(window.get())->dismiss();
        const int row = int(shown().rowKeys.indexOf(c.chosen));
        ASSERT_GE(row, 0);
        openRowMenu(row);

        if (!c.removed.isEmpty()) {
            const int at = int(serviceKeys(kClientsOfHeaderTargets).indexOf(c.removed));
            otherClientChanges({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kClientsOfHeaderTargets), at)})},
                               std::nullopt, [&] { return !shown().rowKeys.contains(c.removed); });
        } else {
            const QStringList values{c.inserted, qs("new"), qs("000"), qs("Here")};
            otherClientChanges({BatchOperation::insertRows({RowInsertInfo(0, values)}, sheetIdOf(kClientsOfHeaderTargets))},
                               std::nullopt, [&] { return shown().rowKeys.value(0) == c.inserted; });
        }
        ASSERT_NE(openHeaderMenu(), nullptr) << "the refresh closed the menu";
        saveScreenshot(openHeaderMenu(), qs("row-menu-after-refresh-%1").arg(&c - cases));

        clickMenuEntry("remove_row");
        if (c.message.isEmpty()) {
            ASSERT_TRUE(runUntil([&] { return serviceKeys(kClientsOfHeaderTargets) == c.keysAfter; }, 60s))
                << serviceKeys(kClientsOfHeaderTargets).join(QLatin1Char(',')).toStdString();
        } else {
            ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 60s));
            EXPECT_EQ(snackText(), c.message);
            EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
            expectScreenshot(window.get(), qs("row-gone-message"));
            // Nothing waits in the journal either.
            runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
            EXPECT_EQ(serviceKeys(kClientsOfHeaderTargets), c.keysAfter);
        }
        ASSERT_TRUE(runUntil([&] { return !page->busy() && shown().rowKeys == c.keysAfter; }, 60s))
            << shown().rowKeys.join(QLatin1Char(',')).toStdString();
    }
}

// "Delete Column" asked about a column; another client's removal of a column on its left, or of
// that column itself, arrives while the question is open.
TEST_F(HeaderTargetsTest, TheDeleteColumnQuestionDeletesTheColumnItAskedAboutWhenTheColumnsMoveUnderIt)
{
    const QList<std::pair<QString, QString>> columns{{qs("ID"), qs("Key")},   {qs("NAME"), qs("Name")},
                                                     {qs("PHONE"), qs("Phone")}, {qs("CITY"), qs("City")},
                                                     {qs("ZIP"), qs("Zip")},   {qs("MAIL"), qs("Mail")}};
    openClients(clientsStructure(columns), clientRows(3, 6));
    const ScopedTranslatedErrors translated(service->port());

    // Asked about City; Name goes meanwhile, and Zip stands where City stood.
    openColumnMenu(qs("City"));
    clickMenuEntry("delete_column");
    ASSERT_TRUE(runUntil([&] { return confirmationOver(*grid()) != nullptr; }));
    EXPECT_EQ(confirmationOver(*grid())->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("Are you sure you want to delete column City?"));
    otherClientDeletesColumn(qs("NAME"), qs("Name"));
    ASSERT_EQ(columnShown(qs("Zip")), 3);
    ASSERT_NE(confirmationOver(*grid()), nullptr) << "the refresh closed the question";
    saveScreenshot(confirmationOver(*grid()), qs("delete-question-after-refresh"));
    answerConfirmationOver(*grid(), "confirmButton");
    const QStringList left{qs("ID"), qs("PHONE"), qs("ZIP"), qs("MAIL")};
    ASSERT_TRUE(runUntil([&] { return namesOf(serviceClients().columns) == left; }, 60s))
        << namesOf(serviceClients().columns).join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(runUntil([&] { return !page->busy() && columnShown(qs("City")) < 0; }, 60s));
    EXPECT_EQ(serviceRow(kClientsOfHeaderTargets, qs("c2")), (QStringList{qs("c2"), qs("v2.2"), qs("v2.4"), qs("v2.5")}));

    // Asked about Zip, which the other client deletes meanwhile: nothing is deleted, and the user
    // is told why.
    openColumnMenu(qs("Zip"));
    clickMenuEntry("delete_column");
    ASSERT_TRUE(runUntil([&] { return confirmationOver(*grid()) != nullptr; }));
    otherClientDeletesColumn(qs("ZIP"), qs("Zip"));
    const int batches = batchesSent();
    answerConfirmationOver(*grid(), "confirmButton");
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 60s));
    EXPECT_EQ(snackText(), qs("The column you chose was deleted meanwhile: nothing was changed."));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    ASSERT_TRUE(idle());
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(namesOf(serviceClients().columns), (QStringList{qs("ID"), qs("PHONE"), qs("MAIL")}));
    EXPECT_EQ(columnShown(qs("Mail")), 2);
    expectScreenshot(window.get(), qs("delete-column-gone"));
}

// The settings dialog of a column stays open while another client inserts a column on its left,
// then while another client deletes the column itself.
TEST_F(HeaderTargetsTest, TheColumnSettingsDialogSavesOnTheColumnItWasOpenedOn)
{
    openClients(clientsStructure(kFourColumns), clientRows(3));
    const ScopedTranslatedErrors translated(service->port());

    openColumnMenu(qs("Phone"));
    clickMenuEntry("edit_column");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog("columnSettingsDialog")) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(qs("columnLabelField"))->text(), qs("Phone"));
    otherClientInsertsColumn(1, qs("EMAIL"), qs("Email"));
    ASSERT_EQ(dialog, shownDialog("columnSettingsDialog")) << "the refresh closed the dialog";
    typeInto(*dialog, "columnLabelField", qs("Mobile"));
    saveScreenshot(dialog, qs("settings-dialog-after-refresh"));
    clickInView(findWidget(*dialog, "saveButton"));
    const QStringList labels{qs("Key"), qs("Email"), qs("Name"), qs("Mobile"), qs("City")};
    ASSERT_TRUE(runUntil([&] { return labelsOf(serviceClients().columns) == labels; }, 60s))
        << labelsOf(serviceClients().columns).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(namesOf(serviceClients().columns), (QStringList{qs("ID"), qs("EMAIL"), qs("NAME"), qs("PHONE"), qs("CITY")}));
    ASSERT_TRUE(runUntil([&] { return columnShown(qs("Mobile")) == 3; }, 60s));
    ASSERT_TRUE(idle());

    // The city's dialog, open while the other client deletes the city: nothing is written.
    openColumnMenu(qs("City"));
    clickMenuEntry("edit_column");
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog("columnSettingsDialog")) != nullptr; }));
    otherClientDeletesColumn(qs("CITY"), qs("City"));
    const int batches = batchesSent();
    typeInto(*dialog, "columnLabelField", qs("Town"));
    clickInView(findWidget(*dialog, "saveButton"));
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 60s));
    EXPECT_EQ(snackText(), qs("The column you chose was deleted meanwhile: nothing was changed."));
    ASSERT_TRUE(idle());
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(labelsOf(serviceClients().columns), (QStringList{qs("Key"), qs("Email"), qs("Name"), qs("Mobile")}));
    expectScreenshot(window.get(), qs("settings-column-gone"));
}

// Every entry of the column menu, each picked while another client's column inserted on the left
// arrives: the entry acts on the column the menu was opened on, and nowhere else.
TEST_F(HeaderTargetsTest, EveryColumnMenuEntryActsOnItsColumnWhenAnotherClientInsertsOneOnItsLeft)
{
    openClients(clientsStructure(kFourColumns), clientRows(2));
    // What the service's structure must be after each case: stored and virtual names and labels.
    QList<std::pair<QString, QString>> stored = kFourColumns;
    QList<std::pair<QString, QString>> computedColumns{{qs("TOTAL"), qs("Total")}, {qs("SHORT"), qs("Short")}};
    const auto indexOf = [](const QList<std::pair<QString, QString>> &columns, const QString &name) {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].first == name)
                return i;
        return -1;
    };

    struct Case {
        const char *entry;
        // The column the menu is opened on, by name and by the header's text.
        QString name;
        QString label;
        bool isVirtual = false;
        // The label typed in the dialog the entry opens (none: no dialog), or the answer "Delete".
        QString typed{};
        bool confirm = false;
    };
    const Case cases[] = {
        {"add_column_before", qs("PHONE"), qs("Phone"), false, qs("Fax")},
        {"add_column_after", qs("PHONE"), qs("Phone"), false, qs("Mail")},
        {"add_virtual_column_after", qs("CITY"), qs("City"), false, qs("Town")},
        {"edit_column", qs("PHONE"), qs("Phone"), false, qs("Mobile")},
        {"move_column_left", qs("PHONE"), qs("Mobile")},
        {"move_column_right", qs("PHONE"), qs("Mobile")},
        {"delete_column", qs("FAX"), qs("Fax"), false, {}, true},
        {"add_virtual_column_before", qs("TOTAL"), qs("Total"), true, qs("Sum")},
        {"add_virtual_column_after", qs("TOTAL"), qs("Total"), true, qs("Avg")},
        {"move_virtual_column_left", qs("TOTAL"), qs("Total"), true},
        {"move_virtual_column_right", qs("TOTAL"), qs("Total"), true},
        {"edit_column", qs("TOTAL"), qs("Total"), true, qs("Grand")},
        {"delete_column", qs("SUM"), qs("Sum"), true, {}, true},
    };
    int inserted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " on " + c.name.toStdString());
        openColumnMenu(c.label);
        // The other client's column, first after the key, arrives while the menu is open.
        const QString other = qs("O%1").arg(++inserted);
        otherClientInsertsColumn(1, other, other);
        stored.insert(1, {other, other});
        ASSERT_NE(openHeaderMenu(), nullptr) << "the refresh closed the menu";
        clickMenuEntry(c.entry);

        auto &columns = c.isVirtual ? computedColumns : stored;
        const int at = indexOf(columns, c.name);
        const QString entry = QLatin1String(c.entry);
        if (!c.typed.isEmpty()) {
            const bool addsVirtual = entry.startsWith(qs("add_virtual")) || (c.isVirtual && entry == qs("edit_column"));
            QDialog *dialog = nullptr;
            const char *name = addsVirtual ? "virtualColumnSettingsDialog" : "columnSettingsDialog";
            ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog(name)) != nullptr; }));
            typeInto(*dialog, "columnLabelField", c.typed);
            if (addsVirtual && entry != qs("edit_column")) {
                QPlainTextEdit *formula =
                    dialog->findChild<ValueExpressionBuilder *>(qs("valueExpressionBuilder"))->field()->textBox();
                formula->setFocus(Qt::MouseFocusReason);
                QTest::keyClicks(formula, qs("NAME"));
            }
            clickInView(findWidget(*dialog, "saveButton"));
        }
        if (c.confirm)
            answerConfirmationOver(*grid(), "confirmButton");

        const QString added = c.typed.toUpper();
        if (entry == qs("add_column_before"))
            stored.insert(at, {added, c.typed});
        else if (entry == qs("add_column_after"))
            stored.insert(at + 1, {added, c.typed});
        else if (entry == qs("add_virtual_column_before"))
            computedColumns.insert(at, {added, c.typed});
        else if (entry == qs("add_virtual_column_after"))
            computedColumns.insert(c.isVirtual ? at + 1 : 0, {added, c.typed});
        else if (entry == qs("edit_column"))
            columns[at].second = c.typed;
        else if (entry.endsWith(qs("_left")))
            columns.swapItemsAt(at, at - 1);
        else if (entry.endsWith(qs("_right")))
            columns.swapItemsAt(at, at + 1);
        else if (entry == qs("delete_column"))
            columns.removeAt(at);
        QList<std::pair<QString, QString>> expected = stored;
        expected.append(computedColumns);

        const auto onService = [this] {
            const SheetDescriptor clients = serviceClients();
            QList<std::pair<QString, QString>> columns;
            for (const auto &[name, column] : clients.columns)
                columns.append({name, column.label});
            for (const auto &[name, column] : clients.virtualColumns)
                columns.append({name, column.label});
            return columns;
        };
        ASSERT_TRUE(runUntil([&] { return onService() == expected; }, 60s)) << [&] {
            QStringList shownColumns;
            for (const auto &[name, label] : onService())
                shownColumns.append(name + QLatin1Char('/') + label);
            return shownColumns.join(QLatin1Char(',')).toStdString();
        }();
        ASSERT_TRUE(idle());
        // The grid shows the structure as stored, each column under its own header.
        ASSERT_TRUE(runUntil([&] {
            for (int column = 0; column < expected.size(); ++column)
                if (shown().getColumnName(column) != expected[column].second)
                    return false;
            return true;
        }));
        // The other client's column goes again, so that the sheet stays within the grid's columns.
        otherClientDeletesColumn(other, other);
        stored.removeAt(indexOf(stored, other));
    }
    expectScreenshot(window.get(), qs("every-entry-done"));
}
