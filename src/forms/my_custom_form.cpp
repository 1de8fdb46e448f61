/*
 * Holds the record form's core: its fixed widget frame, the loading of its row, redrawing, live
 * updates, keyboard focus and reference labels. The constructor builds a stack with a progress
 * page and a content page; the first show starts firstLoad, whose row goes through take into the
 * working values and is then drawn by redraw. A redraw deletes the fields and makes them anew from
 * the state in d, so nothing may keep a field pointer across it. Store changes come in through
 * storeChanged, which either starts followStore or leaves a flag for later. Coroutines hold a
 * QPointer to the form and test it after each await before touching d again.
 */
#include "forms/my_custom_form.h"
#include "forms/my_custom_form_p.h"
#include "store/front/datas_row.h"

#include "store/front/front_store.h"
#include "widgets/files/busy_indicator.h"
#include "widgets/files/file_form_field.h"
#include "forms/my_custom_form_text_controller.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/live_manager.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"
#include "widgets/cancel_remove_controller.h"
#include "widgets/home_state.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kProgressSize = 40;
constexpr int kProgressLine = 4;
// A floppy disk, in the shapes of the line icons.
constexpr const char *kSaveIcon = "<path d='M5 4h11l3 3v13H5z'/><path d='M8 4v5h7V4M8 20v-6h8v6'/>";

// A white circular header button with its icon.
QToolButton *circleButton(const char *name, const char *icon, QRgb iconColor, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(MyCustomForm::kButtonSize, MyCustomForm::kButtonSize);
    button->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(iconColor), MyCustomForm::kIconSize)));
    button->setIconSize(QSize(MyCustomForm::kIconSize, MyCustomForm::kIconSize));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, Look::EdgedWhiteDisc);
    setRound(button, MyCustomForm::kButtonSize);
    return button;
}

// The after-undo task of the form's own controller.
QCoro::Task<> reloadLabelsAfterUndo(QPointer<MyCustomForm> form)
{
    // Tested here because the undo may come after the form is deleted; from then on
    // reloadReferenceLabels watches the form itself.
    if (form)
        co_await form->reloadReferenceLabels();
}

// Removes and deletes every item of the layout, widgets included.
void clearLayout(QLayout *layout)
{
    // Taking an item shifts the rest down, so index 0 is asked for until takeAt returns null. The
    // layout item does not own its widget, hence the separate delete; a nested layout is its own
    // item, so it is emptied first and then goes with delete item.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

} // namespace

MyCustomForm::MyCustomForm(const FormRouteParams &params, QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>(params))
{
    d->m_canEdit = HomeState::userHasRole(QStringLiteral("EDIT"));
    d->m_editMode = params.editMode;
    setObjectName(QStringLiteral("myCustomForm"));
    // A click on the form's empty area takes the keyboard away from an editor.
    setFocusPolicy(Qt::ClickFocus);
    // The two requests capture the store, not the form, so a call under way does not depend on the
    // form's life.
    d->loadRequest = [store = d->m_params.store](QString sheet, std::optional<QString> key, Context context,
                                           LoadFormOptions options) {
        return store->loadForm(std::move(sheet), std::move(key), std::move(context), std::move(options));
    };
    d->labelRequest = [store = d->m_params.store](QString sheet, QString key) {
        return store->getReferenceLabel(std::move(sheet), std::move(key));
    };
    d->actionResolver = defaultActionResolver();
    // The callback holds a QPointer because the controller may call it once the form is gone.
    d->m_cancelRemove = CancelRemoveController::create(
        d->m_params.store, [form = QPointer<MyCustomForm>(this)] { return reloadLabelsAfterUndo(form); });

    d->m_stack = new QStackedLayout(this);
    d->m_progress = new QWidget(this);
    d->m_progress->setObjectName(QStringLiteral("formProgress"));
    auto *progressLayout = new QVBoxLayout(d->m_progress);
    progressLayout->addWidget(new BusyIndicator(d->m_progress, kProgressSize, kProgressLine), 0, Qt::AlignCenter);
    d->m_stack->addWidget(d->m_progress);
    buildContent();
    d->m_stack->addWidget(d->m_content);
    d->m_stack->setCurrentWidget(d->m_progress);
    // Without an open store there are no changes to follow, so no live view is registered.
    if (d->m_params.store && d->m_params.store->hasStore()) {
        d->m_live = std::make_shared<ScreenLiveView<MyCustomForm>>(this, d->m_params.store->liveSource());
        LiveManager::instance().addView(d->m_live);
    }
}

