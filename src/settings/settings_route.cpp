/*
 * Centres the settings form in a scroll area and makes that the page's body; the form later finds
 * this page by climbing its parents and closes it.
 */
#include "settings/settings_route.h"

#include "l10n/app_localizations.h"
#include "settings/settings_form.h"

#include <QHBoxLayout>
#include <QScrollArea>

namespace tabulon {

namespace {
constexpr int kFormWidth = 560;
} // namespace

SettingsRoute::SettingsRoute(std::shared_ptr<FrontStore> searchStore, std::shared_ptr<CloudAccount> account,
                             QWidget *parent)
    : Page(tr2(QStringLiteral("Application settings"), QStringLiteral("Paramètres de l'application")), parent)
    , m_searchStore(std::move(searchStore))
{
    setObjectName(QStringLiteral("settingsRoute"));
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centre = new QWidget(scroll);
    auto *row = new QHBoxLayout(centre);
    m_form = new SettingsForm(std::move(account), centre);
    m_form->setMaximumWidth(kFormWidth);
    row->addStretch(1);
    // The stretches 1:4:1 give the form about two thirds of the width up to its maximum: roughly
    // 400 of 600, but 560 of 1200, the rest going to the sides.
    row->addWidget(m_form, 4);
    row->addStretch(1);
    scroll->setWidget(centre);
    setBody(scroll);
}

} // namespace tabulon
