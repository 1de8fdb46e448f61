// The CSV sheet wizard opened from the data page: its five steps driven as a user drives them,
// the checks of each, and the sheet it creates on the service, refused, retried or renamed.

#include "data_editor/csv/create_sheet_with_datas.h"
#include "data_editor/sheet_transfer_fixture.h"
#include "support/scoped_user_locale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = qs("CLIENTS");

// CLIENTS is there to be collided with: tests try its exact name and the same word in another
// case.
MetaDatas shopStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Items"))});
    metadata.sheets.insert({kClients, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Clients"))});
    return metadata;
}

// A file, whether its first row holds titles, and what the wizard tells of it in each language.
struct FileMessageCase {
    const char *name;
    QByteArray csv;
    bool hasHeader;
    // Left empty by the row limit cases for a file that must pass.
    const char *english;
    const char *french;
};

// Tests act on the wizard's real widgets, looked up by object name, and read back its state() and
// what is on screen. openWizard starts a wizard, typeLabel and pickCsv fill the first step, next
// and back move between steps, and toConfirmation chains them up to the last one. `result` gets
// its value when the wizard closes, so a test that ends a wizard waits for it before going on.
class CsvWizardTest : public SheetTransferTest {
protected:
    void publishShop() { publish(shopStructure(), {{kItems, {{qs("i1"), qs("Pen")}}}, {kClients, {}}}); }

    CreateSheetWithDatas *openWizard()
    {
        // The data page is opened once per test and kept, so a test can open several wizards from
        // it in turn.
        if (!dataPage)
            dataPage = openPage();
        return openThrough<CreateSheetWithDatas>(CreateSheetWithDatas::open(dataPage, front));
    }

    template <typename T = QWidget>
    static T *part(CreateSheetWithDatas *wizard, const QString &name)
    {
        // Finds hidden widgets as well, so presence here does not mean the widget is on screen. A
        // missing one is recorded as a failure and null is returned, without ending the test.
        T *found = wizard->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }

    static void typeLabel(CreateSheetWithDatas *wizard, const QString &text)
    {
        auto *field = part<QLineEdit>(wizard, qs("sheetLabelField"));
        // Cleared first, because the typed keys would otherwise add to the label of an earlier
        // attempt.
        field->clear();
        QTest::keyClicks(field, text);
    }

    void pickCsv(CreateSheetWithDatas *wizard, const QString &name, const QByteArray &bytes)
    {
        // The answer of the file picker has to be ready before the click that asks for it.
        pickNext(writeFile(name, bytes));
        QTest::mouseClick(part(wizard, qs("pickFileButton")), Qt::LeftButton);
        // The name is compared too: when a file replaces another, pickedFile is already set and
        // would not show that the new one has arrived.
        ASSERT_TRUE(runUntil([&] { return wizard->state().pickedFile && wizard->state().pickedFile->name == name; }));
        settle();
    }

    // Presses the continue button and waits until it has been handled (or the page closed).
    void next(CreateSheetWithDatas *wizard, std::chrono::milliseconds limit = 30s)
    {
        int handled = 0;
        // Connected before the click so that a step handled at once is not missed.
        const QMetaObject::Connection connection =
            QObject::connect(wizard, &CreateSheetWithDatas::continued, [&] { ++handled; });
        QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
        // On the last step a successful import closes the page, so a value in `result` ends the
        // wait as well.
        EXPECT_TRUE(runUntil([&] { return handled > 0 || result->has_value(); }, limit));
        // The slot writes to a local counter by reference, so the connection must not outlive this
        // call.
        QObject::disconnect(connection);
        settle();
    }

    static void back(CreateSheetWithDatas *wizard)
    {
        // Does not wait for the page to close. A test that goes back from the first step waits for
        // `result` itself.
        QTest::mouseClick(part(wizard, qs("stepBackButton")), Qt::LeftButton);
        settle();
    }

    static QString errorShown(CreateSheetWithDatas *wizard)
    {
        const int step = wizard->state().currentStep;
        // The search stays inside the current step's content, so a message left in another step is
        // not taken for this one. An absent or hidden label gives an empty text, which is what
        // tests compare with to say that there is no error.
        auto *error = part(wizard, qs("stepContent%1").arg(step))->findChild<QLabel *>(qs("stepError"));
        return error && error->isVisible() ? error->text() : QString();
    }

    static QString headerState(CreateSheetWithDatas *wizard, int step)
    {
        return part(wizard, qs("stepHeader%1").arg(step))->property("stepState").toString();
    }

    // The labels the step shows, from the top; none while the step is not shown.
    static QStringList labelFields(CreateSheetWithDatas *wizard)
    {
        QStringList labels;
        // Looked up without part(), since a missing table is a valid answer here and not a
        // failure.
        auto *view = wizard->findChild<QTableView *>(qs("labelsTable"));
        if (!view || !view->isVisible())
            return labels;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            labels.append(view->model()->index(row, 0).data().toString());
        return labels;
    }

    // Types the label's new text as a person does: a click on it, the text, Return.
    static void renameLabel(CreateSheetWithDatas *wizard, int row, const QString &text)
    {
        auto *view = part<QTableView>(wizard, qs("labelsTable"));
        const QModelIndex index = view->model()->index(row, 0);
        // visualRect is in the viewport's coordinates, so the click goes to the viewport and not
        // to the table around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QLineEdit *editor = nullptr;
        // The view makes its editor when editing starts, so the field does not exist before the
        // click and has to be waited for.
        ASSERT_TRUE(runUntil([&] { return (editor = view->viewport()->findChild<QLineEdit *>()) != nullptr; }));
        // With the old text selected, the first key typed replaces it.
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
    }

    // Clicks the remove mark of the label's row.
    static void removeLabel(CreateSheetWithDatas *wizard, int row)
    {
        auto *view = part<QTableView>(wizard, qs("labelsTable"));
        // Column 0 holds the label and column 1 the mark that removes it.
        const QModelIndex index = view->model()->index(row, 1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        settle();
    }

    // Steps 0 to 3 passed with the label, the file and the flags given; the wizard on step 4.
    CreateSheetWithDatas *toConfirmation(const QString &label, const QByteArray &csv, bool hasHeader,
                                         bool createKey = true, int keyIndex = 0)
    {
        CreateSheetWithDatas *wizard = openWizard();
        typeLabel(wizard, label);
        pickCsv(wizard, qs("data.csv"), csv);
        next(wizard);
        // An empty file goes from step 0 straight to step 2, where there is no title flag to set
        // and one less step to pass.
        if (wizard->state().currentStep == 1) {
            auto *header = part<QCheckBox>(wizard, qs("hasLabels"));
            // A click toggles the box, so it is pressed only when it differs from the wanted
            // value.
            if (header->isChecked() != hasHeader)
                QTest::mouseClick(header, Qt::LeftButton);
            settle();
            next(wizard);
        }
        next(wizard);
        auto *box = part<QCheckBox>(wizard, qs("createPrimaryKey"));
        if (box->isChecked() != createKey)
            QTest::mouseClick(box, Qt::LeftButton);
        auto *keys = part<QComboBox>(wizard, qs("keyColumnBox"));
        keys->setCurrentIndex(keyIndex);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is sent by hand for the wizard to hear of the choice.
        Q_EMIT keys->activated(keyIndex);
        next(wizard);
        EXPECT_EQ(wizard->state().currentStep, 4);
        return wizard;
    }

    // A service started with the options refuses the sheet of the file: the message on the last
    // step, nothing created.
    void expectRefusedOnTheLastStep(std::vector<std::string> serviceOptions, const QByteArray &csv,
                                    const QString &message)
    {
        // Restarted first, so that the structure is published to the new service and the port read
        // below is the new one.
        restartServiceWith(std::move(serviceOptions));
        publishShop();
        CreateSheetWithDatas *wizard = toConfirmation(qs("Refused"), csv, false);
        // Set up once toConfirmation is done, so it covers the import and its message.
        const ScopedTranslatedErrors translated(service->port());
        next(wizard, 60s);
        EXPECT_EQ(errorShown(wizard), message);
        EXPECT_EQ(wizard->state().currentStep, 4);
        EXPECT_FALSE(wizard->state().busy);
        EXPECT_FALSE(serviceStructure().sheets.contains(qs("REFUSED")));
    }

    static QByteArray fileOfRows(int count)
    {
        QByteArray csv;
        // One value per line and no comma: "row 0", "row 1" and so on, a file of one column with
        // exactly `count` rows.
        for (int i = 0; i < count; ++i)
            csv += "row " + QByteArray::number(i) + "\n";
        return csv;
    }

    // Each file, without a title row, taken through the step that counts its rows: the refusal
    // shown there, or none and the next step.
    void expectRowCountChecks(const std::vector<std::pair<QByteArray, const char *>> &files)
    {
        for (const auto &[csv, refusal] : files) {
            // The files differ by their number of lines, which names the failing one in the
            // output.
            SCOPED_TRACE(csv.count('\n'));
            CreateSheetWithDatas *wizard = openWizard();
            typeLabel(wizard, qs("Long"));
            pickCsv(wizard, qs("long.csv"), csv);
            next(wizard, 60s);
            ASSERT_EQ(wizard->state().currentStep, 1);
            auto *header = part<QCheckBox>(wizard, qs("hasLabels"));
            // The flag is turned off so that the first line counts as a row: 1,001 lines are then
            // 1,001 rows and not 1,000 under a title.
            if (header->isChecked())
                QTest::mouseClick(header, Qt::LeftButton);
            settle();
            next(wizard, 60s);
            EXPECT_EQ(errorShown(wizard), QString::fromUtf8(refusal));
            // An empty refusal means the file passes and the wizard reaches step 2; otherwise it
            // stays on step 1.
            EXPECT_EQ(wizard->state().currentStep, std::string(refusal).empty() ? 2 : 1);
            // Closes the wizard without a result of its own, then waits, so the next file starts
            // with a new one.
            wizard->finishWithoutValue();
            ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
        }
    }

    DataRoute *dataPage = nullptr;
};

} // namespace

TEST_F(CsvWizardTest, TheFirstStepChecksTheLabelTheFileAndTheNameInTurn)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    EXPECT_EQ(wizard->title(), qs("New sheet"));
    EXPECT_EQ(headerState(wizard, 0), qs("editing"));
    EXPECT_TRUE(part(wizard, qs("stepHeader0"))->property("active").toBool());
    for (int step = 1; step < CreateSheetWithDatas::kStepCount; ++step) {
        EXPECT_EQ(headerState(wizard, step), qs("disabled"));
        EXPECT_FALSE(part(wizard, qs("stepHeader%1").arg(step))->property("active").toBool());
    }
    EXPECT_EQ(part<QLineEdit>(wizard, qs("csvFileField"))->text(), qs("No source selected"));
    EXPECT_EQ(part<QPushButton>(wizard, qs("continueButton"))->text(), qs("Next"));

    const QByteArray people("name,city\r\nAnn,Paris\r\n");
    pickCsv(wizard, qs("people.csv"), people);
    EXPECT_EQ(part<QLineEdit>(wizard, qs("csvFileField"))->text(), qs("people.csv"));
    // The file is valid and the label still empty, so the message shows that the label is checked.
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("The sheet label must be set"));
    EXPECT_EQ(headerState(wizard, 0), qs("error"));
    expectScreenshot(window.get(), qs("csv-wizard-step0-error"));

    // Typed exactly as the existing sheet's name. The check of the label answers before anything
    // is said of the file.
    typeLabel(wizard, kClients);
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("This sheet already exists"));

    QTest::mouseClick(part(wizard, qs("clearFileButton")), Qt::LeftButton);
    settle();
    EXPECT_EQ(part<QLineEdit>(wizard, qs("csvFileField"))->text(), qs("No source selected"));
    // "Clients" differs from CLIENTS by case and passes the check of the label, so the missing
    // file is what gets reported.
    typeLabel(wizard, qs("Clients"));
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("No source selected"));

    // A lone 0xE9 byte followed by a line feed is "é" in Latin-1 but not valid UTF-8.
    pickCsv(wizard, qs("latin.csv"), QByteArray("name\ncaf\xE9\n"));
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("The CSV file is not parsable: not UTF-8 text"));
    EXPECT_EQ(wizard->state().currentStep, 0);

    // Another case than the existing name passes, and takes the next free name.
    pickCsv(wizard, qs("people.csv"), people);
    next(wizard);
    EXPECT_EQ(errorShown(wizard), QString());
    EXPECT_EQ(wizard->state().currentStep, 1);
    EXPECT_EQ(wizard->state().sheetName, qs("CLIENTS_1"));
    EXPECT_EQ(headerState(wizard, 0), qs("complete"));
    EXPECT_EQ(headerState(wizard, 1), qs("editing"));

    // Blanks are a label: the name falls back to SHEET.
    back(wizard);
    EXPECT_EQ(wizard->state().currentStep, 0);
    typeLabel(wizard, qs("   "));
    next(wizard);
    EXPECT_EQ(wizard->state().currentStep, 1);
    EXPECT_EQ(wizard->state().sheetName, qs("SHEET"));
    EXPECT_EQ(wizard->state().sheetLabel, qs("   "));

    // Back on step 0 leaves the wizard with false.
    back(wizard);
    // The first step back goes from step 1 to step 0, the second leaves the wizard.
    back(wizard);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);
}

