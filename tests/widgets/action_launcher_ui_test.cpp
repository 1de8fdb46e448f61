/*
 * Checks how an action's text becomes an address, how actions are named in two languages, how a
 * launch reports its outcome, and how one virtual column is computed for a row. The address tests
 * call buildUri directly, with the map host read from preferences installed for one scope. The
 * launch test surrounds a real window with fake shell hooks and a fake opener, then reads the
 * result from the snack bar. The last tests open the fixture's shop first, because their column
 * descriptors come from its Orders sheet.
 */
#include "widgets/action_launcher.h"

#include "l10n/app_localizations.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "support/fake_shell_hooks.h"
#include "support/fake_system_opener.h"
#include "support/run_task.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "ui_kit/snack_bar.h"
#include "views/list_route_fixture.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The map host as the preferences hold it, for one scope.
class ScopedMapHost {
public:
    explicit ScopedMapHost(const std::optional<QString> &host)
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        // With no host the key is left unwritten, so an absent preference and a stored empty
        // string stay two separate cases.
        if (host)
            preferences->setString(QString::fromLatin1(ServiceSettings::kMapSearchHostKey), *host);
        // The preferences are installed by a static call, so they hold for the whole process until
        // the destructor resets them; two of these scopes must not overlap.
        ServiceSettings::setPreferences(preferences);
    }
    ~ScopedMapHost() { ServiceSettings::resetForTesting(); }
};

struct UriCase {
    // Becomes the suffix of the generated test name, so it has to be unique and made of letters
    // and digits.
    const char *name;
    ActionType type;
    const char *text;
    // The address as written; empty: none.
    const char *address;
};

class BuildUriTest : public ::testing::TestWithParam<UriCase> {};

} // namespace

TEST_P(BuildUriTest, TheTrimmedTextBecomesTheAddressWithNothingOutsideItsSyntaxLeftAsItIs)
{
    const UriCase &c = GetParam();
    ScopedMapHost host(std::nullopt);
    const std::optional<QUrl> address = ActionLauncher::buildUri(c.type, QString::fromUtf8(c.text));
    // For these rows buildUri must return nothing at all, not an empty URL, and the return keeps
    // the code below from reading an absent value.
    if (QByteArrayView(c.address).isEmpty()) {
        EXPECT_FALSE(address.has_value());
        return;
    }
    ASSERT_TRUE(address.has_value());
    // The fully encoded form is compared because the default one shows %20 as a blank, which would
    // hide a missing escape.
    EXPECT_EQ(address->toString(QUrl::FullyEncoded), QString::fromUtf8(c.address));
    EXPECT_TRUE(address->isValid());
}

// A percent sign typed by the user is data: "+33 6%41" keeps %41 as text by becoming "%2541".
// Blanks turn into %20 in tel and sms addresses but into + in the map query, so a typed + must
// become %2B there while sms keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildUriTest,
    ::testing::Values(
        UriCase{"Blanks", ActionType::phoneCall, "  ", ""},
        UriCase{"Empty", ActionType::mapAddress, "", ""},
        UriCase{"PhoneTrimmedInnerBlanksEncoded", ActionType::phoneCall, " 06 12 34 ", "tel:06%2012%2034"},
        UriCase{"MailQueryAndFragmentStayInThePath", ActionType::email, "a@b.c?subject=x#y",
                "mailto:a@b.c%3Fsubject=x%23y"},
        UriCase{"PercentIsData", ActionType::sms, "+33 6%41", "sms:+33%206%2541"},
        UriCase{"NonAsciiInUtf8", ActionType::sms, "é", "sms:%C3%A9"},
        UriCase{"MapWordsJoinedByPlus", ActionType::mapAddress, "10 Main Street",
                "https://www.google.com/maps/search/?api=1&query=10+Main+Street"},
        UriCase{"MapPlusEncoded", ActionType::mapAddress, "a+b", "https://www.google.com/maps/search/?api=1&query=a%2Bb"},
        UriCase{"MapAmpersandAndHashEncoded", ActionType::mapAddress, "Rue d'Été & 3 #2",
                "https://www.google.com/maps/search/?api=1&query=Rue+d%27%C3%89t%C3%A9+%26+3+%232"}),
    [](const ::testing::TestParamInfo<UriCase> &info) { return std::string(info.param.name); });

TEST(ActionLauncherTest, TheMapHostComesFromItsPreferenceTrimmedAndOnlyAsAHostName)
{
    const struct {
        std::optional<QString> stored;
        const char *host;
    } cases[] = {
        {std::nullopt, "www.google.com"},
        {QStringLiteral("  maps.example.org "), "maps.example.org"},
        {QStringLiteral(""), "www.google.com"},
        {QStringLiteral("evil.example/x?y="), "www.google.com"},
        {QStringLiteral("maps.example.org:8080"), "www.google.com"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        ScopedMapHost host(c.stored);
        const std::optional<QUrl> address = ActionLauncher::buildUri(ActionType::mapAddress, QStringLiteral("Lyon"));
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->host(), QString::fromLatin1(c.host));
        EXPECT_EQ(address->path(), QStringLiteral("/maps/search/"));
        EXPECT_EQ(address->query(QUrl::FullyEncoded), QStringLiteral("api=1&query=Lyon"));
    }
}

