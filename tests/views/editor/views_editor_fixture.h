#pragma once

// The views editor as a person reaches it: the spreadsheet "Shop" of the data page's tests on the
// local service (another client changing it, its structure read back as a fresh client reads it),
// the page opened from the options menu's "Manage views", and its lists, cards and dialogs found
// and driven by name with Qt Test.

#include "data_editor/data_route_fixture.h"
#include "parser/parser.h"
#include "support/known_points.h"
#include "views/editor/edit_views_page.h"
#include "views/editor/view_editor.h"
#include "views/editor/views_editor.h"
#include "views/views_sheet_names.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace tabulon::test {

inline const QString kInvoices = QStringLiteral("Invoices");
inline const std::string kBatchPath = "/v1/sheets/batchUpdate";

// A stored "REFERENCE" column to `sheet`.
inline PersistentColumnDescriptor referring(const QString &name, const QString &label, const QString &sheet)
{
    return PersistentColumnDescriptor(name, column_type::reference(), TypeSpecificDescriptor{}, label, sheet, false,
                                      false, false, false);
}

inline SheetDescriptor sheetWith(const QString &label, const QList<PersistentColumnDescriptor> &columns)
{
    PersistentColumns stored;
    for (const PersistentColumnDescriptor &column : columns)
        stored.insert({column.name, column});
    return SheetDescriptor::fromUserValues(label, std::move(stored), {}, {}, QString(), {});
}

inline FormDescriptor viewOf(const QString &sheet, const QString &label, const QStringList &columns = {},
                             const QString &refCol = {}, const QString &condition = {}, const QString &sortColumn = {},
                             bool ascending = true)
{
    return FormDescriptor{sheet, label, refCol, condition, columns, sortColumn, ascending};
}

inline QStringList labelsOf(const QList<FormDescriptor> &views)
{
    QStringList labels;
    for (const FormDescriptor &view : views)
        labels.append(view.label);
    return labels;
}

// The text of the label of that name under `root`; empty when there is none.
inline QString textIn(const QWidget *root, const char *name)
{
    const auto *label = root ? root->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QString();
}

class ViewsEditorTest : public DataRouteTest {
protected:
    using HomeTest::cardLabels;

    void SetUp() override
    {
        DataRouteTest::SetUp();
        EditViewsPage::registerPageFactory();
    }

    void TearDown() override
    {
        service->clearFaults();
        if (window)
            window->navigator()->popToHome();
        // The closed pages' reads answered and their deferred deletions delivered, before their
        // factory goes.
        EXPECT_TRUE(runUntilIdle());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PageFactories::setViewsPage({});
        DataRouteTest::TearDown();
    }

    // Clients (ID, NAME, CITY), labelled "Customers"; Orders (ID, CLIENT → Clients, TOTAL, STATUS;
    // virtual DOUBLE), whose form views list Notes; Invoices (ID, CLIENT → Clients, AMOUNT);
    // Notes (ID, ORDER → Orders, TEXT). Main views "All clients" and "Open orders"; Clients' form
    // view "Orders of client"; Orders' two form views; none for Invoices and Notes.
    static MetaDatas shop()
    {
        MetaDatas metadata;
        metadata.sheets.insert({kClients, sheetWith(qs("Customers"), {labelled(qs("ID"), qs("Key")),
                                                                     labelled(qs("NAME"), qs("Name")),
                                                                     labelled(qs("CITY"), qs("City"))})});
        SheetDescriptor orders = sheetWith(kOrders, {labelled(qs("ID"), qs("Key")), referring(qs("CLIENT"), qs("Client"), kClients),
                                                     labelled(qs("TOTAL"), qs("Total"), column_type::number()),
                                                     labelled(qs("STATUS"), qs("Status"))});
        orders.virtualColumns.insert({qs("DOUBLE"), VirtualColumnDescriptor(qs("DOUBLE"), column_type::number(), {},
                                                                            qs("Double total"), {}, {}, qs("TOTAL * 2"))});
        orders.formDescriptors = {viewOf(kNotes, qs("Notes of order"), {qs("TEXT")}, qs("ORDER")),
                                  viewOf(kNotes, qs("Long notes"), {qs("TEXT")}, qs("ORDER"), qs("TEXT <> ''"))};
        SheetDescriptor clients = metadata.sheets.at(kClients);
        clients.formDescriptors = {viewOf(kOrders, qs("Orders of client"), {qs("TOTAL")}, qs("CLIENT"))};
        metadata.sheets.insert_or_assign(kClients, clients);
        metadata.sheets.insert({kOrders, orders});
        metadata.sheets.insert({kInvoices, sheetWith(kInvoices, {labelled(qs("ID"), qs("Key")),
                                                                 referring(qs("CLIENT"), qs("Customer"), kClients),
                                                                 labelled(qs("AMOUNT"), qs("Amount"))})});
        metadata.sheets.insert({kNotes, sheetWith(kNotes, {labelled(qs("ID"), qs("Key")), referring(qs("ORDER"), qs("Order"), kOrders),
                                                           labelled(qs("TEXT"), qs("Text"))})});
        metadata.views = {viewOf(kClients, qs("All clients"), {qs("NAME"), qs("CITY")}),
                          viewOf(kOrders, qs("Open orders"), {qs("TOTAL"), qs("DOUBLE")}, {}, qs("STATUS = 'OPEN'"),
                                 qs("TOTAL"), false)};
        return metadata;
    }

