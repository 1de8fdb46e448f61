#pragma once

// The list page over the open spreadsheet "Shop": clients and their orders, main views over the
// orders and form views of a client, opened as the home screen's view cards and a record form's
// view menu open them. A test form page records how it was opened; a list's load requests can be
// held back, released in any order, or made to fail.

#include "store/front/list_datas.h"
#include "widgets/form_route_factory.h"
#include "main/open_spreadsheet_fixture.h"
#include "views/layouts/list_row_delegate.h"
#include "views/layouts/list_row_swipe.h"
#include "views/layouts/list_rows_model.h"
#include "views/layouts/list_table.h"
#include "views/layouts/list_table_header.h"
#include "views/list_route.h"
#include "views/my_custom_list.h"
#include "views/parent_filter_badge.h"
#include "views/views_sheet_names.h"

#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>

#include <stdexcept>
#include <vector>

namespace tabulon::test {

// The main views, by index.
enum ShopView { allOrders, openOrders, notesOnly, bareOrders, fittingOrders, photoOrders, markupTitle };
// The form views of a client, by index: through Client (optional), Buyer (mandatory), Payer
// (prevent-link-existing) and the computed ClientV.
enum ClientView { ordersByClient, ordersByBuyer, ordersByPayer, ordersByComputed };

inline PersistentColumnDescriptor shopColumn(const QString &name, const QString &type = column_type::string(),
                                             double width = 0, const QString &reference = {}, bool mandatory = false,
                                             bool preventLink = false)
{
    PersistentColumnOptions options;
    options.preventLinkExisting = preventLink;
    if (width > 0)
        options.width = width;
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), TypeSpecificDescriptor{},
                                      name, reference, name == QLatin1String("ID"), false, false, mandatory, options);
}

inline MetaDatas shopStructure()
{
    PersistentColumns clients;
    for (const auto &column : {shopColumn(qs("ID")), shopColumn(qs("NAME")), shopColumn(qs("CITY"))})
        clients.insert({column.name, column});
    PersistentColumns orders;
    for (const auto &column :
         {shopColumn(qs("ID"), column_type::string(), 100), shopColumn(qs("Client"), {}, 160, kClients),
          shopColumn(qs("Buyer"), {}, 160, kClients, true), shopColumn(qs("Payer"), {}, 0, kClients, false, true),
          shopColumn(qs("AMOUNT"), column_type::number(), 100), shopColumn(qs("DUE"), column_type::date(), 120),
          shopColumn(qs("STATUS")), shopColumn(qs("NOTE"), column_type::string(), 150),
          shopColumn(qs("PHOTO"), column_type::picture())})
        orders.insert({column.name, column});
    VirtualColumns computed;
    computed.insert({qs("TOTAL"), VirtualColumnDescriptor(qs("TOTAL"), column_type::number(), NumberFormatDescriptor{},
                                                          qs("TOTAL"), {}, 110, qs("AMOUNT * 2"))});
    computed.insert({qs("BROKEN"), VirtualColumnDescriptor(qs("BROKEN"), column_type::string(), TypeSpecificDescriptor{},
                                                           qs("BROKEN"), {}, std::nullopt, qs("NOPE + 1"))});
    computed.insert({qs("ClientV"), VirtualColumnDescriptor(qs("ClientV"), column_type::reference(),
                                                            TypeSpecificDescriptor{}, qs("ClientV"), kClients,
                                                            std::nullopt, qs("Client"))});
    const auto formView = [](const QString &refCol) {
        return FormDescriptor{kOrders, qs("Orders of ") + refCol, refCol, QString(), {qs("ID"), qs("NOTE"), qs("AMOUNT")}};
    };
    MetaDatas metadata;
    metadata.sheets.insert({kClients, SheetDescriptor::fromUserValues(kClients, clients, {}, 
                                                                      {formView(qs("Client")), formView(qs("Buyer")),
                                                                       formView(qs("Payer")), formView(qs("ClientV"))},
                                                                      QString(), {qs("NAME")})});
    metadata.sheets.insert({kOrders, SheetDescriptor::fromUserValues(kOrders, orders, computed, {}, QString(), {qs("NOTE")})});
    metadata.views = {
        FormDescriptor{kOrders, qs("All orders"), {}, {},
                       {qs("ID"), qs("Client"), qs("Buyer"), qs("AMOUNT"), qs("DUE"), qs("NOTE"), qs("TOTAL"), qs("BROKEN")}},
        FormDescriptor{kOrders, qs("Open orders"), {}, qs("STATUS = 'open'"), {qs("ID"), qs("NOTE"), qs("AMOUNT")},
                       qs("AMOUNT"), false},
        FormDescriptor{kOrders, qs("Notes"), {}, {}, {qs("NOTE")}},
        FormDescriptor{kOrders, qs("Bare"), {}, {}, {}},
        FormDescriptor{kOrders, qs("Fitting"), {}, {}, {qs("ID"), qs("Payer")}},
        FormDescriptor{kOrders, qs("Photos"), {}, {}, {qs("ID"), qs("PHOTO")}},
        FormDescriptor{kOrders, qs("<b>Bold</b> orders"), {}, {}, {qs("ID")}},
    };
    return metadata;
}

