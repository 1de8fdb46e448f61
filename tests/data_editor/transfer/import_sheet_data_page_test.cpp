// The per-sheet data import page opened from the data page: the file and the mode, the import
// applied by the store and the service, the archives it refuses with their reasons, and a sheet
// with pictures and documents exported and imported back.

#include "data_editor/sheet_transfer_fixture.h"
#include "data_editor/transfer/export_sheet_data_page.h"
#include "data_editor/transfer/import_sheet_data_page.h"
#include "model/sheet_datas.h"
#include "service/zip_fixture.h"
#include "support/known_points.h"
#include "support/sample_picture.h"
#include "support/scoped_user_locale.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;
namespace zipfixture = tabulon::test::service::zipfixture;

namespace {

// Drives the import page with mouse clicks on its real widgets and checks what the user reads,
// what the service holds and, after some imports, what the front's store holds. A test first
// publishes its sheets, then opens the page over one shared data page, queues a file for the fake
// file dialog, picks it and clicks the import button. From there the tests wait on one of two
// ends: the value the closed page leaves in `result`, or the failure text in the window's snack
// bar, after which the page stays open. Archives are mostly built in memory; the media round trips
// use ones written by the export page instead.
const QString kLabelOfImportSheetDataPage = qs("Orders Q1/2024");
const QString kLines = qs("Lines");
const QString kCopy = qs("Copy");

// Items (ID, NAME, PHOTO, DOC, NOTE) labelled kLabel, an empty copy of it, and Lines whose ITEM
// protects the items it refers to.
MetaDatas ordersStructureOfImportSheetDataPage()
{
    // Items and its copy share this column list, so the same data.csv fits either sheet. The CSV
    // has no header row and its fields go by position: "i2,Ink,,,blue" gives ID i2, NAME Ink, no
    // PHOTO, no DOC and NOTE blue.
    const auto items = [](const QString &label) {
        return sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PHOTO"), column_type::picture()),
                        stored(qs("DOC"), column_type::document()), stored(qs("NOTE"))},
                       label);
    };
    MetaDatas metadata;
    metadata.sheets.insert({kItems, items(kLabelOfImportSheetDataPage)});
    metadata.sheets.insert({kCopy, items(qs("Copy"))});
    // A Lines row has just two values, its own ID and the key of an item. A row such as l1, i1 is
    // what later makes a replacement without i1 fail.
    metadata.sheets.insert({kLines, sheetOf({stored(qs("ID")), referenceTo(qs("ITEM"), kItems, false, true)}, kLines)});
    return metadata;
}

QByteArray zipOf(const std::string &csv)
{
    // The CSV comes in as raw bytes rather than as a QString, so that a test can also put bytes
    // into data.csv that are not UTF-8.
    return QByteArray::fromStdString(zipfixture::archive({zipfixture::stored("data.csv", csv)}));
}

class ImportSheetDataPageTest : public SheetTransferTest {
protected:
    ImportSheetDataPage *openImport(const QString &sheetName = kItems, const QString &label = kLabelOfImportSheetDataPage)
    {
        // Only the first call opens the data page, and later imports of the same test are opened
        // over it. A test that needs the page sooner, for an export or ahead of a change of
        // language, assigns `dataPage` itself. The sheets must be published before that first
        // opening.
        if (!dataPage)
            dataPage = openPage();
        return openThrough<ImportSheetDataPage>(ImportSheetDataPage::open(dataPage, front, sheetName, label));
    }

    // Picks the archive on the page (a file of the temporary folder).
    void pick(ImportSheetDataPage *page, const QString &name, const QByteArray &bytes)
    {
        // The dialog's answer is queued before the click, since the click is what makes the page
        // ask for a file.
        pickNext(writeFile(name, bytes));
        QTest::mouseClick(page->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
        // Waits for this file's name and not just for a file: on a page that already holds one,
        // the weaker condition would be true at once. Successive picks on one page therefore need
        // different names.
        ASSERT_TRUE(runUntil([&] { return page->file() && page->file()->name == name; }));
    }

    // Clicks the import button and waits for the failure's snack bar; its text.
    QString failedImport(ImportSheetDataPage *page)
    {
        // The message of an earlier attempt has to go first, or its text would end the wait below
        // before the new import has failed.
        SnackBar::of(window.get())->dismiss();
        QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
        // Both conditions matter: the import has ended and a message is there. These checks are
        // EXPECTs because the method returns a value, and GoogleTest's ASSERT macros work only in
        // functions returning void.
        EXPECT_TRUE(runUntil([&] { return !page->importing() && !snackText().isEmpty(); }, 60s));
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
        return snackText();
    }

    // Searches the whole window, not one page, and reads the label straight away, so the name must
    // belong to an existing label. A hidden label is found too; visibility is checked separately
    // with widgetShown.
    QString text(const char *name) const { return window->findChild<QLabel *>(qs(name))->text(); }

    // Null until the test's first page is opened; openImport takes null as the sign that it has to
    // open one.
    DataRoute *dataPage = nullptr;
};

} // namespace