bool MyCustomForm::isNewRow() const
{
    return !d->m_params.itemId;
}

bool MyCustomForm::editMode() const
{
    return d->m_editMode;
}

bool MyCustomForm::loaded() const
{
    return d->m_row != nullptr;
}

bool MyCustomForm::failed() const
{
    return d->m_failed;
}

bool MyCustomForm::saving() const
{
    return d->m_saving;
}

void MyCustomForm::storeChanged()
{
    // A row being edited keeps what the user typed; a new row has nothing to read again.
    if (!loaded() || d->m_failed || d->m_editMode || d->m_saving || isNewRow())
        return;
    // A hidden form only notes the change; showEvent clears the flag and calls storeChanged again,
    // so many changes while covered cost one read.
    if (!isVisible()) {
        d->m_liveMissed = true;
        return;
    }
    // One followStore runs at a time. Changes that arrive during its read set a single flag, so
    // five of them lead to one more read, not five.
    if (d->m_following) {
        d->m_followAgain = true;
        return;
    }
    spawn(followStore());
}

// Reads the row again for a form in view mode and replaces everything taken from the old one. It
// loops while changes came in during the read, so the last read starts after the last change
// noted.
QCoro::Task<> MyCustomForm::followStore()
{
    const QPointer<MyCustomForm> self(this);
    d->m_following = true;
    do {
        d->m_followAgain = false;
        LoadFormOptions options;
        // A row removed meanwhile keeps showing what it held.
        options.mustExist = true;
        // A copy, so that the function being awaited outlives the form.
        const LoadRequest request = d->loadRequest;
        std::optional<DatasRow> row;
        try {
            row = co_await request(d->m_params.sheetName, d->m_params.itemId, d->m_params.context, options);
        } catch (...) {
            Logger::debug(QStringLiteral("Form live update: ") + Logger::describe(std::current_exception()));
        }
        if (!self)
            co_return;
        // Checked again after the await: the user may have pressed the edit button or begun a save
        // meanwhile, and the fresh row would then overwrite the working values. A failed read
        // leaves row empty and the form as it was.
        if (row && !d->m_editMode && !d->m_saving) {
            // deleteLater rather than delete, because the fields on screen stay until redraw
            // replaces them and may still use their controllers.
            for (FormTextController *controller : std::as_const(d->m_textControllers))
                controller->deleteLater();
            d->m_textControllers.clear();
            // Emptying the initial texts is what makes take read the values again; with them in
            // place it would stop after the descriptors.
            d->m_initialTexts = decltype(d->m_initialTexts)();
            d->m_values = decltype(d->m_values)();
            // take reads the row before the next line moves it away.
            take(*row);
            d->m_row = std::make_shared<const DatasRow>(std::move(*row));
            redraw();
            // Forced because the key has not changed, and the values already loaded for it would
            // otherwise count as current.
            spawn(loadVirtualValues(true));
        }
    } while (d->m_followAgain);
    d->m_following = false;
}

MyCustomForm::~MyCustomForm()
{
    // An announced removal made in a form that a reference link opened becomes final.
    d->m_cancelRemove->finalize();
    // The map is emptied before the nodes are deleted, so nothing that runs during their
    // destruction finds a dangling entry. The editors still exist at this point: child widgets go
    // later, in the QWidget destructor.
    qDeleteAll(std::exchange(d->m_focusNodes, {}));
}

