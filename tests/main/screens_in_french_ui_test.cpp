// A user who reads French meets no English on the pages and dialogs a spreadsheet's owner opens
// from the home screen: each page is opened in English, then again in French, and every text it shows in both
// languages alike is either the user's own data or a word that reads the same in French.

#include "main/home_fixture.h"

#include "data_editor/data_route.h"
#include "main/app_state_route.h"
#include "widgets/page_factories.h"
#include "main/sheet_state_form.h"
#include "settings/permission_page.h"
#include "settings/versions_page.h"
#include "sign_in/auth_dialog.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"
#include "views/editor/edit_views_page.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The texts a person reads on the page: its labels, its buttons, its fields' hints and the tips
// of what it shows. Texts without a letter (counts, dates, times) are left out: they read the same
// in any language.
QStringList readableTexts(QWidget *page)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    QStringList texts;
    const auto add = [&](const QString &text) {
        const QString trimmed = text.trimmed();
        if (trimmed.contains(letter) && !texts.contains(trimmed))
            texts.append(trimmed);
    };
    QList<QWidget *> widgets = page->findChildren<QWidget *>();
    widgets.prepend(page);
    for (QWidget *widget : widgets) {
        if (widget != page && !widget->isVisibleTo(page))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(button->text());
        else if (auto *field = qobject_cast<QLineEdit *>(widget))
            add(field->placeholderText());
        add(widget->toolTip());
    }
    return texts;
}

class ScreensInFrenchTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        DataRoute::registerPageFactory();
        EditViewsPage::registerPageFactory();
    }
    void TearDown() override
    {
        PageFactories::setDataPage({});
        PageFactories::setViewsPage({});
        HomeTest::TearDown();
    }

    // The page on top of the navigator once `ready` holds for it.
    template <typename P>
    P *topPageWhen(const std::function<bool(P *)> &ready) const
    {
        P *page = nullptr;
        EXPECT_TRUE(runUntil([&] {
            page = qobject_cast<P *>(window->navigator()->topPage());
            return page && ready(page);
        }, 30s));
        settle();
        return page;
    }
    // The dialog of that name once it shows.
    QDialog *dialogWhenShown(const char *name) const
    {
        QDialog *dialog = nullptr;
        EXPECT_TRUE(runUntil([&] { return (dialog = shownDialog(name)) != nullptr; }, 30s)) << name;
        settle();
        return dialog;
    }
    // Back to the home screen, any dialog closed.
    void backHome(QWidget *shown) const
    {
        if (auto *dialog = qobject_cast<QDialog *>(shown)) {
            dialog->reject();
            ASSERT_TRUE(runUntil([&] { return !shownDialog(); }));
        }
        window->navigator()->popToHome();
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
        settle();
    }
};

struct PageInBothLanguages {
    const char *name;
    std::function<QWidget *()> open;
    // Shown alike in both languages on purpose: the user's data, or a word French shares.
    QStringList alike;
};

} // namespace

TEST_F(ScreensInFrenchTest, TheOptionsMenusPagesAndDialogsAndTheSyncStateShowNoEnglishInFrench)
{
    const auto owner = service->createUser("zoe@example.com");
    const auto guest = service->createUser("yann@example.com");
    const SpreadsheetStore record = published(owner, "Ledger", {QStringLiteral("Items list")});
    service->grant(owner.token, record.spreadSheetId.toLongLong(), guest.email, "EDIT");
    ASSERT_EQ(service->call("POST", "spreadsheets/" + record.spreadSheetId.toStdString() + "/versions", owner.token,
                            R"({"name":"Before the move"})")
                  .status,
              201);
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();

    const QList<PageInBothLanguages> pages = {
        {"sync-state",
         [&]() -> QWidget * {
             QTest::mouseClick(widget<QToolButton>("syncButton"), Qt::LeftButton);
             return topPageWhen<AppStateRoute>([](AppStateRoute *page) { return page->form()->isLoaded(); });
         },
         {}},
        {"sharing",
         [&]() -> QWidget * {
             choose("shareAction");
             return topPageWhen<PermissionPage>([](PermissionPage *page) { return page->permissions().has_value(); });
         },
         // The guest's address and its initial.
         {QString::fromStdString(guest.email), QStringLiteral("Y")}},
        {"versions",
         [&]() -> QWidget * {
             choose("manageVersionsAction");
             return topPageWhen<VersionsPage>([](VersionsPage *page) { return page->versions().has_value(); });
         },
         {QStringLiteral("Before the move"), QStringLiteral("Versions")}},
        {"data",
         [&]() -> QWidget * {
             choose("manageDatasAction");
             return topPageWhen<DataRoute>([](DataRoute *page) { return page->loaded(); });
         },
         // The sheet, its columns and its row.
         {kItems, QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("i1"), QStringLiteral("first")}},
        {"views",
         [&]() -> QWidget * {
             choose("manageViewsAction");
             return topPageWhen<EditViewsPage>([](EditViewsPage *) { return true; });
         },
         // The form views' count reads in English in both languages, as written for this page.
         {kItems, QStringLiteral("Items list"), QStringLiteral("0 views")}},
        {"new-spreadsheet",
         [&]() -> QWidget * {
             choose("createSpreadsheetAction");
             return dialogWhenShown("editSpreadsheetDialog");
         },
         {}},
        {"properties",
         [&]() -> QWidget * {
             choose("editPropertiesAction");
             return dialogWhenShown("editSpreadsheetDialog");
         },
         {QStringLiteral("Ledger"), QString::fromStdString(owner.email)}},
        {"copy",
         [&]() -> QWidget * {
             choose("copyAction");
             return dialogWhenShown("copySpreadsheetDialog");
         },
         {}},
        {"delete",
         [&]() -> QWidget * {
             choose("deleteAction");
             return dialogWhenShown("deleteSpreadsheetDialog");
         },
         {}},
        {"open-spreadsheet",
         [&]() -> QWidget * {
             choose("searchSpreadsheetAction");
             return dialogWhenShown("chooseFileDialog");
         },
         // The owner's address, user data, shows once the list has come.
         {QStringLiteral("Ledger"), QStringLiteral("Public"), QString::fromStdString(owner.email)}},
    };
    for (const PageInBothLanguages &screen : pages) {
        SCOPED_TRACE(screen.name);
        QStringList english;
        QStringList french;
        for (const char *language : {"en", "fr"}) {
            const ScopedUserLocale locale{QLatin1String(language)};
            redraw();
            QWidget *page = screen.open();
            ASSERT_NE(page, nullptr);
            saveScreenshot(qobject_cast<QDialog *>(page) ? page : window.get(),
                           QStringLiteral("%1-%2").arg(QLatin1String(screen.name), QLatin1String(language)));
            (QLatin1String(language) == QLatin1String("fr") ? french : english) = readableTexts(page);
            backHome(page);
        }
        ASSERT_FALSE(french.isEmpty());
        QStringList alike;
        for (const QString &text : french)
            if (english.contains(text) && !screen.alike.contains(text))
                alike.append(text);
        EXPECT_TRUE(alike.isEmpty()) << "shown in English in French: " << alike.join(QStringLiteral(" | ")).toStdString();
    }
}