TEST_F(ImportSheetDataPageTest, TheImportWaitsForAFileAndTheReplaceModeWarnsWithTheLabel)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {}}, {kCopy, {}}, {kLines, {}}});
    ImportSheetDataPage *page = openImport();
    EXPECT_EQ(page->title(), qs("Import data — Orders Q1/2024"));
    auto *importButton = page->findChild<QPushButton *>(qs("importButton"));
    EXPECT_FALSE(importButton->isEnabled());
    EXPECT_FALSE(widgetShown(*page, "selectedFile"));
    EXPECT_FALSE(widgetShown(*page, "replaceWarning"));
    EXPECT_TRUE(page->findChild<QRadioButton *>(qs("addMode"))->isChecked());
    expectScreenshot(window.get(), qs("import-page-empty"));

    // A cancelled picker changes nothing; a picked file without bytes is shown but cannot go.
    QTest::mouseClick(page->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
    // A cancelled dialog leaves nothing on the page to wait for, so the wait is on the recorded
    // dialog call. settle() then gives the page time to react before the check that it still has
    // no file.
    ASSERT_TRUE(runUntil([&] { return dialogs->openCalls.size() == 1; }));
    settle();
    EXPECT_FALSE(page->file());
    EXPECT_EQ(dialogs->openCalls.front(), qs("zip"));
    dialogs->openAnswers.push_back(OpenedFile{qs("locked.zip"), std::nullopt});
    QTest::mouseClick(page->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->file().has_value(); }));
    // The page now has a file, yet the button stays disabled: a name without bytes is not enough
    // to import.
    EXPECT_FALSE(importButton->isEnabled());

    pick(page, qs("data.zip"), zipOf("i1,Pen,,,\r\n"));
    EXPECT_TRUE(importButton->isEnabled());
    EXPECT_EQ(text("selectedFile"), qs("Selected: data.zip"));

    QTest::mouseClick(page->findChild<QRadioButton *>(qs("replaceMode")), Qt::LeftButton);
    EXPECT_EQ(page->mode(), SheetImportMode::replace);
    EXPECT_TRUE(widgetShown(*page, "replaceWarning"));
    // The warning carries the sheet's label, which is what the user knows it by, and not its name
    // in kItems.
    EXPECT_EQ(text("replaceWarningText"),
              qs("This permanently replaces all rows in \"Orders Q1/2024\". You can undo it afterwards."));
    expectScreenshot(window.get(), qs("import-page-replace"));
    QTest::mouseClick(page->findChild<QRadioButton *>(qs("addMode")), Qt::LeftButton);
    EXPECT_EQ(page->mode(), SheetImportMode::add);
    EXPECT_FALSE(widgetShown(*page, "replaceWarning"));
    // Leaving the page without an import still gives its opener a value, false, which is distinct
    // from having no value yet.
    page->finishWithoutValue();
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);

    // The guard comes before the second page is opened, so that its title and texts are made in
    // French. It holds until the end of the test.
    const ScopedUserLocale french(qs("fr"));
    ImportSheetDataPage *pageFr = openImport();
    EXPECT_EQ(pageFr->title(), qs("Importer des données — Orders Q1/2024"));
    pick(pageFr, qs("data.zip"), zipOf("i1,Pen,,,\r\n"));
    EXPECT_EQ(text("selectedFile"), qs("Sélectionné : data.zip"));
    QTest::mouseClick(pageFr->findChild<QRadioButton *>(qs("replaceMode")), Qt::LeftButton);
    EXPECT_EQ(text("replaceWarningText"),
              qs("Ceci remplace définitivement toutes les lignes de « Orders Q1/2024 ». Vous pourrez annuler ensuite."));
    expectScreenshot(window.get(), qs("import-page-replace-fr"));
}

