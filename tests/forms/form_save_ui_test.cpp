// The record form's validation and saving as a person uses them: the messages under the fields
// in English and French, the save of a new or changed row into the journal (sent later by the
// sync pass), a refusal of the store, the question before leaving with unsaved changes, and the
// save asked before a new row's action, which reopens the created row.

#include "forms/form_save_fixture.h"
#include "store/back/spreadsheet_infos.h"

#include "store/front/front_store_access.h"
#include "support/fake_file_dialogs.h"
#include "support/scoped_translated_errors.h"
#include "widgets/cancel_remove_controller.h"

#include <QLabel>

using namespace tabulon;
using namespace tabulon::test;

namespace {

struct Language {
    const char *code;
    QString required;
    QString number;
    QString date;
    QString missing;
    QString incompatible;
    QString unique;
    QString invalid;
    // 12.5 and 13.5 as the user types them.
    QString twelveAndHalf;
    QString thirteenAndHalf;
    QString badDate;
};

Language english()
{
    return {"en",
            qs("This field is required"),
            qs("Incorrect number format"),
            qs("Incorrect date format"),
            qs("Referenced item does not exist"),
            qs("Incompatible with the other selection"),
            qs("Already used \u2014 must be unique"),
            qs("Some fields are not valid"),
            qs("12.5"),
            qs("13.5"),
            qs("13/45/2024")};
}

Language french()
{
    return {"fr",
            qs("Ce champ est obligatoire"),
            qs("Format de nombre incorrect"),
            qs("Format de date incorrect"),
            qs("L'élément référencé n'existe pas"),
            qs("Incompatible avec l'autre sélection"),
            qs("Déjà utilisé \u2014 doit être unique"),
            qs("Certains champs ne sont pas valides"),
            qs("12,5"),
            qs("13,5"),
            qs("45/13/2024")};
}

class FormValidationTest : public FormSaveTest, public ::testing::WithParamInterface<const char *> {
protected:
    Language texts() const { return QLatin1String(GetParam()) == QLatin1String("fr") ? french() : english(); }
};

// Holds the store's cache lock: the row writes, and what waits for the caches, wait behind it.
QCoro::Task<CacheLock::Guard> holdCaches(std::shared_ptr<AsyncStore> store)
{
    co_return co_await store->cacheLock().lock();
}

// The store's label of the row, except the first time it is asked, which fails (as a store whose
// caches are being rebuilt may).
QCoro::Task<QString> failingOnce(std::shared_ptr<int> calls, MyCustomForm::LabelRequest inner, QString sheet, QString key)
{
    if ((*calls)++ == 0)
        throw std::runtime_error("the label could not be read");
    co_return co_await inner(std::move(sheet), std::move(key));
}

// The columns a journal record writes, in its order.
QStringList writtenColumns(const FileUpdate &record)
{
    QStringList columns;
    for (const auto &[name, value] : record.datas)
        columns.append(name);
    return columns;
}

} // namespace