TEST_F(CsvWizardTest, TheLabelsComeFromTheTitleRowOrThePositionsAndAreRebuiltWhenTheFlagChanges)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    typeLabel(wizard, qs("Contacts"));
    // Three titles, the middle one empty, over a row of four values: labels taken from the titles
    // and labels taken from positions then differ in number.
    pickCsv(wizard, qs("contacts.csv"), QByteArray("a,,c\n1,2,3,4\n5\n"));
    next(wizard);
    ASSERT_EQ(wizard->state().currentStep, 1);
    QStringList cells;
    const QAbstractItemModel *firstRow = part<QTableView>(wizard, qs("firstRowTable"))->model();
    // The preview follows the first row alone, so it has three columns although a later row has
    // four.
    ASSERT_EQ(firstRow->columnCount(), 3);
    for (int i = 0; i < 3; ++i)
        cells.append(firstRow->index(0, i).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(cells, (QStringList{qs("a"), QString(), qs("c")}));
    expectScreenshot(window.get(), qs("csv-wizard-structure"));

    // A redraw writes its debug line; a paint does not.
    Logger::resetForTesting();
    window->repaint();
    EXPECT_EQ(logCount(qs("buildLabelsStep")), 0);
    QTest::mouseClick(part(wizard, qs("hasLabels")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(wizard->state().hasHeader);
    EXPECT_EQ(logCount(qs("buildLabelsStep")), 1);

    next(wizard);
    ASSERT_EQ(wizard->state().currentStep, 2);
    // The empty title takes its position, col_1. The fourth value of the longer row gets no label,
    // since with titles the labels stop at the title row.
    EXPECT_EQ(labelFields(wizard), (QStringList{qs("a"), qs("col_1"), qs("c")}));
    expectScreenshot(window.get(), qs("csv-wizard-labels"));

    // Back from step 2, the flag off: the labels are made again from the longest row.
    back(wizard);
    QTest::mouseClick(part(wizard, qs("hasLabels")), Qt::LeftButton);
    settle();
    next(wizard);
    EXPECT_EQ(labelFields(wizard), (QStringList{qs("col_0"), qs("col_1"), qs("col_2"), qs("col_3")}));

    // Edited labels survive a trip to step 3; the key index is 0 again each time step 2 shows.
    renameLabel(wizard, 0, qs("Name"));
    next(wizard);
    ASSERT_EQ(wizard->state().currentStep, 3);
    auto *keys = part<QComboBox>(wizard, qs("keyColumnBox"));
    EXPECT_EQ(keys->count(), 4);
    EXPECT_EQ(keys->itemText(0), qs("Name"));
    keys->setCurrentIndex(2);
    Q_EMIT keys->activated(2);
    EXPECT_EQ(wizard->state().keyColumnIndex, 2);
    expectScreenshot(window.get(), qs("csv-wizard-normalization"));
    back(wizard);
    EXPECT_EQ(labelFields(wizard).value(0), qs("Name"));
    EXPECT_EQ(wizard->state().keyColumnIndex, 0);
    next(wizard);
    EXPECT_EQ(part<QComboBox>(wizard, qs("keyColumnBox"))->currentIndex(), 0);

    // Without a label set, step 2 refuses to go on.
    back(wizard);
    // From the last row to the first, so that the rows still to be removed keep their index.
    for (int i = 3; i >= 0; --i)
        removeLabel(wizard, i);
    EXPECT_TRUE(labelFields(wizard).isEmpty());
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("At least one column label must be set"));
    QTest::mouseClick(part(wizard, qs("addColumnButton")), Qt::LeftButton);
    settle();
    // The added column starts with an empty label, which does not count as a label set: the next
    // press is refused with the same message.
    EXPECT_EQ(labelFields(wizard), QStringList{QString()});
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("At least one column label must be set"));
    EXPECT_EQ(wizard->state().currentStep, 2);
}

