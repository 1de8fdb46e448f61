#pragma once

// The list page of a view: the view's label in the app bar (one line, cut with an ellipsis) and
// the list (MyCustomList) as its body. Opened from the home screen's view cards on a main view,
// and from a record form on one of its sheet's form views. It closes with no result. Screens
// library.

#include "widgets/list_route_factory.h"
#include "ui_kit/navigator.h"

namespace tabulon {

class MyCustomList;

class ListRoute : public Page {
    Q_OBJECT
public:
    explicit ListRoute(const ListRouteParams &params, QWidget *parent = nullptr);
    ~ListRoute() override;

    const ListRouteParams &params() const { return m_params; }
    MyCustomList *list() const { return m_list; }

    // Makes makeListRoute (the view cards, the form views) build this page.
    static void registerPageFactory();

private:
    ListRouteParams m_params;
    MyCustomList *m_list = nullptr;
};

} // namespace tabulon