// One row per type and message; blanks are a value, a unique constraint with an empty member is
// not checked, and nothing is journaled until the form is valid.
TEST_P(FormValidationTest, EachTypeShowsItsMessageUnderItsFieldAndNothingIsWrittenUntilValid)
{
    const Language language = texts();
    const ScopedUserLocale locale(QString::fromLatin1(language.code));
    openSaveShop();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, std::nullopt, true), closed);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();

    struct Step {
        const char *name;
        QString text, amount, due;
        // Column → message expected under it; the other fields show none.
        QHash<QString, QString> messages;
        // What the number editor shows after the check.
        QString amountShown;
    };
    const QList<Step> steps = {
        {"mandatory text empty", {}, {}, {}, {{qs("TEXT"), language.required}}, {}},
        {"blanks are a value, a number that does not read", qs("   "), qs("abc"), {},
         {{qs("AMOUNT"), language.number}}, qs("abc")},
        {"a date that does not read, the unique pair with an empty member", qs("Hello"), {}, language.badDate,
         {{qs("DUE"), language.date}}, {}},
        {"both columns of the pair another row holds", qs("Hello"), language.twelveAndHalf, {},
         {{qs("TEXT"), language.unique}, {qs("AMOUNT"), language.unique}}, language.twelveAndHalf},
    };
    QHash<QString, QString> shownBefore;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        retype(lineEditor(page, qs("TEXT")), step.text);
        retype(lineEditor(page, qs("AMOUNT")), step.amount);
        retype(lineEditor(page, qs("DUE")), step.due);
        // Each field that the last save found wrong was typed anew, and its own rules find nothing
        // wrong in it now: its message went as it was corrected, before any save.
        for (const QString &column : fieldColumns(page))
            EXPECT_EQ(errorUnder(page, column), QString()) << column.toStdString() << " showed "
                                                           << shownBefore.value(column).toStdString();
        SnackBar::of(window.get())->dismiss();
        pressSave(page);
        ASSERT_TRUE(snackShows(language.invalid));
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
        EXPECT_TRUE(window->findChild<QWidget *>(qs("snackBarClose"))->isVisible());
        for (const QString &column : fieldColumns(page))
            EXPECT_EQ(errorUnder(page, column), step.messages.value(column)) << column.toStdString();
        EXPECT_EQ(lineEditor(page, qs("AMOUNT"))->text(), step.amountShown);
        EXPECT_EQ(window->navigator()->topPage(), page);
        EXPECT_TRUE(journal().isEmpty());
        shownBefore = step.messages;
    }
    // The typed number in the user's language is stored in the sheet's form.
    EXPECT_EQ(inspectForm(form).values().at(qs("AMOUNT")).text(), qs("12.5"));
    EXPECT_EQ(inspectForm(form).values().at(qs("TEXT")).text(), qs("Hello"));
    expectScreenshot(window.get(),
                     QLatin1String(language.code) == QLatin1String("fr") ? qs("form-validation-errors-fr")
                                                                          : qs("form-validation-errors"));

    // Corrected, one press saves.
    retype(lineEditor(page, qs("AMOUNT")), language.thirteenAndHalf);
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    ASSERT_TRUE(closed->result.has_value());
    EXPECT_EQ(*closed->result, (std::variant<QString, bool>(true)));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("create"));
    EXPECT_EQ(records.at(0).datas.at(qs("TEXT")), qs("Hello"));
    EXPECT_EQ(records.at(0).datas.at(qs("AMOUNT")), qs("13.5"));
    EXPECT_FALSE(records.at(0).datas.at(qs("ID")).isEmpty());

    // References: one whose row another client removed since, then a pair that no longer matches.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kPeople), 0)})});
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    ASSERT_FALSE(runTask(front->getDatas(kPeople))->getIndiceByPrimaryKey(qs("u1")).has_value());
    struct ReferenceCase {
        const char *key;
        QHash<QString, QString> messages;
    };
    const QList<ReferenceCase> references = {
        {"t1", {{qs("Owner"), language.missing}}},
        {"t3", {{qs("Project"), language.incompatible}, {qs("Owner"), language.incompatible}}},
    };
    for (const ReferenceCase &reference : references) {
        SCOPED_TRACE(reference.key);
        FormRoute *task = openForm(kTasks, qs(reference.key), true);
        ASSERT_NE(task, nullptr);
        SnackBar::of(window.get())->dismiss();
        pressSave(task);
        ASSERT_TRUE(snackShows(language.invalid));
        for (const QString &column : fieldColumns(task))
            EXPECT_EQ(errorUnder(task, column), reference.messages.value(column)) << column.toStdString();
        EXPECT_EQ(window->navigator()->topPage(), task);
        EXPECT_EQ(journal().size(), 1);
        window->navigator()->pop();
        settle();
    }

    // A mandatory picture cleared.
    FormRoute *album = openForm(kAlbum, qs("a1"), true);
    ASSERT_NE(album, nullptr);
    QTest::mouseClick(inField<QToolButton>(album, qs("COVER"), "fileFieldClearIcon"), Qt::LeftButton);
    SnackBar::of(window.get())->dismiss();
    pressSave(album);
    ASSERT_TRUE(snackShows(language.invalid));
    EXPECT_EQ(errorUnder(album, qs("COVER")), language.required);
    EXPECT_EQ(errorUnder(album, qs("PHOTO")), QString());
    EXPECT_EQ(errorUnder(album, qs("NAME")), QString());
    EXPECT_EQ(journal().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Languages, FormValidationTest, ::testing::Values("en", "fr"));

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(FormSaveTest, ANewRowFromAListIsJournaledWithoutUndoNorSendingAndTheSyncPassSendsIt)
{
    openSaveShop();
    const int sentBefore = batchesSent();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, std::nullopt, true), closed);
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs("Fresh"));
    QTest::keyClicks(lineEditor(page, qs("AMOUNT")), qs("4"));
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    ASSERT_TRUE(closed->result.has_value());
    EXPECT_EQ(*closed->result, (std::variant<QString, bool>(true)));

    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("create"));
    EXPECT_EQ(records.at(0).sheetName, kFields);
    // The primary key first, then the columns in order.
    ASSERT_FALSE(records.at(0).datas.empty());
    EXPECT_EQ(records.at(0).datas.begin()->first, qs("ID"));
    EXPECT_EQ(records.at(0).datas.at(qs("TEXT")), qs("Fresh"));
    EXPECT_EQ(records.at(0).datas.at(qs("AMOUNT")), qs("4"));
    const QString key = records.at(0).datas.at(qs("ID"));
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(storedCell(kFields, key, qs("TEXT")), qs("Fresh"));
    EXPECT_FALSE(front->canUndo());
    settle();
    EXPECT_EQ(batchesSent(), sentBefore);
    EXPECT_FALSE(serviceKeys(kFields).contains(key));

    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    EXPECT_TRUE(serviceKeys(kFields).contains(key));
    EXPECT_EQ(serviceRow(kFields, key).value(1), qs("Fresh"));
    EXPECT_TRUE(journal().isEmpty());
}