TEST_F(CsvWizardTest, AnEmptyFileSkipsTheStructureStepWithOneLabel)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    typeLabel(wizard, qs("Empty"));
    // The header flag set for an earlier file stays on.
    pickCsv(wizard, qs("titles.csv"), QByteArray("a,b\n"));
    next(wizard);
    // Ticks the flag for a file that has titles, before that file is replaced by the empty one.
    QTest::mouseClick(part(wizard, qs("hasLabels")), Qt::LeftButton);
    settle();
    back(wizard);
    pickCsv(wizard, qs("empty.csv"), QByteArray());
    next(wizard);
    EXPECT_EQ(wizard->state().currentStep, 2);
    EXPECT_TRUE(wizard->state().hasHeader);
    // With neither a title nor a value to count, the wizard still offers one label to start from.
    EXPECT_EQ(labelFields(wizard), QStringList{qs("col_name")});
    back(wizard);
    // Going back does not skip the structure step as going forward did: it shows its message for a
    // file without data.
    EXPECT_EQ(wizard->state().currentStep, 1);
    EXPECT_TRUE(widgetShown(*wizard, "emptyData"));
}

TEST_F(CsvWizardTest, SheetImportCreatesTheSheetWithItsMainViewAndClosesWithTrue)
{
    publishShop();
    CreateSheetWithDatas *wizard =
        toConfirmation(qs("Client list"), QByteArray("Name,City\r\nAnn,Paris\r\nBob,007\r\n"), true);
    EXPECT_EQ(part<QPushButton>(wizard, qs("continueButton"))->text(), qs("Sheet import"));
    expectScreenshot(window.get(), qs("csv-wizard-confirm"));

    // Holding the service's answer to the batch keeps the wizard busy long enough for the checks
    // and the screenshot below.
    const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/batchUpdate", 3000);
    // Pressed directly, because next() would return once the import is over, when there is no busy
    // state left to look at.
    QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return wizard->state().busy; }));
    settle();
    EXPECT_FALSE(part<QPushButton>(wizard, qs("continueButton"))->isEnabled());
    EXPECT_TRUE(widgetShown(*wizard, "continueProgress"));
    // The back button stays usable while the import runs, unlike the continue button.
    EXPECT_TRUE(part<QPushButton>(wizard, qs("stepBackButton"))->isEnabled());
    expectScreenshot(window.get(), qs("csv-wizard-busy"));

    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    const MetaDatas metadata = serviceStructure();
    ASSERT_TRUE(metadata.sheets.contains(qs("CLIENT_LIST")));
    const SheetDescriptor &sheet = metadata.sheets.at(qs("CLIENT_LIST"));
    EXPECT_EQ(sheet.label, qs("Client list"));
    EXPECT_EQ(sheet.primaryKey, qs("CLIENT_LIST_ID"));
    QStringList names;
    for (const auto &[name, column] : sheet.columns)
        names.append(name + qs(":") + column.label);
    // The created key's label comes from the sheet's name and so keeps the underscore,
    // "Client_list", while the sheet itself keeps the label as typed, "Client list".
    EXPECT_EQ(names, (QStringList{qs("CLIENT_LIST_ID:Client_list"), qs("NAME:Name"), qs("CITY:City")}));
    EXPECT_EQ(sheet.refDisplayName, QStringList{qs("NAME")});
    ASSERT_FALSE(metadata.views.isEmpty());
    // The view made with the sheet is the last of the list.
    const FormDescriptor &view = metadata.views.last();
    EXPECT_EQ(view.sheet, qs("CLIENT_LIST"));
    EXPECT_EQ(view.label, qs("Client list"));
    EXPECT_EQ(view.columns, QStringList{qs("NAME")});
    const QList<QStringList> rows = serviceRows(qs("CLIENT_LIST"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].mid(1), (QStringList{qs("Ann"), qs("Paris")}));
    // The leading zeros of 007 survive because the values are stored as text.
    EXPECT_EQ(rows[1].mid(1), (QStringList{qs("Bob"), qs("007")}));
    EXPECT_EQ(rows[0].value(0).size(), 6);
}

