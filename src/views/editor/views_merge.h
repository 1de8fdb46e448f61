#pragma once

// The edit a views list made of the list it started from, applied to the list as another client
// has left it meanwhile. Views carry no identity: a view is known by its value. This page's list
// changed one view at a time, in place, so a view it no longer holds as it was pairs, in order,
// with a view it holds that the start list did not. Another client's list tells nothing of the
// kind: a removal and an addition there look like a change, so a view it no longer holds counts
// as removed and a view new there as added, and its additions are never dropped.

#include "model/form_descriptor.h"

#include <QList>
#include <QStringList>

namespace tabulon {

struct ViewsMerge {
    // The list with both edits; meaningless when there are conflicts and mine did not win.
    QList<FormDescriptor> views;
    // The labels (as the start list has them) of the views this page changed that the other
    // client no longer holds as they were (it changed or removed them), and "" once for a
    // reordering made by both.
    QStringList conflicts;
};

// `base`: the list both edits started from; `mine`: this page's list; `theirs`: the list as it
// now stands. Where this page changed a view the other client no longer holds as it was,
// `mineWins` takes mine (beside what the other client added); otherwise they are listed in
// `conflicts`. Views the other client added stay after the view they
// followed; views this page added go after the view they follow in `mine`, past the other's
// additions there. The order is theirs unless this page moved views.
ViewsMerge mergeViewEdits(const QList<FormDescriptor> &base, const QList<FormDescriptor> &mine,
                          const QList<FormDescriptor> &theirs, bool mineWins);

} // namespace tabulon