TEST_F(FormSaveTest, ANewRowFromAReferencesCreateEntryClosesWithItsKeyWhichTheFieldTakes)
{
    openSaveShop();
    FormRoute *task = openForm(kTasks, qs("t2"), true);
    ASSERT_NE(task, nullptr);
    QTest::mouseClick(inField<QToolButton>(task, qs("Owner"), "fieldSearch"), Qt::LeftButton);
    auto *owners = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
    ASSERT_NE(owners, nullptr);
    ASSERT_TRUE(runUntil([&] { return owners->field()->createButton()->isVisible(); }));
    QTest::mouseClick(owners->field()->createButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != task; }));
    FormRoute *person = topFormPage();
    ASSERT_NE(person, nullptr);
    ASSERT_TRUE(person->params().returnCreatedId);
    QTest::keyClicks(lineEditor(person, qs("NAME")), qs("Cleo"));
    pressSave(person);

    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == task; }));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("create"));
    EXPECT_EQ(records.at(0).sheetName, kPeople);
    const QString key = records.at(0).datas.at(qs("ID"));
    ASSERT_FALSE(key.isEmpty());
    // Seeded with the task's project, so that the pair holds.
    EXPECT_EQ(records.at(0).datas.at(qs("Project")), qs("p2"));
    ASSERT_TRUE(runUntil([&] { return inspectForm(task->form()).values().at(qs("Owner")).text() == key; }));
    EXPECT_TRUE(runUntil([&] { return referenceText(task, qs("Owner"))->label()->text() == qs("Cleo"); }));
}

TEST_F(FormSaveTest, AnUnchangedExistingRowStillWritesAModifyRecordAndClosesWithTrue)
{
    openSaveShop();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, qs("f1"), true), closed);
    ASSERT_NE(page, nullptr);
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    ASSERT_TRUE(closed->result.has_value());
    EXPECT_EQ(*closed->result, (std::variant<QString, bool>(true)));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("modify"));
    // The key alone: no field changed, so nothing the form loaded is written back.
    EXPECT_EQ(writtenColumns(records.at(0)), QStringList{qs("ID")});
    EXPECT_EQ(records.at(0).datas.at(qs("ID")), qs("f1"));
    EXPECT_FALSE(front->canUndo());
    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceRow(kFields, qs("f1")).mid(0, 8),
              (QStringList{qs("f1"), qs("Hello"), qs("line one\nline two"), {}, qs("12.5"), qs("2024-03-05"),
                           qs("2024-03-05 14:30"), qs("p1")}));
}