inline SheetMatrix shopClients()
{
    return {{qs("c1"), qs("Ann <i>Shop</i>"), qs("Paris")}, {qs("c2"), qs("Bob"), qs("Lyon")}};
}

// ID, Client, Buyer, Payer, AMOUNT, DUE, STATUS, NOTE, PHOTO; then `more` orders of c1 ("m01"…).
inline SheetMatrix shopOrders(int more = 0)
{
    SheetMatrix rows = {
        {qs("o1"), qs("c1"), qs("c1"), {}, qs("12.5"), qs("2026-01-05"), qs("open"), qs("first <b>x</b>"), {}},
        {qs("o2"), qs("c2"), qs("c1"), {}, qs("7"), qs("2026-02-01"), qs("closed"), {}, {}},
        {qs("o3"), {}, qs("c2"), {}, qs("30"), {}, qs("open"), qs("a'b literal"), {}},
        {qs("o4"), qs("c1"), qs("c2"), {}, qs("3"), qs("2025-12-24"), qs("open"), qs(".* star"), {}},
        {qs("o5"), qs("c2"), qs("c2"), {}, qs("100"), qs("2026-03-01"), qs("closed"), qs("last"), {}},
    };
    for (int i = 1; i <= more; ++i)
        rows.append({qs("m%1").arg(i, 2, 10, QLatin1Char('0')), qs("c1"), qs("c1"), {}, QString::number(i), {},
                     qs("open"), qs("more %1").arg(i), {}});
    return rows;
}

// The list page's form pages: a page of the test per opening, with what it was opened with.
struct FormPages {
    FormPages()
    {
        registerFormRoute([this](const FormRouteParams &params) {
            opened.append(params);
            auto *page = new Page(qs("Form"));
            page->setObjectName(qs("testFormPage"));
            return page;
        });
    }
    ~FormPages() { registerFormRoute({}); }
    QList<FormRouteParams> opened;
};

// A list's load requests, numbered from 1 as they start: those numbered in `held` wait until
// released, those in `failing` fail once answered.
struct HeldLoads {
    struct Request {
        QString search;
        LoadListOptions options;
        OneShotEvent release;
        bool fails = false;
        bool answered = false;
    };

    void install(MyCustomList *list)
    {
        const MyCustomList::LoadRequest inner = list->loadRequest;
        list->loadRequest = [this, inner](std::optional<QString> sheet, int index, QString search, Context context,
                                          LoadListOptions options) {
            auto request = std::make_shared<Request>();
            request->search = search;
            request->options = options;
            requests.push_back(request);
            const int number = int(requests.size());
            request->fails = failing.contains(number);
            if (!held.contains(number))
                request->release.fire();
            return answer(inner(std::move(sheet), index, std::move(search), std::move(context), std::move(options)),
                          request);
        };
    }

