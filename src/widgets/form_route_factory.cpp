/*
 * Keeps one builder of form pages for the whole program and opens pages through it. openFormRoute
 * finds the navigator, has makeFormRoute build the page, pushes it, waits for it to close and
 * turns the untyped closing value into a FormRouteResult. The builder has to be registered before
 * the first opening.
 */
#include "widgets/form_route_factory.h"

#include "utils/logger.h"
#include "ui_kit/navigator.h"

#include <any>

namespace tabulon {

namespace {

FormRouteBuilder &registeredFormRoute()
{
    static FormRouteBuilder builder;
    return builder;
}

} // namespace

void registerFormRoute(FormRouteBuilder builder)
{
    registeredFormRoute() = std::move(builder);
}

Page *makeFormRoute(const FormRouteParams &params)
{
    const FormRouteBuilder &builder = registeredFormRoute();
    return builder ? builder(params) : nullptr;
}

QCoro::Task<FormRouteResult> openFormRoute(QWidget *from, FormRouteParams params)
{
    Navigator *navigator = from ? Navigator::of(from) : nullptr;
    // Built only once a navigator is found, so no page is made that nobody would own.
    Page *page = navigator ? makeFormRoute(params) : nullptr;
    if (!page) {
        Logger::error(QStringLiteral("No form page to open a record of the sheet ") + params.sheetName);
        co_return std::nullopt;
    }
    const std::optional<std::any> closed = co_await navigator->push(page);
    if (!closed)
        co_return std::nullopt;
    // The pointer form of any_cast gives null for another type instead of throwing, so an
    // unexpected value falls through to nothing.
    if (const QString *key = std::any_cast<QString>(&*closed))
        co_return FormRouteResult(std::in_place, *key);
    if (const bool *saved = std::any_cast<bool>(&*closed))
        co_return FormRouteResult(std::in_place, *saved);
    co_return std::nullopt;
}

} // namespace tabulon