    // The structure on the service, with an empty sheet for each of its sheets.
    void publishShop(const MetaDatas &metadata = shop())
    {
        QList<std::pair<QString, SheetMatrix>> sheets;
        for (const auto &[name, sheet] : metadata.sheets)
            sheets.append({name, {}});
        publish(metadata, sheets);
    }

    // Signed in as the owner with the spreadsheet current and its loops stopped, the page opened
    // from the options menu and shown.
    EditViewsPage *openViewsPage()
    {
        startSignedIn(owner, {record}, record.spreadSheetId);
        quiet();
        front = state().currentStore;
        return reopenViewsPage();
    }
    EditViewsPage *reopenViewsPage()
    {
        choose("manageViewsAction");
        EXPECT_TRUE(runUntil([&] { return page() && page()->isVisible(); }, 30s));
        settle();
        return page();
    }
    EditViewsPage *page() const { return qobject_cast<EditViewsPage *>(window->navigator()->topPage()); }

    // The back arrow; the page closes.
    void closePage()
    {
        QTest::mouseClick(page()->backButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return window->navigator()->pages().isEmpty(); }, 30s));
        settle();
    }

    // A key pressed in the window, as a person presses it: to the widget that has the focus.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        window->activateWindow();
        // Offscreen, a closed popup menu stays the active window.
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : page(), key, modifiers);
    }

    ViewsEditor *mainEditor() const { return findWidget<ViewsEditor>(*page(), "mainViewsEditor"); }
    // The sections under "Form views", in order.
    QList<QWidget *> sections() const
    {
        QList<QWidget *> found;
        for (QWidget *section : page()->findChildren<QWidget *>(qs("formViewsSection")))
            found.append(section);
        return found;
    }
    QWidget *section(const QString &sheet) const
    {
        for (QWidget *found : sections())
            if (found->property("sheetName").toString() == sheet)
                return found;
        ADD_FAILURE() << "no section " << sheet.toStdString();
        return nullptr;
    }
    // Opens the sheet's section by a click on its header and gives its list editor.
    ViewsEditor *openSection(const QString &sheet)
    {
        QWidget *found = section(sheet);
        if (!found)
            return nullptr;
        clickInView(found->findChild<QWidget *>(qs("formViewsSectionHeader")));
        settle();
        return found->findChild<ViewsEditor *>(qs("formViewsEditor"));
    }

    // The cards of a list editor, in order.
    static QList<QWidget *> cards(const ViewsEditor *editor)
    {
        QList<QWidget *> found;
        const QWidget *list = editor->findChild<QWidget *>(qs("viewsEditorCards"));
        for (QWidget *card : list->findChildren<QWidget *>(qs("viewCard"), Qt::FindDirectChildrenOnly))
            found.append(card);
        std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return found;
    }
    static QStringList cardLabels(const ViewsEditor *editor)
    {
        QStringList labels;
        for (const QWidget *card : cards(editor))
            labels.append(textIn(card, "viewCardLabel"));
        return labels;
    }
    static QWidget *card(const ViewsEditor *editor, int index) { return cards(editor).value(index); }
    // Clicks a button of the card at `index`.
    static void clickOnCard(const ViewsEditor *editor, int index, const char *name)
    {
        QWidget *found = card(editor, index);
        ASSERT_NE(found, nullptr);
        clickInView(found->findChild<QWidget *>(QLatin1String(name)));
    }
    // The list area shows every card whole (while they fit in its greatest height) and "Add view"
    // stands below it.
    static void expectListFits(const ViewsEditor *editor)
    {
        // The layouts settle over a few passes of the event loop.
        runUntil([&] { return editor->height() >= editor->sizeHint().height(); });
        const auto *box = editor->findChild<QScrollArea *>(qs("viewsEditorBox"));
        const auto *add = editor->findChild<QWidget *>(qs("addViewButton"));
        ASSERT_TRUE(box && add);
        EXPECT_GT(add->geometry().top(), box->geometry().bottom());
        EXPECT_LE(editor->sizeHint().height(), editor->height());
        // The cards as wide as the box shows them.
        EXPECT_EQ(box->widget()->width(), box->viewport()->width());
        const int viewport = box->viewport()->height();
        const QList<QWidget *> all = cards(editor);
        if (!all.isEmpty() && all.last()->geometry().bottom() < 300 - 20) {
            EXPECT_LT(all.last()->geometry().bottom(), viewport);
        }
        // Above its least height, no blank under the last card but the list's margin.
        if (!all.isEmpty() && box->height() > 100 && box->height() < 300) {
            EXPECT_LE(viewport, all.last()->geometry().bottom() + 1 + 8);
        }
    }

    // Drags the card at `from` by its handle and drops it at `slot`: over the top of the card then
    // at that place, or, past the last, over the last card's bottom.
    static void dragCard(const ViewsEditor *editor, int from, int slot)
    {
        const QList<QWidget *> all = cards(editor);
        ASSERT_LT(from, all.size());
        QWidget *handle = all.at(from)->findChild<QWidget *>(qs("viewCardHandle"));
        const QWidget *list = editor->findChild<QWidget *>(qs("viewsEditorCards"));
        const int y = slot < all.size() ? all.at(slot)->geometry().top() + 2 : all.last()->geometry().bottom() - 2;
        const QPoint target = handle->mapFrom(list, QPoint(20, y));
        QTest::mousePress(handle, Qt::LeftButton);
        QTest::mouseMove(handle, target);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
        QCoreApplication::processEvents();
    }

    // The detail lines of the card, as shown once it is open.
    static QStringList detailsOf(const ViewsEditor *editor, int index)
    {
        QStringList lines;
        QWidget *found = card(editor, index);
        if (!found)
            return lines;
        for (const QLabel *line : found->findChildren<QLabel *>(qs("viewCardDetail")))
            if (line->isVisible())
                lines.append(line->text());
        return lines;
    }

    // The view editor shown over the window; nullptr when none is.
    ViewEditor *viewEditor() const { return shownDialog<ViewEditor>("viewEditor"); }
    // Clicks "Add view" of the list editor; the view editor opens.
    ViewEditor *openAddDialog(ViewsEditor *editor)
    {
        clickInView(editor->findChild<QWidget *>(qs("addViewButton")));
        EXPECT_TRUE(runUntil([&] { return viewEditor() != nullptr; }));
        settle();
        return viewEditor();
    }
    ViewEditor *openEditDialog(ViewsEditor *editor, int index)
    {
        clickOnCard(editor, index, "viewCardEdit");
        EXPECT_TRUE(runUntil([&] { return viewEditor() != nullptr; }));
        settle();
        return viewEditor();
    }

    // Types into the condition editor's box, after what it holds.
    static void typeCondition(QWidget &root, const QString &text)
    {
        auto *row = findWidget(root, "viewConditionRow");
        ASSERT_NE(row, nullptr);
        auto *box = row->findChild<QPlainTextEdit *>();
        ASSERT_NE(box, nullptr);
        box->setFocus(Qt::MouseFocusReason);
        box->moveCursor(QTextCursor::End);
        QTest::keyClicks(box, text);
        QCoreApplication::processEvents();
    }
    static void pick(QWidget &root, const char *comboName, const QString &text)
    {
        auto *combo = findWidget<QComboBox>(root, comboName);
        ASSERT_NE(combo, nullptr);
        chooseEntry(*combo, text);
    }
    static QStringList entries(QWidget &root, const char *comboName)
    {
        QStringList texts;
        if (auto *combo = findWidget<QComboBox>(root, comboName))
            for (int i = 0; i < combo->count(); ++i)
                texts.append(combo->itemText(i));
        return texts;
    }
    // Clicks the dialog's save button; true when it closed.
    bool saveDialog(QDialog *dialog)
    {
        QPointer<QDialog> shown(dialog);
        clickInView(dialog->findChild<QWidget *>(qs("saveButton")));
        settle();
        return !shown || !shown->isVisible();
    }
    // A new view through the dialog: its label, its sheet and (form views) its reference column by
    // their labels, and one column; the dialog closes.
    void addView(ViewsEditor *editor, const QString &label, const QString &sheet, const QString &column,
                 const QString &reference = {})
    {
        ViewEditor *dialog = openAddDialog(editor);
        ASSERT_NE(dialog, nullptr);
        typeInto(*dialog, "viewLabelField", label);
        pick(*dialog, "viewSheetCombo", sheet);
        if (!reference.isEmpty())
            pick(*dialog, "viewRefColumnCombo", reference);
        pick(*dialog, "addColumnCombo", column);
        ASSERT_TRUE(saveDialog(dialog));
    }
    static bool saved(const ViewsEditor *editor) { return runUntil([&] { return !editor->saving(); }, 60s); }

    QString bannerText() const
    {
        auto *banner = page()->findChild<QWidget *>(qs("errorBanner"));
        return banner && banner->isVisible() ? textIn(banner, "errorBannerText") : QString();
    }

    QList<FormDescriptor> serviceFormViews(const QString &sheet) const
    {
        const MetaDatas metadata = serviceStructure();
        const auto found = metadata.sheets.find(sheet);
        return found == metadata.sheets.end() ? QList<FormDescriptor>() : found->second.formDescriptors;
    }
    int batches() const { return serviceRequests("POST " + kBatchPath); }

    // Another client writes the structure (the sheets' rows stay), with the checksum the service
    // expects.
    void rewriteStructure(const MetaDatas &metadata, QList<BatchOperation> more = {}) const
    {
        const qint64 metadataId = sheetIdOf(qs("_METADATAS"));
        more.prepend(BatchOperation::appendRows(Parser().formatMetadatas(metadata), metadataId));
        more.prepend(BatchOperation::clearSheet(metadataId));
        otherClient(more);
    }
};

} // namespace tabulon::test
