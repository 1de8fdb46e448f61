/*
 * Shows how far one spreadsheet's synchronization has come, on a stack of two pages: a busy
 * indicator, and the content drawn from the last figures read. The first load fills the figures,
 * draws them and starts a timer loop that reads and draws again after each period. A retry or skip
 * stops that loop, returns to the busy page and ends in a new load. The coroutines hold the form
 * through a QPointer and test it again after waiting, because the form may be destroyed meanwhile.
 * Changes to ignored files are drawn before they are written, and two counters keep older readings
 * from undoing them.
 */
#include "main/sheet_state_form.h"

#include "l10n/app_localizations.h"
#include "main/first_route_state.h"
#include "store/all_stores.h"
#include "store/async/binary_async_store.h"
#include "store/async/store_state.h"
#include "store/front/front_store.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tabulon {

namespace {

// An empty function means real time. The function-local static is built on first use, so it does
// not depend on the initialization order of other files.
SheetStateForm::Clock &clock()
{
    static SheetStateForm::Clock current;
    return current;
}

DateTime now()
{
    return clock() ? clock()() : DateTime::nowLocal();
}

// Adds a wrapping label to the layout. Plain text is forced because some lines show names and
// messages from outside, which Qt could otherwise take for rich text.
QLabel *line(QWidget *parent, QLayout *layout, const char *name, bool bold = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    layout->addWidget(label);
    return label;
}

// `look` is WideRedFilledButton or WidePrimaryFilledButton.
QPushButton *filledButton(QWidget *parent, const char *name, Look look)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, look);
    return button;
}

QProgressBar *busyIndicator(QWidget *parent)
{
    auto *progress = new QProgressBar(parent);
    // A range from 0 to 0 makes Qt draw a moving bar without a percentage, since the length of the
    // wait is unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 6);
    return progress;
}

} // namespace

// One folded group of media files with a problem: a header that unfolds the list, each entry with
// its name on one line that scrolls sideways, its message in italics and a button.
class FoldedFilesGroup : public QWidget {
public:
    // Holds just what a row displays, so that comparing two lists of entries tells whether the
    // rows have to be built again.
    struct Entry {
        QString name;
        std::optional<QString> message;
        bool operator==(const Entry &) const = default;
    };

    FoldedFilesGroup(const char *name, const char *headerName, const char *icon, QRgb iconColor,
                     const char *buttonName, QWidget *parent)
        : QWidget(parent)
        , m_buttonName(QLatin1String(buttonName))
    {
        setObjectName(QLatin1String(name));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(0);
        m_header = new QToolButton(this);
        m_header->setObjectName(QLatin1String(headerName));
        m_header->setCheckable(true);
        m_header->setAutoRaise(true);
        m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_header->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(iconColor), 20)));
        m_header->setIconSize(QSize(20, 20));
        m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_header->setCursor(Qt::PointingHandCursor);
        column->addWidget(m_header);
        m_content = new QWidget(this);
        m_list = new QVBoxLayout(m_content);
        m_list->setContentsMargins(28, 0, 0, 0);
        column->addWidget(m_content);
        // The group starts folded, in step with the unchecked header. From then on the header's
        // toggled signal alone shows or hides the content.
        m_content->hide();
        connect(m_header, &QToolButton::toggled, m_content, &QWidget::setVisible);
        connect(m_header, &QToolButton::toggled, this, [this] { updateHeader(); });
    }

    bool isExpanded() const { return m_header->isChecked(); }

    // Shows the entries (the group hides itself when there is none); the button of an entry calls
    // `onButton` with its name.
    void setEntries(const QList<Entry> &entries, const QString &title, const QString &buttonText,
                    const std::function<void(const QString &)> &onButton)
    {
        // Visibility and title come before the early return, so they are brought up to date even
        // when the rows stay as they are.
        setVisible(!entries.isEmpty());
        m_title = title;
        updateHeader();
        // Unchanged rows are kept, so a periodic redraw does not reset their sideways scrolling or
        // replace a button being pressed. The kept buttons also keep the callback of the call that
        // built them, so callers must pass one that does the same work each time.
        if (entries == m_entries && buttonText == m_buttonText)
            return;
        m_entries = entries;
        m_buttonText = buttonText;
        // takeAt hands over the layout item but not its widget, so both are disposed of here. The
        // widget goes through deleteLater because this code can run inside the click of a button
        // in that very row: the click changes the file's state, which redraws the form.
        while (QLayoutItem *item = m_list->takeAt(0)) {
            if (QWidget *widget = item->widget())
                widget->deleteLater();
            delete item;
        }
        for (const Entry &entry : entries)
            m_list->addWidget(entryWidget(entry, onButton));
    }

