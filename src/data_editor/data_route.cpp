#include "data_editor/data_route.h"

#include "data_editor/viewer/cells/cell_openers.h"
#include "data_editor/data_route_structure.h"
#include "data_editor/edit_sheet_action.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/viewer/sheet.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "store/async/store_state.h"
#include "store/front/datas_row.h"
#include "store/front/front_store.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"
#include "store/live_manager.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme_styles.h"
#include "utils/user_message_exception.h"
#include "widgets/home_state.h"
#include "store/front/metadata_utils.h"
#include "widgets/page_factories.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

using namespace std::chrono_literals;

namespace {

constexpr const char *kUndoIcon = "<path d='M9 14L4 9l5-5'/><path d='M4 9h10.5a5.5 5.5 0 0 1 0 11H11'/>";
constexpr const char *kRedoIcon = "<path d='M15 14l5-5-5-5'/><path d='M20 9H9.5a5.5 5.5 0 0 0 0 11H13'/>";

constexpr auto kMovedDuration = 2s;

// The page's side of LiveManager: held weakly by the manager, owned by the page.
class LiveKey : public LiveDataPage {
public:
    explicit LiveKey(DataRoute *page) : m_page(page) {}

    bool isShown() const override { return !m_page.isNull(); }
    QCoro::Task<> updateSpreadsheet() override { return refresh(m_page); }

private:
    static QCoro::Task<> refresh(QPointer<DataRoute> page)
    {
        if (page)
            co_await page->updateSpreadsheet();
    }

