#include "data_editor/columns_editor.h"

#include "l10n/app_localizations.h"
#include "utils/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QString t(const char *english, const char *french)
{
    return tr2(QString::fromUtf8(english), QString::fromUtf8(french));
}

const char *const kCardIndex = "cardIndex";

} // namespace

ColumnsEditor::ColumnsEditor(Arguments arguments, QWidget *parent)
    : QWidget(parent)
    , m_arguments(std::move(arguments))
    , m_chosen(m_arguments.chosenColumns)
{
    setObjectName(QStringLiteral("columnsEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_box = new QScrollArea(this);
    m_box->setObjectName(QStringLiteral("columnsEditorBox"));
    m_box->setWidgetResizable(true);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_box->setMinimumHeight(m_arguments.minHeight);
    m_box->setMaximumHeight(m_arguments.maxHeight);
    m_box->setStyleSheet(QStringLiteral("#columnsEditorBox { border: 1px solid #BDBDBD; border-radius: 8px;"
                                        " background: transparent; }"));
    m_cards = new QWidget();
    m_cards->setObjectName(QStringLiteral("columnsEditorCards"));
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(6, 6, 6, 6);
    m_cardsLayout->setSpacing(4);
    m_empty = new QLabel(t("No columns selected", "Aucune colonne sélectionnée"), m_cards);
    m_empty->setObjectName(QStringLiteral("columnsEditorEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #757575; font-style: italic;"));
    // The cards go before the empty text; the closing stretch keeps them at the top.
    m_cardsLayout->addWidget(m_empty, 1);
    m_cardsLayout->addStretch(1);
    m_box->setWidget(m_cards);
    layout->addWidget(m_box);

    m_dropLine = new QFrame(m_cards);
    m_dropLine->setObjectName(QStringLiteral("columnsEditorDropLine"));
    m_dropLine->setStyleSheet(QStringLiteral("background: #F57C00;"));
    m_dropLine->hide();

    auto *addCaption = new QLabel(t("Add column", "Ajouter une colonne"), this);
    layout->addWidget(addCaption);
    m_add = new QComboBox(this);
    m_add->setObjectName(QStringLiteral("addColumnCombo"));
    m_add->setPlaceholderText(t("Select a column to add", "Sélectionnez une colonne à ajouter"));
    addCaption->setBuddy(m_add);
    connect(m_add, &QComboBox::activated, this, [this](int index) { _addColumn(m_add->itemData(index).toString()); });
    layout->addWidget(m_add);

    m_required = new QLabel(t("Please select at least one column", "Veuillez sélectionner au moins une colonne"), this);
    m_required->setObjectName(QStringLiteral("columnsEditorRequired"));
    m_required->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    layout->addWidget(m_required);

    rebuild();
}

void ColumnsEditor::_addColumn(const QString &name)
{
    if (m_chosen.contains(name))
        return;
    m_chosen.append(name);
    changed();
}

void ColumnsEditor::_removeColumn(const QString &name)
{
    m_chosen.removeOne(name);
    changed();
}

void ColumnsEditor::_reorderColumn(int oldIndex, int newIndex)
{
    if (oldIndex < newIndex)
        --newIndex;
    const QString name = m_chosen.takeAt(oldIndex);
    m_chosen.insert(newIndex, name);
    changed();
}

QString ColumnsEditor::_getColumnLabel(const QString &name) const
{
    const auto found = m_arguments.availableColumns.find(name);
    return found == m_arguments.availableColumns.end() ? name : found->second;
}

QStringList ColumnsEditor::_getUnselectedColumns() const
{
    QStringList result;
    for (const auto &[name, label] : m_arguments.availableColumns)
        if (!m_chosen.contains(name))
            result.append(name);
    return result;
}

void ColumnsEditor::changed()
{
    rebuild();
    if (m_arguments.onChanged)
        m_arguments.onChanged(m_chosen);
}

void ColumnsEditor::rebuild()
{
    // The old cards may be handling the event that got here: they go once it is over.
    for (QWidget *card : m_cards->findChildren<QWidget *>(QStringLiteral("columnCard"), Qt::FindDirectChildrenOnly)) {
        m_cardsLayout->removeWidget(card);
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    for (int index = 0; index < m_chosen.size(); ++index) {
        const QString &name = m_chosen[index];
        auto *card = new QFrame(m_cards);
        card->setObjectName(QStringLiteral("columnCard"));
        card->setProperty("columnName", name);
        card->setStyleSheet(QStringLiteral("#columnCard { background: white; border: 1px solid #E0E0E0;"
                                           " border-radius: 4px; }"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(4, 2, 2, 2);
        row->setSpacing(6);
        auto *handle = new QLabel(QStringLiteral("\u2630"), card);
        handle->setObjectName(QStringLiteral("columnCardHandle"));
        handle->setCursor(Qt::OpenHandCursor);
        handle->setProperty(kCardIndex, index);
        handle->installEventFilter(this);
        row->addWidget(handle);
        auto *label = new ElidedLabel(_getColumnLabel(name), card);
        label->setObjectName(QStringLiteral("columnCardLabel"));
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("columnCardRemove"));
        remove->setText(QStringLiteral("\u2715"));
        remove->setAutoRaise(true);
        remove->setToolTip(t("Remove", "Retirer"));
        connect(remove, &QToolButton::clicked, this, [this, name] { _removeColumn(name); });
        row->addWidget(remove);
        m_cardsLayout->insertWidget(index, card);
    }
    m_empty->setVisible(m_chosen.isEmpty());
    m_cardsLayout->setStretch(m_cardsLayout->count() - 1, m_chosen.isEmpty() ? 0 : 1);
    m_required->setVisible(m_chosen.isEmpty() && m_arguments.requireAtLeastOne);

    // Never shows a picked value: a pick adds the column and the list starts empty again.
    m_add->clear();
    for (const QString &name : _getUnselectedColumns())
        m_add->addItem(_getColumnLabel(name), name);
    m_add->setCurrentIndex(-1);
}

int ColumnsEditor::slotAt(int y) const
{
    int slot = 0;
    for (int index = 0; index < m_chosen.size(); ++index) {
        const QWidget *card = m_cardsLayout->itemAt(index)->widget();
        if (card && y > card->geometry().center().y())
            slot = index + 1;
    }
    return slot;
}

void ColumnsEditor::showDropLine(int slot)
{
    const int count = int(m_chosen.size());
    int y = m_cardsLayout->contentsMargins().top() / 2;
    if (slot > 0 && slot <= count)
        y = m_cardsLayout->itemAt(slot - 1)->widget()->geometry().bottom() + m_cardsLayout->spacing() / 2;
    m_dropLine->setGeometry(4, y - 1, m_cards->width() - 8, 2);
    m_dropLine->show();
    m_dropLine->raise();
}

bool ColumnsEditor::eventFilter(QObject *watched, QEvent *event)
{
    auto *handle = qobject_cast<QWidget *>(watched);
    if (!handle || handle->objectName() != QLatin1String("columnCardHandle"))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_dragIndex = handle->property(kCardIndex).toInt();
            handle->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (m_dragIndex >= 0) {
            const QPoint at = handle->mapTo(m_cards, static_cast<QMouseEvent *>(event)->position().toPoint());
            m_box->ensureVisible(at.x(), at.y(), 0, 24);
            showDropLine(slotAt(at.y()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragIndex >= 0) {
            const QPoint at = handle->mapTo(m_cards, static_cast<QMouseEvent *>(event)->position().toPoint());
            const int from = std::exchange(m_dragIndex, -1);
            const int slot = slotAt(at.y());
            m_dropLine->hide();
            handle->setCursor(Qt::OpenHandCursor);
            // A drop next to its own place leaves the order as it is.
            if (slot != from && slot != from + 1)
                _reorderColumn(from, slot);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tabulon
