// The PDF page as a user meets it over the data page: its options, its two buttons and the save
// dialog they end in, in both languages.

#include "data_editor/pdf/pdf_page_fixture.h"
#include "data_editor/sheet_tabs_driver.h"

#include "widgets/expressions/expression_text_field.h"

#include "support/known_points.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

QColor textColor(QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Makes writing into a folder fail for this process, as a read-only folder does for a user:
// its permissions, and, for the superuser whom permissions do not stop, a file size limit.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString &path) : m_path(path)
    {
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (geteuid() == 0) {
            getrlimit(RLIMIT_FSIZE, &m_limit);
            m_signal = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit tiny{16, m_limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &tiny);
        }
    }
    ~UnwritableFolder()
    {
        if (geteuid() == 0) {
            setrlimit(RLIMIT_FSIZE, &m_limit);
            std::signal(SIGXFSZ, m_signal);
        }
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QString m_path;
    rlimit m_limit{};
    void (*m_signal)(int) = SIG_DFL;
};

// Takes the focus away from the condition editor, which closes its suggestions.
void leaveEditor(GenerateSheetPdfPage *page, ConditionExpressionBuilder *builder)
{
    page->findChild<QWidget *>(QStringLiteral("pdfPageScroll"))->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(runOutDelays()); // the list closes at the end of its delay
    EXPECT_FALSE(builder->field()->isSuggestionListOpen());
}

QByteArray readAll(const QString &path)
{
    return FileDialogs::readFile(path).value_or(QByteArray());
}

} // namespace