TEST_F(ImportSheetDataPageTest, AnAppliedImportClosesThePageWithTheRowsInTheStoreAndOnTheService)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {{qs("i1"), qs("Pen"), {}, {}, {}}}}, {kCopy, {}}, {kLines, {}}});
    ImportSheetDataPage *page = openImport();
    // The first row has a key and a note. The second starts with a comma, so its ID is empty and
    // the import has to give it a key.
    pick(page, qs("data.zip"), zipOf("i2,Ink,,,blue\r\n,Keyless,,,\r\n"));
    // The hold must be in place before the click; otherwise the import could end before the
    // progress state and the ignored change of mode are checked.
    const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/import/apply", 3000);
    QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return widgetShown(*page, "importProgress"); }, 30s));
    EXPECT_FALSE(widgetShown(*page, "importButton"));
    EXPECT_FALSE(page->findChild<QPushButton *>(qs("chooseFileButton"))->isEnabled());
    EXPECT_EQ(text("importProgressText"), qs("Importing data..."));
    // A mode chosen while importing is ignored.
    QTest::mouseClick(page->findChild<QRadioButton *>(qs("replaceMode")), Qt::LeftButton);
    EXPECT_EQ(page->mode(), SheetImportMode::add);
    EXPECT_TRUE(page->findChild<QRadioButton *>(qs("addMode"))->isChecked());
    expectScreenshot(window.get(), qs("import-page-importing"));

    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    EXPECT_EQ(snackText(), qs("Data imported"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    // One row was there and two are added, hence 3. The added rows follow the existing one in the
    // archive's order: i1 at index 0, i2 at 1 and the keyless row at 2.
    const QList<QStringList> rows = serviceRows(kItems);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].mid(0, 2), (QStringList{qs("i2"), qs("Ink")}));
    EXPECT_EQ(rows[1].value(4), qs("blue"));
    // The row without a key got one.
    EXPECT_EQ(rows[2].value(1), qs("Keyless"));
    EXPECT_EQ(rows[2].value(0).size(), 6);
    // The store behind the page must agree with the service without a new publish. Looking up
    // rows[2] by the service's key shows that both hold the same generated key, not one made
    // separately on each side.
    const std::shared_ptr<SheetDatas> datas = runTask(front->getDatas(kItems));
    EXPECT_EQ(datas->rows().size(), 3u);
    EXPECT_TRUE(datas->getDataByPrimaryKey(qs("i2")));
    EXPECT_TRUE(datas->getDataByPrimaryKey(rows[2].value(0)));
}

TEST_F(ImportSheetDataPageTest, WhileTheServiceAppliesTheRowsTheBarShowsTheStepAndTheRowCountInTheUsersLanguage)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {}}, {kCopy, {}}, {kLines, {}}});
    struct Case {
        const char *language;
        const char *prefix;
        const char *expected;
    };
    // 1,200 rows: the count is written the language's way.
    const Case cases[] = {
        {"en", "en", "Sending the rows · %1 rows"},
        {"fr", "fr", "Envoi des lignes · %1 lignes"},
    };
    // Rows pile up over the two passes because the mode stays on add: 1200 after English, 2400
    // after French. The prefixes keep the keys apart (en0, fr0), as a repeated key would be
    // refused.
    qsizetype stored = 0;
    for (const Case &c : cases) {
        const ScopedUserLocale language(qs(c.language));
        std::string csv;
        for (int row = 0; row < 1200; ++row)
            csv += std::string(c.prefix) + std::to_string(row) + ",Item " + std::to_string(row) + ",,,\r\n";
        ImportSheetDataPage *page = openImport();
        pick(page, qs("rows.zip"), zipOf(csv));
        // The service holds the apply's answer: the step stays on the screen meanwhile.
        const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/import/apply", 5000);
        QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
        // The expected count goes through QLocale, as the thousands separator depends on the
        // language: 1,200 in English, another separator in French.
        const QString expected = qs(c.expected).arg(QLocale(qs(c.language)).toString(1200));
        auto *line = page->findChild<QLabel *>(qs("transferProgressText"));
        ASSERT_TRUE(line) << c.language << ": no progress line";
        // The label exists before it has anything to say, so the wait needs both its visibility
        // and the exact text. On a timeout the message tells a wrong text from a hidden label.
        ASSERT_TRUE(runUntil([&] { return line->isVisible() && line->text() == expected; }, 30s))
            << c.language << ": " << line->text().toStdString() << (line->isVisible() ? "" : " (hidden)");
        auto *bar = page->findChild<QProgressBar *>(qs("transferProgressBar"));
        EXPECT_TRUE(bar->isVisible());
        // One request: no count of rows done to show, the bar runs.
        EXPECT_EQ(bar->maximum(), 0);
        expectScreenshot(window.get(), qs("import-page-sending-rows-") + qs(c.language));

        ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
        EXPECT_EQ(**result, true);
        stored += 1200;
        EXPECT_EQ(serviceRows(kItems).size(), stored);
    }
}

