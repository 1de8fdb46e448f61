/*
 * Checks the text and look of the permission badge, building it directly for each role and
 * language without opening the dialog.
 */
#include "settings/choose_file_dialog.h"

#include "data_editor/column_dialogs_fixture.h"

#include <memory>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using ChooseFileDialogTest = DialogTest;

TEST_F(ChooseFileDialogTest, ThePermissionBadgeNamesTheRoleInTheActiveLanguage)
{
    const struct {
        // The last case, READER, is not translated: an unknown role shows its own code in both
        // languages.
        const char *permission;
        const char *english;
        const char *french;
    } cases[] = {
        {"OWNER", "Owner", "Propriétaire"}, {"ADMIN", "Admin", "Administrateur"}, {"EDIT", "Editor", "Éditeur"},
        {"VIEW", "Viewer", "Lecteur"},      {"READER", "READER", "READER"},
    };
    for (const auto &c : cases) {
        for (const char *language : {"en", "fr"}) {
            useLanguage(language);
            // The badge is built after the language switch, as its text is compared at once. It
            // has no parent here, so the unique_ptr deletes it.
            std::unique_ptr<QLabel> badge(ChooseFileDialog::buildPermissionBadge(q(c.permission)));
            EXPECT_EQ(badge->objectName(), q("permissionBadge"));
            EXPECT_EQ(badge->text(), q(*language == 'e' ? c.english : c.french)) << c.permission << " " << language;
        }
    }
    // The owner's pill stands apart from the others.
    std::unique_ptr<QLabel> owner(ChooseFileDialog::buildPermissionBadge(q("OWNER")));
    std::unique_ptr<QLabel> viewer(ChooseFileDialog::buildPermissionBadge(q("VIEW")));
    // Only a difference in the "look" property is required, not particular values.
    EXPECT_NE(owner->property("look"), viewer->property("look"));
}

} // namespace