// B opens a record's form and changes one field; meanwhile another client changes other fields
// (or the same one) through the service. B's save writes the fields B changed over the record as
// it then stands: the other client's values stay, and a field both changed is B's. Whether this
// store read the other client's change before the save or only meets it when sending.
TEST_F(FormSaveTest, ASaveWritesTheFieldsTheUserChangedAndKeepsWhatAnotherClientChangedMeanwhile)
{
    struct Case {
        const char *name;
        QString sheet;
        QString key;
        // What the other client writes: the cell at that position of the row.
        int theirPosition;
        QString theirs;
        // What the user types over the text field of that column.
        QString typedColumn;
        QString typed;
        // The service's row afterwards, from its first cell.
        QStringList expected;
        bool readBeforeSave;
    };
    openSaveShop();
    const QString newPhoto = qs("_media_") + runTask(MediaService(account).uploadMedia(pngPicture(), spreadsheetId));
    // The service keeps no empty cells at a row's end.
    const QStringList f1{qs("f1"), qs("Hello"), qs("line one\nline two"), {}, qs("12.5"), qs("2024-03-05"),
                         qs("2024-03-05 14:30"), qs("p1")};
    const auto with = [](QStringList row, const QList<std::pair<int, QString>> &cells) {
        for (const auto &[position, text] : cells)
            row[position] = text;
        return row;
    };
    // Each case starts from the row as the previous one left it.
    QStringList fields = f1;
    QStringList album{qs("a1"), qs("Beach"), photo, cover};
    const auto next = [&](QStringList &row, const QList<std::pair<int, QString>> &cells) {
        row = with(row, cells);
        return row;
    };
    const Case cases[] = {
        {"a number changed elsewhere", kFields, qs("f1"), 4, qs("2028"), qs("TEXT"), qs("B form"),
         next(fields, {{1, qs("B form")}, {4, qs("2028")}}), true},
        {"a reference changed elsewhere, met when sending", kFields, qs("f1"), 7, qs("p2"), qs("TEXT"), qs("B again"),
         next(fields, {{1, qs("B again")}, {7, qs("p2")}}), false},
        {"the same field changed elsewhere", kFields, qs("f1"), 1, qs("Theirs"), qs("TEXT"), qs("Mine"),
         next(fields, {{1, qs("Mine")}}), true},
        {"a picture replaced elsewhere", kAlbum, qs("a1"), 2, newPhoto, qs("NAME"), qs("Dunes"),
         next(album, {{1, qs("Dunes")}, {2, newPhoto}}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto closed = std::make_shared<Closed>();
        FormRoute *page = openAwaited(formParams(front, c.sheet, c.key, true), closed);
        ASSERT_NE(page, nullptr);
        retype(lineEditor(page, c.typedColumn), c.typed);

        otherClientSets(c.sheet, c.key, c.theirPosition, c.theirs);
        if (c.readBeforeSave)
            runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
        pressSave(page);
        ASSERT_TRUE(runUntil([&] { return closed->done; }));
        const QList<FileUpdate> records = journal();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(writtenColumns(records.at(0)), (QStringList{qs("ID"), c.typedColumn}));

        runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
        EXPECT_TRUE(journal().isEmpty());
        EXPECT_EQ(serviceRow(c.sheet, c.key).mid(0, c.expected.size()), c.expected);
        EXPECT_EQ(storedCell(c.sheet, c.key, c.typedColumn), c.typed);
    }
    FormRoute *shown = openForm(kFields, qs("f1"), false);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shownText(shown, qs("TEXT")), qs("Mine"));
    EXPECT_EQ(referenceText(shown, qs("PROJECT"))->label()->text(), qs("Gemini"));
    saveScreenshot(window.get(), qs("form-after-both-clients"));
}

// The record was deleted by another client while the form was open: the save says so and writes
// nothing (the fields changed here would otherwise come back as a record of their own).
TEST_F(FormSaveTest, ASaveOfARecordAnotherClientDeletedMeanwhileSaysSoAndWritesNothing)
{
    openSaveShop();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, qs("f2"), true), closed);
    ASSERT_NE(page, nullptr);
    retype(lineEditor(page, qs("TEXT")), qs("Still here?"));
    const qsizetype onService = serviceKeys(kFields).indexOf(qs("f2"));
    ASSERT_GE(onService, 0);
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kFields), onService)})});
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());

    pressSave(page);
    ASSERT_TRUE(snackShows(qs("The record [Fields,f2] cannot be found.")));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    settle();
    EXPECT_FALSE(closed->done);
    EXPECT_EQ(lineEditor(page, qs("TEXT"))->text(), qs("Still here?"));
    EXPECT_TRUE(journal().isEmpty());
    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    EXPECT_FALSE(serviceKeys(kFields).contains(qs("f2")));
}

