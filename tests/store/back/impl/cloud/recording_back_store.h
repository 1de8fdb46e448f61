#pragma once

// A cloud back store that records every batch it sends (each operation's JSON, the batch check,
// the version flag) before sending it for real.

#include "store/back/impl/cloud/cloud_back_store.h"
#include "utils/json.h"

#include <QStringList>

#include <vector>

namespace tabulon::test {

// One batch as the back store sent it.
struct SentBatch {
    QStringList operations; // each operation's JSON text
    bool batchCheck = false;
    bool sendVersion = false;
};

// Records every batch it sends, then sends it for real.
class RecordingBackStore : public CloudBackStore {
public:
    using CloudBackStore::CloudBackStore;

    std::vector<SentBatch> batches;

protected:
    QCoro::Task<> sendBatch(std::shared_ptr<CloudAccount> account, QList<BatchOperation> operations, QString checksum,
                            bool batchCheck, bool sendVersion) override
    {
        SentBatch sent;
        for (const BatchOperation &operation : operations)
            sent.operations.append(json::dump(operation.toJson()));
        sent.batchCheck = batchCheck;
        sent.sendVersion = sendVersion;
        batches.push_back(sent);
        co_await CloudBackStore::sendBatch(std::move(account), std::move(operations), std::move(checksum), batchCheck,
                                           sendVersion);
    }
};

} // namespace tabulon::test
