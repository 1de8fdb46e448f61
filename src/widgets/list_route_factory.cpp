/*
 * Keeps one builder of list pages for the whole program: registering replaces it, and
 * makeListRoute calls it or gives nullptr while it is empty.
 */
#include "widgets/list_route_factory.h"

namespace tabulon {

namespace {

ListRouteBuilder &registeredListRoute()
{
    static ListRouteBuilder builder;
    return builder;
}

} // namespace

void registerListRoute(ListRouteBuilder builder)
{
    registeredListRoute() = std::move(builder);
}

Page *makeListRoute(const ListRouteParams &params)
{
    const ListRouteBuilder &builder = registeredListRoute();
    return builder ? builder(params) : nullptr;
}

} // namespace tabulon
