// The administrators' "Export to ZIP" and "Import from ZIP", chosen in the home screen's "Admin data"
// menu: the archive the service makes saved where the user says, and an archive made into a new
// spreadsheet that becomes current.

#include "main/home_fixture.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"

#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "support/fake_file_dialogs.h"

#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include <csignal>
#include <regex>
#include <sys/resource.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

TEST(ZipFileNameTest, KeepsAsciiLettersDigitsBlanksUnderscoresAndDashesUnitByUnit)
{
    const struct {
        const char *name;
        const char *proposed;
    } cases[] = {
        {"Budget (v2).\xC3\xA9t\xC3\xA9", "Budget _v2___t_.zip"}, // precomposed é
        {"Plan 2024", "Plan 2024.zip"},
        {"Q1 \xF0\x9F\x93\x8A", "Q1 __.zip"}, // outside the basic plane: two units
        {"Cafe\xCC\x81", "Cafe_.zip"},         // a combining accent is a unit of its own
        {"a-b_c\tD", "a-b_c\tD.zip"},
        {"../x/y", "___x_y.zip"},
        {"", ".zip"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FirstRouteState::zipFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.proposed)) << c.name;
}

// Files larger than `bytes` cannot be written by this process while it lives: a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_former);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_former;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_former);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_former{};
    void (*m_handler)(int) = nullptr;
};

class ZipActionsTest : public HomeTest {
protected:
    // An administrator signed in with their spreadsheet current and loaded, its loops quiet.
    void openAsAdministrator(const std::string &name)
    {
        admin = administrator();
        record = published(admin, name);
        startSignedIn(admin, {record}, record.spreadSheetId);
        ASSERT_NE(state().currentStore, nullptr);
        quiet();
    }

    // Chooses the item of the "Admin data" menu as a person does: the menu opened by its button,
    // the item clicked.
    void chooseAdminItem(const char *actionName) const
    {
        QTest::mouseClick(widget<QToolButton>("adminDataButton"), Qt::LeftButton);
        auto *menu = widget<QMenu>("adminDataMenu");
        ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }));
        auto *action = widget<QAction>(actionName);
        ASSERT_TRUE(action->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        ASSERT_TRUE(runUntil([&] { return !menu->isVisible(); }));
    }

    // Waits for the snack bar to show the text with that colour.
    bool snackShows(const QString &text, SnackBar::Kind kind) const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return runUntil([&] { return bar->isShowing() && bar->text() == text && bar->kind() == kind; }, 30s);
    }
    bool snackStartsWith(const QString &text, SnackBar::Kind kind) const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return runUntil([&] { return bar->isShowing() && bar->text().startsWith(text) && bar->kind() == kind; }, 30s);
    }
    // Whether a green or red snack bar shows.
    bool resultShown() const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return bar->isShowing() && bar->kind() != SnackBar::Kind::neutral;
    }

    std::string exportPath() const { return "/v1/spreadsheets/" + record.spreadSheetId.toStdString() + "/export/zip"; }

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
    LocalService::User admin;
    SpreadsheetStore record;
};

TEST_F(ZipActionsTest, TheExportWritesTheServicesBytesWhereTheUserChose)
{
    openAsAdministrator("Budget (v2).\xC3\xA9t\xC3\xA9");
    // The service's answer as it stands: every ASCII byte, NUL included, and multi-byte text.
    QByteArray archive("PK\x03\x04", 4);
    for (int i = 0; i < 128; ++i)
        archive.append(char(i));
    archive.append("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x8A");
    service->setFault("GET", exportPath(), 200, archive.toStdString());
    const QString path = folder.filePath(QStringLiteral("saved.zip"));
    dialogs->saveAnswers.push_back(path);

    chooseAdminItem("exportZipAction");
    ASSERT_TRUE(snackShows(QStringLiteral("Spreadsheet exported successfully"), SnackBar::Kind::success));
    EXPECT_EQ(contentOf(path), archive);
    ASSERT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_EQ(dialogs->saveCalls[0].title, QStringLiteral("Export to ZIP"));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, QStringLiteral("Budget _v2___t_.zip"));
    EXPECT_EQ(dialogs->saveCalls[0].extension, QStringLiteral("zip"));
    expectScreenshot(window.get(), QStringLiteral("zip-exported"));

    // In French, the same steps in its words.
    setUserLocale(QStringLiteral("fr"));
    redraw();
    dialogs->saveAnswers.push_back(folder.filePath(QStringLiteral("enregistre.zip")));
    chooseAdminItem("exportZipAction");
    ASSERT_TRUE(snackShows(QString::fromUtf8("Tableur export\xC3\xA9 avec succ\xC3\xA8s"), SnackBar::Kind::success));
    ASSERT_EQ(dialogs->saveCalls.size(), 2u);
    EXPECT_EQ(dialogs->saveCalls[1].title, QStringLiteral("Exporter en ZIP"));
}

