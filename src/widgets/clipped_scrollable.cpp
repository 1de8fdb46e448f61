#include "widgets/clipped_scrollable.h"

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
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 12px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 110); border-radius: 6px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(0, 0, 0, 150); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));

    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("clippedScrollableList"));
    m_layout = new QVBoxLayout(list);
    m_layout->setContentsMargins(insets);
    m_layout->setSpacing(12);
    for (QWidget *child : children)
        m_layout->addWidget(child);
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
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

} // namespace tabulon
