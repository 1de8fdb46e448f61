/*
 * Keeps two independent builders, one per kind of page, each in a function-local static. Such a
 * static is created on first use, so a builder can be registered at any point of the start, even
 * from another static's initialisation. The setters, the queries and the make methods share these
 * slots, and an empty slot gives no page.
 */
#include "widgets/page_factories.h"

#include "model/sheet.h"

namespace tabulon {

namespace {

PageFactories::DataPageBuilder &dataBuilder()
{
    static PageFactories::DataPageBuilder builder;
    return builder;
}

PageFactories::ViewsPageBuilder &viewsBuilder()
{
    static PageFactories::ViewsPageBuilder builder;
    return builder;
}

} // namespace

void PageFactories::setDataPage(DataPageBuilder builder)
{
    dataBuilder() = std::move(builder);
}

void PageFactories::setViewsPage(ViewsPageBuilder builder)
{
    viewsBuilder() = std::move(builder);
}

bool PageFactories::hasDataPage()
{
    return static_cast<bool>(dataBuilder());
}

bool PageFactories::hasViewsPage()
{
    return static_cast<bool>(viewsBuilder());
}

Page *PageFactories::makeDataPage(std::shared_ptr<FrontStore> store)
{
    const DataPageBuilder &builder = dataBuilder();
    return builder ? builder(std::move(store)) : nullptr;
}

Page *PageFactories::makeViewsPage(MetaDatas metadatas, std::shared_ptr<FrontStore> store)
{
    const ViewsPageBuilder &builder = viewsBuilder();
    return builder ? builder(std::move(metadatas), std::move(store)) : nullptr;
}

} // namespace tabulon
