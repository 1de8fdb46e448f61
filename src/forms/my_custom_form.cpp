#include "forms/my_custom_form.h"

#include "widgets/files/busy_indicator.h"
#include "widgets/files/file_form_field.h"
#include "forms/my_custom_form_text_controller.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/live_manager.h"
#include "utils/async.h"
#include "utils/line_icons.h"
#include "utils/logger.h"
#include "utils/theme.h"
#include "widgets/cancel_remove_controller.h"
#include "widgets/home_state.h"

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

QString hex(QRgb colour)
{
    return QColor::fromRgba(colour).name(QColor::HexRgb);
}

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
    button->setStyleSheet(QStringLiteral("QToolButton#%1 { background: white; border: 1px solid %2; border-radius: %3px; }")
                              .arg(QLatin1String(name), hex(topSeparatorColor))
                              .arg(MyCustomForm::kButtonSize / 2));
    return button;
}

// The after-undo task of the form's own controller.
QCoro::Task<> reloadLabelsAfterUndo(QPointer<MyCustomForm> form)
{
    if (form)
        co_await form->reloadReferenceLabels();
}

// Removes and deletes every item of the layout, widgets included.
void clearLayout(QLayout *layout)
{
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
    , m_params(params)
    , m_canEdit(HomeState::userHasRole(QStringLiteral("EDIT")))
    , m_editMode(params.editMode)
{
    setObjectName(QStringLiteral("myCustomForm"));
    setFocusPolicy(Qt::ClickFocus);
    loadRequest = [store = m_params.store](QString sheet, std::optional<QString> key, Context context,
                                           LoadFormOptions options) {
        return store->loadForm(std::move(sheet), std::move(key), std::move(context), std::move(options));
    };
    labelRequest = [store = m_params.store](QString sheet, QString key) {
        return store->getReferenceLabel(std::move(sheet), std::move(key));
    };
    actionResolver = defaultActionResolver();
    m_cancelRemove = CancelRemoveController::create(
        m_params.store, [form = QPointer<MyCustomForm>(this)] { return reloadLabelsAfterUndo(form); });

    m_stack = new QStackedLayout(this);
    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("formProgress"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new BusyIndicator(m_progress, kProgressSize, kProgressLine), 0, Qt::AlignCenter);
    m_stack->addWidget(m_progress);
    buildContent();
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_progress);
    if (m_params.store && m_params.store->store()) {
        m_live = std::make_shared<ScreenLiveView<MyCustomForm>>(this, static_cast<const void *>(m_params.store->store().get()));
        LiveManager::instance().addView(m_live);
    }
}

void MyCustomForm::storeChanged()
{
    // A row being edited keeps what the user typed; a new row has nothing to read again.
    if (!loaded() || m_failed || m_editMode || m_saving || isNewRow())
        return;
    if (!isVisible()) {
        m_liveMissed = true;
        return;
    }
    if (m_following) {
        m_followAgain = true;
        return;
    }
    spawn(followStore());
}

QCoro::Task<> MyCustomForm::followStore()
{
    const QPointer<MyCustomForm> self(this);
    m_following = true;
    do {
        m_followAgain = false;
        LoadFormOptions options;
        // A row removed meanwhile keeps showing what it held.
        options.mustExist = true;
        const LoadRequest request = loadRequest;
        std::optional<DatasRow> row;
        try {
            row = co_await request(m_params.sheetName, m_params.itemId, m_params.context, options);
        } catch (...) {
            Logger::debug(QStringLiteral("Form live update: ") + Logger::describe(std::current_exception()));
        }
        if (!self)
            co_return;
        if (row && !m_editMode && !m_saving) {
            for (FormTextController *controller : std::as_const(m_textControllers))
                controller->deleteLater();
            m_textControllers.clear();
            m_initialTexts = decltype(m_initialTexts)();
            m_values = decltype(m_values)();
            take(*row);
            m_row = std::make_shared<const DatasRow>(std::move(*row));
            redraw();
            spawn(loadVirtualValues(true));
        }
    } while (m_followAgain);
    m_following = false;
}

MyCustomForm::~MyCustomForm()
{
    // An announced removal made in a form that a reference link opened becomes final.
    m_cancelRemove->finalize();
    qDeleteAll(std::exchange(m_focusNodes, {}));
}

void MyCustomForm::buildContent()
{
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("formContent"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, kGap);
    layout->setSpacing(0);
    buildHeader();
    layout->addWidget(m_header);

    auto *panel = new QWidget(m_content);
    panel->setObjectName(QStringLiteral("formPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#formPanel { background: white; border-radius: %1px; }").arg(kPanelRadius));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPanelMargin, kPanelMargin, 4, kPanelMargin);
    m_scroll = new QScrollArea(panel);
    m_scroll->setObjectName(QStringLiteral("formFieldsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(m_scroll);
    inner->setObjectName(QStringLiteral("formFieldsArea"));
    inner->setStyleSheet(QStringLiteral("#formFieldsArea { background: white; } ") + fieldsStyleSheet());
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, kPanelMargin - 4, 0);
    innerLayout->setSpacing(0);
    m_fieldsHolder = new QWidget(inner);
    m_fieldsHolder->setObjectName(QStringLiteral("formFields"));
    auto *fieldsLayout = new QVBoxLayout(m_fieldsHolder);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(0);
    innerLayout->addWidget(m_fieldsHolder);
    auto *computed = new QWidget(inner);
    computed->setObjectName(QStringLiteral("formComputedSlot"));
    m_computedSlot = new QVBoxLayout(computed);
    m_computedSlot->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(computed);
    innerLayout->addStretch(1);
    m_scroll->setWidget(inner);
    panelLayout->addWidget(m_scroll);
    layout->addWidget(panel, 1);
}