private:
    void updateHeader()
    {
        // The title is kept in a field so that folding or unfolding can redraw the arrow without a
        // new set of entries.
        m_header->setText((isExpanded() ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + m_title);
    }

    QWidget *entryWidget(const Entry &entry, const std::function<void(const QString &)> &onButton)
    {
        auto *row = new QWidget(m_content);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout();
        auto *nameArea = new QScrollArea(row);
        nameArea->setFrameShape(QFrame::NoFrame);
        nameArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        nameArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto *name = new QLabel(entry.name);
        name->setObjectName(QStringLiteral("fileNameLabel"));
        name->setTextFormat(Qt::PlainText);
        // The scroll area takes ownership of the label, which is why the label was created without
        // a parent.
        nameArea->setWidget(name);
        nameArea->setWidgetResizable(false);
        // With the vertical scroll bar off, text below the edge could not be reached, so the
        // height follows the label's size hint plus 14.
        nameArea->setFixedHeight(name->sizeHint().height() + 14);
        texts->addWidget(nameArea);
        if (entry.message) {
            auto *message = new QLabel(*entry.message, row);
            message->setObjectName(QStringLiteral("fileErrorMessage"));
            message->setTextFormat(Qt::PlainText);
            message->setWordWrap(true);
            QFont font = message->font();
            font.setItalic(true);
            message->setFont(font);
            texts->addWidget(message);
        }
        layout->addLayout(texts, 1);
        auto *button = new QPushButton(m_buttonText, row);
        button->setObjectName(m_buttonName);
        button->setProperty("fileName", entry.name);
        // The click comes long after this call, when the entry reference may be dead, so the
        // handler captures its own copy of the name.
        const QString fileName = entry.name;
        connect(button, &QPushButton::clicked, this, [onButton, fileName] { onButton(fileName); });
        layout->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
        return row;
    }

    // Object name given to the button of every row; it tells the two kinds of group apart.
    QString m_buttonName;
    QToolButton *m_header = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_list = nullptr;
    QString m_title;
    QString m_buttonText;
    // The entries last turned into rows, against which the next call compares its own.
    QList<Entry> m_entries;
};

void SheetStateForm::setClockForTesting(Clock clock)
{
    // The qualified name is needed because the parameter hides the function. Passing an empty
    // function brings real time back.
    tabulon::clock() = std::move(clock);
}

