/*
 * Shows the relation tree as hand-placed lines of equal height and writes the user's choices
 * straight into the nodes. A rebuild flattens the expanded nodes into rows, works out the widest
 * line from text widths, and then makes widgets for the rows in view. Scrolling, moving, resizing
 * or showing the view or an ancestor runs that last step again, which makes missing lines and
 * drops distant ones. Rows and lines share one index, and a missing line is a null pointer, so
 * code that walks the lines has to test for it. Since the nodes hold the state, a line can be
 * dropped and made again without losing a choice.
 */
#include "data_editor/pdf/relation_tree_view.h"

#include "data_editor/pdf/relation_tree.h"
#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kIndent = 20;
constexpr int kChevronSlot = 32;
// A row's top is its index times this height; placing the lines, finding those in view and the
// size hint all rely on it.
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
    // This entry carries no data and stays at index 0, which both the handler below and sync()
    // read as "no sort column".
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

    // `activated` comes from the user's choice and not from setCurrentIndex, so showing a node's
    // settings does not write them back.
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
    // A stored column that the list does not hold gives -1, which is raised to 0: the box then
    // shows the original order, while the node keeps its setting.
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

QWidget *RelationTreeView::lineOf(const RelationNode *node)
{
    // A node beneath a collapsed one has no row, so it is missing from this map.
    const auto found = m_rowOf.constFind(node);
    if (found == m_rowOf.constEnd())
        return nullptr;
    const size_t row = *found;
    return m_lines[row] ? m_lines[row].data() : makeLine(row);
}

int RelationTreeView::lineCount() const
{
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [](const QPointer<QWidget> &line) { return !line.isNull(); }));
}

void RelationTreeView::sync()
{
    for (size_t row = 0; row < m_lines.size(); ++row) {
        QWidget *line = m_lines[row];
        if (!line)
            continue;
        // The top line has no tick box, so the search can come back empty.
        if (auto *check = line->findChild<QCheckBox *>(QStringLiteral("treeCheck"))) {
            // Unblocked, the box would report a toggle, and its handler would tick the whole
            // subtree again, call sync() from within sync() and emit `changed` for a change the
            // user did not make.
            const QSignalBlocker blocker(check);
            check->setChecked(m_rows[row].first->selected);
        }
        if (auto *control = line->findChild<SortControl *>())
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
    // The order matters from here on: the rows have to be collected before the lines are sized to
    // match them, and both have to stand before measuring, which already makes two lines and
    // stores them by row.
    m_lines.clear();
    m_rowOf.clear();
    m_widest = 0;
    m_rows.clear();
    m_measured = false;
    collectRows(m_root, 0);
    m_lines.resize(m_rows.size());
    for (size_t row = 0; row < m_rows.size(); ++row)
        m_rowOf.insert(m_rows[row].first, row);
    measureRows();
    showLinesInView();
    updateGeometry();
    // Told after the turn that made the view: its owner connects once it has it.
    const int generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            Q_EMIT built();
    });
}

QSize RelationTreeView::sizeHint() const
{
    return {m_widest, int(m_rows.size()) * kLineHeight};
}

// Walks the tree depth first, parent before children, so the row order is the order on screen. The
// top node's own `expanded` is ignored, as its line has no chevron to open it again. With the top
// node A, its child B and B's child C, the depths are 0, 0 and 1.
void RelationTreeView::collectRows(RelationNode *node, int depth)
{
    m_rows.emplace_back(node, depth);
    // The top node's children stand at depth 0, each other node's one deeper while it is expanded.
    if (node != m_root && !node->expanded)
        return;
    const int childDepth = node == m_root ? 0 : depth + 1;
    for (const auto &child : node->children)
        collectRows(child.get(), childDepth);
}

namespace {

// Used both for the label in a line and for measuring it; the separator and its spaces are part of
// the width, so the two must keep sharing this text.
QString relationText(const RelationNode &node)
{
    return QStringLiteral("  \u00B7  ") + (node.relation ? node.relation->label : QString());
}

QString alreadyListedText()
{
    return QStringLiteral("  ") + tr2(QStringLiteral("(already listed above)"), QStringLiteral("(déjà listé ci-dessus)"));
}

} // namespace

