/*
 * Checks the static slots that hold one builder for the data page and one for the views page.
 * Builders stay set from one test to the next, so the fixture empties both slots when a test ends.
 * An empty slot makes the page call return null instead of failing.
 */
#include "widgets/page_factories.h"

#include "model/sheet.h"
#include "ui_kit/navigator.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

struct PageFactoriesTest : ::testing::Test {
    ~PageFactoriesTest() override
    {
        PageFactories::setDataPage({});
        PageFactories::setViewsPage({});
    }
};

TEST_F(PageFactoriesTest, NoBuilderMakesNoPage)
{
    EXPECT_FALSE(PageFactories::hasDataPage());
    EXPECT_FALSE(PageFactories::hasViewsPage());
    EXPECT_EQ(PageFactories::makeDataPage(nullptr), nullptr);
    EXPECT_EQ(PageFactories::makeViewsPage(MetaDatas{}, nullptr), nullptr);
}

TEST_F(PageFactoriesTest, RegisteredBuildersGetTheirArgumentsAndCanBeRemoved)
{
    QStringList viewLabels;
    PageFactories::setDataPage([](std::shared_ptr<FrontStore>) {
        return new Page(QStringLiteral("data"));
    });
    PageFactories::setViewsPage([&](MetaDatas metadatas, std::shared_ptr<FrontStore>) {
        for (const FormDescriptor &view : metadatas.views)
            viewLabels.append(view.label);
        return new Page(QStringLiteral("views"));
    });
    MetaDatas metadatas;
    metadatas.views.append(FormDescriptor{QStringLiteral("Items"), QStringLiteral("All items")});

    // The pages come without a parent, so the test owns them.
    std::unique_ptr<Page> data(PageFactories::makeDataPage(nullptr));
    std::unique_ptr<Page> views(PageFactories::makeViewsPage(metadatas, nullptr));
    ASSERT_TRUE(data && views);
    EXPECT_EQ(data->title(), QStringLiteral("data"));
    EXPECT_EQ(viewLabels, QStringList{QStringLiteral("All items")});

    // Setting an empty builder removes it from its own slot and leaves the other slot as it was.
    PageFactories::setDataPage({});
    EXPECT_FALSE(PageFactories::hasDataPage());
    EXPECT_EQ(PageFactories::makeDataPage(nullptr), nullptr);
    EXPECT_TRUE(PageFactories::hasViewsPage());
}

} // namespace
} // namespace tabulon
