#pragma once

// The PDF page as the data page opens it: the real main window over a local service, the data
// page loaded, and the PDF page pushed through its opener with the data page's grid model. The
// save dialog answers from the test's queue with paths in a temporary folder; the PDFs written
// there are read back with poppler's tools.

#include "data_editor/data_route_fixture.h"
#include "widgets/expressions/condition_expression_builder.h"
#include "data_editor/pdf/generate_sheet_pdf_page.h"
#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "data_editor/pdf/relation_tree_view.h"
#include "support/fake_file_dialogs.h"
#include "support/reference_column.h"
#include "support/sample_picture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tabulon::test {

// What poppler's tools read in a PDF file.
struct PdfFacts {
    QString info;
    QString images;
    QString text;
    // Lines of `pdfimages -list` after its two header lines.
    int imageCount = 0;
    int pages = 0;
};

inline QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline PdfFacts inspectPdf(const QString &path)
{
    PdfFacts facts;
    facts.info = runTool(QStringLiteral("pdfinfo"), {path});
    facts.images = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    facts.text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    facts.imageCount = std::max<qsizetype>(0, facts.images.count(QLatin1Char('\n')) - 2);
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(facts.info);
    facts.pages = pages.hasMatch() ? pages.captured(1).toInt() : 0;
    return facts;
}

// The page of the PDF file as a PNG image at 60 dots per inch, saved with the screenshots.
inline QString savePdfPage(const QString &pdf, int page, const QString &name)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), pdf, prefix});
    const QImage image(prefix + QStringLiteral(".png"));
    return image.isNull() ? QString() : saveScreenshotImage(image, name);
}

// The records of a related-records document as an outline: two blanks per depth, then the title,
// then " [" and the field lines joined by "; " and "]" when there are fields.
inline QStringList outlineOf(const QString &document)
{
    static const QRegularExpression piece(QStringLiteral(
        "<div class=\"record\" style=\"margin-left:(\\d+)pt;\"><div class=\"rtitle\"[^>]*>([^<]*)</div>"
        "|<div class=\"field\"><span class=\"note\">([^<]*)</span></div>"
        "|<div class=\"field\"><span class=\"flabel\">([^<]*): </span>([^<]*)</div>"
        "|<div class=\"field imgfield\"><span class=\"flabel\">([^<]*):</span><a href=\"#(g\\d+)\""));
    QStringList outline;
    QStringList fields;
    QString current;
    const auto flush = [&] {
        if (!current.isNull())
            outline.append(fields.isEmpty() ? current : current + QStringLiteral(" [") + fields.join(QStringLiteral("; "))
                                                           + QLatin1Char(']'));
        fields.clear();
    };
    for (auto it = piece.globalMatch(document); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.hasCaptured(1) && !match.captured(1).isEmpty()) {
            flush();
            current = QString(match.captured(1).toInt() / 24 * 2, QLatin1Char(' ')) + match.captured(2);
        } else if (!match.captured(3).isNull() && match.capturedStart(3) >= 0) {
            fields.append(QStringLiteral("note ") + match.captured(3));
        } else if (match.capturedStart(4) >= 0) {
            fields.append(match.captured(4) + QStringLiteral("=") + match.captured(5));
        } else if (match.capturedStart(6) >= 0) {
            fields.append(match.captured(6) + QStringLiteral("=#") + match.captured(7));
        }
    }
    flush();
    for (QString &line : outline) {
        line.replace(QStringLiteral("&#39;"), QStringLiteral("'")).replace(QStringLiteral("&#47;"), QStringLiteral("/"));
        line.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        line.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }
    return outline;
}

inline SheetDescriptor namedBy(SheetDescriptor sheet, const QString &labelColumn)
{
    sheet.refDisplayName = {labelColumn};
    return sheet;
}