TEST_F(CsvWizardTest, WhileTheServiceCreatesTheSheetTheBarShowsTheStepAndTheRowCountInTheUsersLanguage)
{
    publishShop();
    QByteArray csv("Name,City\r\n");
    // 1,100 rows, so that the count on screen has a thousands separator, which is written
    // differently in English and French.
    for (int row = 0; row < 1100; ++row)
        csv += "Client " + QByteArray::number(row) + ",Paris\r\n";
    struct Case {
        const char *language;
        const char *label;
        const char *expected;
    };
    const Case cases[] = {
        {"en", "Clients en", "Sending the rows · %1 rows"},
        {"fr", "Clients fr", "Envoi des lignes · %1 lignes"},
    };
    for (const Case &c : cases) {
        // Set before the wizard is opened, so that its texts are built in this language. It lasts
        // for one round of the loop.
        const ScopedUserLocale language(qs(c.language));
        // Each language has its own sheet label, so the second import does not meet the name made
        // by the first.
        CreateSheetWithDatas *wizard = toConfirmation(qs(c.label), csv, true);
        EXPECT_FALSE(widgetShown(*wizard, "wizardProgress"));
        // The service holds the batch's answer: the step stays on the screen meanwhile.
        const ScopedTimeFactor held = holdNextAnswer("POST", "/v1/sheets/batchUpdate", 5000);
        QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
        // The expected count is formatted by QLocale for the language tested: "1,100" in English.
        const QString expected = qs(c.expected).arg(QLocale(qs(c.language)).toString(1100));
        auto *line = part<QLabel>(wizard, qs("transferProgressText"));
        ASSERT_TRUE(line);
        ASSERT_TRUE(runUntil([&] { return line->isVisible() && line->text() == expected; }, 30s))
            << c.language << ": " << line->text().toStdString() << (line->isVisible() ? "" : " (hidden)");
        // A QProgressBar whose minimum and maximum are both 0 shows movement without a percentage.
        EXPECT_EQ(part<QProgressBar>(wizard, qs("transferProgressBar"))->maximum(), 0);
        expectScreenshot(window.get(), qs("csv-wizard-sending-") + qs(c.language));
        ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
        EXPECT_EQ(**result, true);
    }
    // The title line is neither counted on the bar nor stored, so 1,100 rows are left of 1,101
    // lines.
    EXPECT_EQ(serviceRows(qs("CLIENTS_EN")).size(), 1100);
    EXPECT_EQ(serviceRows(qs("CLIENTS_FR")).size(), 1100);
}

