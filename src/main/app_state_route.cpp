/*
 * Builds a page whose body is one centred form over the given store, which is handed on to the
 * form and not kept here.
 */
#include "main/app_state_route.h"

#include "l10n/app_localizations.h"
#include "main/sheet_state_form.h"

#include <QHBoxLayout>

namespace tabulon {

AppStateRoute::AppStateRoute(std::shared_ptr<FrontStore> store, std::shared_ptr<CloudAccount> account, QWidget *parent)
    : Page(tr2(QStringLiteral("Synchronization state"), QStringLiteral("État de synchronisation")), parent)
    , m_account(std::move(account))
{
    setObjectName(QStringLiteral("appStateRoute"));
    auto *body = new QWidget();
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    m_form = new SheetStateForm(std::move(store), body);
    m_form->setMaximumWidth(SheetStateForm::kMaximumWidth);
    row->addStretch(1);
    // Stretch 100 against 1 and 1 gives the form nearly all the width until it reaches
    // kMaximumWidth; the side stretches then share the rest.
    row->addWidget(m_form, 100);
    row->addStretch(1);
    setBody(body);
}

AppStateRoute::~AppStateRoute() = default;

} // namespace tabulon