    QPointer<DataRoute> m_page;
};

// Rows laid between two looks at the clock, and the time after which the loop is given back.
constexpr int kRowsBetweenClockReads = 256;
constexpr std::chrono::milliseconds kYieldAfter{10};

// The grid model of one listed sheet: every value goes to the column that its name has among the
// sheet's stored columns, then its virtual columns; the marks come after the cells (setCell
// refuses read-only cells). A sheet of 100,000 rows takes the window's thread a tenth of a second:
// the loop turns between slices of rows. The list is the caller's, held across the waits.
QCoro::Task<std::shared_ptr<Sheet>> sheetOf(QString name, QString label, const ListDatas &list)
{
    auto sheet = std::make_shared<Sheet>(name, name, label, int(list.lines.size()) + DataRoute::kSpareRows);
    QStringList names;
    names.reserve(int(list.columns.size() + list.virtualColumns.size()));
    for (const auto &[column, descriptor] : list.columns)
        names.append(column);
    for (const auto &[column, descriptor] : list.virtualColumns)
        names.append(column);

    sheet->rowKeys.reserve(list.lines.size());
    // The lines of one list share one registry: the model reads their cells as they are.
    if (!list.lines.isEmpty())
        sheet->shareColumns(list.lines.front().values.keys(), names);
    QHash<QString, int> positions;
    for (int position = 0; position < names.size(); ++position)
        positions.insert(names[position], position);
    QElapsedTimer sinceYield;
    sinceYield.start();
    const qint64 yieldAfter = TimeFactor::scale(kYieldAfter).count();
    int row = 0;
    for (const FilteredLine &line : list.lines) {
        if (row > 0 && row % kRowsBetweenClockReads == 0 && sinceYield.elapsed() >= yieldAfter) {
            co_await delay(0ms);
            sinceYield.restart();
        }
        std::vector<std::pair<int, QString>> labels;
        for (const auto &[column, label] : line.referenceLabels) {
            const auto position = positions.constFind(column);
            if (!label.isEmpty() && position != positions.cend() && line.values.value(column))
                labels.emplace_back(*position, label);
        }
        if (sheet->shareRow(row, line.values, std::move(labels))) {
            sheet->rowKeys.append(line.primaryKey);
            ++row;
            continue;
        }
        for (int position = 0; position < names.size(); ++position) {
            const QString &column = names[position];
            const auto value = line.values.value(column);
            if (!value)
                continue;
            const auto label = line.referenceLabels.find(column);
            sheet->setCell(row, position, *value, label == line.referenceLabels.end() ? QString() : label->second);
        }
        sheet->rowKeys.append(line.primaryKey);
        ++row;
    }

    int position = 0;
    for (const auto &[column, descriptor] : list.columns) {
        DataRoute::setColumnConfiguration(descriptor, *sheet, position);
        // A typed number or date starts from the column's own settings.
        if (descriptor.type == column_type::number() || descriptor.type == column_type::date())
            sheet->setColumnEmptyValue(position, UIValue::fromRawValue(QString(), &descriptor));
        ++position;
    }
    for (const auto &[column, descriptor] : list.virtualColumns)
        DataRoute::setColumnConfiguration(descriptor, *sheet, position++);
    co_return sheet;
}

// The column configuration of the type, its marks aside; false for a type the grid does not know.
bool configureType(const AbstractColumnDescriptor &column, Sheet &sheet, int position)
{
    const QString &type = column.type;
    if (type == column_type::picture()) {
        sheet.setColumnAsImage(position);
    } else if (type == column_type::document()) {
        sheet.setColumnAsDocument(position);
    } else if (type == column_type::date()) {
        sheet.setColumnAsDate(position);
    } else if (type == column_type::number()) {
        sheet.setColumnAsNumber(position);
    } else if (type == column_type::string()) {
        sheet.setColumnAsText(position);
    } else if (type == column_type::reference()) {
        OrderedMap<QString, QVariant> parameters;
        parameters.insert({ColumnConfig::columnReference(), column.reference});
        parameters.insert({ColumnConfig::columnCode(), column.name});
        sheet.setColumnAsReference(position, std::move(parameters));
    } else if (type == column_type::paragraph()) {
        const auto *paragraph = std::get_if<ParagraphDescriptor>(&column.typeSpecific);
        OrderedMap<QString, QVariant> parameters;
        parameters.insert({ColumnConfig::linesCount(),
                           paragraph ? paragraph->linesCount : ParagraphDescriptor::defaultLinesCount});
        sheet.setColumnAsParagraph(position, std::move(parameters));
    } else {
        return false;
    }
    return true;
}

void configure(const AbstractColumnDescriptor &column, bool readOnly, bool isVirtual, bool isPrimaryKey, Sheet &sheet,
               int position)
{
    if (readOnly)
        sheet.setColumnReadonly(position);
    const bool stored = configureType(column, sheet, position);
    sheet.setColumnName(position, column.label);
    if (column.width)
        sheet.setColumnWidth(position, *column.width);
    // The marks and the name go on the stored configuration; a type the grid does not know has
    // none to mark.
    if (stored) {
        ColumnConfig config = sheet.getColumnConfig(position);
        config.isVirtual = isVirtual;
        config.isPrimaryKey = isPrimaryKey;
        config.name = column.name;
        sheet.setColumnConfig(position, std::move(config));
    }
}

// The stored column that the grid model's column names, wherever it stands in the structure now:
// a column moved, added or deleted since the model was built must not take another's value.
// StoreColumnException when the structure no longer has it (or it is not a stored column).
// The stored column of that name; `shownName` names it in the failure.
const PersistentColumnDescriptor &storedColumnOf(const QString &sheetName, const QString &name, const QString &shownName,
                                                 const PersistentColumns &columns)
{
    const auto found = name.isEmpty() ? columns.end() : columns.find(name);
    if (found == columns.end())
        throw StoreColumnException(sheetName, shownName);
    return found->second;
}

// A number in [0, 100) with a point and at most three decimals.
QString sampleNumber(QRandomGenerator &random)
{
    QString text = QString::number(random.bounded(100.0), 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

QPointer<DataRoute> DataRoute::s_dataRouteKey;

DataRoute::DataRoute(std::shared_ptr<FrontStore> frontStore, QWidget *parent)
    : Page(tr2("Data management", "Gestion des données"), parent)
    , m_frontStore(std::move(frontStore))
    , m_liveKey(std::make_shared<LiveKey>(this))
{
    setObjectName(QStringLiteral("dataRoute"));

    m_busyNotice = new QLabel(tr2("updating...", "mise à jour..."), appBar());
    m_busyNotice->setObjectName(QStringLiteral("busyNotice"));
    m_busyNotice->setAlignment(Qt::AlignCenter);
    m_busyNotice->setContentsMargins(12, 0, 12, 0);
    m_busyNotice->setVisible(false);
    actions()->addWidget(m_busyNotice);

    const auto button = [this](const char *name, const char *icon, const QString &tip) {
        auto *tool = new QToolButton(appBar());
        tool->setObjectName(QLatin1String(name));
        tool->setAutoRaise(true);
        tool->setToolTip(tip);
        tool->setIcon(QIcon(lineIcon(icon, palette().color(QPalette::ButtonText), 24)));
        tool->setIconSize(QSize(24, 24));
        actions()->addWidget(tool);
        return tool;
    };
    m_undoButton = button("undoButton", kUndoIcon, tr2("Undo", "Annuler"));
    m_redoButton = button("redoButton", kRedoIcon, tr2("Redo", "Rétablir"));
    connect(m_undoButton, &QToolButton::clicked, this, [this] { spawn(undo()); });
    connect(m_redoButton, &QToolButton::clicked, this, [this] { spawn(redo()); });
    connect(this, &DataRoute::undoRedoCounterChanged, this, &DataRoute::readUndoRedo);
    // The keys of the buttons, as in any desktop editor; a field with the keyboard keeps them for
    // its own text.
    const auto shortcut = [this](QKeySequence keys, QToolButton *button) {
        auto *key = new QShortcut(keys, this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), m_undoButton);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), m_redoButton);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), m_redoButton);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Why the page cannot write, said before anything is typed.
    m_writeBlockedBanner = new QLabel(body);
    m_writeBlockedBanner->setObjectName(QStringLiteral("writeBlockedBanner"));
    m_writeBlockedBanner->setWordWrap(true);
    m_writeBlockedBanner->setTextFormat(Qt::PlainText);
    m_writeBlockedBanner->setContentsMargins(16, 10, 16, 10);
    setLook(m_writeBlockedBanner, Look::NoticeBar);
    setTextStyle(m_writeBlockedBanner, labelStyles::noticeText, 14);
    m_writeBlockedBanner->hide();
    column->addWidget(m_writeBlockedBanner);
    m_stack = new QStackedWidget(body);
    m_stack->setObjectName(QStringLiteral("dataRouteBody"));
    // Nothing shows until the first load completes.
    m_stack->addWidget(new QWidget);
    column->addWidget(m_stack, 1);
    setBody(body);
    // The connection and the sign-in come and go: the banner and the cells follow them.
    if (HomeState *home = HomeState::live())
        connect(home, &HomeState::stateChanged, this, &DataRoute::updateWriteState);

    s_dataRouteKey = this;
    LiveManager::instance().setKey(m_liveKey);
    m_frontStore->clearUndoList();
    readUndoRedo();
}

