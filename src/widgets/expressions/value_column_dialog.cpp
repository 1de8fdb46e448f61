/*
 * Lets the user build a path from one sheet across reference columns to others, with one drop-down
 * per step, and turns it into expression text. The steps in m_steps are the state; the blocks of
 * widgets are made anew from them after a choice. An entry carries its meaning as a string such as
 * "incoming:sheet:column", which buildBlock writes and choose takes apart. choose cuts the steps
 * after the changed one, adds the next if a relation was picked, rebuilds and scrolls down.
 * expressionOf reads the resulting steps.
 */
#include "widgets/expressions/value_column_dialog.h"

#include "widgets/expressions/expression_style.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/theme.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// QStandardItem::setData without a role writes to Qt::UserRole + 1, which is kSecondLineRole here,
// so the calls below name their role.
constexpr int kValueRole = Qt::UserRole;
constexpr int kSecondLineRole = Qt::UserRole + 1;
constexpr int kHeaderRole = Qt::UserRole + 2;

// Stored as a step's direction and also used as the first part of an entry's value, so buildBlock,
// choose and expressionOf all depend on the same spelling.
const QLatin1String kIncoming("incoming");
const QLatin1String kOutgoing("outgoing");

// Sheet "Clients" and key "payer" give "Clients['payer']" when the key is needed, and plain
// "Clients" when it is not, whatever the key holds.
QString keyed(const QString &sheet, const QString &key, bool needed)
{
    return needed ? sheet + QStringLiteral("['") + key + QStringLiteral("']") : sheet;
}

// The entries' text over their second line, indented; headers in bold.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The heights fit what paint draws: one line for a header, two for an entry. Of an entry's 44
    // pixels, 4 at the top and 4 at the bottom are margin, which leaves 36, or 18 for each line.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(option.rect.width(), index.data(kHeaderRole).toBool() ? 28 : 44);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        QFont font = option.font;
        if (index.data(kHeaderRole).toBool()) {
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(option.rect.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
            painter->fillRect(option.rect, QColor(0, 0, 0, 20));
        const QRect text = option.rect.adjusted(16, 4, -8, -4);
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
                          Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(small);
        painter->setPen(QColor::fromRgba(material::hintBlack));
        painter->drawText(QRect(text.left(), text.top() + text.height() / 2, text.width(), text.height() / 2),
                          Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(small).elidedText(index.data(kSecondLineRole).toString(), Qt::ElideRight,
                                                         text.width()));
        painter->restore();
    }
};

// A drop-down whose closed face shows the chosen entry's text over its second line.
class TwoLineComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const bool chosen = currentIndex() >= 0;
        const QString text = chosen ? currentText() : placeholderText();
        const QString second = chosen ? currentData(kSecondLineRole).toString() : QString();
        // Cleared so that the style paints the frame and arrow without a text; the lines are drawn
        // by hand below, inside the edit field the style reports.
        option.currentText.clear();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        const QRect area = field.adjusted(4, 2, -4, -2);
        QFont font = this->font();
        painter.setFont(font);
        painter.setPen(chosen ? palette().color(QPalette::Text) : QColor::fromRgba(material::hintBlack));
        // A single line, such as the placeholder, gets the full height and is centred in it.
        const int half = second.isEmpty() ? area.height() : area.height() / 2;
        painter.drawText(QRect(area.left(), area.top(), area.width(), half), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
        if (!second.isEmpty()) {
            QFont small = font;
            small.setPointSizeF(font.pointSizeF() * 0.85);
            painter.setFont(small);
            painter.setPen(QColor::fromRgba(material::hintBlack));
            painter.drawText(QRect(area.left(), area.top() + half, area.width(), area.height() - half),
                             Qt::AlignVCenter | Qt::AlignLeft,
                             QFontMetrics(small).elidedText(second, Qt::ElideRight, area.width()));
        }
    }
};

// A heading row of the list. Without item flags it is neither enabled nor selectable, so the user
// cannot pick it; choose also refuses its "_header_" value.
QStandardItem *header(const QString &text, const QString &value)
{
    auto *item = new QStandardItem(text);
    item->setData(value, kValueRole);
    item->setData(true, kHeaderRole);
    item->setFlags(Qt::NoItemFlags);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    return item;
}