// Ann's task pairs her with her project: moving her to another project breaks the task, which
// the store checks and the form does not.
TEST_F(FormSaveTest, AStoreRefusalShowsItsMessageAndKeepsThePageItsValuesAndItsMode)
{
    openSaveShop();
    const ScopedTranslatedErrors translated(service->port());
    FormRoute *page = openForm(kPeople, qs("u1"), true);
    ASSERT_NE(page, nullptr);
    MyCustomForm *form = page->form();
    QTest::mouseClick(inField<QToolButton>(page, qs("Project"), "fieldSearch"), Qt::LeftButton);
    auto *dialog = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
    ASSERT_NE(dialog, nullptr);
    QListView *candidates = dialog->field()->candidatesView();
    ASSERT_TRUE(runUntil([&] { return candidates->model() && candidates->model()->rowCount() == 2; }));
    const QModelIndex gemini = candidates->model()->index(1, 0);
    ASSERT_EQ(gemini.data().toString(), qs("Gemini"));
    QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {}, candidates->visualRect(gemini).center());
    ASSERT_TRUE(dialogsGone());
    ASSERT_TRUE(runUntil([&] { return inspectForm(form).values().at(qs("Project")).text() == qs("p2"); }));
    retype(lineEditor(page, qs("NAME")), qs("Ann B."));
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    const QString shown = snackText();
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(window->findChild<QWidget *>(qs("snackBarClose"))->isVisible());
    EXPECT_NE(shown, MyCustomForm::invalidFormMessage());
    settle();
    expectScreenshot(window.get(), qs("form-store-refusal"));

    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(form->editMode());
    EXPECT_EQ(lineEditor(page, qs("NAME"))->text(), qs("Ann B."));
    EXPECT_EQ(inspectForm(form).values().at(qs("Project")).text(), qs("p2"));
    EXPECT_EQ(referenceText(page, qs("Project"))->label()->text(), qs("Gemini"));
    for (const QString &column : fieldColumns(page))
        EXPECT_EQ(errorUnder(page, column), QString()) << column.toStdString();
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(storedCell(kPeople, qs("u1"), qs("Project")), qs("p1"));

    // The message is the store's own for this write.
    RawRow moved = form->collectFormValues();
    QString storeMessage;
    try {
        runTask(front->modifyDatas(kPeople, moved));
    } catch (...) {
        storeMessage = UserError::getAndLogErrorMsg(std::current_exception());
    }
    EXPECT_FALSE(storeMessage.isEmpty());
    EXPECT_EQ(shown, storeMessage);
}

// A picture picked, then a redraw of the form (a reference cleared): the picture stays and is
// saved as a new local file.
TEST_F(FormSaveTest, APickedPictureSurvivesARedrawAndIsSaved)
{
    openSaveShop();
    ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
    const QString path = folder.filePath(qs("pick.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngPicture());
    }
    dialogs->pickAnswers.push_back(pickedFileAt(path));
    FormRoute *page = openForm(kFields, qs("f1"), true);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(inField<QToolButton>(page, qs("PHOTO"), "fileFieldPickIcon"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->form()->fileField(qs("PHOTO"))->value().bytes.has_value(); }));
    QTest::mouseClick(inField<QToolButton>(page, qs("PROJECT"), "fieldClear"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return referenceText(page, qs("PROJECT"))->label()->text().isEmpty(); }));
    settle();
    ASSERT_NE(page->form()->fileField(qs("PHOTO")), nullptr);
    EXPECT_TRUE(page->form()->fileField(qs("PHOTO"))->value().changed);
    EXPECT_TRUE(page->form()->hasUnsavedChanges());
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.at(0).datas.at(qs("PHOTO")).startsWith(qs("_LOCAL_"))) << records.at(0).datas.at(qs("PHOTO")).toStdString();
    EXPECT_EQ(records.at(0).datas.at(qs("PROJECT")), QString());
}