TEST_F(CsvWizardTest, AFailedImportStaysOnTheLastStepAndARetryStoresNoTitleRow)
{
    publishShop();
    CreateSheetWithDatas *wizard = toConfirmation(qs("Stock"), QByteArray("Ref,Qty\nA1,3\nB2,5\n"), true);
    const ScopedTranslatedErrors translated(service->port());
    // Fails one batch request, so the second press of the button succeeds without any change to
    // the entries.
    service->setFault("POST", "/v1/sheets/batchUpdate", 503, {}, 0, 1);
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("Server error code: 503"));
    EXPECT_EQ(wizard->state().currentStep, 4);
    EXPECT_EQ(headerState(wizard, 4), qs("error"));
    EXPECT_FALSE(wizard->state().busy);
    EXPECT_EQ(part<QPushButton>(wizard, qs("continueButton"))->text(), qs("Sheet import"));
    EXPECT_TRUE(part<QPushButton>(wizard, qs("continueButton"))->isEnabled());
    EXPECT_FALSE(result->has_value());
    // The failed batch leaves no sheet behind, so the retry can take the name STOCK again.
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("STOCK")));

    next(wizard);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    QStringList stored;
    for (const SheetMatrix::Row &row : serviceRows(qs("STOCK")))
        stored.append(row.toStringList().mid(1).join(qs(",")));
    EXPECT_EQ(stored, (QStringList{qs("A1,3"), qs("B2,5")}));
}

TEST_F(CsvWizardTest, ANameTakenSinceTheFirstStepIsAvoidedOrRefused)
{
    publishShop();
    // A derived name taken by another device before "Sheet import": the next free one.
    CreateSheetWithDatas *wizard = toConfirmation(qs("Suppliers"), QByteArray("Ann\nBob\n"), false);
    EXPECT_EQ(wizard->state().sheetName, qs("SUPPLIERS"));
    // The other device makes a sheet from "suppliers", whose name SUPPLIERS is the one this wizard
    // settled on at its first step.
    runTask(MetadataUtils::createSheetFromLabel(qs("suppliers"), otherDevice()));
    next(wizard);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    const MetaDatas after = serviceStructure();
    EXPECT_TRUE(after.sheets.contains(qs("SUPPLIERS_1")));
    // The name moved on to SUPPLIERS_1 but the label stays as typed.
    EXPECT_EQ(after.sheets.at(qs("SUPPLIERS_1")).label, qs("Suppliers"));
    EXPECT_EQ(serviceRows(qs("SUPPLIERS_1")).size(), 2);

    // A sheet named exactly as the label since: refused on the last step.
    wizard = toConfirmation(qs("ARCHIVE"), QByteArray("x\n"), false);
    runTask(MetadataUtils::createSheetFromLabel(qs("archive"), otherDevice()));
    next(wizard);
    EXPECT_EQ(errorShown(wizard), qs("This sheet already exists"));
    EXPECT_EQ(wizard->state().currentStep, 4);
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("ARCHIVE_1")));
}

TEST_F(CsvWizardTest, RowsWithAnEmptyOrRepeatedIdentifierAreAnnouncedBeforeTheImport)
{
    publishShop();
    // The key is the second column of the file: n2 has none and n3 repeats A, so two rows are
    // announced and two are left to import.
    CreateSheetWithDatas *wizard =
        toConfirmation(qs("Codes"), QByteArray("n1,A\nn2,\nn3,A\nn4,B\n"), false, false, 1);
    // Pressed directly: next() would wait for the step to be handled while the dialog still needs
    // its answer.
    QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
    QDialog *dialog = nullptr;
    // The condition stores the dialog it finds, so the pointer is set by the time the wait ends.
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("2 rows have an empty or repeated identifier and will not be imported."));
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Import"));
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("cancelButton"))->text(), qs("Cancel"));
    saveScreenshot(dialog, qs("csv-wizard-skipped-rows"));

    // Cancel: back on the last step, nothing created.
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
    // Cancel ends the busy state without closing the wizard, so that state is what to wait for
    // here, not `result`.
    ASSERT_TRUE(runUntil([&] { return !wizard->state().busy; }));
    settle();
    EXPECT_EQ(wizard->state().currentStep, 4);
    EXPECT_EQ(errorShown(wizard), QString());
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("CODES")));

    QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
    // Searched again, since the second press shows a dialog of its own and the earlier pointer
    // must not be used.
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>()) != nullptr; }));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    EXPECT_EQ(serviceRows(qs("CODES")), (SheetMatrix{{qs("n1"), qs("A")}, {qs("n4"), qs("B")}}));
    // Without titles the labels are col_0 and col_1, so the chosen key column is named COL_1.
    EXPECT_EQ(serviceStructure().sheets.at(qs("CODES")).primaryKey, qs("COL_1"));
}

