/*
 * Shows the page that makes a PDF of a sheet, either as a flat table or with related records
 * nested under its rows. The fixed widgets are built once; from then on the shared state object
 * holds the data, and refresh derives texts, visibility and enabled buttons from it after each
 * change. The sort control and relation tree are added when the loaded relations arrive, the
 * condition editor when its card is first opened. Both buttons start a generation on the state,
 * which can outlive the page.
 */
#include "data_editor/pdf/generate_sheet_pdf_page.h"

#include "ui_kit/elided_label.h"
#include "widgets/expressions/condition_expression_builder.h"
#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "data_editor/pdf/relation_tree_view.h"
#include "data_editor/viewer/sheet.h"
#include "l10n/app_localizations.h"
#include "widgets/settings_widgets.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QColor hintColor()
{
    // Black at 60 % opacity: 153 / 255 = 0.6.
    return QColor(0, 0, 0, 153);
}

void setTextColor(QLabel *label, const QColor &color)
{
    // The label's own palette is copied and one role replaced, so its other colours stay as they
    // were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel *wrappedText(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

QPushButton *reportButton(const QString &text, const char *name, const char *icon, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    const QColor primary = QColor::fromRgba(primaryColor);
    // The icon is drawn in one fixed colour, so it has to match the look set below: white on the
    // filled button, the primary colour on the outlined one.
    button->setIcon(QIcon(lineIcon(icon, filled ? QColor(Qt::white) : primary, 18)));
    button->setIconSize(QSize(18, 18));
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, filled ? Look::ReportFilledButton : Look::ReportOutlinedButton);
    return button;
}

// "1,200 of 10,000 rows · 45 pages", in the user's language and its way of writing numbers.
QString progressText(const PdfRenderProgress &progress)
{
    // tr2 picks the locale's name the way it picks a text, so the digits are grouped in the
    // language of the words around them, whatever the system's locale is.
    const QLocale locale(tr2(QStringLiteral("en"), QStringLiteral("fr")));
    const QString rows = tr2(QStringLiteral("%1 of %2 rows"), QStringLiteral("%1 sur %2 lignes"))
                             .arg(locale.toString(progress.rowsDone), locale.toString(progress.rowsTotal));
    // "page" and "pages" are spelled alike in English and French, so this part needs no tr2.
    const QString pages = progress.pagesDone == 1 ? QStringLiteral("1 page")
                                                  : QStringLiteral("%1 pages").arg(locale.toString(progress.pagesDone));
    return rows + QStringLiteral(" · ") + pages;
}

} // namespace

// The base class is initialised before the members, so the title reads sheet->label before `sheet`
// is moved into the state.
GenerateSheetPdfPage::GenerateSheetPdfPage(std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store,
                                           QWidget *parent)
    : Page(tr2("Generate PDF", "Générer un PDF") + QStringLiteral(" \u2014 ") + sheet->label, parent)
    , m_state(std::make_shared<GenerateSheetPdfPageState>(std::move(sheet), std::move(store)))
{
    setObjectName(QStringLiteral("generateSheetPdfPage"));
    m_state->setPage(this);
    buildBody();
    // refresh uses the widgets that buildBody creates, so the connection and the first call must
    // come after it.
    connect(m_state.get(), &GenerateSheetPdfPageState::changed, this, &GenerateSheetPdfPage::refresh);
    refresh();
    // Started last: a QCoro task runs at once up to its first wait, and a change it signals on the
    // way must already find the widgets and the connection in place.
    spawn(m_state->loadRelationTree());
}

GenerateSheetPdfPage::~GenerateSheetPdfPage() = default;

QCoro::Task<> GenerateSheetPdfPage::open(QWidget *from, std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store)
{
    Navigator *navigator = Navigator::of(from);
    if (!navigator)
        co_return;
    // The page is created only once a navigator is known, so none is left without an owner. The
    // task ends when the push does.
    co_await navigator->push(new GenerateSheetPdfPage(std::move(sheet), std::move(store)));
}

QString GenerateSheetPdfPage::noDataText()
{
    return tr2("This sheet has no data.", "Cette feuille ne contient aucune donnée.");
}

QString GenerateSheetPdfPage::alreadyListedText()
{
    return tr2("(already listed above)", "(déjà listé ci-dessus)");
}

