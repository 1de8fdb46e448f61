#include "data_editor/pdf/relation_tree_view.h"

#include "data_editor/pdf/relation_tree.h"
#include "l10n/app_localizations.h"
#include "utils/line_icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QResizeEvent>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kIndent = 20;
constexpr int kChevronSlot = 32;
constexpr int kLineHeight = 40;

QColor hintColorOfRelationTreeView()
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
    palette.setColor(QPalette::WindowText, hintColorOfRelationTreeView());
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
    // The drop-down's text size, given before it is made: set on the drop-down itself, it would
    // make the list of its popup at once for each of thousands of lines.
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    m_columns = new QComboBox(this);
    m_columns->setObjectName(QStringLiteral("sortColumn"));
    m_columns->setFixedWidth(150);
    m_columns->setFrame(false);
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
    const char *arrow = ascending ? line_icons::arrowUp : line_icons::arrowDown;
    // Greyed plainly while there is no column to sort by.
    QIcon icon(lineIcon(arrow, palette().color(QPalette::ButtonText), 18));
    icon.addPixmap(lineIcon(arrow, QColor(0xbd, 0xbd, 0xbd), 18),
                   QIcon::Disabled);
    m_direction->setIcon(icon);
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
    rebuild();
}

RelationTreeView::~RelationTreeView()
{
    // Hidden first, its lines are taken down without each one leaving the screen on its own.
    hide();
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
    for (const QPointer<QWidget> &line : m_lines) {
        if (line) {
            line->hide();
            line->deleteLater();
        }
    }
    m_lines.clear();
    m_lineOf.clear();
    m_widest = 0;
    m_rows.clear();
    m_next = 0;
    buildTreeWidgets(m_root, 0);
    buildBatch(++m_generation);
}

QSize RelationTreeView::sizeHint() const
{
    return {m_widest, int(m_rows.size()) * kLineHeight};
}

void RelationTreeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int lineWidth = std::max(width(), m_widest);
    for (size_t row = 0; row < m_lines.size(); ++row) {
        if (m_lines[row])
            m_lines[row]->setGeometry(0, int(row) * kLineHeight, lineWidth, kLineHeight);
    }
}

void RelationTreeView::buildTreeWidgets(RelationNode *node, int depth)
{
    m_rows.emplace_back(node, depth);
    // The top node's children stand at depth 0, each other node's one deeper while it is expanded.
    if (node != m_root && !node->expanded)
        return;
    const int childDepth = node == m_root ? 0 : depth + 1;
    for (const auto &child : node->children)
        buildTreeWidgets(child.get(), childDepth);
}

void RelationTreeView::buildBatch(int generation)
{
    if (generation != m_generation)
        return;
    const size_t end = std::min(m_rows.size(), m_next + size_t(kBatch));
    for (; m_next < end; ++m_next) {
        const auto [node, depth] = m_rows[m_next];
        QWidget *line = node == m_root ? topLine(node) : nodeLine(node, depth);
        m_widest = std::max(m_widest, line->minimumSizeHint().width());
        line->setGeometry(0, int(m_next) * kLineHeight, std::max(width(), m_widest), kLineHeight);
        line->show();
        m_lines.emplace_back(line);
    }
    updateGeometry();
    if (m_next < m_rows.size()) {
        // The window answers before the next batch.
        QTimer::singleShot(0, this, [this, generation] { buildBatch(generation); });
        return;
    }
    Q_EMIT built();
}

QWidget *RelationTreeView::topLine(RelationNode *node)
{
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("treeTopLine"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = labelWithWeight(node->label, QFont::Bold, line);
    label->setObjectName(QStringLiteral("treeLabel"));
    row->addWidget(label, 1);
    row->addWidget(sortControl(node, line));
    m_lineOf.insert(node, line);
    return line;
}

QWidget *RelationTreeView::nodeLine(RelationNode *node, int depth)
{
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("treeLine"));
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
    check->setAccessibleName(node->label);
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