// A file picked by mistake is refused at the first step, with the limit, before a step builds
// anything for its columns: 100,000 commas in its first line, and values separated by ';' or tabs
// (which would become one column).
TEST_F(CsvWizardTest, AFileOfTheWrongShapeIsRefusedAtTheFirstStepWithTheReason)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    typeLabel(wizard, qs("Mistake"));
    QByteArray wide("first");
    // 100,000 commas separate 100,001 values, the number quoted in the message.
    for (int i = 0; i < 100000; ++i)
        wide += ",";
    wide += "\nsecond line\n";
    const struct {
        const char *name;
        // The semicolon file holds a comma in "12,5", below a first line without one: a decimal
        // comma in a later row does not make it pass for a comma-separated file.
        QByteArray bytes;
        const char *english;
        const char *french;
    } cases[] = {
        {"wide.csv", wide,
         "This file has 100,001 columns: a sheet holds at most 1,000 columns. Check that you picked the right file.",
         "Ce fichier a 100\u202F001 colonnes : une feuille contient au plus 1\u202F000 colonnes. Vérifiez que vous avez "
         "choisi le bon fichier."},
        {"semicolons.csv", "name;city;amount\r\nAnn;Lyon;12,5\r\nBob;Nice;3\r\n",
         "This file seems to use ';' between its values, not commas: it would be imported as one column. Save it again "
         "as CSV with commas, then pick it.",
         "Ce fichier semble utiliser ';' entre ses valeurs, et non des virgules : il serait importé en une seule colonne. "
         "Enregistrez-le de nouveau en CSV avec des virgules, puis choisissez-le."},
        {"tabs.csv", "name\tcity\r\nAnn\tLyon\r\n",
         "This file seems to use tabs between its values, not commas: it would be imported as one column. Save it again "
         "as CSV with commas, then pick it.",
         "Ce fichier semble utiliser des tabulations entre ses valeurs, et non des virgules : il serait importé en une "
         "seule colonne. Enregistrez-le de nouveau en CSV avec des virgules, puis choisissez-le."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same wizard takes the files in turn, so each refusal must also leave it able to
        // accept another file.
        pickCsv(wizard, qs(c.name), c.bytes);
        next(wizard);
        EXPECT_EQ(wizard->state().currentStep, 0);
        EXPECT_EQ(errorShown(wizard), QString::fromUtf8(c.english));
        EXPECT_EQ(headerState(wizard, 0), qs("error"));
        // Nothing was made for the file's columns.
        EXPECT_EQ(part<QTableView>(wizard, qs("firstRowTable"))->model()->columnCount(), 0);
        EXPECT_EQ(part<QTableView>(wizard, qs("labelsTable"))->model()->rowCount(), 0);
        saveScreenshot(wizard, qs("csv-wizard-refused-") + qs(c.name).section(QLatin1Char('.'), 0, 0) + qs("-en"));
        {
            // The block limits French to this second press and brings English back for the next
            // file. The button is pressed again to have the message written in the new language.
            const ScopedUserLocale french(qs("fr"));
            next(wizard);
            EXPECT_EQ(errorShown(wizard), QString::fromUtf8(c.french));
            saveScreenshot(wizard, qs("csv-wizard-refused-") + qs(c.name).section(QLatin1Char('.'), 0, 0) + qs("-fr"));
        }
    }
    // A comma-separated file whose texts hold semicolons is a file like any other.
    pickCsv(wizard, qs("fine.csv"), "name,note\r\nAnn,a;b\r\n");
    next(wizard);
    EXPECT_EQ(errorShown(wizard), QString());
    EXPECT_EQ(wizard->state().currentStep, 1);
}

// The service's widest sheet is shown in views: its 1,000 values and labels are rows and columns
// of models, and the page holds no widget per column.
TEST_F(CsvWizardTest, AThousandColumnsAreShownInViewsNotOneWidgetPerColumn)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    typeLabel(wizard, qs("Wide"));
    QStringList titles;
    for (int i = 0; i < 1000; ++i)
        titles.append(qs("t%1").arg(i));
    // A single line of titles, t0 to t999, exactly at the limit of 1,000 columns.
    pickCsv(wizard, qs("wide.csv"), (titles.join(QLatin1Char(',')) + qs("\r\n")).toUtf8());
    // Counted once the file is picked and before its columns are shown. A widget per column would
    // add about 1,000, far past the margin of 50 allowed below.
    const qsizetype widgetsBefore = wizard->findChildren<QWidget *>().size();
    next(wizard);
    ASSERT_EQ(wizard->state().currentStep, 1);
    EXPECT_EQ(part<QTableView>(wizard, qs("firstRowTable"))->model()->columnCount(), 1000);
    EXPECT_LT(wizard->findChildren<QWidget *>().size(), widgetsBefore + 50);
    expectScreenshot(window.get(), qs("csv-wizard-wide-structure"));
    // With the flag on, the labels are the titles, so the last one is t999 and not a name made
    // from its position.
    QTest::mouseClick(part(wizard, qs("hasLabels")), Qt::LeftButton);
    settle();
    next(wizard);
    ASSERT_EQ(wizard->state().currentStep, 2);
    const QStringList labels = labelFields(wizard);
    ASSERT_EQ(labels.size(), 1000);
    EXPECT_EQ(labels.last(), qs("t999"));
    EXPECT_LT(wizard->findChildren<QWidget *>().size(), widgetsBefore + 50);
    expectScreenshot(window.get(), qs("csv-wizard-wide-labels"));
}

// Rows with more or fewer values than the first row are counted and announced before the import,
// as the skipped rows are, the first of them by their place in the file; the import then pads or
// cuts them.
TEST_F(CsvWizardTest, RaggedRowsAreAnnouncedBeforeTheImport)
{
    publishShop();
    // The first row sets the width at two values. "c" is short and "d,e,f" long, so rows 2 and 3
    // are named, while "g,h" fits.
    CreateSheetWithDatas *wizard = toConfirmation(qs("Ragged"), QByteArray("a,b\r\nc\r\nd,e,f\r\ng,h\r\n"), false);
    QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("2 rows have more or fewer values than the first row (rows 2 and 3 of the file): missing values stay "
                 "empty and values past the last column are dropped."));
    saveScreenshot(dialog, qs("csv-wizard-ragged-rows"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 60s));
    EXPECT_EQ(**result, true);
    // Unlike rows with a repeated key, ragged rows are kept: the four of them are stored.
    EXPECT_EQ(serviceRows(qs("RAGGED")).size(), 4);
}

