/*
 * Drives the service over HTTP for tests and rebuilds sheets from its sync answers. A batch or row
 * append first reads the spreadsheet, hashes its sheet names and revisions, and sends the result
 * as a header, so the checksum matches the state just before the write. Reading goes through sync,
 * whose delta is replayed onto a Matrix. The read helpers and createSheet throw on a status other
 * than 200, while batch and appendRows return the reply for the test to judge.
 */
#pragma once

// Helpers shared by the service's tests: JSON answers, the data checksum a client would send,
// and a few calls that many tests make.

#include "support/local_service.h"

#include "checksums.h"
#include "crypto.h"
#include "text_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tabulon::test::service {

using Json = nlohmann::json;
using Matrix = std::vector<std::vector<std::string>>;

inline Json json(const HttpReply &reply)
{
    // An empty body is parsed as JSON null, so callers get a value to inspect; a body that is not
    // JSON still throws.
    return Json::parse(reply.body.empty() ? "null" : reply.body);
}

inline std::string errorCode(const HttpReply &reply)
{
    const auto body = json(reply);
    return body.is_object() && body.contains("errorCode") ? body["errorCode"].get<std::string>() : std::string();
}

// The checksum a client computes from a SpreadsheetDTO: every listed sheet, names ordered by
// UTF-16 code units, "name:<updatedAt without Z>|", SHA-256 hex.
inline std::string checksumOf(const Json &spreadsheet)
{
    std::vector<std::pair<std::string, std::string>> sheets;
    for (const auto &sheet : spreadsheet.at("sheets")) {
        auto revision = sheet.at("updatedAt").get<std::string>();
        if (!revision.empty() && revision.back() == 'Z')
            revision.pop_back();
        sheets.emplace_back(sheet.at("name").get<std::string>(), revision);
    }
    // Code unit order differs from UTF-8 byte order above U+FFFF: U+1F600 starts with the unit
    // D83D and sorts before U+FF5E, though its bytes sort after.
    std::sort(sheets.begin(), sheets.end(),
              [](const auto &a, const auto &b) { return tabulon::service::lessByUtf16(a.first, b.first); });
    std::string text;
    for (const auto &[name, revision] : sheets)
        text += name + ":" + revision + "|";
    // Sheets B at T2Z and A at T1Z hash the text "A:T1|B:T2|"; no sheets hash the empty text.
    return tabulon::service::sha256Hex(text);
}

inline Json getSpreadsheet(const LocalService &svc, const std::string &token, std::int64_t id)
{
    const auto reply = svc.call("GET", "spreadsheets/" + std::to_string(id), token);
    if (reply.status != 200)
        throw std::runtime_error("GET spreadsheet answered " + std::to_string(reply.status));
    return json(reply);
}

inline std::string checksumFor(const LocalService &svc, const std::string &token, std::int64_t spreadsheetId)
{
    return checksumOf(getSpreadsheet(svc, token, spreadsheetId));
}

inline LocalService::Headers checksumHeader(const std::string &checksum)
{
    return {{"Tabulon-Data-Checksum", checksum}};
}

inline HttpReply batch(const LocalService &svc, const std::string &token, std::int64_t spreadsheetId,
                       const Json &operations, LocalService::Headers extra = {})
{
    // Added after the caller's headers without replacing any, so a checksum already in extra would
    // be sent as well.
    extra.emplace_back("Tabulon-Data-Checksum", checksumFor(svc, token, spreadsheetId));
    return svc.call("POST", "sheets/batchUpdate", token, Json{{"operations", operations}}.dump(), extra);
}

// Creates a sheet through a batch, as the application does; returns its id.
inline std::int64_t createSheet(const LocalService &svc, const std::string &token, std::int64_t spreadsheetId,
                                const std::string &name)
{
    const auto reply = batch(svc, token, spreadsheetId,
                             Json::array({{{"type", "CREATE_SHEET"}, {"sheetId", 0}, {"spreadsheetId", spreadsheetId},
                                           {"sheetName", name}}}));
    if (reply.status != 200)
        throw std::runtime_error("CREATE_SHEET answered " + std::to_string(reply.status) + " " + reply.body);
    // The id comes from reading the spreadsheet again and matching the name; if two sheets share
    // it, the first listed wins.
    const auto spreadsheet = getSpreadsheet(svc, token, spreadsheetId);
    for (const auto &sheet : spreadsheet.at("sheets"))
        if (sheet.at("name") == name)
            return sheet.at("id").get<std::int64_t>();
    throw std::runtime_error("created sheet not listed");
}