void DataRoute::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // Back from the synchronization page, say, where the store's error may have been mended.
    updateWriteState();
    // The first load starts once the page is in its window, where its messages show.
    if (!m_firstLoadStarted) {
        m_firstLoadStarted = true;
        spawn(firstLoad());
    }
}

DataRoute::~DataRoute()
{
    // A page opened since keeps its own key.
    const std::shared_ptr<LiveDataPage> registered = LiveManager::instance().key();
    if (!registered || registered == m_liveKey)
        LiveManager::instance().reset();
}

void DataRoute::registerPageFactory()
{
    PageFactories::setDataPage([](std::shared_ptr<FrontStore> store) -> Page * { return new DataRoute(std::move(store)); });
}

void DataRoute::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_busyNotice->setVisible(busy);
    Q_EMIT busyChanged(busy);
}

// ---------------------------------------------------------------------------------------------
// Loading

QCoro::Task<SpreadsheetViewerDatas> DataRoute::preparePage()
{
    const QPointer<DataRoute> self(this);
    const std::shared_ptr<FrontStore> store = m_frontStore;
    const std::function<QCoro::Task<>(int, QString)> hook = afterReadForTesting;
    SpreadsheetViewerDatas datas;
    datas.load = ++m_lastLoad;
    datas.metadatas = co_await store->getMetadatas();
    try {
        // One sheet after the other: a failing sheet leaves those read before it. Each list is
        // dropped once its model is made, so that one sheet's lines at most are held beside the
        // models.
        for (const auto &[name, descriptor] : datas.metadatas.sheets) {
            std::shared_ptr<Sheet> sheet;
            {
                // The model reads the cached cells without keeping a display in them: the lines
                // need no copies of them.
                front_parts::ListRequest request;
                request.sheetName = name;
                request.index = -1;
                request.sharesCells = true;
                const ListDatas list = co_await store->loadList(std::move(request));
                if (hook)
                    co_await hook(datas.load, name);
                sheet = co_await sheetOf(name, descriptor.label, list);
            }
            datas.sheets.append(std::move(sheet));
        }
    } catch (...) {
        datas.failure = std::current_exception();
        Logger::error(datas.failure);
    }
    co_return datas;
}