TEST(GenerateSheetPdfPageState, TheProposedFileNameKeepsLettersDigitsBlanksAndHyphens)
{
    const struct {
        const char *label;
        const char *suffix;
        const char *name;
    } cases[] = {
        {"Q1/Q2 r\xC3\xA9sum\xC3\xA9-final", "", "Q1_Q2 r_sum_-final.pdf"},
        {"\xF0\x9F\x93\xA6 Stock", "", "__ Stock.pdf"},
        {"Clients", "-related", "Clients-related.pdf"},
        {"a.b:c*d?\"e\"", "-related", "a_b_c_d__e_-related.pdf"},
        {"", "", ".pdf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GenerateSheetPdfPageState::suggestedFileName(qs(c.label), qs(c.suffix)), qs(c.name)) << c.label;
}

TEST_F(PdfPageTest, TheOptionsShowOnceAnalysedAndAFaultyConditionDisablesBothReports)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));

    EXPECT_EQ(page->title(), qs("Generate PDF \u2014 Our clients"));
    EXPECT_EQ(child<QLabel>(page, "tableText")->text(),
              qs("Generate a formatted PDF document of this sheet's rows as a table."));
    EXPECT_EQ(child<QLabel>(page, "sortLabel")->text(), qs("Sort by: "));
    EXPECT_EQ(child<QPushButton>(page, "generatePdfButton")->text(), qs("Generate PDF"));
    EXPECT_EQ(child<QPushButton>(page, "generateRelatedButton")->text(), qs("Generate related records (PDF)"));
    EXPECT_EQ(child<QLabel>(page, "chooseRelationsText")->text(), qs("Choose which related records to include:"));
    EXPECT_TRUE(visible(page, "relationTreeArea"));
    EXPECT_FALSE(visible(page, "noRelationsText"));
    EXPECT_FALSE(visible(page, "noRelationsBelowText"));
    // The card starts collapsed, without a summary.
    EXPECT_TRUE(visible(page, "conditionCard"));
    EXPECT_FALSE(visible(page, "conditionBody"));
    EXPECT_EQ(child<QLabel>(page, "conditionSummary")->text(), QString());
    // The suggestions are the sheet's columns with their labels.
    EXPECT_EQ(page->state()->columnLabels.size(), 4u);
    EXPECT_EQ(page->state()->columnLabels.at(qs("CONTRACT")), qs("Contract"));

    auto *builder = typeCondition(page, qs("  NAME = "));
    EXPECT_TRUE(page->state()->conditionHasErrors);
    EXPECT_FALSE(builder->errors().isEmpty());
    EXPECT_FALSE(child<QPushButton>(page, "generatePdfButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(page, "generateRelatedButton")->isEnabled());
    EXPECT_EQ(child<QLabel>(page, "conditionSummary")->text(), qs("NAME ="));
    EXPECT_EQ(textColor(child(page, "conditionSummary")), QColor::fromRgba(0xFFD32F2F));
    leaveEditor(page, builder);
    expectScreenshot(window.get(), qs("pdf-page-condition-error"));

    builder->field()->textBox()->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(builder->field()->textBox(), qs("'Ann'"));
    settle();
    EXPECT_FALSE(page->state()->conditionHasErrors);
    EXPECT_EQ(page->state()->condition, qs("  NAME = 'Ann'"));
    EXPECT_TRUE(child<QPushButton>(page, "generatePdfButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(page, "generateRelatedButton")->isEnabled());
    EXPECT_EQ(textColor(child(page, "conditionSummary")), QColor(0, 0, 0, 153));

    // The card folds away and keeps its condition; a junction in the tree, one node unticked.
    QTest::mouseClick(child(page, "conditionHeader"), Qt::LeftButton);
    EXPECT_FALSE(visible(page, "conditionBody"));
    EXPECT_EQ(child<QLabel>(page, "conditionSummary")->text(), qs("NAME = 'Ann'"));
    QTest::mouseClick(child(page, "conditionHeader"), Qt::LeftButton);
    EXPECT_EQ(builder->field()->text(), qs("  NAME = 'Ann'"));
    const RelationNode *notes = page->state()->root->children.at(2).get();
    ASSERT_EQ(notes->label, qs("Notes"));
    QTest::mouseClick(page->treeView()->lineOf(notes)->findChild<QCheckBox *>(qs("treeCheck")), Qt::LeftButton);
    EXPECT_FALSE(notes->selected);
    leaveEditor(page, builder);
    // Scrolled down to the tree, the open card's editor above it.
    QScrollBar *bar = child<QScrollArea>(page, "pdfPageScroll")->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    expectScreenshot(window.get(), qs("pdf-page"));
}

TEST_F(PdfPageTest, EveryTextIsFrenchInFrench)
{
    const ScopedUserLocale french(qs("fr"));
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));

    EXPECT_EQ(page->title(), qs("Générer un PDF \u2014 Our clients"));
    EXPECT_EQ(child<QLabel>(page, "tableText")->text(),
              qs("Générer un document PDF formaté présentant les lignes de cette feuille sous forme de tableau."));
    EXPECT_EQ(child<QLabel>(page, "relatedText")->text(),
              qs("Générer un PDF hiérarchique listant les lignes de cette feuille et, imbriqués sous chacune, les "
                 "enregistrements liés des autres feuilles qui la référencent."));
    EXPECT_EQ(child<QLabel>(page, "sortLabel")->text(), qs("Trier par : "));
    EXPECT_EQ(child<QLabel>(page, "conditionTitle")->text(), qs("Condition"));
    EXPECT_EQ(child<QPushButton>(page, "generatePdfButton")->text(), qs("Générer un PDF"));
    EXPECT_EQ(child<QPushButton>(page, "generateRelatedButton")->text(), qs("Générer les enregistrements liés (PDF)"));
    EXPECT_EQ(child<QLabel>(page, "chooseRelationsText")->text(), qs("Choisissez les enregistrements liés à inclure :"));
    EXPECT_EQ(child<QComboBox>(child(page, "sortRow"), "sortColumn")->itemText(0), qs("Ordre d'origine"));
    const RelationNode *tags = page->state()->root->children.at(1).get();
    const RelationNode *clientsAgain = tags->children.at(0).get();
    EXPECT_EQ(child<QLabel>(page->treeView()->lineOf(clientsAgain), "treeAlreadyListed")->text(),
              qs("  (déjà listé ci-dessus)"));
    expectScreenshot(window.get(), qs("pdf-page-fr"));
}

TEST_F(PdfPageTest, AReportEndsInTheSaveDialogAndWhateverTheAnswerThePageIsUsableAgain)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Lonely"));
    auto *button = child<QPushButton>(page, "generatePdfButton");

    // Saved: the file holds the PDF, a green message says so.
    const QString saved = folder.filePath(qs("lonely.pdf"));
    dialogs->saveAnswers.push_back(saved);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(page->state()->generating);
    EXPECT_TRUE(visible(page, "generatingView"));
    EXPECT_FALSE(visible(page, "pdfPageScroll"));
    EXPECT_EQ(child<QLabel>(page, "generatingText")->text(), qs("Generating PDF..."));
    expectScreenshot(window.get(), qs("pdf-generating"));
    ASSERT_TRUE(runUntil([&] { return !page->state()->generating; }, 180s));
    ASSERT_EQ(dialogs->saveCalls.size(), 1u) << snackText().toStdString();
    EXPECT_EQ(dialogs->saveCalls[0].title, qs("Generate PDF"));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, qs("Lonely.pdf"));
    EXPECT_EQ(dialogs->saveCalls[0].extension, qs("pdf"));
    EXPECT_TRUE(readAll(saved).startsWith("%PDF-"));
    EXPECT_EQ(snackText(), qs("PDF generated"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    EXPECT_TRUE(visible(page, "pdfPageScroll"));

    // Cancelled: nothing said, nothing written.
    SnackBar::of(window.get())->dismiss();
    press(page, "generatePdfButton");
    EXPECT_EQ(dialogs->saveCalls.size(), 2u);
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());
    EXPECT_TRUE(button->isEnabled());

    // A folder that refuses the file: the red message, the file there as it was.
    const QString lockedFolder = folder.filePath(qs("locked"));
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    const QString existing = lockedFolder + qs("/report.pdf");
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the report of last week");
    }
    {
        const UnwritableFolder locked(lockedFolder);
        dialogs->saveAnswers.push_back(existing);
        press(page, "generatePdfButton");
    }
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(snackText().contains(existing)) << snackText().toStdString();
    EXPECT_EQ(readAll(existing), QByteArray("the report of last week"));
    EXPECT_EQ(QDir(lockedFolder).entryList(QDir::Files | QDir::Hidden), QStringList{qs("report.pdf")});
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(visible(page, "pdfPageScroll"));

    // The related-records report proposes its own name.
    const QString related = folder.filePath(qs("lonely-related.pdf"));
    dialogs->saveAnswers.push_back(related);
    press(page, "generateRelatedButton");
    EXPECT_EQ(dialogs->saveCalls.back().proposedName, qs("Lonely-related.pdf"));
    EXPECT_TRUE(readAll(related).startsWith("%PDF-"));
}

