#pragma once

// A spreadsheet whose pictures live on the local service: a "Clients" sheet with a synchronized
// picture column and a document column that is not synchronized, media uploaded as another
// device would, and the store's media store at hand. The service takes files up to 33 MiB, so
// that the store's own 32 MiB limit can be reached.

#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "support/sample_picture.h"
#include "sync_fixture.h"

#include <string>

namespace tabulon::test {

class MediaStoreServiceTest : public SyncServiceTest {
protected:
    static inline const QString kPhoto = QStringLiteral("PHOTO");
    static inline const QString kScan = QStringLiteral("SCAN");

    static void SetUpTestSuite()
    {
        LocalService::Options options;
        options.extraArgs = {"--media-max-mb", "33"};
        s_service = new LocalService(options);
    }

    static MetaDatas gallery()
    {
        PersistentColumnDescriptor photo = stored(kPhoto, column_type::picture());
        photo.synchronized = true;
        MetaDatas metadata;
        metadata.sheets.insert({kClients, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME")), photo,
                                                   stored(kScan, column_type::document())})});
        return metadata;
    }

    // The gallery on the service with these rows (ID, NAME, PHOTO, SCAN).
    void publishGallery(const SheetMatrix &rows) { publish(gallery(), {{kClients, rows}}); }

    // Uploads the bytes as a media of the spreadsheet; the reference a cell holds.
    QString upload(const QByteArray &bytes) const
    {
        return QStringLiteral("_media_") + runTask(MediaService(account).uploadMedia(bytes, spreadsheetId));
    }
    static QString idOf(const QString &reference) { return reference.mid(QStringLiteral("_media_").size()); }

    BinaryAsyncStore &media() const { return *store->binaryAsyncStore(); }
    void mediaPass() const { runTask(media().synchronize()); }
    FilesStats stats() const { return runTask(media().readSyncFileStats()); }
    std::optional<FileSyncInfos> entryOf(const QString &reference) const
    {
        const FilesSyncInfos state = runTask(media().readFileState());
        const auto found = state.files.find(reference);
        return found == state.files.end() ? std::nullopt : std::optional<FileSyncInfos>(found->second);
    }
    std::optional<QByteArray> localEntry(const QString &name) const { return runTask(store->filesStore()->loadFile(name)); }

    // The service's path of a media, as its log and its fault hook name it.
    std::string mediaPath(const QString &reference) const
    {
        return "/v1/media/spreadsheet/" + std::to_string(spreadsheetId) + "/media/" + idOf(reference).toStdString();
    }
    // Requests since `mark` for the media's facts, and for its bytes (whole or thumbnail).
    int factReadsSince(std::size_t mark, const QString &reference) const
    {
        return requestsSince(mark, "GET " + mediaPath(reference) + " ");
    }
    int downloadsSince(std::size_t mark, const QString &reference) const
    {
        return requestsSince(mark, "GET " + mediaPath(reference) + "/download ");
    }
};

} // namespace tabulon::test
