/*
 * A wizard page that makes a new sheet from a CSV file, one step at a time. The user's choices
 * live in a shared state object, and the widgets mirror it: handlers change the state and call
 * redraw(), which prepares the current step's data and then has buildSteps() copy the state into
 * the widgets. The continue button runs continueStep(), which checks the step and moves on, or at
 * the last step runs update() to do the import. The coroutines hold state and store by shared
 * pointer and test whether the page still exists after their waits, since it may close meanwhile.
 */
#include "data_editor/csv/create_sheet_with_datas.h"

#include "data_editor/csv/create_sheet_with_datas_importer.h"
#include "data_editor/csv/csv_wizard_models.h"
#include "data_editor/transfer/transfer_widgets.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/helper/delta/stated_limits.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"
#include "utils/worker.h"
#include "store/front/column_name_utils.h"
#include "widgets/settings_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// Black at 0x61 of 0xFF opacity, about 38 percent.
const QColor kDisabledGrey = QColor::fromRgba(0x61000000);
constexpr int kCircle = 24;
// Content stands right of the step's circle.
constexpr int kContentIndent = kCircle + 12;

// A check of the wizard that failed: its message is shown as it is, and not logged.
class CheckFailure : public std::runtime_error {
public:
    // The base class is initialised before the member, so `message` is read for what() first and
    // moved afterwards. The type is what lets continueStep() tell these failures from unexpected
    // ones.
    explicit CheckFailure(QString message) : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// Ragged rows named in the warning; the others are only counted.
constexpr int kRaggedRowsNamed = 5;

// What the import will do with the file's rows, counted before it starts.
struct RowCounts {
    // Rows the importer would leave out because of their identifier.
    int skipped = 0;
    // Rows with more or fewer values than the first row. One row can count here and among the
    // skipped ones.
    int ragged = 0;
    // The first ragged rows, by their place in the file from 1.
    QList<qsizetype> firstRagged;
};

// Walks the rows without touching the store or the page, so update() can run it on a worker.
// Missing or empty rows give zero counts.
RowCounts countRows(const std::shared_ptr<const CsvRows> &rows, bool hasHeader, bool createKey,
                    const QStringList &labels, int keyColumnIndex)
{
    RowCounts counts;
    if (!rows || rows->isEmpty())
        return counts;
    // An importer with no store and no names, made just to be asked for its count: the warning
    // then follows the same rules as the import itself. It must not be run.
    counts.skipped = CreateSheetWithDatasImporter(nullptr, QString(), QString(), createKey, labels, hasHeader, rows,
                                                  keyColumnIndex)
                         .skippedRowCount();
    // The first row sets the width, whether it holds titles or data.
    const qsizetype width = rows->fieldCount(0);
    // Titles are not data, so they are passed over, but places still count them. With a title row
    // of 3 values and then rows of 3, 2 and 4 values, two rows are ragged, named as rows 3 and 4.
    for (qsizetype row = hasHeader ? 1 : 0; row < rows->rowCount(); ++row) {
        if (rows->fieldCount(row) == width)
            continue;
        ++counts.ragged;
        if (counts.firstRagged.size() < kRaggedRowsNamed)
            counts.firstRagged.append(row + 1);
    }
    return counts;
}

// The line of the warning about ragged rows, its first rows named: "(rows 2, 4 and 5 of the
// file)", or past five "(rows 2, 4, 6, 8, 10 of the file, and 3 more)".
QString raggedRowsLine(const RowCounts &counts)
{
    // Picks the number format by the language the texts are shown in, so digits are grouped the
    // way the sentence around them expects.
    const QLocale locale(tr2("en", "fr"));
    QStringList named;
    for (const qsizetype row : counts.firstRagged)
        named.append(locale.toString(row));
    // With 8 ragged rows, 5 are named and 3 are left for "and 3 more".
    const qsizetype others = counts.ragged - named.size();
    QString places;
    if (others > 0) {
        places = tr2(QStringLiteral("rows %1 of the file, and %2 more"), QStringLiteral("lignes %1 du fichier, et %2 autres"))
                     .arg(named.join(QStringLiteral(", ")), locale.toString(others));
    } else if (named.size() == 1) {
        places = tr2(QStringLiteral("row %1 of the file"), QStringLiteral("ligne %1 du fichier")).arg(named.front());
    } else {
        // Reached with two to five named rows. The caller makes sure that there is at least one
        // ragged row; with none, there would be no last name to take.
        const QString last = named.takeLast();
        places = tr2(QStringLiteral("rows %1 and %2 of the file"), QStringLiteral("lignes %1 et %2 du fichier"))
                     .arg(named.join(QStringLiteral(", ")), last);
    }
    const QString count = locale.toString(counts.ragged);
    if (counts.ragged == 1)
        return tr2(QStringLiteral("%1 row has more or fewer values than the first row (%2): missing values stay empty "
                                  "and values past the last column are dropped."),
                   QStringLiteral("%1 ligne a plus ou moins de valeurs que la première (%2) : les valeurs manquantes "
                                  "restent vides et celles au-delà de la dernière colonne sont ignorées."))
            .arg(count, places);
    return tr2(QStringLiteral("%1 rows have more or fewer values than the first row (%2): missing values stay empty and "
                              "values past the last column are dropped."),
               QStringLiteral("%1 lignes ont plus ou moins de valeurs que la première (%2) : les valeurs manquantes "
                              "restent vides et celles au-delà de la dernière colonne sont ignorées."))
        .arg(count, places);
}

// A refusal that names the file's count (%1) and the service's limit (%2), written the user's way.
CheckFailure overLimit(const QString &english, const QString &french, qint64 count, qint64 limit)
{
    // Builds the failure and leaves the throwing to the caller. The counts are grouped by
    // language: 1200000 reads 1,200,000 in English.
    const QLocale locale(tr2("en", "fr"));
    return CheckFailure(tr2(english, french).arg(locale.toString(count), locale.toString(limit)));
}

// The file's rows under its titles, when its first row holds them, against the service's limit.
void checkRowCount(const CsvRows &rows, bool hasHeader)
{
    // The service's own, which it may have been started with above or below the default.
    const qint64 maxRows = stated_limits::maxRows();
    // With titles, a file of 1001 rows counts as 1000, and a count equal to the limit passes. An
    // empty file has no title row to take off, so the result never falls below 0.
    const qsizetype dataRows = rows.rowCount() - (hasHeader && !rows.isEmpty() ? 1 : 0);
    if (dataRows > maxRows)
        throw overLimit(QStringLiteral("This file has %1 rows: a sheet holds at most %2 rows. Split the file, then "
                                       "import each part."),
                        QStringLiteral("Ce fichier a %1 lignes : une feuille contient au plus %2 lignes. Découpez le "
                                       "fichier, puis importez chaque partie."),
                        dataRows, maxRows);
}

QStringList sheetNamesOf(const MetaDatas &metadata)
{
    // The keys of the map, that is the sheets' names, in the map's order.
    QStringList names;
    for (const auto &[name, sheet] : metadata.sheets)
        names.append(name);
    return names;
}

// Plain text keeps Qt from reading markup into a message that contains angle brackets.
QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Rows the labels' view shows before it scrolls.
constexpr int kLabelRowsShown = 8;
// Narrowest cell of the first row's view, in pixels; narrower than that, the view scrolls
// sideways.
constexpr int kFirstRowCellWidth = 80;

// The look shared by the first row's view and the labels' view. Selection, editing and column
// widths differ between them and are left to the caller.
QTableView *columnsView(const char *name, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setTextElideMode(Qt::ElideRight);
    view->setWordWrap(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return view;
}

} // namespace

// A step's header: its circle (number, pencil, check or "!") and its title. Tapping it does nothing.
class StepHeader : public QWidget {
public:
    // The order has to match the table of names in setState(), which is indexed by the
    // enumerator's value.
    enum class State { disabled, editing, error, complete };

