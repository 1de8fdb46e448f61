// Two devices of two users edit one spreadsheet through the row writes, grid and form alike, while
// the service is stopped and started again under them. Afterwards both caches hold the service's
// rows, every row a device created, changed or removed under its own keys is as it last left it
// (once), and each shared row holds one of the two last values written to it.
//
// TABULON_ROW_WRITES_EDITS sets the number of edits (100 by default, one stop of the service per 50
// edits); the "soak" ctest label runs 1,000.

#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/reference_world.h"
#include "sync_fixture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>

#include <iostream>
#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kParents = QStringLiteral("Parents");
const QString kChildren = QStringLiteral("Children");
const QStringList kSharedKeys = {QStringLiteral("S0"), QStringLiteral("S1"), QStringLiteral("S2")};

// Falls back to 100 when the variable is unset, isn't a number, or is zero or negative, so a
// mistyped setting still runs a real soak and not an empty loop.
int editCount()
{
    bool ok = false;
    const int edits = qEnvironmentVariableIntValue("TABULON_ROW_WRITES_EDITS", &ok);
    return ok && edits > 0 ? edits : 100;
}

// Children refers to Parents through PARENT, so removing a parent is expected to take its children
// along; edit() keeps its record of each device on that footing. The column order here is also the
// cell order the final comparisons rely on, with ID first.
MetaDatas family()
{
    MetaDatas metadata;
    metadata.sheets.insert({kParents, sheetOf({stored(qs("ID")), stored(qs("NAME"))})});
    metadata.sheets.insert({kChildren, sheetOf({stored(qs("ID")), referenceTo(qs("PARENT"), kParents, true),
                                                stored(qs("V"))})});
    return metadata;
}

// One device: its user's account, its connection state, its store, and what it wrote.
struct Device {
    // Prefix of each key and value the device makes. The two names must differ from each other and
    // from the "S" of the shared keys, or rows of different origin would collide.
    QString name;
    std::shared_ptr<BackStoreGlobalState> state = std::make_shared<BackStoreGlobalState>();
    // Built from `state`, so it has to stay declared after it: default member initializers run in
    // declaration order.
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(state);
    std::shared_ptr<AsyncStore> store;

    // Its own rows as it left them: parent key → name, child key → (parent, value).
    QMap<QString, QString> parents;
    // Updated as soon as a write returns, without waiting for the sending, so this is what the
    // service must hold once the journal is empty.
    QMap<QString, std::pair<QString, QString>> children;
    // Keys of removed parents and of the children that went with them. No key is made twice, so a
    // key in here must stay absent to the end.
    QSet<QString> removed;
    // Shared key → the last name this device wrote there.
    QHash<QString, QString> lastShared;
    int counter = 0;

    // Keys and values draw on the same counter, so no string comes up twice on a device. The first
    // parent created by A gets key A1 and name A2, and the next thing made starts at A3. A value
    // found in a row therefore points to one single write.
    QString next() { return name + QString::number(++counter); }
};

class RowWritesSoakTest : public CloudServiceTest {
protected:
    // The order matters: the editor needs the grant, and both devices need the structure and the
    // sheets in place, before open() does its first refresh.
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        Metrics::resetForTesting();
        const LocalService::User owner = newUser();
        const LocalService::User editor = newUser();
        const auto ownerAccount = accountOf(owner);
        spreadsheetId = runTask(UserSpreadsheetsService(ownerAccount).createSpreadsheet({}, QStringLiteral("en"),
                                                                                       QStringLiteral("Family")))
                            .id;
        service().grant(owner.token, spreadsheetId, editor.email, "EDIT");
        createSheet(ownerAccount, spreadsheetId, QStringLiteral("_METADATAS"), Parser().formatMetadatas(family()));
        SheetMatrix shared;
        // Both devices start from the same three rows. "initial" is also the value the last check
        // expects from a device that never wrote to a shared key.
        for (const QString &key : kSharedKeys)
            shared.append({key, QStringLiteral("initial")});
        createSheet(ownerAccount, spreadsheetId, kParents, shared);
        createSheet(ownerAccount, spreadsheetId, kChildren);

