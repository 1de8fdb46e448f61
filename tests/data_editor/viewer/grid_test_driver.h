#pragma once

// Driving a grid as a person does in the grid's tests: shown and active, clicked and typed into
// with Qt Test, its commits recorded.

#include "data_editor/viewer/grid_edit_overlay.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/viewer_grid.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "store/custom_file_state.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/run_task.h"
#include "support/scoped_user_locale.h"
#include "utils/async.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tabulon::test {

// Shows the grid at that size as the active window and lets the first frame pass.
inline std::unique_ptr<SheetGrid> showGrid(SheetGridParams params, QSize size)
{
    auto grid = std::make_unique<SheetGrid>(std::move(params));
    grid->resize(size);
    grid->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    QCoreApplication::processEvents();
    return grid;
}

inline QPoint centreOf(const SheetGrid &grid, int row, int column)
{
    return grid.cellRect(row, column).center();
}

inline void click(SheetGrid &grid, int row, int column)
{
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centreOf(grid, row, column));
}

// A click and the double click that follows it, as the platform delivers them.
inline void doubleClick(SheetGrid &grid, int row, int column)
{
    click(grid, row, column);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centreOf(grid, row, column));
}

// Opens the navigation menu as a person does and picks the item; the menu runs its own loop.
inline void pickNavigationItem(SheetGrid &grid, const char *item)
{
    bool picked = false;
    QTimer::singleShot(0, &grid, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction *action = menu->findChild<QAction *>(QLatin1String(item));
        ASSERT_NE(action, nullptr);
        menu->close();
        action->trigger();
        picked = true;
    });
    QTest::mouseClick(grid.navigationButton(), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return picked; }));
}

// Sets the platform's double-click interval for one scope.
class ScopedDoubleClickInterval {
public:
    explicit ScopedDoubleClickInterval(int ms) : m_previous(QApplication::doubleClickInterval())
    {
        QApplication::setDoubleClickInterval(ms);
    }
    ~ScopedDoubleClickInterval() { QApplication::setDoubleClickInterval(m_previous); }
    ScopedDoubleClickInterval(const ScopedDoubleClickInterval &) = delete;
    ScopedDoubleClickInterval &operator=(const ScopedDoubleClickInterval &) = delete;

private:
    int m_previous;
};

// One call of onCellChanged.
struct CellChange {
    int row = 0;
    int column = 0;
    QString text;

    bool operator==(const CellChange &) const = default;
};

inline void PrintTo(const CellChange &change, std::ostream *out)
{
    *out << change.row << "," << change.column << " \"" << change.text.toStdString() << "\"";
}

inline QCoro::Task<std::optional<QString>> answerCellChange(
    std::optional<QString> result, bool fail, std::optional<OneShotEvent> gate)
{
    if (gate)
        co_await gate->wait();
    if (fail)
        throw std::runtime_error("refused by the page");
    co_return result;
}

// Records the grid's commits and answers them as told: with `result`, with a failure, and, while
// `gate` is set, only once it fires.
struct CellChangeRecorder {
    QList<CellChange> calls;
    std::optional<QString> result;
    bool fail = false;
    std::optional<OneShotEvent> gate;

    // The waiting answers go; later calls answer at once.
    void openGate()
    {
        if (std::optional<OneShotEvent> waiting = std::exchange(gate, std::nullopt))
            waiting->fire();
    }

    auto callback()
    {
        return [this](SheetList, std::shared_ptr<Sheet>, int row, int column, QString text,
                   std::optional<CustomFileState>, GridCompletion) {
            calls.append({row, column, text});
            return answerCellChange(result, fail, gate);
        };
    }
};

// A grid shown with a recording onCellChanged, under English (texts and user locale), short
// delays and a short double-click interval. Public: tables of cases drive it from lambdas.
class GridTest : public testing::Test {
public:
    void show(std::shared_ptr<Sheet> sheet, QSize size = QSize(1280, 800))
    {
        model = std::move(sheet);
        grid = showGrid({.sheet = model, .sheets = {model}, .onCellChanged = recorder.callback()}, size);
    }

    SheetGridState *state() const { return grid->state(); }
    QLineEdit *field() const { return state()->editingField(); }
    bool overlayShown() const { return grid->editOverlay()->isVisible(); }
    bool waitForOverlay() { return runUntil([this] { return overlayShown(); }); }
    bool waitForFocus() { return runUntil([this] { return field() && field()->hasFocus(); }); }
    bool waitForNoEdit() { return runUntil([this] { return !state()->editingCell(); }); }

    // A double click on the cell and, once its field has the focus, the text typed over it.
    void editWithFocus(int row, int column, const QString &text)
    {
        doubleClick(*grid, row, column);
        ASSERT_TRUE(waitForFocus());
        QTest::keyClicks(field(), text);
    }

    // The texts' language ("en" or "fr").
    void useLanguage(const std::string &language)
    {
        hooks->activeLocalizations = language == "fr" ? static_cast<const AppLocalizations *>(&french)
                                                      : static_cast<const AppLocalizations *>(&englishTexts);
    }

    const AppLocalizationsEn englishTexts;
    const AppLocalizationsFr french;
    const ScopedFakeShellHooks hooks;
    const ScopedTimeFactor fast{0.02};
    const ScopedDoubleClickInterval interval{120};
    const ScopedUserLocale english{QStringLiteral("en")};
    CellChangeRecorder recorder;
    std::shared_ptr<Sheet> model;
    std::unique_ptr<SheetGrid> grid;
};

} // namespace tabulon::test
