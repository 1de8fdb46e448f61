#pragma once

// The typed failures of the back store and the data store. Each one's what() is its English text
// form, used in logs; UserError gives the localised message that screens show.

#include "model/file_update.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tabulon {

// The service answered with an error status. The text form never shows the body.
class BackStoreHttpException : public std::runtime_error {
public:
    explicit BackStoreHttpException(int statusCode, std::optional<QString> body = std::nullopt);
    int statusCode() const { return m_statusCode; }
    // The answer's text, for the calls that keep it (UserError reads its "errorCode").
    const std::optional<QString> &body() const { return m_body; }
    // The bearer token the refused request carried (nullopt when unknown), so that a 401 clears
    // the session it refused and not a newer one. Never part of the message.
    const std::optional<QString> &requestToken() const { return m_requestToken; }
    BackStoreHttpException &withRequestToken(QString token)
    {
        m_requestToken = std::move(token);
        return *this;
    }

private:
    int m_statusCode;
    std::optional<QString> m_body;
    std::optional<QString> m_requestToken;
};

class LoginFailedException : public std::runtime_error {
public:
    LoginFailedException();
};

// A media reference without a media identifier.
class StoreBadMediaId : public std::runtime_error {
public:
    // `url`: the identifier that is not a number, or empty when the reference holds none.
    explicit StoreBadMediaId(QString url);
    const QString &url() const { return m_url; }

private:
    QString m_url;
};

class UnavailableSheetsException : public std::runtime_error {
public:
    explicit UnavailableSheetsException(QStringList sheetNames);
    const QStringList &sheetNames() const { return m_sheetNames; }

private:
    QStringList m_sheetNames;
};

class StoreSheetException : public std::runtime_error {
public:
    explicit StoreSheetException(QString sheetName);
    const QString &sheetName() const { return m_sheetName; }

private:
    QString m_sheetName;
};

// A view index out of range.
class StoreViewException : public std::runtime_error {
public:
    StoreViewException();
};

class StoreRecordException : public std::runtime_error {
public:
    StoreRecordException(QString sheetName, QString primaryKey);
    const QString &sheetName() const { return m_sheetName; }
    const QString &primaryKey() const { return m_primaryKey; }

private:
    QString m_sheetName;
    QString m_primaryKey;
};

class StoreDuplicateKeyException : public std::runtime_error {
public:
    StoreDuplicateKeyException(QString sheetName, QString primaryKey);
    const QString &sheetName() const { return m_sheetName; }
    const QString &primaryKey() const { return m_primaryKey; }

private:
    QString m_sheetName;
    QString m_primaryKey;
};

// An imported row with another number of cells than the sheet has columns.
class StoreColumnCountException : public std::runtime_error {
public:
    // `row` counts from 1.
    StoreColumnCountException(QString sheetName, int row, int expected, int actual);
    const QString &sheetName() const { return m_sheetName; }
    int row() const { return m_row; }
    int expected() const { return m_expected; }
    int actual() const { return m_actual; }

private:
    QString m_sheetName;
    int m_row;
    int m_expected;
    int m_actual;
};

// A row that cannot be removed while another sheet's reference column points at it.
class StoreReferencedRecordException : public std::runtime_error {
public:
    // An empty `referencingSheetLabel` stands for a sheet without a label: its name is used.
    StoreReferencedRecordException(QString sheetName, QString primaryKey, QString referencingSheet,
                                   QString referencingSheetLabel, QString column);
    const QString &sheetName() const { return m_sheetName; }
    const QString &primaryKey() const { return m_primaryKey; }
    const QString &referencingSheet() const { return m_referencingSheet; }
    const QString &referencingSheetLabel() const { return m_referencingSheetLabel; }
    const QString &column() const { return m_column; }

private:
    QString m_sheetName;
    QString m_primaryKey;
    QString m_referencingSheet;
    QString m_referencingSheetLabel;
    QString m_column;
};

// Two reference columns of a row would no longer share their common parent.
class StoreReferencePairConflictException : public std::runtime_error {
public:
    StoreReferencePairConflictException(QString sheetLabel, QString firstColumnLabel, QString secondColumnLabel,
                                        QString firstValueLabel, QString secondValueLabel);
    const QString &sheetLabel() const { return m_sheetLabel; }
    const QString &firstColumnLabel() const { return m_firstColumnLabel; }
    const QString &secondColumnLabel() const { return m_secondColumnLabel; }
    const QString &firstValueLabel() const { return m_firstValueLabel; }
    const QString &secondValueLabel() const { return m_secondValueLabel; }

private:
    QString m_sheetLabel;
    QString m_firstColumnLabel;
    QString m_secondColumnLabel;
    QString m_firstValueLabel;
    QString m_secondValueLabel;
};

class StoreUniqueConflictException : public std::runtime_error {
public:
    StoreUniqueConflictException(QString sheetLabel, QStringList columnLabels, QStringList valueLabels);
    const QString &sheetLabel() const { return m_sheetLabel; }
    const QStringList &columnLabels() const { return m_columnLabels; }
    const QStringList &valueLabels() const { return m_valueLabels; }

private:
    QString m_sheetLabel;
    QStringList m_columnLabels;
    QStringList m_valueLabels;
};

// The sending of a journal record failed; the inner error is kept whole.
class UpdateException : public std::runtime_error {
public:
    UpdateException(FileUpdate update, std::exception_ptr errorDuringUpdate);
    const FileUpdate &update() const { return m_update; }
    std::exception_ptr errorDuringUpdate() const { return m_errorDuringUpdate; }

private:
    FileUpdate m_update;
    std::exception_ptr m_errorDuringUpdate;
};

// The stale-data retry gave up.
class StaleDataException : public std::runtime_error {
public:
    StaleDataException();
};

// A write named a column that the sheet's structure no longer has (deleted or renamed since the
// screen that wrote was built).
class StoreColumnException : public std::runtime_error {
public:
    StoreColumnException(QString sheetName, QString columnLabel);
    const QString &sheetName() const { return m_sheetName; }
    const QString &columnLabel() const { return m_columnLabel; }

private:
    QString m_sheetName;
    QString m_columnLabel;
};

} // namespace tabulon
