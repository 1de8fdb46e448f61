#pragma once

// What the cloud back store reads of the store of the spreadsheet it serves. The data store
// implements it; tests give a double. The back store never owns it (BackStore::asyncStore).

#include "filters/store_api.h"
#include "model/sheet_matrix.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

struct MetaDatas;
struct SpreadsheetInfos;

// One row as a map from stored-column name to cell text.
using RawRow = OrderedMap<QString, QString>;
using RawRows = QList<RawRow>;
// Rows already read for one check or plan, by sheet name, so that each sheet is read once.
using DatasCache = QHash<QString, RawRows>;

class OwningStore : public StoreApi {
public:
    // The store as its back store links it: weakly, so that the back store never keeps it alive.
    // None for a store that no shared pointer holds; the back store then links it as it is.
    virtual std::weak_ptr<OwningStore> weakOwner() { return {}; }

    // The identifier of the spreadsheet, in decimal, as the store holds it.
    virtual QString spreadsheetId() const = 0;

    // The service's summary of the spreadsheet: the one the store keeps, read through the back
    // store the first time.
    virtual QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos() = 0;

    // The structure; waits until the store has loaded it.
    virtual QCoro::Task<MetaDatas> getMetadatas() = 0;

    // The rows of the sheet that `datasCache` holds, else read and put there: with the journal
    // replayed when `replayJournal` is set, otherwise as last read from the service (in the
    // service's order, empty keys included). Fails when the sheet can be read neither locally
    // nor from the service.
    virtual QCoro::Task<RawRows> getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal) = 0;

    // The sheet's cells as last read from the service (in the service's order, empty keys
    // included): what getDataCache gives without the journal, before the rows become maps. With
    // `forceReload` unset, read from the service only when nothing was read yet. Fails as
    // getDataCache does.
    virtual QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) = 0;

    // The matrix as rows over the sheet's stored columns, in the metadata's column order: a
    // missing cell gives "", cells beyond the columns are dropped. Never suspends.
    virtual RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                            const QString &sheetName) const = 0;

    // A local file ("_LOCAL_…") was uploaded under the media reference ("_media_…").
    virtual void addUploadedFileUrl(const QString &localReference, const QString &mediaReference) = 0;

    // The metadata status that came with the last read of "_METADATAS" (none when it had none).
    virtual void setLastMetadatasCode(std::optional<QString> code) = 0;
};

} // namespace tabulon
