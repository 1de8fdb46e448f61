// The record form's header beyond saving and editing: the views menu, the row actions, the done
// toggle, the computed values of virtual columns and the delete button.

#include "forms/my_custom_form.h"
#include "forms/my_custom_form_p.h"
#include "store/front/list_datas.h"

#include "forms/my_custom_form_text_controller.h"
#include "l10n/app_localizations.h"
#include "store/front/front_store.h"
#include "ui_kit/theme_styles.h"
#include "widgets/list_route_factory.h"
#include "model/sheet_datas.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "widgets/action_launcher.h"
#include "widgets/cancel_remove_controller.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// The icon in one colour whatever the button's state (a disabled button keeps the colour given).
QIcon flatIcon(const char *shapes, QRgb colour)
{
    const QPixmap pixmap = lineIcon(shapes, QColor::fromRgba(colour), MyCustomForm::kIconSize);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    // Without a pixmap of its own for the disabled state, Qt would derive a greyed one from the
    // normal pixmap, on top of the grey that updateHeader already picks for a disabled action.
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

// Icon and look are left to the caller: the icons of the done and action buttons depend on the
// row's state and come from updateHeader.
QToolButton *headerCircle(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(MyCustomForm::kButtonSize, MyCustomForm::kButtonSize);
    button->setIconSize(QSize(MyCustomForm::kIconSize, MyCustomForm::kIconSize));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// `look` is QuietRingDisc, RedRingDisc or GreenRingDisc.
void paintCircle(QToolButton *button, Look look)
{
    setLook(button, look);
    setRound(button, MyCustomForm::kButtonSize);
}

// The page that shows the widget; nullptr when none does.
Page *pageOf(QWidget *widget)
{
    // The walk starts at the widget itself, so a widget that is a Page is its own answer.
    for (QWidget *each = widget; each; each = each->parentWidget()) {
        if (auto *page = qobject_cast<Page *>(each))
            return page;
    }
    return nullptr;
}

// Empties the layout but keeps it. takeAt hands each item to the caller, and a widget item does
// not own its widget, so the widget is deleted apart from its item. A nested layout is emptied
// first and then deleted as the item it is.
void deleteItems(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            deleteItems(inner);
        delete item;
    }
}

// Shared by the row actions and the done toggle, which both need a row that has already been
// saved.
QString actionsMessage()
{
    return tr2(QStringLiteral("The item must be saved before accessing the actions. Do you want to save now?"),
               QStringLiteral("L'élément doit être enregistré avant d'accéder aux actions. Voulez-vous enregistrer "
                              "maintenant ?"));
}

QString viewsMessage()
{
    return tr2(QStringLiteral("The item must be saved before accessing the view. Do you want to save now?"),
               QStringLiteral("L'élément doit être enregistré avant d'accéder à la vue. Voulez-vous enregistrer "
                              "maintenant ?"));
}

// The default action resolver: the form's own, while it lives.
QCoro::Task<QString> resolveThroughForm(QPointer<MyCustomForm> form, ActionDescriptor action)
{
    // The form may have been destroyed between the making of the resolver and its call; the answer
    // is then an empty text.
    if (!form)
        co_return QString();
    co_return co_await form->resolveActionRawValue(std::move(action));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The header's controls

MyCustomForm::ActionResolver MyCustomForm::defaultActionResolver()
{
    // The lambda is not a coroutine itself: it passes the guarded pointer on as an argument, so
    // the pointer lives in the frame of resolveThroughForm and not in a closure that may be gone
    // before the task ends.
    return [form = QPointer<MyCustomForm>(this)](ActionDescriptor action) {
        return resolveThroughForm(form, std::move(action));
    };
}

// Started without being awaited. The callers return right after it, so the view, action or toggle
// that was asked for is not carried out by that same click.
void MyCustomForm::askToSaveFirst(const QString &message)
{
    spawn(saveThenReopenForm(message));
}

// Creates the buttons once and fills the header's slots. The click handlers and the actionIndex
// property hold positions in m_forms and m_actions, so the order of both lists has to stay as it
// was when the buttons were made.
void MyCustomForm::buildHeaderControls()
{
    if (d->m_headerBuilt)
        return;
    d->m_headerBuilt = true;

    if (!d->m_forms.isEmpty()) {
        d->m_viewsSlot->addSpacing(kGap);
        d->m_viewsButton = headerCircle(QStringLiteral("formViewsButton"), d->m_header);
        d->m_viewsButton->setIcon(flatIcon(line_icons::lines, primaryColor));
        d->m_viewsButton->setToolTip(tr2(QStringLiteral("Views"), QStringLiteral("Vues")));
        d->m_viewsButton->setAccessibleName(d->m_viewsButton->toolTip());
        paintCircle(d->m_viewsButton, Look::QuietRingDisc);
        d->m_viewsMenu = new QMenu(d->m_viewsButton);
        d->m_viewsMenu->setObjectName(QStringLiteral("formViewsMenu"));
        setLook(d->m_viewsMenu, Look::FormViewsMenu);
        for (int index = 0; index < d->m_forms.size(); ++index) {
            QAction *entry = d->m_viewsMenu->addAction(d->m_forms.at(index).label);
            connect(entry, &QAction::triggered, this, [this, index] { navigateToView(index); });
        }
        connect(d->m_viewsButton, &QToolButton::clicked, this, [this] { popUpMenuUnder(d->m_viewsMenu, d->m_viewsButton); });
        d->m_viewsSlot->addWidget(d->m_viewsButton);
    }

    // Neither icon nor ring is set here: both depend on whether the row is done, and updateHeader
    // paints them.
    if (d->m_canEdit && !d->m_doneColumn.isEmpty()) {
        d->m_doneButton = headerCircle(QStringLiteral("formDoneButton"), d->m_rightGroup);
        d->m_doneButton->setAccessibleName(tr2(QStringLiteral("Done"), QStringLiteral("Terminé")));
        connect(d->m_doneButton, &QToolButton::clicked, this, [this] { spawn(toggleDone()); });
        d->m_doneSlot->addWidget(d->m_doneButton);
    }

    if (d->m_canEdit) {
        for (int index = 0; index < d->m_actions.size(); ++index) {
            const ActionType type = d->m_actions.at(index).type;
            QToolButton *button = headerCircle(QStringLiteral("formActionButton"), d->m_rightGroup);
            // Lets updateHeader find the action that belongs to the button.
            button->setProperty("actionIndex", index);
            button->setToolTip(ActionLauncher::labelFor(type));
            button->setAccessibleName(button->toolTip());
            paintCircle(button, Look::QuietRingDisc);
            connect(button, &QToolButton::clicked, this, [this, index] { spawn(runAction(index)); });
            d->m_actionsSlot->addWidget(button);
            d->m_actionButtons.append(button);
        }
    }

    // Decided when the controls are built: a row that is still new at that moment gets no delete
    // button.
    if (d->m_canEdit && !isNewRow()) {
        d->m_deleteButton = headerCircle(QStringLiteral("formDeleteButton"), d->m_rightGroup);
        d->m_deleteButton->setIcon(flatIcon(line_icons::bin, material::white));
        d->m_deleteButton->setToolTip(tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer")));
        d->m_deleteButton->setAccessibleName(d->m_deleteButton->toolTip());
        paintCircle(d->m_deleteButton, Look::RedRingDisc);
        connect(d->m_deleteButton, &QToolButton::clicked, this, [this] { spawn(deleteRow()); });
        d->m_deleteSlot->addWidget(d->m_deleteButton);
    }
}

// Repaints what depends on the row's state, rebuilds the computed values and then lets
// afterStateChange start missing loads. Those loads end in updateHeader again; the circle stops
// because each records the row it was made for before it calls back. A failed load returns without
// calling updateHeader, so it does not retry in a loop.
void MyCustomForm::updateHeader()
{
    if (!d->m_row)
        return;
    if (d->m_doneButton) {
        const bool done = rowIsDone();
        d->m_doneButton->setProperty("done", done);
        d->m_doneButton->setIcon(flatIcon(line_icons::check, done ? material::white : primaryColor));
        paintCircle(d->m_doneButton, done ? Look::GreenRingDisc : Look::QuietRingDisc);
    }
    for (QToolButton *button : std::as_const(d->m_actionButtons)) {
        const int index = button->property("actionIndex").toInt();
        if (index >= d->m_actions.size())
            continue;
        const ActionDescriptor &action = d->m_actions.at(index);
        // On a new row the buttons stay enabled so that a click reaches runAction, which offers to
        // save first. On a saved row an action with a blank text, spaces included, has nothing to
        // launch and is disabled.
        const bool enabled = isNewRow() || !actionDisplayValue(action).trimmed().isEmpty();
        button->setEnabled(enabled);
        button->setIcon(flatIcon(ActionLauncher::iconFor(action.type), enabled ? primaryColor : material::grey400));
    }
    buildComputedValues();
    afterStateChange();
}

// Rebuilds the box from nothing on each call, so it can be called whenever values or labels
// change.
void MyCustomForm::buildComputedValues()
{
    deleteItems(d->m_computedSlot);
    // deleteItems has just deleted the widget this pointed to. The returns below leave it null,
    // which means that no box is shown.
    d->m_computedBox = nullptr;
    if (isNewRow())
        return;
    QStringList shown;
    for (const QString &name : std::as_const(d->m_formVirtualColumns)) {
        // Keeps the form's order, drops names without a descriptor and shows a repeated name once:
        // total, rate, total gives total, rate. The lookup in the loop below relies on every name
        // here being known.
        if (d->m_virtualColumns.find(name) != d->m_virtualColumns.end() && !shown.contains(name))
            shown.append(name);
    }
    if (shown.isEmpty())
        return;
    const UIValue::StoreRef storeRef = d->m_params.store ? d->m_params.store->valueStore() : UIValue::StoreRef();
    // Created without a parent; adding it to the slot at the end of the method hands it over.
    d->m_computedBox = new QWidget();
    d->m_computedBox->setObjectName(QStringLiteral("formComputedValues"));
    d->m_computedBox->setAttribute(Qt::WA_StyledBackground);
    setLook(d->m_computedBox, Look::ComputedValues);
    auto *lines = new QVBoxLayout(d->m_computedBox);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(6);
    for (const QString &name : shown) {
        const VirtualColumnDescriptor &column = d->m_virtualColumns.find(name)->second;
        QString text;
        const auto label = d->m_virtualReferenceLabels.find(name);
        const auto value = d->m_virtualValues.find(name);
        // A reference shows the label of the row it points to. Without a label it falls through to
        // the value itself, and before the first load there is neither, so the caption stands
        // beside an empty text.
        if (column.type == column_type::reference() && label != d->m_virtualReferenceLabels.end()) {
            text = label->second;
        } else if (value != d->m_virtualValues.end()) {
            try {
                text = UIValue::fromTypedValue(value->second, storeRef, &column.typeSpecific).getFormattedValue().text;
            } catch (...) {
                // A pattern the value cannot be written in: the value as it is.
                text = value->second.toString();
            }
        }
        auto *line = new QHBoxLayout();
        line->setSpacing(8);
        auto *caption = new QLabel(column.label.isEmpty() ? name : column.label, d->m_computedBox);
        caption->setObjectName(QStringLiteral("computedLabel"));
        // Labels and values are data: as plain text, a value such as <b>x</b> is shown literally
        // and not rendered as markup.
        caption->setTextFormat(Qt::PlainText);
        caption->setWordWrap(true);
        QFont font = caption->font();
        font.setWeight(QFont::Medium);
        caption->setFont(font);
        setTextStyle(caption, LabelStyle{material::grey700});
        auto *shownValue = new QLabel(text, d->m_computedBox);
        shownValue->setObjectName(QStringLiteral("computedValue"));
        shownValue->setProperty("column", name);
        shownValue->setTextFormat(Qt::PlainText);
        shownValue->setWordWrap(true);
        shownValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Stretch factors 2 and 3: of 500 pixels to share, the caption gets about 200 and the
        // value about 300.
        line->addWidget(caption, 2);
        line->addWidget(shownValue, 3);
        lines->addLayout(line);
    }
    d->m_computedSlot->addWidget(d->m_computedBox);
}

// Starts the loads the current row still lacks. Only saved rows have them, since both the computed
// values and the action texts are recorded against the row's key.
void MyCustomForm::afterStateChange()
{
    if (isNewRow() || !d->m_row)
        return;
    // After the frame, as the fields' first build of the row does its loads.
    QTimer::singleShot(0, this, [this] {
        // The conditions are tested when the timer fires, not when it is set. Several updateHeader
        // calls in one turn queue several timers; the first starts the load and raises the running
        // flag, and the later ones find it raised.
        if (!d->m_virtualLoadRunning && d->m_virtualValuesRowId != d->m_params.itemId && !virtualColumnsToLoad().isEmpty())
            spawn(loadVirtualValuesOnce());
        if (!d->m_actionRefreshRunning && d->m_actionValuesRowId != d->m_params.itemId && !d->m_actions.isEmpty())
            spawn(refreshActionStatesOnce());
    });
}

// Holds the running flag for the whole load. loadVirtualValues catches the errors of its store
// calls, so the flag also comes down after a failed load. The form may be destroyed during the
// wait, hence the guard before the member is touched.
QCoro::Task<> MyCustomForm::loadVirtualValuesOnce()
{
    const QPointer<MyCustomForm> self(this);
    d->m_virtualLoadRunning = true;
    co_await loadVirtualValues();
    if (self)
        d->m_virtualLoadRunning = false;
}

// The flag only keeps afterStateChange from starting a second refresh. refreshAfterDelay calls
// refreshActionStates directly, which is why that method also numbers its runs.
QCoro::Task<> MyCustomForm::refreshActionStatesOnce()
{
    const QPointer<MyCustomForm> self(this);
    d->m_actionRefreshRunning = true;
    co_await refreshActionStates();
    if (self)
        d->m_actionRefreshRunning = false;
}

// ---------------------------------------------------------------------------------------------
// Views menu

void MyCustomForm::navigateToView(int index)
{
    if (index < 0 || index >= d->m_forms.size())
        return;
    // The list is opened in the context of this row's key, which a new row does not have yet.
    if (isNewRow()) {
        askToSaveFirst(viewsMessage());
        return;
    }
    const auto key = d->m_values.find(d->m_primaryKey);
    ListRouteParams params;
    params.store = d->m_params.store;
    params.title = d->m_forms.at(index).label;
    params.parentSheet = d->m_params.sheetName;
    params.viewIndex = index;
    // The key as the form's values hold it, or the row's id when the primary key is not among
    // them. The dereference relies on the isNewRow test above.
    params.context = Context(d->m_params.sheetName, key != d->m_values.end() ? key->second.text() : *d->m_params.itemId);
    Navigator *navigator = Navigator::of(this);
    // The page is made only when there is a navigator to push it, so none is left without an
    // owner.
    Page *page = navigator ? makeListRoute(params) : nullptr;
    if (!page) {
        Logger::error(QStringLiteral("No list page to open the view ") + params.title);
        return;
    }
    // Not awaited: nothing is reloaded when the user comes back.
    spawn(navigator->push(page));
}

// ---------------------------------------------------------------------------------------------
// Computed values

QStringList MyCustomForm::virtualColumnsToLoad() const
{
    // The form's own virtual columns come first, then those only the actions need, each name once.
    // With total and link on the form and actions on link and phone, where phone is an ordinary
    // column, the result is total, link. Ordinary columns are read from the row's values instead.
    QStringList names;
    for (const QString &name : d->m_formVirtualColumns) {
        if (!names.contains(name))
            names.append(name);
    }
    for (const ActionDescriptor &action : d->m_actions) {
        if (d->m_virtualColumns.find(action.column) != d->m_virtualColumns.end() && !names.contains(action.column))
            names.append(action.column);
    }
    return names;
}

// Reads the computed values of the row and the labels of its references, then installs them
// together. Without force it returns at once when the values already belong to this row;
// toggleDone passes force because its write changes the row while the key stays the same.
QCoro::Task<> MyCustomForm::loadVirtualValues(bool force)
{
    const QPointer<MyCustomForm> self(this);
    const QStringList names = virtualColumnsToLoad();
    if (isNewRow() || names.isEmpty() || (!force && d->m_virtualValuesRowId == d->m_params.itemId))
        co_return;
    // All that the waits below need is copied first, so the load can run to its end even if the
    // form is destroyed meanwhile. The form is touched again only after the check of self.
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheetName = d->m_params.sheetName;
    const QString key = *d->m_params.itemId;
    const VirtualColumns columns = d->m_virtualColumns;
    OrderedMap<QString, TypedValue> values;
    OrderedMap<QString, QString> labels;
    try {
        co_await store->loadListForSingleRow(sheetName, key);
        const std::shared_ptr<SheetDatas> datas = co_await store->getDatas(sheetName);
        const std::optional<int> index = datas->getIndiceByPrimaryKey(key);
        // A row that is not found gives an empty Row, which tests false: the values stay empty,
        // are still installed and count as loaded for this key.
        if (const VirtualValuesTable::Row computed = index ? datas->virtualRowOf(Context(), *index)
                                                           : VirtualValuesTable::Row()) {
            for (const QString &name : names) {
                if (std::optional<TypedValue> found = computed.find(name))
                    values.insert_or_assign(name, std::move(*found));
            }
        }
        for (const QString &name : names) {
            const auto column = columns.find(name);
            const auto value = values.find(name);
            // A label is fetched only for a reference column whose value is a non-empty text, as
            // that text is the key of the row referred to.
            if (column == columns.end() || column->second.type != column_type::reference() || value == values.end()
                || !value->second.isText() || value->second.asText().isEmpty())
                continue;
            const QString referenced = column->second.reference;
            const QString referencedKey = value->second.asText();
            labels.insert_or_assign(name, co_await store->getReferenceLabel(referenced, referencedKey));
        }
    } catch (...) {
        // Nothing has been installed yet, so a failure leaves the previous values, labels and row
        // id as they were.
        UserError::getAndLogErrorMsg(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    d->m_virtualValues = std::move(values);
    d->m_virtualReferenceLabels = std::move(labels);
    // The key that was read, not the form's present one: if the form has moved to another row, the
    // two differ and afterStateChange loads again. It is set before updateHeader, which leads to
    // that comparison.
    d->m_virtualValuesRowId = key;
    updateHeader();
}

// ---------------------------------------------------------------------------------------------
// Row actions

QString MyCustomForm::actionDisplayValue(const ActionDescriptor &action) const
{
    // The text from the last refresh wins, even when it is empty: an action resolved to an empty
    // text stays disabled although its field has just been filled, until the next refresh. Failing
    // that come the computed value, the field being edited and the stored value, in that order.
    const auto resolved = d->m_actionValues.find(action.column);
    if (resolved != d->m_actionValues.end())
        return resolved->second;
    if (d->m_virtualColumns.find(action.column) != d->m_virtualColumns.end()) {
        const auto computed = d->m_virtualValues.find(action.column);
        return computed == d->m_virtualValues.end() ? QString() : computed->second.toString();
    }
    if (d->m_editMode) {
        if (FormTextController *controller = d->m_textControllers.value(action.column))
            return controller->text();
    }
    const auto value = d->m_values.find(action.column);
    return value == d->m_values.end() ? QString() : value->second.text();
}

QCoro::Task<QString> MyCustomForm::resolveActionRawValue(ActionDescriptor action)
{
    ActionRow row;
    row.context = d->m_params.context;
    row.sheetName = d->m_params.sheetName;
    row.store = d->m_params.store;
    row.key = d->m_params.itemId;
    // Read when called, not now: in edit mode it gives what the field holds at that moment, and
    // the stored value for a column without a text field.
    row.text = [this](const QString &column) {
        if (d->m_editMode) {
            if (FormTextController *controller = d->m_textControllers.value(column))
                return controller->text();
        }
        const auto value = d->m_values.find(column);
        return value == d->m_values.end() ? QString() : value->second.text();
    };
    // The typed texts of the columns that have a field. Outside edit mode the map is empty, as
    // nothing is pending.
    row.edits = [this] {
        OrderedMap<QString, QString> edits;
        if (d->m_editMode) {
            for (const auto &[name, column] : d->m_columns) {
                if (FormTextController *controller = d->m_textControllers.value(name))
                    edits.insert_or_assign(name, controller->text());
            }
        }
        return edits;
    };
    return ActionLauncher::resolveActionRawValue(action, d->m_virtualColumns, row);
}

void MyCustomForm::scheduleFieldRefresh()
{
    // With neither actions nor a done column, no button here follows what is typed.
    if (d->m_actions.isEmpty() && d->m_doneColumn.isEmpty())
        return;
    // A later change restarts the wait: only the newest scheduled refresh acts.
    spawn(refreshAfterDelay(++d->m_fieldRefresh));
}

QCoro::Task<> MyCustomForm::refreshAfterDelay(quint64 generation)
{
    const QPointer<MyCustomForm> self(this);
    co_await delay(kFieldRefreshDelay);
    // Three quick changes start waits 1, 2 and 3 and leave m_fieldRefresh at 3. All three wake up,
    // but only the third matches and goes on.
    if (!self || generation != d->m_fieldRefresh)
        co_return;
    // refreshActionStates calls updateHeader itself when it succeeds, so only a form without
    // actions needs the direct call.
    if (!d->m_actions.isEmpty())
        co_await refreshActionStates();
    else
        updateHeader();
}

// Resolves the actions one after the other into a local map and installs it whole. Texts are kept
// by column, so two actions on the same column share one entry.
QCoro::Task<> MyCustomForm::refreshActionStates()
{
    const QPointer<MyCustomForm> self(this);
    if (d->m_actions.isEmpty())
        co_return;
    // A refresh that ends after a later one started would put back texts the user has replaced.
    const quint64 number = ++d->m_actionRefresh;
    const QList<ActionDescriptor> actions = d->m_actions;
    const ActionResolver resolve = d->actionResolver;
    const std::optional<QString> key = d->m_params.itemId;
    OrderedMap<QString, QString> values;
    try {
        for (const ActionDescriptor &action : actions) {
            const QString text = co_await resolve(action);
            if (!self)
                co_return;
            values.insert_or_assign(action.column, text);
        }
    } catch (...) {
        // One action that fails discards the whole round: the earlier texts stay, and the row id
        // is not moved on.
        UserError::getAndLogErrorMsg(std::current_exception());
        co_return;
    }
    // If run 2 starts while run 1 is waiting, run 1 finds m_actionRefresh at 2 and drops its
    // result; run 2 installs its own.
    if (!self || number != d->m_actionRefresh)
        co_return;
    d->m_actionValues = std::move(values);
    d->m_actionValuesRowId = key;
    updateHeader();
}

QCoro::Task<> MyCustomForm::runAction(int index)
{
    const QPointer<MyCustomForm> self(this);
    if (index < 0 || index >= d->m_actions.size())
        co_return;
    if (isNewRow()) {
        askToSaveFirst(actionsMessage());
        co_return;
    }
    // Copied because the list belongs to the form, which may be gone after the wait.
    const ActionDescriptor action = d->m_actions.at(index);
    const ActionResolver resolve = d->actionResolver;
    // Resolved anew and not taken from m_actionValues, whose texts lag behind the fields until the
    // delayed refresh has run.
    const QString text = co_await resolve(action);
    if (!self)
        co_return;
    co_await ActionLauncher::launch(action, this, text);
}

// ---------------------------------------------------------------------------------------------
// Done toggle

QString MyCustomForm::doneText() const
{
    if (d->m_editMode) {
        if (FormTextController *controller = d->m_textControllers.value(d->m_doneColumn))
            return controller->text();
    }
    const auto value = d->m_values.find(d->m_doneColumn);
    return value == d->m_values.end() ? QString() : value->second.text();
}

// Done means that the column holds a non-blank text that passes its check. toggleDone relies on
// the same answer to choose between clearing and filling.
bool MyCustomForm::rowIsDone() const
{
    if (d->m_doneColumn.isEmpty())
        return false;
    const QString text = doneText();
    if (text.trimmed().isEmpty())
        return false;
    const auto value = d->m_values.find(d->m_doneColumn);
    // Only a text field can have supplied the text in this case, and there is no value to check it
    // against, so any non-blank text counts.
    if (value == d->m_values.end())
        return true;
    try {
        if (d->m_editMode && d->m_textControllers.contains(d->m_doneColumn)) {
            // The text as typed, read as the column reads it, without touching the working value.
            UIValue typed = value->second.clone();
            typed.setUserEnteredValue(text);
            typed.check();
        } else {
            value->second.check();
        }
    } catch (...) {
        // A text the column refuses counts as not done, so the next toggle replaces it with the
        // current date instead of clearing it.
        return false;
    }
    return true;
}

// In edit mode this changes only the form, and the ordinary save writes it later. Otherwise it
// writes the row at once, reloads the computed values and redraws.
QCoro::Task<> MyCustomForm::toggleDone()
{
    const QPointer<MyCustomForm> self(this);
    if (d->m_doneColumn.isEmpty())
        co_return;
    if (isNewRow()) {
        askToSaveFirst(actionsMessage());
        co_return;
    }
    bool withTime = false;
    const auto column = d->m_columns.find(d->m_doneColumn);
    // Only a date column that includes the time gets hours and minutes; any other column gets the
    // date alone.
    if (column != d->m_columns.end()) {
        if (const auto *date = std::get_if<DateSpecificDescriptor>(&column->second.typeSpecific))
            withTime = date->includeTime;
    }
    // An empty text clears the column and so marks the row as not done.
    const QString text = rowIsDone() ? QString()
                                     : QDateTime::currentDateTime().toString(withTime ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                                                      : QStringLiteral("yyyy-MM-dd"));
    if (d->m_editMode) {
        // Only the field: the user saves the form.
        QString entered = text;
        auto value = d->m_values.find(d->m_doneColumn);
        if (value != d->m_values.end()) {
            value.value().setUserEnteredValue(text);
            // The field shows the value's own entry form; the raw text stands in when that is
            // empty. When clearing, the result is empty either way.
            entered = value->second.getUserEnteredValue();
            if (entered.isEmpty())
                entered = text;
        }
        if (FormTextController *controller = d->m_textControllers.value(d->m_doneColumn))
            controller->setText(entered);
        // Repaints the button now, without the wait of a scheduled refresh.
        updateHeader();
        co_return;
    }
    // No guard means that a save cannot begin now, and the click is dropped. The guard lives in
    // this coroutine, so it is held until the reload and the redraw below are over as well.
    std::optional<SaveGuard> saving = beginSave();
    if (!saving)
        co_return;
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheetName = d->m_params.sheetName;
    RawRow row;
    // The row carries only its key and the done column, so no other field of the form goes into
    // this write.
    row.insert_or_assign(d->m_primaryKey, *d->m_params.itemId);
    row.insert_or_assign(d->m_doneColumn, text);
    try {
        co_await store->modifyDatas(sheetName, row, CustomFileStates(), false);
    } catch (...) {
        // The error is logged even when the form is gone; only the message on screen needs the
        // form.
        const QString message = UserError::getAndLogErrorMsg(std::current_exception());
        if (self)
            SnackBar::showError(this, message);
        co_return;
    }
    if (!self)
        co_return;
    // Other columns may be computed from the done column, so their values are read again after the
    // write.
    co_await loadVirtualValues(true);
    if (!self)
        co_return;
    QString entered = text;
    auto value = d->m_values.find(d->m_doneColumn);
    if (value != d->m_values.end()) {
        // The text as written, in the stored form.
        value.value().setText(text);
        entered = value->second.getUserEnteredValue();
        if (entered.isEmpty())
            entered = text;
    }
    if (FormTextController *controller = d->m_textControllers.value(d->m_doneColumn))
        controller->setText(entered);
    // Written already: not an unsaved change.
    d->m_initialTexts.insert_or_assign(d->m_doneColumn, entered);
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Deletion

QCoro::Task<> MyCustomForm::deleteRow()
{
    const QPointer<MyCustomForm> self(this);
    if (isNewRow() || !d->m_canEdit)
        co_return;
    const std::shared_ptr<CancelRemoveController> opener = d->m_params.cancelRemove;
    if (!opener) {
        // Without the opener's undo, one tap would remove the row and its cascade for good.
        ConfirmDialog::Config config;
        config.title = tr2(QStringLiteral("Delete item"), QStringLiteral("Supprimer l'élément"));
        config.text = tr2(QStringLiteral("This item will be deleted. This cannot be undone."),
                          QStringLiteral("Cet élément sera supprimé. Cette action est irréversible."));
        config.confirmText = tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer"));
        // The dialog can outlive the form, so the answer counts only if the form is still there.
        const bool confirmed = co_await ConfirmDialog::ask(this, config);
        if (!self || !confirmed)
            co_return;
    }
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheetName = d->m_params.sheetName;
    const QString key = *d->m_params.itemId;
    RemoveDataOptions options;
    // Hands the opener's callback to the removal, which is why no question was asked above in that
    // case.
    if (opener)
        options.onCancelable = opener->onCancelable();
    // Blocks a second click while the removal runs. It is enabled again only on failure, since
    // success closes the page.
    if (d->m_deleteButton)
        d->m_deleteButton->setEnabled(false);
    try {
        co_await store->removeData(sheetName, key, options);
    } catch (...) {
        const QString message = UserError::getAndLogErrorMsg(std::current_exception());
        if (self) {
            if (d->m_deleteButton)
                d->m_deleteButton->setEnabled(true);
            SnackBar::showError(this, message);
        }
        co_return;
    }
    if (!self)
        co_return;
    // The row no longer exists, so the page ends with no value to hand back. A form that is not
    // inside a Page simply stays.
    if (Page *page = pageOf(this))
        page->finishWithoutValue();
}

} // namespace tabulon
