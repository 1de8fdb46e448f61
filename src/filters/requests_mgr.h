#pragma once

// Joins across sheets. A path name ("#ORDER#CLIENT.NAME", "#ORDER['BUYER'].DATE") follows
// reference columns from the row being evaluated, forward (to the row a reference points to) or
// in reverse (to the rows that refer to a row). RequestsMgr builds the chain of joins (hops) for
// the table references of a request and lists every combination of joined rows that satisfies
// the request. Joins go through the primary-key and foreign-key indexes of the sheets; no sheet is
// scanned. Sheets are read through the variables map's "_STORE".

#include "model/request_result_cell.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

class Expression;
class StoreApi;
class Variables;

// One hop: `sheet` holds the linking reference `column`. When `sheet` is the hop's target (the
// last name of `path`) the hop is a reverse hop, else a forward hop.
struct JoinedSubRequest {
    QString path;
    QString sheet;
    QString column;

    bool operator==(const JoinedSubRequest &) const = default;
};

// The hops of a request, in the order they were added.
struct JoinedRequest {
    QList<JoinedSubRequest> subRequests;
};

// One combination of joined rows: path key → row, one entry per hop, in hop order.
using Combination = std::vector<std::pair<QString, RequestResultCell>>;

// The cell bound to the path key in the combination; none when the combination has no such key.
std::optional<RequestResultCell> findCell(const Combination &combination, const QString &pathKey);

class RequestsMgr {
public:
    RequestsMgr() = delete;

    struct TableEntry {
        QString tableName;
        std::optional<QString> explicitColumn;
    };

    // The table references of a tree: the part before the first "." of each name that begins
    // with "#", each once, in the order first met (depth first through `children`).
    static QStringList collectTableReferences(const Expression &tree);
    // The part of a path name before its first ".".
    static QString tableReferenceOf(const QString &pathName);
    // "#" and the sheet names of a table reference, explicit columns removed
    // ("#ORDER['BUYER']#CLIENT" → "#ORDER#CLIENT").
    static QString pathKeyOf(const QString &tableReference);

    // The hops for the table references, starting from the map's "_CURRENT_SHEET". Raises
    // FilterAmbiguousRelationShip, FilterUnreachableRelationShip, FilterInvalidColumnSpec,
    // UnavailableSheetsException for a sheet that is not loaded, and EvaluationContextException
    // without a current sheet.
    static JoinedRequest buildJoinedRequest(const QStringList &tableReferences, const StoreApi &store,
                                            const Variables &variables);

    // One part of a table reference, read as ^([^\[]+)(?:\['([^']+)'\])?$; a part that does not
    // match is a table name as a whole, without explicit column.
    static TableEntry _parseTableEntry(const QString &part);
    // The hop between two sheets linked by exactly one reference column, either way.
    static JoinedSubRequest _handleAutoDetectRelationship(const QString &pathKey, const QString &sourceSheet,
                                                          const QString &targetSheet, const StoreApi &store);
    // The hop through a named reference column: the target's column referring to the source
    // (reverse), else the source's column referring to the target (forward).
    static JoinedSubRequest _handleExplicitColumn(const QString &column, const QString &pathKey,
                                                  const QString &sourceSheet, const QString &targetSheet,
                                                  const StoreApi &store);

    // Every combination of joined rows for the request's hops, depth first, whether the request
    // holds or not.
    static std::vector<Combination> _getJoinedResults(const JoinedRequest &request, const StoreApi &store,
                                                  const Variables &variables);

    // The combinations for which the request evaluates to true, in order; none when the map has
    // no "_CURRENT_SHEET". Each combination tested is written into the map (its path keys), so the
    // map ends holding the last one. A request value that is not a boolean raises
    // EvaluationException; the request's own errors pass through.
    static std::optional<std::vector<Combination>> executeRequest(Expression &request, Variables &variables);
    // The same with the request's table references already collected.
    static std::optional<std::vector<Combination>> executeRequest(Expression &request,
                                                                  const QStringList &tableReferences,
                                                                  Variables &variables);
};

} // namespace tabulon
