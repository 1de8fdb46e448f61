/*
 * Carries the operations on spreadsheets, versions, permissions, archives and sheet imports or
 * exports to the cloud service. A typical operation takes the account and a numeric identifier,
 * packs them with its arguments into a request lambda, runs that through callService and, where
 * the caller wants a summary, converts the answered record. Operations on a named sheet first look
 * up its identifier, which suspends them once before the request. A failed request passes through
 * handleServiceFailure before the caller sees it, while a failed precondition is thrown outside
 * callService and reaches the caller directly.
 */
#include "store/back/impl/cloud/cloud_back_store.h"

#include "model/store_exceptions.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "utils/logger.h"
#include "utils/shell_hooks.h"

#include <QRegularExpression>
#include <QSet>

namespace tabulon {

namespace {

// An identifier given as text: decimal digits with an optional sign, nothing else.
qint64 decimalId(const QString &id)
{
    // toLongLong reports failure through ok for empty text, for stray characters and for values
    // beyond 64 bits: "42" gives 42, while "12a" throws.
    bool ok = false;
    const qint64 value = id.toLongLong(&ok, 10);
    if (!ok)
        throw FormatException(QStringLiteral("Invalid spreadsheet identifier: ") + id);
    return value;
}

// One record with neither time makes the whole list fail, because toSpreadsheetInfos throws and
// nothing here catches it.
QList<SpreadsheetInfos> infosOf(const QList<SpreadsheetDTO> &records)
{
    QList<SpreadsheetInfos> list;
    list.reserve(records.size());
    for (const SpreadsheetDTO &record : records)
        list.append(CloudBackStore::toSpreadsheetInfos(record));
    return list;
}

} // namespace

// The text is kept as UTF-8, which is what what() then returns.
MissingValueException::MissingValueException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

CloudBackStore::CloudBackStore(std::shared_ptr<BackStoreGlobalState> globalState)
    : BackStore(std::move(globalState))
    , m_sheetCaches(std::make_shared<SheetDeltaCacheMap>())
{
}

CloudBackStore::~CloudBackStore() = default;

// A back store built without a shared state counts as unavailable instead of failing.
bool CloudBackStore::available() const
{
    return globalState() && globalState()->available();
}

const QRegularExpression &CloudBackStore::exp()
{
    // Compiled once, on first use. Group 1 is the identifier and ends at the first character
    // outside the set: "_media_42.png" captures "42", and a bare "_media_" still matches with an
    // empty capture.
    static const QRegularExpression pattern(QStringLiteral("_media_([a-zA-Z0-9_-]*)"));
    return pattern;
}

// ---------------------------------------------------------------------------------------------
// The call wrapper

QString CloudBackStore::timeoutMessage()
{
    // Every call hands it over, and it never changes: formatted once.
    static const QString message =
        QStringLiteral("Service request timed out after %1 seconds").arg(kServiceTimeout.count());
    return message;
}

// Gives a shared pointer of its own, so an account replaced in the shared state during a call
// stays alive for that call.
std::shared_ptr<CloudAccount> CloudBackStore::currentAccount() const
{
    return globalState() ? globalState()->account() : nullptr;
}

QCoro::Task<> CloudBackStore::handleServiceFailure(std::exception_ptr failure, std::shared_ptr<CloudAccount> account)
{
    // C++ forbids co_await inside a catch handler, so the handlers below only note what they saw
    // and the awaiting is done after them.
    bool unauthorized = false;
    std::optional<QString> refused;
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The last handler swallows
        // every other type on purpose: nothing may leave this block, or the report at the end
        // would be skipped.
        std::rethrow_exception(failure);
    } catch (const TimeoutException &e) {
        Logger::error(QStringLiteral("Service call timeout: ") + e.message());
    } catch (const BackStoreHttpException &e) {
        // Only 401 touches the sign-in; another status, such as 404 or 500, goes straight to the
        // report. The refused token is noted too, so that handleRefusal can tell an old session's
        // token from the one held now.
        unauthorized = e.statusCode() == 401;
        refused = e.requestToken();
    } catch (...) {
    }
    if (unauthorized) {
        Logger::error(QStringLiteral("Service call error 401"));
        // Awaited before the report, so the hooks hear of the failure only once the refused token
        // has been dealt with.
        co_await CloudAccount::handleRefusal(account, refused);
    }
    // The local pointer keeps the hooks alive while notifyException is suspended.
    const std::shared_ptr<ShellHooks> hooks = ShellHooks::instance();
    co_await hooks->notifyException(failure);
}