void MyCustomForm::buildHeader()
{
    m_header = new QWidget(m_content);
    m_header->setObjectName(QStringLiteral("formHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_viewsSlot = new QHBoxLayout();
    m_viewsSlot->setSpacing(kGap);
    row->addLayout(m_viewsSlot);

    // The right-hand group keeps to the right edge and scrolls sideways when it does not fit.
    auto *scroll = new QScrollArea(m_header);
    scroll->setObjectName(QStringLiteral("formHeaderScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setLook(scroll, Look::Transparent);
    scroll->viewport()->setAutoFillBackground(false);
    m_rightGroup = new QWidget(scroll);
    m_rightGroup->setObjectName(QStringLiteral("formHeaderActions"));
    m_rightGroup->setAutoFillBackground(false);
    auto *group = new QHBoxLayout(m_rightGroup);
    group->setContentsMargins(0, 0, kGap, 0);
    group->setSpacing(kGap);
    group->addStretch(1);
    m_doneSlot = new QHBoxLayout();
    m_doneSlot->setSpacing(kGap);
    group->addLayout(m_doneSlot);
    m_actionsSlot = new QHBoxLayout();
    m_actionsSlot->setSpacing(kGap);
    group->addLayout(m_actionsSlot);
    m_saveButton = circleButton("formSaveButton", kSaveIcon, primaryColor,
                                tr2(QStringLiteral("Save"), QStringLiteral("Enregistrer")), m_rightGroup);
    connect(m_saveButton, &QToolButton::clicked, this, [this] { spawn(saveForm()); });
    group->addWidget(m_saveButton);
    m_editButton = circleButton("formEditButton", line_icons::pencil, primaryColor,
                                tr2(QStringLiteral("Edit"), QStringLiteral("Modifier")), m_rightGroup);
    connect(m_editButton, &QToolButton::clicked, this, &MyCustomForm::switchToEditMode);
    group->addWidget(m_editButton);
    m_deleteSlot = new QHBoxLayout();
    m_deleteSlot->setSpacing(kGap);
    group->addLayout(m_deleteSlot);
    scroll->setWidget(m_rightGroup);
    row->addWidget(scroll, 1);
}

// ---------------------------------------------------------------------------------------------
// Loading

bool MyCustomForm::event(QEvent *event)
{
    // Announcements of removals made in linked forms go to the snack bar of this form's window.
    if (event->type() == QEvent::ParentChange) {
        if (m_cancelRemove)
            m_cancelRemove->attach(this);
        installBackHook();
    }
    return QWidget::event(event);
}

void MyCustomForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_liveMissed, false))
        storeChanged();
    m_cancelRemove->attach(this);
    installBackHook();
    if (!m_loadStarted) {
        m_loadStarted = true;
        spawn(firstLoad());
    }
}

QCoro::Task<> MyCustomForm::firstLoad()
{
    const QPointer<MyCustomForm> self(this);
    LoadFormOptions options;
    if (m_params.initialValues)
        options.initialValues = *m_params.initialValues;
    // Copies: the form may be gone when the load answers.
    const LoadRequest request = loadRequest;
    DatasRow row;
    std::exception_ptr failure;
    try {
        row = co_await request(m_params.sheetName, m_params.itemId, m_params.context, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        showLoadError(failure);
        co_return;
    }
    take(row);
    m_row = std::make_shared<const DatasRow>(std::move(row));
    m_stack->setCurrentWidget(m_content);
    redraw();
}

void MyCustomForm::showLoadError(std::exception_ptr error)
{
    m_failed = true;
    QWidget *body = UserError::buildErrorPage(error, std::nullopt, this);
    body->setObjectName(QStringLiteral("formLoadError"));
    m_stack->addWidget(body);
    m_stack->setCurrentWidget(body);
    Q_EMIT redrawn();
}

void MyCustomForm::take(const DatasRow &row)
{
    m_primaryKey = row.primaryKey;
    m_columns = row.columns;
    m_forms = row.views;
    m_doneColumn = row.doneColumn;
    m_formVirtualColumns = row.formVirtualColumns;
    m_actions = row.actions;
    m_virtualColumns = row.virtualColumns;
    if (!m_initialTexts.empty())
        return;
    const UIValue::StoreRef storeRef = m_params.store ? UIValue::StoreRef(m_params.store->store()) : UIValue::StoreRef();
    // The sheet's columns first, in order; an empty value of its type for a column without one.
    for (const auto &[name, column] : m_columns) {
        const UIValue *loaded = row.values.value(name);
        m_values.insert_or_assign(name, loaded ? *loaded : UIValue::fromRawValue(QString(), &column, storeRef));
    }
    row.values.forEach([this](const QString &name, const UIValue &value) {
        if (m_values.find(name) == m_values.end())
            m_values.insert_or_assign(name, value);
    });
    m_files = row.files;
    m_referenceLabels = row.referenceLabels;
    m_fixedColumns = row.fixedColumns;
    for (const auto &[name, value] : m_values)
        m_initialTexts.insert_or_assign(name, value.getUserEnteredValue());
}

// ---------------------------------------------------------------------------------------------
// Drawing

void MyCustomForm::redraw()
{
    if (!m_row)
        return;
    m_saveButton->setVisible(m_editMode);
    m_editButton->setVisible(!m_editMode && m_canEdit);
    buildFields();
    buildHeaderControls();
    updateHeader();
    Q_EMIT redrawn();
}

void MyCustomForm::scheduleRedraw()
{
    if (m_redrawScheduled)
        return;
    m_redrawScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_redrawScheduled = false;
            redraw();
        },
        Qt::QueuedConnection);
}