// A document picked in the form reaches the service under its own name, saved online or offline:
// the journal keeps the name until the service can be reached again.
TEST_F(FormSaveTest, APickedDocumentReachesTheServiceUnderItsOwnNameSavedOnlineOrOffline)
{
    openSaveShop();
    ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
    const auto fileAt = [&](const QString &name, const QByteArray &bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const auto pickAndSave = [&](const QString &key, const QString &path) {
        dialogs->pickAnswers.push_back(pickedFileAt(path));
        FormRoute *page = openForm(kFields, key, true);
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(inField<QToolButton>(page, qs("FILE"), "fileFieldPickIcon"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return page->form()->fileField(qs("FILE"))->value().bytes.has_value(); }));
        pressSave(page);
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    };
    // The name the journal's one record keeps for the file it stored.
    const auto journaledName = [&]() -> QString {
        const QList<FileUpdate> records = journal();
        if (records.size() != 1)
            return qs("<%1 records>").arg(records.size());
        const auto local = records.at(0).datas.find(qs("FILE"));
        if (local == records.at(0).datas.end())
            return qs("<no FILE value>");
        const auto name = records.at(0).fileNames.find(local->second);
        return name == records.at(0).fileNames.end() ? qs("<no name for %1>").arg(local->second) : name->second;
    };
    // The FILE cell the service holds once the journal is sent.
    const auto sentCell = [&](const QString &key) {
        EXPECT_TRUE(runUntil([&] {
            runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
            return journal().isEmpty();
        }, 60s));
        return serviceRow(kFields, key).value(9);
    };

    pickAndSave(qs("f1"), fileAt(qs("invoice.txt"), QByteArrayLiteral("Invoice 42\nTotal: 12.50\n")));
    EXPECT_EQ(journaledName(), qs("invoice.txt"));
    const QString online = sentCell(qs("f1"));
    ASSERT_TRUE(online.startsWith(qs("_media_"))) << online.toStdString();
    EXPECT_EQ(service->mediaFileName(owner.token, spreadsheetId, online.toStdString()), "invoice.txt");

    service->stop();
    try {
        runTask(front->allFileList());
    } catch (...) {
        // The shell's reaction to the failure is what counts here.
    }
    ASSERT_TRUE(runUntil([&] { return !state().onlineMode; }, 30s));
    pickAndSave(qs("f2"), fileAt(qs("relevé août.csv"), QByteArrayLiteral("day;amount\n1;3\n")));
    EXPECT_EQ(journaledName(), qs("relevé août.csv"));

    service->start();
    pointAt(*service);
    runTask(state().refreshTread(), 60s);
    ASSERT_TRUE(runUntil([&] { return state().onlineMode; }, 60s));
    const QString offline = sentCell(qs("f2"));
    ASSERT_TRUE(offline.startsWith(qs("_media_"))) << offline.toStdString();
    EXPECT_EQ(service->mediaFileName(owner.token, spreadsheetId, offline.toStdString()), "relevé août.csv");
}

// ---------------------------------------------------------------------------------------------
// Unsaved changes

TEST_F(FormSaveTest, ViewModeAndUntouchedEditModeFormsCloseOnEveryBackActionWithoutAQuestion)
{
    openSaveShop();
    struct Case {
        const char *name;
        QString sheet;
        QString key;
        bool editMode;
    };
    const QList<Case> forms = {
        {"view mode", kFields, qs("f1"), false},
        {"edit mode, every type", kFields, qs("f1"), true},
        {"edit mode, stored pictures", kAlbum, qs("a1"), true},
        {"edit mode, a date that does not read", kFields, qs("f2"), true},
    };
    enum class Back { escape, altLeft, button };
    for (const Case &form : forms) {
        for (Back back : {Back::altLeft, Back::button}) {
            SCOPED_TRACE(std::string(form.name) + " " + std::to_string(int(back)));
            FormRoute *page = openForm(form.sheet, form.key, form.editMode);
            ASSERT_NE(page, nullptr);
            settle();
            ASSERT_FALSE(page->form()->hasUnsavedChanges());
            QPointer<FormRoute> shown(page);
            if (back == Back::altLeft)
                QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
            else
                QTest::mouseClick(page->backButton(), Qt::LeftButton);
            EXPECT_TRUE(runUntil([&] { return !shown || window->navigator()->topPage() != shown; }));
            EXPECT_EQ(shownDialog("confirmDialog"), nullptr);
            settle();
        }
    }
}