    StepHeader(int index, QString title, QWidget *parent) : QWidget(parent), m_index(index), m_title(std::move(title))
    {
        setObjectName(QStringLiteral("stepHeader%1").arg(index));
        setMinimumHeight(kCircle + 16);
        setState(State::disabled, false);
    }

    void setState(State state, bool active)
    {
        static const char *const names[] = {"disabled", "editing", "error", "complete"};
        m_state = state;
        m_active = active;
        // The state is also set as properties, so it can be read on the widget from outside this
        // class.
        setProperty("stepState", QString::fromLatin1(names[int(state)]));
        setProperty("active", active);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred in the height of the header, at its left edge.
        const QRect circle(0, (height() - kCircle) / 2, kCircle, kCircle);
        const QColor primary = QColor::fromRgba(primaryColor);
        // Red for an error, grey for a step not reached yet, the primary colour for the current
        // and the finished ones.
        const QColor fill = m_state == State::error ? QColor(material::red) : m_state == State::disabled ? kDisabledGrey : primary;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        // Leaves 16 of the circle's 24 pixels for the icon.
        const QRect inner = circle.adjusted(4, 4, -4, -4);
        switch (m_state) {
        case State::disabled:
            painter.setPen(Qt::white);
            // Steps count from 0 in the code and from 1 on screen.
            painter.drawText(circle, Qt::AlignCenter, QString::number(m_index + 1));
            break;
        case State::editing:
            painter.drawPixmap(inner, lineIcon(line_icons::pencil, Qt::white, inner.width()));
            break;
        case State::complete:
            painter.drawPixmap(inner, lineIcon(line_icons::check, Qt::white, inner.width()));
            break;
        case State::error:
            painter.setPen(Qt::white);
            painter.drawText(circle, Qt::AlignCenter, QStringLiteral("!"));
            break;
        }
        // The title of the active step is heavier. The elision below must measure with this same
        // font, or the text could be cut at the wrong place.
        QFont font = painter.font();
        font.setWeight(m_active ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(m_state == State::error      ? QColor(material::red)
                       : m_state == State::disabled ? QColor::fromRgba(material::grey)
                                                    : QColor::fromRgba(0xDE000000));
        const QRect text(kContentIndent, 0, width() - kContentIndent, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(m_title, Qt::ElideRight, text.width()));
    }

private:
    int m_index;
    QString m_title;
    State m_state = State::disabled;
    bool m_active = false;
};

CreateSheetWithDatas::CreateSheetWithDatas(std::shared_ptr<FrontStore> store, QWidget *parent)
    : Page(tr2("New sheet", "Nouvelle feuille"), parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("createSheetWithDatas"));
    m_stack = new QStackedWidget(this);

