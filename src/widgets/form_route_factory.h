#pragma once

// The record form page (FormRoute) belongs to the forms' screens, which register how to make it at
// start; lists, forms and reference fields open it through openFormRoute with the arguments of
// their case. Screens library.
//
//     FormRouteParams params;
//     params.store = store;
//     params.sheetName = QStringLiteral("Tasks");
//     params.editMode = true;
//     const FormRouteResult result = co_await openFormRoute(this, params);

#include "model/context.h"
#include "utils/ordered_map.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWidget;

namespace tabulon {

class CancelRemoveController;
class FrontStore;
class Page;

// What a form page is opened with; the page never changes them.
struct FormRouteParams {
    std::shared_ptr<FrontStore> store;
    // Where the page stands: the parent record of a form view's list, else empty.
    Context context;
    // The sheet of the record.
    QString sheetName;
    // The record's primary key; none for a new record.
    std::optional<QString> itemId;
    // Opens in edit mode (true) or in view mode (false).
    bool editMode = false;
    // The removal controller of the opening page, through which a removal made in the form offers
    // its undo; none when the opener has none.
    std::shared_ptr<CancelRemoveController> cancelRemove;
    // Column name → text, preset in a new record.
    std::optional<OrderedMap<QString, QString>> initialValues;
    // Saving a new record closes the page with the record's key (true) or with true (false).
    bool returnCreatedId = false;
};

// What a form page closed with: the new record's key (a text), true (saved), or nothing (back
// action, deletion, replaced by another form).
using FormRouteResult = std::optional<std::variant<QString, bool>>;

using FormRouteBuilder = std::function<Page *(const FormRouteParams &params)>;

// Registers the builder of form pages, replacing the one registered; an empty one unregisters.
void registerFormRoute(FormRouteBuilder builder);
// A new form page (the caller pushes it, and the navigator owns it then); nullptr while no builder
// is registered.
Page *makeFormRoute(const FormRouteParams &params);

// Pushes a form page on the navigator of `from`'s window and completes when it closes, with what
// it closed with: a QString key, true, or nothing (a value of another type counts as nothing).
// Without a builder or a navigator nothing opens: logged at error level, completes with nothing.
// Never fails.
QCoro::Task<FormRouteResult> openFormRoute(QWidget *from, FormRouteParams params);

} // namespace tabulon
