#pragma once

// The list page of a view (ListRoute) belongs to the views' screens, which register how to make it
// at start; the home screen's view cards and other screens push what makeListRoute gives. Screens
// library.

#include "model/context.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class FrontStore;
class Page;

// What a list page is opened with.
struct ListRouteParams {
    std::shared_ptr<FrontStore> store;
    QString title;
    // The sheet of the record the list was opened from; none for a main view.
    std::optional<QString> parentSheet;
    // The view's position in its list of views.
    int viewIndex = 0;
    Context context;
};

using ListRouteBuilder = std::function<Page *(const ListRouteParams &params)>;

// Registers the builder of list pages, replacing the one registered; an empty one unregisters.
void registerListRoute(ListRouteBuilder builder);
// A new list page (the caller pushes it, and the navigator owns it then); nullptr while no builder
// is registered.
Page *makeListRoute(const ListRouteParams &params);

} // namespace tabulon