void DataRoute::setColumnConfiguration(const PersistentColumnDescriptor &column, Sheet &sheet, int position)
{
    configure(column, column.primaryKey, false, column.primaryKey, sheet, position);
}

void DataRoute::setColumnConfiguration(const VirtualColumnDescriptor &column, Sheet &sheet, int position)
{
    configure(column, true, true, false, sheet, position);
}

QCoro::Task<> DataRoute::firstLoad()
{
    const QPointer<DataRoute> self(this);
    std::optional<SpreadsheetViewerDatas> datas;
    std::exception_ptr failure;
    try {
        datas = co_await preparePage();
    } catch (...) {
        // The structure could not be read: the editor without sheets, and the failure.
        failure = std::current_exception();
        Logger::error(failure);
    }
    if (!self)
        co_return;
    if (!datas) {
        showEditor({});
        displayErrorState(failure);
        co_return;
    }
    showEditor(datas->sheets);
    m_shownLoad = std::max(m_shownLoad, datas->load);
    Q_EMIT sheetsShown(datas->load);
    if (datas->failure)
        displayErrorState(datas->failure);
}

void DataRoute::showEditor(const SheetList &sheets)
{
    SheetTabsEditorCallbacks callbacks;
    callbacks.onCellChanged = [this](SheetList all, std::shared_ptr<Sheet> sheet, int row, int column, QString text,
                                     std::optional<CustomFileState> file, GridCompletion done) {
        return onCellChanged(std::move(all), std::move(sheet), row, column, std::move(text), std::move(file),
                             std::move(done));
    };
    callbacks.onRowRemoved = [this](SheetList all, std::shared_ptr<Sheet> sheet, HeaderTarget row,
                                    GridCompletion done) {
        return onRowRemoved(std::move(all), std::move(sheet), std::move(row), std::move(done));
    };
    callbacks.onLoadSampleData = [this](std::shared_ptr<Sheet> sheet) { return onLoadSampleData(std::move(sheet)); };
    callbacks.onClearSheet = [this](std::shared_ptr<Sheet> sheet) { return onClearSheet(std::move(sheet)); };
    DataRouteStructure::install(this, callbacks);
    callbacks.onEditSheet = [this](std::shared_ptr<Sheet> sheet) {
        return EditSheetAction::onEditSheet(this, std::move(sheet));
    };
    callbacks.onColumnWidthChanged = [this](std::shared_ptr<Sheet> sheet, int column, double width) {
        return onColumnWidthChanged(std::move(sheet), column, width);
    };
    m_editor = new SheetTabsEditor(sheets, std::move(callbacks), m_frontStore.get(), kColumnCount);
    m_editor->setObjectName(QStringLiteral("sheetTabsEditor"));
    m_editor->setCellOpenerFactory(CellOpeners::factory(m_frontStore));
    m_editor->setReadOnly(m_writeBlocked);
    m_stack->addWidget(m_editor);
    m_stack->setCurrentWidget(m_editor);
    // The keyboard goes to the sheet shown, never to the application bar's buttons: the page's
    // focus is the editor's, which is its current grid's.
    setFocusProxy(m_editor);
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
}

