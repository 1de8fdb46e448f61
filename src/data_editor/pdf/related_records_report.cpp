// The related-records report: each listed row of the page's sheet with, nested beneath it, the
// rows of other sheets that refer to it, as the relation tree's ticked nodes say.
//
// Child rows are chosen by exact stored text, never through the condition parser: the expression
// language cannot quote a key holding an apostrophe and compares texts without case, so a
// condition would nest every row of a sheet, or another key's rows, beneath a parent. Each child
// relation is therefore listed once per report and indexed by its reference column's stored text.

#include "data_editor/pdf/generate_sheet_pdf_page_state.h"

#include "data_editor/viewer/sheet.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "store/front/list_datas.h"
#include "utils/logger.h"
#include "utils/user_message_exception.h"
#include "utils/worker.h"

#include <algorithm>
#include <unordered_map>

namespace tabulon {

namespace {

// The stored text of the line's cell; empty without one.
QString storedText(const FilteredLine &line, const QString &column)
{
    const auto text = line.values.text(column);
    return text ? *text : QString();
}

// Line indexes by the stored text of a column, in listing order.
QHash<QString, QList<int>> indexByColumn(const ListDatas &listing, const QString &column)
{
    QHash<QString, QList<int>> index;
    for (int i = 0; i < listing.lines.size(); ++i)
        index[storedText(listing.lines.at(i), column)].append(i);
    return index;
}

QHash<QString, QList<int>> indexByKey(const ListDatas &listing)
{
    QHash<QString, QList<int>> index;
    for (int i = 0; i < listing.lines.size(); ++i)
        index[listing.lines.at(i).primaryKey].append(i);
    return index;
}

// What one relation node lists for the whole report.
struct ChildListing {
    // The listing failed, or the far sheet has no descriptor: the relation is left out.
    bool dropped = false;
    // The rows nested beneath parents: the node's sheet, sorted by the node.
    std::shared_ptr<const ListDatas> rows;
    // Direct: `rows` by the stored text of the reference column. Crossed: the junction rows' texts
    // of their far column, by the stored text of their column that refers to the parent.
    QHash<QString, QList<int>> rowsByParent;
    QHash<QString, QStringList> farKeysByParent;
    // Crossed: `rows` by primary key.
    QHash<QString, QList<int>> rowsByKey;
};

} // namespace

struct GenerateSheetPdfPageState::ReportListings {
    std::unordered_map<const RelationNode *, ChildListing> byNode;
};

namespace {

// The listing of a child node, made on first use.
QCoro::Task<const ChildListing *> childListing(std::shared_ptr<GenerateSheetPdfPageState> state,
                                               std::shared_ptr<GenerateSheetPdfPageState::ReportListings> listings,
                                               const RelationNode *child)
{
    if (const auto found = listings->byNode.find(child); found != listings->byNode.end())
        co_return &found->second;
    const Relation &relation = *child->relation;
    ChildListing made;
    const QString everyRow;
    try {
        if (!relation.junctionSheet) {
            auto rows = std::make_shared<const ListDatas>(co_await state->loadSorted(relation.sheet, everyRow, child));
            made.rowsByParent = indexByColumn(*rows, relation.column);
            made.rows = std::move(rows);
        } else {
            const ListDatas junction = co_await state->loadWhere(*relation.junctionSheet, everyRow);
            for (const FilteredLine &line : junction.lines)
                made.farKeysByParent[storedText(line, relation.column)].append(
                    storedText(line, *relation.junctionColumn));
            // The far sheet's key column stands in its descriptor; a sheet without one ends it.
            const std::optional<SheetDescriptor> far = co_await state->descriptor(relation.sheet);
            if (!far) {
                made.dropped = true;
            } else {
                auto rows = std::make_shared<const ListDatas>(co_await state->loadSorted(relation.sheet, everyRow, child));
                made.rowsByKey = indexByKey(*rows);
                made.rows = std::move(rows);
            }
        }
    } catch (...) {
        // Dropped without a message, beneath every row.
        Logger::error(std::current_exception());
        made = ChildListing{};
        made.dropped = true;
    }
    const auto inserted = listings->byNode.emplace(child, std::move(made));
    co_return &inserted.first->second;
}

// The rows of a listing nested beneath the parent key, in listing order.
QList<int> childRowsOf(const ChildListing &listing, const Relation &relation, const QString &parentKey)
{
    if (!relation.junctionSheet)
        return listing.rowsByParent.value(parentKey);
    QList<int> rows;
    QSet<QString> gathered;
    for (const QString &key : listing.farKeysByParent.value(parentKey)) {
        if (key.isEmpty() || gathered.contains(key))
            continue;
        gathered.insert(key);
        rows.append(listing.rowsByKey.value(key));
    }
    // Each far row once, in the node's order, however many junction rows lead to it.
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

QCoro::Task<QByteArray> GenerateSheetPdfPageState::buildRecursivePdf(QString noDataText, QString alreadyListedText)
{
    const auto self = shared_from_this();
    co_return co_await render(co_await recursiveDocument(noDataText, alreadyListedText));
}

QCoro::Task<QString> GenerateSheetPdfPageState::recursiveDocument(QString noDataText, QString alreadyListedText)
{
    const auto self = shared_from_this();
    galleryCounter = 0;
    const std::shared_ptr<RelationNode> top = root;
    if (!top)
        throw UserMessageException(
            QStringLiteral("The relations of this sheet could not be analysed."),
            QStringLiteral("Les relations de cette feuille n'ont pas pu être analysées."));
    const QString sheetName = m_sheet->name;
    const QString title = m_sheet->label;
    const auto listing = std::make_shared<const ListDatas>(co_await loadSorted(sheetName, condition.trimmed(), top.get()));
    const auto listings = std::make_shared<ReportListings>();
    QList<Node> records;
    records.reserve(listing->lines.size());
    for (int row = 0; row < listing->lines.size(); ++row) {
        const QSet<QString> path;
        records.append(co_await buildNode(sheetName, listing, row, top.get(), path, alreadyListedText, listings));
    }

    reportRows = records.size();
    // The records' markup, gallery and frame are written on a worker: with thousands of records
    // they run to megabytes.
    auto write = [records = std::move(records), title, noDataText, counter = galleryCounter]() mutable {
        QString body;
        PdfDocument::appendTitle(body, title);
        if (records.isEmpty()) {
            PdfDocument::appendNote(body, noDataText);
        } else {
            QList<GalleryEntry> gallery;
            for (const Node &record : records)
                PdfDocument::renderNodeHtml(record, 0, body, gallery, counter);
            PdfDocument::appendGallery(body, gallery);
        }
        return std::pair{PdfDocument::htmlDocument(body, false), counter};
    };
    auto [document, pictures] = co_await onWorker(std::move(write));
    galleryCounter = pictures;
    co_return document;
}

QCoro::Task<ListDatas> GenerateSheetPdfPageState::loadSorted(QString sheetName, QString condition,
                                                             const RelationNode *node)
{
    const std::optional<QString> sortColumn = node ? node->sortColumn : std::nullopt;
    return listRows(std::move(sheetName), std::move(condition), sortColumn, node ? node->ascending : true);
}

QCoro::Task<ListDatas> GenerateSheetPdfPageState::loadWhere(QString sheetName, QString condition)
{
    return listRows(std::move(sheetName), std::move(condition), std::nullopt, true);
}

QCoro::Task<Node> GenerateSheetPdfPageState::buildNode(QString sheetName, std::shared_ptr<const ListDatas> listing,
                                                       int rowIndex, const RelationNode *node, QSet<QString> path,
                                                       QString alreadyListedText,
                                                       std::shared_ptr<ReportListings> listings)
{
    const auto self = shared_from_this();
    const FilteredLine &line = listing->lines.at(rowIndex);
    const QString key = line.primaryKey;
    const std::shared_ptr<FrontStore> store = m_store;
    const QString referenceLabel = co_await store->getReferenceLabel(sheetName, key);
    Node record;
    record.title = referenceLabel.isEmpty() ? node->label : node->label + QStringLiteral(": ") + referenceLabel;
    const QString rowKey = sheetName + QLatin1Char('|') + key;
    if (key.isEmpty() || path.contains(rowKey)) {
        record.fields.append(Field{QString(), alreadyListedText});
        co_return record;
    }
    path.insert(rowKey);
    const std::optional<SheetDescriptor> described = co_await descriptor(sheetName);

    const auto addField = [&](const QString &name, const AbstractColumnDescriptor &column) {
        const auto value = line.values.value(name);
        const QString text = value ? value->text() : QString();
        if (text.trimmed().isEmpty())
            return;
        Field field{column.label};
        if (column.type == column_type::reference()) {
            const auto label = line.referenceLabels.find(name);
            const bool labelled = label != line.referenceLabels.end() && !label->second.isEmpty();
            field.value = labelled ? label->second : text;
        } else if (column.type == column_type::picture()) {
            field.image = text;
        } else if (column.type == column_type::document()) {
            field.value = QStringLiteral("[file]");
        } else {
            field.value = value->getFormattedValue().text;
        }
        record.fields.append(std::move(field));
    };
    for (const auto &[name, column] : listing->columns)
        addField(name, column);
    if (described) {
        for (const auto &[name, column] : listing->virtualColumns) {
            if (described->formVirtualColumns.contains(name))
                addField(name, column);
        }
    }

    for (const auto &child : node->children) {
        if (!child->selected || !child->relation)
            continue;
        const ChildListing *children = co_await childListing(self, listings, child.get());
        if (children->dropped)
            continue;
        const std::shared_ptr<const ListDatas> rows = children->rows;
        const QString childSheet = child->relation->sheet;
        const QList<int> childRows = childRowsOf(*children, *child->relation, key);
        for (const int childRow : childRows)
            record.children.append(co_await buildNode(childSheet, rows, childRow, child.get(), path,
                                                      alreadyListedText, listings));
    }
    co_return record;
}

} // namespace tabulon
