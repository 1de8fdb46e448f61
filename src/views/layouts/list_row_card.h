#pragma once

// What one row of a list page shows beside its cells, read from the list's result: the key that
// identifies its swipe state, whether it is done (a green accent), and the buttons that its swipe
// uncovers. Pure data: the list's row builder (MyCustomList::comp) makes it, the row delegate and
// the swipe controller draw and hit-test it. Screens library.

#include "model/action_descriptor.h"

#include <QList>
#include <QString>

namespace tabulon {

struct FilteredLine;
struct ListDatas;

// One round button of a row's swipe area.
struct RowButton {
    enum class Kind { done, contact, edit, remove, unlink };
    Kind kind = Kind::edit;
    // A contact button's action: its index among the result's actions; -1 for the others.
    int action = -1;
    // A contact button's kind of action (its icon).
    ActionType actionType = ActionType::phoneCall;
    // A contact button whose column is blank for the row is grey and does nothing; true for the
    // other buttons.
    bool hasValue = true;

    bool operator==(const RowButton &) const = default;
};

struct ListRowCard {
    // The row's text in the result's primary-key column, or "item_" and the row's index when it
    // has none there.
    QString key;
    // The row's value in the primary-key column (done, unlink and delete write with it); empty
    // when it has none.
    QString keyValue;
    // The line's primary key (opening the row and its contact actions use it).
    QString primaryKey;
    // The done column holds a non-empty value that passes its check.
    bool done = false;
    // In order: done, the contacts in the sheet's order, edit, delete or unlink; by rights.
    QList<RowButton> buttons;
    // The row swipes: the user may edit, or the sheet has actions.
    bool swipeOn = false;

    // The card of the row at `index` of `result` for a user with or without the edit right, on a
    // list that links rows (unlink instead of delete) or not. `index` must be a row of the result.
    static ListRowCard of(const ListDatas &result, int index, bool canEdit, bool linkMode);
    // The done state of a line (MyCustomList's done accent): the result has a done column, the
    // line's value there is not empty and passes UIValue::check.
    static bool isDone(const ListDatas &result, const FilteredLine &line);
};

} // namespace tabulon
