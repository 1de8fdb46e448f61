#include "data_editor/pdf/relation_tree_view.h"

#include "data_editor/pdf/relation_tree.h"
#include "l10n/app_localizations.h"
#include "utils/line_icons.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kIndent = 20;
constexpr int kChevronSlot = 32;
constexpr int kLineHeight = 40;

QColor hintColor()
{
    return QColor(0, 0, 0, 153);
}

QLabel *hintLabel(const QString &text, bool italic, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setItalic(italic);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, hintColor());
    label->setPalette(palette);
    return label;
}

QLabel *labelWithWeight(const QString &text, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SortControl

SortControl::SortControl(RelationNode *node, QWidget *parent)
    : QWidget(parent)
    , m_node(node)
{
    setObjectName(QStringLiteral("sortControl"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    m_columns = new QComboBox(this);
    m_columns->setObjectName(QStringLiteral("sortColumn"));
    m_columns->setFixedWidth(150);
    m_columns->setFrame(false);
    QFont font = m_columns->font();
    font.setPixelSize(13);
    m_columns->setFont(font);
    m_columns->view()->setTextElideMode(Qt::ElideRight);
    m_columns->addItem(tr2(QStringLiteral("Original order"), QStringLiteral("Ordre d'origine")));
    for (const SortableColumn &column : node->sortableColumns) {
        // A column without a label would be an empty entry: its name stands in.
        m_columns->addItem(column.label.trimmed().isEmpty() ? column.name : column.label, column.name);
    }
    row->addWidget(m_columns);

    m_direction = new QToolButton(this);
    m_direction->setObjectName(QStringLiteral("sortDirection"));
    m_direction->setAutoRaise(true);
    m_direction->setIconSize(QSize(18, 18));
    row->addWidget(m_direction);

    connect(m_columns, &QComboBox::activated, this, [this](int index) {
        // Back to the first entry, the direction stays as it was.
        m_node->sortColumn = index <= 0 ? std::nullopt : std::optional<QString>(m_columns->itemData(index).toString());
        showDirection();
        Q_EMIT changed();
    });
    connect(m_direction, &QToolButton::clicked, this, [this] {
        m_node->ascending = !m_node->ascending;
        showDirection();
        Q_EMIT changed();
    });
    sync();
}

void SortControl::sync()
{
    const QSignalBlocker blocker(m_columns);
    const int index = m_node->sortColumn ? m_columns->findData(*m_node->sortColumn) : 0;
    m_columns->setCurrentIndex(std::max(index, 0));
    showDirection();
}

void SortControl::showDirection()
{
    const bool ascending = m_node->ascending;
    m_direction->setIcon(QIcon(lineIcon(ascending ? line_icons::arrowUp : line_icons::arrowDown,
                                        palette().color(QPalette::ButtonText), 18)));
    const QString hint = ascending ? QStringLiteral("A\u2192Z") : QStringLiteral("Z\u2192A");
    m_direction->setToolTip(hint);
    m_direction->setAccessibleName(hint);
    m_direction->setEnabled(m_node->sortColumn.has_value());
}

// ---------------------------------------------------------------------------------------------
// RelationTreeView

RelationTreeView::RelationTreeView(RelationNode *root, QWidget *parent)
    : QWidget(parent)
    , m_root(root)
{
    setObjectName(QStringLiteral("relationTree"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    rebuild();
}

QWidget *RelationTreeView::lineOf(const RelationNode *node) const
{
    return m_lineOf.value(node);
}

void RelationTreeView::sync()
{
    for (auto it = m_lineOf.cbegin(); it != m_lineOf.cend(); ++it) {
        if (!it.value())
            continue;
        if (auto *check = it.value()->findChild<QCheckBox *>(QStringLiteral("treeCheck"))) {
            const QSignalBlocker blocker(check);
            check->setChecked(it.key()->selected);
        }
        if (auto *control = it.value()->findChild<SortControl *>())
            control->sync();
    }
}

void RelationTreeView::rebuild()
{
    // The old lines go once the chevron that asked for this is done with its click.
    if (m_lines) {
        m_lines->hide();
        m_lines->deleteLater();
    }
    m_lineOf.clear();
    m_lines = new QWidget(this);
    auto *column = new QVBoxLayout(m_lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_layout->addWidget(m_lines);
    buildTreeWidgets(m_root, 0);
}

void RelationTreeView::buildTreeWidgets(RelationNode *node, int depth)
{
    auto *column = static_cast<QVBoxLayout *>(m_lines->layout());
    if (node == m_root) {
        auto *line = new QWidget(m_lines);
        line->setObjectName(QStringLiteral("treeTopLine"));
        line->setMinimumHeight(kLineHeight);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto *label = labelWithWeight(node->label, QFont::Bold, line);
        label->setObjectName(QStringLiteral("treeLabel"));
        row->addWidget(label, 1);
        row->addWidget(sortControl(node, line));
        column->addWidget(line);
        m_lineOf.insert(node, line);
        for (const auto &child : node->children)
            buildTreeWidgets(child.get(), 0);
        return;
    }
    column->addWidget(nodeLine(node, depth));
    if (node->expanded) {
        for (const auto &child : node->children)
            buildTreeWidgets(child.get(), depth + 1);
    }
}

QWidget *RelationTreeView::nodeLine(RelationNode *node, int depth)
{
    auto *line = new QWidget(m_lines);
    line->setObjectName(QStringLiteral("treeLine"));
    line->setMinimumHeight(kLineHeight);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(kIndent * depth, 0, 0, 0);
    row->setSpacing(0);

    auto *slot = new QWidget(line);
    slot->setFixedWidth(kChevronSlot);
    if (!node->children.empty()) {
        auto *chevron = new QToolButton(slot);
        chevron->setObjectName(QStringLiteral("treeChevron"));
        chevron->setAutoRaise(true);
        chevron->setIcon(QIcon(lineIcon(node->expanded ? line_icons::chevronDown : line_icons::chevronRight,
                                        palette().color(QPalette::ButtonText), 18)));
        chevron->setToolTip(node->expanded ? tr2(QStringLiteral("Collapse"), QStringLiteral("Replier"))
                                           : tr2(QStringLiteral("Expand"), QStringLiteral("Déplier")));
        chevron->setGeometry(0, (kLineHeight - 28) / 2, 28, 28);
        connect(chevron, &QToolButton::clicked, this, [this, node] {
            node->expanded = !node->expanded;
            rebuild();
            Q_EMIT changed();
        });
    }
    slot->setMinimumHeight(kLineHeight);
    row->addWidget(slot);

    auto *check = new QCheckBox(line);
    check->setObjectName(QStringLiteral("treeCheck"));
    check->setChecked(node->selected);
    connect(check, &QCheckBox::toggled, this, [this, node](bool checked) {
        setSelected(*node, checked);
        sync();
        Q_EMIT changed();
    });
    row->addWidget(check);
    row->addSpacing(4);

    auto *label = labelWithWeight(node->label, QFont::Medium, line);
    label->setObjectName(QStringLiteral("treeLabel"));
    row->addWidget(label);
    auto *relation = hintLabel(QStringLiteral("  \u00B7  ") + (node->relation ? node->relation->label : QString()),
                               false, line);
    relation->setObjectName(QStringLiteral("treeRelation"));
    row->addWidget(relation);
    if (node->alreadyListed) {
        auto *listed = hintLabel(
            QStringLiteral("  ") + tr2(QStringLiteral("(already listed above)"), QStringLiteral("(déjà listé ci-dessus)")),
            true, line);
        listed->setObjectName(QStringLiteral("treeAlreadyListed"));
        row->addWidget(listed);
    }
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(sortControl(node, line));
    m_lineOf.insert(node, line);
    return line;
}

SortControl *RelationTreeView::sortControl(RelationNode *node, QWidget *parent)
{
    auto *control = new SortControl(node, parent);
    connect(control, &SortControl::changed, this, &RelationTreeView::changed);
    return control;
}

} // namespace tabulon
