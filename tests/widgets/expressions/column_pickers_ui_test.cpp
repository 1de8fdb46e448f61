// The expression builders' Column pickers in the windows that open them, as a person uses them:
// the value builder's column dialog from a new virtual column of the data page, and the
// condition builder's menu from the view editor. Both show what the user knows, the labels, in
// their order, each with its key under it; what is inserted stays the key.

#include "data_editor/data_page_driver.h"
#include "support/screenshot.h"
#include "support/scoped_user_locale.h"
#include "support/widget_lookup.h"
#include "views/editor/views_editor_fixture.h"
#include "widgets/expressions/condition_expression_builder.h"
#include "widgets/expressions/value_expression_builder.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The key differs from the label "Customers", so a test can tell whether key or label was shown or
// inserted.
const QString kCustomers = qs("Clients");
const QString kSales = qs("Orders");

// Clients labelled "Customers" (ID, NAME, CITY) and Orders (ID, CLIENT → Clients, TOTAL, STATUS),
// labels ordered otherwise than their keys.
MetaDatas salesStructure()
{
    MetaDatas metadata;
    PersistentColumns customers;
    // By label the order is Key, Name, Town; by key it would be CITY, ID, NAME. A list sorted by
    // the wrong one therefore fails the comparison.
    for (const auto &column : {labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name")), labelled(qs("CITY"), qs("Town"))})
        customers.insert({column.name, column});
    metadata.sheets.insert({kCustomers, SheetDescriptor::fromUserValues(qs("Customers"), customers, {}, {}, QString(), {})});
    PersistentColumns sales;
    // The reference to Clients is what links the two sheets, so that the dialog can step from one
    // to the other.
    for (const auto &column : {labelled(qs("ID"), qs("Key")),
                               PersistentColumnDescriptor(qs("CLIENT"), column_type::reference(), TypeSpecificDescriptor{},
                                                          qs("Client"), kCustomers, false, false, false, false),
                               labelled(qs("TOTAL"), qs("Amount"), column_type::number()),
                               labelled(qs("STATUS"), qs("State"))})
        sales.insert({column.name, column});
    // Here the key serves as the label too, so this sheet reads the same in both places.
    metadata.sheets.insert({kSales, SheetDescriptor::fromUserValues(kSales, sales, {}, {}, QString(), {})});
    return metadata;
}

// The entries of a step of the column dialog: text, then " / " and the line under it; headers
// marked.
QStringList dialogEntries(const QComboBox &combo)
{
    QStringList entries;
    for (int row = 0; row < combo.count(); ++row) {
        const QModelIndex index = combo.model()->index(row, 0);
        // Headers are rows of the same model that cannot be chosen, so the missing enabled flag
        // tells them from real entries.
        if (!(combo.model()->flags(index) & Qt::ItemIsEnabled)) {
            entries.append(index.data().toString() + qs(" (header)"));
            continue;
        }
        // The line under an entry is read from its tooltip role, where the key is expected.
        entries.append(index.data().toString() + qs(" / ") + index.data(Qt::ToolTipRole).toString());
    }
    return entries;
}

QList<QComboBox *> dialogSteps(QDialog &dialog)
{
    QList<QComboBox *> steps;
    // Only visible combo boxes count as steps. The list is a snapshot: it has to be fetched again
    // after a choice, which can add a step.
    for (QComboBox *combo : dialog.findChildren<QComboBox *>(qs("valueColumnChoice")))
        if (combo->isVisible())
            steps.append(combo);
    return steps;
}

class ValueColumnPickerTest : public DataRouteTest {};

} // namespace

TEST_F(ValueColumnPickerTest, TheColumnDialogListsLabelsFirstAndInsertsTheKeys)
{
    // Rows give their values in the order of the columns: order o1 names client c1, so the
    // reference points to an existing row.
    publish(salesStructure(), {{kCustomers, {{"c1", "Ann", "Lyon"}}}, {kSales, {{"o1", "c1", "12", "open"}}}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    for (int index = 0; index < editor.sheets().size(); ++index)
        if (editor.sheets().at(index)->name == kSales)
            editor.goToAdjacentSheet(index - editor.currentIndex());
    // The grid may be absent or still show the other sheet for a while, so its pointer is tested
    // before it is used.
    ASSERT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->name == kSales; }));
    settle();

    // Both rounds use the same page, so each must close what it opened before the next begins.
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale{qs(language)};
        clickColumnHeader(*gridOf(page), 3, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
        pickHeaderMenuEntry("add_virtual_column_after");
        QDialog *settings = nullptr;
        // The assignment inside the condition keeps the dialog that was found, so it need not be
        // looked up again after the wait.
        ASSERT_TRUE(runUntil([&] { return (settings = shownDialog("virtualColumnSettingsDialog")) != nullptr; }));
        auto *builder = settings->findChild<ValueExpressionBuilder *>(qs("valueExpressionBuilder"));
        ASSERT_NE(builder, nullptr);
        QTest::mouseClick(builder->findChild<QWidget *>(qs("expressionAction_0")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog("valueColumnDialog")) != nullptr; }));
        QList<QComboBox *> steps = dialogSteps(*dialog);
        ASSERT_EQ(steps.size(), 1);
        // Only the headers follow the language; the labels come from the data and stay the same.
        // The std::string makes this a comparison of text, where two char pointers would compare
        // addresses.
        const QString sheets = std::string(language) == "en" ? qs("sheets (header)") : qs("Feuilles (header)");
        const QString columns = std::string(language) == "en" ? qs("Columns (header)") : qs("Colonnes (header)");
        // Sorted by label: Amount, Client, Key, State. By key the order would be CLIENT, ID,
        // STATUS, TOTAL.
        EXPECT_EQ(dialogEntries(*steps[0]), (QStringList{sheets, qs("Customers / # Clients"), columns, qs("Amount / TOTAL"),
                                                         qs("Client / CLIENT"), qs("Key / ID"), qs("State / STATUS")}));
        chooseEntry(*steps[0], qs("Customers"));
        // Choosing a sheet opened a second step, so the list taken before is out of date.
        steps = dialogSteps(*dialog);
        ASSERT_EQ(steps.size(), 2);
        EXPECT_EQ(steps[0]->currentText(), qs("Customers"));
        // Seen from Customers, the sheet offered is Orders, whose CLIENT column refers to it.
        EXPECT_EQ(dialogEntries(*steps[1]), (QStringList{sheets, qs("Orders / # Orders"), columns, qs("Key / ID"),
                                                         qs("Name / NAME"), qs("Town / CITY")}));
        chooseEntry(*steps[1], qs("Town"));
        saveScreenshot(dialog, qs("value-column-dialog-labels-") + qs(language));
        QTest::mouseClick(dialog->findChild<QPushButton *>(qs("valueColumnInsert")), Qt::LeftButton);
        // Labels were picked, Customers and then Town, yet the text holds the keys Clients and
        // CITY.
        EXPECT_TRUE(runUntil([&] { return builder->field()->text() == qs("#Clients.CITY"); }));
        settings->reject();
        // Waits until no dialog is shown, or the next round could find this one and take it for
        // its own.
        ASSERT_TRUE(runUntil([&] { return shownDialog() == nullptr; }));
        settle();
    }
}

