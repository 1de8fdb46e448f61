/*
 * Carries out the structure changes asked for from the grid's menus and the tabs' bar: columns and
 * sheets are added, edited, moved and deleted, and the export, PDF and import pages opened.
 * install() binds each request to a static coroutine; column requests pass through runOnColumn and
 * sheet requests through runGuarded, both ending in the page's executeUpdate. The column handlers
 * read the structure anew, find the column by name, ask the user where needed, then write through
 * the store or MetadataUtils. The page may be destroyed during any wait, so it is held as a
 * QPointer and tested again before it is used.
 */
#include "data_editor/data_route_structure.h"

#include "model/sheet.h"
#include "store/front/column_name_utils.h"
#include "data_editor/column_settings_dialog.h"
#include "data_editor/create_empty_sheet_dialog.h"
#include "data_editor/csv/create_sheet_with_datas.h"
#include "data_editor/data_route.h"
#include "store/front/metadata_utils.h"
#include "data_editor/pdf/generate_sheet_pdf_page.h"
#include "data_editor/sheet_tabs_editor.h"
#include "data_editor/transfer/export_sheet_data_page.h"
#include "data_editor/transfer/import_sheet_data_page.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/virtual_column_settings_dialog.h"
#include "l10n/app_localizations.h"
#include "model/store_exceptions.h"
#include "store/front/front_store.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "utils/memory_trim.h"
#include "ui_kit/theme.h"
#include "utils/user_message_exception.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr const char *kMinusIcon = "<path d='M5 12h14'/>";
constexpr const char *kCsvIcon = "<path d='M6 3h8l4 4v14H6z'/><path d='M14 3v4h4'/><path d='M9 12h6M9 16h6'/>";

// Only the exact text "true" counts as set: a missing key, an empty value or "True" all give
// false.
bool isSet(const ColumnSettings &settings, const char *key)
{
    const auto found = settings.find(QLatin1String(key));
    return found != settings.end() && found->second == QLatin1String("true");
}

// The fallback stands in for a missing key only; a key present with an empty value gives that
// empty value.
QString valueOr(const ColumnSettings &settings, const char *key, const QString &fallback = {})
{
    const auto found = settings.find(QLatin1String(key));
    return found == settings.end() ? fallback : found->second;
}

// The reference points into `metadata`, which the caller must keep alive as long as it uses the
// result. A sheet that is no longer in the structure ends the operation with StoreSheetException.
const SheetDescriptor &sheetIn(const MetaDatas &metadata, const QString &sheetName)
{
    const auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    return found->second;
}

// The column a menu was opened on, as the structure holds it now.
enum class ColumnKind { gone, stored, computed };

// A target without a name counts as gone, like a name found in neither map. Stored columns are
// looked up first, so a name present in both maps would be taken as stored.
ColumnKind kindOf(const SheetDescriptor &sheet, const HeaderTarget &column)
{
    if (!column.name)
        return ColumnKind::gone;
    if (sheet.columns.find(*column.name) != sheet.columns.end())
        return ColumnKind::stored;
    if (sheet.virtualColumns.find(*column.name) != sheet.virtualColumns.end())
        return ColumnKind::computed;
    return ColumnKind::gone;
}

// Built here and thrown by the callers, so that a column found missing by the handlers' own check
// and one reported missing by the store give the user the same message.
UserMessageException columnGone()
{
    return UserMessageException(
        QStringLiteral("The column you chose was deleted meanwhile: nothing was changed."),
        QStringLiteral("La colonne choisie a été supprimée entre-temps : rien n'a été modifié."));
}

// A target named "price" with `after` set gives the place after "price"; without it, the place
// before. Callers rule out a nameless target with kindOf first, so the empty neighbour does not
// arise from them.
ColumnPlace placeOf(const HeaderTarget &place)
{
    const QString neighbour = place.name.value_or(QString());
    return place.after ? ColumnPlace::after(neighbour) : ColumnPlace::before(neighbour);
}

// Stored and computed columns are listed together because a new stored column must not take the
// name of either kind.
QStringList columnNamesOf(const SheetDescriptor &sheet)
{
    QStringList names;
    for (const auto &[name, column] : sheet.columns)
        names.append(name);
    for (const auto &[name, column] : sheet.virtualColumns)
        names.append(name);
    return names;
}