QStandardItem *entry(const QString &text, const QString &secondLine, const QString &value)
{
    auto *item = new QStandardItem(text);
    item->setData(value, kValueRole);
    item->setData(secondLine, kSecondLineRole);
    item->setToolTip(secondLine);
    return item;
}

// By their text as the user reads it, then by the line under it.
bool byLabel(const QStandardItem *a, const QStandardItem *b)
{
    const int text = QString::localeAwareCompare(a->text(), b->text());
    if (text != 0)
        return text < 0;
    // Equal labels, as with two sheets labelled alike, are ordered by the name or path under them,
    // so their order does not depend on the metadata's.
    return a->data(kSecondLineRole).toString() < b->data(kSecondLineRole).toString();
}

// A relation's entry: the label of the sheet it leads to and, when more than one reference column
// links the two sheets, the label of the column followed (a column of `columnSheet`).
QString linkLabel(const SheetRelations &relations, const QString &sheet, const QString &columnSheet,
                  const QString &column, bool needed)
{
    const QString label = relations.sheetLabel(sheet);
    if (!needed)
        return label;
    const auto &columns = relations.columnsOf(columnSheet);
    const auto found = columns.find(column);
    // A column without a label is shown by its name. Sheet label "Clients" and column label
    // "Payer" read "Clients (Payer)".
    const QString columnLabel = found == columns.end() || found->second.isEmpty() ? column : found->second;
    return label + QStringLiteral(" (") + columnLabel + QLatin1Char(')');
}

} // namespace

ValueColumnDialog::ValueColumnDialog(std::shared_ptr<const SheetRelations> relations, QString sheetName,
                                     QWidget *parent)
    : QDialog(parent), m_relations(std::move(relations))
{
    setObjectName(QStringLiteral("valueColumnDialog"));
    setWindowTitle(tr2(QStringLiteral("Column"), QStringLiteral("Colonne")));
    // The first step is the sheet the path starts from and has no link. choose removes only steps
    // after the one changed, so the list is never empty, and rebuild relies on that when it calls
    // front().
    m_steps.append({std::move(sheetName), std::nullopt, std::nullopt, std::nullopt});
    auto *layout = new QVBoxLayout(this);
    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("valueColumnSteps"));
    m_area->setFixedHeight(300);
    m_area->setMinimumWidth(360);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_area);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), this);
    cancel->setObjectName(QStringLiteral("valueColumnCancel"));
    // QDialog lets auto-default buttons answer the Enter key. With this off on both buttons, Enter
    // in a drop-down neither cancels nor inserts.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_insert = new QPushButton(tr2(QStringLiteral("Insert"), QStringLiteral("Insérer")), this);
    m_insert->setObjectName(QStringLiteral("valueColumnInsert"));
    m_insert->setAutoDefault(false);
    connect(m_insert, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_insert);
    layout->addLayout(buttons);
    // Comes last, as it fills m_area and sets the enabled state of m_insert.
    rebuild();
}

QString ValueColumnDialog::expression() const
{
    return expressionOf(m_steps, *m_relations);
}

QString ValueColumnDialog::expressionOf(const QList<ColumnStep> &steps, const SheetRelations &relations)
{
    if (steps.isEmpty())
        return {};
    // A lone step is a column of the starting sheet, written bare; with none chosen the text is
    // empty.
    if (steps.size() == 1)
        return steps.front().column.value_or(QString());
    QString result;
    // Starts at 1, since the path leaves out the starting sheet. Steps "Orders" (column "payer")
    // and "Clients" (outgoing, column "name") give "#Clients.name", or "#Clients['payer'].name" if
    // another column links the two sheets as well.
    for (int i = 1; i < steps.size(); ++i) {
        const ColumnStep &step = steps[i];
        const ColumnStep &previous = steps[i - 1];
        // The linking column is kept on the step itself for an incoming relation, where it belongs
        // to the new sheet, and on the previous step for an outgoing one, where it belongs to the
        // sheet being left.
        std::optional<QString> key;
        if (step.direction == kIncoming && step.linkColumn)
            key = step.linkColumn;
        else if (step.direction == kOutgoing)
            key = previous.column;
        const bool needed = key && relations.relationNeedsKey(previous.sheet, step.sheet);
        result += QLatin1Char('#') + keyed(step.sheet, key.value_or(QString()), needed);
        // In an earlier step a column is the link to the next sheet and is handled there as the
        // key, so only the final step's column is written after a dot.
        const bool last = i + 1 == steps.size() || steps[i + 1].sheet.isEmpty();
        if (step.column && last)
            result += QLatin1Char('.') + *step.column;
    }
    return result;
}