TEST_F(ImportSheetDataPageTest, AReplacementThatRemovesAProtectedRecordNamesItAndIsNotLogged)
{
    // Line l1 refers to i1, and the archive below holds only i2. Replacing the rows would thus
    // remove i1 while it is still referred to.
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {{qs("i1"), qs("Pen"), {}, {}, {}}, {qs("i2"), qs("Ink"), {}, {}, {}}}},
                                {kCopy, {}},
                                {kLines, {{qs("l1"), qs("i1")}}}});
    ImportSheetDataPage *page = openImport();
    pick(page, qs("only-i2.zip"), zipOf("i2,Ink,,,\r\n"));
    QTest::mouseClick(page->findChild<QRadioButton *>(qs("replaceMode")), Qt::LeftButton);
    // Cleared after the file is picked, so the counts below cover the import alone.
    Logger::resetForTesting();
    EXPECT_EQ(failedImport(page), qs("Import failed: the record \"i1\" is referenced by sheet Lines"));
    // Neither the failure nor its message reached the log.
    EXPECT_EQ(logCount(qs("is still referenced by column")), 0);
    EXPECT_EQ(logCount(qs("is referenced by sheet")), 0);
    // Shows that lines were being recorded at all; with an empty log the two zero counts above
    // would prove nothing.
    EXPECT_FALSE(Logger::debugMessages().empty());
    // The page keeps the file and the mode for another try.
    EXPECT_EQ(text("selectedFile"), qs("Selected: only-i2.zip"));
    EXPECT_EQ(page->mode(), SheetImportMode::replace);
    EXPECT_TRUE(page->findChild<QPushButton *>(qs("importButton"))->isEnabled());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(serviceKeys(kItems), (QStringList{qs("i1"), qs("i2")}));
    expectScreenshot(window.get(), qs("import-page-failed"));

    const ScopedUserLocale french(qs("fr"));
    // The second try picks nothing again and relies on the file and mode the page kept. Its
    // message is in French although the page was opened in English, so the language is read when
    // the failure is told.
    EXPECT_EQ(failedImport(page), qs("Échec de l'import : l'enregistrement « i1 » est référencé par la feuille Lines"));
}

