#include "data_editor/csv/create_sheet_with_datas.h"

#include "data_editor/column_name_utils.h"
#include "data_editor/csv/create_sheet_with_datas_importer.h"
#include "data_editor/transfer/transfer_widgets.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "settings/settings_widgets.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "utils/confirm_dialog.h"
#include "utils/line_icons.h"
#include "utils/logger.h"
#include "utils/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

const QColor kDisabledGrey = QColor::fromRgba(0x61000000);
constexpr int kCircle = 24;
// Content stands right of the step's circle.
constexpr int kContentIndent = kCircle + 12;

// A check of the wizard that failed: its message is shown as it is, and not logged.
class CheckFailure : public std::runtime_error {
public:
    explicit CheckFailure(QString message) : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

QStringList sheetNamesOf(const MetaDatas &metadata)
{
    QStringList names;
    for (const auto &[name, sheet] : metadata.sheets)
        names.append(name);
    return names;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A bordered cell of the first row: its text cut with an ellipsis to the width it gets.
class ElidedCell : public QFrame {
public:
    ElidedCell(QString text, QWidget *parent) : QFrame(parent), m_text(std::move(text))
    {
        setFrameShape(QFrame::Box);
        setMinimumWidth(24);
        setToolTip(m_text);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override { return {60, fontMetrics().height() + 12}; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(6, 0, -6, 0);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(m_text, Qt::ElideRight, area.width()));
    }

private:
    QString m_text;
};

} // namespace

// A step's header: its circle (number, pencil, check or "!") and its title. Tapping it does nothing.
class StepHeader : public QWidget {
public:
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
        setProperty("stepState", QString::fromLatin1(names[int(state)]));
        setProperty("active", active);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect circle(0, (height() - kCircle) / 2, kCircle, kCircle);
        const QColor primary = QColor::fromRgba(primaryColor);
        const QColor fill = m_state == State::error ? QColor(material::red) : m_state == State::disabled ? kDisabledGrey : primary;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        const QRect inner = circle.adjusted(4, 4, -4, -4);
        switch (m_state) {
        case State::disabled:
            painter.setPen(Qt::white);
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
        QFont font = painter.font();
        font.setWeight(m_active ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(m_state == State::error      ? QColor(material::red)
                       : m_state == State::disabled ? QColor::fromRgba(0xFF9E9E9E)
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
    for (int step = 0; step < kStepCount; ++step) {
        auto *header = new StepHeader(step, titles[step], column);
        m_headers.append(header);
        m_column->addWidget(header);
        QWidget *content = makeStepContent(step);
        m_contents.append(content);
        m_column->addWidget(content);
    }
    m_column->addStretch(1);

    m_controls = new QWidget(column);
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(kContentIndent, 12, 0, 12);
    m_backStep = makeOutlinedButton(tr2("Back", "Retour"), nullptr, "stepBackButton", m_controls);
    m_backStep->setMinimumWidth(100);
    m_continue = makeFilledButton(QString(), nullptr, "continueButton", m_controls);
    m_continue->setMinimumWidth(140);
    // The white progress indicator stays visible on the busy button.
    m_continue->setStyleSheet(m_continue->styleSheet() + QStringLiteral(" QPushButton:disabled { background: #90CAF9; }"));
    auto *continueRow = new QHBoxLayout(m_continue);
    continueRow->setContentsMargins(0, 0, 0, 0);
    m_continueProgress = new ProgressCircle(16, m_continue, Qt::white);
    m_continueProgress->setObjectName(QStringLiteral("continueProgress"));
    continueRow->addWidget(m_continueProgress, 0, Qt::AlignCenter);
    controls->addWidget(m_backStep);
    controls->addWidget(m_continue);
    controls->addStretch(1);
    connect(m_backStep, &QPushButton::clicked, this, [this] { back(); });
    connect(m_continue, &QPushButton::clicked, this, [this] { spawn(continueStep()); });

    m_scroll->setWidget(column);
    m_stack->addWidget(m_scroll);
    setBody(m_stack);
    redraw();
}

CreateSheetWithDatas::~CreateSheetWithDatas() = default;

QCoro::Task<bool> CreateSheetWithDatas::open(QWidget *from, std::shared_ptr<FrontStore> store)
{
    return pushForFlag(from, new CreateSheetWithDatas(std::move(store)));
}

// ---- The steps ----

QWidget *CreateSheetWithDatas::makeStepContent(int step)
{
    auto *content = new QWidget(m_column->parentWidget());
    content->setObjectName(QStringLiteral("stepContent%1").arg(step));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentIndent, 4, 0, 4);
    layout->setSpacing(8);
    auto *error = wrappedLabel(QString(), content);
    error->setObjectName(QStringLiteral("stepError"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(material::red).name()));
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
        connect(m_labelField, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->labelText = text; });
        layout->addWidget(m_labelField);
        auto *fileCaption = new QLabel(tr2("CSV File", "Fichier CSV"), content);
        layout->addWidget(fileCaption);
        auto *fileRow = new QHBoxLayout;
        m_fileField = new QLineEdit(content);
        m_fileField->setObjectName(QStringLiteral("csvFileField"));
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
        m_firstRowCells = new QWidget(m_firstRowWithData);
        auto *cells = new QHBoxLayout(m_firstRowCells);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(0);
        withData->addWidget(m_firstRowCells);
        withData->addWidget(wrappedLabel(tr2("Do these values correspond to column titles ?",
                                           "Ces valeurs correspondent-elles aux titres de colonnes ?"),
                                         m_firstRowWithData));
        m_hasLabels = new QCheckBox(tr2("Yes this values correspond to title", "Oui ces valeurs correspondent aux titres"),
                                    m_firstRowWithData);
        m_hasLabels->setObjectName(QStringLiteral("hasLabels"));
        connect(m_hasLabels, &QCheckBox::toggled, this, [this](bool on) {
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
        m_labelRows = new QVBoxLayout;
        m_labelRows->setSpacing(6);
        layout->addLayout(m_labelRows);
        auto *add = new QPushButton(tr2("Add column", "Ajouter une colonne"), content);
        add->setObjectName(QStringLiteral("addColumnButton"));
        add->setIcon(QIcon(lineIcon(line_icons::add, palette().color(QPalette::ButtonText), 18)));
        connect(add, &QPushButton::clicked, this, [this] {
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
        connect(m_keyColumn, &QComboBox::activated, this, [this](int index) { m_state->keyColumnIndex = index; });
        layout->addWidget(m_keyColumn);
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("createPrimaryKeyCard"));
        card->setStyleSheet(QStringLiteral("#createPrimaryKeyCard { background: #EEEEEE; border-radius: 4px; }"));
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
        cardText->setBuddy(m_createPrimaryKey);
        cardLayout->addWidget(m_createPrimaryKey, 0, Qt::AlignTop);
        cardLayout->addWidget(cardText, 1);
        layout->addWidget(card);
        break;
    }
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

void CreateSheetWithDatas::redraw()
{
    spawn(draw());
}

QCoro::Task<> CreateSheetWithDatas::draw()
{
    const QPointer<CreateSheetWithDatas> self(this);
    // Kept across the wait: the page may close meanwhile.
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    const quint64 drawn = ++m_drawn;
    QCoro::Task<> preparing = state->stepDatas.update(state->currentStep);
    if (!preparing.isReady())
        m_stack->setCurrentIndex(0);
    std::exception_ptr failure;
    try {
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later redraw has taken over.
    if (!self || drawn != m_drawn)
        co_return;
    if (failure) {
        delete m_errorBody;
        m_errorBody = UserError::buildErrorPage(failure, std::nullopt, m_stack);
        m_errorBody->setObjectName(QStringLiteral("stepsError"));
        m_stack->addWidget(m_errorBody);
        m_stack->setCurrentWidget(m_errorBody);
        co_return;
    }
    m_stack->setCurrentWidget(m_scroll);
    buildSteps();
}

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
    buildChoseSheetStep();
    buildDataStructureStep();
    buildLabelsStep();
    buildNormalizationStep();
    buildConfirmStep();

    // The buttons stand under the current step's content.
    m_column->removeWidget(m_controls);
    m_column->insertWidget(m_column->indexOf(m_contents[current]) + 1, m_controls);
    m_continue->setText(state.busy ? QString()
                        : current == kStepCount - 1 ? tr2("Sheet import", "Importation de feuille")
                                                    : tr2("Next", "Suivant"));
    m_continue->setEnabled(!state.busy);
    m_continueProgress->setVisible(state.busy);
}

void CreateSheetWithDatas::getErrorWidget(int step)
{
    QLabel *error = m_errors[step];
    const bool shown = step == m_state->currentStep && m_state->errorMessage;
    error->setText(shown ? *m_state->errorMessage : QString());
    error->setVisible(shown);
}

void CreateSheetWithDatas::buildChoseSheetStep()
{
    if (m_labelField->text() != m_state->labelText)
        m_labelField->setText(m_state->labelText);
    const std::optional<OpenedFile> &file = m_state->pickedFile;
    m_fileField->setText(file ? file->name : tr2("No source selected", "Aucune source sélectionnée"));
}

void CreateSheetWithDatas::buildDataStructureStep()
{
    const CsvRows &rows = *m_state->stepDatas.rows;
    const bool withData = m_state->currentStep == 1 && !rows.isEmpty();
    m_firstRowWithData->setVisible(withData);
    m_emptyData->setVisible(!withData);
    if (!withData)
        m_errors[1]->hide();
    if (withData && m_cellsShownFor.lock() != m_state->stepDatas.rows) {
        m_cellsShownFor = m_state->stepDatas.rows;
        auto *cells = static_cast<QHBoxLayout *>(m_firstRowCells->layout());
        while (QLayoutItem *item = cells->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const QStringList values = rows.row(0);
        for (qsizetype i = 0; i < values.size(); ++i) {
            auto *cell = new ElidedCell(values.at(i), m_firstRowCells);
            cell->setObjectName(QStringLiteral("firstRowCell%1").arg(i));
            cells->addWidget(cell, 1);
        }
    }
    const QSignalBlocker blocker(m_hasLabels);
    m_hasLabels->setChecked(m_state->hasHeader);
}

void CreateSheetWithDatas::buildLabelsStep()
{
    Logger::debug(QStringLiteral("buildLabelsStep"));
    const QStringList labels = m_state->labels.value_or(QStringList());
    // Rows are kept while their number holds, so that a field keeps its focus and cursor.
    while (m_labelFields.size() > labels.size()) {
        QWidget *row = m_labelFields.takeLast()->parentWidget();
        // Its remove button may be the sender of this redraw.
        row->hide();
        m_labelRows->removeWidget(row);
        row->deleteLater();
    }
    while (m_labelFields.size() < labels.size()) {
        const int index = int(m_labelFields.size());
        auto *row = new QWidget(m_contents[2]);
        row->setObjectName(QStringLiteral("labelRow%1").arg(index));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *field = new QLineEdit(row);
        field->setObjectName(QStringLiteral("labelField%1").arg(index));
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeLabel%1").arg(index));
        remove->setIcon(QIcon(lineIcon(line_icons::bin, QColor(material::red), 18)));
        remove->setToolTip(tr2("Remove", "Supprimer"));
        connect(field, &QLineEdit::textEdited, this, [this, index](const QString &text) {
            if (m_state->labels && index < m_state->labels->size())
                (*m_state->labels)[index] = text;
        });
        connect(remove, &QToolButton::clicked, this, [this, index] {
            if (!m_state->labels || index >= m_state->labels->size())
                return;
            m_state->labels->removeAt(index);
            redraw();
        });
        rowLayout->addWidget(field, 1);
        rowLayout->addWidget(remove);
        m_labelRows->addWidget(row);
        m_labelFields.append(field);
    }
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (m_labelFields[i]->text() != labels[i])
            m_labelFields[i]->setText(labels[i]);
    }
}

void CreateSheetWithDatas::buildNormalizationStep()
{
    const QStringList labels = m_state->labels.value_or(QStringList());
    const QSignalBlocker blocker(m_keyColumn);
    m_keyColumn->clear();
    m_keyColumn->addItems(labels);
    m_keyColumn->setCurrentIndex(m_state->keyColumnIndex.value_or(-1));
    const QSignalBlocker checkBlocker(m_createPrimaryKey);
    m_createPrimaryKey->setChecked(m_state->createKeyColumn);
}

void CreateSheetWithDatas::buildConfirmStep()
{
}

// ---- Actions ----

QCoro::Task<> CreateSheetWithDatas::pickFile()
{
    const QPointer<CreateSheetWithDatas> self(this);
    const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
    std::optional<OpenedFile> file = co_await dialogs->openFile(this, QString());
    if (!self || !file)
        co_return;
    m_state->pickedFile = std::move(file);
    redraw();
}

QCoro::Task<CsvRows> CreateSheetWithDatas::readCsvFromPlatformFile(OpenedFile file)
{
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
    try {
        rows = co_await readCsvFromPlatformFile(*state->pickedFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Logger::debug(QStringLiteral("CSV file not read: ") + Logger::describe(failure));
        throw CheckFailure(notParsableMessage(failure));
    }
    state->stepDatas.rows = std::make_shared<const CsvRows>(std::move(*rows));
    state->sheetLabel = state->labelText;
    state->sheetName =
        ColumnNameUtils::generateColumnName(state->labelText, sheetNames, ColumnNameUtils::NameKind::sheet);
}

QCoro::Task<> CreateSheetWithDatas::continueStep()
{
    const QPointer<CreateSheetWithDatas> self(this);
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    const std::shared_ptr<FrontStore> store = m_store;
    if (state->busy)
        co_return;
    state->errorMessage.reset();
    const int step = state->currentStep;
    std::exception_ptr failure;
    try {
        const MetaDatas metadata = co_await store->getMetadatas();
        if (!self)
            co_return;
        if (step == 0) {
            co_await checkFirstStep(sheetNamesOf(metadata));
        } else if (step == 2) {
            const QStringList labels = state->labels.value_or(QStringList());
            if (std::all_of(labels.begin(), labels.end(), [](const QString &label) { return label.isEmpty(); }))
                throw CheckFailure(tr2("At least one column label must be set",
                                     "Au moins un libellé de colonne doit être défini"));
        } else if (step == kStepCount - 1) {
            state->busy = true;
            redraw();
            try {
                co_await update();
            } catch (...) {
                failure = std::current_exception();
            }
            state->busy = false;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CheckFailure &e) {
            state->errorMessage = e.message();
        } catch (...) {
            state->errorMessage = UserError::getAndLogErrorMsg(failure);
        }
    }
    if (!self)
        co_return;
    if (navigator()) {
        if (!state->errorMessage && step < kStepCount - 1)
            state->currentStep = step == 0 && state->stepDatas.rows->isEmpty() ? 2 : step + 1;
        redraw();
    }
    Q_EMIT continued();
}

void CreateSheetWithDatas::back()
{
    m_state->errorMessage.reset();
    const int step = m_state->currentStep;
    if (step == 2)
        m_state->labels.reset();
    if (step == 0) {
        finish(false);
        return;
    }
    m_state->currentStep = step - 1;
    redraw();
}

QCoro::Task<> CreateSheetWithDatas::update()
{
    const QPointer<CreateSheetWithDatas> self(this);
    const std::shared_ptr<CreateSheetWithDatasState> state = m_state;
    const std::shared_ptr<FrontStore> store = m_store;
    const QStringList labels = state->labels.value_or(QStringList());
    const int keyColumnIndex = state->keyColumnIndex.value_or(0);

    // Rows the importer would leave out are announced before anything is created.
    const int skipped = CreateSheetWithDatasImporter(store, state->sheetName, state->sheetLabel, state->createKeyColumn,
                                                     labels, state->hasHeader, state->stepDatas.rows, keyColumnIndex)
                            .skippedRowCount();
    if (skipped > 0) {
        ConfirmDialog::Config config;
        config.title = tr2("Sheet import", "Importation de feuille");
        config.text = tr2(QString::number(skipped)
                              + QStringLiteral(" rows have an empty or repeated identifier and will not be imported."),
                          QString::number(skipped)
                              + QStringLiteral(" lignes ont un identifiant vide ou répété et ne seront pas importées."));
        config.confirmText = tr2("Import", "Importer");
        config.confirmColor = QColor::fromRgba(primaryColor);
        const bool confirmed = co_await ConfirmDialog::ask(self, std::move(config));
        if (!confirmed)
            co_return;
    }

    // The name is chosen again under the structure lock, on the structure as the service has it:
    // another client may have made a sheet of that name since step 0.
    const std::shared_ptr<AsyncMutex> lock = store->structureLock();
    const AsyncMutex::Guard guard = co_await lock->lock();
    const std::shared_ptr<AsyncStore> asyncStore = store->store();
    if (!asyncStore)
        throw NoSpreadsheetException();
    co_await asyncStore->checkAndRefresh();
    const MetaDatas metadata = co_await store->getMetadatas();
    const QStringList sheetNames = sheetNamesOf(metadata);
    if (sheetNames.contains(state->sheetLabel))
        throw CheckFailure(tr2("This sheet already exists", "Cette feuille existe déjà"));
    state->sheetName =
        ColumnNameUtils::generateColumnName(state->sheetLabel, sheetNames, ColumnNameUtils::NameKind::sheet);
    CreateSheetWithDatasImporter importer(store, state->sheetName, state->sheetLabel, state->createKeyColumn, labels,
                                          state->hasHeader, state->stepDatas.rows, keyColumnIndex);
    co_await importer.run();
    if (self)
        finish(true);
}

} // namespace tabulon