    // This holder is added first and so has index 0 in the stack, which draw() relies on to show
    // the circle.
    auto *progressHolder = new QWidget(m_stack);
    auto *progressLayout = new QVBoxLayout(progressHolder);
    m_progress = new ProgressCircle(36, progressHolder, QColor::fromRgba(primaryColor));
    m_progress->setObjectName(QStringLiteral("stepsProgress"));
    progressLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_stack->addWidget(progressHolder);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("stepsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget(m_scroll);
    // Set before the loop below, as makeStepContent() takes the parent of its widgets from this
    // layout.
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(24, 16, 24, 24);
    m_column->setSpacing(4);
    const QString titles[kStepCount] = {
        tr2("Sheet name and data", "Nom de la feuille et données"),
        tr2("CSV structure", "Structure du fichier CSV"),
        tr2("Column names", "Noms de colonnes"),
        tr2("Normalization", "Normalisation"),
        QStringLiteral("Confirmation"),
    };
    // Headers and contents alternate in the column, and each list is filled in step order, so a
    // step's number indexes m_headers, m_contents and m_errors alike.
    for (int step = 0; step < kStepCount; ++step) {
        auto *header = new StepHeader(step, titles[step], column);
        m_headers.append(header);
        m_column->addWidget(header);
        QWidget *content = makeStepContent(step);
        m_contents.append(content);
        m_column->addWidget(content);
    }
    m_column->addStretch(1);

    // One set of buttons serves the whole wizard. It is not in the column yet: buildSteps()
    // inserts it under the current step and moves it from there.
    m_controls = new QWidget(column);
    auto *controlsColumn = new QVBoxLayout(m_controls);
    controlsColumn->setContentsMargins(kContentIndent, 12, 0, 12);
    controlsColumn->setSpacing(12);
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controlsColumn->addLayout(controls);
    m_transferView = new TransferProgressView(QString(), QStringLiteral("wizardProgress"), m_controls);
    // Stays hidden until showTransfer() gives it something to follow.
    m_transferView->setVisible(false);
    controlsColumn->addWidget(m_transferView, 0, Qt::AlignLeft);
    m_backStep = makeOutlinedButton(tr2("Back", "Retour"), nullptr, "stepBackButton", m_controls);
    m_backStep->setMinimumWidth(100);
    m_continue = makeFilledButton(QString(), nullptr, "continueButton", m_controls);
    m_continue->setMinimumWidth(140);
    // The white progress indicator stays visible on the busy button.
    setLook(m_continue, Look::ContinueButton);
    // The circle lies on the button itself, centred in the place that the text leaves while busy.
    auto *continueRow = new QHBoxLayout(m_continue);
    continueRow->setContentsMargins(0, 0, 0, 0);
    m_continueProgress = new ProgressCircle(16, m_continue, Qt::white);
    m_continueProgress->setObjectName(QStringLiteral("continueProgress"));
    continueRow->addWidget(m_continueProgress, 0, Qt::AlignCenter);
    controls->addWidget(m_backStep);
    controls->addWidget(m_continue);
    controls->addStretch(1);
    connect(m_backStep, &QPushButton::clicked, this, [this] { back(); });
    // The coroutine catches the failures of its step and puts them in the state, so nothing has to
    // be handled here.
    connect(m_continue, &QPushButton::clicked, this, [this] { spawn(continueStep()); });

    m_scroll->setWidget(column);
    m_stack->addWidget(m_scroll);
    setBody(m_stack);
    // The first drawing: before it the headers, fields and buttons carry none of the state.
    redraw();
}

CreateSheetWithDatas::~CreateSheetWithDatas()
{
    // The file's bytes and rows go with the page.
    memory_trim::releaseFreedMemorySoon();
}

QCoro::Task<bool> CreateSheetWithDatas::open(QWidget *from, std::shared_ptr<FrontStore> store)
{
    // The page ends with finish(true) after an import and with finish(false) when the user goes
    // back from the first step.
    return pushForFlag(from, new CreateSheetWithDatas(std::move(store)));
}

// ---- The steps ----

QWidget *CreateSheetWithDatas::makeStepContent(int step)
{
    // Builds the fixed widgets of a step, once. What depends on the state is filled in later by
    // the step's build method, at each redraw.
    auto *content = new QWidget(m_column->parentWidget());
    content->setObjectName(QStringLiteral("stepContent%1").arg(step));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentIndent, 4, 0, 4);
    layout->setSpacing(8);
    // Each step has its own error label, above its content. It is appended in step order, so
    // m_errors is indexed by step; getErrorWidget() fills and shows it.
    auto *error = wrappedLabel(QString(), content);
    error->setObjectName(QStringLiteral("stepError"));
    setTextStyle(error, LabelStyle{material::red});
    layout->addWidget(error);
    m_errors.append(error);

