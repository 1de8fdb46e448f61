#pragma once

// The edit a views list made of the list it started from, applied to the list as another client
// has left it meanwhile. Views carry no identity: a view is known by its value, and a view edited
// in place by its place among the views neither side kept as they were.

#include "model/form_descriptor.h"

#include <QList>
#include <QStringList>

namespace tabulon {

struct ViewsMerge {
    // The list with both edits; meaningless when there are conflicts and mine did not win.
    QList<FormDescriptor> views;
    // The labels (as the start list has them) of the views that both edits changed or removed,
    // each in its own way, and "" once for a reordering made by both.
    QStringList conflicts;
};

// `base`: the list both edits started from; `mine`: this page's list; `theirs`: the list as it
// now stands. Where the two edits touch the same view differently, `mineWins` takes mine;
// otherwise they are listed in `conflicts`. Views the other client added stay after the view they
// followed; views this page added go after the view they follow in `mine`, past the other's
// additions there. The order is theirs unless this page moved views.
ViewsMerge mergeViewEdits(const QList<FormDescriptor> &base, const QList<FormDescriptor> &mine,
                          const QList<FormDescriptor> &theirs, bool mineWins);

} // namespace tabulon