// What "+" on the tabs' bar offers: two entries, dismissible; none when dismissed.
enum class AddSheetChoice { none, emptySheet, csvFile };

// The chosen entry becomes the dialog's result code: 1 for the empty sheet, 2 for the CSV file.
// Dismissal gives QDialog::Rejected, which is 0 and so reads back as AddSheetChoice::none; `none`
// must therefore stay the first enumerator.
class AddSheetChoiceDialog : public QDialog {
public:
    explicit AddSheetChoiceDialog(QWidget *parent)
        : QDialog(parent)
    {
        setObjectName(QStringLiteral("addSheetChoice"));
        setWindowTitle(tr2("Add sheet", "Ajouter une feuille"));
        setMinimumWidth(360);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(0);
        addEntry(layout, "createEmptySheet", line_icons::add, tr2("Create empty sheet", "Créer une feuille vide"),
                 AddSheetChoice::emptySheet);
        addEntry(layout, "createSheetFromCsv", kCsvIcon,
                 tr2("Create sheet from CSV file", "Créer une feuille à partir d'un fichier CSV"),
                 AddSheetChoice::csvFile);
    }

private:
    void addEntry(QVBoxLayout *layout, const char *name, const char *icon, const QString &text, AddSheetChoice choice)
    {
        auto *entry = new QToolButton(this);
        entry->setObjectName(QLatin1String(name));
        entry->setText(text);
        entry->setIcon(QIcon(lineIcon(icon, palette().color(QPalette::ButtonText), 24)));
        entry->setIconSize(QSize(24, 24));
        entry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        entry->setAutoRaise(true);
        entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        entry->setMinimumHeight(48);
        setLook(entry, Look::MenuEntryButton);
        // The choice is captured by value, since addEntry has returned long before the click.
        connect(entry, &QToolButton::clicked, this, [this, choice] { done(int(choice)); });
        layout->addWidget(entry);
    }
};

// The views deleted with the sheet, each led by a red minus, for the delete question.
QWidget *viewList(const QStringList &views, QWidget *parent)
{
    auto *list = new QWidget(parent);
    list->setObjectName(QStringLiteral("deletedViews"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Drawn once and shared by all the rows.
    const QPixmap minus = lineIcon(kMinusIcon, QColor::fromRgba(material::red), 16);
    for (const QString &view : views) {
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        auto *icon = new QLabel(list);
        icon->setPixmap(minus);
        icon->setFixedSize(16, 16);
        row->addWidget(icon);
        auto *text = new QLabel(view, list);
        text->setObjectName(QStringLiteral("deletedView"));
        // View labels are shown as typed: with QLabel's automatic format, a label holding markup
        // such as "<b>" would be rendered as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        // The stretch gives the text all the width left by the icon, so long labels wrap there.
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
    return list;
}

} // namespace

// The structure requests go through the runner, so they are refused in the page's error state and
// their failures are reported by it. The last three callbacks open pages of their own and bypass
// it.
void DataRouteStructure::install(DataRoute *page, SheetTabsEditorCallbacks &callbacks)
{
    // The callbacks do not keep the page alive; once it is destroyed this pointer reads null and
    // the functions they call end early.
    const QPointer<DataRoute> p(page);
    callbacks.onColumnAdded = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget place, GridCompletion) {
        // The inner lambda is no coroutine: it only starts the handler, whose parameters are taken
        // by value and so live in the coroutine's own frame. Turning them into references would
        // leave them dangling after the first suspension. Only the sheet's name is passed on, as
        // the handler reads the current structure itself.
        return runOnColumn(p, [p, sheetName = sheet->name, place] { return addColumn(p, sheetName, place); });
    };
    callbacks.onColumnDeleted = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column, GridCompletion) {
        return runOnColumn(p, [p, sheetName = sheet->name, column] { return deleteColumn(p, sheetName, column); });
    };
    callbacks.onColumnEdited = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column, GridCompletion) {
        return runOnColumn(p, [p, sheetName = sheet->name, column] { return editColumn(p, sheetName, column); });
    };
    callbacks.onVirtualColumnAdded = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget place,
                                         GridCompletion) {
        return runOnColumn(p, [p, sheetName = sheet->name, place] { return addVirtualColumn(p, sheetName, place); });
    };
    callbacks.onColumnMoved = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column, QString direction,
                                  GridCompletion) {
        // The last argument tells moveColumn which kind of column the menu was opened on: false
        // for stored here, true for computed in the next callback.
        return runOnColumn(p, [p, sheetName = sheet->name, column, direction] {
            return moveColumn(p, sheetName, column, direction, false);
        });
    };
    callbacks.onVirtualColumnMoved = [p](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column,
                                         QString direction, GridCompletion) {
        return runOnColumn(p, [p, sheetName = sheet->name, column, direction] {
            return moveColumn(p, sheetName, column, direction, true);
        });
    };
    callbacks.onAddSheet = [p](SheetList sheets, std::shared_ptr<Sheet>, GridCompletion) {
        // The number of sheets at the time of the request serves later as the index of the new
        // tab: with three sheets at 0 to 2, the new one is sought at 3.
        const int count = int(sheets.size());
        return runGuarded(p, [p, count] { return addSheet(p, count); });
    };
    callbacks.onDeleteSheet = [p](SheetList, std::shared_ptr<Sheet> sheet, int index, GridCompletion) {
        return runGuarded(p, [p, sheet, index] { return deleteSheet(p, sheet, index); });
    };
    callbacks.onMoveSheet = [p](SheetList, std::shared_ptr<Sheet> sheet, int index, QString direction,
                                GridCompletion) {
        return runGuarded(p, [p, sheet, index, direction] { return moveSheet(p, sheet, index, direction); });
    };
    callbacks.onExportSheetData = [p](std::shared_ptr<Sheet> sheet) { return exportSheetData(p, std::move(sheet)); };
    callbacks.onGeneratePdf = [p](std::shared_ptr<Sheet> sheet) { return generatePdf(p, std::move(sheet)); };
    // The model is moved, not copied, so that importData can let go of this reference before the
    // import starts.
    callbacks.onImportData = [p](SheetList, std::shared_ptr<Sheet> sheet, int index, GridCompletion) {
        return importData(p, std::move(sheet), index);
    };
}