bool DataRoute::handOver(const SpreadsheetViewerDatas &datas, int index)
{
    // An older load that ends late would bring back what a newer one replaced.
    if (datas.load < m_shownLoad)
        return false;
    m_shownLoad = datas.load;
    getEditorState().updateSheets(datas.sheets, index);
    Q_EMIT sheetsShown(datas.load);
    return true;
}

QCoro::Task<> DataRoute::updateSpreadsheet()
{
    const QPointer<DataRoute> self(this);
    Logger::debug(QStringLiteral("update sheets"));
    if (displayErrorState())
        co_return;
    const SpreadsheetViewerDatas datas = co_await preparePage();
    if (!self)
        co_return;
    handOver(datas, -1);
    if (datas.failure)
        displayErrorState(datas.failure);
}

QCoro::Task<> DataRoute::refreshGridStateAsync(int index)
{
    const QPointer<DataRoute> self(this);
    const SpreadsheetViewerDatas datas = co_await preparePage();
    if (!self)
        co_return;
    if (datas.load >= m_shownLoad) {
        m_shownLoad = datas.load;
        refreshGridState(datas.sheets, index);
        Q_EMIT sheetsShown(datas.load);
    }
    if (datas.failure)
        displayErrorState(datas.failure);
}

void DataRoute::refreshGridState(SheetList sheets, int index)
{
    getEditorState().updateSheets(std::move(sheets), index);
    _refreshUndoRedoIcons();
}

void DataRoute::_refreshUndoRedoIcons()
{
    ++m_undoRedoCounter;
    Q_EMIT undoRedoCounterChanged(m_undoRedoCounter);
}

void DataRoute::readUndoRedo()
{
    m_undoButton->setEnabled(m_frontStore->canUndo());
    m_redoButton->setEnabled(m_frontStore->canRedo());
}

SheetTabsEditor &DataRoute::getEditorState() const
{
    if (!m_editor)
        throw std::runtime_error("Editor state not available");
    return *m_editor;
}

// ---------------------------------------------------------------------------------------------
// Error state

std::optional<QString> DataRoute::errorStateMessage() const
{
    std::optional<QString> message;
    const HomeState *home = HomeState::live();
    if (!home || !home->isOnline())
        message = tr2("The synchronization engine is in offline mode.", "Le moteur de synchronisation est en mode hors ligne.");
    if (home && home->isSigninRequired())
        message = tr2("Please reconnect to access resources (settings page)",
                    "Veuillez vous reconnecter pour accéder aux ressources (page de paramètres)");
    if (m_frontStore->getState()->hasError)
        message = tr2("The synchronization engine is in pending state. Go to the synchronization page.",
                    "Le moteur de synchronisation est en état d'attente. Allez sur la page de synchronisation.");
    return message;
}

bool DataRoute::displayErrorState(std::exception_ptr error)
{
    updateWriteState();
    if (m_writeBlocked) {
        // Refused before anything changed: the banner tells why; what was asked for is dropped
        // where it was asked, and nothing typed is lost with the page.
        if (error)
            UserError::getAndLogErrorMsg(error);
        return true;
    }
    if (error) {
        SnackBar::showError(this, UserError::getAndLogErrorMsg(error));
        m_failureShownAfter = m_updatesStarted;
    }
    return false;
}

void DataRoute::updateWriteState()
{
    const std::optional<QString> message = errorStateMessage();
    if (message == m_writeBlocked)
        return;
    m_writeBlocked = message;
    m_writeBlockedBanner->setText(message.value_or(QString()));
    m_writeBlockedBanner->setVisible(message.has_value());
    if (m_editor)
        m_editor->setReadOnly(message);
    Q_EMIT writeBlockedChanged(message.has_value());
    // Writable again: what others changed meanwhile shows before the user edits it.
    if (!message && m_editor)
        spawn(updateSpreadsheet());
}

