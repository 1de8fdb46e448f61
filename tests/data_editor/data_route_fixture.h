#pragma once

// The data management page as the options menu opens it, over the open spreadsheet of
// OpenSpreadsheetTest: the page pushed on the window's navigator and its first load shown.

#include "data_editor/data_route.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "main/open_spreadsheet_fixture.h"
#include "store/custom_file_state.h"
#include "widgets/page_factories.h"

#include <QPointer>
#include <QTabBar>
#include <QToolButton>

namespace tabulon::test {

class DataRouteTest : public OpenSpreadsheetTest {
protected:
    // The real files store in the test's folder: a write suspends on its disk worker as on a
    // user's machine, so that the next key, refresh or menu meets it under way.
    DataRouteTest() { localFiles = AsyncStore::LocalFiles::disk; }

    void TearDown() override
    {
        PageFactories::setDataPage({});
        OpenSpreadsheetTest::TearDown();
    }

    // Signed in as the owner with the spreadsheet current, its loops stopped (tests run the
    // passes), then the page pushed and its first load shown.
    DataRoute *openPage()
    {
        openSpreadsheet();
        return pushPage();
    }

    DataRoute *pushPage()
    {
        return showPage(new DataRoute(front), [](DataRoute &page) { return page.loaded(); });
    }

    static SheetTabsEditor &editorOf(DataRoute *page) { return page->getEditorState(); }
    static std::shared_ptr<Sheet> model(DataRoute *page, int index) { return editorOf(page).sheets().at(index); }
    static std::shared_ptr<Sheet> model(DataRoute *page, const QString &name)
    {
        for (const auto &sheet : editorOf(page).sheets())
            if (sheet->name == name)
                return sheet;
        return nullptr;
    }

    // The cell change the grid commits (a picker's value included), run to its end.
    static std::optional<QString> commit(DataRoute *page, const std::shared_ptr<Sheet> &sheet, int row, int column,
                                         const QString &text, std::optional<CustomFileState> file = std::nullopt)
    {
        return runTask(page->onCellChanged(editorOf(page).sheets(), sheet, row, column, text, std::move(file),
                                           GridCompletion()));
    }

    // The banner that says why the mounted data page cannot write; empty when none shows.
    static QString writeBlockedText()
    {
        DataRoute *page = DataRoute::dataRouteKey();
        if (!page || !page->writeBlockedBanner()->isVisibleTo(page))
            return {};
        return page->writeBlockedBanner()->text();
    }
};

} // namespace tabulon::test