TEST_F(ImportSheetDataPageTest, BadArchivesAreRefusedWithTheirReasonAndChangeNothing)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {{qs("i1"), qs("Pen"), {}, {}, {}}}}, {kCopy, {}}, {kLines, {}}});
    ImportSheetDataPage *page = openImport();
    const ScopedTranslatedErrors translated(service->port());
    const SheetMatrix before = serviceRows(kItems);
    const struct {
        const char *name;
        QByteArray bytes;
        SheetImportMode mode;
        const char *message;
    } cases[] = {
        {"not a ZIP", "just some text", SheetImportMode::add, "Invalid ZIP file. Please select a valid .zip file."},
        {"no data.csv", QByteArray::fromStdString(zipfixture::archive({zipfixture::stored("rows.csv", "i9,a,,,\r\n")})),
         SheetImportMode::replace, "Import failed: the ZIP archive does not contain data.csv."},
        {"a Latin-1 data.csv", zipOf("i9,caf\xE9,,,\r\n"), SheetImportMode::add,
         "Import failed: data.csv is not UTF-8 text."},
        {"a malformed CSV", zipOf("i9,a,,,\r\ni10,\"b\"x,,,\r\n"), SheetImportMode::replace,
         "Invalid CSV file: malformed data near line 2."},
        {"a row with a field too few", zipOf("i9,a,,,\r\ni10,b,,\r\n"), SheetImportMode::add,
         "Import failed: row 2 has 4 columns instead of 5."},
        {"a key repeated in add mode", zipOf("i9,a,,,\r\ni1,again,,,\r\n"), SheetImportMode::add,
         "Import failed: duplicate primary key \"i1\"."},
        {"a media file named but missing", zipOf("i9,a,files/nowhere.png,,\r\n"), SheetImportMode::add,
         "Import failed: these media files are missing from the ZIP: files/nowhere.png"},
    };
    for (const auto &c : cases) {
        // The case's name becomes the file's, so "not a ZIP" gives not-a-ZIP.zip. The names differ
        // from case to case, which the wait in pick() depends on since the page is reused.
        const QString name = qs(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + qs(".zip");
        pick(page, name, c.bytes);
        QTest::mouseClick(page->findChild<QRadioButton *>(c.mode == SheetImportMode::add ? "addMode" : "replaceMode"),
                          Qt::LeftButton);
        EXPECT_EQ(failedImport(page), qs(c.message)) << c.name;
        EXPECT_EQ(text("selectedFile"), qs("Selected: ") + name) << c.name;
        EXPECT_EQ(page->mode(), c.mode) << c.name;
        // Several archives begin with a good row, i9, before the bad one. Equal rows show that the
        // refusal covers the whole archive and leaves no part of it behind.
        EXPECT_EQ(serviceRows(kItems), before) << c.name;
        // The reason stays until the user closes it: every delay started so far runs out first.
        ASSERT_TRUE(runOutDelays());
        SnackBar *bar = SnackBar::of(window.get());
        EXPECT_TRUE(bar->isShowing()) << c.name;
        EXPECT_EQ(snackText(), qs(c.message)) << c.name;
        auto *close = bar->findChild<QToolButton *>(qs("snackBarClose"));
        ASSERT_NE(close, nullptr) << c.name;
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return !bar->isShowing(); })) << c.name;
    }
    EXPECT_FALSE(result->has_value());
}

TEST_F(ImportSheetDataPageTest, AnArchiveOverTheServicesUploadLimitIsRefusedWithTheLimit)
{
    // The restart comes before publish, so that the sheets are put on the service that has the
    // limit.
    restartServiceWith({"--upload-max-mb", "1"});
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {{qs("i1"), qs("Pen"), {}, {}, {}}}}, {kCopy, {}}, {kLines, {}}});
    ImportSheetDataPage *page = openImport();
    const ScopedTranslatedErrors translated(service->port());
    // 1100 * 1024 is 1,126,400 bytes, just over one megabyte whether that is counted as 1,000,000
    // or 1,048,576. The entry has to go into the archive uncompressed, as a run of one letter
    // would otherwise shrink far below the limit.
    QByteArray payload(1100 * 1024, 'x');
    const QByteArray zip = QByteArray::fromStdString(zipfixture::archive(
        {zipfixture::stored("data.csv", "i9,a,,,\r\n"), zipfixture::stored("files/big.bin", payload.toStdString())}));
    pick(page, qs("big.zip"), zip);
    EXPECT_EQ(failedImport(page), qs("File size is limited to 1 megabytes"));
    EXPECT_EQ(serviceKeys(kItems), QStringList{qs("i1")});
}