// ---------------------------------------------------------------------------------------------
// The runner

QCoro::Task<UpdateOutcome> DataRoute::executeUpdate(Update update, bool dataOnly)
{
    const QPointer<DataRoute> self(this);
    // Cleared however the runner ends; the first runner that ends clears it.
    const std::shared_ptr<void> clearBusy(nullptr, [self](void *) {
        if (self)
            self->setBusy(false);
    });
    if (displayErrorState())
        co_return UpdateOutcome{};
    const quint64 started = ++m_updatesStarted;
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        result = co_await update();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return failure ? UpdateOutcome{} : UpdateOutcome{true, result};
    if (failure) {
        bool errorState = false;
        std::exception_ptr unshown;
        try {
            errorState = displayErrorState(failure);
        } catch (...) {
            unshown = std::current_exception();
        }
        if (unshown) {
            if (!dataOnly)
                co_await refreshGridStateAsync();
            std::rethrow_exception(unshown);
        }
        if (errorState)
            co_return UpdateOutcome{};
        // A refused cell value must not stay on screen as if stored: the grid shows the store's.
        co_await refreshGridStateAsync();
        co_return UpdateOutcome{};
    }
    // Accepted: a failure shown before this change began no longer holds.
    if (started > m_failureShownAfter)
        SnackBar::dismissFailureOf(this);
    if (!dataOnly)
        co_await refreshGridStateAsync();
    co_return UpdateOutcome{true, result};
}

// ---------------------------------------------------------------------------------------------
// Row changes

QCoro::Task<std::optional<QString>> DataRoute::onCellChanged(SheetList, std::shared_ptr<Sheet> sheet, int row,
                                                             int column, QString text,
                                                             std::optional<CustomFileState> file, GridCompletion done)
{
    setBusy(true);
    Update update = [this, sheet, row, column, text, file, done] {
        return changeCell(sheet, row, column, text, file, done);
    };
    const UpdateOutcome outcome = co_await executeUpdate(std::move(update), true);
    // Refused or failed, and said so: the grid must not show the value as stored.
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
    co_return outcome.result;
}

