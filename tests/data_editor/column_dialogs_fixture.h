#pragma once

// Driving the structure dialogs as a person does: a dialog opened through its awaitable `ask`
// over the test window, its fields found by object name, typed into and clicked with Qt Test.

#include "store/front/column_settings.h"
#include "widgets/expressions/expressions_fixture.h"
#include "support/widget_lookup.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <optional>

namespace tabulon::test {

// The settings as "key=value" texts in their order, so a failure shows them whole.
inline QStringList entries(const std::optional<ColumnSettings> &settings)
{
    QStringList result;
    if (!settings)
        return {QStringLiteral("<none>")};
    for (const auto &[key, value] : *settings)
        result.append(key + u'=' + value);
    return result;
}

// A dialog opened by a task that completes with its answer.
template <typename T>
struct OpenedDialog {
    std::shared_ptr<TaskOutcome<T>> outcome = std::make_shared<TaskOutcome<T>>();
    QDialog *dialog = nullptr;

    bool closed() const { return runUntil([this] { return outcome->finished; }); }
    T answer() { return outcome->take(); }
};

class DialogTest : public ExpressionWidgetTest {
protected:
    // Starts `ask` and finds the dialog it opens by its object name.
    template <typename T>
    OpenedDialog<T> open(QCoro::Task<T> ask, const char *objectName)
    {
        OpenedDialog<T> opened;
        runInto<T>(std::move(ask), opened.outcome);
        opened.dialog = openDialog(QLatin1String(objectName));
        EXPECT_NE(opened.dialog, nullptr) << objectName;
        if (opened.dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(opened.dialog));
        }
        return opened;
    }

    static void click(QWidget &root, const char *name)
    {
        auto *widget = find<QWidget>(root, QLatin1String(name));
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible()) << name;
        // A check box takes the click on its box, at its start.
        const QPoint at = qobject_cast<QCheckBox *>(widget) ? QPoint(8, widget->height() / 2) : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    static void choose(QWidget &root, const char *comboName, const QString &text)
    {
        auto *combo = find<QComboBox>(root, QLatin1String(comboName));
        ASSERT_NE(combo, nullptr);
        chooseEntry(*combo, text);
    }

    // How far the dialog's rows scroll: 0 when all of them are in sight.
    static int rowsOverflow(QWidget &dialog)
    {
        auto *bar = find<QScrollBar>(dialog, QStringLiteral("clippedScrollBar"));
        return bar ? bar->maximum() : -1;
    }

    // Whether the dialog lies wholly over the window.
    bool insideWindow(const QWidget &dialog) const
    {
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        return frame.contains(dialog.geometry());
    }

    static bool checked(QWidget &root, const char *name)
    {
        auto *box = find<QCheckBox>(root, QLatin1String(name));
        return box && box->isChecked();
    }
};

} // namespace tabulon::test