// Checks only that an account is set. One whose sign holds no token passes here and fails later,
// when the token itself is asked for.
std::shared_ptr<CloudAccount> CloudBackStore::requireAccount() const
{
    auto account = currentAccount();
    if (!account)
        throw NoTokenException();
    return account;
}

OwningStore &CloudBackStore::requireOwningStore() const
{
    if (!asyncStore())
        throw MissingValueException(QStringLiteral("No spreadsheet loaded"));
    return *asyncStore();
}

// The callers are coroutines, so what this throws is stored in their task and surfaces when that
// task is awaited, not at the call.
qint64 CloudBackStore::loadedSpreadsheetId() const
{
    return decimalId(requireOwningStore().spreadsheetId());
}

// The 404 is made here, without asking the service for the sheet. It is thrown outside the
// callService of the operation that follows, so that call's logging and reporting do not see it.
QCoro::Task<qint64> CloudBackStore::requireSheetId(QString sheetName)
{
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    if (!sheetId)
        throw BackStoreHttpException(404, QStringLiteral("Sheet not found: ") + sheetName);
    co_return *sheetId;
}

// ---------------------------------------------------------------------------------------------
// Summaries

QString CloudBackStore::revisionText(const DateTime &time)
{
    return time.toString();
}

SpreadsheetInfos CloudBackStore::toSpreadsheetInfos(const SpreadsheetDTO &record)
{
    // The update time wins and the creation time stands in for it: a record created but never
    // updated gets its creation time as both revision and updatedAt.
    const std::optional<DateTime> time = record.updatedAt ? record.updatedAt : record.createdAt;
    if (!time)
        throw MissingValueException(QStringLiteral("Spreadsheet %1 has neither an update nor a creation time")
                                        .arg(record.id));
    SpreadsheetInfos infos;
    infos.id = QString::number(record.id);
    infos.name = record.name;
    infos.description = record.description.value_or(QString());
    // An absent language becomes "en", whereas an absent description or permission becomes an
    // empty text.
    infos.language = record.language.value_or(QStringLiteral("en"));
    infos.ownerUserMail = record.ownerUserMail;
    infos.userPermission = record.userPermission.value_or(QString());
    infos.revision = revisionText(*time);
    infos.updatedAt = *time;
    for (const SheetSummaryDTO &sheet : record.sheets) {
        SheetSummaryInfos summary;
        summary.id = sheet.id;
        // A sheet without an update time gets the fixed text "null", so its revision stays equal
        // from one summary to the next until the service gives a time.
        summary.revision = sheet.updatedAt ? revisionText(*sheet.updatedAt) : QStringLiteral("null");
        // Sheets are keyed by name; if two in the record share one, the later replaces the
        // earlier.
        infos.sheets.insert_or_assign(sheet.name, summary);
    }
    return infos;
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::getSpreadsheetInfos()
{
    Logger::debug(QStringLiteral("Cloud getSpreadsheetInfos"));
    const qint64 id = loadedSpreadsheetId();
    // The captures are evaluated here, when the lambda is built, and its body only when
    // callServiceFor calls it. A missing account therefore throws before callService is entered.
    // As the identifier was read one line earlier, a missing spreadsheet is noticed before a
    // missing account.
    auto request = [account = requireAccount(), id] { return UserSpreadsheetsService(account).getSpreadsheetById(id); };
    // Held apart: the back store may be let go while the summary is read.
    const std::shared_ptr<SheetDeltaCacheMap> caches = m_sheetCaches;
    const SpreadsheetDTO record = co_await callService(std::move(request));
    // A sheet the service no longer has takes its copy's cells along.
    QSet<qint64> listed;
    // Compared by identifier and not by name, so a sheet renamed under the same identifier keeps
    // its copy.
    for (const auto &sheet : record.sheets)
        listed.insert(sheet.id);
    // With copies of sheets 3 and 5 and a record listing 3 and 7, the copy of 5 goes and 7 gets no
    // entry yet. A record without sheets empties the map.
    caches->removeIf([&listed](const auto &entry) { return !listed.contains(entry.key()); });
    // Converted after the pruning, so a record without any time still fails the call but has
    // already trimmed the copies.
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::getSpreadsheetInfosById(QString id)
{
    Logger::debug(QStringLiteral("Cloud getSpreadsheetInfos: ") + id);
    // Captures are initialised from left to right: without an account NoTokenException comes
    // first, even when the identifier is malformed too.
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).getSpreadsheetById(id);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<QStringList> CloudBackStore::getSheetNames()
{
    // Asks the owning store and not this class's own getSpreadsheetInfos, which would send a
    // request on each call.
    const SpreadsheetInfos infos = co_await requireOwningStore().getSpreadsheetInfos();
    QStringList names;
    for (const auto &[name, sheet] : infos.sheets)
        names.append(name);
    co_return names;
}

// Needs no loaded spreadsheet, so it works on the account-wide back store as well.
QCoro::Task<QList<SpreadsheetInfos>> CloudBackStore::allFileList(std::optional<QString> filter)
{
    auto request = [account = requireAccount(), filter] {
        return UserSpreadsheetsService(account).getUserSpreadsheets(filter);
    };
    const QList<SpreadsheetDTO> records = co_await callService(std::move(request));
    co_return infosOf(records);
}

QCoro::Task<QList<SpreadsheetInfos>> CloudBackStore::getPublicSpreadsheets(std::optional<QString> filter)
{
    // The log shows a missing filter and an empty one alike; the request below passes the optional
    // on unchanged and keeps them apart.
    Logger::debug(QStringLiteral("getPublicSpreadsheets: filter=") + filter.value_or(QString()));
    auto request = [account = requireAccount(), filter] {
        return UserSpreadsheetsService(account).getPublicSpreadsheets(filter);
    };
    const QList<SpreadsheetDTO> records = co_await callService(std::move(request));
    co_return infosOf(records);
}

// Gives the record as the service sent it. A record with neither time is returned here, while
// getSpreadsheetInfosById fails on it.
QCoro::Task<SpreadsheetDTO> CloudBackStore::getSpreadsheetById(QString id)
{
    Logger::debug(QStringLiteral("getSpreadsheetById: ") + id);
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).getSpreadsheetById(id);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return record;
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::createSpreadsheet(QString name, QString description, QString language)
{
    Logger::debug(QStringLiteral("Cloud createSpreadsheet: ") + name);
    auto request = [account = requireAccount(), name, description, language] {
        // The client takes description, language and name, in another order than this method does.
        // All three are QString, so a swap would compile without a warning.
        return UserSpreadsheetsService(account).createSpreadsheet(description, language, name);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::copySpreadsheet(QString newName, bool copyPermissions)
{
    Logger::debug(QStringLiteral("Clould copySpreadsheet"));
    // The identifier is fixed at this point; loading another spreadsheet while the request runs
    // does not change which one is copied.
    auto request = [account = requireAccount(), id = loadedSpreadsheetId(), newName, copyPermissions] {
        return UserSpreadsheetsService(account).copySpreadsheet(id, copyPermissions, newName);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::updateSpreadsheet(QString name, QString description, QString language,
                                                                std::optional<QString> newOwnerMail)
{
    Logger::debug(QStringLiteral("Cloud updateSpreadsheet: ") + name);
    // The identifier is worked out as an argument, before putSpreadsheet runs, so a missing
    // spreadsheet is noticed before a missing account.
    co_return co_await putSpreadsheet(loadedSpreadsheetId(), std::move(name), std::move(description),
                                      std::move(language), std::move(newOwnerMail));
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::updateSpreadsheetById(QString id, QString name, QString description,
                                                                    QString language)
{
    // Logged before decimalId checks the text, so a malformed identifier still appears in the log
    // ahead of its FormatException.
    Logger::debug(QStringLiteral("Cloud updateSpreadsheetById: ") + id);
    // This path has no parameter for a new owner, hence the nullopt.
    co_return co_await putSpreadsheet(decimalId(id), std::move(name), std::move(description), std::move(language),
                                      std::nullopt);
}

QCoro::Task<SpreadsheetInfos> CloudBackStore::putSpreadsheet(qint64 id, QString name, QString description,
                                                             QString language, std::optional<QString> newOwnerMail)
{
    // Both update methods end here. The lambda copies all it needs, because callService does not
    // cancel a request it has given up on, and that request must not refer to this coroutine's
    // parameters.
    auto request = [account = requireAccount(), id, name, description, language, newOwnerMail] {
        return UserSpreadsheetsService(account).updateSpreadsheet(description, language, name, newOwnerMail, id);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<> CloudBackStore::deleteSpreadsheet(QString id)
{
    Logger::debug(QStringLiteral("deleteSpreadsheet: ") + id);
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).deleteSpreadsheet(id);
    };
    // The client call gives no value, so callServiceFor takes its void branch and completion alone
    // means success.
    co_await callService(std::move(request));
}

// ---------------------------------------------------------------------------------------------
// Versions, permissions, public access

QCoro::Task<QList<SpreadsheetVersionDTO>> CloudBackStore::getVersions(QString id)
{
    Logger::debug(QStringLiteral("getVersions: ") + id);
    // As in the other methods that take an identifier as text, the check is made while capturing,
    // so a bad one costs no request.
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).getVersions(id);
    };
    const QList<SpreadsheetVersionDTO> versions = co_await callService(std::move(request));
    co_return versions;
}

QCoro::Task<SpreadsheetVersionDTO> CloudBackStore::createVersion(QString id, QString name)
{
    Logger::debug(QStringLiteral("createVersion: ") + id + QStringLiteral(", name: ") + name);
    auto request = [account = requireAccount(), id = decimalId(id), name] {
        // An unnamed version goes without a name: the service may refuse an empty one.
        return UserSpreadsheetsService(account).createVersion(
            id, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    };
    const SpreadsheetVersionDTO version = co_await callService(std::move(request));
    co_return version;
}

QCoro::Task<SpreadsheetDTO> CloudBackStore::copyVersionToNewSpreadsheet(QString id, qint64 versionId, QString newName,
                                                                        bool copyPermissions)
{
    Logger::debug(QStringLiteral("copyVersionToNewSpreadsheet: ") + id + QStringLiteral(", versionId: ")
                  + QString::number(versionId));
    auto request = [account = requireAccount(), id = decimalId(id), versionId, newName, copyPermissions] {
        // Both identifiers are integers, so the compiler would not notice them swapped: the
        // spreadsheet comes first, the version second.
        return UserSpreadsheetsService(account).copyVersionToNewSpreadsheet(id, versionId, copyPermissions, newName);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return record;
}

QCoro::Task<> CloudBackStore::deleteVersion(QString id, qint64 versionId)
{
    Logger::debug(QStringLiteral("deleteVersion: ") + id + QStringLiteral(", versionId: ") + QString::number(versionId));
    // Only the spreadsheet's identifier arrives as text and is checked; the version's is already a
    // number and goes to the service as given.
    auto request = [account = requireAccount(), id = decimalId(id), versionId] {
        return UserSpreadsheetsService(account).deleteVersion(id, versionId);
    };
    co_await callService(std::move(request));
}

// Only passes the answered record on; neither the owning store nor the delta caches are touched
// here.
QCoro::Task<SpreadsheetDTO> CloudBackStore::restoreVersion(QString id, qint64 versionId)
{
    Logger::debug(QStringLiteral("restoreVersion: ") + id + QStringLiteral(", versionId: ") + QString::number(versionId));
    auto request = [account = requireAccount(), id = decimalId(id), versionId] {
        return UserSpreadsheetsService(account).restoreVersion(id, versionId);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return record;
}

QCoro::Task<QList<SpreadsheetPermissionDTO>> CloudBackStore::getPermissions(QString id)
{
    Logger::debug(QStringLiteral("getPermissions: ") + id);
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).getPermissions(id);
    };
    const QList<SpreadsheetPermissionDTO> permissions = co_await callService(std::move(request));
    co_return permissions;
}

QCoro::Task<> CloudBackStore::grantPermission(QString id, QString username, PermissionType type)
{
    Logger::debug(QStringLiteral("grantPermission: ") + id + QStringLiteral(", user: ") + username
                  + QStringLiteral(", type: ") + permissionTypeName(type));
    auto request = [account = requireAccount(), id = decimalId(id), username, type] {
        // The client expects the type first, then the spreadsheet and the user.
        return UserSpreadsheetsService(account).grantPermission(type, id, username);
    };
    co_await callService(std::move(request));
}

QCoro::Task<> CloudBackStore::revokePermission(QString id, QString username)
{
    Logger::debug(QStringLiteral("revokePermission: ") + id + QStringLiteral(", user: ") + username);
    // The user name is not checked here; an empty one is sent like any other.
    auto request = [account = requireAccount(), id = decimalId(id), username] {
        return UserSpreadsheetsService(account).revokePermission(id, username);
    };
    co_await callService(std::move(request));
}

QCoro::Task<SpreadsheetDTO> CloudBackStore::setPublicAccess(QString id, bool isPublic)
{
    Logger::debug(QStringLiteral("setPublicAccess: ") + id + QStringLiteral(", isPublic: ") + flagText(isPublic));
    auto request = [account = requireAccount(), id = decimalId(id), isPublic] {
        // The flag goes first. A bool and an integer convert into each other silently, so with the
        // arguments swapped, identifier 42 would turn into true and a false flag into identifier
        // 0.
        return UserSpreadsheetsService(account).setPublicAccess(isPublic, id);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return record;
}

// ---------------------------------------------------------------------------------------------
// Archives, staged import, export, PDF

QCoro::Task<SpreadsheetInfos> CloudBackStore::importFromZip(QByteArray bytes, QString fileName)
{
    Logger::debug(QStringLiteral("importFromZip: ") + fileName);
    // QByteArray is implicitly shared, so capturing the archive adds a reference to its buffer and
    // does not duplicate the bytes.
    auto request = [account = requireAccount(), bytes, fileName] {
        return UserSpreadsheetsService(account).importFromZip(bytes, fileName);
    };
    const SpreadsheetDTO record = co_await callService(std::move(request));
    co_return toSpreadsheetInfos(record);
}

QCoro::Task<QByteArray> CloudBackStore::exportToZip()
{
    // Tested here and not through requireOwningStore, since callers of this operation get an
    // HTTP-style 400 in place of MissingValueException. The test comes before requireAccount, so
    // with neither a spreadsheet nor an account the 400 wins.
    if (!asyncStore())
        throw BackStoreHttpException(400, QStringLiteral("No spreadsheet loaded"));
    const QString id = asyncStore()->spreadsheetId();
    Logger::debug(QStringLiteral("exportToZip: ") + id);
    auto request = [account = requireAccount(), id = decimalId(id)] {
        return UserSpreadsheetsService(account).exportToZip(id);
    };
    const QByteArray archive = co_await callService(std::move(request));
    co_return archive;
}

QCoro::Task<ImportExtractResult> CloudBackStore::importExtract(QString sheetName, QByteArray bytes)
{
    // Taken before the first await, as in the other sheet operations: a missing sign-in fails
    // before the sheet is looked up, and the request uses this account even if another signs in
    // during the lookup.
    auto account = requireAccount();
    const qint64 sheetId = co_await requireSheetId(sheetName);
    Logger::debug(QStringLiteral("importExtract ") + sheetName);
    auto request = [account, sheetId, bytes] { return SheetDataService(account).extractImport(sheetId, bytes); };
    const ImportExtractResult result = co_await callService(std::move(request));
    co_return result;
}

QCoro::Task<SheetMatrix> CloudBackStore::importApply(QString sheetName, QString mode, QString stagingToken,
                                                     SheetMatrix rows, QList<RowDeleteInfo> cascadeDeletes,
                                                     QList<int> fileColumns, QString checksum)
{
    auto account = requireAccount();
    const qint64 sheetId = co_await requireSheetId(sheetName);
    // Only the counts of rows and cascade deletes are logged, not their contents.
    Logger::debug(QStringLiteral("importApply ") + sheetName + QStringLiteral(" mode=") + mode
                  + QStringLiteral(" rows=") + QString::number(rows.size()) + QStringLiteral(" cascade=")
                  + QString::number(cascadeDeletes.size()));
    // Order and duplicates are kept: columns 2 and 5 become "2" and "5", and an empty list stays
    // empty.
    QStringList positions;
    for (int column : fileColumns)
        positions.append(QString::number(column));
    auto request = [account, sheetId, mode, stagingToken, rows, cascadeDeletes, positions, checksum] {
        return SheetDataService(account).applyImportRows(sheetId, mode, stagingToken, rows, cascadeDeletes,
                                                         positions, checksum);
    };
    const SheetMatrix written = co_await callService(std::move(request));
    // The written rows go to the caller only; this method does not put them into the delta caches.
    co_return written;
}

QCoro::Task<> CloudBackStore::importCancel(QString sheetName, QString stagingToken)
{
    // Required even when there turns out to be nothing to cancel: without an account this fails
    // before the sheet is looked up.
    auto account = requireAccount();
    // Uses the plain lookup and not requireSheetId, so that an unlisted sheet ends the task
    // quietly where the other sheet operations throw a 404.
    const std::optional<qint64> sheetId = co_await _getSheetFileId(sheetName);
    if (!sheetId)
        co_return;
    Logger::debug(QStringLiteral("importCancel ") + sheetName);
    // The capture unwraps the optional, which is known to hold a value after the test above;
    // inside the lambda sheetId is a plain integer.
    auto request = [account, sheetId = *sheetId, stagingToken] {
        return SheetDataService(account).cancelImport(sheetId, stagingToken);
    };
    co_await callService(std::move(request));
}

QCoro::Task<OrderedMap<QString, QString>> CloudBackStore::exportSheetMedias(QString sheetName)
{
    auto account = requireAccount();
    const qint64 sheetId = co_await requireSheetId(sheetName);
    // Written after the lookup, so this line appears in the log only for a sheet that was found.
    Logger::debug(QStringLiteral("exportSheetMedias ") + sheetName);
    auto request = [account, sheetId] { return SheetDataService(account).exportSheetMedias(sheetId); };
    const OrderedMap<QString, QString> medias = co_await callService(std::move(request));
    co_return medias;
}

QCoro::Task<QByteArray> CloudBackStore::buildExportZip(QString sheetName, QString csv,
                                                       OrderedMap<QString, QString> medias)
{
    auto account = requireAccount();
    const qint64 sheetId = co_await requireSheetId(sheetName);
    Logger::debug(QStringLiteral("buildExportZip ") + sheetName + QStringLiteral(" medias=")
                  + QString::number(medias.size()));
    // The text and the media map are captured by value, so the request does not depend on the
    // caller's objects staying alive.
    auto request = [account, sheetId, csv, medias] {
        return SheetDataService(account).buildExportZip(sheetId, csv, medias);
    };
    const QByteArray archive = co_await callService(std::move(request));
    co_return archive;
}

QCoro::Task<QByteArray> CloudBackStore::generateSheetPdf(QString sheetName, QString html)
{
    auto account = requireAccount();
    const qint64 sheetId = co_await requireSheetId(sheetName);
    // size() counts UTF-16 units and not encoded bytes: "é" as one character counts 1, though it
    // takes two bytes in UTF-8.
    Logger::debug(QStringLiteral("generateSheetPdf ") + sheetName + QStringLiteral(" html=")
                  + QString::number(html.size()));
    auto request = [account, sheetId, html] { return SheetDataService(account).generatePdf(sheetId, html); };
    const QByteArray pdf = co_await callService(std::move(request));
    co_return pdf;
}

} // namespace tabulon
