/*
 * Turns a sheet into a PDF and saves it at the path the user picks, while keeping the page's state
 * for whoever draws it. A builder chooses the rows and writes them as HTML, the store renders that
 * text, and the bytes come back to one shared routine that asks for a path, writes the file and
 * reports the result. Loading the relation tree comes first in normal use, because the sort is
 * read from its root; without a root no sort applies. The row count left by the table builder
 * feeds the message about an oversized document, so building must precede rendering. After a
 * suspension the page may be gone, hence the repeated checks before touching it.
 */
#include "data_editor/pdf/generate_sheet_pdf_page_state.h"

#include "data_editor/viewer/sheet.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "store/front/list_datas.h"
#include "utils/async.h"
#include "ui_kit/file_dialogs.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "utils/service_limits.h"
#include "ui_kit/snack_bar.h"
#include "utils/user_message_exception.h"
#include "utils/worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace tabulon {

using namespace std::chrono_literals;

namespace {

constexpr auto kResultDuration = 3s;
// A long table is written in slices, so that the window keeps answering meanwhile: a slice
// ends after a few milliseconds, well under what a user notices even when a loaded machine
// stretches it.
constexpr qint64 kYieldAfterMilliseconds = 8;

// The report's rows are more than one PDF holds: about `fitting` of them do, counted from the
// document's size (rounded down to a round number).
UserMessageException pdfTooManyRowsFailure(qint64 rows, qint64 fitting)
{
    // The step keeps roughly two significant digits, since the estimate is no more precise than
    // that: 3,333 has step 100 and gives 3,300, while 25,480 has step 1,000 and gives 25,000. An
    // estimate of 0 is raised to 1, so the message never says that no row fits.
    const qint64 step = fitting >= 10000 ? 1000 : fitting >= 1000 ? 100 : fitting >= 100 ? 10 : 1;
    fitting = std::max<qint64>(1, fitting / step * step);
    const QLocale english(QLocale::English);
    const QLocale french(QLocale::French);
    return UserMessageException(
        QStringLiteral("This report has %1 rows, more than one PDF can hold: about %2 of them fit. Print fewer rows "
                       "with a condition.")
            .arg(english.toString(rows), english.toString(fitting)),
        QStringLiteral("Ce rapport compte %1 lignes, plus qu'un PDF ne peut en contenir : environ %2 y tiennent. "
                       "Imprimez moins de lignes avec une condition.")
            .arg(french.toString(rows), french.toString(fitting)));
}

// A column without a configuration counts as text, not as a picture.
bool isImage(const Sheet &sheet, int column)
{
    const ColumnConfig *config = sheet.findColumnConfig(column);
    return config && config->type == ColumnType::image;
}

} // namespace

// Empty by default; when set, it is awaited before the analysis starts, which holds the page in
// its analyzing state.
std::function<QCoro::Task<>()> GenerateSheetPdfPageState::beforeAnalysisForTesting;
std::chrono::milliseconds GenerateSheetPdfPageState::progressInterval{400};

// Starts no work. The coroutines below call shared_from_this(), so the object must already be
// owned by a shared_ptr when they are called.
GenerateSheetPdfPageState::GenerateSheetPdfPageState(std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store)
    : m_sheet(std::move(sheet))
    , m_store(std::move(store))
{
}

GenerateSheetPdfPageState::~GenerateSheetPdfPageState() = default;

// ---------------------------------------------------------------------------------------------
// Cached lookups

QCoro::Task<std::shared_ptr<SheetDatas>> GenerateSheetPdfPageState::datas(QString sheetName)
{
    // A suspended coroutine does not own the object it runs on; this copy keeps the state, and the
    // cache written after the wait, alive until the end. The other coroutines here do the same.
    const auto self = shared_from_this();
    // A load that throws stores nothing, so the next call tries again. Two calls that overlap
    // before the first answer both ask the store, and the later answer replaces the earlier one.
    if (const auto found = datasCache.constFind(sheetName); found != datasCache.constEnd())
        co_return *found;
    const std::shared_ptr<FrontStore> store = m_store;
    std::shared_ptr<SheetDatas> rows = co_await store->getDatas(sheetName);
    datasCache.insert(sheetName, rows);
    co_return rows;
}