    switch (step) {
    case 0: {
        layout->addWidget(wrappedLabel(tr2("Enter a sheet name and select a CSV file.",
                                         "Entrez un nom de feuille et sélectionnez un fichier CSV."),
                                       content));
        auto *caption = new QLabel(tr2("Sheet label", "Libellé de la feuille"), content);
        layout->addWidget(caption);
        m_labelField = new QLineEdit(content);
        m_labelField->setObjectName(QStringLiteral("sheetLabelField"));
        caption->setBuddy(m_labelField);
        // Typing goes straight into the state without a redraw, because nothing else on the page
        // shows this text.
        connect(m_labelField, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->labelText = text; });
        layout->addWidget(m_labelField);
        auto *fileCaption = new QLabel(tr2("CSV File", "Fichier CSV"), content);
        layout->addWidget(fileCaption);
        auto *fileRow = new QHBoxLayout;
        m_fileField = new QLineEdit(content);
        m_fileField->setObjectName(QStringLiteral("csvFileField"));
        // Shows the picked file's name or a placeholder; the choice itself changes through the two
        // buttons beside it.
        m_fileField->setReadOnly(true);
        fileCaption->setBuddy(m_fileField);
        auto *pick = new QToolButton(content);
        pick->setObjectName(QStringLiteral("pickFileButton"));
        pick->setIcon(QIcon(lineIcon(line_icons::upload, palette().color(QPalette::ButtonText), 18)));
        pick->setToolTip(tr2("Select a CSV file", "Sélectionner un fichier CSV"));
        auto *clear = new QToolButton(content);
        clear->setObjectName(QStringLiteral("clearFileButton"));
        clear->setIcon(QIcon(lineIcon(line_icons::close, palette().color(QPalette::ButtonText), 18)));
        clear->setToolTip(tr2("Clear", "Effacer"));
        connect(pick, &QToolButton::clicked, this, [this] { spawn(pickFile()); });
        connect(clear, &QToolButton::clicked, this, [this] {
            // Without a file, the check of the first step refuses to go on until another one is
            // picked.
            m_state->pickedFile.reset();
            redraw();
        });
        fileRow->addWidget(m_fileField, 1);
        fileRow->addWidget(pick);
        fileRow->addWidget(clear);
        layout->addLayout(fileRow);
        break;
    }
    case 1: {
        m_firstRowWithData = new QWidget(content);
        auto *withData = new QVBoxLayout(m_firstRowWithData);
        withData->setContentsMargins(0, 0, 0, 0);
        withData->addWidget(wrappedLabel(tr2("The first row contains the following datas",
                                           "La première ligne contient les données suivantes"),
                                         m_firstRowWithData));
        // One row of a view, however many values the row has.
        m_firstRowTable = columnsView("firstRowTable", m_firstRowWithData);
        m_firstRowModel = new FirstRowModel(m_firstRowTable);
        m_firstRowTable->setModel(m_firstRowModel);
        m_firstRowTable->setSelectionMode(QAbstractItemView::NoSelection);
        m_firstRowTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_firstRowTable->setFocusPolicy(Qt::NoFocus);
        // Cells of equal width, sharing the view's width while they fit, else scrolled sideways.
        m_firstRowTable->horizontalHeader()->setMinimumSectionSize(kFirstRowCellWidth);
        // With the minimum of 80, ten values need at least 800 pixels: a wider view shares its
        // width among them, a narrower one scrolls.
        m_firstRowTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        // The row fills what the sideways scroll bar, when there is none, leaves free.
        m_firstRowTable->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        // One row, the frame above and below, and room for the scroll bar: with a row of 30, a
        // frame of 1 and a bar of 14, that is 46. The height stays the same whether the bar shows
        // or not.
        m_firstRowTable->setFixedHeight(m_firstRowTable->verticalHeader()->defaultSectionSize()
                                        + 2 * m_firstRowTable->frameWidth()
                                        + m_firstRowTable->horizontalScrollBar()->sizeHint().height());
        withData->addWidget(m_firstRowTable);
        withData->addWidget(wrappedLabel(tr2("Do these values correspond to column titles ?",
                                           "Ces valeurs correspondent-elles aux titres de colonnes ?"),
                                         m_firstRowWithData));
        m_hasLabels = new QCheckBox(tr2("Yes this values correspond to title", "Oui ces valeurs correspondent aux titres"),
                                    m_firstRowWithData);
        m_hasLabels->setObjectName(QStringLiteral("hasLabels"));
        connect(m_hasLabels, &QCheckBox::toggled, this, [this](bool on) {
            // Nothing to redraw when the state already agrees with the box.
            if (m_state->hasHeader == on)
                return;
            m_state->hasHeader = on;
            redraw();
        });
        // As wide as its text: a click beside it does not tick it.
        withData->addWidget(m_hasLabels, 0, Qt::AlignLeft);
        layout->addWidget(m_firstRowWithData);
        m_emptyData = new QLabel(tr2("Empty data", "Données vides"), content);
        m_emptyData->setObjectName(QStringLiteral("emptyData"));
        layout->addWidget(m_emptyData);
        break;
    }
    case 2: {
        layout->addWidget(wrappedLabel(tr2("Set a name for each column.This name will be displayed in the application.",
                                         "Définissez un nom pour chaque colonne. Ce nom sera affiché dans l'application."),
                                       content));
        // A row per label in a view: a file of many columns makes rows of a model, not widgets.
        m_labelsTable = columnsView("labelsTable", content);
        // The model gets a pointer to the labels inside the state, so removing a row changes the
        // state itself. The state object must therefore stay in place as long as the model is in
        // use.
        m_labelsModel = new LabelsModel(&m_state->labels, m_labelsTable);
        m_labelsTable->setModel(m_labelsModel);
        m_labelsTable->setSelectionBehavior(QAbstractItemView::SelectItems);
        m_labelsTable->setSelectionMode(QAbstractItemView::SingleSelection);
        // A single click is enough to start editing a label.
        m_labelsTable->setEditTriggers(QAbstractItemView::AllEditTriggers);
        m_labelsTable->horizontalHeader()->setSectionResizeMode(LabelsModel::labelColumn, QHeaderView::Stretch);
        m_labelsTable->horizontalHeader()->setSectionResizeMode(LabelsModel::removeColumn, QHeaderView::Fixed);
        m_labelsTable->horizontalHeader()->resizeSection(LabelsModel::removeColumn, 40);
        m_labelsTable->verticalHeader()->setDefaultSectionSize(m_labelsTable->fontMetrics().height() + 16);
        // The second column acts as a button: a click there removes the row's label, and the
        // redraw then adjusts the view's height and the identifier choices of the next step.
        connect(m_labelsTable, &QTableView::clicked, this, [this](const QModelIndex &index) {
            if (index.column() != LabelsModel::removeColumn)
                return;
            m_labelsModel->removeLabel(index.row());
            redraw();
        });
        layout->addWidget(m_labelsTable);
        auto *add = new QPushButton(tr2("Add column", "Ajouter une colonne"), content);
        add->setObjectName(QStringLiteral("addColumnButton"));
        add->setIcon(QIcon(lineIcon(line_icons::add, palette().color(QPalette::ButtonText), 18)));
        connect(add, &QPushButton::clicked, this, [this] {
            // There may be no list of labels at all, for instance after back() has dropped it.
            if (!m_state->labels)
                return;
            m_state->labels->append(QString());
            redraw();
        });
        layout->addWidget(add, 0, Qt::AlignLeft);
        break;
    }
    case 3: {
        layout->addWidget(wrappedLabel(tr2("Set the sheet identifier column.\n\nThis identifier must be unique and will "
                                         "allow data to be updated safely.",
                                         "Définissez la colonne d'identifiant de feuille.\n\nCet identifiant doit être "
                                         "unique et permettra de mettre à jour les données en toute sécurité."),
                                       content));
        m_keyColumn = new QComboBox(content);
        m_keyColumn->setObjectName(QStringLiteral("keyColumnBox"));
        // activated comes from the user's picks alone, so refilling the box in
        // buildNormalizationStep() does not overwrite the stored choice.
        connect(m_keyColumn, &QComboBox::activated, this, [this](int index) { m_state->keyColumnIndex = index; });
        layout->addWidget(m_keyColumn);
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("createPrimaryKeyCard"));
        setLook(card, Look::GreyCard);
        auto *cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(12, 10, 12, 10);
        m_createPrimaryKey = new QCheckBox(card);
        m_createPrimaryKey->setObjectName(QStringLiteral("createPrimaryKey"));
        connect(m_createPrimaryKey, &QCheckBox::toggled, this, [this](bool on) {
            if (m_state->createKeyColumn == on)
                return;
            m_state->createKeyColumn = on;
            redraw();
        });
        auto *cardText = wrappedLabel(tr2("The sheet does'nt contain identifier. A specific column will be created. "
                                        "(recommended).",
                                        "La feuille ne contient pas d'identifiant. Une colonne spécifique sera créée. "
                                        "(recommandé)."),
                                      card);
        // The check box has no text of its own; the buddy link ties this label to it, which gives
        // it a name for accessibility tools.
        cardText->setBuddy(m_createPrimaryKey);
        cardLayout->addWidget(m_createPrimaryKey, 0, Qt::AlignTop);
        cardLayout->addWidget(cardText, 1);
        layout->addWidget(card);
        break;
    }
    // The last step has nothing to fill in: its work starts when the button is pressed, in
    // update().
    default:
        layout->addWidget(wrappedLabel(tr2("You have reached the last step ! For advanced options (like changing columnn "
                                         "type), configure from the column header.",
                                         "Vous avez atteint la dernière étape ! Pour les options avancées (comme changer "
                                         "le type d'une colonne), configurez depuis l'en-tête de colonne."),
                                       content));
        break;
    }
    return content;
}

