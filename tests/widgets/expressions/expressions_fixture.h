#pragma once

// Small spreadsheets and a window to drive the expression editors in: widgets found by object
// name, typed into and clicked with Qt Test, the language chosen through the home screen's hooks,
// delays shortened by the time factor.

#include "widgets/expressions/expression_text_field.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "model/sheet.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/utf8.h"
#include "support/widget_lookup.h"
#include "utils/async.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace tabulon::test {


// A stored column; `reference` makes it a "REFERENCE" column to that sheet.
inline PersistentColumnDescriptor storedColumn(const QString &name, const QString &type = column_type::string(),
                                               const QString &label = {}, const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), {}, label,
                                      reference, false, false, false, false);
}

inline SheetDescriptor columnsSheet(std::initializer_list<PersistentColumnDescriptor> columns, const QString &label = {})
{
    SheetDescriptor sheet;
    sheet.label = label;
    for (const PersistentColumnDescriptor &column : columns)
        sheet.columns.insert({column.name, column});
    return sheet;
}

inline MetaDatas metadataOf(std::initializer_list<std::pair<QString, SheetDescriptor>> sheets)
{
    MetaDatas metadatas;
    for (const auto &[name, sheet] : sheets)
        metadatas.sheets.insert({name, sheet});
    return metadatas;
}

// ORDER (PRICE, QUANTITY, STATUS, CLIENT → CLIENT) and CLIENT (NAME, CITY).
inline MetaDatas ordersAndClients()
{
    return metadataOf({
        {q("ORDER"), columnsSheet({storedColumn(q("PRICE"), column_type::number(), q("Price")),
                              storedColumn(q("QUANTITY"), column_type::number(), q("Quantity")),
                              storedColumn(q("STATUS"), column_type::string(), q("Status")),
                              storedColumn(q("CLIENT"), {}, q("Client"), q("CLIENT"))},
                             q("Orders"))},
        {q("CLIENT"), columnsSheet({storedColumn(q("NAME"), column_type::string(), q("Name")),
                               storedColumn(q("CITY"), column_type::string(), q("City"))},
                              q("Clients"))},
    });
}

class ExpressionWidgetTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLanguage("en");
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("testWindow"));
        window->resize(800, 600);
        layout = new QVBoxLayout(window.get());
    }

    void TearDown() override
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
                dialog->reject();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void useLanguage(const std::string &language)
    {
        hooks->activeLocalizations =
            language == "fr" ? static_cast<const AppLocalizations *>(&french) : static_cast<const AppLocalizations *>(&english);
    }

    // Shows the window active, as a person sees it, and lets the first frame pass.
    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QCoreApplication::processEvents();
    }

    template <typename T = QWidget>
    static T *find(const QWidget &root, const QString &name)
    {
        auto *widget = root.findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return widget;
    }

    // Focuses the box and types the text as keys.
    static void type(ExpressionTextField &field, const QString &text)
    {
        QPlainTextEdit *box = field.textBox();
        if (!box->hasFocus()) {
            box->setFocus(Qt::MouseFocusReason);
            QCoreApplication::processEvents();
        }
        QTest::keyClicks(box, text);
    }

    // The suggestion list shown in the window (a closed one may wait for its deletion, hidden);
    // nullptr when none.
    QListView *suggestionView() const
    {
        for (QListView *view : window->findChildren<QListView *>(QStringLiteral("expressionSuggestionView")))
            if (view->parentWidget()->isVisibleTo(window.get()))
                return view;
        return nullptr;
    }

    // Clicks the suggestion list's entry with that label.
    void clickSuggestion(const QString &label)
    {
        QListView *view = suggestionView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(runUntil([&] { return view->isVisible() && view->viewport()->height() > 0; }));
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data().toString() != label)
                continue;
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            return;
        }
        FAIL() << "no suggestion " << label.toStdString();
    }

    // The open dialog of that object name; nullptr when none opens within the limit.
    static QDialog *openDialog(const QString &name)
    {
        QDialog *found = nullptr;
        runUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(top);
                    dialog && dialog->objectName() == name && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    ScopedFakeShellHooks hooks;
    AppLocalizationsEn english;
    AppLocalizationsFr french;
    ScopedTimeFactor fast{0.01};
    std::unique_ptr<QWidget> window;
    QVBoxLayout *layout = nullptr;
};

} // namespace tabulon::test
