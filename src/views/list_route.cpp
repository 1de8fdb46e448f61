/*
 * Wraps a MyCustomList, made from the route's parameters, as the body of a titled page, and
 * registers a factory lambda through which callers get this page as a plain Page.
 */
#include "views/list_route.h"

#include "widgets/offline_notice.h"
#include "views/my_custom_list.h"

namespace tabulon {

ListRoute::ListRoute(const ListRouteParams &params, QWidget *parent)
    : Page(params.title, parent)
    , m_params(params)
{
    setObjectName(QStringLiteral("listRoute"));
    m_list = new MyCustomList(params.store, params.parentSheet, params.viewIndex, params.context);
    setBody(m_list);
    OfflineNotice::addTo(this);
}

ListRoute::~ListRoute() = default;

void ListRoute::registerPageFactory()
{
    registerListRoute([](const ListRouteParams &params) -> Page * { return new ListRoute(params); });
}

} // namespace tabulon