void MyCustomForm::buildFields()
{
    const int offset = m_scroll->verticalScrollBar()->value();
    auto *layout = static_cast<QVBoxLayout *>(m_fieldsHolder->layout());
    clearLayout(layout);
    m_fields.clear();
    m_fileFields.clear();
    int position = 0;
    for (const auto &[name, column] : m_columns) {
        if (QWidget *field = compEdit(position)) {
            field->setParent(m_fieldsHolder);
            m_fields.insert(name, field);
            layout->addWidget(field);
            layout->addSpacing(kGap);
        }
        ++position;
    }
    m_computedSlot->parentWidget()->setVisible(!isNewRow());
    m_fieldsHolder->adjustSize();
    m_scroll->verticalScrollBar()->setValue(offset);
}

QWidget *MyCustomForm::fieldOf(const QString &column) const
{
    return m_fields.value(column);
}

FileFormField *MyCustomForm::fileField(const QString &column) const
{
    const QString key = m_fileFieldKeys.value(column);
    return key.isEmpty() ? nullptr : m_fileFields.value(key).data();
}

FormTextController *MyCustomForm::textController(const QString &column) const
{
    return m_textControllers.value(column);
}

void MyCustomForm::switchToEditMode()
{
    for (FormTextController *controller : std::as_const(m_textControllers))
        controller->deleteLater();
    m_textControllers.clear();
    m_editMode = true;
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Label reloads

QCoro::Task<> MyCustomForm::reloadReferenceLabel(QString column)
{
    const QPointer<MyCustomForm> self(this);
    const auto value = m_values.find(column);
    const auto descriptor = m_columns.find(column);
    if (value == m_values.end() || descriptor == m_columns.end() || value->second.text().isEmpty())
        co_return;
    const std::shared_ptr<FrontStore> store = m_params.store;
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
    m_referenceLabels.insert_or_assign(column, label);
    if (FormTextController *controller = m_textControllers.value(column))
        controller->setText(label);
    scheduleRedraw();
}

QCoro::Task<> MyCustomForm::reloadReferenceLabels()
{
    const QPointer<MyCustomForm> self(this);
    const std::shared_ptr<FrontStore> store = m_params.store;
    QList<std::pair<QString, std::pair<QString, QString>>> references;
    for (const auto &[name, column] : m_columns) {
        const auto value = m_values.find(name);
        if (column.type == column_type::reference() && value != m_values.end() && !value->second.text().isEmpty())
            references.append({name, {column.reference, value->second.text()}});
    }
    for (const auto &[name, target] : references) {
        QString label;
        try {
            label = co_await store->getReferenceLabel(target.first, target.second);
        } catch (...) {
            UserError::getAndLogErrorMsg(std::current_exception());
            if (!self)
                co_return;
            continue;
        }
        if (!self)
            co_return;
        m_referenceLabels.insert_or_assign(name, label);
        if (FormTextController *controller = m_textControllers.value(name))
            controller->setText(label);
    }
    scheduleRedraw();
}

// ---------------------------------------------------------------------------------------------
// The caret

void MyCustomForm::placeCaret(QWidget *editor)
{
    static const char *const placed = "tabulonCaretPlaced";
    const bool first = !editor->property(placed).toBool();
    editor->setProperty(placed, true);
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        const int end = int(line->text().size());
        if (first) {
            line->setCursorPosition(end);
        } else if (line->cursorPosition() == end && end > 0) {
            line->setCursorPosition(end - 1);
            line->setCursorPosition(end);
        }
        return;
    }
    if (auto *text = qobject_cast<QPlainTextEdit *>(editor)) {
        QTextCursor cursor = text->textCursor();
        const int end = text->document()->characterCount() - 1;
        if (first) {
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