TEST_F(PdfPageTest, AGenerationOutlivingThePageStillSavesWithoutAMessage)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Lonely"));
    const QString saved = folder.filePath(qs("after.pdf"));
    dialogs->saveAnswers.push_back(saved);
    QTest::mouseClick(child(page, "generatePdfButton"), Qt::LeftButton);
    const std::weak_ptr<GenerateSheetPdfPageState> state = page->state();
    leave(page);

    ASSERT_TRUE(runUntil([&] { return QFile::exists(saved); }, 180s));
    EXPECT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_TRUE(readAll(saved).startsWith("%PDF-"));
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());
    // The state goes once its generation is done.
    EXPECT_TRUE(runUntil([&] { return state.expired(); }));
    EXPECT_EQ(window->navigator()->topPage(), dataPage.data());
}

// What is typed in the condition stays: Escape closes the suggestions and nothing more, the page
// stays with its condition, and the suggestions never lie over a button of the page, so that a
// click meant for "Generate PDF" reaches it.
TEST_F(PdfPageTest, EscapeClosesTheSuggestionsAndTheyNeverCoverThePagesButtons)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));
    auto *builder = typeCondition(page, qs("N"));
    ExpressionTextField *field = builder->field();
    ASSERT_TRUE(runUntil([&] { return field->isSuggestionListOpen(); }));
    EXPECT_TRUE(field->shownSuggestionLabels().contains(qs("NAME")));
    expectScreenshot(window.get(), qs("pdf-page-condition-suggestions"));

    // The list lies over no button that shows.
    auto *list = window->findChild<QWidget *>(qs("expressionSuggestions"));
    ASSERT_NE(list, nullptr);
    const QRect listed(list->mapTo(window.get(), QPoint(0, 0)), list->size());
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->visibleRegion().isEmpty() || list->isAncestorOf(button))
            continue;
        const QRect shown(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_FALSE(listed.intersects(shown)) << button->objectName().toStdString();
    }
    // A click on "Generate PDF" reaches the button, not an entry of the list.
    auto *generate = child<QPushButton>(page, "generatePdfButton");
    const QPoint centre = generate->mapTo(window.get(), generate->rect().center());
    EXPECT_FALSE(listed.contains(centre));

    // Escape: the suggestions close, the page and its condition stay.
    QTest::keyClick(field->textBox(), Qt::Key_Escape);
    EXPECT_FALSE(field->isSuggestionListOpen());
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_EQ(field->text(), qs("N"));
    // A second Escape leaves neither the field nor the page.
    QTest::keyClick(field->textBox(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_EQ(field->text(), qs("N"));
}

// A long report shows, while the service renders it, how many of its rows are drawn and on how
// many pages, growing until the file is saved.
TEST_F(PdfPageTest, ALongReportShowsTheRowsAndPagesDoneWhileTheServiceRendersIt)
{
    publish(relationsStructure(), kRelationRows);
    dataPage = openPage();
    // Enough rows that the renderer works for several of the page's questions.
    constexpr int kRows = 20000;
    auto grid = std::make_shared<Sheet>(qs("Lonely"), qs("Lonely"), qs("Lonely"), kRows + 1);
    grid->setColumnAsText(0);
    grid->setColumnAsText(1);
    for (int r = 0; r < kRows; ++r) {
        grid->setCell(r, 0, UIValue(qs("z%1").arg(r)));
        grid->setCell(r, 1, UIValue(qs("Row %1 of the long report").arg(r)));
    }
    GenerateSheetPdfPage *page = openPdfPageWith(grid);
    // Asked often, however fast the renderer is: its 20,000 rows take it far longer.
    struct Asked {
        std::chrono::milliseconds before = GenerateSheetPdfPageState::progressInterval;
        Asked() { GenerateSheetPdfPageState::progressInterval = 10ms; }
        ~Asked() { GenerateSheetPdfPageState::progressInterval = before; }
    } often;
    const QString saved = folder.filePath(qs("long.pdf"));
    dialogs->saveAnswers.push_back(saved);
    // Each text the page showed under "Generating PDF...", as it changed.
    QStringList shown;
    QObject::connect(page->state().get(), &GenerateSheetPdfPageState::changed, page, [&] {
        auto *label = page->findChild<QLabel *>(qs("generatingProgress"));
        if (label && label->isVisible() && (shown.isEmpty() || shown.back() != label->text()))
            shown.append(label->text());
    });

    QTest::mouseClick(child(page, "generatePdfButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shown.size() >= 2 || !page->state()->generating; }, 600s));
    ASSERT_GE(shown.size(), 2) << shown.join(qs(" | ")).toStdString();
    EXPECT_TRUE(visible(page, "generatingBar"));
    EXPECT_GT(child<QProgressBar>(page, "generatingBar")->value(), 0);
    expectScreenshot(window.get(), qs("pdf-generating-progress"));
    ASSERT_TRUE(runUntil([&] { return !page->state()->generating; }, 600s));
    EXPECT_TRUE(readAll(saved).startsWith("%PDF-"));
    EXPECT_FALSE(visible(page, "generatingProgress"));

    static const QRegularExpression said(qs("^([\\d,]+) of 20,000 rows \u00B7 (\\d+) pages?$"));
    qint64 lastRows = -1;
    int lastPages = -1;
    bool between = false;
    for (const QString &text : shown) {
        const QRegularExpressionMatch match = said.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const qint64 rows = match.captured(1).remove(QLatin1Char(',')).toLongLong();
        const int pages = match.captured(2).toInt();
        EXPECT_GE(rows, lastRows) << text.toStdString();
        EXPECT_GE(pages, lastPages) << text.toStdString();
        EXPECT_TRUE(rows > lastRows || pages > lastPages) << text.toStdString();
        between = between || (rows > 0 && rows < kRows);
        lastRows = rows;
        lastPages = pages;
    }
    EXPECT_TRUE(between) << shown.join(qs(" | ")).toStdString();
}

// A report refused as too large tells the user what to change: the message stays until closed,
// and the next generation takes it away. The page opened from the sheet tab's menu.
TEST_F(PdfPageTest, ARefusedReportsMessageStaysUntilClosedInBothLanguages)
{
    MetaDatas metadata;
    metadata.sheets.insert({qs("Stock"), sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))},
                                                 qs("Stock"))});
    publish(metadata, {{qs("Stock"), {{"s1", "Chair"}, {"s2", "Table"}, {"s3", "Bench"}, {"s4", "Lamp"}}}});
    dataPage = openPage();
    // A rendering is real work: the service calls keep their whole time limit.
    realTime.emplace(1.0);
    // The refusal as the user reads it, in each language.
    const ScopedTranslatedErrors translated(service->port());
    const struct {
        const char *language;
        const char *refusal;
        const char *generated;
    } cases[] = {
        {"en",
         "This report has 4 rows, more than one PDF can hold: about 3 of them fit. Print fewer rows with a condition.",
         "PDF generated"},
        {"fr",
         "Ce rapport compte 4 lignes, plus qu'un PDF ne peut en contenir : environ 3 y tiennent. Imprimez moins de "
         "lignes avec une condition.",
         "PDF généré"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale language(qs(c.language));
        QMenu *menu = rightClickTab(editorOf(dataPage), 0);
        ASSERT_NE(menu, nullptr);
        QAction *entry = menu->findChild<QAction *>(qs("generate_pdf"));
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        GenerateSheetPdfPage *page = nullptr;
        ASSERT_TRUE(runUntil([&] {
            page = qobject_cast<GenerateSheetPdfPage *>(window->navigator()->topPage());
            return page && !page->state()->analyzing;
        }, 30s));
        settle();
        // One cell of the grid makes the document a little over the service's 20 MiB.
        const std::shared_ptr<Sheet> grid = page->state()->sheet();
        grid->setCell(1, 1, UIValue(QString(20 * 1024 * 1024, QLatin1Char('x'))));
        press(page, "generatePdfButton");
        SnackBar *bar = SnackBar::of(window.get());
        ASSERT_EQ(snackText(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(bar->kind(), SnackBar::Kind::failure);

        // Every delay started so far has run out: the message is still there to be read.
        EXPECT_TRUE(runOutDelays());
        EXPECT_TRUE(bar->isShowing());
        EXPECT_EQ(snackText(), QString::fromUtf8(c.refusal));
        expectScreenshot(window.get(), qs("pdf-page-refusal-stays-") + qs(c.language));

        // Closed by its button.
        auto *close = bar->findChild<QAbstractButton *>(qs("snackBarClose"));
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return !bar->isShowing(); }));

        // Refused again, then fewer rows' worth of text: the new generation takes the refusal away
        // as it starts, and only its success is told.
        press(page, "generatePdfButton");
        ASSERT_EQ(snackText(), QString::fromUtf8(c.refusal));
        grid->setCell(1, 1, UIValue(qs("Table")));
        const QString saved = folder.filePath(qs("stock-%1.pdf").arg(qs(c.language)));
        dialogs->saveAnswers.push_back(saved);
        QTest::mouseClick(child(page, "generatePdfButton"), Qt::LeftButton);
        ASSERT_TRUE(page->state()->generating);
        EXPECT_FALSE(bar->isShowing() && bar->kind() == SnackBar::Kind::failure) << snackText().toStdString();
        ASSERT_TRUE(runUntil([&] { return !page->state()->generating; }, 180s));
        EXPECT_EQ(snackText(), QString::fromUtf8(c.generated));
        EXPECT_EQ(bar->kind(), SnackBar::Kind::success);
        EXPECT_TRUE(readAll(saved).startsWith("%PDF-"));
        leave(page);
    }
}

