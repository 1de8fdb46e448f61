#include "store/files/abstract_store.h"

#include "store/files/file_update.h"
#include "utils/json.h"
#include "utils/logger.h"

namespace tabulon {

FilesStoreException::FilesStoreException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

bool AbstractFilesStore::refusedWhenClosed(const char *operation) const
{
    if (!m_closed)
        return false;
    Logger::debug(QStringLiteral("files store closed: ") + QString::fromLatin1(operation) + QStringLiteral(" refused"));
    return true;
}

QList<FileUpdate> AbstractFilesStore::decodeJournal(const QByteArray &utf8)
{
    QList<FileUpdate> updates;
    if (utf8.isEmpty())
        return updates;
    const Json array = json::parse(utf8);
    if (!array.is_array())
        throw JsonTypeError(QStringLiteral("Type error: the journal should hold an array, found %1")
                                .arg(QString::fromLatin1(array.type_name())));
    updates.reserve(qsizetype(array.size()));
    for (const Json &element : array)
        updates.append(FileUpdate::fromJson(element));
    return updates;
}

QByteArray AbstractFilesStore::encodeJournal(const QList<FileUpdate> &updates)
{
    Json array = Json::array();
    for (const FileUpdate &update : updates)
        array.push_back(update.toJson());
    return json::dumpUtf8(array);
}

QList<QStringList> AbstractFilesStore::decodeSheetRows(const QByteArray &utf8)
{
    const Json array = json::parse(utf8);
    if (!array.is_array())
        throw JsonTypeError(QStringLiteral("Type error: a sheet copy should hold an array, found %1")
                                .arg(QString::fromLatin1(array.type_name())));
    QList<QStringList> rows;
    rows.reserve(qsizetype(array.size()));
    for (const Json &row : array)
        rows.append(json::asStringList(row, "sheet row"));
    return rows;
}

QByteArray AbstractFilesStore::encodeSheetRows(const QList<QStringList> &rows)
{
    Json array = Json::array();
    for (const QStringList &row : rows)
        array.push_back(json::fromStringList(row));
    return json::dumpUtf8(array);
}

} // namespace tabulon