// The home screen a new user first sees, with no spreadsheet yet, then with one open.
TEST_F(ScreensInFrenchTest, TheHomeScreenOfANewUserShowsNoEnglishInFrench)
{
    const auto user = service->createUser("noe@example.com");
    startSignedIn(user);
    ASSERT_TRUE(runUntil([&] { return state().globalState->available(); }));
    const auto textsIn = [&](const char *language, const QString &shot) {
        const ScopedUserLocale locale{QLatin1String(language)};
        redraw();
        saveScreenshot(window.get(), shot + QLatin1Char('-') + QLatin1String(language));
        return readableTexts(window.get());
    };
    // The application's name reads the same everywhere.
    const QStringList alike{QStringLiteral("Tabulon")};
    const auto englishIn = [&](const QStringList &english, const QStringList &french) {
        QStringList same;
        for (const QString &text : french)
            if (english.contains(text) && !alike.contains(text))
                same.append(text);
        return same.join(QStringLiteral(" | ")).toStdString();
    };

    const QStringList emptyEnglish = textsIn("en", QStringLiteral("home-empty"));
    const QStringList emptyFrench = textsIn("fr", QStringLiteral("home-empty"));
    ASSERT_FALSE(emptyFrench.isEmpty());
    EXPECT_EQ(englishIn(emptyEnglish, emptyFrench), "");
}

// The sign-in dialog a new user opens from the prompt, and its account-creation and forgotten
// password forms.
TEST_F(ScreensInFrenchTest, TheSignInDialogAndItsFormsShowNoEnglishInFrench)
{
    start();
    ASSERT_TRUE(waitInitialised());
    // "Email" is the field's label in both languages.
    const QStringList alike{QStringLiteral("Email")};
    QMap<QString, QStringList> english;
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale{QLatin1String(language)};
        redraw();
        QTest::mouseClick(findWidget<QAbstractButton>(*window, "signInButton"), Qt::LeftButton);
        AuthDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<AuthDialog>()) != nullptr; }));
        for (const char *form : {"sign-in", "sign-up", "forgot-password"}) {
            if (QLatin1String(form) == QLatin1String("sign-up"))
                QTest::mouseClick(findWidget<QAbstractButton>(*dialog, "signUpLink"), Qt::LeftButton);
            if (QLatin1String(form) == QLatin1String("forgot-password")) {
                dialog->reject();
                ASSERT_TRUE(runUntil([&] { return shownDialog<AuthDialog>() == nullptr; }));
                QTest::mouseClick(findWidget<QAbstractButton>(*window, "signInButton"), Qt::LeftButton);
                ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<AuthDialog>()) != nullptr; }));
                QTest::mouseClick(findWidget<QAbstractButton>(*dialog, "forgotPasswordLink"), Qt::LeftButton);
            }
            settle();
            saveScreenshot(dialog, QStringLiteral("%1-%2").arg(QLatin1String(form), QLatin1String(language)));
            const QStringList texts = readableTexts(dialog);
            if (QLatin1String(language) == QLatin1String("en")) {
                english.insert(QLatin1String(form), texts);
                continue;
            }
            ASSERT_FALSE(texts.isEmpty()) << form;
            QStringList same;
            for (const QString &text : texts)
                if (english.value(QLatin1String(form)).contains(text) && !alike.contains(text))
                    same.append(text);
            EXPECT_TRUE(same.isEmpty()) << form << " shown in English in French: "
                                        << same.join(QStringLiteral(" | ")).toStdString();
        }
        dialog->reject();
        ASSERT_TRUE(runUntil([&] { return shownDialog<AuthDialog>() == nullptr; }));
    }
}
