// The per-sheet data export page opened from the data page: the archive built by the service,
// saved where the user says under a name made from the sheet's label, and the failures on the way.

#include "data_editor/sheet_transfer_fixture.h"
#include "data_editor/transfer/export_sheet_data_page.h"
#include "service/zip_fixture.h"
#include "support/sample_picture.h"
#include "support/scoped_user_locale.h"
#include "utils/logger.h"

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tabulon;
using namespace tabulon::test;
namespace zipfixture = tabulon::test::service::zipfixture;

namespace {

// Checks the export page from the click on its button to the saved archive, with the fixture's
// service and fake dialogs at either end. Each fixture test publishes a structure, opens the page
// through openExport, clicks the export button and waits on what the page, the dialog or the
// opener's result shows. The result and the dialogs' queues belong to the fixture, so a save
// answer has to be queued before the click that uses it. Two plain tests need no service. The
// slash in this label must survive in titles and be replaced in file names.
const QString kLabel = qs("Orders Q1/2024");

// One sheet, stored under kItems and shown as kLabel. PHOTO is a picture column, so a media
// reference in it is exported as a file of its own.
MetaDatas ordersStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PHOTO"), column_type::picture())},
                                            kLabel)});
    return metadata;
}

// A folder in which no file can be made or replaced, even by root (which ignores the mode): its
// mode and, where the file system allows it, its immutable flag. Undone on destruction.
class ReadOnlyFolder {
public:
    // The mode is tried first and the flag only if a file can still be made. m_immutable stays
    // false when the flag is refused, so callers must ask writable() before relying on the folder.
    explicit ReadOnlyFolder(QString path) : m_path(std::move(path))
    {
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (writable())
            m_immutable = setImmutable(true);
    }
    // The flag has to go before the mode: an immutable folder refuses a change of permissions, and
    // the temporary folder could not be removed afterwards.
    ~ReadOnlyFolder()
    {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Whether a file can still be made in it.
    bool writable() const
    {
        // Making a real file is the only telling check, as the permission bits say nothing about
        // root. The probe is removed so that the folder keeps its content.
        QFile probe(m_path + qs("/probe"));
        const bool made = probe.open(QIODevice::WriteOnly);
        if (made)
            probe.remove();
        return made;
    }

private:
    bool setImmutable(bool on) const
    {
        // Reading is enough for the ioctl calls, and the constructor's mode leaves the owner that
        // right.
        const int fd = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The current flags are read first because the set call replaces them all. With 0x80000 in
        // place, switching on writes 0x80010 and switching off writes 0x80000 again. A file system
        // without these calls yields false.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    // True only when this object set the flag, so the destructor never clears one that was there
    // before.
    bool m_immutable = false;
};

class ExportSheetDataPageTest : public SheetTransferTest {
protected:
    // The data page is opened on the first call and reused, so publish() must come before. Each
    // call replaces the fixture's result, and openThrough takes whichever export page is on top:
    // close the previous page and check its result first. The label is kLabel whatever the sheet
    // name.
    ExportSheetDataPage *openExport(const QString &sheetName = kItems)
    {
        if (!dataPage)
            dataPage = openPage();
        return openThrough<ExportSheetDataPage>(ExportSheetDataPage::open(dataPage, front, sheetName, kLabel));
    }

    DataRoute *dataPage = nullptr;

    // Both conditions are needed: the progress has to be there and the button gone. A false answer
    // therefore does not prove that the page is idle.
    static bool exportingShown(ExportSheetDataPage *page)
    {
        return widgetShown(*page, "exportProgress") && !widgetShown(*page, "exportButton");
    }

    // Whether a line of the log holds the text.
    static bool logged(const QString &text)
    {
        // The whole log is searched and not cleared, so the text should be specific enough not to
        // match an earlier line.
        for (const QString &line : Logger::debugMessages())
            if (line.contains(text))
                return true;
        return false;
    }
};

} // namespace

TEST(ExportSheetDataPageNameTest, TheLabelKeepsLettersDigitsBlanksAndHyphensAndTheRestBecomesUnderscores)
{
    // Only ASCII letters count as letters: in "Été: 50%" both accented letters, the colon and the
    // percent sign each become one underscore, while the blank stays.
    const struct {
        const char *label;
        const char *proposed;
    } cases[] = {
        {"Orders Q1/2024", "Orders Q1_2024-data.zip"},
        {"Plain-name 42_x", "Plain-name 42_x-data.zip"},
        {"Été: 50%", "_t__ 50_-data.zip"},
        // A character outside the basic plane is two UTF-16 units.
        {"a😀b", "a__b-data.zip"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExportSheetDataPage::suggestedFileName(qs(c.label)), qs(c.proposed)) << c.label;
}

TEST_F(ExportSheetDataPageTest, TheArchiveIsSavedUnderTheLabelsNameAndThePageClosesWithTrue)
{
    // The sheet starts empty because a row can name its photo only after the upload, which itself
    // needs the published spreadsheet.
    publish(ordersStructure(), {{kItems, {}}});
    const QString photo = upload(pngPicture());
    otherClient({BatchOperation::appendRows({{qs("i1"), qs("Pen, blue"), photo}, {qs("i2"), qs("Ink"), QString()}},
                                            sheetIdOf(kItems))});
    ExportSheetDataPage *page = openExport();
    EXPECT_EQ(page->title(), qs("Export data — Orders Q1/2024"));
    expectScreenshot(window.get(), qs("export-page"));

    // The service holds its answer while the page shows its progress.
    const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/export/zip", 3000);
    // The name differs from the proposed one, so finding the file here shows that the dialog's
    // answer decides the path.
    const QString path = folder.filePath(qs("chosen.zip"));
    dialogs->saveAnswers.push_back(path);
    QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return exportingShown(page); }));
    EXPECT_EQ(page->findChild<QLabel *>(qs("exportProgressText"))->text(), qs("Exporting data..."));
    expectScreenshot(window.get(), qs("export-page-exporting"));

    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    ASSERT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_EQ(dialogs->saveCalls[0].title, qs("Export data"));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, qs("Orders Q1_2024-data.zip"));
    EXPECT_EQ(dialogs->saveCalls[0].extension, qs("zip"));
    EXPECT_EQ(snackText(), qs("Data exported"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    EXPECT_EQ(window->navigator()->topPage(), dataPage);

    const std::optional<QByteArray> saved = FileDialogs::readFile(path);
    ASSERT_TRUE(saved);
    const auto entries = zipfixture::entries(saved->toStdString());
    ASSERT_TRUE(entries.count("data.csv"));
    // The reference is "_media_" followed by the media's id; mid(7) drops that prefix of seven
    // characters, leaving the id that names the file in the archive.
    const std::string picture = "files/" + photo.mid(7).toStdString() + ".png";
    // There is no header row and no line break after the last row. The comma in "Pen, blue" forces
    // the quotes, the photo cell becomes its path in the archive, and the final comma stands
    // before the empty photo of i2.
    EXPECT_EQ(entries.at("data.csv"), "i1,\"Pen, blue\"," + picture + "\r\ni2,Ink,");
    ASSERT_TRUE(entries.count(picture));
    EXPECT_EQ(QByteArray::fromStdString(entries.at(picture)), pngPicture());
}

TEST_F(ExportSheetDataPageTest, WhileTheServiceBuildsTheArchiveTheBarShowsTheStepAndTheRowsWrittenInTheUsersLanguage)
{
    // A count above 999 makes the grouping of digits visible, which differs between the two
    // languages.
    SheetMatrix rows;
    for (int row = 0; row < 1500; ++row)
        rows.append({qs("i%1").arg(row), qs("Item %1").arg(row), QString()});
    publish(ordersStructure(), {{kItems, rows}});
    struct Case {
        const char *language;
        const char *expected;
    };
    const Case cases[] = {
        {"en", "Building the archive · %1 of %1 rows"},
        {"fr", "Création de l'archive · %1 sur %1 lignes"},
    };
    for (const Case &c : cases) {
        // Set before the page opens, so that its texts are made in this language, and limited to
        // one pass of the loop.
        const ScopedUserLocale language(qs(c.language));
        ExportSheetDataPage *page = openExport();
        // The service holds the archive: the step stays on the screen meanwhile.
        const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/export/zip", 5000);
        dialogs->saveAnswers.push_back(folder.filePath(qs("rows-%1.zip").arg(qs(c.language))));
        QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
        // One arg() call fills both %1 marks: in English the line ends with "1,500 of 1,500 rows".
        const QString expected = qs(c.expected).arg(QLocale(qs(c.language)).toString(1500));
        auto *line = page->findChild<QLabel *>(qs("transferProgressText"));
        ASSERT_TRUE(line) << c.language << ": no progress line";
        ASSERT_TRUE(runUntil([&] { return line->isVisible() && line->text() == expected; }, 30s))
            << c.language << ": " << line->text().toStdString() << (line->isVisible() ? "" : " (hidden)");
        auto *bar = page->findChild<QProgressBar *>(qs("transferProgressBar"));
        EXPECT_TRUE(bar->isVisible());
        // A full bar means all rows are written. The next check rules out 0 of 0, which would also
        // be equal.
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_GT(bar->maximum(), 0);
        expectScreenshot(window.get(), qs("export-page-building-") + qs(c.language));
        // The page must have closed before the next pass, which replaces the result and opens
        // another page from the data page.
        ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
        EXPECT_EQ(**result, true);
    }
}

TEST_F(ExportSheetDataPageTest, ACancelledSaveLeavesThePageIdleAndSilent)
{
    publish(ordersStructure(), {{kItems, {{qs("i1"), qs("Pen"), QString()}}}});
    ExportSheetDataPage *page = openExport();
    // No save answer is queued, which the fake dialog treats as a cancel.
    QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    // The export has ended once the page is idle again, the dialog asked.
    ASSERT_TRUE(runUntil([&] { return !dialogs->saveCalls.empty() && !page->exporting(); }, 30s));
    // Gives a late message the time to appear before its absence is checked.
    settle();
    EXPECT_FALSE(exportingShown(page));
    EXPECT_TRUE(widgetShown(*page, "exportButton"));
    EXPECT_TRUE(snackText().isEmpty());
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    // In French, the page and the save dialog's title.
    page->finishWithoutValue();
    // Wait for the first page to close here, since the next openExport replaces the result.
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    const ScopedUserLocale french(qs("fr"));
    ExportSheetDataPage *pageFr = openExport();
    EXPECT_EQ(pageFr->title(), qs("Exporter les données — Orders Q1/2024"));
    EXPECT_EQ(pageFr->findChild<QLabel *>(qs("exportText"))->text(),
              qs("Télécharger les lignes et médias de cette feuille dans une archive ZIP (data.csv + files)."));
    EXPECT_EQ(pageFr->findChild<QPushButton *>(qs("exportButton"))->text(), qs("Exporter les données"));
    expectScreenshot(window.get(), qs("export-page-fr"));
    QTest::mouseClick(pageFr->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    // The calls add up over the whole test, so the French dialog is the second one, at index 1.
    ASSERT_TRUE(runUntil([&] { return dialogs->saveCalls.size() == 2 && !pageFr->exporting(); }, 30s));
    EXPECT_EQ(dialogs->saveCalls[1].title, qs("Exporter les données"));
    EXPECT_EQ(dialogs->saveCalls[1].proposedName, qs("Orders Q1_2024-data.zip"));
}

TEST_F(ExportSheetDataPageTest, FailuresShowTheirMessageAndLeaveThePageUsable)
{
    publish(ordersStructure(), {{kItems, {{qs("i1"), qs("Pen"), QString()}}}});

    // A sheet the structure does not hold.
    ExportSheetDataPage *ghost = openExport(qs("GHOST"));
    const ScopedTranslatedErrors translated(service->port());
    QTest::mouseClick(ghost->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 30s));
    // A sentence for the user; the program's own text goes to the log only.
    EXPECT_EQ(snackText(), qs("Something went wrong and the action was not completed. Try again; if it fails again, "
                              "the details are in the log (Application settings, View debug logs)."));
    EXPECT_TRUE(logged(qs("Sheet not found: GHOST")));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // The export failed before the user was asked for a place to save.
    EXPECT_TRUE(dialogs->saveCalls.empty());
    ASSERT_TRUE(runUntil([&] { return !ghost->exporting(); }));
    ghost->finishWithoutValue();
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);

    // A folder that cannot be written: the file already there stays as it was.
    const QString existing = writeFile(qs("existing.zip"), QByteArray("earlier bytes"));
    ReadOnlyFolder readOnly(folder.path());
    if (readOnly.writable())
        GTEST_SKIP() << "no folder can be made read-only here";
    ExportSheetDataPage *page = openExport();
    // The message of the first failure would otherwise end the wait below at once.
    SnackBar::of(window.get())->dismiss();
    dialogs->saveAnswers.push_back(existing);
    QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty() && !page->exporting(); }, 30s));
    settle();
    EXPECT_EQ(snackText(), qs("The file could not be saved. Choose a folder you can write to, then try again."));
    EXPECT_TRUE(logged(qs("Cannot write ") + existing + qs(": ")));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_EQ(FileDialogs::readFile(existing), QByteArray("earlier bytes"));
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(widgetShown(*page, "exportButton"));
    EXPECT_FALSE(result->has_value());
    expectScreenshot(window.get(), qs("export-page-failed"));
}

