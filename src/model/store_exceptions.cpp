/*
 * Builds the exceptions of the store, each a std::runtime_error with a ready English message for
 * what(). Those that concern a particular sheet, record, response or update also keep the values
 * they were given, so that a handler can use them without parsing the message. The base class is
 * initialised before the members, and this order matters: the message reads the parameters while
 * they are still whole, and only then are they moved into the members.
 */
#include "model/store_exceptions.h"

#include "utils/logger.h"

namespace tabulon {

namespace {

// std::runtime_error takes a std::string; toStdString gives it the text as UTF-8.
std::string text(const QString &value)
{
    return value.toStdString();
}

// "[a, b]"
QString bracketed(const QStringList &items)
{
    // An empty list gives [] and a single item has no comma.
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// The message carries the status alone, as in "status code : 404". The body is kept apart, and an
// absent one stays distinct from an empty one.
BackStoreHttpException::BackStoreHttpException(int statusCode, std::optional<QString> body)
    : std::runtime_error(text(QStringLiteral("status code : ") + QString::number(statusCode)))
    , m_statusCode(statusCode)
    , m_body(std::move(body))
{
}

LoginFailedException::LoginFailedException()
    : std::runtime_error("login failed")
{
}

StoreBadMediaId::StoreBadMediaId(QString url)
    : std::runtime_error(text(QStringLiteral("Can't extract media id from url: ") + url))
    , m_url(std::move(url))
{
}

// Sheets A and B give "The following sheet(s) cannot be loaded : [A, B]."
UnavailableSheetsException::UnavailableSheetsException(QStringList sheetNames)
    : std::runtime_error(
          text(QStringLiteral("The following sheet(s) cannot be loaded : ") + bracketed(sheetNames) + QLatin1Char('.')))
    , m_sheetNames(std::move(sheetNames))
{
}

StoreSheetException::StoreSheetException(QString sheetName)
    : std::runtime_error(text(QStringLiteral("The sheet ") + sheetName + QStringLiteral(" cannot be found.")))
    , m_sheetName(std::move(sheetName))
{
}

StoreViewException::StoreViewException()
    : std::runtime_error("The view does not exist.")
{
}

// Sheet Orders with key 42 gives "The record [Orders,42] cannot be found."
StoreRecordException::StoreRecordException(QString sheetName, QString primaryKey)
    : std::runtime_error(text(QStringLiteral("The record [") + sheetName + QLatin1Char(',') + primaryKey
                              + QStringLiteral("] cannot be found.")))
    , m_sheetName(std::move(sheetName))
    , m_primaryKey(std::move(primaryKey))
{
}

StoreDuplicateKeyException::StoreDuplicateKeyException(QString sheetName, QString primaryKey)
    : std::runtime_error(
          text(QStringLiteral("Duplicate primary key [") + sheetName + QLatin1Char(',') + primaryKey + QStringLiteral("].")))
    , m_sheetName(std::move(sheetName))
    , m_primaryKey(std::move(primaryKey))
{
}

// The parameters come as expected, then actual, but the text names actual first: row 7 of Orders
// with 5 expected and 4 found reads "Row 7 of Orders has 4 column(s), 5 expected." The four
// strings go into one arg call, which replaces all the places in a single pass, so a sheet name
// that contains %3 is not itself filled in. The row number is shown as passed.
StoreColumnCountException::StoreColumnCountException(QString sheetName, int row, int expected, int actual)
    : std::runtime_error(text(QStringLiteral("Row %1 of %2 has %3 column(s), %4 expected.")
                                  .arg(QString::number(row), sheetName, QString::number(actual),
                                       QString::number(expected))))
    , m_sheetName(std::move(sheetName))
    , m_row(row)
    , m_expected(expected)
    , m_actual(actual)
{
}

namespace {
// A sheet without a label is shown by its name, so the message and the stored label are not blank
// while the name is known.
QString labelOrName(const QString &label, const QString &name)
{
    return label.isEmpty() ? name : label;
}
} // namespace

// The stored label falls back on m_referencingSheet, not on the parameter, which has been moved
// from by then. Members are initialised in the order the class declares them, so
// m_referencingSheet must stay declared before m_referencingSheetLabel. The message gives the
// label and then the name in brackets; without a label the name appears twice, as in "Orders
// (Orders)".
StoreReferencedRecordException::StoreReferencedRecordException(QString sheetName, QString primaryKey,
                                                               QString referencingSheet, QString referencingSheetLabel,
                                                               QString column)
    : std::runtime_error(text(QStringLiteral("The record [") + sheetName + QLatin1Char(',') + primaryKey
                              + QStringLiteral("] is still referenced by column ") + column + QStringLiteral(" of sheet ")
                              + labelOrName(referencingSheetLabel, referencingSheet) + QStringLiteral(" (")
                              + referencingSheet + QStringLiteral(").")))
    , m_sheetName(std::move(sheetName))
    , m_primaryKey(std::move(primaryKey))
    , m_referencingSheet(std::move(referencingSheet))
    , m_referencingSheetLabel(labelOrName(referencingSheetLabel, m_referencingSheet))
    , m_column(std::move(column))
{
}

// Takes labels for display, not names or keys. Country FR with City Rome on Orders ends in "would
// be invalid: Country 'FR' / City 'Rome'."
StoreReferencePairConflictException::StoreReferencePairConflictException(QString sheetLabel, QString firstColumnLabel,
                                                                         QString secondColumnLabel,
                                                                         QString firstValueLabel,
                                                                         QString secondValueLabel)
    : std::runtime_error(text(QStringLiteral("Reference pairing on ") + sheetLabel + QStringLiteral(" would be invalid: ")
                              + firstColumnLabel + QStringLiteral(" '") + firstValueLabel + QStringLiteral("' / ")
                              + secondColumnLabel + QStringLiteral(" '") + secondValueLabel + QStringLiteral("'.")))
    , m_sheetLabel(std::move(sheetLabel))
    , m_firstColumnLabel(std::move(firstColumnLabel))
    , m_secondColumnLabel(std::move(secondColumnLabel))
    , m_firstValueLabel(std::move(firstValueLabel))
    , m_secondValueLabel(std::move(secondValueLabel))
{
}

// The two lists are joined separately, so values must come in the order of their columns: Code and
// Year with A1 and 7 read "Code, Year = A1, 7." Their lengths are not compared.
StoreUniqueConflictException::StoreUniqueConflictException(QString sheetLabel, QStringList columnLabels,
                                                           QStringList valueLabels)
    : std::runtime_error(text(QStringLiteral("Unique constraint on ") + sheetLabel + QStringLiteral(" violated: ")
                              + columnLabels.join(QStringLiteral(", ")) + QStringLiteral(" = ")
                              + valueLabels.join(QStringLiteral(", ")) + QLatin1Char('.')))
    , m_sheetLabel(std::move(sheetLabel))
    , m_columnLabels(std::move(columnLabels))
    , m_valueLabels(std::move(valueLabels))
{
}

// The cause is described in the message and also kept as an exception_ptr, which keeps the
// original exception alive so that a handler can rethrow it with its own type.
UpdateException::UpdateException(FileUpdate update, std::exception_ptr errorDuringUpdate)
    : std::runtime_error(
          text(QStringLiteral("Error during update : ") + Logger::describe(errorDuringUpdate) + QLatin1Char('.')))
    , m_update(std::move(update))
    , m_errorDuringUpdate(std::move(errorDuringUpdate))
{
}

StaleDataException::StaleDataException()
    : std::runtime_error("Data has been modified by another user. Please refresh and try again.")
{
}

// Takes the column's label where the sheet is given by name: "The column Price of the sheet Orders
// no longer exists."
StoreColumnException::StoreColumnException(QString sheetName, QString columnLabel)
    : std::runtime_error(text(QStringLiteral("The column ") + columnLabel + QStringLiteral(" of the sheet ") + sheetName
                              + QStringLiteral(" no longer exists.")))
    , m_sheetName(std::move(sheetName))
    , m_columnLabel(std::move(columnLabel))
{
}

} // namespace tabulon
