/*
 * Turns one line of a list's result into its card: first the keys and the done state, then the
 * swipe buttons in their order, by the user's rights and the result's columns.
 */
#include "views/layouts/list_row_card.h"

#include "store/front/list_datas.h"

namespace tabulon {

bool ListRowCard::isDone(const ListDatas &result, const FilteredLine &line)
{
    if (result.doneColumn.isEmpty())
        return false;
    const auto value = line.values.value(result.doneColumn);
    if (!value || value->text().isEmpty())
        return false;
    try {
        value->check();
    } catch (const std::exception &) {
        // An invalid date or number is not done: marking the row done writes a valid one.
        return false;
    }
    return true;
}

ListRowCard ListRowCard::of(const ListDatas &result, int index, bool canEdit, bool linkMode)
{
    const FilteredLine &line = result.lines.at(index);
    ListRowCard card;
    if (const auto key = line.values.text(result.primaryKey))
        card.keyValue = *key;
    // The index keeps rows without a key apart: row 3 gets "item_3", while keyValue stays empty.
    card.key = card.keyValue.isEmpty() ? QStringLiteral("item_") + QString::number(index) : card.keyValue;
    card.primaryKey = line.primaryKey;
    card.done = isDone(result, line);

    if (canEdit && !result.doneColumn.isEmpty())
        card.buttons.append({RowButton::Kind::done, -1});
    // Contact buttons need no edit right. A column holding only spaces still gets its button, with
    // hasValue false.
    for (int i = 0; i < result.actions.size(); ++i) {
        const auto text = line.values.text(result.actions.at(i).column);
        card.buttons.append(
            {RowButton::Kind::contact, i, result.actions.at(i).type, text && !text->trimmed().isEmpty()});
    }
    if (canEdit) {
        card.buttons.append({RowButton::Kind::edit});
        card.buttons.append({linkMode ? RowButton::Kind::unlink : RowButton::Kind::remove});
    }
    // Matches the buttons: on exactly when there is at least one.
    card.swipeOn = canEdit || !result.actions.isEmpty();
    return card;
}

} // namespace tabulon
