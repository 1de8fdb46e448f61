// The local replica's reads for one check or plan, the removal plan over them, and the data
// checksum over the revisions of what it holds.

#include "store/async/local_replica.h"

#include "model/store_exceptions.h"
#include "store/async/cascade_remove_plan.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/spreadsheet_infos.h"
#include "utils/logger.h"

#include <QCryptographicHash>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tabulon {

// ---------------------------------------------------------------------------------------------
// The data checksum

QString LocalReplica::sheetsChecksum(const SpreadsheetInfos &infos) const
{
    // A sheet listed in infos but not held here, or held without a revision, adds nothing to the
    // text, so the checksum speaks for the sheets this replica has loaded and changes as more of
    // them are loaded.
    QStringList names;
    for (const auto &[name, sheet] : infos.sheets)
        names.append(name);
    // QString orders by UTF-16 code units, as the service does.
    std::sort(names.begin(), names.end());
    // The metadata sheet's revision is kept in m_metaDatasCache, so looking it up in m_sheetCaches
    // like the others would leave it out of the text.
    const QString metadataSheet = QString::fromLatin1(kMetadataSheetName);
    QString text;
    for (const QString &name : std::as_const(names)) {
        std::optional<QString> revision;
        if (name == metadataSheet) {
            if (m_metaDatasCache)
                revision = m_metaDatasCache->revision;
        } else {
            const auto cache = m_sheetCaches.find(name);
            if (cache != m_sheetCaches.end())
                revision = cache->second.revision;
        }
        if (!revision)
            continue;
        QString written = *revision;
        // Brings the spellings of a revision to one form, since a single differing character
        // changes the hash: a sheet "Orders" with a revision ending in "10:20Z" gives "Orders:",
        // the revision without its Z, then "|".
        written.replace(QLatin1Char(' '), QLatin1Char('T')).remove(QLatin1Char('Z'));
        text += name + QLatin1Char(':') + written + QLatin1Char('|');
    }
    // Every record sent asks for it, and the revisions rarely move in between: the last text's
    // hash is kept.
    thread_local QString lastText;
    thread_local QString lastHash;
    // On a thread's first call lastText is empty and could equal an empty text, so the empty hash
    // is what forces the computation. Comparing the whole text also keeps the answer right when
    // several replicas share the thread.
    if (lastHash.isEmpty() || text != lastText) {
        lastHash = QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
        lastText = std::move(text);
    }
    return lastHash;
}

// ---------------------------------------------------------------------------------------------
// Reads for one check or plan

QCoro::Task<RawRows> LocalReplica::getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal)
{
    // Rows already read for this plan are returned as they were, even if the sheet has changed
    // since: positions recorded in the plan stay valid only against that one reading. The first
    // read of a sheet also settles replayJournal for it, because the flag is not part of the
    // cache's key.
    const auto held = datasCache.constFind(sheetName);
    if (held != datasCache.constEnd()) {
        RawRows rows = *held;
        co_return rows;
    }
    RawRows rows;
    if (replayJournal)
        rows = co_await loadRawDatas(sheetName, false);
    else
        rows = co_await m_sources.lastSheetRawData(sheetName, false);
    datasCache.insert(sheetName, rows);
    co_return rows;
}

// ---------------------------------------------------------------------------------------------
// The removal plan

QCoro::Task<> LocalReplica::prepareCascadeRemove(CascadeRemovePlan &plan, QString sheetName, QString key)
{
    // When several rows carry the key, the plan starts from the last of them; when none does, it
    // ends in StoreRecordException. The plan is held by reference and must outlive the task.
    co_await runCascadePlan(plan, std::move(sheetName), std::move(key), std::nullopt);
}

// The position counts from 0 in the sheet's rows as the plan reads them, which makes a row without
// a key reachable too.
QCoro::Task<> LocalReplica::prepareCascadeRemoveAt(CascadeRemovePlan &plan, QString sheetName, int position)
{
    co_await runCascadePlan(plan, std::move(sheetName), std::nullopt, position);
}

// Plans one row without following what refers to it; runCascadePlan does that with the returned
// key. The sheet's rows must already be in plan.datasCache, as they are dereferenced without a
// check. The outcome tells a key not found (missing) from a row planned earlier (already) and a
// row just added.
std::pair<LocalReplica::PlanOutcome, QString> LocalReplica::planLoadedRow(CascadeRemovePlan &plan,
                                                                          const QString &sheetName,
                                                                          const std::optional<QString> &key,
                                                                          std::optional<int> position) const
{
    const auto given = plan.metadata().sheets.find(sheetName);
    if (given == plan.metadata().sheets.end())
        throw StoreSheetException(sheetName);
    const QString &keyColumn = given->second.primaryKey;
    const RawRows &rows = *plan.datasCache.constFind(sheetName);
    int at = 0;
    if (key) {
        const std::optional<int> last = plan.lastPositionOf(sheetName, keyColumn, *key);
        if (!last)
            return {PlanOutcome::missing, QString()};
        at = *last;
    } else {
        // With three rows, positions 0 to 2 pass and 3 throws.
        if (!position || *position < 0 || *position >= rows.size())
            throw std::out_of_range("prepareCascadeRemoveAt: no row at that position");
        at = *position;
    }
    // This mark ends cycles: if A refers to B and B to A, coming back to A gives "already" and the
    // walk goes no deeper. It also keeps a row reached through two columns from being listed
    // twice.
    if (!plan.markPlanned(sheetName, at))
        return {PlanOutcome::already, QString()};

    const RawRow &row = rows.at(at);
    const auto keyCell = row.find(keyColumn);
    const QString rowKey = keyCell == row.end() ? QString() : keyCell->second;
    plan.items.append(ItemToRemove{sheetName, rowKey, at, at + 1});

    const SheetDescriptor *own = describedSheet(m_metaDatasCache, sheetName);
    if (!own)
        throw StoreSheetException(sheetName);
    // A picture or document column without a cell still adds an empty entry, so a row with two
    // such columns and one file adds two entries to plan.medias.
    for (const auto &[name, column] : own->columns) {
        if (column.type != column_type::picture() && column.type != column_type::document())
            continue;
        const auto cell = row.find(name);
        plan.medias.append(cell == row.end() ? std::nullopt : std::optional<QString>(cell->second));
    }
    return {PlanOutcome::added, rowKey};
}