    int count() const { return int(requests.size()); }
    void release(int number) { requests.at(size_t(number - 1))->release.fire(); }
    bool answered(int number) const { return requests.at(size_t(number - 1))->answered; }

    QSet<int> held;
    QSet<int> failing;
    std::vector<std::shared_ptr<Request>> requests;

private:
    static QCoro::Task<ListDatas> answer(QCoro::Task<ListDatas> load, std::shared_ptr<Request> request)
    {
        ListDatas result = co_await load;
        co_await request->release.wait();
        request->answered = true;
        if (request->fails)
            throw std::runtime_error("held load failed");
        co_return result;
    }
};

class ListRouteTest : public OpenSpreadsheetTest {
protected:
    void TearDown() override
    {
        registerListRoute({});
        OpenSpreadsheetTest::TearDown();
    }

    // The shop published, and signed in with it current (as the owner, or with a granted role).
    void openShop(int moreOrders = 0, const QString &role = qs("OWNER"))
    {
        publish(shopStructure(), {{kClients, shopClients()}, {kOrders, shopOrders(moreOrders)}});
        openSpreadsheet(role);
    }

    // The list page of a main view, or of a form view of the client `parentKey`, pushed and shown
    // with its first result or its error. `prepare` runs on the list before it shows.
    ListRoute *openList(int viewIndex, const QString &title = qs("Orders"), const std::optional<QString> &parentKey = {},
                        const std::function<void(MyCustomList *)> &prepare = {})
    {
        ListRouteParams params;
        params.store = front;
        params.title = title;
        params.viewIndex = viewIndex;
        if (parentKey) {
            params.parentSheet = kClients;
            params.context = Context(kClients, *parentKey);
        }
        auto *page = new ListRoute(params);
        if (prepare)
            prepare(page->list());
        return showPage(page, [](ListRoute &shown) { return shown.list()->loaded() || shown.list()->failed(); });
    }