// Turns the dialog's answers into a descriptor. The internal name is generated from the label and
// kept apart from `takenNames`, while the label itself is stored as entered. Options that do not
// suit the type are dropped: a column of type string with "cascadeDelete" left at "true" gets
// false.
PersistentColumnDescriptor DataRouteStructure::newColumnOf(const ColumnSettings &settings, const QStringList &takenNames)
{
    const QString label = valueOr(settings, "label");
    // Settings without a type make a string column.
    const QString type = valueOr(settings, "type", column_type::string());
    const bool reference = type == column_type::reference();
    // "synchronized" is kept for these two types only.
    const bool media = type == column_type::picture() || type == column_type::document();
    PersistentColumnOptions options;
    options.preventRemoveIfReferenced = reference && isSet(settings, "preventRemoveIfReferenced");
    return PersistentColumnDescriptor(ColumnNameUtils::generateColumnName(label, takenNames), type,
                                      MetadataUtils::typeSpecificOf(settings, false), label,
                                      reference ? valueOr(settings, "reference") : QString(), false,
                                      reference && isSet(settings, "cascadeDelete"),
                                      media && isSet(settings, "synchronized"), isSet(settings, "mandatory"), options);
}

// Gathers the labels from three places: main views that show the sheet, the sheet's own form
// views, and other sheets' form views that show it. A view "Invoices" held by a sheet labelled
// "Clients" is listed as "Invoices (Clients)". A sheet missing from the structure is no error
// here.
QStringList DataRouteStructure::viewsGoingWith(const MetaDatas &metadata, const QString &sheetName)
{
    QStringList views;
    for (const FormDescriptor &view : metadata.views) {
        if (view.sheet == sheetName)
            views.append(view.label + tr2(" (Main views)", " (Vues principales)"));
    }
    const auto own = metadata.sheets.find(sheetName);
    if (own != metadata.sheets.end()) {
        // All of the sheet's own form views are listed, whichever sheet they show, since they are
        // held in its descriptor.
        for (const FormDescriptor &view : own->second.formDescriptors)
            views.append(view.label + tr2(" (Form views)", " (Vues de formulaire)"));
    }
    for (const auto &[name, sheet] : metadata.sheets) {
        // The sheet's own views are already listed; without this, one that shows its own sheet
        // would appear twice.
        if (name == sheetName)
            continue;
        for (const FormDescriptor &view : sheet.formDescriptors) {
            if (view.sheet == sheetName)
                views.append(view.label + QStringLiteral(" (") + sheet.label + QLatin1Char(')'));
        }
    }
    return views;
}