TEST_F(ImportSheetDataPageTest, AnExportedSheetWithItsMediaComesBackByReplacementAndIntoAnEmptiedCopy)
{
    // The copy starts with a row of its own, which has to be removed before the import into it can
    // end with exactly three rows.
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {}}, {kCopy, {{qs("old"), qs("Gone"), {}, {}, {}}}}, {kLines, {}}});
    const QByteArray document("%PDF-1.4\n% a small document\n");
    const QString photo = upload(pngPicture());
    const QString doc = upload(document);
    // NOTE, the last stored column, is empty in every row.
    const qint64 itemsId = sheetIdOf(kItems);
    // The names hold a comma, quotes and a line break, the characters that a CSV field must quote.
    // Rows i1 and i2 share one picture, and i3 has no media at all.
    otherClient({BatchOperation::appendRows({{qs("i1"), qs("Pen, blue"), photo, doc, {}},
                                             {qs("i2"), qs("Ink \"black\""), photo, {}, {}},
                                             {qs("i3"), qs("Line\r\nbreak"), {}, {}, {}}},
                                            itemsId)});
    dataPage = openPage();
    auto *exportPage =
        openThrough<ExportSheetDataPage>(ExportSheetDataPage::open(dataPage, front, kItems, kLabelOfImportSheetDataPage));
    const QString path = folder.filePath(qs("items.zip"));
    dialogs->saveAnswers.push_back(path);
    QTest::mouseClick(exportPage->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    ASSERT_EQ(**result, true);

    // Rows changed and removed since the export come back as they were.
    otherClient({BatchOperation::updateRow(0, itemsId, {qs("i1"), qs("changed"), {}, {}, {}}),
                 BatchOperation::deleteMultipleRows({RowDeleteInfo(itemsId, 2)})});
    // Compares the files' bytes rather than their references, because an import may store a file
    // under a new reference. By now i1 has lost its name, picture and document and i3 is gone, so
    // three matching rows can only come from the archive.
    const auto expectRestored = [&](const QString &sheet) {
        const SheetMatrix rows = serviceRows(sheet);
        ASSERT_EQ(rows.size(), 3) << sheet.toStdString();
        QStringList keysAndNames;
        for (const SheetMatrix::Row &row : rows)
            keysAndNames.append(row.value(0) + qs("=") + row.value(1));
        EXPECT_EQ(keysAndNames, (QStringList{qs("i1=Pen, blue"), qs("i2=Ink \"black\""), qs("i3=Line\r\nbreak")}));
        EXPECT_TRUE(rows[0].value(2).startsWith(qs("_media_")));
        EXPECT_EQ(runTask(front->loadFile(rows[0].value(2))), pngPicture());
        EXPECT_EQ(runTask(front->loadFile(rows[0].value(3))), document);
        EXPECT_EQ(runTask(front->loadFile(rows[1].value(2))), pngPicture());
        EXPECT_TRUE(rows[1].value(3).isEmpty());
        EXPECT_TRUE(rows[2].value(2).isEmpty());
        for (const SheetMatrix::Row &row : rows)
            EXPECT_TRUE(row.value(4).isEmpty());
        EXPECT_EQ(runTask(front->getDatas(sheet))->rows().size(), 3u);
    };

    for (const auto &[sheet, mode] : {std::pair{kItems, SheetImportMode::replace}, std::pair{kCopy, SheetImportMode::add}}) {
        // Without this the row "old" would stay beside the three added ones, and the count of 3
        // would fail.
        if (sheet == kCopy)
            runTask(front->removeDataBatch(kCopy));
        ImportSheetDataPage *page = openImport(sheet, sheet);
        pickNext(path);
        QTest::mouseClick(page->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return page->file().has_value(); }));
        QTest::mouseClick(page->findChild<QRadioButton *>(mode == SheetImportMode::add ? "addMode" : "replaceMode"),
                          Qt::LeftButton);
        QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
        // Ends on a result or on a message, so that a refused import does not use up the whole 60
        // seconds. The next wait then insists on the result, since a success message can show
        // before it, and prints the message if none comes.
        ASSERT_TRUE(runUntil([&] { return result->has_value() || !snackText().isEmpty(); }, 60s));
        ASSERT_TRUE(runUntil([&] { return result->has_value(); })) << snackText().toStdString();
        EXPECT_EQ(**result, true);
        expectRestored(sheet);
    }
}