// ---------------------------------------------------------------------------------------------
// Building

void GenerateSheetPdfPage::buildBody()
{
    // Holds two views, the form and the "generating" one; refresh switches between them. It has no
    // parent until setBody takes it at the end.
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("pdfPageBody"));

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("pdfPageScroll"));
    // The content follows the viewport's width, which lets the long texts wrap. Only the relation
    // tree may be wider, and it scrolls sideways in an area of its own.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    m_conditionCard = buildConditionCard();
    column->addWidget(m_conditionCard);

    column->addWidget(wrappedText(tr2("Generate a formatted PDF document of this sheet's rows as a table.",
                                    "Générer un document PDF formaté présentant les lignes de cette feuille sous forme "
                                    "de tableau."),
                                  "tableText", content));

    m_sortRow = new QWidget(content);
    m_sortRow->setObjectName(QStringLiteral("sortRow"));
    auto *sortLayout = new QHBoxLayout(m_sortRow);
    sortLayout->setContentsMargins(0, 0, 0, 0);
    sortLayout->setSpacing(0);
    auto *sortLabel = new QLabel(tr2("Sort by:", "Trier par :") + QLatin1Char(' '), m_sortRow);
    sortLabel->setObjectName(QStringLiteral("sortLabel"));
    QFont medium = sortLabel->font();
    medium.setWeight(QFont::Medium);
    sortLabel->setFont(medium);
    sortLayout->addWidget(sortLabel);
    // refresh later inserts the sort control at index 1, between the label and this stretch.
    // Another item added before the stretch would change where the control lands.
    sortLayout->addStretch(1);
    column->addWidget(m_sortRow);

    m_generateButton = reportButton(tr2("Generate PDF", "Générer un PDF"), "generatePdfButton", line_icons::pdf, true, content);
    connect(m_generateButton, &QPushButton::clicked, this, &GenerateSheetPdfPage::startFlatTable);
    column->addWidget(m_generateButton, 0, Qt::AlignLeft);

    auto *divider = new QFrame(content);
    divider->setObjectName(QStringLiteral("pdfDivider"));
    divider->setFrameShape(QFrame::HLine);
    setLook(divider, Look::RuleLine);
    column->addWidget(divider);

    column->addWidget(wrappedText(tr2("Generate a hierarchical PDF that lists this sheet's rows and, nested beneath each "
                                    "one, the related records from other sheets that reference it.",
                                    "Générer un PDF hiérarchique listant les lignes de cette feuille et, imbriqués "
                                    "sous chacune, les enregistrements liés des autres feuilles qui la référencent."),
                                  "relatedText", content));

    m_analyzingRow = new QWidget(content);
    m_analyzingRow->setObjectName(QStringLiteral("analyzingRow"));
    auto *analyzing = new QHBoxLayout(m_analyzingRow);
    analyzing->setContentsMargins(0, 0, 0, 0);
    analyzing->setSpacing(12);
    analyzing->addWidget(new ProgressCircle(16, m_analyzingRow, QColor::fromRgba(primaryColor)));
    auto *analyzingText = new QLabel(tr2("Analyzing relations…", "Analyse des relations…"), m_analyzingRow);
    analyzingText->setObjectName(QStringLiteral("analyzingText"));
    analyzing->addWidget(analyzingText);
    analyzing->addStretch(1);
    column->addWidget(m_analyzingRow);

    // One text for two labels: the first shows when the analysis ends without a root, the second
    // below a tree whose root has no children.
    const QString noRelations = tr2("No other sheets reference this one.", "Aucune autre feuille ne référence celle-ci.");
    m_noRelations = wrappedText(noRelations, "noRelationsText", content);
    setTextColor(m_noRelations, hintColor());
    column->addWidget(m_noRelations);

    m_chooseRelations = wrappedText(tr2("Choose which related records to include:",
                                      "Choisissez les enregistrements liés à inclure :"),
                                    "chooseRelationsText", content);
    QFont bold = m_chooseRelations->font();
    bold.setBold(true);
    m_chooseRelations->setFont(bold);
    column->addWidget(m_chooseRelations);

    m_treeArea = new QScrollArea(content);
    m_treeArea->setObjectName(QStringLiteral("relationTreeArea"));
    // The tree is stretched to the viewport's width but not squeezed below its minimum, which is
    // when the horizontal bar is needed.
    m_treeArea->setWidgetResizable(true);
    m_treeArea->setFrameShape(QFrame::NoFrame);
    // The area is kept as high as the whole tree by fitTreeArea, so vertical scrolling is left to
    // the page and the two do not nest.
    m_treeArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_treeArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A change of the viewport's width can make the horizontal bar appear or go, so eventFilter
    // measures the height again.
    m_treeArea->viewport()->installEventFilter(this);
    column->addWidget(m_treeArea);

    m_noRelationsBelow = wrappedText(noRelations, "noRelationsBelowText", content);
    setTextColor(m_noRelationsBelow, hintColor());
    column->addWidget(m_noRelationsBelow);

    m_generateRelatedButton = reportButton(tr2("Generate related records (PDF)", "Générer les enregistrements liés (PDF)"),
                                           "generateRelatedButton", line_icons::tree, false, content);
    connect(m_generateRelatedButton, &QPushButton::clicked, this, &GenerateSheetPdfPage::startRelatedRecords);
    column->addWidget(m_generateRelatedButton, 0, Qt::AlignLeft);
    column->addStretch(1);
    // The scroll area takes ownership of `content`, which had no parent until here.
    m_scroll->setWidget(content);
    m_stack->addWidget(m_scroll);

    m_generatingView = new QWidget(m_stack);
    m_generatingView->setObjectName(QStringLiteral("generatingView"));
    auto *generating = new QVBoxLayout(m_generatingView);
    generating->addStretch(1);
    generating->addWidget(new ProgressCircle(36, m_generatingView, QColor::fromRgba(primaryColor)), 0, Qt::AlignHCenter);
    generating->addSpacing(16);
    auto *generatingText = new QLabel(tr2("Generating PDF...", "Génération du PDF..."), m_generatingView);
    generatingText->setObjectName(QStringLiteral("generatingText"));
    generating->addWidget(generatingText, 0, Qt::AlignHCenter);
    generating->addSpacing(12);
    m_generatingBar = new QProgressBar(m_generatingView);
    m_generatingBar->setObjectName(QStringLiteral("generatingBar"));
    m_generatingBar->setTextVisible(false);
    m_generatingBar->setFixedWidth(280);
    // The bar and the count below it stay hidden until refresh sees a row total above zero; until
    // then the spinner alone shows that work is going on.
    m_generatingBar->setVisible(false);
    generating->addWidget(m_generatingBar, 0, Qt::AlignHCenter);
    m_generatingProgress = new QLabel(m_generatingView);
    m_generatingProgress->setObjectName(QStringLiteral("generatingProgress"));
    // As wide as the bar, so that a longer count never shows cut before the layout catches up.
    m_generatingProgress->setMinimumWidth(280);
    m_generatingProgress->setAlignment(Qt::AlignHCenter);
    m_generatingProgress->setVisible(false);
    setTextColor(m_generatingProgress, hintColor());
    generating->addWidget(m_generatingProgress, 0, Qt::AlignHCenter);
    generating->addStretch(1);
    m_stack->addWidget(m_generatingView);

    setBody(m_stack);
}

