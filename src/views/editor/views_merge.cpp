#include "views/editor/views_merge.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tabulon {

namespace {

// What an edit made of each view of the start list, and which views it added.
struct Diff {
    // The start view's place in the edited list; -1 when removed.
    std::vector<int> placeOf;
    std::vector<bool> changed;
    // The places of the views the edit added, in order.
    std::vector<int> added;
};

// `inPlace`: the views left on both sides are views edited in place, paired in order; else they
// are removals and additions.
Diff diffOf(const QList<FormDescriptor> &base, const QList<FormDescriptor> &edited, bool inPlace)
{
    Diff diff;
    diff.placeOf.assign(size_t(base.size()), -1);
    diff.changed.assign(size_t(base.size()), false);
    std::vector<bool> used(size_t(edited.size()), false);
    for (qsizetype i = 0; i < base.size(); ++i) {
        for (qsizetype j = 0; j < edited.size(); ++j) {
            if (!used[size_t(j)] && edited.at(j) == base.at(i)) {
                diff.placeOf[size_t(i)] = int(j);
                used[size_t(j)] = true;
                break;
            }
        }
    }
    // What is left on both sides pairs up in order: views edited in place.
    std::vector<int> leftBase;
    for (qsizetype i = 0; i < base.size(); ++i)
        if (diff.placeOf[size_t(i)] < 0)
            leftBase.push_back(int(i));
    std::vector<int> leftEdited;
    for (qsizetype j = 0; j < edited.size(); ++j)
        if (!used[size_t(j)])
            leftEdited.push_back(int(j));
    size_t paired = 0;
    for (; inPlace && paired < leftBase.size() && paired < leftEdited.size(); ++paired) {
        diff.placeOf[size_t(leftBase[paired])] = leftEdited[paired];
        diff.changed[size_t(leftBase[paired])] = true;
    }
    for (size_t k = paired; k < leftEdited.size(); ++k)
        diff.added.push_back(leftEdited[k]);
    return diff;
}

bool touched(const Diff &diff, size_t i)
{
    return diff.placeOf[i] < 0 || diff.changed[i];
}

// The start views kept by the edit are no longer in their start order.
bool reordered(const Diff &diff)
{
    int last = -1;
    for (const int place : diff.placeOf) {
        if (place < 0)
            continue;
        if (place < last)
            return true;
        last = place;
    }
    return false;
}

// One element of the merged list, with where it comes from.
struct Entry {
    enum class Source { start, mine, theirs } source;
    // The start view's index, or the place in mine or theirs of an added view.
    int index;
};

// The entry that stands for element `place` of an edited list.
std::optional<Entry> entryAt(const Diff &diff, Entry::Source added, int place)
{
    for (size_t i = 0; i < diff.placeOf.size(); ++i)
        if (diff.placeOf[i] == place)
            return Entry{Entry::Source::start, int(i)};
    for (const int each : diff.added)
        if (each == place)
            return Entry{added, place};
    return std::nullopt;
}

qsizetype find(const QList<Entry> &entries, const Entry &entry)
{
    for (qsizetype k = 0; k < entries.size(); ++k)
        if (entries.at(k).source == entry.source && entries.at(k).index == entry.index)
            return k;
    return -1;
}

} // namespace

