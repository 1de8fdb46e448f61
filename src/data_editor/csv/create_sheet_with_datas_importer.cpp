#include "data_editor/csv/create_sheet_with_datas_importer.h"

#include "store/front/column_name_utils.h"
#include "store/front/front_store.h"
#include "utils/worker.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tabulon {

struct CreateSheetWithDatasImporter::Built {
    // The stored columns' names, in order.
    QStringList names;
    SheetDescriptor descriptor;
    FormDescriptor mainView;
};

CreateSheetWithDatasImporter::CreateSheetWithDatasImporter(std::shared_ptr<FrontStore> store, QString sheetName,
                                                           QString sheetLabel, bool createKeyColumn,
                                                           QStringList labels, bool hasHeader,
                                                           std::shared_ptr<const CsvRows> rows, int keyColumnIndex)
    : m_store(std::move(store))
    , m_sheetName(std::move(sheetName))
    , m_sheetLabel(std::move(sheetLabel))
    , m_createKeyColumn(createKeyColumn)
    , m_labels(std::move(labels))
    , m_hasHeader(hasHeader)
    , m_rows(rows ? std::move(rows) : std::make_shared<const CsvRows>())
    , m_keyColumnIndex(keyColumnIndex)
{
}

QString CreateSheetWithDatasImporter::columnLabel(const QString &text)
{
    if (!text.endsWith(QLatin1String("_id")))
        return text;
    const QString stem = text.chopped(3);
    if (stem.isEmpty())
        return QStringLiteral("Id");
    QString label = stem.left(1).toUpper() + stem.mid(1).toLower();
    label.replace(QLatin1Char('-'), QLatin1Char(' '));
    return label;
}

void CreateSheetWithDatasImporter::build()
{
    if (m_built)
        return;
    auto built = std::make_shared<Built>();
    QStringList labels;
    if (m_createKeyColumn)
        labels.append(m_sheetName + QStringLiteral("_id"));
    for (qsizetype position = 0; position < m_labels.size(); ++position) {
        // An empty label beside others is named as the wizard names an empty title.
        const QString &label = m_labels.at(position);
        labels.append(label.isEmpty() ? QStringLiteral("col_") + QString::number(position) : label);
    }

    PersistentColumns columns;
    QString keyName;
    for (qsizetype p = 0; p < labels.size(); ++p) {
        const QString name = ColumnNameUtils::generateColumnName(labels.at(p), built->names);
        const bool primaryKey = m_createKeyColumn ? p == 0 : p == m_keyColumnIndex;
        if (primaryKey)
            keyName = name;
        columns.insert({name, PersistentColumnDescriptor(name, column_type::string(), TypeSpecificDescriptor{},
                                                         columnLabel(labels.at(p)), QString(), primaryKey, false,
                                                         false, false)});
        built->names.append(name);
    }
    QString labelColumn = keyName;
    if (built->names.size() > 1) {
        for (const QString &name : std::as_const(built->names)) {
            if (name != keyName) {
                labelColumn = name;
                break;
            }
        }
    }
    built->descriptor = SheetDescriptor::fromUserValues(m_sheetLabel, std::move(columns), {}, {},
                                                        QStringLiteral("A1:Z1000"), {labelColumn});
    built->mainView.sheet = m_sheetName;
    built->mainView.label = m_sheetLabel;
    built->mainView.columns = {labelColumn};
    built->mainView.sortAscending = true;
    m_built = std::move(built);
}

qsizetype CreateSheetWithDatasImporter::firstDataRow() const
{
    return m_hasHeader && !m_rows->isEmpty() ? 1 : 0;
}

bool CreateSheetWithDatasImporter::admits(qsizetype row, QSet<QString> &keys) const
{
    if (m_createKeyColumn)
        return true;
    // A shorter row has an empty key.
    const QString key = m_rows->value(row, m_keyColumnIndex);
    if (key.isEmpty() || keys.contains(key))
        return false;
    keys.insert(key);
    return true;
}

int CreateSheetWithDatasImporter::skippedRowCount() const
{
    int skipped = 0;
    QSet<QString> keys;
    for (qsizetype row = firstDataRow(); row < m_rows->rowCount(); ++row)
        skipped += admits(row, keys) ? 0 : 1;
    return skipped;
}

const SheetDescriptor &CreateSheetWithDatasImporter::descriptor()
{
    build();
    return m_built->descriptor;
}

const FormDescriptor &CreateSheetWithDatasImporter::mainView()
{
    build();
    return m_built->mainView;
}