void ValueColumnDialog::rebuild()
{
    // The drop-down that asked for this rebuild is still delivering its signal: the old blocks
    // go later.
    if (QWidget *old = m_area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // Has no parent until setWidget hands it to the scroll area. Its layout is filled before that,
    // as QScrollArea expects.
    m_blocks = new QWidget;
    auto *layout = new QVBoxLayout(m_blocks);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(0);
    for (int i = 0; i < m_steps.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(m_blocks);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setFixedHeight(24);
            setLook(line, Look::FaintRuleLine);
            layout->addWidget(line);
        }
        layout->addWidget(buildBlock(i));
    }
    layout->addStretch(1);
    m_area->setWidget(m_blocks);
    // A second step is enough by itself, because a path may end on a sheet, as in "#Clients". With
    // one step a column must be chosen, or the expression would be empty.
    m_insert->setEnabled(m_steps.size() > 1 || m_steps.front().column.has_value());
}

QWidget *ValueColumnDialog::buildBlock(int index)
{
    const ColumnStep &step = m_steps[index];
    const SheetRelations &relations = *m_relations;
    auto *block = new QWidget(m_blocks);
    block->setObjectName(QStringLiteral("valueColumnStep_%1").arg(index));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (index > 0) {
        auto *caption = new QLabel(relations.sheetLabel(step.sheet) + QLatin1Char(':'), block);
        caption->setObjectName(QStringLiteral("valueColumnCaption"));
        QFont font = caption->font();
        font.setWeight(QFont::Medium);
        caption->setFont(font);
        layout->addWidget(caption);
        layout->addSpacing(8);
    }

    // Labels first, as the user knows sheets and columns, in their order; the path or key under each.
    auto *model = new QStandardItemModel(block);
    // Collected outside the model so that incoming and outgoing relations can be sorted together.
    // The items have no owner until appendRow takes them, so none may be dropped on the way.
    QList<QStandardItem *> links;
    for (const auto &[sheet, columns] : relations.sheetsReferencing(step.sheet)) {
        const bool needed = relations.relationNeedsKey(step.sheet, sheet);
        for (const QString &column : columns)
            links.append(entry(linkLabel(relations, sheet, sheet, column, needed),
                               QStringLiteral("# ") + keyed(sheet, column, needed),
                               kIncoming + QLatin1Char(':') + sheet + QLatin1Char(':') + column));
    }
    for (const auto &[column, target] : relations.outgoingReferences(step.sheet)) {
        // A column may reference a sheet the metadata lacks, and following it would open a step
        // without columns. The loop above needs no such check, as its sheets come from the
        // metadata itself.
        if (!relations.hasSheet(target))
            continue;
        const bool needed = relations.relationNeedsKey(step.sheet, target);
        links.append(entry(linkLabel(relations, target, step.sheet, column, needed),
                           QStringLiteral("# ") + keyed(target, column, needed),
                           kOutgoing + QLatin1Char(':') + column + QLatin1Char(':') + target));
    }
    if (!links.isEmpty()) {
        std::stable_sort(links.begin(), links.end(), byLabel);
        model->appendRow(header(tr2(QStringLiteral("sheets"), QStringLiteral("Feuilles")),
                                QStringLiteral("_header_sheets")));
        for (QStandardItem *item : std::as_const(links))
            model->appendRow(item);
    }
    const auto &columns = relations.columnsOf(step.sheet);
    if (!columns.empty()) {
        model->appendRow(header(tr2(QStringLiteral("Columns"), QStringLiteral("Colonnes")),
                                QStringLiteral("_header_columns")));
        QList<QStandardItem *> items;
        // The stored name goes into the value and from there into the expression; the label serves
        // only for reading and sorting.
        for (const auto &[name, label] : columns)
            items.append(entry(label.isEmpty() ? name : label, name, QStringLiteral("column:") + name));
        std::stable_sort(items.begin(), items.end(), byLabel);
        for (QStandardItem *item : std::as_const(items))
            model->appendRow(item);
    }

    auto *combo = new TwoLineComboBox(block);
    combo->setObjectName(QStringLiteral("valueColumnChoice"));
    combo->setPlaceholderText(tr2(QStringLiteral("Choose sheet/column"), QStringLiteral("Choisir feuille/colonne")));
    combo->setToolTip(combo->placeholderText());
    combo->setModel(model);
    combo->setItemDelegate(new EntryDelegate(combo));
    combo->setFixedHeight(40);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    // The value of the earlier choice, composed exactly as for the entries above so that its row
    // can be found again. A following step tells which relation was picked: an incoming one holds
    // the link column itself, while for an outgoing one the link is this step's column. Without a
    // following step the choice is a plain column or nothing.
    QString chosen;
    if (index + 1 < m_steps.size()) {
        const ColumnStep &next = m_steps[index + 1];
        if (next.direction == kIncoming)
            chosen = kIncoming + QLatin1Char(':') + next.sheet + QLatin1Char(':') + next.linkColumn.value_or(QString());
        else
            chosen = kOutgoing + QLatin1Char(':') + step.column.value_or(QString()) + QLatin1Char(':') + next.sheet;
    } else if (step.column) {
        chosen = QStringLiteral("column:") + *step.column;
    }
    // With -1 nothing is selected and the closed face shows the placeholder.
    combo->setCurrentIndex(chosen.isEmpty() ? -1 : combo->findData(chosen, kValueRole));
    // activated is sent for the user's choice and not by setCurrentIndex, so building the blocks
    // cannot set off choose. It is also sent when the current entry is picked again; for a
    // relation this drops the later steps and starts the next one afresh.
    connect(combo, &QComboBox::activated, this, [this, index, combo](int row) {
        if (row >= 0)
            choose(index, combo->itemData(row, kValueRole).toString());
    });
    layout->addWidget(combo);
    return block;
}