SheetStateForm::SheetStateForm(std::shared_ptr<FrontStore> store, QWidget *parent)
    : QWidget(parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("sheetStateForm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // The waiting page must be added before the content, because rebuild selects the pages by
    // index: 0 for waiting, 1 for content.
    auto *waiting = new QWidget(m_pages);
    auto *waitingLayout = new QVBoxLayout(waiting);
    QProgressBar *progress = busyIndicator(waiting);
    progress->setObjectName(QStringLiteral("stateProgress"));
    waitingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_pages->addWidget(waiting);
    buildContent();
    rebuild();
    // Started last: a QCoro task runs at once up to its first suspension, so every widget it may
    // draw on has to exist already.
    spawn(load(QPointer<SheetStateForm>(this)));
}

SheetStateForm::~SheetStateForm()
{
    // Ends the refresh loop at its next check instead of leaving it to wait for a form that is
    // gone.
    m_timer.stop();
}

// Picks the largest unit that leaves at least 1, then rounds to a whole number. For 1536 bytes the
// scale goes to 1024 and the unit to KB; 1.5 rounds to 2 and the text is "( 2KB )". 1023 bytes
// stay "( 1023B )", and zero or less gives an empty string.
QString SheetStateForm::sizeText(qint64 bytes)
{
    if (bytes < 1)
        return QString();
    static constexpr const char *units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    int unit = 0;
    long double scale = 1;
    // The bound of 8 keeps the index inside the table. The comparison is in floating point because
    // from 1 EB up it needs 1024 to the power of 7, which does not fit in 64 bits.
    while (unit < 8 && static_cast<long double>(bytes) >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    const long long value = std::llround(static_cast<long double>(bytes) / scale);
    return QStringLiteral("( ") + QString::number(value) + QLatin1String(units[unit]) + QStringLiteral(" )");
}

// ---------------------------------------------------------------------------------------------
// Figures

QCoro::Task<> SheetStateForm::load(QPointer<SheetStateForm> self)
{
    if (!self)
        co_return;
    // The first reading belongs to no timer loop, so there is no flag that could cancel it.
    const std::optional<StopFlag> untimed;
    const bool read = co_await readFigures(self, untimed);
    // Without figures m_loaded is left as it was and no timer starts, so the content page is never
    // drawn from missing values.
    if (!read || !self)
        co_return;
    self->m_loaded = true;
    self->rebuild();
    self->startTimer();
}

// Reads the file and data figures and stores them together once both have arrived. Returns false,
// with the shown figures unchanged, when a store is missing, the form is gone or the timer was
// stopped. The caller must have checked that the form exists, as it is used before the first wait.
QCoro::Task<bool> SheetStateForm::readFigures(QPointer<SheetStateForm> self, std::optional<StopFlag> timer)
{
    // The local shared pointers keep both stores alive during the waits, even if the form and its
    // own pointer disappear.
    const std::shared_ptr<FrontStore> front = self->m_store;
    const std::shared_ptr<FrontStore> store = front && front->hasStore() ? front : nullptr;
    const std::shared_ptr<BinaryAsyncStore> media = front ? front->getBinaryAsyncStore() : nullptr;
    if (!store || !media)
        co_return false;
    ++self->m_figureReads;
    // Both values are taken before the wait, to be judged after it. If the user ignores a file
    // meanwhile, the counter goes from 3 to 4, say, and the file figures just read are dropped. A
    // write already pending at this point also rules them out: the reading may predate it even if
    // the write has finished by the time the answer comes.
    const int fileChanges = self->m_fileChanges;
    const bool fileWritePending = self->m_fileWritesPending > 0;
    const FilesStats files = co_await media->readSyncFileStats();
    if (!self || (timer && timer->isStopped()))
        co_return false;
    const DatasStats datas = co_await store->readDatasStats();
    if (!self || (timer && timer->isStopped()))
        co_return false;
    // Kept as shown until a read begun after the page's own changes were written answers.
    if (!self->m_files || (!fileWritePending && fileChanges == self->m_fileChanges))
        self->m_files = files;
    // The data figures are stored even when the file figures are dropped, since ignoring a file
    // does not touch them.
    self->m_datas = datas;
    // Trails m_figureReads by the readings still under way or abandoned.
    ++self->m_figureAnswers;
    co_return true;
}

// Stops the previous loop before anything else, so at most one loop stays active, and starts none
// while a retry runs or before the first figures are in.
void SheetStateForm::startTimer()
{
    m_timer.stop();
    if (m_retrying || !m_loaded)
        return;
    // A fresh flag is needed because the old loop may still be asleep on the stopped one and must
    // find it stopped when it wakes.
    m_timer = StopFlag();
    spawn(runTimer(QPointer<SheetStateForm>(this), m_timer));
}

// Waits one period, reads, redraws and repeats. The next wait begins only after the reading has
// ended, so a slow reading never overlaps the next one of the same loop.
QCoro::Task<> SheetStateForm::runTimer(QPointer<SheetStateForm> self, StopFlag timer)
{
    const std::chrono::milliseconds period = kRefreshPeriod;
    while (true) {
        const bool due = co_await sleepSteps(timer, 1, period);
        if (!due)
            co_return;
        // The form may have gone or begun a retry during the sleep. The loop then ends for good;
        // the load after a retry starts another.
        if (!self || self->m_retrying) {
            timer.stop();
            co_return;
        }
        // The loop passes its own flag rather than the form's current one, so a reading begun by a
        // replaced loop is still discarded.
        const std::optional<StopFlag> running = timer;
        const bool read = co_await readFigures(self, running);
        // A reading that gave nothing leaves the last drawing in place, and the loop tries again
        // after the next period.
        if (read && self)
            self->rebuild();
    }
}

// ---------------------------------------------------------------------------------------------
// Retry and skip

QCoro::Task<> SheetStateForm::retry(QPointer<SheetStateForm> self, bool skip)
{
    if (!self)
        co_return;
    // Stopping the timer first also discards a reading already under way, which would describe the
    // state before the retry.
    self->m_timer.stop();
    self->m_retrying = true;
    self->m_skip = skip;
    self->rebuild();
    const std::shared_ptr<FrontStore> front = self->m_store;
    // The exception is kept aside so that the form leaves its busy state and loads again after a
    // failed retry as well as after a successful one.
    std::exception_ptr failure;
    try {
        co_await front->retry(skip);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_retrying = false;
        self->m_skip = false;
        // Cleared before the redraw so that the busy page stays up until fresh figures arrive,
        // instead of flashing the old ones.
        self->m_loaded = false;
        self->rebuild();
        spawn(load(self));
    }
    // Rethrown last, once the form is usable again, so the failure still reaches whoever runs the
    // task.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SheetStateForm::confirmSkip(QPointer<SheetStateForm> self)
{
    if (!self)
        co_return;
    // The failed change cannot be recovered once dropped: asked first, as every destructive action.
    ConfirmDialog::Config config;
    config.title = tr2(QStringLiteral("Skip this change?"), QStringLiteral("Ignorer cette modification ?"));
    config.text = tr2(QStringLiteral("This change will not be sent and cannot be recovered."),
                      QStringLiteral("Cette modification ne sera pas envoyée et ne pourra pas être récupérée."));
    config.confirmText = tr2(QStringLiteral("Skip this item"), QStringLiteral("Ignorer cet élément"));
    // The refresh loop goes on while the question is open; only retry stops it. The form can also
    // be closed meanwhile, hence the second test of the pointer.
    const bool confirmed = co_await ConfirmDialog::ask(self, std::move(config));
    if (confirmed && self)
        co_await retry(self, true);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void SheetStateForm::buildContent()
{
    // The widgets are built once and later drawings change only their texts, rows and visibility.
    // This keeps the scroll position and the unfolded groups across refreshes.
    auto *area = new QScrollArea(m_pages);
    area->setObjectName(QStringLiteral("stateContent"));
    // Lets the content follow the width of the area, so that the long lines wrap instead of
    // widening the page.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    m_heading = line(content, column, "syncHeading", true);
    m_stateLine = line(content, column, "syncStateLine");

    m_heldBlock = new QWidget(content);
    m_heldBlock->setObjectName(QStringLiteral("heldBlock"));
    auto *held = new QVBoxLayout(m_heldBlock);
    held->setContentsMargins(0, 0, 0, 0);
    held->setSpacing(8);
    m_heldIntro = line(m_heldBlock, held, "heldIntro");
    m_heldMessage = line(m_heldBlock, held, "heldMessage");
    setTextStyle(m_heldMessage, LabelStyle{material::red});
    m_heldRecordIntro = line(m_heldBlock, held, "heldRecordIntro");
    m_heldTable = new QTableWidget(m_heldBlock);
    m_heldTable->setObjectName(QStringLiteral("heldRecordTable"));
    m_heldTable->setColumnCount(2);
    m_heldTable->horizontalHeader()->hide();
    m_heldTable->horizontalHeader()->setStretchLastSection(true);
    m_heldTable->verticalHeader()->hide();
    m_heldTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_heldTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_heldTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_heldTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    held->addWidget(m_heldTable);
    auto *buttons = new QHBoxLayout();
    m_skipButton = filledButton(m_heldBlock, "skipButton", Look::WideRedFilledButton);
    m_retryButton = filledButton(m_heldBlock, "retryButton", Look::WidePrimaryFilledButton);
    buttons->addStretch(1);
    buttons->addWidget(m_skipButton);
    buttons->addStretch(1);
    buttons->addWidget(m_retryButton);
    buttons->addStretch(1);
    held->addLayout(buttons);
    // The handlers are plain lambdas that pass the pointer by value into the coroutine. A lambda
    // that was itself a coroutine would go on using its captures after a wait, when the connection
    // holding them may be gone.
    const QPointer<SheetStateForm> self(this);
    connect(m_retryButton, &QPushButton::clicked, this, [self] { spawn(retry(self, false)); });
    connect(m_skipButton, &QPushButton::clicked, this, [self] { spawn(confirmSkip(self)); });
    column->addWidget(m_heldBlock);

    m_dataBlock = new QWidget(content);
    m_dataBlock->setObjectName(QStringLiteral("dataBlock"));
    auto *data = new QVBoxLayout(m_dataBlock);
    data->setContentsMargins(0, 8, 0, 0);
    m_dataHeading = line(m_dataBlock, data, "dataHeading", true);
    m_pendingLine = line(m_dataBlock, data, "pendingUpdatesLine");
    m_nextSyncLine = line(m_dataBlock, data, "nextSyncLine");
    m_lastSyncLine = line(m_dataBlock, data, "lastSyncLine");
    column->addWidget(m_dataBlock);

    m_mediaBlock = new QWidget(content);
    m_mediaBlock->setObjectName(QStringLiteral("mediaBlock"));
    auto *media = new QVBoxLayout(m_mediaBlock);
    media->setContentsMargins(0, 8, 0, 0);
    m_filesHeading = line(m_mediaBlock, media, "filesHeading", true);
    m_downloadedLine = line(m_mediaBlock, media, "downloadedLine");
    m_nextMediaLine = line(m_mediaBlock, media, "nextMediaSyncLine");
    m_lastMediaLine = line(m_mediaBlock, media, "lastMediaSyncLine");
    // Both groups are the same widget; a file moves between them when its ignored mark changes,
    // and each keeps its own folding.
    m_errorGroup = new FoldedFilesGroup("errorFilesGroup", "errorFilesHeader", line_icons::error, material::orange,
                                        "addToIgnoredButton", m_mediaBlock);
    media->addWidget(m_errorGroup);
    m_ignoredGroup = new FoldedFilesGroup("ignoredFilesGroup", "ignoredFilesHeader", line_icons::info, topTextColor,
                                          "removeFromIgnoredButton", m_mediaBlock);
    media->addWidget(m_ignoredGroup);
    column->addWidget(m_mediaBlock);
    column->addStretch(1);

    area->setWidget(content);
    m_pages->addWidget(area);
}

// Redraws everything from the figures in memory without reading any, so it can follow each change
// of state. The content page is reached only with m_loaded set, which the drawing methods rely on
// when they use the stored figures.
void SheetStateForm::rebuild()
{
    if (m_retrying || !m_loaded) {
        m_pages->setCurrentIndex(0);
        return;
    }
    m_pages->setCurrentIndex(1);
    const QString id = m_store ? m_store->spreadsheetId() : QString();
    const std::optional<SpreadsheetStore> record = FirstRouteState::getSpreadsheetStore(id);
    m_heading->setText(tr2(QStringLiteral("Synchronization of spreadsheet "), QStringLiteral("Synchronisation du tableur "))
                       + QLatin1Char('"') + (record ? record->spreadSheetName : QString()) + QLatin1Char('"'));

    // No current shell counts as offline.
    const FirstRouteState *shell = FirstRouteState::current();
    // The cases below are tried in order: offline, then sign-in required, then running. A store in
    // error while offline therefore shows the offline line with the figures, not the error block.
    const bool held = m_store->getState()->hasError;
    QString state;
    if (!shell || !shell->onlineMode)
        state = tr2(QStringLiteral("The synchronization engine is in offline mode."),
                    QStringLiteral("Le moteur de synchronisation est en mode hors ligne."));
    else if (shell->signinRequired)
        state = tr2(QStringLiteral("Please reconnect to access resources (settings page)"),
                    QStringLiteral("Veuillez vous reconnecter pour accéder aux ressources (page de paramètres)"));
    else if (!held)
        state = tr2(QStringLiteral("The synchronization engine is in running state."),
                    QStringLiteral("Le moteur de synchronisation est en cours d'exécution."));
    // An empty text stands for the one case left, a store in error while online and signed in. A
    // new state added above must set a text, or it would be drawn as an error.
    const bool showHeld = state.isEmpty();
    m_stateLine->setVisible(!showHeld);
    m_stateLine->setText(state);
    m_heldBlock->setVisible(showHeld);
    m_dataBlock->setVisible(!showHeld);
    m_mediaBlock->setVisible(!showHeld);
    if (showHeld)
        drawHeldBlock();
    else {
        drawDataBlock();
        drawMediaBlock();
    }
}

void SheetStateForm::drawHeldBlock()
{
    // The local pointer keeps the state alive while the reference to its failed update is in use
    // below.
    const std::shared_ptr<StoreState> state = m_store->getState();
    m_heldIntro->setText(tr2(QStringLiteral("The synchronization engine is in pending state due to the following error:"),
                             QStringLiteral("Le moteur de synchronisation est en état d'attente en raison de l'erreur "
                                            "suivante :")));
    m_heldMessage->setText(state->message.value_or(QString()));
    const std::optional<FileUpdate> &record = state->failedUpdate;
    m_heldRecordIntro->setVisible(record.has_value());
    m_heldTable->setVisible(record.has_value());
    // Skipping drops one particular change, so it is offered only when the error names a record;
    // retrying is offered either way.
    m_skipButton->setVisible(record.has_value());
    m_skipButton->setText(tr2(QStringLiteral("Skip this item"), QStringLiteral("Ignorer cet élément")));
    m_retryButton->setText(tr2(QStringLiteral("Retry"), QStringLiteral("Réessayer")));
    // Rows of an earlier record may stay in the table, but the table has just been hidden.
    if (!record)
        return;
    m_heldRecordIntro->setText(tr2(QStringLiteral("The error is associated with the following record:"),
                                   QStringLiteral("L'erreur est associée à l'enregistrement suivant :")));
    QList<std::pair<QString, QString>> rows{
        {tr2(QStringLiteral("SHEETNAME"), QStringLiteral("NOM DE LA FEUILLE")), record->sheetName},
        {tr2(QStringLiteral("OPERATION"), QStringLiteral("OPÉRATION")), record->action}};
    // Columns without a value are left out. A record with five columns, two of them empty, gives
    // five rows: sheet name, operation and three values.
    for (const auto &[column, value] : record->datas) {
        if (!value.isEmpty())
            rows.append({column, value});
    }
    // Setting the count first removes surplus rows of a longer record shown before. setItem then
    // takes ownership of the new items and deletes those they replace.
    m_heldTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        m_heldTable->setItem(i, 0, new QTableWidgetItem(rows[i].first));
        m_heldTable->setItem(i, 1, new QTableWidgetItem(rows[i].second));
    }
    m_heldTable->resizeColumnsToContents();
}

// Fills the "next" and "last" lines for both data and media. Offline hides both. Online, a running
// round shows as in process and 12 seconds to go gives "Next synchronization in 12 seconds."; -1
// while idle hides the line.
void SheetStateForm::drawPassLines(QLabel *next, QLabel *last, bool running, int secondsToNext,
                                   const std::optional<DateTime> &lastRound)
{
    const FirstRouteState *shell = FirstRouteState::current();
    const bool online = shell && shell->onlineMode;
    next->setVisible(online && (running || secondsToNext != -1));
    if (running)
        next->setText(tr2(QStringLiteral("Synchronization in process ..."), QStringLiteral("Synchronisation en cours ...")));
    else
        next->setText(tr2(QStringLiteral("Next synchronization in %1 seconds."),
                          QStringLiteral("Prochaine synchronisation dans %1 secondes."))
                          .arg(secondsToNext));
    last->setVisible(online && lastRound.has_value());
    if (lastRound) {
        // Whole seconds, cut off and not rounded: 12,900,000 microseconds give 12. The value is
        // worked out at each drawing, so it grows with every refresh even when no new round has
        // taken place.
        const qint64 elapsed = now().differenceInMicroseconds(*lastRound) / 1000000;
        last->setText(tr2(QStringLiteral("Last synchronization : %1 seconds ago."),
                          QStringLiteral("Dernière synchronisation : il y a %1 secondes."))
                          .arg(elapsed));
    }
}

void SheetStateForm::drawDataBlock()
{
    m_dataHeading->setText(tr2(QStringLiteral("Datas"), QStringLiteral("Données")));
    // Relies on a completed reading, as rebuild comes here only after one.
    const DatasStats &datas = *m_datas;
    m_pendingLine->setText(QString::number(datas.pendingUpdates)
                           + tr2(QStringLiteral(" updates to upload."), QStringLiteral(" mises à jour à télécharger.")));
    drawPassLines(m_nextSyncLine, m_lastSyncLine, datas.running, datas.secondsToNext, datas.lastRound);
}

void SheetStateForm::drawMediaBlock()
{
    m_filesHeading->setText(tr2(QStringLiteral("Files"), QStringLiteral("Fichiers")));
    const FilesStats &files = *m_files;
    // The sizes are added up before formatting, so rounding happens once: three files of 512 bytes
    // give 1536, shown as "3 files are downloaded ( 2KB ).".
    qint64 total = 0;
    for (const FileInfo &file : files.syncFiles)
        total += file.size;
    m_downloadedLine->setText(QString::number(files.syncFiles.size())
                              + tr2(QStringLiteral(" files are downloaded "), QStringLiteral(" fichiers sont téléchargés "))
                              + sizeText(total) + QLatin1Char('.'));
    drawPassLines(m_nextMediaLine, m_lastMediaLine, files.running, files.secondsToNext, files.lastRound);

    QList<FoldedFilesGroup::Entry> inError;
    QList<FoldedFilesGroup::Entry> ignored;
    for (const auto &[name, infos] : files.infos.files) {
        // A file with neither a status code nor a message has no problem to report and appears in
        // neither group, even if it is marked as ignored.
        if (!infos.httpCode && !infos.errorMessage)
            continue;
        (infos.ignored ? ignored : inError).append({name, infos.errorMessage});
    }
    const QPointer<SheetStateForm> self(this);
    // Titles carry the current counts, and the callbacks differ only in the mark they set, so
    // pressing a button moves the file to the other group.
    m_errorGroup->setEntries(inError,
                             tr2(QStringLiteral("%1 files in error"), QStringLiteral("%1 fichiers en erreur")).arg(inError.size()),
                             tr2(QStringLiteral("Add to ignored files"), QStringLiteral("Ajouter aux fichiers ignorés")),
                             [self](const QString &name) { spawn(setIgnored(self, name, true)); });
    m_ignoredGroup->setEntries(ignored,
                               tr2(QStringLiteral("%1 files ignored"), QStringLiteral("%1 fichiers ignorés")).arg(ignored.size()),
                               tr2(QStringLiteral("Remove from ignored files"), QStringLiteral("Retirer des fichiers ignorés")),
                               [self](const QString &name) { spawn(setIgnored(self, name, false)); });
}

// Sets or clears the ignored mark of one file, first in the figures on screen and then in the
// media store. The name is taken by value because it must outlive the click that supplied it.
QCoro::Task<> SheetStateForm::setIgnored(QPointer<SheetStateForm> self, QString fileName, bool ignored)
{
    if (!self || !self->m_files)
        co_return;
    const std::shared_ptr<BinaryAsyncStore> media = self->m_store->getBinaryAsyncStore();
    // The figures may have been replaced since the button was drawn, so the file can be missing;
    // nothing is changed then.
    const auto it = self->m_files->infos.files.find(fileName);
    if (!media || it == self->m_files->infos.files.end())
        co_return;
    // A separate copy, because the figures can be replaced during the wait while the write still
    // needs these values.
    FileSyncInfos infos = it->second;
    infos.ignored = ignored;
    // Shown at once; the next reading of the figures confirms it.
    self->m_files->infos.files.insert_or_assign(fileName, infos);
    // Raised before any wait. The change counter rules out readings already under way, the pending
    // count those begun before the write ends. The latter is a number and not a flag because
    // several files can be written at once.
    ++self->m_fileChanges;
    ++self->m_fileWritesPending;
    self->rebuild();
    const QPointer<SheetStateForm> form = self;
    // Lowers the count however the coroutine ends, even when the write throws. Otherwise it would
    // stay above zero and later file readings would be refused.
    const auto written = qScopeGuard([form] {
        if (form)
            --form->m_fileWritesPending;
    });
    co_await media->updateFileState(fileName, infos);
}

} // namespace tabulon