// The rows named are counted from the file's first row, titles or not; past five, the others are
// only counted.
TEST_F(CsvWizardTest, TheRaggedRowsWarningNamesTheFirstFewInTheUsersLanguage)
{
    publishShop();
    QByteArray eight("a,b\r\n");
    // Each turn adds a short row and a good one, so the eight short rows are rows 2, 4, 6 and so
    // on to 16. Five are named and the other three counted.
    for (int i = 0; i < 8; ++i)
        eight += "x\r\nok,ok\r\n";
    const FileMessageCase cases[] = {
        {"one", "t1,t2\r\nc\r\nd,e\r\n", true,
         "1 row has more or fewer values than the first row (row 2 of the file): missing values stay empty and values "
         "past the last column are dropped.",
         "1 ligne a plus ou moins de valeurs que la première (ligne 2 du fichier) : les valeurs manquantes restent vides "
         "et celles au-delà de la dernière colonne sont ignorées."},
        {"three", "a,b\r\nc\r\nd,e\r\nf,g,h\r\ni\r\n", false,
         "3 rows have more or fewer values than the first row (rows 2, 4 and 5 of the file): missing values stay empty "
         "and values past the last column are dropped.",
         "3 lignes ont plus ou moins de valeurs que la première (lignes 2, 4 et 5 du fichier) : les valeurs manquantes "
         "restent vides et celles au-delà de la dernière colonne sont ignorées."},
        {"eight", eight, false,
         "8 rows have more or fewer values than the first row (rows 2, 4, 6, 8, 10 of the file, and 3 more): missing "
         "values stay empty and values past the last column are dropped.",
         "8 lignes ont plus ou moins de valeurs que la première (lignes 2, 4, 6, 8, 10 du fichier, et 3 autres) : les "
         "valeurs manquantes restent vides et celles au-delà de la dernière colonne sont ignorées."},
    };
    for (const char *language : {"en", "fr"}) {
        const ScopedUserLocale locale(qs(language));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.name);
            // In the case with titles, the title line is row 1 of the file, so the short row just
            // below it is named as row 2.
            CreateSheetWithDatas *wizard = toConfirmation(qs("Ragged"), c.csv, c.hasHeader);
            QTest::mouseClick(part(wizard, qs("continueButton")), Qt::LeftButton);
            QDialog *dialog = nullptr;
            ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>()) != nullptr; }));
            EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogText"))->text(),
                      QString::fromUtf8(std::string(language) == "en" ? c.english : c.french));
            if (std::string(c.name) == "eight")
                saveScreenshot(dialog, qs("csv-wizard-ragged-rows-named-") + qs(language));
            // Cancelled each time, so no sheet is made and the same label serves for the next
            // case.
            QTest::mouseClick(dialog->findChild<QPushButton *>(qs("cancelButton")), Qt::LeftButton);
            ASSERT_TRUE(runUntil([&] { return !wizard->state().busy; }));
            wizard->finishWithoutValue();
            ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
        }
    }
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("RAGGED")));
}

