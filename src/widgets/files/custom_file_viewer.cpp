/*
 * Shows a one-line link to a stored document and opens it from the icon button. setValue keeps the
 * current value and decides visibility; a click passes that value and the store to
 * CustomFileViewerState::loadPage, which does the loading.
 */
#include "widgets/files/custom_file_viewer.h"

#include "ui_kit/elided_label.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "widgets/files/file_icons.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace tabulon {

CustomFileViewer::CustomFileViewer(CustomFileState value, std::shared_ptr<FrontStore> store, QWidget *parent)
    : QWidget(parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("customFileViewer"));
    // Maximum lets the link shrink below its preferred width, so the label can be cut, but not
    // grow beyond it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    m_label = new ElidedLabel(tr2(QStringLiteral("View document"), QStringLiteral("Voir le document")), this);
    m_label->setObjectName(QStringLiteral("viewDocumentText"));
    // Taps on the text reach what lies under the link (a list's row).
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    m_open = new QToolButton(this);
    m_open->setObjectName(QStringLiteral("viewDocumentButton"));
    m_open->setAutoRaise(true);
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setIcon(lineIcon(file_icons::openInNew, QColor::fromRgba(primaryColor), kIconSize));
    m_open->setIconSize(QSize(kIconSize, kIconSize));
    setLook(m_open, Look::FlushIcon);
    m_open->setToolTip(tr2(QStringLiteral("Go to"), QStringLiteral("Aller à")));
    row->addWidget(m_open, 0, Qt::AlignVCenter);
    // The value is read at the moment of the click, so a reused cell opens what it shows now.
    // loadPage takes it by value, and a later setValue does not affect an opening under way.
    connect(m_open, &QToolButton::clicked, this, [this] {
        spawn(CustomFileViewerState::loadPage(this, m_value, m_store));
    });
    setValue(std::move(value));
}

void CustomFileViewer::setValue(CustomFileState value)
{
    m_value = std::move(value);
    setHidden(!hasDocument());
}

bool CustomFileViewer::hasDocument() const
{
    // Bytes count as soon as they are set, even with length zero, while a reference must also be
    // non-empty.
    return m_value.bytes.has_value() || (m_value.reference && !m_value.reference->isEmpty());
}

} // namespace tabulon