// Does not return normally: it logs the action and key of the journal's records, to show what the
// missing row may have gone through, then throws.
QCoro::Task<> LocalReplica::failMissingRecord(const CascadeRemovePlan &plan, QString sheetName, QString key)
{
    const QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    for (const FileUpdate &update : journal) {
        const auto sheet = plan.metadata().sheets.find(update.sheetName);
        const QString keyColumn = sheet == plan.metadata().sheets.end() ? SheetDescriptor::defaultPrimaryKey()
                                                                         : sheet->second.primaryKey;
        const auto value = update.datas.find(keyColumn);
        Logger::debug(update.action + QLatin1Char(' ') + (value == update.datas.end() ? QString() : value->second));
    }
    throw StoreRecordException(sheetName, key);
}

// Takes either a key or a position, as the two callers above do. Rows are planned before those
// that refer to them: if order O1 refers to customer C1 and line L1 to O1, both by cascade, the
// items come out as C1, O1, L1. A matching row in a referrer without cascade stops the walk with
// an exception.
QCoro::Task<> LocalReplica::runCascadePlan(CascadeRemovePlan &plan, QString sheetName, std::optional<QString> key,
                                         std::optional<int> position)
{
    // Depth-first without recursion: a long chain of rows dragging one another costs heap, not
    // stack. Each frame is a planned row whose referring rows are being planned.
    struct Frame {
        QString sheet;
        QString key;
        // Both indexes live in the frame so that the walk resumes where it stopped once a child's
        // frame is popped: referrer counts through the sheet's referrers, match through the rows
        // found for the current one.
        qsizetype referrer = 0;
        qsizetype match = 0;
    };
    std::vector<Frame> stack;

    if (!plan.datasCache.contains(sheetName))
        co_await getDataCache(plan.datasCache, sheetName, plan.replayJournal());
    const auto root = planLoadedRow(plan, sheetName, key, position);
    // Missing is returned just for a lookup by key, so key holds a value here.
    if (root.first == PlanOutcome::missing)
        co_await failMissingRecord(plan, sheetName, *key);
    // A row without a key drags nothing and is protected by nothing.
    if (root.first == PlanOutcome::added && !root.second.isEmpty())
        stack.push_back(Frame{sheetName, root.second});

    while (!stack.empty()) {
        const QList<CascadeRemovePlan::Referrer> referrers = plan.referrersOf(stack.back().sheet);
        if (stack.back().referrer >= referrers.size()) {
            stack.pop_back();
            continue;
        }
        const CascadeRemovePlan::Referrer referrer = referrers.at(stack.back().referrer);
        if (!plan.datasCache.contains(referrer.sheet))
            co_await getDataCache(plan.datasCache, referrer.sheet, plan.replayJournal());
        // Taken after the co_await and not used past the push_back below, which may move the
        // frames.
        Frame &frame = stack.back();
        const QList<int> *holding = plan.positionsHolding(referrer.sheet, referrer.column, frame.key);
        const SheetDescriptor &other = plan.metadata().sheets.at(referrer.sheet);
        if (!referrer.cascade) {
            if (holding)
                throw StoreReferencedRecordException(frame.sheet, frame.key, referrer.sheet, other.label,
                                                     referrer.column);
            ++frame.referrer;
            continue;
        }
        std::optional<QString> childKey;
        const RawRows &rows = *plan.datasCache.constFind(referrer.sheet);
        // The index moves on before the row is examined, so a return to this frame goes on with
        // the next match. With positions 2, 5 and 7 and no key cell in row 2, this turn stops at
        // row 5 and the next one starts at 7.
        while (holding && frame.match < holding->size()) {
            const RawRow &row = rows.at(holding->at(frame.match++));
            const auto cell = row.find(other.primaryKey);
            if (cell != row.end()) {
                childKey = cell->second;
                break;
            }
        }
        // This referrer is exhausted; the next one has its own list of matches, hence the reset.
        if (!childKey) {
            ++frame.referrer;
            frame.match = 0;
            continue;
        }
        // As the row was found by its key, the key is there: the child is the last row with it.
        const auto child = planLoadedRow(plan, referrer.sheet, childKey, std::nullopt);
        // A child planned earlier is not pushed again, since its own referrers are already covered
        // by the frame it got then.
        if (child.first == PlanOutcome::added && !child.second.isEmpty())
            stack.push_back(Frame{referrer.sheet, child.second});
    }
}

} // namespace tabulon
