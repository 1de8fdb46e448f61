#pragma once

// A journal as loadJournal gives it: the records sent but not yet dropped, then the records
// waiting.

#include "model/file_update.h"

#include <QList>

namespace tabulon {

struct JournalState {
    QList<FileUpdate> records;
    // The first `sent` records are sent.
    int sent = 0;
    // The number of the first record among every record the store's journal has held since it was
    // read: a record keeps its number while it stays.
    qint64 firstSequence = 0;
    // The first `unsure` records (sent or waiting) may have reached the service already: a lost
    // head of the journal brought them back.
    int unsure = 0;
};

} // namespace tabulon