TEST_F(ExportSheetDataPageTest, AnExportThatOutlivesItsPageStillSavesSilently)
{
    publish(ordersStructure(), {{kItems, {{qs("i1"), qs("Pen"), QString()}}}});
    ExportSheetDataPage *page = openExport();
    const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/export/zip", 2000);
    const QString path = folder.filePath(qs("late.zip"));
    dialogs->saveAnswers.push_back(path);
    QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return exportingShown(page); }));
    // The user leaves while the service builds the archive.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // Leaving with the back button completes the opener with false although the export goes on.
    // The page may be gone from here on, so the checks below use only the file, the dialogs and
    // the window.
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);

    ASSERT_TRUE(runUntil([&] { return FileDialogs::readFile(path).has_value(); }, 60s));
    EXPECT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_TRUE(zipfixture::entries(FileDialogs::readFile(path)->toStdString()).count("data.csv"));
    settle();
    EXPECT_TRUE(snackText().isEmpty());
}

TEST(ExportSheetDataPageNameTest, AnOpenerWithoutANavigatorCompletesWithFalse)
{
    // A bare widget has no navigator above it. The store is null as well, so the opener has to
    // complete without using one.
    QWidget alone;
    EXPECT_FALSE(runTask(ExportSheetDataPage::open(&alone, nullptr, kItems, kLabel)));
}