// Sheets that refer to each other in every way the relation tree knows: Clients ← Orders ← Lines;
// Clients ← ClientTags → Tags (a junction sheet); Clients ← Notes → Tags (three columns: an
// ordinary relation); Staff → Staff; Left ⇄ Right; Lonely, which nothing refers to.
inline MetaDatas relationsStructure()
{
    MetaDatas metadata;
    const auto key = [] { return labelled(qs("ID"), qs("Key")); };
    metadata.sheets.insert({qs("Clients"), namedBy(sheetOf({key(), labelled(qs("NAME"), qs("Name")),
                                                            labelled(qs("PHOTO"), qs("Photo"), column_type::picture()),
                                                            labelled(qs("CONTRACT"), qs("Contract"), column_type::document())},
                                                           qs("Our clients")),
                                                   qs("NAME"))});
    metadata.sheets.insert({qs("Orders"), namedBy(sheetOf({key(), reference(qs("CLIENT"), qs("Client"), qs("Clients")),
                                                           labelled(qs("AMOUNT"), qs("Amount"), column_type::number()),
                                                           labelled(qs("NOTE"), qs("Note"))},
                                                          qs("Orders")),
                                                  qs("ID"))});
    metadata.sheets.insert({qs("Lines"), namedBy(sheetOf({key(), reference(qs("ORDER"), qs("Order"), qs("Orders")),
                                                          labelled(qs("QTY"), qs("Quantity"), column_type::number())},
                                                         qs("Lines")),
                                                 qs("ID"))});
    metadata.sheets.insert({qs("Tags"), namedBy(sheetOf({key(), labelled(qs("LABEL"), qs("Label"))}, qs("Tags")),
                                                qs("LABEL"))});
    metadata.sheets.insert({qs("ClientTags"), sheetOf({key(), reference(qs("CLIENT"), qs("Client"), qs("Clients")),
                                                       reference(qs("TAG"), qs("Tag"), qs("Tags"))},
                                                      qs("Client tags"))});
    metadata.sheets.insert({qs("Notes"), namedBy(sheetOf({key(), reference(qs("CLIENT"), qs("Client"), qs("Clients")),
                                                          reference(qs("TAG"), qs("Tag"), qs("Tags")),
                                                          labelled(qs("TEXT"), qs("Text"))},
                                                         qs("Notes")),
                                                 qs("ID"))});
    metadata.sheets.insert({qs("Staff"), namedBy(sheetOf({key(), labelled(qs("NAME"), qs("Name")),
                                                          reference(qs("BOSS"), qs("Boss"), qs("Staff"))},
                                                         qs("Staff")),
                                                 qs("NAME"))});
    metadata.sheets.insert({qs("Left"), namedBy(sheetOf({key(), reference(qs("RIGHT"), qs("Right"), qs("Right"))},
                                                        qs("Left")),
                                                qs("ID"))});
    metadata.sheets.insert({qs("Right"), namedBy(sheetOf({key(), reference(qs("LEFT"), qs("Left"), qs("Left"))},
                                                         qs("Right")),
                                                 qs("ID"))});
    metadata.sheets.insert({qs("Lonely"), sheetOf({key(), labelled(qs("NAME"), qs("Name"))}, qs("Lonely"))});
    return metadata;
}

inline const QList<std::pair<QString, SheetMatrix>> kRelationRows{
    {qs("Clients"), {{"c1", "Ann", "", "_media_5"}, {"c2", "Bob", "_media_7", ""}}},
    {qs("Orders"), {{"o1", "c1", "12.5", "first"}, {"o2", "c1", "", " "}, {"o3", "c2", "7", "third"}}},
    {qs("Lines"), {{"l1", "o1", "2"}, {"l2", "o1", "3"}, {"l3", "o3", "1"}}},
    {qs("Tags"), {{"t1", "Urgent"}, {"t2", "Archive"}, {"t3", "Unused"}}},
    {qs("ClientTags"), {{"ct1", "c1", "t1"}, {"ct2", "c1", "t2"}, {"ct3", "c1", "t1"}}},
    {qs("Notes"), {{"n1", "c2", "t1", "Call back"}}},
    {qs("Staff"), {{"s1", "Eve", ""}, {"s2", "Max", "s1"}}},
    {qs("Left"), {{"a1", "b1"}}},
    {qs("Right"), {{"b1", "a1"}}},
    {qs("Lonely"), {{"z1", "alone"}}}};

// The children of a node by their labels.
inline QStringList labelsOf(const RelationNode &node)
{
    QStringList labels;
    for (const auto &child : node.children)
        labels.append(child->label);
    return labels;
}

class PdfPageTest : public DataRouteTest {
protected:
    void TearDown() override
    {
        GenerateSheetPdfPageState::beforeAnalysisForTesting = {};
        realTime.reset();
        DataRouteTest::TearDown();
    }

    // The data page over the published spreadsheet (loaded once), then the PDF page of the sheet
    // through its opener; waits until the relations are analysed unless `waitForAnalysis` is false.
    GenerateSheetPdfPage *openPdfPage(const QString &sheetName, bool waitForAnalysis = true)
    {
        if (!dataPage)
            dataPage = openPage();
        const std::shared_ptr<Sheet> sheet = model(dataPage, sheetName);
        EXPECT_NE(sheet, nullptr) << sheetName.toStdString();
        return openPdfPageWith(sheet, waitForAnalysis);
    }

    // The PDF page of a grid model, pushed over the data page.
    GenerateSheetPdfPage *openPdfPageWith(const std::shared_ptr<Sheet> &sheet, bool waitForAnalysis = true)
    {
        // A rendering is real work that takes seconds on a loaded machine: from here on the
        // service calls keep their whole time limit (the shell's loops are stopped).
        if (!realTime)
            realTime.emplace(1.0);
        spawn(GenerateSheetPdfPage::open(dataPage.data(), sheet, dataPage->frontStore()));
        auto *page = qobject_cast<GenerateSheetPdfPage *>(window->navigator()->topPage());
        EXPECT_NE(page, nullptr);
        if (page && waitForAnalysis) {
            EXPECT_TRUE(runUntil([&] { return !page->state()->analyzing; }, 30s));
            EXPECT_TRUE(runUntil([&] { return !page->treeView() || page->treeView()->isBuilt(); }, 30s));
        }
        settle();
        return page;
    }