QCoro::Task<std::optional<QString>> DataRoute::changeCell(std::shared_ptr<Sheet> sheet, int row, int column,
                                                          QString text, std::optional<CustomFileState> file,
                                                          GridCompletion done)
{
    const QPointer<DataRoute> self(this);
    const std::shared_ptr<FrontStore> store = m_frontStore;
    const QString sheetName = sheet->name;
    // The rows the grid shows, by key: the store's cached rows may have moved since. The record
    // and the column are read before any wait: the grid resolved the row and the column in this
    // model as it stood at the commit.
    const int rowCount = int(sheet->rowKeys.size());
    const std::optional<QString> rowKey = row < rowCount ? std::optional<QString>(sheet->rowKeys.at(row)) : std::nullopt;
    const QString columnName = sheet->getColumnConfig(column).name;
    const QString shownColumnName = sheet->getColumnName(column);
    // Only the stored columns are kept: holding the cached rows across the write would make the
    // store copy every row of the sheet to spare them.
    PersistentColumns columns;
    {
        const std::shared_ptr<SheetDatas> cached = co_await store->getDatas(sheetName);
        columns = cached->columns();
    }
    const PersistentColumnDescriptor descriptor = storedColumnOf(sheetName, columnName, shownColumnName, columns);
    // The file goes with the column's place among the stored columns as they stand now.
    const auto columnPlace = columns.find(descriptor.name);
    const QString fileKey = CustomFileState::keyOf(int(std::distance(columns.begin(), columnPlace)));

    std::optional<QString> result;
    int rowPosition = row;
    if (rowKey) {
        const QString key = *rowKey;
        LoadFormOptions options;
        options.mustExist = true;
        const DatasRow loaded = co_await store->loadForm(sheetName, key, Context(), options);
        RawRow values;
        values.insert_or_assign(loaded.primaryKey, key);
        values.insert_or_assign(descriptor.name, text);
        CustomFileStates files = loaded.files;
        if (file)
            files.insert_or_assign(fileKey, *file);
        co_await store->modifyDatas(sheetName, values, files, true);
        if (file) {
            if (!file->bytes) {
                result = QString();
            } else {
                // The local reference the store gave the file.
                const std::shared_ptr<SheetDatas> after = co_await store->getDatas(sheetName);
                const RowValues *stored = after->getDataByPrimaryKey(key);
                const auto reference = stored ? stored->text(descriptor.name) : nullptr;
                result = reference ? *reference : text;
            }
        }
    } else {
        if (row > rowCount && text.isEmpty() && !file)
            co_return QString();
        RawRow values;
        for (const auto &[name, stored] : columns)
            values.insert_or_assign(name, QString());
        values.insert_or_assign(descriptor.name, text);
        CustomFileStates files;
        if (file) {
            files.insert_or_assign(fileKey, *file);
            result = QStringLiteral("PROCESSING");
        }
        const QString key = co_await store->createDatas(sheetName, values, files, true);
        LoadFormOptions options;
        options.mustExist = true;
        const DatasRow loaded = co_await store->loadForm(sheetName, key, Context(), options);
        if (!self)
            co_return result;
        // Each value under the header of its column, as the model shows the columns.
        for (int position = 0; position < kColumnCount; ++position) {
            const QString name = sheet->getColumnConfig(position).name;
            const auto stored = name.isEmpty() ? loaded.columns.end() : loaded.columns.find(name);
            if (stored == loaded.columns.end())
                continue;
            const auto value = loaded.values.text(name);
            sheet->setCellForced(rowCount, position, UIValue::fromRawValue(value ? *value : QString(), &stored->second));
        }
        // The record takes the first row after the data, whatever row the text was typed in.
        if (sheet->rowKeys.size() > rowCount)
            sheet->rowKeys.insert(rowCount, key);
        else
            sheet->rowKeys.append(key);
        if (row > rowCount) {
            SnackBar::show(this, tr2("This new record has been moved to the end of the list",
                                   "Ce nouvel enregistrement a été déplacé à la fin de la liste"),
                           SnackBar::Kind::neutral, kMovedDuration);
            result = QString();
        }
        rowPosition = rowCount;
    }

    if (!descriptor.reference.isEmpty()) {
        const QString label = co_await store->getReferenceLabel(descriptor.reference, text);
        if (!self)
            co_return result;
        sheet->setCell(rowPosition, column, UIValue(text), label);
    }
    if (!self)
        co_return result;
    if (done)
        done(std::nullopt, std::nullopt);
    _refreshUndoRedoIcons();
    co_return result;
}

QCoro::Task<> DataRoute::onRowRemoved(SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget row, GridCompletion)
{
    Update update = [this, sheetName = sheet->name, row] { return removeRow(sheetName, row); };
    const UpdateOutcome outcome = co_await executeUpdate(std::move(update));
    // The grid must not show a removal that did not happen.
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
}

namespace {

UserMessageException recordGone()
{
    return UserMessageException(
        QStringLiteral("The record you chose was deleted meanwhile: nothing was removed."),
        QStringLiteral("L'enregistrement choisi a été supprimé entre-temps : rien n'a été supprimé."));
}

} // namespace

QCoro::Task<std::optional<QString>> DataRoute::removeRow(QString sheetName, HeaderTarget row)
{
    const QPointer<DataRoute> self(this);
    const std::shared_ptr<FrontStore> store = m_frontStore;
    // The record the menu was opened on, whatever rows moved under it meanwhile; a row past the
    // records has no key.
    if (!row.name)
        throw std::out_of_range("No row at " + std::to_string(row.index));
    const QString key = *row.name;
    bool gone = false;
    try {
        LoadFormOptions options;
        options.mustExist = true;
        co_await store->loadForm(sheetName, key, Context(), options);
        if (self)
            setBusy(true);
        RemoveDataOptions removal;
        removal.syncMode = true;
        co_await store->removeData(sheetName, key, removal);
    } catch (const StoreRecordException &) {
        gone = true;
    }
    if (gone)
        throw recordGone();
    co_return std::nullopt;
}