ViewsMerge mergeViewEdits(const QList<FormDescriptor> &base, const QList<FormDescriptor> &mine,
                          const QList<FormDescriptor> &theirs, bool mineWins)
{
    ViewsMerge merge;
    const Diff mineDiff = diffOf(base, mine, true);
    Diff theirDiff = diffOf(base, theirs, false);
    // A view this page changed that the other client holds just as this page made it: the same
    // change on both sides, not an addition of theirs.
    for (size_t i = 0; i < mineDiff.changed.size(); ++i) {
        if (!mineDiff.changed[i] || theirDiff.placeOf[i] >= 0)
            continue;
        const FormDescriptor &made = mine.at(mineDiff.placeOf[i]);
        const auto same = std::find_if(theirDiff.added.begin(), theirDiff.added.end(),
                                       [&](int place) { return theirs.at(place) == made; });
        if (same == theirDiff.added.end())
            continue;
        theirDiff.placeOf[i] = *same;
        theirDiff.changed[i] = true;
        theirDiff.added.erase(same);
    }

    // Each start view: mine where this page touched it, theirs otherwise.
    std::vector<std::optional<FormDescriptor>> outcome(size_t(base.size()));
    for (size_t i = 0; i < outcome.size(); ++i) {
        const std::optional<FormDescriptor> mineView =
            mineDiff.placeOf[i] < 0 ? std::nullopt : std::optional<FormDescriptor>(mine.at(mineDiff.placeOf[i]));
        const std::optional<FormDescriptor> theirView =
            theirDiff.placeOf[i] < 0 ? std::nullopt : std::optional<FormDescriptor>(theirs.at(theirDiff.placeOf[i]));
        if (touched(mineDiff, i) && touched(theirDiff, i) && mineView != theirView && !mineWins)
            merge.conflicts.append(base.at(qsizetype(i)).label);
        outcome[i] = touched(mineDiff, i) ? mineView : theirView;
    }
    const bool mineMoved = reordered(mineDiff);
    if (mineMoved && reordered(theirDiff) && !mineWins)
        merge.conflicts.append(QString());
    if (!merge.conflicts.isEmpty())
        return merge;

    // The skeleton: the order of the side that moved views (theirs when none did mine).
    const bool mineOrder = mineMoved;
    const Diff &skeletonDiff = mineOrder ? mineDiff : theirDiff;
    const qsizetype skeletonSize = mineOrder ? mine.size() : theirs.size();
    const Entry::Source skeletonAdded = mineOrder ? Entry::Source::mine : Entry::Source::theirs;
    QList<Entry> entries;
    for (qsizetype place = 0; place < skeletonSize; ++place) {
        if (const std::optional<Entry> entry = entryAt(skeletonDiff, skeletonAdded, int(place)))
            entries.append(*entry);
    }
    // Start views the skeleton's side removed but the other kept or changed: after their start
    // predecessor.
    for (size_t i = 0; i < outcome.size(); ++i) {
        const Entry entry{Entry::Source::start, int(i)};
        if (!outcome[i] || find(entries, entry) >= 0)
            continue;
        qsizetype at = 0;
        for (int before = int(i) - 1; before >= 0; --before) {
            const qsizetype found = find(entries, Entry{Entry::Source::start, before});
            if (found >= 0) {
                at = found + 1;
                break;
            }
        }
        entries.insert(at, entry);
    }
    // The other side's additions: after the element they follow on their side, past the
    // additions of the skeleton's side already there.
    const Diff &otherDiff = mineOrder ? theirDiff : mineDiff;
    const Entry::Source otherAdded = mineOrder ? Entry::Source::theirs : Entry::Source::mine;
    for (const int place : otherDiff.added) {
        qsizetype at = 0;
        for (int before = place - 1; before >= 0; --before) {
            const std::optional<Entry> previous = entryAt(otherDiff, otherAdded, before);
            const qsizetype found = previous ? find(entries, *previous) : -1;
            if (found >= 0) {
                at = found + 1;
                break;
            }
        }
        while (at < entries.size() && entries.at(at).source == skeletonAdded)
            ++at;
        entries.insert(at, Entry{otherAdded, place});
    }

    for (const Entry &entry : std::as_const(entries)) {
        switch (entry.source) {
        case Entry::Source::start:
            if (outcome[size_t(entry.index)])
                merge.views.append(*outcome[size_t(entry.index)]);
            break;
        case Entry::Source::mine:
            merge.views.append(mine.at(entry.index));
            break;
        case Entry::Source::theirs:
            merge.views.append(theirs.at(entry.index));
            break;
        }
    }
    return merge;
}

} // namespace tabulon
