// Opening, creating, editing and deleting spreadsheets through their dialogs.
//
// The dialogs keep their callbacks while they run them, and a dialog may be deleted before the
// work ends: each callback is a plain function that hands its values, by copy, to a coroutine
// below, which checks after every wait that the home screen still exists.

#include "main/first_route_state.h"
#include "store/all_stores.h"

#include "l10n/app_localizations.h"
#include "settings/choose_file_dialog.h"
#include "settings/delete_spreadsheet_dialog.h"
#include "settings/edit_spreadsheet_dialog.h"
#include "ui_kit/theme.h"
#include "widgets/settings_widgets.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

using namespace std::chrono_literals;

// Filled once the dialog exists, so that the callback given to it can close it.
using DialogHandle = std::shared_ptr<QPointer<QDialog>>;

// The handle is still empty until the dialog has been built, and its pointer turns null once Qt
// deletes the dialog, so work that finishes late simply finds nothing to close.
void closeDialog(const DialogHandle &handle)
{
    if (QDialog *dialog = handle->data())
        dialog->accept();
}

// Values are matched to the record's fields by position, so reordering the fields of
// SpreadsheetStore could put a value in the wrong one here without a compile error.
SpreadsheetStore recordOf(const SpreadsheetInfos &infos)
{
    return SpreadsheetStore{infos.id, infos.name, infos.language, infos.userPermission, std::nullopt};
}

// Opens the dialog over the home screen and deletes it once it has closed.
QCoro::Task<> runDialog(QPointer<QDialog> dialog, bool dismissible)
{
    co_await showDialog(dialog, dismissible);
    // The dialog is a child of the home widget and may have been destroyed with it during the
    // wait. deleteLater() leaves the deletion to the event loop, after any of the dialog's own
    // handlers still on the stack have returned.
    if (dialog)
        dialog->deleteLater();
}

// The read-only notice of a public spreadsheet ("publicSpreadsheetDialog"): a globe before the
// title, the text and "OK" ("okButton").
QCoro::Task<> showPublicNotice(QWidget *parent)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("publicSpreadsheetDialog"));
    const QString title = tr2(QStringLiteral("Public Spreadsheet"), QStringLiteral("Tableur public"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto *globe = new QLabel(dialog);
    globe->setPixmap(lineIcon(line_icons::globe, QColor::fromRgba(material::grey800), 24));
    titleRow->addWidget(globe);
    QLabel *titleLabel = makeDialogTitle(title, dialog);
    // The stretch of 1 gives the title all spare width, so the globe stays at its own size on the
    // left.
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);
    auto *text = new QLabel(tr2(QStringLiteral("Public spreadsheets are not editable. If you want to edit configuration "
                                               "or data, make a copy."),
                                QStringLiteral("Les tableurs publics ne sont pas modifiables. Si vous souhaitez modifier "
                                               "la configuration ou les données, faites une copie.")),
                            dialog);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("okButton"));
    // Push buttons inside a QDialog are auto-default, which would let Enter press this one.
    ok->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    co_await runDialog(dialog, true);
}

QCoro::Task<> openChosen(QPointer<FirstRouteState> state, SpreadsheetInfos infos)
{
    if (state)
        co_await state->openSpreadsheet(std::move(infos));
}

// Creates on the back store first and closes the dialog only after that has worked: an exception
// leaves the dialog open and passes to the task returned by onSubmit. Registering, switching and
// loading follow, and are skipped if the home screen has gone by then.
QCoro::Task<> createSpreadsheet(QPointer<FirstRouteState> state, std::shared_ptr<FrontStore> searchStore,
                                DialogHandle dialog, QString name, QString description, QString language)
{
    const SpreadsheetInfos created = co_await searchStore->backStore()->createSpreadsheet(name, description, language);
    closeDialog(dialog);
    if (!state)
        co_return;
    // This copy keeps the registry usable through both waits below. If the home screen goes during
    // addStore(), the switch still completes and only the reload is dropped.
    const std::shared_ptr<StoresMgr> storesMgr = state->storesMgr;
    const SpreadsheetStore record = recordOf(created);
    // The record goes in before the switch, which names the spreadsheet by its id alone.
    co_await storesMgr->addStore(record);
    co_await storesMgr->switchCurrentStore(created.id);
    if (state)
        co_await state->loadSheet(true);
}

