#pragma once

// The record form page: its title in the app bar (one line, cut with an ellipsis) and the record
// form (MyCustomForm) centred as its body. The title is the row's label for an existing row, and
// "Create <sheet label> item" for a new one; until it is known the page shows nothing (no app
// bar, an empty body). It is computed again whenever the page comes back on top. A title that
// cannot be computed gives "-" and the failure's message as the body.
//
// The page closes through Page::finish with the new row's key (a QString), true (saved), or with
// nothing (back action, deletion, replaced). Screens library.

#include "widgets/form_route_factory.h"
#include "ui_kit/navigator.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tabulon {

class MyCustomForm;

class FormRoute : public Page {
    Q_OBJECT
public:
    // The widest the form grows; it stays centred in a wider page.
    static constexpr int kMaxFormWidth = 800;

    // The title's computation: prepareForm's signature.
    using TitleRequest = std::function<QCoro::Task<QString>()>;

    explicit FormRoute(const FormRouteParams &params, QWidget *parent = nullptr);
    ~FormRoute() override;

    // How the title is computed; by default prepareForm. Tests wrap it to hold the answer back.
    TitleRequest titleRequest;

    const FormRouteParams &params() const { return m_params; }
    // The form; nullptr until the title is known, and after a title that failed.
    MyCustomForm *form() const;
    // The title is known (or failed) and the page shows.
    bool titleKnown() const { return m_titleKnown; }
    bool titleFailed() const { return m_titleFailed; }

    // The page's title: the row's reference label ("-" when it cannot be found), or for a new row
    // "Create <label> item" / "Créer un élément <label>" with the sheet's label (its name when it
    // has none). Fails with StoreSheetException for a new row of a sheet the structure lacks, and
    // as the store does.
    QCoro::Task<QString> prepareForm();

    // Makes makeFormRoute (lists, reference fields, forms) build this page.
    static void registerPageFactory();

Q_SIGNALS:
    // The title was computed (or failed) and shown.
    void titleShown();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> computeTitle();
    void buildForm();
    // The form as wide as the page allows, up to kMaxFormWidth.
    void fitForm();
    void showTitleError(std::exception_ptr error);
    void observeRoutes();
    void onPopped(QWidget *page, QWidget *revealed);

    FormRouteParams m_params;
    QPointer<MyCustomForm> m_form;
    QPointer<RouteObserver> m_observer;
    bool m_started = false;
    bool m_titleKnown = false;
    bool m_titleFailed = false;
    // Each computation of the title has its number; only the newest one shows.
    int m_titleRequest = 0;
};

} // namespace tabulon