// Finds the widest line without making a widget for each row, which would cost too much in a large
// tree. Apart from its indent and its texts, a node's line has the same width in every row: the
// chevron slot, the drop-down and the spacings are fixed. That remainder is taken from one real
// line and added to the text widths of the others.
void RelationTreeView::measureRows()
{
    m_measured = true;
    if (m_rows.empty())
        return;
    // The top line and the first node's line are made: what a line needs besides its texts is
    // read from the latter, the texts' widths from the fonts of their labels.
    m_widest = makeLine(0)->minimumSizeHint().width();
    if (m_rows.size() < 2)
        return;
    // These fonts have to match those that labelWithWeight and hintLabel give the labels, or the
    // computed widths drift from the real ones.
    QFont labelFont = font();
    labelFont.setWeight(QFont::Medium);
    QFont hintFont = font();
    hintFont.setPixelSize(12);
    QFont listedFont = hintFont;
    listedFont.setItalic(true);
    const QFontMetrics labelMetrics(labelFont);
    const QFontMetrics hintMetrics(hintFont);
    const int listedWidth = QFontMetrics(listedFont).horizontalAdvance(alreadyListedText());
    // Labels repeat (a sheet under many branches): each text is measured once.
    QHash<QString, int> labelWidths;
    QHash<QString, int> relationWidths;
    const auto textsWidth = [&](const RelationNode &node) {
        auto label = labelWidths.constFind(node.label);
        if (label == labelWidths.constEnd())
            label = labelWidths.insert(node.label, labelMetrics.horizontalAdvance(node.label));
        const QString relation = relationText(node);
        auto relationWidth = relationWidths.constFind(relation);
        if (relationWidth == relationWidths.constEnd())
            relationWidth = relationWidths.insert(relation, hintMetrics.horizontalAdvance(relation));
        return *label + *relationWidth + (node.alreadyListed ? listedWidth : 0);
    };
    const auto [sample, sampleDepth] = m_rows[1];
    // If the sample line is 500 wide at depth 0 with 180 of text, the rest is 320; a row at depth
    // 2 with 240 of text then needs 40 + 320 + 240 = 600.
    const int rest = makeLine(1)->minimumSizeHint().width() - kIndent * sampleDepth - textsWidth(*sample);
    for (size_t row = 1; row < m_rows.size(); ++row) {
        const auto [node, depth] = m_rows[row];
        m_widest = std::max(m_widest, kIndent * depth + rest + textsWidth(*node));
    }
}

// Clips the view's rectangle by each ancestor up to the window, in the view's own coordinates.
// `origin` is where the ancestor's top left corner lies seen from the view: for a view at y -400
// in a viewport 300 high, it is 400, and the rows from y 400 to 699 remain.
QRect RelationTreeView::inViewRect() const
{
    QRect seen = rect();
    QPoint origin;
    const QWidget *widget = this;
    while (!widget->isWindow() && widget->parentWidget()) {
        origin -= widget->pos();
        widget = widget->parentWidget();
        seen &= QRect(origin, widget->size());
    }
    return seen;
}

void RelationTreeView::showLinesInView()
{
    size_t first = 0;
    size_t last = m_rows.size();
    // Up to the limit, the range stays at the whole tree and no line is let go.
    if (m_rows.size() > size_t(kAllLinesUpTo)) {
        const QRect seen = inViewRect();
        if (seen.isEmpty()) {
            // Nothing is in view: the empty range drops the lines made so far, except one that
            // holds the focus.
            last = 0;
        } else {
            // A screen above and below: a short scroll finds its lines made.
            first = size_t(std::max(0, (seen.top() - seen.height()) / kLineHeight));
            // With y 400 to 699 in view, the height is 300: first is (400 - 300) / 40 = 2 and last
            // is (699 + 300) / 40 + 1 = 25, so rows 2 to 24 have lines. `last` is exclusive and
            // capped at the number of rows.
            last = std::min(m_rows.size(), size_t(std::max(0, (seen.bottom() + seen.height()) / kLineHeight + 1)));
        }
        // The line with the keyboard focus is kept however far it has scrolled away; deleting it
        // would take the focus from the user.
        QWidget *focus = QApplication::focusWidget();
        for (size_t row = 0; row < m_lines.size(); ++row) {
            QWidget *line = m_lines[row];
            if (!line || (row >= first && row < last) || (focus && line->isAncestorOf(focus)))
                continue;
            // A line may be what is being clicked: it goes once the event is done with.
            line->hide();
            line->deleteLater();
            // Cleared at once rather than when the deletion happens, so that the row counts as
            // missing and can get a new line in the meantime.
            m_lines[row] = nullptr;
        }
    }
    for (size_t row = first; row < last; ++row) {
        if (!m_lines[row])
            makeLine(row);
    }
}

