// Typed values checked before they are stored, over the local service: a text that is no value of
// its column's type keeps the field open with the reason under it and stores nothing, in English
// and in French; a value is stored in the sheet's form; an empty text stores the empty value.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "support/scoped_user_locale.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kThings = qs("Things");

// Things: ID, AMOUNT (number), DAY (date), AT (date and time).
MetaDatas thingsStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert(
        {kThings, sheetOf({labelled(qs("ID"), qs("Key")),
                           labelled(qs("AMOUNT"), qs("Amount"), column_type::number(), NumberFormatDescriptor{}),
                           labelled(qs("DAY"), qs("Day"), column_type::date(), DateSpecificDescriptor{}),
                           labelled(qs("AT"), qs("At"), column_type::date(), DateSpecificDescriptor{QString(), true, false})},
                          qs("Things"))});
    return metadata;
}

enum Column { amountColumn = 1, dayColumn = 2, atColumn = 3 };

} // namespace

TEST_F(DataRouteTest, TypedTextsAreCheckedByTheirColumnsTypeBeforeTheyAreStoredInEnglishAndFrench)
{
    publish(thingsStructure(), {{kThings, {{"t1", "5", "2020-01-02", "2020-01-02 08:00"}}}});
    struct Case {
        const char *language;
        Column column;
        const char *typed;
        // The reason shown; none: the text is stored as `stored`.
        const char *reason;
        const char *stored;
    };
    const Case cases[] = {
        {"en", amountColumn, "12.5", nullptr, "12.5"},
        {"en", amountColumn, "abc", "Not a valid number", nullptr},
        {"en", amountColumn, "", nullptr, ""},
        {"en", dayColumn, "12/31/2020", nullptr, "2020-12-31"},
        {"en", dayColumn, "31/31/2020", "Not a valid date", nullptr},
        {"en", dayColumn, "tomorrow", "Not a valid date", nullptr},
        {"en", atColumn, "12/31/2020 14:30", nullptr, "2020-12-31 14:30"},
        {"en", atColumn, "12/31/2020", nullptr, "2020-12-31 00:00"},
        {"en", atColumn, "12/31/2020 25:61", "Not a valid date", nullptr},
        {"en", atColumn, "14:30", "Not a valid date", nullptr},
        {"fr", amountColumn, "12,5", nullptr, "12.5"},
        {"fr", amountColumn, "douze", "Nombre invalide", nullptr},
        {"fr", dayColumn, "31/12/2020", nullptr, "2020-12-31"},
        {"fr", dayColumn, "12/31/2020", "Date invalide", nullptr},
        {"fr", atColumn, "31/12/2020 07:05", nullptr, "2020-12-31 07:05"},
        {"fr", atColumn, "31/12/2020 7h", "Date invalide", nullptr},
        {"fr", atColumn, "31/12/2020 24:00", "Date invalide", nullptr},
        {"fr", dayColumn, "", nullptr, ""},
    };
    std::optional<ScopedUserLocale> locale;
    locale.emplace(qs("en"));
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    QString shownLanguage = qs("en");
    for (const Case &c : cases) {
        const QString language = QLatin1String(c.language);
        if (language != shownLanguage) {
            locale.reset();
            locale.emplace(language);
            shownLanguage = language;
        }
        const QString before = serviceRow(kThings, qs("t1")).value(c.column);
        doubleClick(*grid, 0, c.column);
        ASSERT_TRUE(waitForEdit(*grid, 0, c.column, true)) << c.typed;
        grid->state()->editingField()->clear();
        typeKeys(QLatin1String(c.typed));
        pressKey(Qt::Key_Return);
        if (c.reason) {
            ASSERT_TRUE(runUntil([&] { return !editErrorShown(*grid).isEmpty(); })) << c.typed;
            EXPECT_EQ(editErrorShown(*grid), QLatin1String(c.reason)) << c.typed;
            // The field stays open with what was typed, holding the keyboard.
            EXPECT_EQ(grid->state()->editingCell(), cellKey(0, c.column)) << c.typed;
            EXPECT_EQ(grid->state()->editingField()->text(), QLatin1String(c.typed)) << c.typed;
            EXPECT_TRUE(grid->state()->editingField()->hasFocus()) << c.typed;
            if (QLatin1String(c.typed) == QLatin1String("31/31/2020") || QLatin1String(c.typed) == QLatin1String("douze"))
                expectScreenshot(window.get(), qs("data-page-invalid-") + language);
            // Changing the text takes the reason away; Escape drops the edit.
            typeKeys(qs("x"));
            EXPECT_TRUE(editErrorShown(*grid).isEmpty()) << c.typed;
            pressKey(Qt::Key_Escape);
            ASSERT_TRUE(waitForNoEdit(*grid)) << c.typed;
            EXPECT_EQ(serviceRow(kThings, qs("t1")).value(c.column), before) << c.typed;
        } else {
            // Committed: Enter went on to the cell below.
            ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(1, c.column) && !grid->state()->isCommitting(); }))
                << c.language << " " << c.typed << " refused: " << editErrorShown(*grid).toStdString();
            EXPECT_TRUE(runUntil([&] { return serviceRow(kThings, qs("t1")).value(c.column) == QLatin1String(c.stored); }, 20s))
                << c.language << " " << c.typed << " gave " << serviceRow(kThings, qs("t1")).value(c.column).toStdString();
        }
    }
}