    // What the rows show, from the top: each row's cell texts, joined by " | ".
    static QStringList rowsShown(ListRoute *page)
    {
        QStringList rows;
        const ListRowsModel *model = page->list()->table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->data(model->index(row)).toString());
        return rows;
    }
    // The keys of the rows shown, from the top.
    static QStringList keysShown(ListRoute *page)
    {
        QStringList keys;
        const ListRowsModel *model = page->list()->table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            keys.append(model->lineAt(row)->primaryKey);
        return keys;
    }

    // Types into the search field as a person does (the search runs once the text settles).
    static void typeSearch(ListRoute *page, const QString &text)
    {
        QLineEdit *field = page->list()->searchField();
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    // The header titles' texts, in column order.
    static QStringList titles(ListRoute *page)
    {
        QStringList texts;
        QWidget *row = page->list()->table()->header()->titlesRow();
        for (int i = 0;; ++i) {
            auto *title = row->findChild<QWidget *>(qs("headerTitle%1").arg(i), Qt::FindDirectChildrenOnly);
            if (!title)
                return texts;
            texts.append(title->findChild<QLabel *>(qs("headerTitleText"))->text());
        }
    }
    // The column whose title carries the arrow and whether it points up; none without an arrow.
    static std::optional<std::pair<QString, bool>> arrow(ListRoute *page)
    {
        QWidget *row = page->list()->table()->header()->titlesRow();
        for (int i = 0;; ++i) {
            auto *title = row->findChild<QWidget *>(qs("headerTitle%1").arg(i), Qt::FindDirectChildrenOnly);
            if (!title)
                return std::nullopt;
            const bool up = title->findChild<QLabel *>(qs("sortArrowUp")) != nullptr;
            const bool down = title->findChild<QLabel *>(qs("sortArrowDown")) != nullptr;
            if (up || down)
                return std::make_pair(title->findChild<QLabel *>(qs("headerTitleText"))->text(), up);
        }
    }
    // Clicks the header title of the column at `index`, as a person taps it.
    static void tapTitle(ListRoute *page, int index)
    {
        ListTableHeader *header = page->list()->table()->header();
        auto *title = header->titlesRow()->findChild<QWidget *>(qs("headerTitle%1").arg(index), Qt::FindDirectChildrenOnly);
        ASSERT_NE(title, nullptr);
        QTest::mouseClick(header, Qt::LeftButton, {}, title->mapTo(header, title->rect().center()));
    }

    // The shop whose orders have a done column (DUE) and three actions: a call on NOTE, an e-mail
    // on Payer (empty in every row) and a map search on the computed TOTAL.
    static MetaDatas rowsStructure()
    {
        MetaDatas metadata = shopStructure();
        SheetDescriptor orders = metadata.sheets.at(kOrders);
        orders.doneColumn = qs("DUE");
        orders.actions = {ActionDescriptor{ActionType::phoneCall, qs("NOTE")},
                          ActionDescriptor{ActionType::email, qs("Payer")},
                          ActionDescriptor{ActionType::mapAddress, qs("TOTAL")}};
        metadata.sheets[kOrders] = orders;
        return metadata;
    }
    void openRowsShop(int moreOrders = 0, const QString &role = qs("OWNER"), SheetMatrix orders = {})
    {
        publish(rowsStructure(), {{kClients, shopClients()}, {kOrders, orders.isEmpty() ? shopOrders(moreOrders) : orders}});
        openSpreadsheet(role);
    }

    static QRect rowRect(ListRoute *page, int row)
    {
        return rowsView(page)->visualRect(page->list()->table()->model()->index(row));
    }
    // Drags the row to the left by `distance` as a finger swipes, and lets go.
    static void swipeRow(ListRoute *page, int row, int distance = 300)
    {
        QWidget *viewport = rowsView(page)->viewport();
        const QRect rect = rowRect(page, row);
        const QPoint from(std::min(rect.right(), viewport->width()) - 20, rect.center().y());
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(viewport, from - QPoint(distance * i / steps, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from - QPoint(distance, 0));
        settle();
    }
    // Taps the button of an open row, where it shows.
    static void tapRowButton(ListRoute *page, int row, int button)
    {
        const QRectF circle = page->list()->table()->swipe()->buttonRectOf(row, button);
        ASSERT_FALSE(circle.isEmpty()) << "button " << button << " of row " << row << " not shown";
        QTest::mouseClick(rowsView(page)->viewport(), Qt::LeftButton, {}, circle.center().toPoint());
    }
    // Taps the row's card, left of any swipe area.
    static void tapRow(ListRoute *page, int row)
    {
        const QRect rect = rowRect(page, row);
        QTest::mouseClick(rowsView(page)->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 40, rect.center().y()));
    }
    // The kinds of the buttons of a row, in order.
    static QList<RowButton::Kind> buttonKinds(ListRoute *page, int row)
    {
        QList<RowButton::Kind> kinds;
        for (const RowButton &button : page->list()->comp(row).buttons)
            kinds.append(button.kind);
        return kinds;
    }
    // The row whose key is `key` in the rows shown; -1 when none.
    static int rowOf(ListRoute *page, const QString &key) { return int(keysShown(page).indexOf(key)); }
    // The form page on top, once it shows; nullptr when none comes.
    Page *formPage() const
    {
        if (!runUntil([&] {
                Page *top = window->navigator()->topPage();
                return top && top->objectName() == qs("testFormPage");
            }))
            return nullptr;
        return window->navigator()->topPage();
    }

    static QListView *rowsView(ListRoute *page) { return page->list()->table()->rowsView(); }
    static int rowsOffset(ListRoute *page) { return page->list()->rowsOffset(); }
    static int rowsEnd(ListRoute *page) { return rowsView(page)->verticalScrollBar()->maximum(); }
};

} // namespace tabulon::test