QCoro::Task<std::optional<SheetDescriptor>> GenerateSheetPdfPageState::descriptor(QString sheetName)
{
    const auto self = shared_from_this();
    if (const auto found = descriptorCache.constFind(sheetName); found != descriptorCache.constEnd())
        co_return *found;
    const std::shared_ptr<FrontStore> store = m_store;
    std::optional<SheetDescriptor> described = co_await store->loadDescriptor(sheetName);
    // An empty answer is cached too: the lookup tests for the entry, not its value, so a sheet
    // without a descriptor is not asked for again.
    descriptorCache.insert(sheetName, described);
    co_return described;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and generation

QCoro::Task<> GenerateSheetPdfPageState::loadRelationTree()
{
    // Results are gathered in locals and assigned to root, metadatas and columnLabels only after
    // the last wait. A failure or a closed page therefore leaves those three as they were, never
    // half replaced.
    const auto self = shared_from_this();
    try {
        if (const std::function<QCoro::Task<>()> gate = beforeAnalysisForTesting)
            co_await gate();
        const auto incoming = std::make_shared<const IncomingRelations>(co_await buildIncomingRelations());
        const QSet<QString> path;
        const std::optional<Relation> none;
        std::unique_ptr<RelationNode> tree = co_await buildRelationTree(m_sheet->name, none, incoming, path);
        const std::shared_ptr<FrontStore> store = m_store;
        MetaDatas structure = co_await store->getMetadatas();
        const std::shared_ptr<SheetDatas> rows = co_await datas(m_sheet->name);
        OrderedMap<QString, QString> labels;
        for (const auto &[name, column] : rows->columns())
            labels.insert_or_assign(name, column.label);
        // Virtual columns come second, so on a shared name the virtual column's label wins.
        for (const auto &[name, column] : rows->virtualColumns())
            labels.insert_or_assign(name, column.label);
        if (!isOpen())
            co_return;
        root = std::move(tree);
        metadatas = std::move(structure);
        columnLabels = std::move(labels);
        // Cleared before the single notification, so that listeners see the finished tree and the
        // end of the analysis together.
        analyzing = false;
        notifyChanged();
    } catch (...) {
        // Logged only: the page then offers the flat table without condition and sort.
        const std::exception_ptr failure = std::current_exception();
        UserError::getAndLogErrorMsg(failure, std::nullopt, Logger::traceOf(failure));
        if (!isOpen())
            co_return;
        // Needed on this path as well, or the page would show the analysis as running forever.
        analyzing = false;
        notifyChanged();
    }
}

QString GenerateSheetPdfPageState::suggestedFileName(const QString &label, const QString &fileSuffix)
{
    return FileDialogs::portableName(label) + fileSuffix + QStringLiteral(".pdf");
}

QCoro::Task<> GenerateSheetPdfPageState::generate(Builder builder, QString fileSuffix)
{
    // The builder and suffix are taken by value because the coroutine outlives the caller's
    // expression. Failures from building, rendering, the dialog and writing all end in the one
    // handler below, so builders just throw.
    const auto self = shared_from_this();
    // An earlier refusal is what this generation answers: it goes, and a new one takes its place.
    if (isOpen())
        SnackBar::dismissFailureOf(m_page);
    generating = true;
    renderProgress.reset();
    notifyChanged();
    std::exception_ptr failure;
    try {
        // The PDF is complete before the dialog opens: a refused or failed report never asks for a
        // file name.
        const QByteArray bytes = co_await builder();
        const std::shared_ptr<FileDialogs> dialogs = FileDialogs::instance();
        const QString title = tr2(QStringLiteral("Generate PDF"), QStringLiteral("Générer un PDF"));
        const std::optional<QString> path =
            co_await dialogs->saveFile(m_page.data(), title, suggestedFileName(m_sheet->label, fileSuffix),
                                       QStringLiteral("pdf"));
        // Without a path nothing is written and no message appears, neither success nor error; the
        // cleanup below still runs.
        if (path) {
            co_await FileDialogs::writeChosenFile(*path, bytes);
            Logger::debug(QStringLiteral("PDF of ") + m_sheet->name + QStringLiteral(": ")
                          + QString::number(bytes.size()) + QStringLiteral(" bytes written"));
            if (isOpen())
                SnackBar::show(m_page, tr2(QStringLiteral("PDF generated"), QStringLiteral("PDF généré")),
                               SnackBar::Kind::success, kResultDuration);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString message = UserError::getAndLogErrorMsg(failure, std::nullopt, Logger::traceOf(failure));
        // A refusal tells what to change (fewer rows, another folder): it stays until closed.
        if (isOpen())
            SnackBar::showError(m_page, message);
    }
    renderProgress.reset();
    // The document, its encodings and the PDF, tens of megabytes for a large sheet, are freed by
    // now, saved or not; the allocator would keep them for the page's whole life.
    memory_trim::releaseFreedMemorySoon();
    if (isOpen()) {
        generating = false;
        notifyChanged();
    }
}

// ---------------------------------------------------------------------------------------------
// The flat table

QCoro::Task<QByteArray> GenerateSheetPdfPageState::buildPdf(QString noDataText)
{
    // The inner wait finishes first and sets reportRows, which render() reads when the document is
    // too large.
    const auto self = shared_from_this();
    co_return co_await render(co_await flatTableDocument(noDataText));
}

QCoro::Task<QByteArray> GenerateSheetPdfPageState::render(QString document)
{
    const auto self = shared_from_this();
    // The service refuses a larger document with a bare validation error; the user is told how
    // many of the report's rows one PDF holds.
    auto measure = [document] { return qint64(document.toUtf8().size()); };
    // The limit is in bytes, so the UTF-8 form is measured and not the QString length: "é" is one
    // unit there but two bytes. The conversion copies the whole text, hence the worker.
    const qint64 bytes = co_await onWorker(std::move(measure));
    const qint64 limit = service_limits::megabytes(service_limits::kPdfDocumentMaxMegabytes);
    if (bytes > limit) {
        // With no row or a single one, advice to print fewer rows would be useless.
        if (reportRows < 2)
            throw UserError::pdfTooLargeFailure();
        // Assumes rows of similar size. With 10,000 rows in a document three times the limit,
        // 10,000 * limit / bytes gives 3,333, shown as about 3,300. Multiplying first matters:
        // limit / bytes alone would be 0 in integers.
        throw pdfTooManyRowsFailure(reportRows, reportRows * limit / bytes);
    }
    const std::shared_ptr<FrontStore> store = m_store;
    // The follower holds the state weakly, so that polling does not prolong its life; a report
    // arriving after the state is gone, the generation has ended or the page has closed is
    // dropped.
    const std::weak_ptr<GenerateSheetPdfPageState> weak = weak_from_this();
    StopFlag following;
    spawn(PdfProgressService::follow(store->backStore(), m_sheet->name, [weak](const PdfRenderProgress &now) {
        const auto state = weak.lock();
        if (!state || !state->generating || !state->isOpen())
            return;
        state->renderProgress = now;
        state->notifyChanged();
    }, following, progressInterval));
    // Held back instead of leaving at once, so that the follower is stopped and the progress
    // cleared on success and failure alike; generate() then receives it.
    std::exception_ptr failure;
    QByteArray pdf;
    try {
        pdf = co_await store->generateSheetPdf(m_sheet->name, std::move(document));
    } catch (...) {
        failure = std::current_exception();
    }
    following.stop();
    // A last step left on screen behind the save dialog would read as a rendering that stalled.
    renderProgress.reset();
    if (isOpen())
        notifyChanged();
    if (failure)
        std::rethrow_exception(failure);
    co_return pdf;
}

QCoro::Task<QString> GenerateSheetPdfPageState::flatTableDocument(QString noDataText)
{
    const auto self = shared_from_this();
    const std::shared_ptr<Sheet> sheet = m_sheet;
    // Picture ids are numbered afresh for each document.
    galleryCounter = 0;
    const int columns = columnCount();
    const int rows = rowCount();
    // No list means neither condition nor sort, so the grid order is printed. An empty list is
    // different: the condition matched nothing, and the report holds just the note.
    const std::optional<QStringList> keys = co_await orderedPrimaryKeys();
    const std::optional<int> keyColumn = primaryKeyColumn();

    QList<int> order;
    if (!keys) {
        order.reserve(rows);
        for (int row = 0; row < rows; ++row)
            order.append(row);
    } else if (!keyColumn) {
        // Printing every grid row would show the rows the user filtered out.
        throw UserMessageException(
            QStringLiteral("This sheet has no identifier column: the condition and the sort cannot be applied."),
            QStringLiteral("Cette feuille n'a pas de colonne d'identifiant : la condition et le tri ne peuvent pas "
                           "être appliqués."));
    } else {
        // By the keys the page loaded, exactly: the key cell's display may be formatted ("1 000")
        // or trimmed, and would then match no listed key.
        QHash<QString, int> rowOfKey;
        // Maps each key to its grid row, then walks the listed keys to get their order. With grid
        // keys "3", "7" and listed keys "7", "3", the order becomes 1, 0.
        rowOfKey.reserve(rows);
        for (int row = 0; row < rows && row < sheet->rowKeys.size(); ++row) {
            const QString &key = sheet->rowKeys.at(row);
            // Rows with an empty key cannot be matched, so they are absent once a condition or
            // sort applies. For a repeated key the last row wins.
            if (!key.isEmpty())
                rowOfKey.insert(key, row);
        }
        order.reserve(keys->size());
        for (const QString &key : *keys) {
            // A listed key that the grid does not hold is skipped: the report prints grid cells
            // and has none for it.
            if (const auto found = rowOfKey.constFind(key); found != rowOfKey.constEnd())
                order.append(*found);
        }
    }

    // Set before the early return below, so an empty report does not keep the count of an earlier
    // one.
    reportRows = order.size();
    QString body;
    PdfDocument::appendTitle(body, sheet->label);
    if (order.isEmpty()) {
        PdfDocument::appendNote(body, noDataText);
        co_return PdfDocument::htmlDocument(body, true);
    }
    QList<bool> images;
    images.reserve(columns);
    body.append(QStringLiteral("<table><tr>"));
    for (int column = 0; column < columns; ++column) {
        images.append(isImage(*sheet, column));
        body.append(QStringLiteral("<th>"));
        PdfDocument::appendEscaped(body, sheet->getColumnName(column));
        body.append(QStringLiteral("</th>"));
    }
    body.append(QStringLiteral("</tr>"));
    QList<GalleryEntry> gallery;
    // Each slice's rows go to a piece of their own: one growing text of tens of megabytes would be
    // copied whole, on the window's thread, each time it outgrew its room.
    QStringList pieces;
    QString piece;
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (int position = 0; position < order.size(); ++position) {
        // Checked between rows, so a slice can overrun by the time of one row but never splits it.
        if (sinceYield.elapsed() >= kYieldAfterMilliseconds) {
            pieces.append(std::exchange(piece, QString()));
            co_await delay(0ms);
            sinceYield.restart();
        }
        const int row = order.at(position);
        // Striping follows the printed position, not the grid row, so it still alternates after
        // filtering or sorting.
        piece.append(position % 2 == 1 ? QStringLiteral("<tr class=\"odd\">") : QStringLiteral("<tr>"));
        for (int column = 0; column < columns; ++column) {
            piece.append(images.at(column) ? QStringLiteral("<td class=\"imgcell\">") : QStringLiteral("<td>"));
            piece.append(cellHtml(row, column, gallery));
            piece.append(QStringLiteral("</td>"));
        }
        piece.append(QStringLiteral("</tr>"));
    }
    // The rows written since the last pause are still in piece; without this they would be
    // missing.
    pieces.append(std::move(piece));
    // The pieces joined, the gallery and the frame: on a worker, as the document may run to tens
    // of megabytes.
    auto finish = [body = std::move(body), pieces = std::move(pieces), gallery = std::move(gallery)]() mutable {
        // Summing the lengths first lets the body grow once for the rows.
        qsizetype length = body.size();
        for (const QString &rows : pieces)
            length += rows.size();
        body.reserve(length + 16);
        // Each piece is given up as soon as it is copied, to avoid holding the rows twice until
        // the end.
        for (QString &rows : pieces)
            body.append(std::exchange(rows, QString()));
        body.append(QStringLiteral("</table>"));
        PdfDocument::appendGallery(body, gallery);
        return PdfDocument::htmlDocument(body, true);
    };
    co_return co_await onWorker(std::move(finish));
}

QCoro::Task<std::optional<QStringList>> GenerateSheetPdfPageState::orderedPrimaryKeys()
{
    const auto self = shared_from_this();
    const QString trimmed = condition.trimmed();
    // Until the tree is loaded, or if loading it failed, there is no root and thus no sort.
    const std::optional<QString> sortColumn = root ? root->sortColumn : std::nullopt;
    const bool ascending = root ? root->ascending : true;
    if (trimmed.isEmpty() && !sortColumn)
        co_return std::nullopt;
    const ListDatas list = co_await listRows(m_sheet->name, trimmed, sortColumn, ascending);
    QStringList keys;
    keys.reserve(list.lines.size());
    for (const FilteredLine &line : list.lines)
        keys.append(line.primaryKey);
    co_return keys;
}

QCoro::Task<ListDatas> GenerateSheetPdfPageState::listRows(QString sheetName, QString condition,
                                                           std::optional<QString> sortColumn, bool ascending)
{
    const auto self = shared_from_this();
    // The view must name its columns, so they are read first; the condition travels in that view,
    // the sort in the options.
    const std::shared_ptr<SheetDatas> rows = co_await datas(sheetName);
    FormDescriptor view;
    view.sheet = sheetName;
    view.condition = condition;
    for (const auto &[name, column] : rows->columns())
        view.columns.append(name);
    for (const auto &[name, column] : rows->virtualColumns())
        view.columns.append(name);
    LoadListOptions options;
    options.overrideForm = view;
    if (sortColumn) {
        options.sort = true;
        options.sortColumnName = sortColumn;
        options.sortAscending = ascending;
    }
    const Context context;
    const std::shared_ptr<FrontStore> store = m_store;
    co_return co_await store->loadList(sheetName, -1, QString(), context, options);
}

// Gives the first flagged column in the order of the configurations, or nothing.
std::optional<int> GenerateSheetPdfPageState::primaryKeyColumn() const
{
    for (const auto &[column, config] : m_sheet->columnConfigs()) {
        if (config.isPrimaryKey)
            return column;
    }
    return std::nullopt;
}

// Searches from the bottom for the last row that shows something. Trailing blank rows are dropped,
// blank rows in between are kept: with 100 stored rows and the last text at index 41, the result
// is 42.
int GenerateSheetPdfPageState::rowCount() const
{
    const int columns = columnCount();
    for (int row = m_sheet->storedRowCount() - 1; row >= 0; --row) {
        for (int column = 0; column < columns; ++column) {
            // A blank stored text displays blank whatever the kind; a number or date is shown
            // formatted, which is read only when the text is not blank.
            if (m_sheet->cellTextView(row, column).trimmed().isEmpty())
                continue;
            if (m_sheet->cellKind(row, column) == UIValue::Kind::plain
                || !m_sheet->cellDisplay(row, column).text.trimmed().isEmpty())
                return row + 1;
        }
    }
    return 0;
}

// The highest known index plus one, not the number of entries: configurations at 0, 1 and 4 with a
// custom name at 6 give 7, and the gaps are printed as columns too.
int GenerateSheetPdfPageState::columnCount() const
{
    int count = 0;
    for (const auto &[column, config] : m_sheet->columnConfigs())
        count = std::max(count, column + 1);
    for (const auto &[column, name] : m_sheet->customColumnNames())
        count = std::max(count, column + 1);
    return count;
}

// A reference label takes precedence over the column's type. Picture and document cells become a
// short placeholder, blank ones stay empty.
QString GenerateSheetPdfPageState::cellText(int row, int column) const
{
    QString label = m_sheet->getCellReferenceLabel(row, column);
    if (!label.isEmpty())
        return label;
    QString shown = m_sheet->cellDisplay(row, column).text;
    const ColumnConfig *config = m_sheet->findColumnConfig(column);
    const ColumnType type = config ? config->type : ColumnType::text;
    if (type == ColumnType::image || type == ColumnType::document) {
        if (shown.trimmed().isEmpty())
            return {};
        return type == ColumnType::image ? QStringLiteral("[image]") : QStringLiteral("[file]");
    }
    return shown;
}

QString GenerateSheetPdfPageState::cellHtml(int row, int column, QList<GalleryEntry> &gallery)
{
    if (!isImage(*m_sheet, column))
        return PdfDocument::esc(cellText(row, column));
    const QString media = m_sheet->cellDisplay(row, column).text.trimmed();
    if (media.isEmpty())
        return {};
    // Taken after the blank test, so an empty cell uses up no id. The same id goes to the gallery
    // entry and the thumbnail, which ties the two together.
    const QString id = PdfDocument::nextPictureId(galleryCounter);
    // The number is the grid row, not the printed position: grid index 4 reads "#5" even when
    // sorted to the top.
    gallery.append(GalleryEntry{m_sheet->getColumnName(column) + QStringLiteral(" \u00B7 #") + QString::number(row + 1),
                                media, id});
    QString link;
    PdfDocument::appendThumbnailLink(link, id, media);
    return link;
}

} // namespace tabulon