namespace {

// A part small enough to be worth a thread of its own only costs the start of one.
constexpr qsizetype kRowsPerPart = 8192;

int partsFor(qsizetype rows)
{
    return int(std::max<qsizetype>(1, std::min<qsizetype>(workerPool()->maxThreadCount(), rows / kRowsPerPart)));
}

// `count` rows made in `parts` contiguous ranges on the workers, each part filling its range of
// rows already in place (a row moved into a joined list would allocate again):
// makePart(begin, end, out, made) makes rows begin to end into out and calls made() after each.
// The made rows raise `progress` a thousand at a time, its shown count never going back.
template <typename Row, typename MakePart>
QList<Row> makeInParts(qsizetype count, int parts, const std::shared_ptr<TransferProgress> &progress,
                       const MakePart &makePart)
{
    QList<Row> rows(count);
    Row *const out = rows.data();
    struct Part {
        qsizetype begin;
        qsizetype end;
    };
    const qsizetype partCount = std::max(1, parts);
    std::vector<Part> ranges;
    ranges.reserve(size_t(partCount));
    for (qsizetype k = 0; k < partCount; ++k)
        ranges.push_back({count * k / partCount, count * (k + 1) / partCount});
    std::atomic<qsizetype> made{0};
    const auto run = [&](const Part &part) {
        qsizetype sinceReport = 0;
        const auto oneMade = [&] {
            if (++sinceReport < 1024)
                return;
            const qsizetype done = made.fetch_add(sinceReport, std::memory_order_relaxed) + sinceReport;
            if (progress)
                progress->raiseDone(done);
            sinceReport = 0;
        };
        makePart(part.begin, part.end, out, oneMade);
    };
    if (ranges.size() == 1)
        run(ranges.front());
    else
        // The calling thread takes parts too: with every thread of the pool busy, it makes them all.
        QtConcurrent::blockingMap(workerPool(), ranges, run);
    return rows;
}

} // namespace

std::vector<qsizetype> CreateSheetWithDatasImporter::storedFileRows() const
{
    // Which rows a chosen key lets in depends on the rows before them: that is decided in one pass,
    // the rows are then made independently of each other.
    std::vector<qsizetype> admitted;
    if (m_createKeyColumn)
        return admitted;
    QSet<QString> keys;
    for (qsizetype row = firstDataRow(); row < m_rows->rowCount(); ++row) {
        if (admits(row, keys))
            admitted.push_back(row);
    }
    return admitted;
}

QList<QStringList> CreateSheetWithDatasImporter::storedLists()
{
    return storedListsInParts(partsFor(m_rows->rowCount() - firstDataRow()));
}

QList<QStringList> CreateSheetWithDatasImporter::storedListsInParts(int parts)
{
    build();
    const qsizetype first = firstDataRow();
    const std::vector<qsizetype> admitted = storedFileRows();
    const qsizetype count =
        m_createKeyColumn ? std::max<qsizetype>(0, m_rows->rowCount() - first) : qsizetype(admitted.size());

    // The file's position each column of the sheet takes its value from, in the sheet's order;
    // -1 for the created key column, which the store fills.
    const qsizetype shift = m_createKeyColumn ? 1 : 0;
    std::vector<qsizetype> fieldOf;
    for (const auto &[name, column] : m_built->descriptor.columns) {
        const qsizetype p = m_built->names.indexOf(name);
        fieldOf.push_back(p < shift ? -1 : p - shift);
    }
    const auto makePart = [&](qsizetype begin, qsizetype end, QStringList *out, const auto &oneMade) {
        for (qsizetype i = begin; i < end; ++i) {
            const qsizetype row = m_createKeyColumn ? first + i : admitted[size_t(i)];
            const qsizetype fields = m_rows->fieldCount(row);
            QStringList &texts = out[i];
            texts.reserve(qsizetype(fieldOf.size()));
            for (const qsizetype field : fieldOf)
                texts.append(field >= 0 && field < fields ? m_rows->value(row, field) : QString());
            oneMade();
        }
    };
    return makeInParts<QStringList>(count, parts, m_progress, makePart);
}

QCoro::Task<> CreateSheetWithDatasImporter::run(std::shared_ptr<TransferProgress> progress)
{
    build();
    const std::shared_ptr<FrontStore> store = m_store;
    const QString sheetName = m_sheetName;
    SheetDescriptor descriptor = m_built->descriptor;
    FormDescriptor view = m_built->mainView;
    // A file of 100,000 rows takes a second or more to turn into rows: a worker does it on a copy
    // that leaves the store behind, the built columns shared and read only.
    CreateSheetWithDatasImporter rowMaker(*this);
    rowMaker.m_store.reset();
    rowMaker.m_progress = progress;
    progressStep(progress, TransferProgress::Step::preparingRows, m_rows->rowCount() - firstDataRow());
    // Named, then moved: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto makeRows = [rowMaker = std::move(rowMaker)]() mutable { return rowMaker.storedLists(); };
    QList<QStringList> rows = co_await onWorker(std::move(makeRows));
    co_await store->createSheetWithLists(sheetName, std::move(descriptor), std::move(view), std::move(rows),
                                         std::move(progress));
}

} // namespace tabulon
