// This page's edit of a views list applied to the list as another client left it: a table of the
// edits a list editor makes (add, change, remove, move) against the other client's.

#include "views/editor/views_merge.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

// A view known by its label; its sort column tells two versions of one view apart.
FormDescriptor view(const char *label, const char *version = "")
{
    FormDescriptor made;
    made.sheet = QStringLiteral("Orders");
    made.label = QString::fromUtf8(label);
    made.sortColumn = QString::fromUtf8(version);
    return made;
}

QList<FormDescriptor> views(std::initializer_list<FormDescriptor> list)
{
    return QList<FormDescriptor>(list);
}

QStringList named(const QList<FormDescriptor> &list)
{
    QStringList names;
    for (const FormDescriptor &each : list)
        names.append(each.sortColumn.isEmpty() ? each.label : each.label + QLatin1Char('\'') + each.sortColumn);
    return names;
}

struct MergeCase {
    const char *name;
    QList<FormDescriptor> base;
    QList<FormDescriptor> mine;
    QList<FormDescriptor> theirs;
    // The merged list's views ("B'2": B in its version 2), or the conflicts' labels.
    QStringList merged;
    QStringList conflicts;
    // With mine taking the conflicts.
    QStringList mineWins;
};

} // namespace

TEST(ViewsMergeTest, ThisPagesEditLandsOnTheListAsItNowStands)
{
    const FormDescriptor a = view("A");
    const FormDescriptor b = view("B");
    const FormDescriptor c = view("C");
    const MergeCase cases[] = {
        {"nothing meanwhile", views({a, b}), views({a, b, view("Y")}), views({a, b}), {"A", "B", "Y"}, {}, {}},
        {"both added", views({a, b}), views({a, b, view("Y")}), views({a, b, view("X")}), {"A", "B", "X", "Y"}, {}, {}},
        {"mine changed, theirs added", views({a, b}), views({a, view("B", "1")}), views({a, b, view("X")}),
         {"A", "B'1", "X"}, {}, {}},
        {"mine removed, theirs added", views({a, b, c}), views({a, c}), views({a, b, c, view("X")}), {"A", "C", "X"}, {}, {}},
        {"mine added, theirs removed another", views({a, b}), views({a, b, view("Y")}), views({a}), {"A", "Y"}, {}, {}},
        {"mine added, theirs changed another", views({a, b}), views({a, b, view("Y")}), views({a, view("B", "2")}),
         {"A", "B'2", "Y"}, {}, {}},
        {"mine moved, theirs added", views({a, b, c}), views({c, a, b}), views({a, b, c, view("X")}), {"C", "X", "A", "B"},
         {}, {}},
        {"theirs moved, mine changed", views({a, b, c}), views({a, view("B", "1"), c}), views({c, a, b}),
         {"C", "A", "B'1"}, {}, {}},
        {"both changed one view the same way", views({a, b}), views({a, view("B", "1")}), views({a, view("B", "1")}),
         {"A", "B'1"}, {}, {}},
        {"both removed one view", views({a, b}), views({a}), views({a}), {"A"}, {}, {}},
        // Another client's change of B cannot be told from a removal of B and an addition: B'2
        // is kept beside this page's B'1.
        {"both changed one view", views({a, b}), views({a, view("B", "1")}), views({a, view("B", "2")}), {}, {"B"},
         {"A", "B'1", "B'2"}},
        {"mine changed what theirs removed", views({a, b}), views({a, view("B", "1")}), views({a}), {}, {"B"},
         {"A", "B'1"}},
        {"mine changed what theirs replaced by another", views({a, b, c}), views({a, view("B", "1"), c}),
         views({a, view("X"), c}), {}, {"B"}, {"A", "B'1", "X", "C"}},
        {"mine removed what theirs changed", views({a, b}), views({a}), views({a, view("B", "2")}), {"A", "B'2"}, {}, {}},
        {"mine removed what theirs replaced by another", views({a, b}), views({b}), views({view("X"), b}), {"X", "B"}, {},
         {}},
        {"theirs replaced one by another, mine added", views({a, b}), views({a, b, view("Y")}), views({a, view("X")}),
         {"A", "X", "Y"}, {}, {}},
        {"both moved", views({a, b, c}), views({c, a, b}), views({b, a, c}), {}, {""}, {"C", "A", "B"}},
    };
    for (const MergeCase &each : cases) {
        SCOPED_TRACE(each.name);
        const ViewsMerge merge = mergeViewEdits(each.base, each.mine, each.theirs, false);
        EXPECT_EQ(merge.conflicts, each.conflicts);
        if (each.conflicts.isEmpty()) {
            EXPECT_EQ(named(merge.views), each.merged);
            // Nothing to take over: mine winning changes nothing.
            EXPECT_EQ(named(mergeViewEdits(each.base, each.mine, each.theirs, true).views), each.merged);
        } else {
            const ViewsMerge forced = mergeViewEdits(each.base, each.mine, each.theirs, true);
            EXPECT_TRUE(forced.conflicts.isEmpty());
            EXPECT_EQ(named(forced.views), each.mineWins);
        }
    }
}