TEST_F(ImportSheetDataPageTest, ADocumentKeepsItsNameAndExtensionThroughTheSheetsExportAndImport)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {}}, {kCopy, {}}, {kLines, {}}});
    const QByteArray invoice("Invoice 2024-001\nTotal: 12.50\n");
    const QString doc = upload(invoice, qs("invoice.txt"));
    otherClient({BatchOperation::appendRows({{qs("i1"), qs("Pen"), {}, doc, {}}}, sheetIdOf(kItems))});
    dataPage = openPage();
    // Exports the sheet through its page; the archive's entries.
    const auto exported = [&](const QString &sheet, const QString &file) {
        // Ends with the archive's entries by name. If the saved file cannot be read the map is
        // empty, and the caller's check for an entry fails with a count of 0.
        auto *page = openThrough<ExportSheetDataPage>(ExportSheetDataPage::open(dataPage, front, sheet, sheet));
        const QString path = folder.filePath(file);
        dialogs->saveAnswers.push_back(path);
        QTest::mouseClick(page->findChild<QPushButton *>(qs("exportButton")), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
        const std::optional<QByteArray> bytes = FileDialogs::readFile(path);
        return bytes ? zipfixture::entries(bytes->toStdString()) : std::map<std::string, std::string>{};
    };

    // mid(7) drops the seven characters of "_media_": a reference _media_abc is expected as
    // files/abc/invoice.txt. The folder made from the reference keeps documents of the same name
    // apart.
    const std::string entry = "files/" + doc.mid(7).toStdString() + "/invoice.txt";
    const auto first = exported(kItems, qs("items.zip"));
    ASSERT_TRUE(first.count(entry)) << first.size();
    EXPECT_EQ(first.at(entry), invoice.toStdString());
    // PHOTO and NOTE are empty, so the row has two commas before the entry's path and one after
    // it. No line end follows the last row.
    EXPECT_EQ(first.at("data.csv"), "i1,Pen,," + entry + ",");

    // Imported into the copy: a new file of the service, under the same name.
    ImportSheetDataPage *page = openImport(kCopy, kCopy);
    pickNext(folder.filePath(qs("items.zip")));
    QTest::mouseClick(page->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->file().has_value(); }));
    QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s)) << snackText().toStdString();
    const SheetMatrix rows = serviceRows(kCopy);
    ASSERT_EQ(rows.size(), 1);
    const QString copied = rows[0].value(3);
    ASSERT_TRUE(copied.startsWith(qs("_media_"))) << copied.toStdString();
    // The copy gets a file of its own instead of sharing the original's reference.
    EXPECT_NE(copied, doc);
    EXPECT_EQ(runTask(front->loadFile(copied)), invoice);
    // loadFile gives only the bytes, so a second export is used to show that the name invoice.txt
    // came through the import as well.
    const auto second = exported(kCopy, qs("copy.zip"));
    const std::string copiedEntry = "files/" + copied.mid(7).toStdString() + "/invoice.txt";
    ASSERT_TRUE(second.count(copiedEntry)) << second.size();
    EXPECT_EQ(second.at(copiedEntry), invoice.toStdString());
}

// The refusal of an addition is mended by importing again: its red message goes as that import
// starts, and once the replacement is applied only its success is told.
TEST_F(ImportSheetDataPageTest, ARefusedAdditionsErrorGoesWhenAReplacementIsImported)
{
    publish(ordersStructureOfImportSheetDataPage(), {{kItems, {{qs("i1"), qs("Pen"), {}, {}, {}}}}, {kCopy, {}}, {kLines, {}}});
    dataPage = openPage();
    // The refusal as the user reads it, in each language.
    const ScopedTranslatedErrors translated(service->port());
    const struct {
        const char *language;
        const char *refusal;
        const char *imported;
    } cases[] = {
        {"en", "Import failed: duplicate primary key \"i1\".", "Data imported"},
        {"fr", "Échec de l'import : clé primaire en double « i1 ».", "Données importées"},
    };
    // Both passes work on the same sheet. The first leaves i1 in place under its new name, so
    // adding i1 is refused again in the second.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale language(qs(c.language));
        ImportSheetDataPage *page = openImport();
        pick(page, qs("again.zip"), zipOf("i1,Pen again,,,\r\n"));
        EXPECT_EQ(failedImport(page), QString::fromUtf8(c.refusal));
        expectScreenshot(window.get(), qs("import-page-refused-addition-") + qs(c.language));

        // Only the mode changes; the file picked for the refused addition is used again.
        QTest::mouseClick(page->findChild<QRadioButton *>(qs("replaceMode")), Qt::LeftButton);
        // The service holds the apply's answer: the page shows the import under way meanwhile.
        const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/[0-9]+/import/apply", 3000);
        QTest::mouseClick(page->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return widgetShown(*page, "importProgress"); }, 30s));
        SnackBar *bar = SnackBar::of(window.get());
        // The bar may be showing something else at this point; what must not be seen is a failure
        // that is still up.
        EXPECT_FALSE(bar->isShowing() && bar->kind() == SnackBar::Kind::failure) << snackText().toStdString();
        expectScreenshot(window.get(), qs("import-page-replacing-after-refusal-") + qs(c.language));

        ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
        EXPECT_EQ(**result, true);
        EXPECT_EQ(bar->kind(), SnackBar::Kind::success);
        EXPECT_EQ(snackText(), QString::fromUtf8(c.imported));
        // One key shows that i1 was replaced and not added a second time, and the name below comes
        // from the archive.
        EXPECT_EQ(serviceKeys(kItems), QStringList{qs("i1")});
        EXPECT_EQ(serviceRow(kItems, qs("i1")).value(1), qs("Pen again"));
    }
}