// Needs no pointer to the home screen: it works on the back store it was given and reports through
// the static didUpdateSheetStore().
QCoro::Task<> updateSpreadsheet(std::shared_ptr<CloudBackStore> backStore, SpreadsheetInfos before,
                                DialogHandle dialog, QString name, QString description, QString language,
                                std::optional<QString> owner)
{
    // Stays without a value unless the owner really changes. With "ann" as the present owner, a
    // missing owner, "" or "ann" all leave it empty, while "bob" is passed on. The comparison is
    // case-sensitive, so "Ann" counts as a change.
    std::optional<QString> newOwner;
    if (owner && !owner->isEmpty() && *owner != before.ownerUserMail)
        newOwner = owner;
    co_await backStore->updateSpreadsheet(name, description, language, newOwner);
    closeDialog(dialog);
    // Read back so that the home screen is told what the back store now holds and not what was
    // typed.
    const SpreadsheetInfos after = co_await backStore->getSpreadsheetInfosById(before.id);
    FirstRouteState::didUpdateSheetStore(after, std::nullopt);
}

// The dialog closes only after the deletion has succeeded; a failure leaves it open and passes to
// the caller. The name is needed only for the message, the id does the work.
QCoro::Task<> deleteSpreadsheet(QPointer<FirstRouteState> state, std::shared_ptr<FrontStore> searchStore,
                                DialogHandle dialog, QString spreadsheetName, QString spreadsheetId)
{
    co_await searchStore->backStore()->deleteSpreadsheet(spreadsheetId);
    closeDialog(dialog);
    if (!state)
        co_return;
    const QString quoted = QLatin1Char('"') + spreadsheetName + QLatin1Char('"');
    SnackBar::show(state->home(),
                   tr2(QStringLiteral("Spreadsheet ") + quoted + QStringLiteral(" has been deleted successfully."),
                       QStringLiteral("Le tableur ") + quoted + QStringLiteral(" a été supprimé avec succès.")),
                   SnackBar::Kind::success, 3s);
    // Read after the deletion, because the user may have switched spreadsheets during the wait. If
    // "a" was deleted while "a" is current, the whole sheet is cleared; if "b" is current by now,
    // only what belongs to "a" is.
    const std::optional<SpreadsheetStore> current = state->currentRecord();
    if (current && current->spreadSheetId == spreadsheetId)
        co_await state->clearSheet();
    else
        co_await state->clearSheetById(spreadsheetId);
}

} // namespace

QCoro::Task<> FirstRouteState::showChooseFileDialog()
{
    QPointer<FirstRouteState> self(this);
    const std::shared_ptr<FrontStore> search = co_await getSearchStore();
    // The order matters: m_home is a member, so it may be read only once self is known to be
    // alive. A home screen hidden during the wait gets no dialog.
    if (!self || !m_home->isVisible())
        co_return;
    // The callback returns nothing, so the work is spawned and runs on independently of the
    // dialog.
    auto *dialog = new ChooseFileDialog(
        search, [self](SpreadsheetInfos chosen) { spawn(openChosen(self, std::move(chosen))); }, m_home);
    co_await runDialog(dialog, true);
}