// Turns the runner's outcome into the form the grid callbacks expect: normal completion for
// success, AlreadyShownFailure otherwise. A handler that returns early because the user dismissed
// its dialog has not failed, so it throws nothing.
QCoro::Task<> DataRouteStructure::runGuarded(QPointer<DataRoute> page, std::function<QCoro::Task<Outcome>()> update)
{
    if (!page)
        throw AlreadyShownFailure();
    // `page` is not touched after this wait; only the outcome is read.
    const UpdateOutcome outcome = co_await page->executeUpdate(std::move(update));
    if (!outcome.succeeded)
        throw AlreadyShownFailure();
}

// ---- Columns ----

QCoro::Task<> DataRouteStructure::runOnColumn(QPointer<DataRoute> page, std::function<QCoro::Task<Outcome>()> update)
{
    // Translation happens inside the update given to the runner, so the message the runner reports
    // is the one about the deleted column and not the store's exception.
    std::function<QCoro::Task<Outcome>()> told = [update] { return tellingGone(update); };
    co_await runGuarded(std::move(page), std::move(told));
}

// Covers the column that disappears between a handler's own check and its write, for example while
// a dialog is open. Only StoreColumnException is translated; other failures go on to the runner
// unchanged. `update` is taken by value so that the function outlives the waits.
QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::tellingGone(std::function<QCoro::Task<Outcome>()> update)
{
    Outcome outcome;
    bool gone = false;
    try {
        outcome = co_await update();
    } catch (const StoreColumnException &) {
        gone = true;
    }
    if (gone)
        throw columnGone();
    co_return outcome;
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::addColumn(QPointer<DataRoute> page, QString sheetName,
                                                                       HeaderTarget place)
{
    // The shared pointer keeps the store alive through the waits below, even when the page is
    // destroyed meanwhile.
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    if (!page)
        co_return std::nullopt;
    // Nothing to fill in beside a column that is gone.
    if (kindOf(sheetIn(metadata, sheetName), place) != ColumnKind::stored)
        throw columnGone();
    // Empty settings mean that the dialog was dismissed: nothing is written.
    const std::optional<ColumnSettings> settings = co_await ColumnSettingsDialog::ask(page, std::nullopt, metadata);
    if (!settings || !page)
        co_return std::nullopt;
    // Named among the columns as they are now: the dialog may have stayed open a while.
    const MetaDatas now = co_await store->getMetadatas();
    PersistentColumnDescriptor column = newColumnOf(*settings, columnNamesOf(sheetIn(now, sheetName)));
    // From here on the column is added even if the page has been destroyed: only the busy notice
    // depends on the page. It is raised after the dialog has closed, not while the user is filling
    // it in.
    if (page)
        page->setBusy(true);
    // The neighbour was checked before the dialog opened. If the store reports it missing now with
    // StoreColumnException, tellingGone turns that into the user's message.
    co_await store->addPersistentColumn(sheetName, placeOf(place), std::move(column));
    co_return std::nullopt;
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::deleteColumn(QPointer<DataRoute> page, QString sheetName,
                                                                          HeaderTarget column)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    // The kind comes from the structure just read and not from the menu, as it decides below which
    // of two deletions runs.
    const ColumnKind kind = kindOf(sheetIn(metadata, sheetName), column);
    if (kind == ColumnKind::gone)
        throw columnGone();
    if (page)
        page->setBusy(true);
    // Stored columns are deleted by the store itself, computed ones through MetadataUtils.
    if (kind == ColumnKind::stored)
        co_await store->deleteColumnFromSheet(sheetName, *column.name);
    else
        co_await MetadataUtils::deleteVirtualColumn(sheetName, *column.name, store);
    co_return std::nullopt;
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::editColumn(QPointer<DataRoute> page, QString sheetName,
                                                                        HeaderTarget column)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    if (!page)
        co_return std::nullopt;
    // Refers into `metadata`, which stays in the coroutine's frame until the end.
    const SheetDescriptor &descriptor = sheetIn(metadata, sheetName);
    const ColumnKind kind = kindOf(descriptor, column);
    if (kind == ColumnKind::gone)
        throw columnGone();
    // The settings go to the column of that name, wherever it stands when they are saved.
    const QString name = *column.name;
    if (kind == ColumnKind::stored) {
        // kindOf has just found the name in this map, so at() cannot throw; the same holds for the
        // computed column below.
        const PersistentColumnDescriptor edited = descriptor.columns.at(name);
        const std::optional<ColumnSettings> settings = co_await ColumnSettingsDialog::ask(page, edited, metadata);
        if (!settings || !page)
            co_return std::nullopt;
        page->setBusy(true);
        co_await MetadataUtils::editPersistentColumn(*settings, name, sheetName, store);
    } else {
        const VirtualColumnDescriptor edited = descriptor.virtualColumns.at(name);
        const std::optional<ColumnSettings> settings =
            co_await VirtualColumnSettingsDialog::ask(page, edited, metadata, sheetName);
        if (!settings || !page)
            co_return std::nullopt;
        page->setBusy(true);
        co_await MetadataUtils::editVirtualColumn(*settings, name, sheetName, store);
    }
    co_return std::nullopt;
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::addVirtualColumn(QPointer<DataRoute> page,
                                                                              QString sheetName, HeaderTarget place)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    if (!page)
        co_return std::nullopt;
    // A computed column may be placed beside either kind, whereas addColumn accepts a stored
    // neighbour only.
    if (kindOf(sheetIn(metadata, sheetName), place) == ColumnKind::gone)
        throw columnGone();
    const std::optional<ColumnSettings> settings =
        co_await VirtualColumnSettingsDialog::ask(page, std::nullopt, metadata, sheetName);
    if (!settings || !page)
        co_return std::nullopt;
    page->setBusy(true);
    co_await MetadataUtils::addVirtualColumn(placeOf(place), sheetName, *settings, store);
    co_return std::nullopt;
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::moveColumn(QPointer<DataRoute> page, QString sheetName,
                                                                        HeaderTarget column, QString direction,
                                                                        bool virtualColumn)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    const ColumnKind kind = kindOf(sheetIn(metadata, sheetName), column);
    // The column must still be of the kind the menu was opened on. If a computed column was
    // deleted and a stored one now bears its name, the move is refused and not applied to the
    // other column.
    if (kind != (virtualColumn ? ColumnKind::computed : ColumnKind::stored))
        throw columnGone();
    if (page)
        page->setBusy(true);
    if (virtualColumn)
        co_await MetadataUtils::moveVirtualColumn(sheetName, *column.name, direction, store);
    else
        co_await store->moveColumnInSheet(sheetName, *column.name, direction);
    co_return std::nullopt;
}

// ---- Sheets ----

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::addSheet(QPointer<DataRoute> page, int sheetCount)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    auto *dialog = new AddSheetChoiceDialog(page);
    const auto choice = AddSheetChoice(co_await showDialogThenDelete(dialog, true));
    if (!page)
        co_return std::nullopt;
    if (choice == AddSheetChoice::emptySheet) {
        // Creation is handed to the dialog as a callback taking the label. It holds the page
        // weakly, as the page may close while the dialog is open.
        CreateEmptySheetDialog::OnCreate onCreate = [page, sheetCount](QString label) {
            return createEmptySheet(page, std::move(label), sheetCount);
        };
        co_await CreateEmptySheetDialog::ask(page, std::move(onCreate));
    } else if (choice == AddSheetChoice::csvFile) {
        const bool created = co_await CreateSheetWithDatas::open(page, store);
        // The reload is done only when the wizard reports a created sheet.
        if (created && page) {
            co_await page->refreshGridStateAsync(sheetCount);
            // The reload's own reading of the new rows is freed only now, after the wizard's
            // hand-back.
            memory_trim::releaseFreedMemorySoon();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> DataRouteStructure::createEmptySheet(QPointer<DataRoute> page, QString label, int sheetCount)
{
    // Time passes between the opening of the dialog and this call, so the page is tested before
    // its store is read.
    if (!page)
        co_return;
    const std::shared_ptr<FrontStore> store = page->frontStore();
    page->setBusy(true);
    co_await MetadataUtils::createSheetFromLabel(label, store);
    // Asks for the tab just past those that existed when "+" was pressed, which brings the new
    // sheet to the front.
    if (page)
        co_await page->refreshGridStateAsync(sheetCount);
}

QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::deleteSheet(QPointer<DataRoute> page,
                                                                         std::shared_ptr<Sheet> sheet, int index)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    if (!page)
        co_return std::nullopt;
    // Worked out before the question is asked, so that the user sees what else goes with the
    // sheet.
    const QStringList views = viewsGoingWith(metadata, sheet->name);
    ConfirmDialog::Config config;
    config.title = tr2("Delete Sheet", "Supprimer la feuille");
    config.text = tr2("Are you sure you want to delete \"%1\"?", "Êtes-vous sûr de vouloir supprimer \"%1\" ?").arg(sheet->shownName());
    if (!views.isEmpty())
        config.text += QStringLiteral("\n\n") + tr2("The following views will also be deleted:",
                                                  "Les vues suivantes seront également supprimées :");
    config.confirmText = tr2("Delete", "Supprimer");
    // The dialog is a child of the page and is destroyed with it, so it is held weakly across the
    // wait and tested before it is released.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(std::move(config), page);
    dialog->setObjectName(QStringLiteral("deleteSheetDialog"));
    if (!views.isEmpty()) {
        // Under the question, above the buttons.
        auto *layout = qobject_cast<QVBoxLayout *>(dialog->layout());
        const int textAt = layout->indexOf(dialog->findChild<QLabel *>(QStringLiteral("dialogText")));
        layout->insertWidget(textAt + 1, viewList(views, dialog));
    }
    const int answer = co_await showDialog(dialog, true);
    if (dialog)
        dialog->deleteLater();
    // Anything but an explicit confirmation leaves the sheet in place.
    if (answer != QDialog::Accepted || !page)
        co_return std::nullopt;
    page->setBusy(true);
    co_await store->deleteSheet(sheet->name);
    // Selects the tab to the left of the deleted one: deleting tab 3 selects 2, deleting tab 0
    // selects 0. The lower bound matters because -1 would tell the reload to select no tab.
    if (page)
        co_await page->refreshGridStateAsync(std::max(index - 1, 0));
    co_return std::nullopt;
}

// `index` is the tab's position before the move. "left" takes tab 2 to 1; any other direction
// counts as right and takes it to 3.
QCoro::Task<DataRouteStructure::Outcome> DataRouteStructure::moveSheet(QPointer<DataRoute> page,
                                                                       std::shared_ptr<Sheet> sheet, int index,
                                                                       QString direction)
{
    const std::shared_ptr<FrontStore> store = page->frontStore();
    page->setBusy(true);
    co_await MetadataUtils::moveSheet(sheet->name, direction, store);
    // The moved sheet's tab stays current.
    if (page)
        co_await page->refreshGridStateAsync(direction == QLatin1String("left") ? index - 1 : index + 1);
    co_return std::nullopt;
}

// ---- Pages ----

QCoro::Task<> DataRouteStructure::exportSheetData(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet)
{
    // With the page gone this ends quietly, without AlreadyShownFailure. The export page gets the
    // sheet's name and label, not the grid model.
    if (page)
        co_await ExportSheetDataPage::open(page, page->frontStore(), sheet->name, sheet->label);
}

// Unlike the export, this hands over the grid model itself, and the shared pointer keeps it alive
// if the page reloads meanwhile.
QCoro::Task<> DataRouteStructure::generatePdf(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet)
{
    if (page)
        co_await GenerateSheetPdfPage::open(page, std::move(sheet), page->frontStore());
}

QCoro::Task<> DataRouteStructure::importData(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet, int index)
{
    if (!page)
        co_return;
    // Copied out first, because `sheet` is null after the reset below.
    const QString name = sheet->name;
    const QString label = sheet->label;
    // Not kept past the reload: the model shares the rows the import replaces.
    sheet.reset();
    const bool imported = co_await ImportSheetDataPage::open(page, page->frontStore(), name, label);
    // A cancelled import leaves the grids as they are; after a completed one the reload comes back
    // to the tab it was started from.
    if (imported && page) {
        co_await page->refreshGridStateAsync(index);
        // The replaced rows are freed with the model the reload let go, after the page's
        // hand-back: back to the system too.
        memory_trim::releaseFreedMemorySoon();
    }
}

} // namespace tabulon
