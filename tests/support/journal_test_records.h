#pragma once

// The records that the journal-writer child process appends, numbered from 0, so that the test
// that kills it can tell exactly what a surviving journal must hold.

#include "model/file_update.h"

#include <QString>

namespace tabulon::test {

// `padding`: characters added to the record's notes, so that a journal of a few records is large
// enough to be compacted often.
inline FileUpdate journalTestRecord(int index, int padding = 0)
{
    FileUpdate update;
    update.action = index % 3 == 0 ? QStringLiteral("modify") : QStringLiteral("create");
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("ID"), QStringLiteral("K%1").arg(index)});
    update.datas.insert({QStringLiteral("name"), QStringLiteral("Client \"%1\"\nsecond line é").arg(index)});
    // Records of different lengths, a few hundred bytes each, so that writes take a while.
    update.datas.insert({QStringLiteral("notes"), QString(200 + index % 97 + padding, QLatin1Char('a' + index % 26))});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_%1").arg(index, 6, 10, QLatin1Char('0'))};
    return update;
}

// The padding of the records written by the writer's "churn" mode.
inline constexpr int kChurnPadding = 8000;

} // namespace tabulon::test