QList<RawRow> DataRoute::sampleRows(const PersistentColumns &columns, QRandomGenerator &random)
{
    QList<RawRow> rows;
    rows.reserve(kSampleRows);
    for (int i = 0; i < kSampleRows; ++i) {
        RawRow row;
        for (const auto &[name, column] : columns) {
            if (column.primaryKey || column.type == column_type::date() || column.type == column_type::picture()
                || column.type == column_type::document())
                continue;
            if (column.type == column_type::number())
                row.insert_or_assign(name, sampleNumber(random));
            else
                row.insert_or_assign(name, QStringLiteral("sample %1 - %2").arg(i).arg(name));
        }
        rows.append(std::move(row));
    }
    return rows;
}

QCoro::Task<> DataRoute::onLoadSampleData(std::shared_ptr<Sheet> sheet)
{
    Update update = [this, sheet] { return addSampleRows(sheet); };
    const UpdateOutcome outcome = co_await executeUpdate(std::move(update));
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
}

QCoro::Task<std::optional<QString>> DataRoute::addSampleRows(std::shared_ptr<Sheet> sheet)
{
    const QPointer<DataRoute> self(this);
    const std::shared_ptr<FrontStore> store = m_frontStore;
    PersistentColumns columns;
    {
        const std::shared_ptr<SheetDatas> cached = co_await store->getDatas(sheet->name);
        columns = cached->columns();
    }
    if (!self)
        co_return std::nullopt;
    QList<RawRow> rows = sampleRows(columns, m_random);
    setBusy(true);
    co_await store->createBatchDatas(sheet->name, std::move(rows));
    co_return std::nullopt;
}

QCoro::Task<> DataRoute::onClearSheet(std::shared_ptr<Sheet> sheet)
{
    Update update = [this, sheet] { return clearRows(sheet); };
    const UpdateOutcome outcome = co_await executeUpdate(std::move(update));
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
}

QCoro::Task<> DataRoute::onColumnWidthChanged(std::shared_ptr<Sheet> sheet, int column, double width)
{
    // The column by its name, taken now: the structure may change before the save reads it.
    const ColumnConfig *config = sheet->findColumnConfig(column);
    const QString columnName = config ? config->name : QString();
    Update update = [this, sheetName = sheet->name, columnName, width] {
        return saveColumnWidth(sheetName, columnName, width);
    };
    const UpdateOutcome outcome = co_await executeUpdate(std::move(update), true);
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
}

QCoro::Task<std::optional<QString>> DataRoute::saveColumnWidth(QString sheetName, QString columnName, double width)
{
    if (!columnName.isEmpty())
        co_await MetadataUtils::updateColumnWidth(sheetName, columnName, m_frontStore, width);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DataRoute::clearRows(std::shared_ptr<Sheet> sheet)
{
    const std::shared_ptr<FrontStore> store = m_frontStore;
    setBusy(true);
    co_await store->removeDataBatch(sheet->name);
    co_return std::nullopt;
}

QCoro::Task<> DataRoute::undo()
{
    Update update = [this] { return undoOrRedo(false); };
    co_await executeUpdate(std::move(update));
}

QCoro::Task<> DataRoute::redo()
{
    Update update = [this] { return undoOrRedo(true); };
    co_await executeUpdate(std::move(update));
}

QCoro::Task<std::optional<QString>> DataRoute::undoOrRedo(bool redo)
{
    const std::shared_ptr<FrontStore> store = m_frontStore;
    setBusy(true);
    if (redo)
        co_await store->redo();
    else
        co_await store->undo();
    co_return std::nullopt;
}

} // namespace tabulon