inline HttpReply appendRows(const LocalService &svc, const std::string &token, std::int64_t spreadsheetId,
                            std::int64_t sheetId, const Matrix &rows)
{
    // The checksum covers the whole spreadsheet, which is why its id is needed although the path
    // names only the sheet.
    return svc.call("POST", "sheets/" + std::to_string(sheetId) + "/rows/multiple", token, Json{{"rows", rows}}.dump(),
                    checksumHeader(checksumFor(svc, token, spreadsheetId)));
}

inline Json sync(const LocalService &svc, const std::string &token, std::int64_t sheetId,
                 std::optional<std::int64_t> lastKnownVersion = std::nullopt)
{
    Json body{{"sheetId", sheetId}};
    // Without a known version the key is left out, not sent as null.
    if (lastKnownVersion)
        body["lastKnownVersion"] = *lastKnownVersion;
    const auto reply = svc.call("POST", "sheets/sync", token, body.dump());
    if (reply.status != 200)
        throw std::runtime_error("sheets/sync answered " + std::to_string(reply.status) + " " + reply.body);
    return json(reply);
}

// Applies a delta as the application does, trimming trailing empty rows and columns after; a row
// removed or inserted outside the rows held fails, as it fails the application's apply.
inline void applyDelta(Matrix &rows, const Json &delta)
{
    // Grows the matrix just enough and never shrinks it: setting row 2, column 3 in an empty
    // matrix gives three rows, the first two without cells and the last with four.
    const auto setCell = [&rows](std::size_t r, std::size_t c, const std::string &value) {
        if (rows.size() <= r)
            rows.resize(r + 1);
        if (rows[r].size() <= c)
            rows[r].resize(c + 1);
        rows[r][c] = value;
    };
    if (delta.at("isFullSync").get<bool>())
        rows.clear();
    for (const auto &change : delta.value("changes", Json::array())) {
        const auto type = change.at("type").get<std::string>();
        const auto r = change.at("row").get<std::size_t>();
        const auto col = change.at("col").get<std::int64_t>();
        // A full sync starts from no rows and takes only INSERT changes that carry a value; here
        // "row_inserted" would be plain cell text.
        if (delta.at("isFullSync").get<bool>()) {
            if (type == "INSERT" && change.contains("newValue"))
                setCell(r, static_cast<std::size_t>(col), change["newValue"].get<std::string>());
        } else if (type == "DELETE" && col == -1) {
            if (r >= rows.size()) // the application refuses it and reads the sheet again
                throw std::runtime_error("row " + std::to_string(r) + " removed from " + std::to_string(rows.size()));
            // Later rows move up at once, so each change's index refers to the rows as the changes
            // before it left them: removing row 1 twice from a, b, c leaves a.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(r));
        } else if (type == "DELETE") {
            // Clearing a cell keeps its place, so the cells to its right do not shift.
            setCell(r, static_cast<std::size_t>(col), "");
        } else if (type == "INSERT" && change.value("newValue", "") == "row_inserted") {
            // An index equal to the row count is allowed and appends, unlike removal, which needs
            // an existing row.
            if (r > rows.size())
                throw std::runtime_error("row " + std::to_string(r) + " inserted into " + std::to_string(rows.size()));
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(r), std::vector<std::string>{});
        } else {
            setCell(r, static_cast<std::size_t>(col), change.at("newValue").get<std::string>());
        }
    }
    // Trimming waits until all changes are in, since dropping rows earlier would upset later
    // indexes. A row without cells counts as empty, and empty rows between filled ones stay: {a,
    // ""}, {}, {"", ""} becomes {a}.
    while (!rows.empty() && std::all_of(rows.back().begin(), rows.back().end(), [](const auto &c) { return c.empty(); }))
        rows.pop_back();
    for (auto &row : rows)
        while (!row.empty() && row.back().empty())
            row.pop_back();
}

inline Matrix readSheet(const LocalService &svc, const std::string &token, std::int64_t sheetId)
{
    Matrix rows;
    applyDelta(rows, sync(svc, token, sheetId));
    return rows;
}

// A matrix as the application keeps it: trailing empty cells and rows trimmed.
inline Matrix trimmed(Matrix rows)
{
    // A delta with no changes leaves just the trimming to run; isFullSync must be false, or the
    // rows would be cleared first.
    applyDelta(rows, Json{{"isFullSync", false}, {"changes", Json::array()}});
    return rows;
}

} // namespace tabulon::test::service
