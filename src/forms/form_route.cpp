/*
 * Brings up the record page in two stages: first the title, then the form. The first show starts
 * computeTitle, which awaits titleRequest (prepareForm by default) and then either sets the title
 * and builds the body or shows the failure. A pop that reveals this page starts it again, so
 * computations can overlap; m_titleRequest numbers them and the newest alone touches the page. The
 * route observer is looked up at each reparenting and show, because the navigator found from the
 * page may differ by then.
 */
#include "forms/form_route.h"

#include "forms/my_custom_form.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "widgets/offline_notice.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QEvent>
#include <QHBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

QCoro::Task<QString> prepareTitle(QPointer<FormRoute> page)
{
    if (!page)
        throw std::runtime_error("The form page is gone");
    co_return co_await page->prepareForm();
}

} // namespace

FormRoute::FormRoute(const FormRouteParams &params, QWidget *parent)
    : Page(QString(), parent)
    , m_params(params)
{
    setObjectName(QStringLiteral("formRoute"));
    // Captures a QPointer rather than this: a copy of the request may be called after the page is
    // deleted, and prepareTitle then throws instead of using a dead page.
    titleRequest = [page = QPointer<FormRoute>(this)]() { return prepareTitle(page); };
    // Nothing shows until the title is known.
    appBar()->hide();
    OfflineNotice::addTo(this);
}

FormRoute::~FormRoute()
{
    if (m_observer)
        disconnect(m_observer, nullptr, this, nullptr);
}

MyCustomForm *FormRoute::form() const
{
    return m_form.data();
}

void FormRoute::registerPageFactory()
{
    registerFormRoute([](const FormRouteParams &params) -> Page * { return new FormRoute(params); });
}

bool FormRoute::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        observeRoutes();
    return Page::event(event);
}

void FormRoute::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    observeRoutes();
    if (!m_started) {
        m_started = true;
        spawn(computeTitle());
    }
}

void FormRoute::observeRoutes()
{
    Navigator *navigator = this->navigator();
    RouteObserver *observer = navigator ? navigator->routeObserver() : nullptr;
    // Connecting again to the same observer would run onPopped twice for one pop.
    if (observer == m_observer)
        return;
    if (m_observer)
        disconnect(m_observer, nullptr, this, nullptr);
    m_observer = observer;
    if (m_observer)
        connect(m_observer, &RouteObserver::popped, this, &FormRoute::onPopped);
}

void FormRoute::onPopped(QWidget *, QWidget *revealed)
{
    // On top again: the row's label may have changed meanwhile.
    if (revealed == this && m_started)
        spawn(computeTitle());
}

QCoro::Task<QString> FormRoute::prepareForm()
{
    const std::shared_ptr<FrontStore> store = m_params.store;
    if (m_params.itemId)
        co_return co_await store->getReferenceLabel(m_params.sheetName, *m_params.itemId);
    // Copied before the await, since the page and its m_params may be gone when the metadata
    // arrives.
    const QString sheetName = m_params.sheetName;
    const MetaDatas metadata = co_await store->getMetadatas();
    const auto sheet = metadata.sheets.find(sheetName);
    if (sheet == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    const QString label = sheet->second.label.isEmpty() ? sheetName : sheet->second.label;
    co_return tr2(QStringLiteral("Create ") + label + QStringLiteral(" item"), QStringLiteral("Créer un élément ") + label);
}

QCoro::Task<> FormRoute::computeTitle()
{
    const QPointer<FormRoute> self(this);
    // If request 1 still waits when a pop starts request 2, the late answer of 1 finds 1 != 2 and
    // is dropped, error or not.
    const int number = ++m_titleRequest;
    QString title;
    std::exception_ptr failure;
    try {
        const TitleRequest request = titleRequest;
        title = co_await request();
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first because reading m_titleRequest needs a living page.
    if (!self || number != m_titleRequest)
        co_return;
    if (failure) {
        showTitleError(failure);
    } else {
        setTitle(title);
        m_titleFailed = false;
        // The form is built once; later titles leave it, and what was typed in it, alone. After a
        // failed first title there is no form yet, so it is built here.
        if (!m_form)
            buildForm();
    }
    m_titleKnown = true;
    appBar()->show();
    Q_EMIT titleShown();
}

void FormRoute::buildForm()
{
    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("formRouteBody"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(MyCustomForm::kGap, 0, MyCustomForm::kGap, 0);
    m_form = new MyCustomForm(m_params, body);
    row->addWidget(m_form, 1, Qt::AlignHCenter);
    setBody(body);
    fitForm();
}

void FormRoute::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    fitForm();
}

void FormRoute::fitForm()
{
    // With kGap at 10, a page 1000 wide gives min(800, 980) = 800, one 500 wide gives 480, and one
    // 15 wide gives -5, raised to 0.
    if (m_form)
        m_form->setFixedWidth(std::max(0, std::min(kMaxFormWidth, width() - 2 * MyCustomForm::kGap)));
}

void FormRoute::showTitleError(std::exception_ptr error)
{
    setTitle(QStringLiteral("-"));
    m_titleFailed = true;
    if (m_form) {
        // The form already shows what the user may be editing: it stays.
        UserError::getAndLogErrorMsg(error);
        return;
    }
    QWidget *body = UserError::buildErrorPage(error);
    body->setObjectName(QStringLiteral("formTitleError"));
    setBody(body);
}

} // namespace tabulon
