// Both reports rendered by the service's real renderer and saved, read back with poppler's tools;
// and the renderer's refusals, each told as what is wrong.

#include "data_editor/pdf/pdf_page_fixture.h"

#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Where each part stands, each sought after the one before; -1 for a part not found.
QList<qsizetype> positionsOf(const QString &text, const QStringList &parts)
{
    QList<qsizetype> positions;
    qsizetype from = 0;
    for (const QString &part : parts) {
        // Once a part is missed, from is -1 and every later part is reported as -1 too, so the
        // first -1 marks the part that broke the order.
        const qsizetype at = from < 0 ? -1 : text.indexOf(part, from);
        positions.append(at);
        // The search resumes after the end of the match, so a part listed twice needs two
        // occurrences: Ann sought twice in "Ann, Ann" gives 0 and 5, in "Ann" alone 0 and -1.
        from = at < 0 ? -1 : at + part.size();
    }
    return positions;
}

// Holds when no position is -1 and each is greater than the one before; an empty list passes.
// Equal positions fail, which positionsOf can return only after an empty part.
bool inOrder(const QList<qsizetype> &positions)
{
    for (qsizetype i = 0; i < positions.size(); ++i) {
        if (positions[i] < 0 || (i > 0 && positions[i] <= positions[i - 1]))
            return false;
    }
    return true;
}

} // namespace

TEST_F(PdfPageTest, TheTableRendersLandscapeWithItsPictureAndTheReportPortrait)
{
    MetaDatas metadata;
    metadata.sheets.insert({qs("Clients"), namedBy(sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name")),
                                                            labelled(qs("PHOTO"), qs("Photo"), column_type::picture())},
                                                           qs("Our clients")),
                                                   qs("NAME"))});
    // CLIENT refers to Clients, which is what hangs each order beneath its client in the
    // related-records report further down.
    metadata.sheets.insert({qs("Orders"), namedBy(sheetOf({labelled(qs("ID"), qs("Key")),
                                                           reference(qs("CLIENT"), qs("Client"), qs("Clients")),
                                                           labelled(qs("AMOUNT"), qs("Amount"), column_type::number())},
                                                          qs("Orders")),
                                                  qs("ID"))});
    publish(metadata, {});
    // The upload comes before the rows because its result is what Ann's PHOTO cell holds. Bob's
    // cell is a null string, so the whole sheet has a single picture.
    const QString picture = uploadPicture();
    HomePublisher::createSheet(account, spreadsheetId, qs("Clients"),
                               {{qs("c1"), qs("Ann"), picture}, {qs("c2"), qs("Bob & Co"), QString()}});
    HomePublisher::createSheet(account, spreadsheetId, qs("Orders"),
                               {{qs("o1"), qs("c1"), qs("12")}, {qs("o2"), qs("c2"), qs("5")}});
    GenerateSheetPdfPage *page = openPdfPage(qs("Clients"));

    const QString table = folder.filePath(qs("table.pdf"));
    dialogs->saveAnswers.push_back(table);
    press(page, "generatePdfButton");
    ASSERT_EQ(snackText(), qs("PDF generated"));
    const PdfFacts flat = inspectPdf(table);
    // A4 on its side, in points of 1/72 inch: 297 mm / 25.4 * 72 = 841.89 and 210 mm / 25.4 * 72 =
    // 595.276.
    EXPECT_TRUE(flat.info.contains(QRegularExpression(qs("Page size:\\s+841\\.89 x 595\\.276 pts")))) << flat.info.toStdString();
    // The table, then the picture's own page.
    EXPECT_EQ(flat.pages, 2) << flat.info.toStdString();
    EXPECT_GE(flat.imageCount, 1) << flat.images.toStdString();
    // The parts follow the reading order: title, column labels, cells row by row, then the caption
    // on the picture's page. The ampersand must come out plain; an escaped form in the printed
    // text would not match.
    EXPECT_TRUE(inOrder(positionsOf(flat.text, {qs("Our clients"), qs("Key"), qs("Name"), qs("Photo"), qs("c1"),
                                                qs("Ann"), qs("c2"), qs("Bob & Co"), qs("Photo \u00B7 #1")})))
        << flat.text.toStdString();
    EXPECT_FALSE(savePdfPage(table, 1, qs("pdf-flat-table-page1")).isEmpty());
    EXPECT_FALSE(savePdfPage(table, 2, qs("pdf-gallery-page")).isEmpty());

    const QString related = folder.filePath(qs("related.pdf"));
    dialogs->saveAnswers.push_back(related);
    press(page, "generateRelatedButton");
    ASSERT_EQ(snackText(), qs("PDF generated"));
    const PdfFacts report = inspectPdf(related);
    EXPECT_TRUE(report.info.contains(QRegularExpression(qs("Page size:\\s+595\\.276 x 841\\.89 pts"))))
        << report.info.toStdString();
    EXPECT_GE(report.imageCount, 1) << report.images.toStdString();
    // The Ann after "Client:" must be a second occurrence, past the one in the title, so the order
    // has to show its client's name; the stored key c1 in its place would leave that part at -1.
    EXPECT_TRUE(inOrder(positionsOf(report.text, {qs("Our clients: Ann"), qs("Orders: o1"), qs("Client:"), qs("Ann"),
                                                  qs("Amount:"), qs("12"), qs("Our clients: Bob & Co"),
                                                  qs("Orders: o2")})))
        << report.text.toStdString();
    EXPECT_FALSE(savePdfPage(related, 1, qs("pdf-related-page1")).isEmpty());
}

