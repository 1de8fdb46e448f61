// Opening the record form page: the registered builder gets the opener's arguments, the opener
// gets what the page closed with, and without a builder nothing opens.

#include "widgets/form_route_factory.h"

#include "support/run_task.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;
using tabulon::test::runUntil;

namespace {

// A minimal window with a navigator in it, standing in for the application's window. Making the
// navigator the central widget hands its ownership to the window, so nothing here deletes it.
struct FactoryWindow {
    QMainWindow window;
    Navigator *navigator = new Navigator(new QLabel(QStringLiteral("home")));

    FactoryWindow()
    {
        window.setCentralWidget(navigator);
        window.resize(400, 300);
        window.show();
    }
};

// What one opener has received so far. The separate flag is needed because an empty result is also
// a valid answer and cannot tell "still open" from "closed with nothing".
struct Opened {
    bool done = false;
    FormRouteResult result;
};

// The parameters are taken by value so that they live in the coroutine while it is suspended. A
// reference could outlast the caller's object, since the page may close long after the call
// returned.
QCoro::Task<> openInto(QWidget *from, FormRouteParams params, std::shared_ptr<Opened> opened)
{
    opened->result = co_await openFormRoute(from, std::move(params));
    opened->done = true;
}

// Starts the opening without waiting for it and returns the shared record at once. The test can
// then act on the page while the coroutine is suspended, and both sides keep the record alive.
std::shared_ptr<Opened> open(QWidget *from, const FormRouteParams &params)
{
    auto opened = std::make_shared<Opened>();
    spawn(openInto(from, params, opened));
    return opened;
}

class FormRouteFactoryTest : public ::testing::Test {
protected:
    // Drops earlier log lines, so that a test counting messages sees only its own.
    void SetUp() override { Logger::resetForTesting(); }
    // The registration is global and the recording builder captures the fixture, so it must be
    // replaced before the fixture is destroyed.
    void TearDown() override { registerFormRoute({}); }

    // Registers a builder that records the arguments and makes a page named "form".
    void registerRecording()
    {
        registerFormRoute([this](const FormRouteParams &params) {
            seen.append(params);
            auto *page = new Page(QStringLiteral("Form"));
            page->setObjectName(QStringLiteral("form"));
            return page;
        });
    }

    QList<FormRouteParams> seen;
};

} // namespace

TEST_F(FormRouteFactoryTest, TheBuilderGetsTheArgumentsAndTheOpenerWhatThePageClosedWith)
{
    FactoryWindow w;
    registerRecording();
    OrderedMap<QString, QString> initial;
    initial.insert({QStringLiteral("NAME"), QStringLiteral("Ann")});
    FormRouteParams params;
    params.context = Context(QStringLiteral("Projects"), QStringLiteral("p1"));
    params.sheetName = QStringLiteral("Tasks");
    params.itemId = QStringLiteral("t7");
    params.editMode = true;
    params.initialValues = initial;
    params.returnCreatedId = true;

    // The same opening is closed in four ways. A string or a bool reaches the opener as it is;
    // going back without a value, or closing with another type such as the int 42, gives it an
    // empty result.
    const struct {
        const char *name;
        std::optional<std::any> closeWith;
        FormRouteResult expected;
    } cases[] = {
        {"key", std::any(QStringLiteral("t8")), FormRouteResult(std::in_place, QStringLiteral("t8"))},
        {"saved", std::any(true), FormRouteResult(std::in_place, true)},
        {"back", std::nullopt, std::nullopt},
        {"another type", std::any(42), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = open(w.navigator->home(), params);
        ASSERT_TRUE(runUntil([&] { return w.navigator->topPage() != nullptr; }));
        EXPECT_EQ(w.navigator->topPage()->objectName(), QStringLiteral("form"));
        const FormRouteParams &got = seen.last();
        EXPECT_EQ(got.context, params.context);
        EXPECT_EQ(got.sheetName, QStringLiteral("Tasks"));
        EXPECT_EQ(got.itemId, QStringLiteral("t7"));
        EXPECT_TRUE(got.editMode);
        ASSERT_TRUE(got.initialValues.has_value());
        EXPECT_EQ(got.initialValues->at(QStringLiteral("NAME")), QStringLiteral("Ann"));
        EXPECT_TRUE(got.returnCreatedId);
        // The page is on top but still open, so the opener must still be waiting.
        EXPECT_FALSE(opened->done);

        if (c.closeWith)
            w.navigator->topPage()->finish(*c.closeWith);
        else
            w.navigator->pop();
        // The opener resumes through the event loop, so its result is read only after the flag is
        // set.
        ASSERT_TRUE(runUntil([&] { return opened->done; }));
        EXPECT_EQ(opened->result, c.expected);
        EXPECT_EQ(w.navigator->topPage(), nullptr);
    }
    // One builder call per case: no opening was served by a page built earlier.
    EXPECT_EQ(seen.size(), 4);
}

TEST_F(FormRouteFactoryTest, WithoutABuilderNothingOpensAndTheOpenerGetsNothing)
{
    FactoryWindow w;
    // Without a builder the factory returns null, and the opening below has to cope with that and
    // still complete.
    EXPECT_EQ(makeFormRoute(FormRouteParams{}), nullptr);
    FormRouteParams params;
    params.sheetName = QStringLiteral("Tasks");
    const auto opened = open(w.navigator->home(), params);
    ASSERT_TRUE(runUntil([&] { return opened->done; }));
    EXPECT_EQ(opened->result, std::nullopt);
    EXPECT_EQ(w.navigator->topPage(), nullptr);
    // The direct factory call above named no sheet, so only the opening for Tasks can match, and
    // it must be logged once.
    int logged = 0;
    for (const QString &line : Logger::debugMessages())
        logged += line.contains(QStringLiteral("No form page to open a record of the sheet Tasks")) ? 1 : 0;
    EXPECT_EQ(logged, 1);

    // Nor without a window to open it in.
    registerRecording();
    // This label sits in no window and so has no navigator above it. A builder is registered by
    // now, which shows that the missing window alone stops the opening, and that it does so before
    // the builder is called.
    QLabel alone;
    const auto nowhere = open(&alone, params);
    ASSERT_TRUE(runUntil([&] { return nowhere->done; }));
    EXPECT_EQ(nowhere->result, std::nullopt);
    EXPECT_TRUE(seen.isEmpty());
}