TEST_F(FormSaveTest, ATypedChangeAsksBeforeLeavingCancelStaysAndDiscardCloses)
{
    openSaveShop();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, qs("f1"), true), closed);
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs(" world"));

    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    QDialog *dialog = waitDialog("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Unsaved changes"));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("You have unsaved changes. Are you sure you want to discard them?"));
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Discard"));
    saveScreenshot(dialog, qs("form-unsaved-dialog"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(dialogsGone());
    settle();
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_FALSE(closed->done);
    EXPECT_EQ(lineEditor(page, qs("TEXT"))->text(), qs("Hello world"));

    // Dismissed with Escape: stays too.
    activateMainWindow();
    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    dialog = waitDialog("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    pressOnActiveDialog(dialog, Qt::Key_Escape);
    ASSERT_TRUE(dialogsGone());
    settle();
    EXPECT_EQ(window->navigator()->topPage(), page);

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    dialog = waitDialog("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    EXPECT_FALSE(closed->result.has_value());
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(storedCell(kFields, qs("f1"), qs("TEXT")), qs("Hello"));
}

TEST_F(FormSaveTest, AClearedPictureIsAChangeDiscardKeepsItAndSavingEmptiesTheColumn)
{
    openSaveShop();
    FormRoute *page = openForm(kAlbum, qs("a1"), true);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(inField<QToolButton>(page, qs("PHOTO"), "fileFieldClearIcon"), Qt::LeftButton);
    EXPECT_TRUE(page->form()->hasUnsavedChanges());
    QTest::keyClick(window->navigator(), Qt::Key_Left, Qt::AltModifier);
    QDialog *dialog = waitDialog("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(storedCell(kAlbum, qs("a1"), qs("PHOTO")), photo);

    page = openForm(kAlbum, qs("a1"), true);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(inField<QToolButton>(page, qs("PHOTO"), "fileFieldClearIcon"), Qt::LeftButton);
    pressSave(page);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != page; }));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("modify"));
    EXPECT_EQ(records.at(0).datas.at(qs("PHOTO")), QString());
    // The picture left as it was is not written back.
    EXPECT_FALSE(records.at(0).datas.contains(qs("COVER")));
    EXPECT_TRUE(records.at(0).modifiedFileUrls.contains(qs("_REMOVE_PHOTO")));
    EXPECT_EQ(storedCell(kAlbum, qs("a1"), qs("PHOTO")), QString());
}

// ---------------------------------------------------------------------------------------------
// Save first, then reopen (a new row's action, done toggle and form view ask through it)

TEST_F(FormSaveTest, SaveFirstCreatesTheRowAndReplacesThePageByItsEditModeForm)
{
    openSaveShop();
    QList<FormRouteParams> built;
    registerFormRoute([&](const FormRouteParams &params) -> Page * {
        built.append(params);
        return new FormRoute(params);
    });
    const auto controller = CancelRemoveController::create(front);
    FormRouteParams params = formParams(front, kFields, std::nullopt, true);
    params.cancelRemove = controller;
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(params, closed);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(built.size(), 1);
    const QString message = qs("The item must be saved before accessing the actions. Do you want to save now?");
    const auto ask = [&] {
        spawn(page->form()->saveThenReopenForm(message));
        return waitDialog("confirmDialog");
    };

    // Cancel: nothing changes.
    QDialog *dialog = ask();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Save"));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(), message);
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Save"));
    saveScreenshot(dialog, qs("form-save-first-dialog"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(dialogsGone());
    settle();
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(built.size(), 1);
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());

    // Saved with a field not valid: its message, no row.
    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(snackShows(MyCustomForm::invalidFormMessage()));
    EXPECT_EQ(errorUnder(page, qs("TEXT")), MyCustomForm::requiredMessage());
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_TRUE(journal().isEmpty());

    // Saved valid: created, and the page replaced by the new row's form.
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs("Via an action"));
    QPointer<FormRoute> first(page);
    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    // The confirmation stays its whole time: shrunk, it could go before the checks below reach it.
    const ScopedTimeFactor unhurried{1.0};
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return built.size() == 2; }));
    FormRoute *reopened = topFormPage();
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, first.data());
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("create"));
    const QString key = records.at(0).datas.at(qs("ID"));
    ASSERT_FALSE(key.isEmpty());
    const FormRouteParams &again = built.at(1);
    EXPECT_EQ(again.store, front);
    EXPECT_EQ(again.sheetName, kFields);
    EXPECT_EQ(again.itemId, key);
    EXPECT_EQ(again.context, Context(kFields, key));
    EXPECT_TRUE(again.editMode);
    EXPECT_EQ(again.cancelRemove, controller);
    EXPECT_FALSE(again.initialValues.has_value());
    EXPECT_FALSE(again.returnCreatedId);
    // The opener of the replaced page receives nothing.
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    EXPECT_FALSE(closed->result.has_value());
    EXPECT_EQ(window->navigator()->pages().size(), 1);

    EXPECT_TRUE(snackShows(MyCustomForm::createdMessage()));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    EXPECT_TRUE(window->findChild<QWidget *>(qs("snackBarClose"))->isVisible());
    EXPECT_TRUE(reopened->form()->editMode());
    EXPECT_EQ(lineEditor(reopened, qs("TEXT"))->text(), qs("Via an action"));
    expectScreenshot(window.get(), qs("form-created"));
}