QFrame *GenerateSheetPdfPage::buildConditionCard()
{
    // Made without a parent: buildBody's column layout adopts the card when it is added.
    QFrame *card = makeCard(nullptr, "conditionCard");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // A button with labels laid out inside it, so that the whole row acts as one control and can
    // be reached from the keyboard.
    auto *header = new QPushButton(card);
    header->setObjectName(QStringLiteral("conditionHeader"));
    setLook(header, Look::FlatRow);
    // A push button's size hint comes from its own text and icon, both empty here, and not from
    // the layout inside it. Without this height the labels could be cut off.
    header->setMinimumHeight(48);
    // The button has no text of its own, so a screen reader needs the name given here.
    header->setAccessibleName(QStringLiteral("Condition"));
    header->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(12);
    m_conditionIcon = new QLabel(header);
    m_conditionIcon->setObjectName(QStringLiteral("conditionIcon"));
    row->addWidget(m_conditionIcon);
    auto *title = new QLabel(QStringLiteral("Condition"), header);
    title->setObjectName(QStringLiteral("conditionTitle"));
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    row->addWidget(title);
    m_conditionSummary = new ElidedLabel(QString(), header);
    m_conditionSummary->setObjectName(QStringLiteral("conditionSummary"));
    // The summary takes all the spare width, which keeps the chevron at the right edge and leaves
    // the summary as the part that gets shortened.
    row->addWidget(m_conditionSummary, 1);
    m_conditionChevron = new QLabel(header);
    row->addWidget(m_conditionChevron);
    connect(header, &QPushButton::clicked, this, [this] { setConditionOpen(!m_conditionOpen); });
    layout->addWidget(header);

    // Left empty here; setConditionOpen puts the condition editor into it on the first opening.
    m_conditionBody = new QWidget(card);
    m_conditionBody->setObjectName(QStringLiteral("conditionBody"));
    auto *body = new QVBoxLayout(m_conditionBody);
    body->setContentsMargins(16, 0, 16, 16);
    m_conditionBody->setVisible(false);
    layout->addWidget(m_conditionBody);
    return card;
}