        devices[0].name = QStringLiteral("A");
        devices[1].name = QStringLiteral("B");
        open(devices[0], ownerAccount);
        open(devices[1], accountOf(editor));
    }

    void TearDown() override
    {
        for (Device &device : devices) {
            // A store is null when SetUp ended before that device was opened. The stores are
            // stopped before the base class tears down, while the service fixture they talk to
            // still exists.
            if (device.store)
                device.store->stop();
        }
        Metrics::resetForTesting();
        CloudServiceTest::TearDown();
    }

    // Connection state and account are set before the store is created, so its first refresh
    // already runs online and as the right user.
    void open(Device &device, std::shared_ptr<CloudAccount> account)
    {
        device.state->setOnline(true);
        device.state->setAccount(std::move(account));
        hooks->watch(device.state);
        device.store = AsyncStore::create(device.backStore, FileItem{QString::number(spreadsheetId)},
                                          AsyncStore::LocalFiles::memory);
        // The back store gets a plain pointer; the Device keeps the ownership. It is set before
        // start(), so the link exists when the store begins to work.
        device.backStore->setAsyncStore(device.store.get());
        runTask(device.store->start());
        runTask(device.store->checkAndRefresh());
    }

    // The service back on its (possibly new) port, and the devices back online as the shell's
    // health check brings them.
    void startService()
    {
        // The port is known only after the start, so it is published next, and UrlService is reset
        // after that to look it up anew. Going online comes last: devices woken earlier could
        // still try the old address.
        service().start();
        qputenv(UrlService::kTestPortVariable, QByteArray::number(service().port()));
        UrlService::resetForTesting();
        hooks->goOnline();
    }

    // One random edit by the device.
    void edit(Device &device)
    {
        // True writes as the grid does, false as a form does.
        const bool syncMode = random() % 2 == 0;
        // Out of 100 draws, 0-29 create a parent, 30-44 a child, 45-64 change an own row, 65-84
        // write a shared row and 85-99 remove a parent. A draw of 70, for instance, writes to S0,
        // S1 or S2.
        const int kind = int(random() % 100);
        const QStringList parents = device.parents.keys();
        // Without an own parent each draw becomes a creation. The branches below can then pick
        // from `parents` without a modulo by zero.
        if (kind < 30 || parents.isEmpty()) {
            const QString key = device.next();
            const QString name = device.next();
            runTask(device.store->createDatas(kParents, nameRow(key, name), {}, syncMode));
            // Recorded only after the write has returned, so a write that throws leaves no trace
            // in the expected rows.
            device.parents.insert(key, name);
        } else if (kind < 45) {
            const QString key = device.next();
            // The parent is one of the device's own. The other device never removes it, so whether
            // the child survives depends on this device alone and can be checked exactly.
            const QString parent = parents.at(int(random() % parents.size()));
            const QString value = device.next();
            RawRow values;
            values.insert({qs("ID"), key});
            values.insert({qs("PARENT"), parent});
            values.insert({qs("V"), value});
            runTask(device.store->createDatas(kChildren, values, {}, syncMode));
            device.children.insert(key, {parent, value});
        } else if (kind < 65) {
            const QString value = device.next();
            if (!device.children.isEmpty() && random() % 2 == 0) {
                const QString key = device.children.keys().at(int(random() % device.children.size()));
                // PARENT is left out on purpose: a change carries only the cells it sets, and the
                // child must still hang on its old parent afterwards, as only the value is updated
                // in the record.
                RawRow values;
                values.insert({qs("ID"), key});
                values.insert({qs("V"), value});
                runTask(device.store->modifyDatas(kChildren, values, {}, syncMode));
                device.children[key].second = value;
            } else {
                const QString key = parents.at(int(random() % parents.size()));
                runTask(device.store->modifyDatas(kParents, nameRow(key, value), {}, syncMode));
                device.parents[key] = value;
            }
        } else if (kind < 85) {
            // The one place where the devices compete. Which value wins depends on the order in
            // which the journals reach the service, so only the last value of each device is kept,
            // and either may win.
            const QString key = kSharedKeys.at(int(random() % kSharedKeys.size()));
            const QString value = device.next();
            runTask(device.store->modifyDatas(kParents, nameRow(key, value), {}, syncMode));
            device.lastShared.insert(key, value);
        } else {
            const QString key = parents.at(int(random() % parents.size()));
            runTask(device.store->removeData(kParents, key, syncMode));
            device.parents.remove(key);
            device.removed.insert(key);
            // keys() returns a copy, so entries can be removed from the map while the loop runs.
            for (const QString &child : device.children.keys()) {
                if (device.children.value(child).first == key) {
                    device.children.remove(child);
                    device.removed.insert(child);
                }
            }
        }
    }

    static RawRow nameRow(const QString &key, const QString &name)
    {
        RawRow values;
        values.insert({qs("ID"), key});
        values.insert({qs("NAME"), name});
        return values;
    }

    // All three must hold together: no error waiting for the user, no work holding the service
    // lock, and no edit left in the journal. An empty journal alone doesn't show that the device
    // is idle.
    bool settled(const Device &device) const
    {
        return !device.store->state()->hasError && !device.store->serviceLock().isLocked()
            && runTask(device.store->filesStore()->loadSheetUpdates()).isEmpty();
    }

    // What a user does with an error state: "Retry", and "Skip this item" for a removal whose
    // rows the service no longer holds (its answer was lost with the service, the rows went).
    void handleError(Device &device)
    {
        const std::optional<FileUpdate> failed = device.store->state()->failedUpdate;
        ++retries;
        // `retries` counts for both devices and has just been raised, so the first two errors get
        // a plain retry and only each third one may skip. The service is asked last, after the
        // cheap conditions hold. A removal whose row is still there is never skipped, since that
        // would lose the edit.
        const bool goneRemoval = failed && failed->action == QLatin1String("remove") && retries % 3 == 0
            && !serviceKeys(failed->sheetName).contains(failed->datas.at(qs("ID")));
        if (goneRemoval)
            ++skips;
        runTask(device.store->retry(goneRemoval));
    }

    QStringList serviceKeys(const QString &sheet) const
    {
        QStringList keys;
        for (const SheetMatrix::Row &row : serviceRows(sheet))
            keys.append(row.value(0));
        return keys;
    }

    // Reads with the first device's account but with a new, empty delta cache each time, so the
    // result comes from the service and not from what a device has cached.
    SheetMatrix serviceRows(const QString &sheet) const
    {
        const auto account = devices[0].state->account();
        const auto spreadsheet = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId));
        // Stays 0 when no sheet has the name.
        qint64 sheetId = 0;
        for (const auto &summary : spreadsheet.sheets) {
            if (summary.name == sheet)
                sheetId = summary.id;
        }
        const auto sync = [account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
            return SheetSyncService(account).sync(version, lastKnown, id);
        };
        return runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), sheetId, sheet, std::nullopt))
            .matrix;
    }

    // Shapes the cache like the service's matrix so that the two compare directly: `columns` must
    // follow the sheet's column order, and a cell without a value becomes an empty string.
    static SheetMatrix cachedRows(const Device &device, const QString &sheet, const QStringList &columns)
    {
        SheetMatrix rows;
        for (const RowValues &row : device.store->getSheetDatas(sheet)->rows()) {
            QStringList cells;
            for (const QString &column : columns) {
                const auto text = row.text(column);
                cells.append(text ? *text : QString());
            }
            rows.append(cells);
        }
        return rows;
    }

    std::mt19937::result_type random() { return m_random(); }

    // Members are destroyed in reverse order, so the hooks, the support directory and the time
    // factor outlive the devices declared below them.
    ScopedFakeShellHooks hooks;
    ScopedSupportDir supportDir;
    ScopedTimeFactor timeFactor{0.02};
    qint64 spreadsheetId = 0;
    Device devices[2];
    int retries = 0;
    int skips = 0;