namespace {

class ConditionColumnPickerTest : public ViewsEditorTest {};

} // namespace

TEST_F(ConditionColumnPickerTest, TheColumnMenuListsLabelsFirstAndInsertsTheKeys)
{
    MetaDatas metadata = shop();
    // The labels' order is not the keys' (CLIENT, DOUBLE, STATUS, TOTAL).
    metadata.sheets.at(kOrders).columns.at(qs("TOTAL")).label = qs("Amount");
    publishShop(metadata);
    openViewsPage();
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale{qs(language)};
        ViewEditor *dialog = openAddDialog(mainEditor());
        ASSERT_NE(dialog, nullptr);
        // The sheet is chosen before the menu is opened, because the menu lists that sheet's
        // columns.
        pick(*dialog, "viewSheetCombo", kOrders);
        auto *builder = dialog->findChild<ConditionExpressionBuilder *>(qs("conditionExpressionBuilder"));
        ASSERT_NE(builder, nullptr);
        QTest::mouseClick(builder->findChild<QWidget *>(qs("expressionAction_0")), Qt::LeftButton);
        QMenu *menu = nullptr;
        // The menu is found as the active popup of the application; the cast gives null for a
        // popup of another type, and the wait goes on.
        ASSERT_TRUE(runUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }));
        QStringList entries;
        // Entry widgets are named with this prefix and the column's key, as in menuEntry_TOTAL,
        // which is clicked below.
        for (const QWidget *entry : menu->findChildren<QWidget *>(QRegularExpression(qs("^menuEntry_")))) {
            QStringList texts;
            for (const QLabel *label : entry->findChildren<QLabel *>())
                texts.append(label->text());
            entries.append(texts.join(qs(" / ")));
        }
        EXPECT_EQ(entries, (QStringList{qs("Amount / TOTAL"), qs("Client / CLIENT"), qs("Double total / DOUBLE"),
                                        qs("Status / STATUS")}));
        // The dialog with its open menu, as the screen shows them.
        QImage image = dialog->grab().toImage();
        {
            // The inner block ends the painter before the image is saved; an image should not be
            // used elsewhere while a painter is active on it.
            QPainter painter(&image);
            // The menu's position is on the screen, so the dialog's origin is subtracted: a menu
            // at (500, 400) over a dialog at (300, 250) is drawn at (200, 150).
            painter.drawPixmap(menu->pos() - dialog->mapToGlobal(QPoint(0, 0)), menu->grab());
        }
        EXPECT_FALSE(saveScreenshotImage(image, qs("condition-column-menu-labels-") + qs(language)).isEmpty());
        QTest::mouseClick(menu->findChild<QWidget *>(qs("menuEntry_TOTAL")), Qt::LeftButton);
        // The entry read "Amount / TOTAL"; the field must receive the key alone.
        EXPECT_TRUE(runUntil([&] { return builder->field()->text() == qs("TOTAL"); }));
        dialog->reject();
        // The next round opens a new editor, so this one has to be gone first.
        ASSERT_TRUE(runUntil([&] { return viewEditor() == nullptr; }));
        settle();
    }
}