TEST_F(PdfPageTest, ASheetTheServiceDoesNotKnowIsNotFound)
{
    publish(relationsStructure(), kRelationRows);
    GenerateSheetPdfPage *page = openGhostPage();

    const ScopedTranslatedErrors translated(service->port());
    // An answer is queued although none should be asked for: were the dialog opened, it would have
    // a path to give, and the last two checks would show it.
    dialogs->saveAnswers.push_back(folder.filePath(qs("ghost.pdf")));
    press(page, "generatePdfButton");
    EXPECT_EQ(snackText(), qs("Resource not found"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(dialogs->saveCalls.empty());
    EXPECT_FALSE(QFile::exists(folder.filePath(qs("ghost.pdf"))));
}

TEST_F(PdfPageTest, RefusedRenderingsSayWhatIsWrongAndSaveNothing)
{
    // A renderer allowed too little memory to start fails on any report, as one that overran a
    // limit on a large table does.
    LocalService::Options options;
    options.extraArgs = {"--pdf-memory-mb", "64"};
    // The fixture's service is replaced, so what depends on it is redone in order: pointAt with
    // the new one, then a user created on it, and only then publish.
    service = std::make_unique<LocalService>(options);
    pointAt(*service);
    owner = service->createUser("ann@example.com");
    MetaDatas metadata;
    metadata.sheets.insert({qs("Big"), sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name")),
                                                labelled(qs("NOTE"), qs("Note"))},
                                               qs("Big"))});
    SheetMatrix rows;
    for (int i = 0; i < 300; ++i)
        rows.append({qs("r%1").arg(i, 3, 10, QLatin1Char('0')), qs("Name %1").arg(i),
                     qs("A note long enough to wrap in its cell, number %1").arg(i)});
    publish(metadata, {{qs("Big"), rows}});
    GenerateSheetPdfPage *page = openPdfPage(qs("Big"));
    const ScopedTranslatedErrors translated(service->port());

    const struct {
        const char *name;
        // Without a status no fault is set and the request meets the real renderer, which fails
        // for want of memory; the other cases get a canned status and body.
        std::optional<int> status;
        const char *body;
        const char *message;
    } cases[] = {
        {"the renderer failed", std::nullopt, "",
         "The PDF could not be made: the report is too large or too complex. Print fewer rows with a condition."},
        {"no renderer", 503, R"({"errorCode":"PDF_RENDERER_UNAVAILABLE","message":"x"})",
         "The service cannot make PDFs at the moment."},
        {"every renderer busy", 503, R"({"errorCode":"SERVICE_BUSY","message":"x"})",
         "The service is busy. Try again in a moment."},
        {"too large", 413, R"({"errorCode":"BODY_TOO_LARGE","message":"x"})", "The data is too large for the service."},
    };
    int attempt = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts without the fault of the round before. The last one, 413, is not
        // cleared after the loop, and the French check below depends on it.
        service->clearFaults();
        if (c.status)
            service->setFault("POST", "/v1/sheets/[0-9]+/pdf", c.status, c.body);
        // attempt is raised here, so it is already 1 during the first round, whose path is
        // big-0.pdf; that is the round the screenshot is taken in.
        const QString path = folder.filePath(qs("big-%1.pdf").arg(attempt++));
        dialogs->saveAnswers.push_back(path);
        press(page, "generatePdfButton");
        EXPECT_EQ(snackText(), qs(c.message));
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
        EXPECT_TRUE(dialogs->saveCalls.empty());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(visible(page, "pdfPageScroll"));
        EXPECT_TRUE(child<QPushButton>(page, "generatePdfButton")->isEnabled());
        if (attempt == 1)
            expectScreenshot(window.get(), qs("pdf-refused"));
        // A refused press leaves its queued answer unused; it is dropped so that the next round's
        // path is the only one waiting.
        dialogs->saveAnswers.clear();
    }

    // In French, the same refusal in French.
    const ScopedUserLocale french(qs("fr"));
    press(page, "generateRelatedButton");
    EXPECT_EQ(snackText(), qs("Les données sont trop volumineuses pour le service."));
    EXPECT_TRUE(dialogs->saveCalls.empty());
}
