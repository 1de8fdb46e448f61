// The record form page over one row of a 100,000-row sheet of 40 columns of every type (four of
// them references, to 1,000 clients, 1,000 owners and 100 regions), the store started from the
// local copies (the service unavailable throughout), in a 1024 × 720 page offscreen:
// - BM_OpenToFirstPaintedFields: from making the page to its first painted fields (the title, the
//   row's load, the editors; the page rendered into an image). Counters: title_ms (the title's
//   computation), load_ms (FrontStore::loadForm), fields (fields shown).
// - BM_SwitchToEditMode: the view-mode form switched to edit mode by its edit button, and painted.

#include "forms/form_route.h"
#include "forms/my_custom_form.h"
#include "forms/my_custom_form_test_access.h"
#include "orders_world.h"
#include "parser/parser.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/front/datas_row.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace tabulon;

namespace {

// Times a record form from its construction to a painted image, and its change from view to edit
// mode. sharedWorld() writes the sheets to a temporary directory and opens a FrontStore on them
// once, before either timed loop starts. Each iteration makes its own page, runs the event loop
// until the form reports its row loaded, then renders into an image of the page's size. makePage
// puts timing wrappers around the page's title request and the form's load request, and these add
// milliseconds to shared doubles that the benchmark reads afterwards. Pages must be deleted before
// the world, whose store they use.
constexpr QSize kPageSize(1024, 720);
// Includes the ID column, so wideColumns() numbers the others from C01 to C39.
constexpr int kColumns = 40;
const QString kWide = QStringLiteral("Wide");
// Has to match the ID text that cellOf makes for a row below bench::kRows, here row 54321, or the
// form has no such row to load.
const QString kRowKey = QStringLiteral("k54321");

// The stored columns of "Wide": the key, then the types in turn, four of them references.
QList<PersistentColumnDescriptor> wideColumns()
{
    QList<PersistentColumnDescriptor> columns{bench::column(QStringLiteral("ID"))};
    const QStringList references = {QStringLiteral("Clients"), QStringLiteral("Owners"), QStringLiteral("Regions"),
                                    QStringLiteral("Clients")};
    int reference = 0;
    for (int i = 1; i < kColumns; ++i) {
        const QString name = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
        // Picks columns 5, 15, 25 and 35, which refer to Clients, Owners, Regions and Clients in
        // that order. The size check keeps at() in range if kColumns grows.
        if (i % 10 == 5 && reference < references.size()) {
            columns.append(bench::column(name, {}, references.at(reference++)));
            // A reference takes the place of the type whose turn it was: C15 would otherwise be a
            // number, as 15 % 7 is 1.
            continue;
        }
        switch (i % 7) {
        case 0:
            columns.append(PersistentColumnDescriptor(name, column_type::paragraph(), ParagraphDescriptor{}, name, {},
                                                      false, false, false, false));
            break;
        case 1:
            columns.append(PersistentColumnDescriptor(name, column_type::number(), NumberFormatDescriptor{}, name, {},
                                                      false, false, false, false));
            break;
        case 2:
            // The flag follows the column number's parity, so the date columns come in two
            // variants: C02 has it set and C09 does not.
            columns.append(PersistentColumnDescriptor(name, column_type::date(), DateSpecificDescriptor{{}, i % 2 == 0, false},
                                                      name, {}, false, false, false, false));
            break;
        case 3:
            columns.append(bench::column(name, column_type::picture()));
            break;
        case 4:
            columns.append(bench::column(name, column_type::document()));
            break;
        // Remainders 5 and 6 get the plain column, among them C06, which WideWorld names when it
        // describes the sheet.
        default:
            columns.append(bench::column(name));
        }
    }
    return columns;
}

// The text depends only on the column and the row number, so each run has the same data. In row
// 54321 a number column holds 321.25, and a date column starts with 2000-11-17, 321 days after the
// first of January.
QString cellOf(const PersistentColumnDescriptor &column, int row)
{
    if (column.name == QLatin1String("ID"))
        return QStringLiteral("k%1").arg(row);
    if (column.type == column_type::reference()) {
        // The prefixes r, w and c and the moduli have to agree with the rows that WideWorld
        // writes, so that every reference finds its row. Owners use bench::kClients as well, since
        // as many owners as clients are written.
        if (column.reference == QLatin1String("Regions"))
            return bench::keyOf("r", row % bench::kRegions);
        return bench::keyOf(column.reference == QLatin1String("Owners") ? "w" : "c", row % bench::kClients);
    }
    if (column.type == column_type::number())
        return QString::number(row % 1000 + 0.25, 'f', 2);
    if (column.type == column_type::date()) {
        // get_if gives null when the descriptor holds another type, and the date then goes out
        // without a time.
        const auto *settings = std::get_if<DateSpecificDescriptor>(&column.typeSpecific);
        const QString date = QDate(2000, 1, 1).addDays(row % 9000).toString(Qt::ISODate);
        return settings && settings->includeTime ? date + QStringLiteral(" 10:30") : date;
    }
    // Pictures and documents stay empty, so the form shows their fields with no file to load.
    if (column.type == column_type::picture() || column.type == column_type::document())
        return QString();
    // The line break gives paragraph fields a text of more than one line.
    if (column.type == column_type::paragraph())
        return QStringLiteral("First line of %1\nsecond line").arg(row);
    return QStringLiteral("%1 of row %2").arg(column.name).arg(row);
}

struct WideWorld {
    // Declared before the store, so destroyed after it: the directory is removed only once nothing
    // of the store is left.
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FrontStore> front;