// Moves the event filter from the former chain of ancestors to the present one, the window
// included. The old ones are held by guarded pointers, since an ancestor may have been destroyed
// since.
void RelationTreeView::watchAncestors()
{
    for (const QPointer<QWidget> &watched : m_watched) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched.emplace_back(ancestor);
        if (ancestor->isWindow())
            break;
    }
}

bool RelationTreeView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        showLinesInView();
        break;
    default:
        break;
    }
    // The event is observed and not consumed: the ancestor still handles it.
    return QWidget::eventFilter(watched, event);
}

bool RelationTreeView::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        watchAncestors();
    return QWidget::event(event);
}

void RelationTreeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The chain is read again at each show, because a new parent further up sends this view no
    // ParentChange event.
    watchAncestors();
    showLinesInView();
}

void RelationTreeView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    showLinesInView();
}

void RelationTreeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The lines are in no layout, so they are stretched by hand. They are not made narrower than
    // the widest one, which keeps the sort controls aligned at the right.
    const int lineWidth = std::max(width(), m_widest);
    for (size_t row = 0; row < m_lines.size(); ++row) {
        if (m_lines[row])
            m_lines[row]->setGeometry(0, int(row) * kLineHeight, lineWidth, kLineHeight);
    }
    showLinesInView();
}

// Makes the widget of one row and stores it. The row's slot must be empty: a line already there
// would stay on screen beneath the new one, with nothing pointing to it.
QWidget *RelationTreeView::makeLine(size_t row)
{
    const auto [node, depth] = m_rows[row];
    QWidget *line = node == m_root ? topLine(node) : nodeLine(node, depth);
    // The real line has the last word over the computed width, should it need more.
    m_widest = std::max(m_widest, line->minimumSizeHint().width());
    line->setGeometry(0, int(row) * kLineHeight, std::max(width(), m_widest), kLineHeight);
    // A child added to a parent that is already visible stays hidden until it is shown.
    line->show();
    m_lines[row] = line;
    return line;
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
    return line;
}

QWidget *RelationTreeView::nodeLine(RelationNode *node, int depth)
{
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("treeLine"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(kIndent * depth, 0, 0, 0);
    row->setSpacing(0);

    // The slot is there even without a chevron, so that tick boxes at one depth line up and
    // measureRows can count on its width.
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
        // rebuild() comes before the signal, so a listener already finds the new rows. It also
        // retires this very chevron, but with a deferred deletion, so the handler can finish.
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
    // A tick goes down to the whole subtree in the nodes, and sync() then brings the boxes already
    // made into line with their signals blocked. One click thus emits `changed` once, however many
    // nodes it reaches.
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
    auto *relation = hintLabel(relationText(*node), false, line);
    relation->setObjectName(QStringLiteral("treeRelation"));
    row->addWidget(relation);
    if (node->alreadyListed) {
        auto *listed = hintLabel(alreadyListedText(), true, line);
        listed->setObjectName(QStringLiteral("treeAlreadyListed"));
        row->addWidget(listed);
    }
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(sortControl(node, line));
    return line;
}

SortControl *RelationTreeView::sortControl(RelationNode *node, QWidget *parent)
{
    auto *control = new SortControl(node, parent);
    connect(control, &SortControl::changed, this, &RelationTreeView::changed);
    return control;
}

} // namespace tabulon