    // The PDF page of a grid model whose sheet neither the store nor the service holds, over the
    // data page of the published spreadsheet.
    GenerateSheetPdfPage *openGhostPage()
    {
        dataPage = openPage();
        auto ghost = std::make_shared<Sheet>(qs("Ghost"), qs("Ghost"), qs("Ghost"), 1);
        ghost->setColumnAsText(0);
        ghost->setCell(0, 0, UIValue(qs("g1")));
        return openPdfPageWith(ghost);
    }

    // Leaves the PDF page with its back button.
    void leave(GenerateSheetPdfPage *page)
    {
        QPointer<GenerateSheetPdfPage> shown(page);
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return shown.isNull(); }));
        settle();
    }

    template <typename T = QWidget>
    static T *child(QWidget *root, const char *name)
    {
        auto *found = root->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static bool visible(QWidget *root, const char *name)
    {
        auto *found = root->findChild<QWidget *>(QLatin1String(name));
        return found && found->isVisible();
    }

    // Opens the condition card and types the text at the end of its editor, then waits for its
    // validation.
    static ConditionExpressionBuilder *typeCondition(GenerateSheetPdfPage *page, const QString &text)
    {
        if (!visible(page, "conditionBuilder"))
            QTest::mouseClick(child(page, "conditionHeader"), Qt::LeftButton);
        auto *builder = child<ConditionExpressionBuilder>(page, "conditionBuilder");
        EXPECT_TRUE(runUntil([&] { return builder->isValidated(); }));
        QPlainTextEdit *box = builder->field()->textBox();
        box->setFocus(Qt::MouseFocusReason);
        box->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        QTest::keyClicks(box, text);
        settle();
        return builder;
    }

    // Empties the condition editor as a user does: everything selected, then deleted.
    static void clearCondition(GenerateSheetPdfPage *page)
    {
        QPlainTextEdit *box = child<ConditionExpressionBuilder>(page, "conditionBuilder")->field()->textBox();
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        settle();
    }

    // Chooses the sort column (by its entry's text) and direction of the sort row.
    static void sortBy(QWidget *control, const QString &entry, bool ascending)
    {
        auto *box = control->findChild<QComboBox *>(QStringLiteral("sortColumn"));
        ASSERT_NE(box, nullptr);
        const int index = box->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        box->setFocus();
        // Home, then Down as many times as the entry's index: activated as a user's choice.
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        auto *direction = control->findChild<QToolButton *>(QStringLiteral("sortDirection"));
        ASSERT_NE(direction, nullptr);
        if (direction->toolTip() != (ascending ? QStringLiteral("A\u2192Z") : QStringLiteral("Z\u2192A")))
            QTest::mouseClick(direction, Qt::LeftButton);
    }

    // Presses the button and waits until the generation has ended.
    static void press(GenerateSheetPdfPage *page, const char *button)
    {
        auto *target = child<QPushButton>(page, button);
        ASSERT_TRUE(target->isEnabled()) << button;
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return !page->state()->generating; }, 180s)) << button;
        settle();
    }

    // The flat table's document as the page's state builds it now.
    static QString flatTable(GenerateSheetPdfPage *page)
    {
        return runTask(page->state()->flatTableDocument(GenerateSheetPdfPage::noDataText()), 60s);
    }
    static QString relatedRecords(GenerateSheetPdfPage *page)
    {
        return runTask(page->state()->recursiveDocument(GenerateSheetPdfPage::noDataText(),
                                                        GenerateSheetPdfPage::alreadyListedText()),
                       60s);
    }

    // The texts of the table's cells, row by row ("|" between cells), headings first.
    static QStringList tableRows(const QString &document)
    {
        QStringList rows;
        static const QRegularExpression row(QStringLiteral("<tr[^>]*>(.*?)</tr>"));
        static const QRegularExpression cell(QStringLiteral("<t[hd][^>]*>(.*?)</t[hd]>"));
        for (auto r = row.globalMatch(document); r.hasNext();) {
            QStringList cells;
            const QString inner = r.next().captured(1);
            for (auto c = cell.globalMatch(inner); c.hasNext();)
                cells.append(c.next().captured(1));
            rows.append(cells.join(QLatin1Char('|')));
        }
        return rows;
    }

    // A picture uploaded to the spreadsheet on the service: its media reference.
    QString uploadPicture() const
    {
        const HttpReply reply = service->upload("media/spreadsheet/" + std::to_string(spreadsheetId), owner.token,
                                                pngPicture().toStdString());
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(reply.status >= 200 && reply.status < 300) << reply.status << " " << reply.body;
        return QStringLiteral("_media_") + QString::number(body.value("id", qint64(0)));
    }

    QPointer<DataRoute> dataPage;
    std::optional<ScopedTimeFactor> realTime;
    ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
};

} // namespace tabulon::test