// The grid writes dates in the language's one format, the user list's, unless the column has a
// whole date format of its own; what is typed follows the same format.
TEST_F(DataRouteTest, DatesAreShownAndTypedInTheLanguagesFormatOrTheColumnsOwn)
{
    MetaDatas metadata = thingsStructure();
    SheetDescriptor &things = metadata.sheets.at(kThings);
    things.columns.insert({qs("DUE"), labelled(qs("DUE"), qs("Due"), column_type::date(), DateSpecificDescriptor{qs("dd.MM.yyyy")})});
    things.columns.insert({qs("YEAR"), labelled(qs("YEAR"), qs("Year"), column_type::date(), DateSpecificDescriptor{qs("yyyy")})});
    enum { dueColumn = 4, yearColumn = 5 };
    publish(metadata, {{kThings, {{"t1", "5", "2020-12-31", "2020-12-31 08:05", "2021-02-03", "2022-11-23"}}}});
    const struct {
        const char *language;
        const char *day;
        const char *at;
        const char *due;
        const char *year;
    } cases[] = {
        {"en", "12/31/2020", "12/31/2020 08:05", "03.02.2021", "11/23/2022"},
        {"fr", "31/12/2020", "31/12/2020 08:05", "03.02.2021", "23/11/2022"},
    };
    bool first = true;
    for (const auto &c : cases) {
        const ScopedUserLocale locale(QLatin1String(c.language));
        if (first)
            openSpreadsheet();
        else
            window->navigator()->popToHome();
        first = false;
        DataRoute *page = pushPage();
        SheetGrid *grid = gridOf(page);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->state()->shownText(0, dayColumn), QLatin1String(c.day)) << c.language;
        EXPECT_EQ(grid->state()->shownText(0, atColumn), QLatin1String(c.at)) << c.language;
        EXPECT_EQ(grid->state()->shownText(0, dueColumn), QLatin1String(c.due)) << c.language;
        // A format that would lose the day and month is not the column's display.
        EXPECT_EQ(grid->state()->shownText(0, yearColumn), QLatin1String(c.year)) << c.language;
        expectScreenshot(window.get(), qs("data-page-dates-") + QLatin1String(c.language));
    }

    // Typed in the column's own format, stored in the sheet's.
    SheetGrid *grid = gridOf(qobject_cast<DataRoute *>(window->navigator()->topPage()));
    ASSERT_NE(grid, nullptr);
    doubleClick(*grid, 0, dueColumn);
    ASSERT_TRUE(waitForEdit(*grid, 0, dueColumn, true));
    EXPECT_EQ(grid->state()->editingField()->text(), qs("03.02.2021"));
    grid->state()->editingField()->clear();
    typeKeys(qs("14.07.2021"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitForEditLeaving(*grid, 0, dueColumn)) << editErrorShown(*grid).toStdString();
    EXPECT_TRUE(runUntil([&] { return serviceRow(kThings, qs("t1")).value(dueColumn) == qs("2021-07-14"); }, 20s))
        << serviceRow(kThings, qs("t1")).value(dueColumn).toStdString();
}
