#pragma once

// The pages that the home screen's options menu opens but that belong to other screens (the data
// management page, the views editor) are registered here by those screens, so that the shell does
// not depend on them. Screens library.
//
// A page reports how it closed through the navigator: the menu pushes what a builder gives and
// awaits Navigator::push. The views editor closes with page->finish(true) when it saved and
// anything else (false, back action) when it did not; the data page's result is not read.

#include <functional>
#include <memory>

namespace tabulon {

class FrontStore;
class Page;
struct MetaDatas;

class PageFactories {
public:
    // Makes the data management page of the spreadsheet's store. The page keys itself (it
    // registers with LiveManager while it is shown).
    using DataPageBuilder = std::function<Page *(std::shared_ptr<FrontStore> store)>;
    // Makes the views editor over the spreadsheet's structure as just read and its store.
    using ViewsPageBuilder = std::function<Page *(MetaDatas metadatas, std::shared_ptr<FrontStore> store)>;

    // Register the builder, replacing the one registered; an empty one unregisters.
    static void setDataPage(DataPageBuilder builder);
    static void setViewsPage(ViewsPageBuilder builder);

    // Whether a builder is registered.
    static bool hasDataPage();
    static bool hasViewsPage();

    // A new page (the caller pushes it and the navigator owns it from then on); nullptr while no
    // builder is registered.
    static Page *makeDataPage(std::shared_ptr<FrontStore> store);
    static Page *makeViewsPage(MetaDatas metadatas, std::shared_ptr<FrontStore> store);
};

} // namespace tabulon