private:
    // The fixed seed gives the same edits, devices and pauses in each run. How they interleave
    // with the sending and the restarts still depends on timing.
    std::mt19937 m_random{20};
};

} // namespace

TEST_F(RowWritesSoakTest, TwoDevicesEditingThroughServiceRestartsEndWithTheServicesRows)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const int edits = editCount();
    const int stopEvery = 50;
    int stops = 0;
    bool stopped = false;
    for (int i = 1; i <= edits; ++i) {
        edit(devices[random() % 2]);
        // A few edits land while the service is away, then it comes back.
        if (i % stopEvery == stopEvery / 2) {
            service().stop();
            stopped = true;
            ++stops;
        } else if (stopped && i % stopEvery == stopEvery / 2 + 3) {
            startService();
            stopped = false;
        }
        // The condition never holds, so this just runs the event loop for 0 to 14 ms, giving the
        // sendings time to overlap with the edits and the stops.
        runUntil([] { return false; }, std::chrono::milliseconds(random() % 15));
    }
    // The loop can end between a stop and its restart: with 26 edits the service stops after 25
    // and nothing in the loop starts it again.
    if (stopped)
        startService();

    // Until both journals are sent, as the loops do on their own.
    const bool done = runUntil(
        [&] {
            // Repeated on each pass, so a device that has dropped offline since the last one is
            // brought back.
            hooks->goOnline();
            for (Device &device : devices) {
                // An error is answered only while the service lock is free, so no retry starts on
                // top of work still under way.
                if (device.store->state()->hasError && !device.store->serviceLock().isLocked())
                    handleError(device);
            }
            return settled(devices[0]) && settled(devices[1]);
        },
        std::chrono::seconds(120));
    // Fatal, because with edits still unsent the comparisons below would say nothing about the
    // writes.
    ASSERT_TRUE(done) << "journals left: " << runTask(devices[0].store->filesStore()->loadSheetUpdates()).size() << ", "
                      << runTask(devices[1].store->filesStore()->loadSheetUpdates()).size() << "; errors: "
                      << devices[0].store->state()->message.value_or(QString()).toStdString() << " / "
                      << devices[1].store->state()->message.value_or(QString()).toStdString();

    // Read once, after both journals are empty: no edit is left to change the rows, so one reading
    // serves both devices.
    const SheetMatrix parents = serviceRows(kParents);
    const SheetMatrix children = serviceRows(kChildren);
    for (Device &device : devices) {
        // A device may not have seen the last edits of the other yet, so it refreshes before its
        // cache is compared.
        runTask(device.store->checkAndRefresh());
        EXPECT_EQ(cachedRows(device, kParents, {qs("ID"), qs("NAME")}), parents) << device.name.toStdString();
        EXPECT_EQ(cachedRows(device, kChildren, {qs("ID"), qs("PARENT"), qs("V")}), children) << device.name.toStdString();
    }

    // Every row by key, each key once.
    QHash<QString, QStringList> byKey;
    // Both sheets go into one map, which works because a device never uses a key twice, not even
    // across sheets.
    for (const SheetMatrix *rows : {&parents, &children}) {
        for (const SheetMatrix::Row &row : *rows) {
            EXPECT_FALSE(byKey.contains(row.value(0))) << "twice: " << row.value(0).toStdString();
            byKey.insert(row.value(0), row);
        }
    }
    // The three shared rows plus what each device still owns. Compared with the service's total at
    // the end, it catches rows that no device accounts for, which the checks by key would miss.
    qsizetype expectedRows = kSharedKeys.size();
    for (const Device &device : devices) {
        // A missing key gives an empty list, so a lost row fails here just like a wrong one.
        for (auto parent = device.parents.cbegin(); parent != device.parents.cend(); ++parent)
            EXPECT_EQ(byKey.value(parent.key()), QStringList({parent.key(), parent.value()}));
        for (auto child = device.children.cbegin(); child != device.children.cend(); ++child)
            EXPECT_EQ(byKey.value(child.key()), QStringList({child.key(), child->first, child->second}));
        for (const QString &key : device.removed)
            EXPECT_FALSE(byKey.contains(key)) << "removed but there: " << key.toStdString();
        expectedRows += device.parents.size() + device.children.size();
    }
    for (const QString &key : kSharedKeys) {
        QStringList lastValues;
        for (const Device &device : devices)
            lastValues.append(device.lastShared.value(key, QStringLiteral("initial")));
        EXPECT_TRUE(lastValues.contains(byKey.value(key).value(1)))
            << key.toStdString() << " holds " << byKey.value(key).value(1).toStdString();
    }
    EXPECT_EQ(parents.size() + children.size(), expectedRows);

    std::cout << "row writes soak: " << edits << " edits, " << stops << " service stops, " << parents.size()
              << " parents and " << children.size() << " children on the service, " << retries << " retries, " << skips
              << " skips, " << elapsed.elapsed() / 1000.0 << " s" << std::endl;
}
