/*
 * Edits an ordered selection of column names, kept in m_chosen and drawn as draggable cards with a
 * combo box for the columns left over. Adding, removing and moving each change m_chosen first and
 * then call changed(), which redraws everything from it and reports the new selection. The widgets
 * hold no order of their own, so a new kind of edit should take the same path.
 */
#include "widgets/columns_editor.h"

#include "ui_kit/elided_label.h"
#include "ui_kit/theme_styles.h"
#include "widgets/card_list.h"
#include "l10n/app_localizations.h"
#include "ui_kit/theme.h"
#include "ui_kit/wheel_guard.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// The keys that would pick a column straight from the closed list (the arrows) or reach the
// dialog's default button (Return) open the list instead: there Return picks, and nothing is added
// or saved by a key meant for something else.
class PickFromTheList : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QComboBox *>(watched);
        if (!box || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // With every column chosen there is nothing to open, yet the key is still consumed, so
            // Return does not travel on to the dialog.
            if (box->count() > 0)
                box->showPopup();
            event->accept();
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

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

    CardList::Arguments list;
    list.name = QStringLiteral("columnsEditor");
    list.emptyText = tr2("No columns selected", "Aucune colonne sélectionnée");
    list.minHeight = m_arguments.minHeight;
    list.maxHeight = m_arguments.maxHeight;
    list.onMove = [this](int from, int slot) { _reorderColumn(from, slot); };
    m_list = new CardList(std::move(list), this);
    layout->addWidget(m_list);

    auto *addCaption = new QLabel(tr2("Add column", "Ajouter une colonne"), this);
    layout->addWidget(addCaption);
    m_add = new QComboBox(this);
    m_add->setObjectName(QStringLiteral("addColumnCombo"));
    m_add->setPlaceholderText(tr2("Select a column to add", "Sélectionnez une colonne à ajouter"));
    addCaption->setBuddy(m_add);
    // activated comes only from a user's choice, so the clear() and setCurrentIndex() calls in
    // rebuild() add no column. The name travels as item data because the visible text is a label.
    connect(m_add, &QComboBox::activated, this, [this](int index) { _addColumn(m_add->itemData(index).toString()); });
    // Each choice adds a column at once: only a click or a key in its open list picks one.
    refuseWheel(m_add);
    // Parented to the combo box, so the filter is deleted together with it.
    m_add->installEventFilter(new PickFromTheList(m_add));
    layout->addWidget(m_add);

    m_required = new QLabel(tr2("Please select at least one column", "Veuillez sélectionner au moins une colonne"), this);
    m_required->setObjectName(QStringLiteral("columnsEditorRequired"));
    setTextStyle(m_required, labelStyles::fieldError);
    layout->addWidget(m_required);

    rebuild();
}

void ColumnsEditor::_addColumn(const QString &name)
{
    // Keeps the names unique, which removal by name relies on.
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
    // The slot counts positions with the moved card still in place, so taking the card out shifts
    // later slots down by one. With A B C D, moving A (0) to slot 3 inserts at 2 and gives B C A
    // D; moving D (3) to slot 1 needs no shift and gives A D B C.
    if (oldIndex < newIndex)
        --newIndex;
    const QString name = m_chosen.takeAt(oldIndex);
    m_chosen.insert(newIndex, name);
    changed();
}

QString ColumnsEditor::_getColumnLabel(const QString &name) const
{
    // A chosen name that is not among the available columns is shown as it stands, so its card can
    // still be read and removed.
    const auto found = m_arguments.availableColumns.find(name);
    return found == m_arguments.availableColumns.end() ? name : found->second;
}

QStringList ColumnsEditor::_getUnselectedColumns() const
{
    QStringList result;
    // Follows the order of availableColumns, not the order in which columns were removed.
    for (const auto &[name, label] : m_arguments.availableColumns)
        if (!m_chosen.contains(name))
            result.append(name);
    return result;
}

void ColumnsEditor::changed()
{
    // The widgets match the selection before the callback runs. The constructor calls rebuild()
    // directly, so the initial selection is not reported as a change.
    rebuild();
    if (m_arguments.onChanged)
        m_arguments.onChanged(m_chosen);
}

void ColumnsEditor::rebuild()
{
    QList<QWidget *> cards;
    QList<QWidget *> handles;
    for (int index = 0; index < m_chosen.size(); ++index) {
        const QString &name = m_chosen[index];
        auto *card = new QFrame(m_list->cardsWidget());
        card->setObjectName(QStringLiteral("columnCard"));
        card->setProperty("columnName", name);
        setLook(card, Look::SmallCard);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(4, 2, 2, 2);
        row->setSpacing(6);
        auto *handle = new QLabel(QStringLiteral("\u2630"), card);
        handle->setObjectName(QStringLiteral("columnCardHandle"));
        row->addWidget(handle);
        auto *label = new ElidedLabel(_getColumnLabel(name), card);
        label->setObjectName(QStringLiteral("columnCardLabel"));
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("columnCardRemove"));
        remove->setText(QStringLiteral("\u2715"));
        remove->setAutoRaise(true);
        remove->setToolTip(tr2("Remove", "Retirer"));
        // The name is captured by copy, because the reference points into m_chosen, which the
        // removal alters. The click also replaces the very card that holds this button; setCards()
        // defers the deletion, so the button outlives its own signal.
        connect(remove, &QToolButton::clicked, this, [this, name] { _removeColumn(name); });
        row->addWidget(remove);
        cards.append(card);
        handles.append(handle);
    }
    // Both lists are in the order of m_chosen, so the index a drag reports is also the index
    // _reorderColumn() takes from it.
    m_list->setCards(cards, handles);
    m_required->setVisible(m_chosen.isEmpty() && m_arguments.requireAtLeastOne);

    // Never shows a picked value: a pick adds the column and the list starts empty again.
    m_add->clear();
    for (const QString &name : _getUnselectedColumns())
        m_add->addItem(_getColumnLabel(name), name);
    // No current item, so the placeholder text shows until the next pick.
    m_add->setCurrentIndex(-1);
}

} // namespace tabulon