    WideWorld()
    {
        // TABULON_BENCH_DIR lets the files go to another disk. QTemporaryDir replaces the X
        // characters to get a unique name.
        dir = std::make_unique<QTemporaryDir>(qEnvironmentVariable("TABULON_BENCH_DIR", QDir::tempPath())
                                              + QStringLiteral("/form-world-bench-XXXXXX"));
        // Set before the file store and the front store are made, so that both work in the
        // temporary directory and not in the user's own data.
        AppDirs::setApplicationSupportDirForTesting(dir->path());
        {
            // The inner block ends the file store's life once everything is written, before the
            // front store opens the same files.
            FileStore files(bench::kSpreadsheet);
            MetaDatas metadata;
            metadata.sheets.insert({"Regions", bench::sheetOf({bench::column("ID"), bench::column("NAME")}, {"NAME"})});
            metadata.sheets.insert({"Clients", bench::sheetOf({bench::column("ID"), bench::column("NAME")}, {"NAME"})});
            metadata.sheets.insert({"Owners", bench::sheetOf({bench::column("ID"), bench::column("NAME")}, {"NAME"})});
            const QList<PersistentColumnDescriptor> columns = wideColumns();
            // C06 has to remain a plain text column. Changing the type rule in wideColumns() may
            // call for another name here.
            metadata.sheets.insert({kWide, bench::sheetOf(columns, {"C06"})});
            QCoro::waitFor(files.saveSheetFile(QStringLiteral("META_DATAS"), Parser().formatMetadatas(metadata)));
            QList<QStringList> regions, clients, owners, rows;
            for (int i = 0; i < bench::kRegions; ++i)
                regions.append({bench::keyOf("r", i), QStringLiteral("Region %1").arg(i)});
            for (int i = 0; i < bench::kClients; ++i) {
                clients.append({bench::keyOf("c", i), QStringLiteral("Client %1").arg(i)});
                owners.append({bench::keyOf("w", i), QStringLiteral("Owner %1").arg(i)});
            }
            rows.reserve(bench::kRows);
            for (int row = 0; row < bench::kRows; ++row) {
                QStringList cells;
                cells.reserve(kColumns);
                // Cells follow the order of the columns given to the metadata just above, the key
                // first.
                for (const PersistentColumnDescriptor &column : columns)
                    cells.append(cellOf(column, row));
                rows.append(cells);
            }
            QCoro::waitFor(files.saveSheetFile(QStringLiteral("Regions"), regions));
            QCoro::waitFor(files.saveSheetFile(QStringLiteral("Clients"), clients));
            QCoro::waitFor(files.saveSheetFile(QStringLiteral("Owners"), owners));
            QCoro::waitFor(files.saveSheetFile(kWide, rows));
        }
        front = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()));
        front->loadSheet(FileItem{bench::kSpreadsheet}, AsyncStore::LocalFiles::disk);
        // Keeps the sync loop from running alongside the measurements.
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        // Waits for the caches here, so that the first page does not pay for reading 100,000 rows.
        QCoro::waitFor(FrontStoreAccess::store(*front)->waitForStoreCachesAvailable());
    }
    ~WideWorld()
    {
        // The store is stopped, and the stop waited for, while its directory is still the one in
        // force. Only then is the override cleared.
        QCoro::waitFor(front->stop());
        AppDirs::setApplicationSupportDirForTesting(QString());
    }
};

