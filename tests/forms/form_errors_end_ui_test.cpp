// An error ends with its cause: "Some fields are not valid" goes once the form is saved, and an
// error goes with the page it belongs to, never to show again over another page.

#include "forms/form_save_fixture.h"
#include "ui_kit/confirm_dialog.h"

#include <QResizeEvent>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class FormErrorsEndTest : public FormSaveTest {
protected:
    // What makes the window lay its children out again (a resize, as the user drags its edge).
    void relayoutWindow() const
    {
        window->resize(window->size() + QSize(1, 1));
        settle();
        window->resize(window->size() - QSize(1, 1));
        settle();
    }
};

} // namespace

TEST_F(FormErrorsEndTest, TheInvalidFieldsErrorGoesOnceTheFormIsSavedAndNeverShowsOverAnotherPage)
{
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(QString::fromLatin1(language));
        const bool french = QLatin1String(language) == QLatin1String("fr");
        const QString invalid = french ? qs("Certains champs ne sont pas valides") : qs("Some fields are not valid");
        if (!front)
            openSaveShop();

        // A new row without its mandatory text: refused with the error.
        auto closed = std::make_shared<Closed>();
        FormRoute *page = openAwaited(formParams(front, kFields, std::nullopt, true), closed);
        ASSERT_NE(page, nullptr);
        pressSave(page);
        ASSERT_TRUE(snackShows(invalid));
        expectScreenshot(window.get(), french ? qs("form-invalid-error-fr") : qs("form-invalid-error"));

        // Mended and saved: the form closes and the error with it.
        retype(lineEditor(page, qs("TEXT")), french ? qs("Corrigé") : qs("Mended"));
        pressSave(page);
        ASSERT_TRUE(runUntil([&] { return closed->done; }));
        settle();
        EXPECT_EQ(snackText(), QString());
        relayoutWindow();
        EXPECT_EQ(snackText(), QString()) << "it never comes back";

        // Refused again, then the page left without saving: the error goes with it.
        closed = std::make_shared<Closed>();
        page = openAwaited(formParams(front, kFields, qs("f2"), true), closed);
        ASSERT_NE(page, nullptr);
        retype(lineEditor(page, qs("AMOUNT")), qs("abc"));
        pressSave(page);
        ASSERT_TRUE(snackShows(invalid));
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        ConfirmDialog *discard = nullptr;
        ASSERT_TRUE(runUntil([&] { return (discard = shownDialog<ConfirmDialog>()) != nullptr; }));
        QTest::mouseClick(discard->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return closed->done; }));
        settle();
        EXPECT_EQ(snackText(), QString());
        // Another page over the home screen: nothing of it shows there.
        ListRoute *list = openList(allTasks, qs("Tasks"));
        ASSERT_NE(list, nullptr);
        relayoutWindow();
        EXPECT_EQ(snackText(), QString());
        window->navigator()->popToHome();
        settle();
    }
}