namespace {

// The longest the event loop went without running a timer due every 5 ms, while it lives.
class EventLoopGaps {
public:
    EventLoopGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

// A long report is built while the window goes on answering: the event loop is never held for
// long, however long the document takes to build and send. The service takes the document and
// answers at once, so that what is measured is the window's side.
TEST_F(PdfPageTest, TheWindowKeepsAnsweringWhileALongReportIsBuiltAndSent)
{
    const QList<PersistentColumnDescriptor> columns{labelled(qs("ID"), qs("Key")), labelled(qs("TEXT"), qs("Text"))};
    MetaDatas metadata;
    metadata.sheets.insert({qs("Notes"), sheetOf({columns[0], columns[1]}, qs("Notes"))});
    publish(metadata, {{qs("Notes"), {{"n1", "short"}}}});
    dataPage = openPage();
    // 2,000 rows of long notes: about 18 MB of document, under the service's 20 MiB.
    constexpr int kRows = 2000;
    const QString note = QString(qs("A note & its text, ")).repeated(240);
    auto grid = std::make_shared<Sheet>(qs("Notes"), qs("Notes"), qs("Notes"), kRows + DataRoute::kSpareRows);
    for (int row = 0; row < kRows; ++row) {
        const QString key = qs("n%1").arg(row);
        grid->setCell(row, 0, UIValue(key));
        grid->setCell(row, 1, UIValue(note));
        grid->rowKeys.append(key);
    }
    for (int column = 0; column < columns.size(); ++column)
        DataRoute::setColumnConfiguration(columns[column], *grid, column);
    GenerateSheetPdfPage *page = openPdfPageWith(grid);
    service->setFault("POST", "/v1/sheets/[0-9]+/pdf", 503, R"({"errorCode":"TEST"})", 0, 1);
    const std::size_t mark = service->log().size();

    QElapsedTimer whole;
    whole.start();
    EventLoopGaps gaps;
    press(page, "generatePdfButton");
    const qint64 generation = whole.elapsed();

    // The document reached the service whole.
    ASSERT_NE(service->log().find("/pdf 503", mark), std::string::npos) << snackText().toStdString();
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // Generous for a loaded machine: a fifth of the whole, which a build in one piece would hold.
    EXPECT_LT(gaps.longestMs(), generation / 5) << "longest hold " << gaps.longestMs() << " ms of " << generation
                                                << " ms";
}