// The limit counts the rows under the titles: the file is measured once the user has said whether
// its first row holds them.
TEST_F(CsvWizardTest, TheRowLimitCountsTheRowsUnderTheTitles)
{
    publishShop();
    const auto rows = [](int count) {
        QByteArray csv;
        for (int i = 0; i < count; ++i)
            csv += "r" + QByteArray::number(i) + "\r\n";
        return csv;
    };
    // One line more than the limit passes when it holds titles, since 100,000 rows are left under
    // it. Without titles the same file is refused, and with 120,001 lines the message counts
    // 120,000.
    const FileMessageCase cases[] = {
        {"titles and 100,000 rows", rows(100001), true, "", ""},
        {"100,001 rows", rows(100001), false,
         "This file has 100,001 rows: a sheet holds at most 100,000 rows. Split the file, then import each part.",
         "Ce fichier a 100\u202F001 lignes : une feuille contient au plus 100\u202F000 lignes. Découpez le fichier, puis "
         "importez chaque partie."},
        {"titles and 120,000 rows", rows(120001), true,
         "This file has 120,000 rows: a sheet holds at most 100,000 rows. Split the file, then import each part.",
         "Ce fichier a 120\u202F000 lignes : une feuille contient au plus 100\u202F000 lignes. Découpez le fichier, puis "
         "importez chaque partie."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CreateSheetWithDatas *wizard = openWizard();
        typeLabel(wizard, qs("Long"));
        pickCsv(wizard, qs("long.csv"), c.csv);
        next(wizard, 60s);
        // Even a file that is too long passes the first step, because its rows can be counted only
        // once the title flag is known.
        ASSERT_EQ(wizard->state().currentStep, 1);
        EXPECT_EQ(errorShown(wizard), QString());
        auto *header = part<QCheckBox>(wizard, qs("hasLabels"));
        if (header->isChecked() != c.hasHeader)
            QTest::mouseClick(header, Qt::LeftButton);
        settle();
        next(wizard, 60s);
        // No text expected means that the file is within the limit and goes on to the labels.
        if (std::string(c.english).empty()) {
            EXPECT_EQ(errorShown(wizard), QString());
            EXPECT_EQ(wizard->state().currentStep, 2);
        } else {
            EXPECT_EQ(wizard->state().currentStep, 1);
            EXPECT_EQ(errorShown(wizard), QString::fromUtf8(c.english));
            EXPECT_EQ(headerState(wizard, 1), qs("error"));
            expectScreenshot(window.get(), qs("csv-wizard-too-many-rows-") + (c.hasHeader ? qs("titles-") : QString()) + qs("en"));
            // French lasts to the end of this branch. The second press repeats the check and
            // writes its message in that language.
            const ScopedUserLocale french(qs("fr"));
            next(wizard, 60s);
            EXPECT_EQ(errorShown(wizard), QString::fromUtf8(c.french));
            expectScreenshot(window.get(), qs("csv-wizard-too-many-rows-") + (c.hasHeader ? qs("titles-") : QString()) + qs("fr"));
        }
        // The wizard is closed whichever way the case went, so the next file gets a new one.
        wizard->finishWithoutValue();
        ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    }
}

// The limit is the one the service states, which it may have been started with below or above the
// default: a file is refused at its step at that limit, and one past the default goes on.
TEST_F(CsvWizardTest, AFileOverTheRowLimitTheServiceStatesIsRefusedAtItsStep)
{
    restartServiceWith({"--max-rows", "1000"});
    publishShop();
    // The two files sit on each side of the stated limit: 1,001 rows are refused and 1,000 pass.
    expectRowCountChecks({{fileOfRows(1001), "This file has 1,001 rows: a sheet holds at most 1,000 rows. Split the "
                                             "file, then import each part."},
                          {fileOfRows(1000), ""}});
}

TEST_F(CsvWizardTest, AFilePastTheDefaultRowLimitGoesOnWhenTheServiceHoldsMore)
{
    restartServiceWith({"--max-rows", "150000"});
    publishShop();
    // One row past the default of 100,000, which a wizard going by the default would refuse.
    expectRowCountChecks({{fileOfRows(100001), ""}});
}

TEST_F(CsvWizardTest, ASheetOverTheServicesBodyLimitIsRefusedAsTooLarge)
{
    QByteArray csv;
    // About 47 bytes a row make some 1.4 million bytes in total, over the limit of 1 MB, while
    // 30,000 rows stay under the row limit. The refusal therefore comes from the size.
    for (int i = 0; i < 30000; ++i)
        csv += "a fairly long text of row " + QByteArray::number(i) + ",and another one\n";
    expectRefusedOnTheLastStep({"--json-max-mb", "1"}, csv, qs("The data is too large for the service."));
}

TEST_F(CsvWizardTest, WhileTheStepDataPreparesTheStepperWaitsAndAFailureReplacesIt)
{
    publishShop();
    CreateSheetWithDatas *wizard = openWizard();
    typeLabel(wizard, qs("Held"));
    pickCsv(wizard, qs("held.csv"), QByteArray("a,b\n"));
    next(wizard);
    auto release = std::make_shared<OneShotEvent>();
    // The hook runs before a step's data is prepared and holds it until the event is fired.
    wizard->stepDatas().beforeUpdateForTesting = [release](int step) -> QCoro::Task<> {
        // The inner lambda captures nothing and takes its values as parameters, which a coroutine
        // copies into its frame. Captures would stay in the lambda object, which is gone while the
        // coroutine still waits. The copied event shares its state with `release`, so firing that
        // one wakes it.
        return [](OneShotEvent event, int step) -> QCoro::Task<> {
            co_await event.wait();
            if (step == 2)
                throw std::runtime_error("labels not prepared");
        }(*release, step);
    };
    // next() returns while the preparation is still held, so the wizard reports the press as
    // handled before the step's data is ready, and the waiting state can be checked.
    next(wizard);
    EXPECT_TRUE(widgetShown(*wizard, "stepsProgress"));
    EXPECT_FALSE(widgetShown(*wizard, "stepsScroll"));
    release->fire();
    ASSERT_TRUE(runUntil([&] {
        // Looked up without part(), which would record a failure on each try before the error is
        // shown.
        auto *error = wizard->findChild<QWidget *>(qs("stepsError"));
        return error && error->isVisible();
    }));
    EXPECT_EQ(wizard->findChild<QLabel *>(qs("errorPageMessage"))->text(), qs("labels not prepared"));
}

TEST_F(CsvWizardTest, TheWizardSpeaksFrench)
{
    publishShop();
    // Set before the wizards are opened, and kept for the whole test.
    const ScopedUserLocale french(qs("fr"));

    // A file that is not UTF-8 is refused on the first step, in French, the entries kept.
    CreateSheetWithDatas *refused = openWizard();
    EXPECT_EQ(part<QLineEdit>(refused, qs("csvFileField"))->text(), qs("Aucune source sélectionnée"));
    typeLabel(refused, qs("Clients 2"));
    pickCsv(refused, qs("latin1.csv"), QByteArray("Nom\r\nCaf\xE9\r\n"));
    // The refusal keeps the wizard on its first step with the label and the file name in place, so
    // the user can change one without entering the other again.
    next(refused);
    EXPECT_EQ(errorShown(refused), qs("Le fichier CSV n'est pas analysable: pas un texte UTF-8"));
    EXPECT_EQ(refused->state().currentStep, 0);
    EXPECT_EQ(part<QLineEdit>(refused, qs("sheetLabelField"))->text(), qs("Clients 2"));
    EXPECT_EQ(part<QLineEdit>(refused, qs("csvFileField"))->text(), qs("latin1.csv"));
    expectScreenshot(window.get(), qs("csv-wizard-fr-step0-error"));
    // From step 0 this leaves the wizard, which must be closed before the next one is opened.
    back(refused);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);

    CreateSheetWithDatas *wizard = toConfirmation(qs("Clients 2"), QByteArray("Nom,Ville\nAnn,Paris\n"), true);
    // From the last step to step 3, where the button reads "Suivant" again; on the last step it
    // names the import.
    back(wizard);
    EXPECT_EQ(wizard->title(), qs("Nouvelle feuille"));
    EXPECT_EQ(part<QPushButton>(wizard, qs("continueButton"))->text(), qs("Suivant"));
    EXPECT_EQ(part<QPushButton>(wizard, qs("stepBackButton"))->text(), qs("Retour"));
    EXPECT_EQ(part<QCheckBox>(wizard, qs("createPrimaryKey"))->isChecked(), true);
    expectScreenshot(window.get(), qs("csv-wizard-fr"));

    // The back arrow leaves the wizard with false, whatever the step.
    QTest::mouseClick(wizard->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, false);
    // Leaving with the back arrow creates nothing, although the steps before the last had been
    // filled in.
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("CLIENTS_2")));
}
