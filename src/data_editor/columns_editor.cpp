/*
 * Edits an ordered list of column names, shown as cards that can be dragged or removed, with a
 * drop-down that adds the ones not chosen yet. m_chosen is the single state: adding, removing and
 * moving change it and then call changed(), which redraws the widgets from it and reports the list
 * to the owner. Names identify the columns throughout; labels are looked up for display.
 */
#include "data_editor/columns_editor.h"

#include "data_editor/card_drag.h"
#include "l10n/app_localizations.h"
#include "utils/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// Decodes both texts as UTF-8, which the accented French ones need.
QString t(const char *english, const char *french)
{
    return tr2(QString::fromUtf8(english), QString::fromUtf8(french));
}

} // namespace

// m_chosen is read from m_arguments, since the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_arguments has to be declared before
// m_chosen.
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
    // The selector by object name keeps the border on the box; without it the cards inside would
    // get one too.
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

    // The drag helper has to exist before rebuild(), which gives it the handle of each card. It
    // asks for the count through a function because the list changes after this point.
    CardDrag::Arguments drag;
    drag.box = m_box;
    drag.cards = m_cardsLayout;
    drag.count = [this] { return int(m_chosen.size()); };
    drag.dropLineName = QStringLiteral("columnsEditorDropLine");
    drag.onMove = [this](int from, int slot) { _reorderColumn(from, slot); };
    m_drag = new CardDrag(std::move(drag), this);

    auto *addCaption = new QLabel(t("Add column", "Ajouter une colonne"), this);
    layout->addWidget(addCaption);
    m_add = new QComboBox(this);
    m_add->setObjectName(QStringLiteral("addColumnCombo"));
    m_add->setPlaceholderText(t("Select a column to add", "Sélectionnez une colonne à ajouter"));
    addCaption->setBuddy(m_add);
    // activated is emitted for the user's picks, not for changes made in code, so refilling the
    // list in rebuild() adds no column. The item's data holds the name, its text the label.
    connect(m_add, &QComboBox::activated, this, [this](int index) { _addColumn(m_add->itemData(index).toString()); });
    layout->addWidget(m_add);

    m_required = new QLabel(t("Please select at least one column", "Veuillez sélectionner au moins une colonne"), this);
    m_required->setObjectName(QStringLiteral("columnsEditorRequired"));
    m_required->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    layout->addWidget(m_required);

    // Calls rebuild() and not changed(): the first drawing is not reported to the owner.
    rebuild();
}

// A name already in the list is ignored without a report, so adding never makes a duplicate.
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

// `newIndex` is a gap counted while the card is still in its place. In A B C D, moving 0 to gap 3
// becomes index 2 once A is taken out, which gives B C A D; moving 3 to gap 1 needs no correction
// and gives A D B C. `oldIndex` must be a valid position.
void ColumnsEditor::_reorderColumn(int oldIndex, int newIndex)
{
    if (oldIndex < newIndex)
        --newIndex;
    const QString name = m_chosen.takeAt(oldIndex);
    m_chosen.insert(newIndex, name);
    changed();
}

// A chosen column that is not among the available ones shows its name, so it still has a card and
// can be removed.
QString ColumnsEditor::_getColumnLabel(const QString &name) const
{
    const auto found = m_arguments.availableColumns.find(name);
    return found == m_arguments.availableColumns.end() ? name : found->second;
}

// Follows the order of the available columns, so a removed column comes back at its usual place in
// the drop-down.
QStringList ColumnsEditor::_getUnselectedColumns() const
{
    QStringList result;
    for (const auto &[name, label] : m_arguments.availableColumns)
        if (!m_chosen.contains(name))
            result.append(name);
    return result;
}

// The widgets are redrawn first, so the owner's callback finds them matching the list it receives.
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
        // Taken out of the layout and of m_cards at once, the old cards neither shift the insert
        // positions below nor turn up in a further rebuild that comes before their deletion.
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
        // The handle keeps this index, which holds until the next change; that is one reason why
        // each change makes the cards anew.
        m_drag->addHandle(handle, index);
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
        // The lambda copies `name`, which here refers into m_chosen, the list that _removeColumn
        // changes.
        connect(remove, &QToolButton::clicked, this, [this, name] { _removeColumn(name); });
        row->addWidget(remove);
        m_cardsLayout->insertWidget(index, card);
    }
    m_empty->setVisible(m_chosen.isEmpty());
    // The last item is the closing stretch. At 0 it leaves the whole height to the centred empty
    // text; at 1 it pushes the cards up.
    m_cardsLayout->setStretch(m_cardsLayout->count() - 1, m_chosen.isEmpty() ? 0 : 1);
    m_required->setVisible(m_chosen.isEmpty() && m_arguments.requireAtLeastOne);

    // Never shows a picked value: a pick adds the column and the list starts empty again.
    m_add->clear();
    for (const QString &name : _getUnselectedColumns())
        m_add->addItem(_getColumnLabel(name), name);
    m_add->setCurrentIndex(-1);
}

} // namespace tabulon