TEST_F(ZipActionsTest, ACancelledSaveARefusedDownloadAndAFailedWriteLeaveTheFilesAlone)
{
    openAsAdministrator("Plan 2024");

    // Cancelled after the download: no file, and only the neutral progress message.
    chooseAdminItem("exportZipAction");
    ASSERT_TRUE(runUntil([&] { return dialogs->saveCalls.size() == 1; }, 30s));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, QStringLiteral("Plan 2024.zip"));
    // The export ends with the cancelled save dialog's answer.
    processPostedEvents();
    EXPECT_FALSE(resultShown());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    // Refused by the service: the red message and no save dialog.
    const QString path = folder.filePath(QStringLiteral("plan.zip"));
    dialogs->saveAnswers.push_back(path);
    service->setFault("GET", exportPath(), 500, R"({"message":"export refused"})", 0, 1);
    chooseAdminItem("exportZipAction");
    ASSERT_TRUE(snackStartsWith(QStringLiteral("Failed to export spreadsheet: "), SnackBar::Kind::failure));
    EXPECT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_FALSE(QFile::exists(path));

    // The disk fills while writing: the red message, and the former file as it was.
    const QByteArray former("former content");
    write(path, former);
    const QByteArray archive(4096, 'z');
    service->setFault("GET", exportPath(), 200, archive.toStdString());
    {
        const FileSizeLimit full(512);
        chooseAdminItem("exportZipAction");
        ASSERT_TRUE(snackStartsWith(QStringLiteral("Failed to export spreadsheet: "), SnackBar::Kind::failure));
    }
    EXPECT_EQ(dialogs->saveCalls.size(), 2u);
    EXPECT_TRUE(SnackBar::of(window.get())->text().contains(path));
    EXPECT_EQ(contentOf(path), former);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("plan.zip")});
}

