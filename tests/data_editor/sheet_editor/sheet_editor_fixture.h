/*
 * Builds sheet structures in memory, without a page or a service. key() and text() make columns,
 * sheetWith() gathers them into a sheet and metadataWith() puts sheets under their names;
 * schoolsExample() is made from these same pieces. addColumn() and setRules() then alter a
 * finished structure in place, so a test can start from a shared example and change only what it
 * is about. Each builder returns a new value, so tests share no state.
 */
#pragma once

// Small spreadsheets for the sheet editor. The schools example: Schools; Classes with school →
// Schools; Students and Tests each with class → Classes; Results with student → Students, test →
// Tests, a score, a date taken and a virtual total; no exemption rules. Names are upper case,
// labels as a person reads them, so that a test shows which of the two it got.

#include "data_editor/sheet_editor/sheet_editor_state.h"
#include "support/reference_column.h"

#include <initializer_list>
#include <utility>

namespace tabulon::test {

inline const QString kSchools = QStringLiteral("SCHOOLS");
inline const QString kClasses = QStringLiteral("CLASSES");
inline const QString kStudents = QStringLiteral("STUDENTS");
inline const QString kTests = QStringLiteral("TESTS");
inline const QString kResults = QStringLiteral("RESULTS");

// sheetWith() names "ID" as the primary key of every sheet, so each list of columns should include
// this one. It differs from text() by the first of the four flags.
inline PersistentColumnDescriptor key()
{
    return PersistentColumnDescriptor(QStringLiteral("ID"), column_type::string(), TypeSpecificDescriptor{},
                                      QStringLiteral("ID"), {}, true, false, false, false);
}

// Makes a plain column of whatever type is passed, string by default: the schools example uses it
// for its number and date columns too.
inline PersistentColumnDescriptor text(const QString &name, const QString &label,
                                       const QString &type = column_type::string())
{
    return PersistentColumnDescriptor(name, type, TypeSpecificDescriptor{}, label, {}, false, false, false, false);
}

// titleColumns takes column names, not labels, and ends up in refDisplayName in the given order;
// left out, the sheet has no title columns.
inline SheetDescriptor sheetWith(std::initializer_list<PersistentColumnDescriptor> columns, const QString &label,
                                 QStringList titleColumns = {})
{
    SheetDescriptor sheet;
    sheet.label = label;
    for (const PersistentColumnDescriptor &column : columns)
        sheet.columns.insert({column.name, column});
    sheet.primaryKey = QStringLiteral("ID");
    sheet.refDisplayName = std::move(titleColumns);
    return sheet;
}

inline MetaDatas metadataWith(std::initializer_list<std::pair<QString, SheetDescriptor>> sheets)
{
    MetaDatas metadata;
    for (const auto &[name, sheet] : sheets)
        metadata.sheets.insert({name, sheet});
    return metadata;
}

// Changes the structure only and adds no cells to any rows. The sheet must already be in the
// metadata.
inline void addColumn(MetaDatas &metadata, const QString &sheet, const PersistentColumnDescriptor &column)
{
    metadata.sheets.at(sheet).columns.insert({column.name, column});
}

// Replaces the sheet's whole list of rules, so a test passes all the rules it wants at once.
inline void setRules(MetaDatas &metadata, const QString &sheet, QList<ReferenceConstraintException> rules)
{
    metadata.sheets.at(sheet).referenceConstraintExceptions = std::move(rules);
}

// Results reach Schools by two paths, STUDENT → CLASS → SCHOOL and TEST → CLASS → SCHOOL. These
// shared ancestors let a test pin the pair at Classes or at Schools.
inline MetaDatas schoolsExample()
{
    const QString name = QStringLiteral("NAME");
    const QString nameLabel = QStringLiteral("name");
    MetaDatas metadata = metadataWith({
        {kSchools, sheetWith({key(), text(name, nameLabel)}, QStringLiteral("Schools"), {name})},
        {kClasses, sheetWith({key(), text(name, nameLabel), reference(QStringLiteral("SCHOOL"), QStringLiteral("school"), kSchools)},
                             QStringLiteral("Classes"), {name})},
        {kStudents, sheetWith({key(), text(name, nameLabel), reference(QStringLiteral("CLASS"), QStringLiteral("class"), kClasses)},
                              QStringLiteral("Students"), {name})},
        {kTests, sheetWith({key(), text(name, nameLabel), reference(QStringLiteral("CLASS"), QStringLiteral("class"), kClasses)},
                           QStringLiteral("Tests"), {name})},
        {kResults, sheetWith({key(), reference(QStringLiteral("STUDENT"), QStringLiteral("student"), kStudents),
                              reference(QStringLiteral("TEST"), QStringLiteral("test"), kTests),
                              text(QStringLiteral("SCORE"), QStringLiteral("score"), column_type::number()),
                              text(QStringLiteral("TAKEN"), QStringLiteral("taken"), column_type::date())},
                             QStringLiteral("Results"), {QStringLiteral("STUDENT"), QStringLiteral("TEST")})},
    });
    // Added afterwards because sheetWith() takes persistent columns only. Virtual columns sit in a
    // map of their own, so a row of Results has five cells, ID to TAKEN, and none for TOTAL.
    metadata.sheets.at(kResults).virtualColumns.insert(
        {QStringLiteral("TOTAL"), VirtualColumnDescriptor(QStringLiteral("TOTAL"), column_type::number(), TypeSpecificDescriptor{},
                                                          QStringLiteral("total"), {}, std::nullopt, QStringLiteral("1"))});
    return metadata;
}

} // namespace tabulon::test