// A new row asked to be saved before its action: while that save waits for the store, the user
// taps Save. The row is made once; the controls that would save again are disabled meanwhile.
TEST_F(FormSaveTest, ASaveTappedWhileTheSaveBeforeAnActionRunsCreatesTheRowOnce)
{
    openSaveShop();
    QList<FormRouteParams> built;
    registerFormRoute([&](const FormRouteParams &params) -> Page * {
        built.append(params);
        return new FormRoute(params);
    });
    FormRoute *page = openAwaited(formParams(front, kFields, std::nullopt, true), std::make_shared<Closed>());
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs("Once"));
    std::optional<CacheLock::Guard> caches = runTask(holdCaches(FrontStoreAccess::store(*front)));

    spawn(page->form()->saveThenReopenForm(qs("The item must be saved before accessing the actions. Do you want to save now?")));
    ASSERT_NE(waitDialog("confirmDialog"), nullptr);
    ASSERT_TRUE(clickInDialog("confirmDialog", "confirmButton"));
    ASSERT_TRUE(dialogsGone());
    EXPECT_TRUE(page->form()->saving());
    EXPECT_FALSE(inspectForm(page->form()).saveButton()->isEnabled());
    expectScreenshot(window.get(), qs("form-saving"));
    pressSave(page);
    settle();

    caches.reset();
    ASSERT_TRUE(runUntil([&] { return built.size() == 2; }));
    settle();
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).action, qs("create"));
    EXPECT_EQ(records.at(0).datas.at(qs("TEXT")), qs("Once"));
}

// Text typed while the save runs (its checks wait for the store) is never left out of what is
// written: the fields take no typing until the save ends, so what they show is what was saved.
TEST_F(FormSaveTest, TextTypedWhileTheFormSavesIsNeverLeftOutOfTheRowWritten)
{
    openSaveShop();
    auto closed = std::make_shared<Closed>();
    FormRoute *page = openAwaited(formParams(front, kFields, std::nullopt, true), closed);
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs("Fresh"));
    QTest::keyClicks(lineEditor(page, qs("AMOUNT")), qs("4"));
    std::optional<CacheLock::Guard> caches = runTask(holdCaches(FrontStoreAccess::store(*front)));
    pressSave(page);
    ASSERT_TRUE(page->form()->saving());
    QTest::keyClicks(lineEditor(page, qs("TEXT")), qs(" more"));
    const QString shown = lineEditor(page, qs("TEXT"))->text();

    caches.reset();
    ASSERT_TRUE(runUntil([&] { return closed->done; }));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).datas.at(qs("TEXT")), shown);
}

// A row created from a reference field whose label cannot be read at once: the field holds the
// row all the same, and shows its label once the store gives it.
TEST_F(FormSaveTest, ARowCreatedFromTheReferenceFieldStaysInTheFieldWhenItsLabelComesLate)
{
    openSaveShop();
    FormRoute *task = openForm(kTasks, qs("t2"), true);
    ASSERT_NE(task, nullptr);
    auto calls = std::make_shared<int>(0);
    const MyCustomForm::LabelRequest inner = inspectForm(task->form()).labelRequest();
    inspectForm(task->form()).setLabelRequest([calls, inner](QString sheet, QString key) {
        return failingOnce(calls, inner, std::move(sheet), std::move(key));
    });
    QTest::mouseClick(inField<QToolButton>(task, qs("Owner"), "fieldSearch"), Qt::LeftButton);
    auto *owners = qobject_cast<ReferenceDialog *>(waitDialog("referenceDialog"));
    ASSERT_NE(owners, nullptr);
    ASSERT_TRUE(runUntil([&] { return owners->field()->createButton()->isVisible(); }));
    QTest::mouseClick(owners->field()->createButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != task; }));
    FormRoute *person = topFormPage();
    ASSERT_NE(person, nullptr);
    QTest::keyClicks(lineEditor(person, qs("NAME")), qs("Cleo"));
    pressSave(person);

    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == task; }));
    const QList<FileUpdate> records = journal();
    ASSERT_EQ(records.size(), 1);
    const QString key = records.at(0).datas.at(qs("ID"));
    ASSERT_FALSE(key.isEmpty());
    EXPECT_TRUE(runUntil([&] { return inspectForm(task->form()).values().at(qs("Owner")).text() == key; }));
    EXPECT_TRUE(runUntil([&] { return referenceText(task, qs("Owner"))->label()->text() == qs("Cleo"); }, 30s));
    EXPECT_GE(*calls, 2);
    // Saved with the task: the row it names is the one created.
    pressSave(task);
    ASSERT_TRUE(runUntil([&] { return journal().size() == 2; }));
    EXPECT_EQ(journal().at(1).datas.at(qs("Owner")), key);
}
