/*
 * Holds one process-wide builder for the list page; makeListRoute passes its parameters to it, or
 * returns null while none is registered.
 */
#include "main/list_route_factory.h"

namespace tabulon {

namespace {

ListRouteBuilder &registered()
{
    static ListRouteBuilder builder;
    return builder;
}

} // namespace

void registerListRoute(ListRouteBuilder builder)
{
    registered() = std::move(builder);
}

Page *makeListRoute(const ListRouteParams &params)
{
    const ListRouteBuilder &builder = registered();
    return builder ? builder(params) : nullptr;
}

} // namespace tabulon