// Opens or closes the card. The editor is created on the first opening and then only hidden, so
// closing the card does not throw away what was typed.
void GenerateSheetPdfPage::setConditionOpen(bool open)
{
    m_conditionOpen = open;
    // The editor needs the loaded structure. Without it the card opens empty, and the editor is
    // made at a later opening.
    if (open && !m_conditionBuilder && m_state->metadatas) {
        ConditionExpressionBuilder::Arguments arguments;
        arguments.initialValue = m_state->condition;
        arguments.columns = m_state->columnLabels;
        arguments.metadatas = *m_state->metadatas;
        arguments.sheetName = m_state->sheet()->name;
        // Setting the field on the state does not redraw by itself, so refresh is called to update
        // the summary in the header.
        arguments.onChanged = [this](const QString &text) {
            m_state->condition = text;
            refresh();
        };
        // An invalid condition turns the header red and disables both generate buttons through
        // refresh.
        arguments.onValidationChanged = [this](bool hasErrors) {
            m_state->conditionHasErrors = hasErrors;
            refresh();
        };
        m_conditionBuilder = new ConditionExpressionBuilder(std::move(arguments), m_conditionBody);
        m_conditionBuilder->setObjectName(QStringLiteral("conditionBuilder"));
        m_conditionBody->layout()->addWidget(m_conditionBuilder);
    }
    m_conditionBody->setVisible(open);
    refresh();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void GenerateSheetPdfPage::refresh()
{
    const GenerateSheetPdfPageState &state = *m_state;
    // The cast gives both branches of the conditional the same type, since QWidget and QScrollArea
    // pointers differ.
    m_stack->setCurrentWidget(state.generating ? m_generatingView : static_cast<QWidget *>(m_scroll));
    // The test for a total above zero also protects the division below.
    const bool progressShown = state.generating && state.renderProgress && state.renderProgress->rowsTotal > 0;
    m_generatingBar->setVisible(progressShown);
    m_generatingProgress->setVisible(progressShown);
    if (progressShown) {
        const PdfRenderProgress &progress = *state.renderProgress;
        // The bar's range is an int; its steps are thousandths of the rows.
        m_generatingBar->setRange(0, 1000);
        // 1,200 of 10,000 rows gives 1,200 * 1000 / 10,000 = 120, which is 12 % of the bar.
        m_generatingBar->setValue(int(progress.rowsDone * 1000 / progress.rowsTotal));
        m_generatingProgress->setText(progressText(progress));
    }

    // Hidden until the structure is loaded, because the condition editor cannot be built before
    // that.
    m_conditionCard->setVisible(state.metadatas.has_value());
    const QColor lineColor = state.conditionHasErrors ? QColor::fromRgba(material::red700) : hintColor();
    m_conditionIcon->setPixmap(lineIcon(line_icons::filter,
                                        state.conditionHasErrors ? QColor::fromRgba(material::red700)
                                                                 : QColor::fromRgba(material::grey700),
                                        20));
    const QString trimmed = state.condition.trimmed();
    // One line: a condition typed over several lines reads as one.
    m_conditionSummary->setText(QString(trimmed).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    setTextColor(m_conditionSummary, lineColor);
    m_conditionChevron->setPixmap(lineIcon(m_conditionOpen ? line_icons::chevronDown : line_icons::chevronRight,
                                           QColor::fromRgba(material::grey700), 18));

    // Runs once, on the first refresh that finds a root; m_tree marks it as done. Both widgets get
    // the same root as a raw pointer, so the state must keep it alive, and a root exchanged later
    // would not reach them.
    if (state.root && !m_tree) {
        m_sortControl = new SortControl(state.root.get(), m_sortRow);
        static_cast<QHBoxLayout *>(m_sortRow->layout())->insertWidget(1, m_sortControl);
        m_tree = new RelationTreeView(state.root.get());
        m_treeArea->setWidget(m_tree);
        // Both widgets work on the same root, so a change made in one is passed to the other's
        // sync to keep them in step.
        connect(m_sortControl, &SortControl::changed, m_tree, &RelationTreeView::sync);
        connect(m_tree, &RelationTreeView::changed, m_sortControl, &SortControl::sync);
        // Queued, so that the height is measured back in the event loop, after the tree has
        // finished the change it is signalling.
        connect(m_tree, &RelationTreeView::changed, this, &GenerateSheetPdfPage::fitTreeArea, Qt::QueuedConnection);
        connect(m_tree, &RelationTreeView::built, this, &GenerateSheetPdfPage::fitTreeArea, Qt::QueuedConnection);
    }
    m_sortRow->setVisible(state.root != nullptr);
    // The flat table does not depend on the relations, so this button is usable while they are
    // still being analyzed.
    m_generateButton->setEnabled(!state.conditionHasErrors);

    m_analyzingRow->setVisible(state.analyzing);
    // One of three cases shows: the spinner row during the analysis, this text when it ended
    // without a root, or the tree with its heading.
    m_noRelations->setVisible(!state.analyzing && !state.root);
    const bool treeShown = !state.analyzing && state.root;
    m_chooseRelations->setVisible(treeShown);
    m_treeArea->setVisible(treeShown);
    // treeShown is tested first, so the root is not null when its children are read.
    m_noRelationsBelow->setVisible(treeShown && state.root->children.empty());
    m_generateRelatedButton->setEnabled(!state.analyzing && !state.conditionHasErrors);
    if (treeShown)
        fitTreeArea();
}

// Gives the area the tree's full height, plus room for the horizontal bar when there is one. A
// tree 300 pixels high with a 14 pixel bar gets 314; without the extra 14 the bar would cover the
// last row.
void GenerateSheetPdfPage::fitTreeArea()
{
    if (!m_tree)
        return;
    const int height = m_tree->sizeHint().height();
    // Compares widths only, while the line below changes only the height. The resize event that
    // follows therefore reaches the same result, and the calls settle.
    const bool wider = m_tree->minimumSizeHint().width() > m_treeArea->viewport()->width();
    const int bar = wider ? m_treeArea->horizontalScrollBar()->sizeHint().height() : 0;
    m_treeArea->setFixedHeight(height + bar);
}

bool GenerateSheetPdfPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_treeArea && watched == m_treeArea->viewport() && event->type() == QEvent::Resize)
        fitTreeArea();
    // The resize is only observed here and still goes on to the base class.
    return Page::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The buttons

void GenerateSheetPdfPage::startFlatTable()
{
    // Checked again here although refresh hides or disables the button, so a second generation
    // cannot start while one is running.
    if (m_state->generating || m_state->conditionHasErrors)
        return;
    // The lambda holds its own share of the state and copies of the texts, not the page, so
    // closing the page during the generation leaves nothing dangling.
    const std::shared_ptr<GenerateSheetPdfPageState> state = m_state;
    const QString noData = noDataText();
    spawn(state->generate([state, noData] { return state->buildPdf(noData); }));
}

void GenerateSheetPdfPage::startRelatedRecords()
{
    // Unlike the flat table, this report also waits for the analysis, which supplies the relations
    // the user chooses from.
    if (m_state->generating || m_state->analyzing || m_state->conditionHasErrors)
        return;
    const std::shared_ptr<GenerateSheetPdfPageState> state = m_state;
    const QString noData = noDataText();
    const QString alreadyListed = alreadyListedText();
    // Captured like the flat table's, by copy and without the page.
    spawn(state->generate([state, noData, alreadyListed] { return state->buildRecursivePdf(noData, alreadyListed); },
                          QStringLiteral("-related")));
}

} // namespace tabulon