TEST_F(ZipActionsTest, AnExportedArchiveImportsAsANewCurrentLoadedSpreadsheet)
{
    openAsAdministrator("Budget (v2).\xC3\xA9t\xC3\xA9");
    const std::shared_ptr<FrontStore> former = state().currentStore;
    const QString path = folder.filePath(QStringLiteral("budget.zip"));
    dialogs->saveAnswers.push_back(path);
    chooseAdminItem("exportZipAction");
    ASSERT_TRUE(snackShows(QStringLiteral("Spreadsheet exported successfully"), SnackBar::Kind::success));
    const QByteArray archive = contentOf(path);
    ASSERT_TRUE(archive.startsWith("PK"));

    dialogs->openAnswers.push_back(OpenedFile{QStringLiteral("budget.zip"), archive});
    chooseAdminItem("importZipAction");
    // The archive is the open spreadsheet's: its copy is named as a copy is, so that the selector
    // tells the two apart.
    const QString name = QStringLiteral("Copy of ") + record.spreadSheetName;
    ASSERT_TRUE(snackShows(QStringLiteral("Spreadsheet \"") + name + QStringLiteral("\" imported successfully"),
                           SnackBar::Kind::success));
    EXPECT_EQ(dialogs->openCalls, std::vector<QString>{QStringLiteral("zip")});
    const std::optional<SpreadsheetStore> current = state().currentRecord();
    ASSERT_TRUE(current.has_value());
    EXPECT_NE(current->spreadSheetId, record.spreadSheetId);
    EXPECT_EQ(current->spreadSheetName, name);
    EXPECT_EQ(runTask(state().currentStore->backStore()->getSpreadsheetById(current->spreadSheetId)).name, name);
    // Renamed before anything of the copy was read: no refresh can bring the former name back.
    const std::string log = service->log();
    const auto firstRequest = [&](const std::string &method) {
        const std::regex request(method + " /v1/spreadsheets/" + current->spreadSheetId.toStdString() + "[ /?]");
        std::smatch found;
        return std::regex_search(log, found, request) ? std::size_t(found.position(0)) : std::string::npos;
    };
    const std::size_t renamedAt = firstRequest("PUT");
    ASSERT_NE(renamedAt, std::string::npos);
    EXPECT_LT(renamedAt, firstRequest("GET"));
    EXPECT_EQ(current->userRole, QStringLiteral("OWNER"));
    EXPECT_EQ(state().storesMgr->state().stores.size(), 2u);
    const std::shared_ptr<FrontStore> imported = state().currentStore;
    ASSERT_NE(imported, nullptr);
    EXPECT_NE(imported, former);
    EXPECT_EQ(FrontStoreAccess::store(*imported)->spreadsheetId(), current->spreadSheetId);
    ASSERT_TRUE(runUntil([&] {
        try {
            return columnOf(*runTask(imported->getDatas(kItems)), QStringLiteral("NAME")) == QStringList{QStringLiteral("first")};
        } catch (const std::exception &) {
            return false;
        }
    }, 30s));
    expectScreenshot(window.get(), QStringLiteral("zip-imported"));

    // Imported once more, in French: the next free copy name.
    setUserLocale(QStringLiteral("fr"));
    redraw();
    dialogs->openAnswers.push_back(OpenedFile{QStringLiteral("budget.zip"), archive});
    chooseAdminItem("importZipAction");
    const QString second = QStringLiteral("Copie de ") + record.spreadSheetName;
    ASSERT_TRUE(snackShows(QString::fromUtf8("Tableur \"") + second + QString::fromUtf8("\" import\xC3\xA9 avec succ\xC3\xA8s"),
                           SnackBar::Kind::success));
    EXPECT_EQ(state().currentRecord()->spreadSheetName, second);
    EXPECT_EQ(state().storesMgr->state().stores.size(), 3u);
    expectScreenshot(window.get(), QStringLiteral("zip-imported-fr"));
}

TEST_F(ZipActionsTest, NothingPickedAnUnreadableFileAndARefusedArchive)
{
    openAsAdministrator("Ledger");
    const auto imports = [this] { return serviceRequests("POST /v1/spreadsheets/import/zip"); };

    // Nothing picked: nothing at all.
    chooseAdminItem("importZipAction");
    ASSERT_TRUE(runUntil([&] { return dialogs->openCalls.size() == 1; }));
    // The import ends with the open dialog's empty answer.
    processPostedEvents();
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());

    // A file whose bytes could not be read: the message, and no upload.
    dialogs->openAnswers.push_back(OpenedFile{QStringLiteral("broken.zip"), std::nullopt});
    chooseAdminItem("importZipAction");
    ASSERT_TRUE(snackShows(QStringLiteral("Invalid ZIP file. Please select a valid .zip file."), SnackBar::Kind::failure));
    // The import ends with that message; an upload would have been sent by then.
    ASSERT_TRUE(runUntilAnswered());
    EXPECT_EQ(logCount(QStringLiteral("importFromZip: ")), 0);
    EXPECT_EQ(imports(), 0);

    // Bytes the service does not take as an archive: its refusal in red, nothing added.
    dialogs->openAnswers.push_back(OpenedFile{QStringLiteral("notes.zip"), QByteArray("not an archive")});
    chooseAdminItem("importZipAction");
    ASSERT_TRUE(snackStartsWith(QStringLiteral("Failed to import spreadsheet: "), SnackBar::Kind::failure));
    EXPECT_EQ(logCount(QStringLiteral("importFromZip: notes.zip")), 1);
    EXPECT_EQ(state().storesMgr->state().stores.size(), 1u);
    EXPECT_EQ(state().currentRecord()->spreadSheetId, record.spreadSheetId);

    // In French, the message of an unreadable file.
    setUserLocale(QStringLiteral("fr"));
    redraw();
    dialogs->openAnswers.push_back(OpenedFile{QStringLiteral("broken.zip"), std::nullopt});
    chooseAdminItem("importZipAction");
    ASSERT_TRUE(snackShows(QString::fromUtf8("Fichier ZIP invalide. Veuillez s\xC3\xA9lectionner un fichier .zip valide."),
                           SnackBar::Kind::failure));
}

} // namespace
