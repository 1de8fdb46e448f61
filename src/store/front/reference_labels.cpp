#include "store/front/reference_labels.h"

#include "filters/store_api.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/meta_datas_cache.h"
#include "utils/logger.h"

#include <QSet>

#include <vector>

namespace tabulon {

struct ReferenceLabels::SheetLabels {
    QString sheet;
    QHash<QString, QString> byKey;
};

struct ReferenceLabels::SheetRows {
    const SheetDescriptor *descriptor = nullptr;
    std::shared_ptr<SheetDatas> datas;
};

namespace {

// A row whose label is being built. Labels are built with a stack of these rather than by
// recursion: a chain of references can be as long as a sheet.
struct Frame {
    Frame(QString sheet, QString key, const SheetDescriptor *descriptor, const RowValues *row)
        : sheet(std::move(sheet)), key(std::move(key)), descriptor(descriptor), row(row)
    {
    }

    QString sheet;
    QString key;
    const SheetDescriptor *descriptor = nullptr;
    const RowValues *row = nullptr;
    int nextColumn = 0;
    int pieces = 0;
    QString text;

    // A lone piece is shared as it is. Joined pieces are made to their size: a cell's text lies
    // inside a block of the sheet's texts, and growing a copy of it would take the block's room
    // up to it (kilobytes a label, held as long as the label is).
    void append(const QString &piece)
    {
        if (pieces++ == 0) {
            text = piece;
            return;
        }
        QString joined;
        joined.reserve(text.size() + 1 + piece.size());
        joined.append(text).append(QLatin1Char(' ')).append(piece);
        text = std::move(joined);
    }
    QString finished() const { return text.isEmpty() ? QStringLiteral("#") + key : text; }
};

QString cyclePiece(const QString &key)
{
    return QStringLiteral("#") + key;
}

} // namespace

ReferenceLabels::ReferenceLabels(std::shared_ptr<const StoreApi> store, std::shared_ptr<const MetaDatasCache> metadata)
    : m_store(std::move(store)), m_metadata(std::move(metadata))
{
}

ReferenceLabels::~ReferenceLabels() = default;

const ReferenceLabels::SheetRows &ReferenceLabels::sheetRows(const QString &sheet)
{
    auto found = m_sheets.find(sheet);
    if (found == m_sheets.end()) {
        auto rows = std::make_shared<SheetRows>();
        const auto described = m_metadata->metaDatas.sheets.find(sheet);
        if (described != m_metadata->metaDatas.sheets.end())
            rows->descriptor = &described->second;
        try {
            rows->datas = m_store->getSheetDatas(sheet);
        } catch (const UnavailableSheetsException &) {
        }
        found = m_sheets.insert(sheet, std::move(rows));
    }
    return **found;
}

QString ReferenceLabels::labelOf(const QString &sheet, const QString &key)
{
    if (key.isEmpty())
        return QString();
    return labelOf(labelsOf(sheet), key);
}

ReferenceLabels::SheetLabels &ReferenceLabels::labelsOf(const QString &sheet)
{
    std::shared_ptr<SheetLabels> &labels = m_labels[sheet];
    if (!labels)
        labels = std::make_shared<SheetLabels>(SheetLabels{sheet, {}});
    return *labels;
}

QString ReferenceLabels::labelOf(SheetLabels &labels, const QString &key)
{
    if (key.isEmpty())
        return QString();
    const auto known = labels.byKey.constFind(key);
    if (known != labels.byKey.cend())
        return *known;
    QString label;
    try {
        label = build(labels.sheet, key);
    } catch (const UnavailableSheetsException &) {
        label = QStringLiteral("-");
    }
    labels.byKey.insert(key, label);
    return label;
}

QString ReferenceLabels::build(const QString &sheet, const QString &key)
{
    const SheetRows &top = sheetRows(sheet);
    if (!top.datas || !top.descriptor)
        return QStringLiteral("-");
    const RowValues *topRow = top.datas->getDataByPrimaryKey(key);
    if (!topRow)
        return QStringLiteral("-");

    // The rows on the path from the label's own row: a reference back to one of them is a cycle.
    QSet<std::pair<QString, QString>> onPath{{sheet, key}};
    std::vector<Frame> stack;
    stack.emplace_back(sheet, key, top.descriptor, topRow);
    int visited = 1;
    bool budgetLogged = false;

    while (true) {
        Frame &frame = stack.back();
        const QStringList &labelColumns = frame.descriptor->refDisplayName;
        if (frame.nextColumn >= labelColumns.size()) {
            const QString text = frame.finished();
            onPath.remove({frame.sheet, frame.key});
            stack.pop_back();
            if (stack.empty())
                return text;
            stack.back().append(text);
            continue;
        }
        const QString &column = labelColumns[frame.nextColumn++];
        const auto value = frame.row->value(column);
        if (!value)
            continue;
        const auto described = frame.descriptor->columns.find(column);
        if (described == frame.descriptor->columns.end() || described->second.type != column_type::reference()) {
            frame.append(value->getFormattedValue().text);
            continue;
        }

        const QString &referenced = described->second.reference;
        const QString &target = value->text();
        // An empty reference names no row: an empty piece, as an empty plain value gives.
        if (target.isEmpty()) {
            frame.append(QString());
            continue;
        }
        if (onPath.contains({referenced, target})) {
            frame.append(cyclePiece(target));
            continue;
        }
        if (visited >= kMaxRowsPerLabel) {
            if (!budgetLogged) {
                budgetLogged = true;
                Logger::debug(QStringLiteral("Reference label of ") + sheet + QLatin1Char(' ') + key
                              + QStringLiteral(" cut after ") + QString::number(kMaxRowsPerLabel)
                              + QStringLiteral(" rows"));
            }
            frame.append(cyclePiece(target));
            continue;
        }
        const SheetRows &next = sheetRows(referenced);
        if (!next.descriptor) {
            frame.append(cyclePiece(target));
            continue;
        }
        if (!next.datas)
            throw UnavailableSheetsException({referenced});
        const RowValues *nextRow = next.datas->getDataByPrimaryKey(target);
        if (!nextRow) {
            frame.append(cyclePiece(target));
            continue;
        }
        ++visited;
        onPath.insert({referenced, target});
        // `frame` is not used past this point: the push may move it.
        stack.emplace_back(referenced, target, next.descriptor, nextRow);
    }
}

} // namespace tabulon
