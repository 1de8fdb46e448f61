/*
 * A vertical scroll area whose rows follow its width and whose spare height gathers below them in
 * a closing stretch.
 */
#include "widgets/clipped_scrollable.h"

#include "ui_kit/theme.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace tabulon {

ClippedScrollable::ClippedScrollable(QList<QWidget *> children, QMargins insets, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("clippedScrollable"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setObjectName(QStringLiteral("clippedScrollBar"));
    setLook(verticalScrollBar(), Look::SlimScrollBar);

    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("clippedScrollableList"));
    m_layout = new QVBoxLayout(list);
    m_layout->setContentsMargins(insets);
    m_layout->setSpacing(12);
    for (QWidget *child : children)
        m_layout->addWidget(child);
    // Has to stay the last item: addChild() inserts at count() - 1, so with three rows the count
    // is 4 and a new row goes in at index 3, just above the stretch.
    m_layout->addStretch(1);
    setWidget(list);
    // The area itself grows in dialogs' layouts, whatever its (empty) hints.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ClippedScrollable::addChild(QWidget *child)
{
    // Before the closing stretch.
    m_layout->insertWidget(m_layout->count() - 1, child);
}

int ClippedScrollable::contentHeight(int width) const
{
    // Rows with wrapped text need more height as the width shrinks; without such rows the width is
    // ignored and the plain hint serves.
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

} // namespace tabulon