// Starts a drawing and returns without waiting for it. Calls may overlap; draw() lets the latest
// one win.
void CreateSheetWithDatas::redraw()
{
    spawn(draw());
}

QCoro::Task<> CreateSheetWithDatas::draw()
{
    const QPointer<CreateSheetWithDatas> self(this);
    // Kept across the wait: the page may close meanwhile.
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    // A ticket for this drawing. If a second redraw starts while the first waits, the first holds
    // 1 and finds 2 on waking, so it leaves the widgets to the second. The page is tested before
    // the ticket, which is a member of it.
    const quint64 drawn = ++m_drawn;
    QCoro::Task<> preparing = state->stepDatas.update(state->currentStep);
    // The circle is shown just when there is something to wait for; data that is ready at once
    // causes no flicker.
    if (!preparing.isReady())
        m_stack->setCurrentIndex(0);
    std::exception_ptr failure;
    try {
        // The failure is kept and looked at after the wait, once it is known that the page still
        // exists and that this drawing is still the latest.
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later redraw has taken over.
    if (!self || drawn != m_drawn)
        co_return;
    if (failure) {
        // The page of an earlier failure is replaced, so at most one stays in the stack.
        delete m_errorBody;
        m_errorBody = UserError::buildErrorPage(failure, std::nullopt, m_stack);
        m_errorBody->setObjectName(QStringLiteral("stepsError"));
        m_stack->addWidget(m_errorBody);
        m_stack->setCurrentWidget(m_errorBody);
        co_return;
    }
    // Also brings the steps back after the circle or an error page was shown.
    m_stack->setCurrentWidget(m_scroll);
    buildSteps();
}

// Copies the state into the widgets. On step 2, steps 0 and 1 are complete, 2 is being edited or
// in error, and the later ones are disabled; one content is visible at a time.
void CreateSheetWithDatas::buildSteps()
{
    const CreateSheetWithDatasState &state = *m_state;
    const int current = state.currentStep;
    for (int step = 0; step < kStepCount; ++step) {
        StepHeader::State headerState = StepHeader::State::disabled;
        if (step < current)
            headerState = StepHeader::State::complete;
        else if (step == current)
            headerState = state.errorMessage ? StepHeader::State::error : StepHeader::State::editing;
        m_headers[step]->setState(headerState, step == current);
        m_contents[step]->setVisible(step == current);
        getErrorWidget(step);
    }
    // These run at each redraw, for hidden steps too, so a step that becomes visible is already up
    // to date.
    buildChoseSheetStep();
    buildDataStructureStep();
    buildLabelsStep();
    buildNormalizationStep();
    buildConfirmStep();

    // The buttons stand under the current step's content.
    m_column->removeWidget(m_controls);
    m_column->insertWidget(m_column->indexOf(m_contents[current]) + 1, m_controls);
    // No text while busy, as the circle takes its place.
    m_continue->setText(state.busy ? QString()
                        : current == kStepCount - 1 ? tr2("Sheet import", "Importation de feuille")
                                                    : tr2("Next", "Suivant"));
    m_continue->setEnabled(!state.busy);
    m_continueProgress->setVisible(state.busy);
}

// Returns nothing: it updates the step's label. The state has one message, which belongs to the
// current step, so the other labels are emptied and hidden.
void CreateSheetWithDatas::getErrorWidget(int step)
{
    QLabel *error = m_errors[step];
    const bool shown = step == m_state->currentStep && m_state->errorMessage;
    error->setText(shown ? *m_state->errorMessage : QString());
    error->setVisible(shown);
}

void CreateSheetWithDatas::buildChoseSheetStep()
{
    // Written back just when it differs: setting the text would move the cursor while the user
    // types.
    if (m_labelField->text() != m_state->labelText)
        m_labelField->setText(m_state->labelText);
    const std::optional<OpenedFile> &file = m_state->pickedFile;
    m_fileField->setText(file ? file->name : tr2("No source selected", "Aucune source sélectionnée"));
}

void CreateSheetWithDatas::buildDataStructureStep()
{
    // Dereferenced at each redraw, from the first one on, so the state must hold a rows object
    // even before a file has been read.
    const CsvRows &rows = *m_state->stepDatas.rows;
    // The first row is put in the view when its step is the current one, not for the other steps.
    const bool withData = m_state->currentStep == 1 && !rows.isEmpty();
    m_firstRowWithData->setVisible(withData);
    m_emptyData->setVisible(!withData);
    if (!withData)
        m_errors[1]->hide();
    // The weak pointer remembers whose values the cells show without keeping an old file's rows in
    // memory. Ticking the box redraws with the same rows and leaves the cells alone; a new file
    // has a new pointer and refills them.
    if (withData && m_cellsShownFor.lock() != m_state->stepDatas.rows) {
        m_cellsShownFor = m_state->stepDatas.rows;
        m_firstRowModel->setValues(rows.row(0));
    }
    // The box follows the state here; its handler is meant for the user's clicks.
    const QSignalBlocker blocker(m_hasLabels);
    m_hasLabels->setChecked(m_state->hasHeader);
}

void CreateSheetWithDatas::buildLabelsStep()
{
    Logger::debug(QStringLiteral("buildLabelsStep"));
    // The labels may have changed behind the model's back, as "Add column" appends straight to the
    // state.
    m_labelsModel->reload();
    const int rows = m_labelsModel->rowCount();
    m_labelsTable->setVisible(rows > 0);
    // Three labels make a view three rows high; twenty make it eight rows high, and it scrolls.
    m_labelsTable->setFixedHeight(std::min(rows, kLabelRowsShown) * m_labelsTable->verticalHeader()->defaultSectionSize()
                                  + 2 * m_labelsTable->frameWidth());
}

// The choices are the labels as they are now, so the box is emptied and refilled each time and its
// selection restored from the state.
void CreateSheetWithDatas::buildNormalizationStep()
{
    const QStringList labels = m_state->labels.value_or(QStringList());
    const QSignalBlocker blocker(m_keyColumn);
    m_keyColumn->clear();
    m_keyColumn->addItems(labels);
    // Without a choice the box shows none (-1), while update() then falls back to column 0.
    m_keyColumn->setCurrentIndex(m_state->keyColumnIndex.value_or(-1));
    const QSignalBlocker checkBlocker(m_createPrimaryKey);
    m_createPrimaryKey->setChecked(m_state->createKeyColumn);
}

// The last step shows the fixed text made by makeStepContent(), so there is nothing to refill.
void CreateSheetWithDatas::buildConfirmStep()
{
}

// ---- Actions ----

QCoro::Task<> CreateSheetWithDatas::pickFile()
{
    const QPointer<CreateSheetWithDatas> self(this);
    // Held in a local so that the dialogs object lives through the wait.
    const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
    std::optional<OpenedFile> file = co_await dialogs->openFile(this, QString());
    // Cancelling the file dialog leaves the file picked before in place.
    if (!self || !file)
        co_return;
    // The file is just remembered here; reading and checking it waits for the continue button, in
    // checkFirstStep().
    m_state->pickedFile = std::move(file);
    redraw();
}

QCoro::Task<CsvRows> CreateSheetWithDatas::readCsvFromPlatformFile(OpenedFile file)
{
    // Not a CsvReadException, so the user gets the general message that the file is not parsable,
    // with no detail added.
    if (!file.bytes)
        throw std::runtime_error("File bytes are null");
    co_return co_await CsvRows::read(std::move(*file.bytes));
}

QString CreateSheetWithDatas::notParsableMessage(std::exception_ptr failure)
{
    const QString message = tr2("The CSV file is not parsable", "Le fichier CSV n'est pas analysable");
    try {
        std::rethrow_exception(failure);
    } catch (const CsvReadException &e) {
        const QString line = QString::number(e.line());
        switch (e.reason()) {
        case CsvReadException::Reason::notUtf8:
            return message + tr2(": not UTF-8 text", ": pas un texte UTF-8");
        case CsvReadException::Reason::unterminatedQuotedField:
            return message + tr2(": unterminated quoted field at line ", ": champ entre guillemets non terminé à la ligne ")
                + line;
        case CsvReadException::Reason::textAfterClosingQuote:
            return message + tr2(": text after a closing quote at line ", ": texte après un guillemet fermant à la ligne ")
                + line;
        }
    } catch (...) {
    }
    return message;
}

void CreateSheetWithDatas::checkShape(const CsvRows &rows)
{
    // A file picked by mistake (a log, a French-locale export) is refused here, before a step
    // builds anything for its columns, with what the service would refuse only at the upload.
    const qint64 maxColumns = stated_limits::maxColumns();
    // Measures the longest row rather than the first, so a short first line does not hide a later
    // one that is too wide. A count equal to the limit passes.
    if (rows.longestRow() > maxColumns)
        throw overLimit(QStringLiteral("This file has %1 columns: a sheet holds at most %2 columns. Check that you "
                                       "picked the right file."),
                        QStringLiteral("Ce fichier a %1 colonnes : une feuille contient au plus %2 colonnes. Vérifiez "
                                       "que vous avez choisi le bon fichier."),
                        rows.longestRow(), maxColumns);
    // A first line without a comma but with semicolons or tabs: values separated by something else
    // than commas (a French-locale export, whose later lines may hold decimal commas).
    if (rows.isEmpty() || rows.fieldCount(0) > 1)
        return;
    // Here the first row is a single value. "a;b;c" is refused for its semicolons, while "Name"
    // passes as a real single column. Semicolons are looked for first, so a line with both is
    // reported as using them.
    const QString first = rows.value(0, 0);
    const QString separator = first.contains(QLatin1Char(';')) ? QStringLiteral("';'")
                              : first.contains(QLatin1Char('\t')) ? tr2("tabs", "des tabulations")
                                                                  : QString();
    if (separator.isEmpty())
        return;
    throw CheckFailure(tr2(QStringLiteral("This file seems to use %1 between its values, not commas: it would be "
                                          "imported as one column. Save it again as CSV with commas, then pick it.")
                               .arg(separator),
                           QStringLiteral("Ce fichier semble utiliser %1 entre ses valeurs, et non des virgules : il "
                                          "serait importé en une seule colonne. Enregistrez-le de nouveau en CSV avec "
                                          "des virgules, puis choisissez-le.")
                               .arg(separator)));
}

// Checks what needs no reading first, then reads the file. The state is written at the very end,
// so a refused file leaves the earlier rows, label and name as they were.
QCoro::Task<> CreateSheetWithDatas::checkFirstStep(QStringList sheetNames)
{
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    if (state->labelText.isEmpty())
        throw CheckFailure(tr2("The sheet label must be set", "Le libellé de la feuille doit être défini"));
    if (!state->pickedFile)
        throw CheckFailure(tr2("No source selected", "Aucune source sélectionnée"));
    if (sheetNames.contains(state->labelText))
        throw CheckFailure(tr2("This sheet already exists", "Cette feuille existe déjà"));
    std::optional<CsvRows> rows;
    std::exception_ptr failure;
    const QPointer<CreateSheetWithDatas> self(this);
    showTransfer(TransferProgress::Step::readingFile);
    try {
        // The failure is kept rather than handled inside the catch, so that the progress view is
        // taken down on both paths before anything is thrown.
        rows = co_await readCsvFromPlatformFile(*state->pickedFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        showTransfer(std::nullopt);
    if (failure) {
        // The technical reason goes to the debug log; the user gets the readable message built
        // from the same exception.
        Logger::debug(QStringLiteral("CSV file not read: ") + Logger::describe(failure));
        throw CheckFailure(notParsableMessage(failure));
    }
    checkShape(*rows);
    // Shared and constant from here on: the worker's count and the importer read the same rows
    // without copying them. The new pointer also tells buildDataStructureStep() that its cells are
    // out of date.
    state->stepDatas.rows = std::make_shared<const CsvRows>(std::move(*rows));
    state->sheetLabel = state->labelText;
    // Made from the label, given the names already taken. It is provisional: update() chooses it
    // again just before the import.
    state->sheetName =
        ColumnNameUtils::generateColumnName(state->labelText, sheetNames, ColumnNameUtils::NameKind::sheet);
}

// Checks the current step, then moves on or shows why not. Failures of any kind end up in
// `failure` and from there in the state's message, so none leaves the coroutine through the
// checks.
QCoro::Task<> CreateSheetWithDatas::continueStep()
{
    const QPointer<CreateSheetWithDatas> self(this);
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    const std::shared_ptr<FrontStore> store = m_store;
    // Set during the import, this keeps a second press from starting another one.
    if (state->busy)
        co_return;
    state->errorMessage.reset();
    // Read once, before the waits, so that the checks and the move at the end are about the same
    // step.
    const int step = state->currentStep;
    std::exception_ptr failure;
    try {
        // Fetched anew at each step. When this fails, the step shows the message like that of a
        // failed check.
        const MetaDatas metadata = co_await store->getMetadatas();
        if (!self)
            co_return;
        if (step == 0) {
            co_await checkFirstStep(sheetNamesOf(metadata));
        } else if (step == 1) {
            // Measured once the user has said whether the first row holds titles.
            if (state->stepDatas.rows)
                checkRowCount(*state->stepDatas.rows, state->hasHeader);
        } else if (step == 2) {
            // all_of is true for an empty list, so having no labels at all is refused just like
            // having nothing but empty ones.
            const QStringList labels = state->labels.value_or(QStringList());
            if (std::all_of(labels.begin(), labels.end(), [](const QString &label) { return label.isEmpty(); }))
                throw CheckFailure(tr2("At least one column label must be set",
                                     "Au moins un libellé de colonne doit être défini"));
        } else if (step == kStepCount - 1) {
            // The redraw shows the busy button before the import starts. The inner try makes sure
            // that busy is reset after a failure too; otherwise the button would stay disabled.
            state->busy = true;
            redraw();
            try {
                co_await update();
            } catch (...) {
                failure = std::current_exception();
            }
            // Written to the state even if the page has gone, which works because this coroutine
            // holds the state itself.
            state->busy = false;
            if (self)
                showTransfer(std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            // Rethrown to sort by type: a failed check is shown word for word, anything else goes
            // through UserError, which logs it and gives the text to show.
            std::rethrow_exception(failure);
        } catch (const CheckFailure &e) {
            state->errorMessage = e.message();
        } catch (...) {
            state->errorMessage = UserError::getAndLogErrorMsg(failure);
        }
    }
    if (!self)
        co_return;
    // After a successful import update() has already finished the page, so it may no longer belong
    // to a navigator; there is then nothing to redraw.
    if (navigator()) {
        // An empty file goes from step 0 straight to step 2, as it has no first row to ask about.
        // On the last step or after a failure the step stays the same.
        if (!state->errorMessage && step < kStepCount - 1)
            state->currentStep = step == 0 && state->stepDatas.rows->isEmpty() ? 2 : step + 1;
        redraw();
    }
    // Emitted after failures as well as successes, as long as the page still exists.
    Q_EMIT continued();
}

// Without a step it takes the progress view down and returns null. With one it makes a new
// progress object, which the view follows from then on, and returns it for the caller to report
// into; callers that have nothing more to report ignore it.
std::shared_ptr<TransferProgress> CreateSheetWithDatas::showTransfer(std::optional<TransferProgress::Step> step)
{
    if (!step) {
        // Detached before hiding, so that the view no longer follows a transfer that is over.
        m_transferView->follow(nullptr);
        m_transferView->setVisible(false);
        return nullptr;
    }
    auto progress = std::make_shared<TransferProgress>();
    progress->start(*step);
    m_transferView->follow(progress);
    m_transferView->setVisible(true);
    return progress;
}

// The message belongs to the step being left, so it goes first.
void CreateSheetWithDatas::back()
{
    m_state->errorMessage.reset();
    const int step = m_state->currentStep;
    // Going back from the labels drops them, because the answer about the title row, on the step
    // before, may change. Going back from step 3 to step 2 keeps them.
    if (step == 2)
        m_state->labels.reset();
    if (step == 0) {
        finish(false);
        return;
    }
    // Goes back one step at a time, also for an empty file that skipped step 1: that step then
    // shows "Empty data", and its check lets the user go on.
    m_state->currentStep = step - 1;
    redraw();
}

// Returns normally without creating anything when the user declines the warning or the page closes
// during the count; failures are thrown, and continueStep() shows them.
QCoro::Task<> CreateSheetWithDatas::update()
{
    const QPointer<CreateSheetWithDatas> self(this);
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    const std::shared_ptr<FrontStore> store = m_store;
    const QStringList labels = state->labels.value_or(QStringList());
    // Column 0 is the identifier when the user has picked none.
    const int keyColumnIndex = state->keyColumnIndex.value_or(0);

    // Rows the importer would leave out, cut or pad are announced before anything is created; the
    // rows are walked on a worker, the window's thread never waits on them.
    // Named, then moved: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto count = [rows = state->stepDatas.rows, hasHeader = state->hasHeader, createKey = state->createKeyColumn, labels,
                  keyColumnIndex] { return countRows(rows, hasHeader, createKey, labels, keyColumnIndex); };
    // The function captured copies and a shared pointer to the rows, but not the page, so the page
    // may close while the worker counts.
    const RowCounts counts = co_await onWorker(std::move(count));
    if (!self)
        co_return;
    // A file with nothing to announce is imported without a question. With 2 skipped and 1 ragged
    // rows, the dialog shows two paragraphs, the skipped ones first.
    if (counts.skipped > 0 || counts.ragged > 0) {
        QStringList lines;
        if (counts.skipped > 0)
            lines.append(tr2(QString::number(counts.skipped)
                                 + QStringLiteral(" rows have an empty or repeated identifier and will not be imported."),
                             QString::number(counts.skipped)
                                 + QStringLiteral(" lignes ont un identifiant vide ou répété et ne seront pas importées.")));
        if (counts.ragged > 0)
            lines.append(raggedRowsLine(counts));
        ConfirmDialog::Config config;
        config.title = tr2("Sheet import", "Importation de feuille");
        config.text = lines.join(QStringLiteral("\n\n"));
        config.confirmText = tr2("Import", "Importer");
        config.confirmColor = QColor::fromRgba(primaryColor);
        // Declining is not an error: the wizard stays on its last step, and the import can be
        // started again.
        const bool confirmed = co_await ConfirmDialog::ask(self, std::move(config));
        if (!confirmed)
            co_return;
    }

    // The name is chosen again under the structure lock, on the structure as the service has it:
    // another client may have made a sheet of that name since step 0.
    if (self)
        showTransfer(TransferProgress::Step::refreshing);
    // From here on the import runs to its end even if the page closes; just the progress view and
    // the final finish() depend on the page. The mutex is held in a local declared before the
    // guard, so it outlives the guard.
    const std::shared_ptr<AsyncMutex> lock = store->structureLock();
    // The guard lives until this coroutine ends, so the lock covers the refresh, the choice of the
    // name and the whole import: nobody else who takes it can change the structure in between.
    const AsyncMutex::Guard guard = co_await lock->lock();
    // Refreshed first and read afterwards, so the names below include sheets that other clients
    // have added.
    co_await store->checkAndRefresh();
    const MetaDatas metadata = co_await store->getMetadatas();
    const QStringList sheetNames = sheetNamesOf(metadata);
    if (sheetNames.contains(state->sheetLabel))
        throw CheckFailure(tr2("This sheet already exists", "Cette feuille existe déjà"));
    state->sheetName =
        ColumnNameUtils::generateColumnName(state->sheetLabel, sheetNames, ColumnNameUtils::NameKind::sheet);
    // A local of this coroutine, so it stays alive through the wait on run().
    CreateSheetWithDatasImporter importer(store, state->sheetName, state->sheetLabel, state->createKeyColumn, labels,
                                          state->hasHeader, state->stepDatas.rows, keyColumnIndex);
    // Named, then moved: g++ 12 destroyed the temporary of this co_await's argument twice.
    std::shared_ptr<TransferProgress> progress = self ? showTransfer(TransferProgress::Step::preparingRows) : nullptr;
    // The progress is null when the page has gone, as there is then no view to follow it.
    co_await importer.run(std::move(progress));
    // Ends the page with true. Control then returns to continueStep(), which tests the page and
    // its navigator before it draws again.
    if (self)
        finish(true);
}

} // namespace tabulon