template <typename Condition>
void runUntil(Condition condition)
{
    // Each turn handles events for up to 5 ms and then asks again. There is no time limit, so the
    // condition must be one that the event loop brings about.
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The parameters are taken by value because the coroutine can be suspended after its caller has
// returned. A reference to the request could dangle by then.
QCoro::Task<QString> timedTitle(FormRoute::TitleRequest inner, std::shared_ptr<double> elapsedMs)
{
    QElapsedTimer timer;
    // Wall time, so what passes while the request is suspended counts too.
    timer.start();
    QString title = co_await inner();
    *elapsedMs += double(timer.nsecsElapsed()) / 1e6;
    co_return title;
}

// Does for the load what timedTitle does for the title. The arguments are owned by the coroutine,
// then moved into the inner request.
QCoro::Task<DatasRow> timedLoad(MyCustomForm::LoadRequest inner, QString sheet, std::optional<QString> key,
                                Context context, LoadFormOptions options, std::shared_ptr<double> elapsedMs)
{
    QElapsedTimer timer;
    timer.start();
    DatasRow row = co_await inner(std::move(sheet), std::move(key), std::move(context), std::move(options));
    *elapsedMs += double(timer.nsecsElapsed()) / 1e6;
    co_return row;
}

FormRoute *makePage(const std::shared_ptr<FrontStore> &front, std::shared_ptr<double> titleMs,
                    std::shared_ptr<double> loadMs)
{
    FormRouteParams params;
    params.store = front;
    params.sheetName = kWide;
    params.itemId = kRowKey;
    // The page has no parent, so the caller owns it and must delete it.
    auto *page = new FormRoute(params);
    // A copy of the original request, taken before the member is replaced. Calling through the
    // member inside the wrapper would make it call itself.
    const FormRoute::TitleRequest title = page->titleRequest;
    page->titleRequest = [title, titleMs] { return timedTitle(title, titleMs); };
    // The load request belongs to the form, so it is wrapped once the title is shown. A form that
    // is absent or already loaded is left alone. With the page as context, the connection ends
    // with the page.
    QObject::connect(page, &FormRoute::titleShown, page, [page, loadMs] {
        MyCustomForm *form = page->form();
        if (!form || form->loaded())
            return;
        const MyCustomForm::LoadRequest inner = inspectForm(form).loadRequest();
        inspectForm(form).setLoadRequest([inner, loadMs](QString sheet, std::optional<QString> key, Context context,
                                            LoadFormOptions options) {
            // The doubles are held by shared pointer, so a load that finishes late still has
            // somewhere to write.
            return timedLoad(inner, std::move(sheet), std::move(key), std::move(context), std::move(options), loadMs);
        });
    });
    // The same size as the image the benchmarks render into, so the whole page is painted.
    page->resize(kPageSize);
    return page;
}

// Built once for every benchmark (100,000 rows written and loaded), dropped before the
// application ends.
std::unique_ptr<WideWorld> g_world;

WideWorld &sharedWorld()
{
    // Both benchmarks call this before their timed loop, so whichever runs first builds the world
    // without timing it.
    if (!g_world)
        g_world = std::make_unique<WideWorld>();
    return *g_world;
}

void render(QWidget *widget, QImage &image)
{
    // The painter's destructor ends the painting, which leaves the image free for the next call.
    QPainter painter(&image);
    widget->render(&painter);
}

int fieldsShown(MyCustomForm *form)
{
    int fields = 0;
    // Goes through the form's columns and counts those that have a field, so a column without one
    // lowers the result.
    for (const auto &[name, column] : inspectForm(form).columns())
        fields += form->fieldOf(name) ? 1 : 0;
    return fields;
}

void BM_OpenToFirstPaintedFields(benchmark::State &state)
{
    WideWorld &world = sharedWorld();
    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    double titleTotal = 0;
    double loadTotal = 0;
    int fields = 0;
    for (auto _ : state) {
        // New totals for each page, so that one page's time never adds to another's.
        auto titleMs = std::make_shared<double>(0);
        auto loadMs = std::make_shared<double>(0);
        FormRoute *page = makePage(world.front, titleMs, loadMs);
        page->show();
        // form() is tested first because the page can be without a form while its title is still
        // being computed.
        runUntil([&] { return page->form() && page->form()->loaded(); });
        render(page, image);
        // Everything from here to ResumeTiming is bookkeeping and clean-up, kept out of the
        // measured time.
        state.PauseTiming();
        titleTotal += *titleMs;
        loadTotal += *loadMs;
        fields = fieldsShown(page->form());
        delete page;
        // Handles events still queued after the deletion, which would otherwise be charged to the
        // next page.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    // The totals are divided by the iterations to give a mean per page. With Iterations(1) that is
    // the single page's own time.
    state.counters["title_ms"] = titleTotal / iterations;
    state.counters["load_ms"] = loadTotal / iterations;
    state.counters["fields"] = fields;
}

void BM_SwitchToEditMode(benchmark::State &state)
{
    WideWorld &world = sharedWorld();
    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    int editors = 0;
    for (auto _ : state) {
        // Opening the page is only preparation here, so the clock stands still until the form is
        // loaded.
        state.PauseTiming();
        FormRoute *page = makePage(world.front, std::make_shared<double>(0), std::make_shared<double>(0));
        page->show();
        runUntil([&] { return page->form() && page->form()->loaded(); });
        // Painting once in view mode first leaves the timed part with the switch and the painting
        // that follows it.
        render(page, image);
        state.ResumeTiming();
        page->form()->switchToEditMode();
        render(page, image);
        state.PauseTiming();
        // Searches the form's whole widget tree by object name, so the count drops to 0 if the
        // editors are given another name.
        editors = int(page->form()->findChildren<QWidget *>(QStringLiteral("fieldEditor")).size());
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["editors"] = editors;
}

} // namespace

// Fifteen repetitions of one page each, reported as aggregates such as mean and median, not as
// fifteen separate lines.
BENCHMARK(BM_OpenToFirstPaintedFields)->Repetitions(15)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchToEditMode)->Repetitions(15)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform when constructed. A value that is
    // already set is kept, so the pages can also be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Dropped while the application still exists, because the destructor waits for the store to
    // stop, which needs a working event loop. If a filter left out both benchmarks, the pointer is
    // null and this does nothing.
    g_world.reset();
    return 0;
}