void ValueColumnDialog::choose(int index, const QString &value)
{
    if (value.isEmpty() || value.startsWith(QLatin1String("_header_")) || index >= m_steps.size())
        return;
    const QString kind = value.section(QLatin1Char(':'), 0, 0);
    const QString first = value.section(QLatin1Char(':'), 1, 1);
    const QString rest = value.section(QLatin1Char(':'), 2);
    // Each branch writes through this reference before it cuts or extends the list. erase and
    // append may move the steps, so the reference must not be used after them.
    ColumnStep &step = m_steps[index];
    if (kind == QLatin1String("column")) {
        // Takes everything after the first colon, so a column named "a:b" comes through whole from
        // "column:a:b".
        step.column = value.section(QLatin1Char(':'), 1);
        m_steps.erase(m_steps.begin() + index + 1, m_steps.end());
    } else if (kind == kIncoming) {
        // The link is a column of the other sheet, so a column left here by an earlier choice has
        // to go; the link column is stored on the new step instead.
        step.column.reset();
        m_steps.erase(m_steps.begin() + index + 1, m_steps.end());
        m_steps.append({first, QString(kIncoming), rest.isEmpty() ? std::nullopt : std::optional<QString>(rest),
                        std::nullopt});
    } else if (kind == kOutgoing) {
        // The link is this step's own column: "outgoing:payer:Clients" gives "payer" here and
        // "Clients" as the sheet of the new step.
        step.column = first;
        m_steps.erase(m_steps.begin() + index + 1, m_steps.end());
        m_steps.append({rest, QString(kOutgoing), std::nullopt, std::nullopt});
    } else {
        return;
    }
    rebuild();
    // After the new blocks are laid out.
    QTimer::singleShot(0, this, &ValueColumnDialog::scrollToEnd);
}

void ValueColumnDialog::scrollToEnd()
{
    QScrollBar *bar = m_area->verticalScrollBar();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(int(TimeFactor::scale(std::chrono::milliseconds(300)).count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The maximum is read at this moment, so the method must run once the new blocks have changed
    // the bar's range. No start value is given, so the animation leaves from the bar's current
    // position.
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tabulon