QCoro::Task<> FirstRouteState::openSpreadsheet(SpreadsheetInfos infos)
{
    QPointer<FirstRouteState> self(this);
    const std::shared_ptr<FrontStore> search = co_await getSearchStore();
    // Asked for again by id, so that the name and the permission recorded below are the present
    // ones and not those of the list the user chose from.
    const SpreadsheetInfos fresh = co_await search->backStore()->getSpreadsheetInfosById(infos.id);
    if (!self)
        co_return;
    // An empty permission marks a public spreadsheet. The notice only informs: the spreadsheet is
    // opened afterwards in either case.
    if (fresh.userPermission.isEmpty() && m_home->isVisible()) {
        co_await showPublicNotice(m_home);
        if (!self)
            co_return;
    }
    const std::shared_ptr<StoresMgr> registry = storesMgr;
    const SpreadsheetStore record = recordOf(fresh);
    co_await registry->addStore(record);
    co_await registry->switchCurrentStore(fresh.id);
    if (self)
        co_await loadSheet(true);
}

QCoro::Task<> FirstRouteState::handleCreateNewSpreadsheet()
{
    QPointer<FirstRouteState> self(this);
    const std::shared_ptr<FrontStore> search = co_await getSearchStore();
    if (!self)
        co_return;
    // Made before the dialog because onSubmit must capture it and the config is moved into the
    // dialog's constructor. It is filled right after construction, before the dialog is shown.
    auto handle = std::make_shared<QPointer<QDialog>>();
    EditSpreadsheetDialog::Config config;
    // The fourth value, the owner, is ignored: it matters only for an update.
    config.onSubmit = [self, search, handle](QString name, QString description, QString language,
                                             std::optional<QString>) {
        return createSpreadsheet(self, search, handle, std::move(name), std::move(description), std::move(language));
    };
    auto *dialog = new EditSpreadsheetDialog(std::move(config), m_home);
    *handle = dialog;
    co_await runDialog(dialog, false);
}

QCoro::Task<> FirstRouteState::handleUpdateSpreadsheetProperties()
{
    QPointer<FirstRouteState> self(this);
    const std::optional<SpreadsheetStore> record = currentRecord();
    if (!record || !currentStore)
        co_return;
    // This shared pointer, captured by onSubmit, ties the update to the spreadsheet the dialog was
    // opened for, even if currentStore changes while it is open.
    const std::shared_ptr<CloudBackStore> backStore = currentStore->backStore();
    const SpreadsheetInfos infos = co_await backStore->getSpreadsheetInfosById(record->spreadSheetId);
    if (!self)
        co_return;
    auto handle = std::make_shared<QPointer<QDialog>>();
    EditSpreadsheetDialog::Config config;
    config.onSubmit = [backStore, infos, handle](QString name, QString description, QString language,
                                                 std::optional<QString> owner) {
        return updateSpreadsheet(backStore, infos, handle, std::move(name), std::move(description),
                                 std::move(language), std::move(owner));
    };
    config.name = infos.name;
    config.description = infos.description;
    config.language = infos.language;
    config.ownerEmail = infos.ownerUserMail;
    config.isUpdate = true;
    // Any other permission, "ADMIN" included, gives false.
    config.canChangeOwner = infos.userPermission == QLatin1String("OWNER");
    auto *dialog = new EditSpreadsheetDialog(std::move(config), m_home);
    *handle = dialog;
    co_await runDialog(dialog, true);
}

QCoro::Task<> FirstRouteState::handleDeleteSpreadsheet()
{
    QPointer<FirstRouteState> self(this);
    const std::optional<SpreadsheetStore> record = currentRecord();
    if (!record)
        co_return;
    const std::shared_ptr<FrontStore> search = co_await getSearchStore();
    if (!self)
        co_return;
    auto handle = std::make_shared<QPointer<QDialog>>();
    // Captured by value, since the dialog hands back only the id and the success message is shown
    // after the deletion.
    const QString name = record->spreadSheetName;
    auto *dialog = new DeleteSpreadsheetDialog(
        record->spreadSheetId, name,
        [self, search, handle, name](QString spreadsheetId) {
            return deleteSpreadsheet(self, search, handle, name, std::move(spreadsheetId));
        },
        m_home);
    *handle = dialog;
    co_await runDialog(dialog, false);
}

} // namespace tabulon