// Builds the parts that last for the form's whole life. Fields and computed values are put into
// m_fieldsHolder and m_computedSlot later, so a redraw changes their contents and leaves the panel
// and its scroll area in place.
void MyCustomForm::buildContent()
{
    d->m_content = new QWidget(this);
    d->m_content->setObjectName(QStringLiteral("formContent"));
    auto *layout = new QVBoxLayout(d->m_content);
    layout->setContentsMargins(0, 0, 0, kGap);
    layout->setSpacing(0);
    buildHeader();
    layout->addWidget(d->m_header);

    auto *panel = new QWidget(d->m_content);
    panel->setObjectName(QStringLiteral("formPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    setLook(panel, Look::FormPanel);
    auto *panelLayout = new QVBoxLayout(panel);
    // The right margin of 16 is split in two: 4 here, outside the scroll area, and 16 - 4 = 12
    // inside it. The vertical scroll bar thus sits near the panel's edge and not against the
    // fields.
    panelLayout->setContentsMargins(kPanelMargin, kPanelMargin, 4, kPanelMargin);
    d->m_scroll = new QScrollArea(panel);
    d->m_scroll->setObjectName(QStringLiteral("formFieldsScroll"));
    d->m_scroll->setWidgetResizable(true);
    d->m_scroll->setFrameShape(QFrame::NoFrame);
    d->m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(d->m_scroll);
    inner->setObjectName(QStringLiteral("formFieldsArea"));
    inner->setStyleSheet(QStringLiteral("#formFieldsArea { background: white; } ") + fieldsStyleSheet());
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, kPanelMargin - 4, 0);
    innerLayout->setSpacing(0);
    d->m_fieldsHolder = new QWidget(inner);
    d->m_fieldsHolder->setObjectName(QStringLiteral("formFields"));
    auto *fieldsLayout = new QVBoxLayout(d->m_fieldsHolder);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(0);
    innerLayout->addWidget(d->m_fieldsHolder);
    auto *computed = new QWidget(inner);
    computed->setObjectName(QStringLiteral("formComputedSlot"));
    d->m_computedSlot = new QVBoxLayout(computed);
    d->m_computedSlot->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(computed);
    // Takes the spare height, so that a short form stays at the top of the panel.
    innerLayout->addStretch(1);
    d->m_scroll->setWidget(inner);
    panelLayout->addWidget(d->m_scroll);
    layout->addWidget(panel, 1);
}

// Lays out empty slots in their final order: views on the left, then done, actions, save, edit and
// delete on the right. Controls added to a slot later keep that order whatever the order in which
// they are made.
void MyCustomForm::buildHeader()
{
    d->m_header = new QWidget(d->m_content);
    d->m_header->setObjectName(QStringLiteral("formHeader"));
    d->m_header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(d->m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    d->m_viewsSlot = new QHBoxLayout();
    d->m_viewsSlot->setSpacing(kGap);
    row->addLayout(d->m_viewsSlot);

    // The right-hand group keeps to the right edge and scrolls sideways when it does not fit.
    auto *scroll = new QScrollArea(d->m_header);
    scroll->setObjectName(QStringLiteral("formHeaderScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setLook(scroll, Look::Transparent);
    scroll->viewport()->setAutoFillBackground(false);
    d->m_rightGroup = new QWidget(scroll);
    d->m_rightGroup->setObjectName(QStringLiteral("formHeaderActions"));
    d->m_rightGroup->setAutoFillBackground(false);
    auto *group = new QHBoxLayout(d->m_rightGroup);
    group->setContentsMargins(0, 0, kGap, 0);
    group->setSpacing(kGap);
    // The scroll area stretches the group to its own width; this stretch takes what is spare and
    // pushes the buttons to the right.
    group->addStretch(1);
    d->m_doneSlot = new QHBoxLayout();
    d->m_doneSlot->setSpacing(kGap);
    group->addLayout(d->m_doneSlot);
    d->m_actionsSlot = new QHBoxLayout();
    d->m_actionsSlot->setSpacing(kGap);
    group->addLayout(d->m_actionsSlot);
    // The save and edit buttons are both made here once; redraw decides which one shows.
    d->m_saveButton = circleButton("formSaveButton", kSaveIcon, primaryColor,
                                tr2(QStringLiteral("Save"), QStringLiteral("Enregistrer")), d->m_rightGroup);
    connect(d->m_saveButton, &QToolButton::clicked, this, [this] { spawn(saveForm()); });
    group->addWidget(d->m_saveButton);
    d->m_editButton = circleButton("formEditButton", line_icons::pencil, primaryColor,
                                tr2(QStringLiteral("Edit"), QStringLiteral("Modifier")), d->m_rightGroup);
    connect(d->m_editButton, &QToolButton::clicked, this, &MyCustomForm::switchToEditMode);
    group->addWidget(d->m_editButton);
    d->m_deleteSlot = new QHBoxLayout();
    d->m_deleteSlot->setSpacing(kGap);
    group->addLayout(d->m_deleteSlot);
    scroll->setWidget(d->m_rightGroup);
    row->addWidget(scroll, 1);
}

// ---------------------------------------------------------------------------------------------
// Loading

bool MyCustomForm::event(QEvent *event)
{
    // Announcements of removals made in linked forms go to the snack bar of this form's window.
    if (event->type() == QEvent::ParentChange) {
        // The pointer is still null until the constructor has made the controller.
        if (d->m_cancelRemove)
            d->m_cancelRemove->attach(this);
        installBackHook();
    }
    return QWidget::event(event);
}

void MyCustomForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is cleared before the call, and storeChanged sets it again if the form still cannot
    // read.
    if (std::exchange(d->m_liveMissed, false))
        storeChanged();
    // Repeated at each show, since the window around the form can change without the form's own
    // parent changing.
    d->m_cancelRemove->attach(this);
    installBackHook();
    // Set before the load starts, so a form hidden and shown again while it waits does not load
    // twice.
    if (!d->m_loadStarted) {
        d->m_loadStarted = true;
        spawn(firstLoad());
    }
}

// Loads the row for the first show. The failure is kept and handled after the catch, so the test
// for a living form comes first on both paths.
QCoro::Task<> MyCustomForm::firstLoad()
{
    const QPointer<MyCustomForm> self(this);
    LoadFormOptions options;
    if (d->m_params.initialValues)
        options.initialValues = *d->m_params.initialValues;
    // Copies: the form may be gone when the load answers.
    const LoadRequest request = d->loadRequest;
    DatasRow row;
    std::exception_ptr failure;
    try {
        row = co_await request(d->m_params.sheetName, d->m_params.itemId, d->m_params.context, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        showLoadError(failure);
        co_return;
    }
    // take must run before the move below, which empties row; redraw must come after it, because
    // it does nothing while m_row is null.
    take(row);
    d->m_row = std::make_shared<const DatasRow>(std::move(row));
    d->m_stack->setCurrentWidget(d->m_content);
    redraw();
    // A form opened to be filled in takes the keys typed at once.
    if (d->m_editMode)
        focusFirstEditor();
}

void MyCustomForm::showLoadError(std::exception_ptr error)
{
    // m_row stays null as well, so redraw and storeChanged do nothing from here on and the error
    // page remains.
    d->m_failed = true;
    QWidget *body = UserError::buildErrorPage(error, std::nullopt, this);
    body->setObjectName(QStringLiteral("formLoadError"));
    d->m_stack->addWidget(body);
    d->m_stack->setCurrentWidget(body);
    // Sent for a failure too, so that a listener waiting for the form to settle is not left
    // waiting.
    Q_EMIT redrawn();
}

// Copies the row into the state. The descriptors are replaced at every call, but the values,
// files, labels and fixed columns only while m_initialTexts is empty, so a call made with texts in
// place cannot undo what the user typed.
void MyCustomForm::take(const DatasRow &row)
{
    d->m_primaryKey = row.primaryKey;
    d->m_columns = row.columns;
    d->m_forms = row.views;
    d->m_doneColumn = row.doneColumn;
    d->m_formVirtualColumns = row.formVirtualColumns;
    d->m_actions = row.actions;
    d->m_virtualColumns = row.virtualColumns;
    if (!d->m_initialTexts.empty())
        return;
    const UIValue::StoreRef storeRef = d->m_params.store ? d->m_params.store->valueStore() : UIValue::StoreRef();
    // The sheet's columns first, in order; an empty value of its type for a column without one.
    for (const auto &[name, column] : d->m_columns) {
        const auto loaded = row.values.value(name);
        d->m_values.insert_or_assign(name, loaded ? *loaded : UIValue::fromRawValue(QString(), &column, storeRef));
    }
    // Values the row holds for names that are not among the columns are kept too, without
    // replacing one set above.
    row.values.forEach([this](const QString &name, const UIValue &value) {
        if (d->m_values.find(name) == d->m_values.end())
            d->m_values.insert_or_assign(name, value);
    });
    d->m_files = row.files;
    d->m_referenceLabels = row.referenceLabels;
    d->m_fixedColumns = row.fixedColumns;
    // Read back from the working values and not from the row, so a column that was given an empty
    // value starts out equal to its initial text and does not look changed.
    for (const auto &[name, value] : d->m_values)
        d->m_initialTexts.insert_or_assign(name, value.getUserEnteredValue());
}

// ---------------------------------------------------------------------------------------------
// Drawing

void MyCustomForm::redraw()
{
    if (!d->m_row)
        return;
    // In edit mode only the save button shows, in view mode only the edit button, and neither in
    // view mode without the edit right.
    d->m_saveButton->setVisible(d->m_editMode);
    d->m_editButton->setVisible(!d->m_editMode && d->m_canEdit);
    buildFields();
    // The controls must exist before updateHeader can set their states.
    buildHeaderControls();
    updateHeader();
    Q_EMIT redrawn();
}

void MyCustomForm::scheduleRedraw()
{
    // Several requests within one turn of the event loop share one redraw.
    if (d->m_redrawScheduled)
        return;
    d->m_redrawScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before drawing, so a request made during the redraw is queued and not lost.
            // The call is tied to this form and is dropped if the form is deleted first.
            d->m_redrawScheduled = false;
            redraw();
        },
        Qt::QueuedConnection);
}

// Deletes all fields at once and makes them again in column order. Code running inside a field
// must therefore go through scheduleRedraw, or it would delete the widget it runs in.
void MyCustomForm::buildFields()
{
    // Read before the fields go, because an emptied area shortens the scroll range and loses the
    // position.
    const int offset = d->m_scroll->verticalScrollBar()->value();
    // The fields are made anew: the keyboard stays with the column that had it.
    const QString focused = focusedColumn();
    auto *layout = static_cast<QVBoxLayout *>(d->m_fieldsHolder->layout());
    clearLayout(layout);
    // These entries name widgets that were just deleted, so they go before compEdit makes new
    // ones.
    d->m_fields.clear();
    d->m_fileFields.clear();
    int position = 0;
    for (const auto &[name, column] : d->m_columns) {
        if (QWidget *field = compEdit(position)) {
            field->setParent(d->m_fieldsHolder);
            d->m_fields.insert(name, field);
            layout->addWidget(field);
            layout->addSpacing(kGap);
        }
        // Counts columns without a field too: if the second of three shows none, the third is
        // still position 2, its index in m_columns.
        ++position;
    }
    d->m_computedSlot->parentWidget()->setVisible(!isNewRow());
    d->m_fieldsHolder->adjustSize();
    d->m_scroll->verticalScrollBar()->setValue(offset);
    if (!focused.isEmpty())
        focusColumnEditor(focused);
}

QString MyCustomForm::focusedColumn() const
{
    // The focus widget may be a part deep inside a field, or belong to the header or another
    // window, so ancestors are compared and anything outside the fields gives an empty name.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !d->m_fieldsHolder->isAncestorOf(focus))
        return {};
    for (auto field = d->m_fields.cbegin(); field != d->m_fields.cend(); ++field) {
        if (field.value() && (field.value() == focus || field.value()->isAncestorOf(focus)))
            return field.key();
    }
    return {};
}

// Returns true once the focus is queued, not once it is set. A column without a field, without a
// "fieldEditor" child or with a disabled one gives false, which lets focusFirstEditor try the next
// column.
bool MyCustomForm::focusColumnEditor(const QString &column)
{
    QWidget *field = d->m_fields.value(column);
    QWidget *editor = field ? field->findChild<QWidget *>(QStringLiteral("fieldEditor")) : nullptr;
    if (!editor || !editor->isEnabled())
        return false;
    // The layout shows the new fields once the events queued now have run: the keyboard goes to
    // the editor then.
    QMetaObject::invokeMethod(
        editor,
        [editor] {
            if (editor->isVisible() && editor->isEnabled())
                editor->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
    return true;
}

void MyCustomForm::focusFirstEditor()
{
    for (const auto &[name, column] : d->m_columns) {
        if (focusColumnEditor(name))
            return;
    }
}

QWidget *MyCustomForm::fieldOf(const QString &column) const
{
    return d->m_fields.value(column);
}

FileFormField *MyCustomForm::fileField(const QString &column) const
{
    // Two lookups: the column gives the field's key, and the key gives the widget now drawn. A
    // column without a key gives nullptr.
    const QString key = d->m_fileFieldKeys.value(column);
    return key.isEmpty() ? nullptr : d->m_fileFields.value(key).data();
}

FormTextController *MyCustomForm::textController(const QString &column) const
{
    // Only looks up; a column whose controller was not made yet gives nullptr.
    return d->m_textControllers.value(column);
}

void MyCustomForm::switchToEditMode()
{
    for (FormTextController *controller : std::as_const(d->m_textControllers))
        controller->deleteLater();
    // With the map empty, the controllers for edit mode are made anew from the working values.
    d->m_textControllers.clear();
    d->m_editMode = true;
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Label reloads

QCoro::Task<> MyCustomForm::reloadReferenceLabel(QString column)
{
    const QPointer<MyCustomForm> self(this);
    // A column that is unknown or holds no key has no label to fetch.
    const auto value = d->m_values.find(column);
    const auto descriptor = d->m_columns.find(column);
    if (value == d->m_values.end() || descriptor == d->m_columns.end() || value->second.text().isEmpty())
        co_return;
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    QString label;
    try {
        label = co_await store->getReferenceLabel(descriptor->second.reference, value->second.text());
    } catch (...) {
        // The label shown stays.
        UserError::getAndLogErrorMsg(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    d->m_referenceLabels.insert_or_assign(column, label);
    // An existing controller keeps its own text across redraws, so changing the stored label alone
    // would leave the old one in it.
    if (FormTextController *controller = d->m_textControllers.value(column))
        controller->setText(label);
    scheduleRedraw();
}

QCoro::Task<> MyCustomForm::reloadReferenceLabels()
{
    const QPointer<MyCustomForm> self(this);
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    // The targets are copied out first: the loop below suspends, and m_columns and m_values may be
    // replaced by a live update meanwhile, which would break an iteration over them.
    QList<std::pair<QString, std::pair<QString, QString>>> references;
    for (const auto &[name, column] : d->m_columns) {
        const auto value = d->m_values.find(name);
        if (column.type == column_type::reference() && value != d->m_values.end() && !value->second.text().isEmpty())
            references.append({name, {column.reference, value->second.text()}});
    }
    for (const auto &[name, target] : references) {
        QString label;
        try {
            label = co_await store->getReferenceLabel(target.first, target.second);
        } catch (...) {
            // A failed label keeps its old text, and the remaining columns are still asked.
            UserError::getAndLogErrorMsg(std::current_exception());
            if (!self)
                co_return;
            continue;
        }
        if (!self)
            co_return;
        d->m_referenceLabels.insert_or_assign(name, label);
        if (FormTextController *controller = d->m_textControllers.value(name))
            controller->setText(label);
    }
    // One redraw for all the labels, after the last answer.
    scheduleRedraw();
}

// ---------------------------------------------------------------------------------------------
// The caret

void MyCustomForm::placeCaret(QWidget *editor)
{
    // The mark lives on the editor widget itself, so an editor made anew by a redraw counts as not
    // yet placed.
    static const char *const placed = "tabulonCaretPlaced";
    const bool first = !editor->property(placed).toBool();
    editor->setProperty(placed, true);
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        const int end = int(line->text().size());
        if (first) {
            line->setCursorPosition(end);
        } else if (line->cursorPosition() == end && end > 0) {
            // Setting the caret where it already is would not move it; for "abc" it goes from 3 to
            // 2 and back to 3, which is a real move. An empty text has no place to step back to,
            // hence end > 0.
            line->setCursorPosition(end - 1);
            line->setCursorPosition(end);
        }
        return;
    }
    if (auto *text = qobject_cast<QPlainTextEdit *>(editor)) {
        QTextCursor cursor = text->textCursor();
        // characterCount includes the document's final paragraph separator: "abc" counts 4, so the
        // end is 3, and an empty text gives 0.
        const int end = text->document()->characterCount() - 1;
        if (first) {
            // textCursor returned a copy, so a new position takes effect only through
            // setTextCursor.
            cursor.setPosition(end);
            text->setTextCursor(cursor);
        } else if (cursor.position() == end && end > 0) {
            cursor.setPosition(end - 1);
            text->setTextCursor(cursor);
            cursor.setPosition(end);
            text->setTextCursor(cursor);
        }
    }
}

} // namespace tabulon
