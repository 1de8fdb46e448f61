/*
 * Checks how a label becomes an upper-case name that is not among the names taken. A table pairs
 * labels, taken names and a kind with the expected name; a second test leaves the kind out and
 * makes sure the caller's list is not altered.
 */
#include "store/front/column_name_utils.h"

#include "support/qstring_printer.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

using tabulon::test::q;

TEST(ColumnNameUtilsTest, NamesFromLabels)
{
    using Kind = ColumnNameUtils::NameKind;
    // The kind decides only the fallback word, COLUMN or SHEET. Suffixes count from 1 to the first
    // free one: with CLIENTS and CLIENTS_1 taken, "Clients" gives CLIENTS_2.
    const struct {
        const char *label;
        QStringList taken;
        Kind kind;
        const char *name;
    } cases[] = {
        {"Prénom élève", {}, Kind::column, "PRENOM_ELEVE"},
        {"2024 sales!", {}, Kind::column, "_2024_SALES"},
        {"Clients", {q("CLIENTS"), q("CLIENTS_1")}, Kind::sheet, "CLIENTS_2"},
        {" x ", {}, Kind::column, "_X_"},
        {"Été 2024", {}, Kind::sheet, "ETE_2024"},
        {"tab\tand\nline", {}, Kind::column, "TABANDLINE"},
        {"already_NAMED_9", {}, Kind::column, "ALREADY_NAMED_9"},
        // Taken names are compared exactly, case included.
        {"clients", {q("clients")}, Kind::column, "CLIENTS"},
        // Decision: a label without a Latin letter or digit still gives a name.
        {"Имя", {}, Kind::column, "COLUMN"},
        {"Имя", {q("COLUMN")}, Kind::column, "COLUMN_1"},
        {"価格", {}, Kind::sheet, "SHEET"},
        {"€", {q("SHEET"), q("SHEET_1")}, Kind::sheet, "SHEET_2"},
        {"", {}, Kind::column, "COLUMN"},
        // Blanks and underscores alone name nothing either.
        {"   ", {}, Kind::sheet, "SHEET"},
        {"_ _", {q("COLUMN")}, Kind::column, "COLUMN_1"},
        {"_id", {}, Kind::column, "_ID"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so the label is printed to tell which row
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(ColumnNameUtils::generateColumnName(q(c.label), c.taken, c.kind), q(c.name)) << c.label;
}

TEST(ColumnNameUtilsTest, TakenNamesAreLeftAsTheyAre)
{
    const QStringList taken = {q("A"), q("A_1")};
    QStringList copy = taken;
    EXPECT_EQ(ColumnNameUtils::generateColumnName(q("a"), copy), q("A_2"));
    EXPECT_EQ(copy, taken);
}

} // namespace