TEST(ActionLauncherTest, LabelsInEnglishAndFrench)
{
    const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringLiteral("en"));
    const std::unique_ptr<AppLocalizations> french = lookupAppLocalizations(QStringLiteral("fr"));
    const struct {
        ActionType type;
        const char *english;
        const char *french;
    } cases[] = {
        {ActionType::phoneCall, "Phone Call", "Appel"},
        {ActionType::email, "Email", "E-mail"},
        {ActionType::sms, "SMS", "SMS"},
        {ActionType::mapAddress, "Map (Address)", "Carte (adresse)"},
    };
    for (const auto &c : cases) {
        // The language is passed in here, so no shell hooks are needed, unlike in the launch test,
        // which sets the active localizations.
        EXPECT_EQ(ActionLauncher::labelFor(c.type, english.get()), QString::fromUtf8(c.english));
        EXPECT_EQ(ActionLauncher::labelFor(c.type, french.get()), QString::fromUtf8(c.french));
    }
}

namespace {

struct LaunchWindow {
    QMainWindow window;
    // The window owns the page once it is the central widget, so nothing here deletes it.
    QLabel *page = new QLabel(QStringLiteral("page"));
    LaunchWindow()
    {
        window.setCentralWidget(page);
        window.resize(800, 600);
        window.show();
    }
    // Returns an empty string both when there is no bar and when the bar is not showing, so a test
    // can compare the text alone.
    QString snack()
    {
        SnackBar *bar = SnackBar::of(&window);
        return bar && bar->isShowing() ? bar->text() : QString();
    }
};

} // namespace

TEST(ActionLauncherTest, ABlankValueOrARefusedAddressIsToldInANeutralSnackBarInTheUsersLanguage)
{
    const struct {
        const char *language;
        const char *empty;
        const char *refused;
    } cases[] = {
        {"en", "Column MAIL is empty for this row", "Cannot launch action (Email): no app available"},
        {"fr", "La colonne MAIL est vide pour cette ligne",
         "Impossible de lancer l'action (E-mail) : aucune application disponible"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        ScopedFakeShellHooks hooks;
        const std::unique_ptr<AppLocalizations> language = lookupAppLocalizations(QString::fromLatin1(c.language));
        hooks->activeLocalizations = language.get();
        ScopedFakeSystemOpener opener;
        // Declared after the hooks and the opener, so the window is destroyed first, while both
        // are still in place.
        LaunchWindow w;
        const ActionDescriptor action{ActionType::email, QStringLiteral("MAIL")};

        // A blank and a tab trim to nothing, so the launch ends with the message before the opener
        // is asked.
        runTask(ActionLauncher::launch(action, w.page, QStringLiteral(" \t ")));
        EXPECT_TRUE(opener->opened.isEmpty());
        EXPECT_EQ(w.snack(), QString::fromUtf8(c.empty));
        EXPECT_EQ(SnackBar::of(&w.window)->kind(), SnackBar::Kind::neutral);

        // The fake still records the address but answers false, which the launch reports as no
        // application being available.
        opener->answer = false;
        runTask(ActionLauncher::launch(action, w.page, QStringLiteral("ann@example.com")));
        ASSERT_EQ(opener->opened.size(), 1);
        EXPECT_EQ(opener->opened.at(0).toString(), QStringLiteral("mailto:ann@example.com"));
        EXPECT_EQ(w.snack(), QString::fromUtf8(c.refused));
        EXPECT_EQ(SnackBar::of(&w.window)->kind(), SnackBar::Kind::neutral);

        // Opened: nothing more to say; the message shown stays the last one.
        SnackBar::of(&w.window)->dismiss();
        opener->answer = true;
        runTask(ActionLauncher::launch(action, w.page, QStringLiteral("bob@example.com")));
        // The recorded addresses are not cleared between launches, so the count goes from 1 to 2.
        EXPECT_EQ(opener->opened.size(), 2);
        EXPECT_EQ(w.snack(), QString());
    }
}

// ---------------------------------------------------------------------------------------------
// A virtual column for one row, over the open shop's Orders (TOTAL = AMOUNT * 2, BROKEN = NOPE + 1)

namespace {

class EvaluateVirtualColumnTest : public ListRouteTest {
protected:
    // Loads the sheet's descriptor through the front, picks the virtual column by name and
    // evaluates it for the row with that key. The sheet must exist, since the descriptor is used
    // unchecked. The overrides are taken by value, so the caller's map stays as it was.
    QString evaluate(const QString &column, const QString &key, OrderedMap<QString, QString> overrides = {})
    {
        const std::optional<SheetDescriptor> descriptor = runTask(front->loadDescriptor(kOrders));
        const VirtualColumnDescriptor virtualColumn = descriptor->virtualColumns.at(column);
        return runTask(ActionLauncher::evaluateVirtualColumn(Context(), virtualColumn, key, kOrders, front,
                                                             std::move(overrides)));
    }
};

} // namespace

TEST_F(EvaluateVirtualColumnTest, TheValueIsComputedAfreshForTheRowWithTheOverridesInPlaceOfItsValues)
{
    openShop();
    EXPECT_EQ(evaluate(qs("TOTAL"), qs("o1")), qs("25"));
    OrderedMap<QString, QString> overrides;
    // The override replaces the row's own AMOUNT: 21 * 2 gives 42, where the stored amount gave
    // 25.
    overrides.insert({qs("AMOUNT"), qs("21")});
    EXPECT_EQ(evaluate(qs("TOTAL"), qs("o1"), overrides), qs("42"));
    // A key that the sheet no longer has.
    EXPECT_EQ(evaluate(qs("TOTAL"), qs("gone")), QString());
}

TEST_F(EvaluateVirtualColumnTest, AnExpressionThatFailsGivesAnEmptyTextAndOneErrorLine)
{
    openShop();
    // Reset once the shop is open, so that lines logged while opening it are not counted below.
    Logger::resetForTesting();
    // A failing expression gives the same empty text as a missing row, which is why the log is
    // checked as well.
    EXPECT_EQ(evaluate(qs("BROKEN"), qs("o1")), QString());
    QStringList lines;
    for (const QString &line : Logger::debugMessages())
        lines.append(line);
    EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
}
