/*
 * Lays out a label and a link button, and opens the referenced row's form when the link is
 * clicked. The constructor decides once, through hasLink, whether the link shows. A click spawns
 * follow, which gets the target sheet's rows, looks the key up, then either warns in a snack bar
 * or opens the form and calls onReturn after it. As follow waits twice, it works on a copy of the
 * parameters and checks that the widget still exists after each wait.
 */
#include "widgets/reference/reference_text.h"

#include "l10n/app_localizations.h"
#include "ui_kit/elided_label.h"
#include "widgets/form_route_factory.h"
#include "model/sheet_datas.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QToolButton>

namespace tabulon {

ReferenceText::ReferenceText(ReferenceTextParams params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("referenceText"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLinkGap);
    m_label = new ElidedLabel(m_params.label.value_or(QString()), this);
    m_label->setObjectName(QStringLiteral("referenceTextLabel"));
    // A missing label hides the widget, while an empty one stays visible with no text.
    m_label->setVisible(m_params.label.has_value());
    layout->addWidget(m_label);

    m_link = new QToolButton(this);
    m_link->setObjectName(QStringLiteral("referenceGoTo"));
    m_link->setAutoRaise(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setIcon(QIcon(lineIcon(line_icons::openInNew, QColor::fromRgba(primaryColor), kLinkIconSize)));
    m_link->setIconSize(QSize(kLinkIconSize, kLinkIconSize));
    m_link->setToolTip(tr2(QStringLiteral("Go to"), QStringLiteral("Aller à")));
    m_link->setAccessibleName(m_link->toolTip());
    setLook(m_link, Look::FlushIcon);
    m_link->setVisible(hasLink());
    connect(m_link, &QToolButton::clicked, this, [this] { spawn(follow()); });
    layout->addWidget(m_link);
    // The link follows the label; the room left stays after both.
    layout->addStretch(1);
}

ReferenceText::~ReferenceText() = default;

bool ReferenceText::hasLink() const
{
    // A missing label counts as empty text, not as "-", so a key alone is enough for a link.
    return m_params.key && !m_params.key->isEmpty() && m_params.label.value_or(QString()) != QLatin1String("-");
}

QCoro::Task<> ReferenceText::follow()
{
    // follow is public and can be called without the link, so the key is checked before it is
    // dereferenced below.
    if (!m_params.key || m_params.key->isEmpty())
        co_return;
    const QPointer<ReferenceText> self(this);
    // Copies: the text may be gone when the store answers.
    const ReferenceTextParams params = m_params;
    const std::shared_ptr<SheetDatas> datas = co_await params.store->getDatas(params.referencedSheet);
    // Uses only local copies, so it may run before the check that the widget is still there.
    const bool found = datas->getIndiceByPrimaryKey(*params.key).has_value();
    if (!self)
        co_return;
    if (!found) {
        SnackBar::show(this, tr2(QStringLiteral("Referenced item not found"), QStringLiteral("Élément référencé introuvable")),
                       SnackBar::Kind::warning, kNotFoundDuration);
        co_return;
    }
    FormRouteParams form;
    form.store = params.store;
    form.sheetName = params.referencedSheet;
    form.itemId = params.key;
    form.editMode = false;
    form.cancelRemove = params.cancelRemove;
    form.returnCreatedId = false;
    // Resumes when the form is done; the widget may have gone meanwhile, so self is tested again
    // before onReturn.
    co_await openFormRoute(this, form);
    if (self && params.onReturn)
        params.onReturn();
}

} // namespace tabulon
