/*
 * Builds the dialog that edits a sheet's settings and answers with a SheetEditorResult. Controls
 * write user input into a SheetEditorState, whose changed signal runs refresh(). The plain fields
 * are built once, while the action cards and the three constraint sections are rebuilt when a text
 * summarising their part of the state differs from the one stored in m_shown. The fixed controls
 * must exist before the first refresh(), since it fills the list and holders they create. Saving
 * hands over the state's result, whereas closing goes through reject() and a coroutine that asks
 * before dropping changes.
 */
#include "data_editor/sheet_editor/sheet_editor.h"

#include "ui_kit/theme_styles.h"
#include "widgets/card_list.h"
#include "widgets/clipped_scrollable.h"
#include "widgets/columns_editor.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "widgets/action_launcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// The order here is the order of the entries in an action card's type box.
constexpr ActionType kActionTypes[] = {ActionType::phoneCall, ActionType::email, ActionType::sms,
                                       ActionType::mapAddress};

// Sheet and column labels come from user data. With QLabel's default automatic format, a label
// such as "<b>A</b>" would be shown as markup, so plain text is forced for the labels made here.
QLabel *textLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *heading(const QString &text)
{
    QLabel *label = textLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *help(const QString &text)
{
    QLabel *label = textLabel(text);
    setTextStyle(label, labelStyles::caption);
    return label;
}

QLabel *greyItalic(const QString &text, const char *name)
{
    QLabel *label = textLabel(text);
    label->setObjectName(QLatin1String(name));
    setTextStyle(label, labelStyles::note);
    return label;
}

// A column holding the widgets, one under the other.
QWidget *column(std::initializer_list<QWidget *> widgets, int spacing = 6)
{
    auto *holder = new QWidget();
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Null entries are skipped, so a caller may pass a widget that it did not create.
    for (QWidget *widget : widgets)
        if (widget)
            layout->addWidget(widget);
    return holder;
}

// A light grey, rounded frame around rows.
QFrame *borderedBox(const char *name, QVBoxLayout *&rows)
{
    auto *box = new QFrame();
    box->setObjectName(QLatin1String(name));
    setLook(box, Look::Outline);
    // The frame's layout comes back through the reference, so that the caller can add rows without
    // looking the layout up again.
    rows = new QVBoxLayout(box);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(6);
    return box;
}

// Pin leaves the switch and gets its text from the last return, which keeps a return on every path
// without a default case.
QString modeText(PairMode mode)
{
    switch (mode) {
    case PairMode::automatic:
        return QStringLiteral("Auto");
    case PairMode::off:
        return tr2("Off", "Désactivé");
    case PairMode::pin:
        break;
    }
    return tr2("Pin at", "Fixer à");
}

// A check box with the reference column's label and, under it in small grey, "→ " and its
// referenced sheet's label.
QWidget *referenceCheck(const SheetEditorState &state, const QString &name, bool ticked, const char *prefix,
                        QCheckBox *&box)
{
    // The box comes back through the reference because the returned widget is the column around
    // it. Callers connect to toggled after this function has set the tick, so the initial state
    // never reaches their handler as a user change. With the prefix "edge_" and the column
    // "client", the names are "edge_client" and "edge_target_client".
    const QString target = state._sheetLabel(state.referencedSheet(name));
    box = new QCheckBox(state._columnLabel(name));
    box->setObjectName(QLatin1String(prefix) + name);
    box->setChecked(ticked);
    QLabel *subtitle = textLabel(QStringLiteral("\u2192 ") + target);
    subtitle->setObjectName(QLatin1String(prefix) + QStringLiteral("target_") + name);
    setTextStyle(subtitle, labelStyles::caption);
    // The left margin sets the subtitle in from the box's edge, so that it reads as belonging to
    // the check box's text.
    subtitle->setContentsMargins(24, 0, 0, 0);
    return column({box, subtitle}, 0);
}

} // namespace

// The state is a child of the dialog, so it lives as long as the handlers that use it through
// m_state.
SheetEditor::SheetEditor(SheetDescriptor sheet, QString sheetName, MetaDatas metadatas, QWidget *parent)
    : AnsweringDialog(QStringLiteral("sheetEditor"), tr2("Edit Sheet", "Modifier la feuille"), tr2("Save", "Enregistrer"),
                      QColor::fromRgba(appbarColor), parent)
    , m_state(new SheetEditorState(std::move(sheet), std::move(sheetName), std::move(metadatas), this))
{
    // The title gets a close button at its end.
    auto *frame = static_cast<QVBoxLayout *>(layout());
    // Taking the item out of the layout leaves the title widget alive. The widget is moved into
    // the new header row first, and then only the item that wrapped it is deleted. This relies on
    // the base dialog having a QVBoxLayout with its title as the first item.
    QLayoutItem *titleItem = frame->takeAt(0);
    auto *header = new QHBoxLayout();
    header->addWidget(titleItem->widget(), 1);
    delete titleItem;
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey600), 20)));
    close->setAutoRaise(true);
    close->setToolTip(tr2("Close", "Fermer"));
    // The button calls the overridden reject(), so it asks about unsaved changes like the other
    // ways of closing.
    connect(close, &QToolButton::clicked, this, &SheetEditor::reject);
    header->addWidget(close);
    frame->insertLayout(0, header);

    connect(saveButton(), &QPushButton::clicked, this, &SheetEditor::save);
    // This must come before the first refresh(), which uses the add button, the action list and
    // the three holders without checking for null.
    buildFixedSections();
    connect(m_state, &SheetEditorState::changed, this, &SheetEditor::refresh);
    refresh();
    // Started last, once changed is connected and the sections exist, so that whatever the state
    // signals from here on reaches refresh().
    m_state->start();
}

SheetEditor::~SheetEditor() = default;

// This is not a coroutine itself: the dialog is created during the call, and the returned task
// only waits for its answer. The QPointer becomes null if the dialog is destroyed, for example
// along with its parent, while the caller is still waiting.
QCoro::Task<std::optional<SheetEditorResult>> SheetEditor::ask(QWidget *parent, SheetDescriptor sheet,
                                                               QString sheetName, MetaDatas metadatas)
{
    auto *dialog = new SheetEditor(std::move(sheet), std::move(sheetName), std::move(metadatas), parent);
    return awaitAnswer(QPointer<AnsweringDialog>(dialog));
}

// ---- The sections ------------------------------------------------------------------------------

void SheetEditor::buildFixedSections()
{
    // The label, title, done date and virtual column controls read the state once, here. refresh()
    // does not write to them, so a change made to those values elsewhere would not show in them.
    ClippedScrollable *body = form();
    body->listLayout()->setSpacing(20);
    SheetEditorState &state = *m_state;

    m_labelField = new QLineEdit(state.label());
    m_labelField->setObjectName(QStringLiteral("sheetLabelField"));
    m_labelField->setPlaceholderText(tr2("Enter sheet display name", "Entrez le nom d'affichage de la feuille"));
    // Connected after the field got its text, so filling it does not count as an edit. From then
    // on the state follows at each change of the text, and refresh() can update the save button
    // while the user types.
    connect(m_labelField, &QLineEdit::textChanged, m_state, &SheetEditorState::setLabel);
    body->addChild(column({heading(tr2("Sheet label", "Libellé de la feuille")), m_labelField}));

    ColumnsEditor::Arguments titles;
    titles.chosenColumns = state.selectedColumns();
    titles.availableColumns = state._getAvailableColumnsMap();
    titles.onChanged = [this](const QStringList &chosen) { m_state->_onColumnsChanged(chosen); };
    titles.requireAtLeastOne = true;
    auto *titleEditor = new ColumnsEditor(std::move(titles));
    titleEditor->setObjectName(QStringLiteral("titleColumnsEditor"));
    body->addChild(column({heading(tr2("Title of item", "Titre de l'élément")),
                           help(tr2("Title is displayed when an item is referenced.",
                                  "Le titre est affiché lorsqu'un élément est référencé.")),
                           titleEditor}));

    m_doneColumn = new QComboBox();
    m_doneColumn->setObjectName(QStringLiteral("doneColumnCombo"));
    m_doneColumn->setMinimumWidth(200);
    m_doneColumn->setAccessibleName(tr2("Done date column", "Colonne de date d'achèvement"));
    // "None" carries an empty string as its data. It sits at index 0, which the selection below
    // relies on when no done column is set.
    m_doneColumn->addItem(tr2("None", "Aucun"), QString());
    for (const auto &[name, label] : state._getDateColumns())
        m_doneColumn->addItem(label, name);
    // findData() gives -1 for a column that is not among the date columns, which leaves the box
    // without a selection instead of showing a wrong column.
    m_doneColumn->setCurrentIndex(state.doneColumn() ? m_doneColumn->findData(*state.doneColumn()) : 0);
    // activated is sent for a user's choice only, not for setCurrentIndex(), so showing the stored
    // value never writes it back.
    connect(m_doneColumn, &QComboBox::activated, this, [this](int index) {
        const QString name = m_doneColumn->itemData(index).toString();
        // The empty data of "None" becomes an absent value. Picking it thus clears the done column
        // instead of storing an empty name.
        m_state->setDoneColumn(name.isEmpty() ? std::nullopt : std::optional(name));
    });
    body->addChild(column({heading(tr2("Done date column", "Colonne de date d'achèvement")),
                           help(tr2("Date column filled when items are marked done.",
                                  "Colonne de date remplie quand un élément est marqué comme terminé.")),
                           m_doneColumn}));

    QWidget *formColumns = nullptr;
    // Without virtual columns there is nothing to choose from, so a grey "None" takes the editor's
    // place under the same heading.
    if (state._getVirtualColumnsMap().empty()) {
        formColumns = greyItalic(tr2("None", "Aucun"), "formColumnsNone");
    } else {
        ColumnsEditor::Arguments form;
        form.chosenColumns = state.selectedFormVirtualColumns();
        form.availableColumns = state._getVirtualColumnsMap();
        form.onChanged = [this](const QStringList &chosen) { m_state->setFormVirtualColumns(chosen); };
        formColumns = new ColumnsEditor(std::move(form));
        formColumns->setObjectName(QStringLiteral("formColumnsEditor"));
    }
    body->addChild(column({heading(tr2("Virtual columns in form", "Colonnes virtuelles dans le formulaire")),
                           help(tr2("These virtual columns are displayed read-only at the end of the form.",
                                  "Ces colonnes virtuelles s'affichent en lecture seule à la fin du formulaire.")),
                           formColumns}));

    CardList::Arguments actions;
    actions.name = QStringLiteral("actions");
    actions.emptyText = tr2("None", "Aucun");
    actions.minHeight = kActionsMinHeight;
    actions.maxHeight = kActionsMaxHeight;
    // The move is only reported to the state. The cards take their new order when refresh() finds
    // a different list of actions and rebuilds them.
    actions.onMove = [this](int from, int slot) { m_state->reorderAction(from, slot); };
    m_actionsList = new CardList(std::move(actions));
    m_addAction = new QPushButton(QIcon(lineIcon(line_icons::add, QColor::fromRgba(primaryColor), 18)),
                                  tr2("Add action", "Ajouter une action"));
    m_addAction->setObjectName(QStringLiteral("addActionButton"));
    // Push buttons in a QDialog are auto-default, so without this, pressing Enter in the label
    // field could add an action.
    m_addAction->setAutoDefault(false);
    connect(m_addAction, &QPushButton::clicked, this, [this] {
        m_state->addAction();
        // After the next frame, once the new card is laid out.
        QTimer::singleShot(0, this, &SheetEditor::scrollActionsToEnd);
    });
    auto *addRow = new QWidget();
    auto *addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->addWidget(m_addAction);
    addLayout->addStretch(1);
    body->addChild(column({heading(QStringLiteral("Actions")),
                           help(tr2("Quick actions shown in the form toolbar and view list. Each action launches an "
                                  "external app using the selected column value.",
                                  "Actions rapides affichées dans la barre du formulaire et la liste. Chaque action "
                                  "lance une application externe avec la valeur de la colonne sélectionnée.")),
                           m_actionsList, addRow}));

    // These holders stay in the body for the dialog's lifetime and only their content is replaced.
    // They keep the three sections in this order even when one of them is empty for a while.
    const auto holder = [body](const char *name, QVBoxLayout *&layout) {
        auto *section = new QWidget();
        section->setObjectName(QLatin1String(name));
        layout = new QVBoxLayout(section);
        layout->setContentsMargins(0, 0, 0, 0);
        body->addChild(section);
    };
    holder("referenceConstraintsHolder", m_referenceHolder);
    holder("uniqueConstraintsHolder", m_uniqueHolder);
    holder("linkExistingHolder", m_linkHolder);
    // The stretch takes up spare height, so the sections stay together at the top.
    body->listLayout()->addStretch(1);
}

// Runs at each change of the state and rebuilds only the parts whose summary text differs.
// Rebuilding everything would replace widgets the user is working with for unrelated edits, such
// as typing the sheet's label. A build method that starts to show further changeable state needs
// that state in its text here, or its section will go stale.
void SheetEditor::refresh()
{
    const SheetEditorState &state = *m_state;
    saveButton()->setEnabled(state.canSave());

    QStringList actions;
    for (const ActionDescriptor &action : state.actions())
        actions.append(action.encode());
    const QString actionsShown = actions.join(u'\n');
    // The default "-" stands for a part that was never built. With no actions the text is empty,
    // which still differs from "-", so the first refresh builds the list.
    if (m_shown.value(QStringLiteral("actions"), QStringLiteral("-")) != actionsShown) {
        // The text is stored before the build, so a refresh arriving during it would find nothing
        // new and not start a second one.
        m_shown.insert(QStringLiteral("actions"), actionsShown);
        buildActionsEditor();
    }
    // This depends on more than the encoded actions, or may do so, and costs little, so it is set
    // outside the comparison.
    m_addAction->setEnabled(state.canAddAction());

    // Rules and the analysis decide the reference section; the pending ticks and the constraints
    // in their order the unique one; the link-off set the linkable references.
    const QString referenceShown = SheetEditorState::_encodedExceptions(state.exceptions()) + u'#' +
                                   QString::number(state.analysisVersion());
    // No "-" is needed as a default here: the text contains "#", so it can't equal the empty
    // string of a missing entry.
    if (m_shown.value(QStringLiteral("reference")) != referenceShown) {
        m_shown.insert(QStringLiteral("reference"), referenceShown);
        replaceSection(m_referenceHolder, buildReferenceConstraints());
    }
    QStringList pending(state.pendingUnique().begin(), state.pendingUnique().end());
    // Sorting makes the text depend on which columns are ticked, not on the order in which they
    // are listed. The constraints above are left in their own order because the cards' delete
    // buttons work by position.
    pending.sort();
    QStringList unique;
    for (const UniqueConstraint &constraint : state.uniqueConstraints())
        unique.append(constraint.encode());
    // With the encoded constraints "x" and "y" and the pending columns "a" and "b", the text is
    // "x|y#a+b". Ticking a third column "c" makes it "x|y#a+b+c", so the section is rebuilt.
    const QString uniqueShown = unique.join(u'|') + u'#' + pending.join(u'+');
    if (m_shown.value(QStringLiteral("unique"), QStringLiteral("-")) != uniqueShown) {
        m_shown.insert(QStringLiteral("unique"), uniqueShown);
        replaceSection(m_uniqueHolder, buildUniqueConstraints());
    }
    QStringList linkOff(state.linkDisabled().begin(), state.linkDisabled().end());
    linkOff.sort();
    const QString linkShown = linkOff.join(u'+');
    // With nothing disabled the text is empty, so here too the default "-" is what lets the first
    // refresh build the section.
    if (m_shown.value(QStringLiteral("link"), QStringLiteral("-")) != linkShown) {
        m_shown.insert(QStringLiteral("link"), linkShown);
        replaceSection(m_linkHolder, buildLinkExisting());
    }
}

// Empties the holder, then adds the content if there is any. The build methods return null when
// their section does not apply, which leaves the holder empty.
void SheetEditor::replaceSection(QVBoxLayout *holder, QWidget *content)
{
    // The old content may hold the control whose signal is being handled: it goes once that is over.
    while (QLayoutItem *item = holder->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // Out of the layout, the old widget is still a child of the holder's widget and would
            // stay on screen until its deferred deletion.
            old->hide();
            old->deleteLater();
        }
        // Deleting a layout item does not delete the widget in it, so the two are disposed of
        // separately.
        delete item;
    }
    if (content)
        holder->addWidget(content);
}

// Makes a new set of cards from the state's actions. The handlers keep the card's index, which
// holds because refresh() calls this again whenever the encoded list differs. After the first of
// two different actions is removed, the remaining one gets a new card whose handlers use index 0.
void SheetEditor::buildActionsEditor()
{
    const SheetEditorState &state = *m_state;
    const OrderedMap<QString, QString> columns = state._getActionColumnsMap();
    QList<QWidget *> cards;
    QList<QWidget *> handles;
    for (int index = 0; index < state.actions().size(); ++index) {
        const ActionDescriptor &action = state.actions()[index];
        auto *card = new QFrame(m_actionsList->cardsWidget());
        card->setObjectName(QStringLiteral("actionCard"));
        setLook(card, Look::SmallCard);
        auto *rows = new QVBoxLayout(card);
        rows->setContentsMargins(6, 4, 6, 6);
        rows->setSpacing(4);

        auto *top = new QHBoxLayout();
        auto *handle = new QLabel(card);
        handle->setObjectName(QStringLiteral("actionHandle"));
        handle->setPixmap(lineIcon(line_icons::dragHandle, QColor::fromRgba(material::grey600), 20));
        handle->setCursor(Qt::OpenHandCursor);
        top->addWidget(handle);
        auto *icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("actionIcon"));
        icon->setPixmap(lineIcon(ActionLauncher::iconFor(action.type), QColor::fromRgba(primaryColor), 20));
        top->addWidget(icon);
        top->addStretch(1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("actionRemove"));
        remove->setIcon(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey600), 18)));
        remove->setAutoRaise(true);
        remove->setToolTip(tr2("Remove", "Retirer"));
        connect(remove, &QToolButton::clicked, this, [this, index] { m_state->removeAction(index); });
        top->addWidget(remove);
        rows->addLayout(top);

        auto *type = new QComboBox(card);
        type->setObjectName(QStringLiteral("actionTypeCombo"));
        // The type is stored as an int so that findData() can match it below. The handler converts
        // it back to the enum.
        for (ActionType each : kActionTypes)
            type->addItem(ActionLauncher::labelFor(each), int(each));
        type->setCurrentIndex(type->findData(int(action.type)));
        connect(type, &QComboBox::activated, this, [this, type, index](int row) {
            m_state->setActionType(index, ActionType(type->itemData(row).toInt()));
        });
        rows->addWidget(type);

        auto *columnBox = new QComboBox(card);
        columnBox->setObjectName(QStringLiteral("actionColumnCombo"));
        for (const auto &[name, label] : columns)
            columnBox->addItem(label, name);
        // A column that is no longer offered gives -1 and an empty box. The action keeps its
        // stored column until the user picks another.
        columnBox->setCurrentIndex(columnBox->findData(action.column));
        connect(columnBox, &QComboBox::activated, this, [this, columnBox, index](int row) {
            m_state->setActionColumn(index, columnBox->itemData(row).toString());
        });
        rows->addWidget(columnBox);

        cards.append(card);
        handles.append(handle);
    }
    // The two lists run in parallel: the handle at a position is the grip of the card at the same
    // position.
    m_actionsList->setCards(cards, handles);
}

// The end value is the bar's maximum at the moment of the call. Called before the new card is laid
// out, it would stop short of that card, which is why the add button defers it.
void SheetEditor::scrollActionsToEnd()
{
    QScrollBar *bar = m_actionsList->verticalScrollBar();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(int(TimeFactor::scale(std::chrono::milliseconds(250)).count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Returns null when the state says the section does not apply. Otherwise it shows the containment
// edges with their effects, then a card for each offered pair, leaving out a part that has no
// entries.
QWidget *SheetEditor::buildReferenceConstraints()
{
    const SheetEditorState &state = *m_state;
    if (!state.showsReferenceConstraints())
        return nullptr;
    auto *section = new QWidget();
    section->setObjectName(QStringLiteral("referenceConstraintsSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(heading(tr2("Reference constraints", "Contraintes de référence")));

    const QStringList edges = state.edgeColumns();
    if (!edges.isEmpty()) {
        layout->addWidget(heading(tr2("Containment edges", "Liens de rattachement")));
        layout->addWidget(help(tr2("Check the references that are containment links in the hierarchy (these "
                                 "references are used to configure the joint constraints of reference pairs).",
                                 "Cocher les références qui sont des liens de rattachement dans l'arborescence (ces "
                                 "références serviront a paramétrer les contraintes conjointes des paires de "
                                 "références).")));
        QVBoxLayout *rows = nullptr;
        QFrame *box = borderedBox("containmentEdges", rows);
        for (const QString &name : edges) {
            QCheckBox *check = nullptr;
            // A tick means "containment link", the opposite of the leaf flag in the state, so the
            // value is negated both when it is shown here and when it is stored. Ticking a box
            // calls _setLeaf(name, false).
            rows->addWidget(referenceCheck(state, name, !state._isLeaf(name), "edge_", check));
            connect(check, &QCheckBox::toggled, this, [this, name](bool ticked) { m_state->_setLeaf(name, !ticked); });
            // value() gives an empty list for a column the analysis has no entry for, so such a
            // column also reads "No filtering impact".
            const QList<RefImpact> impacts = state.analysis().impacts.value(name);
            QLabel *lines = nullptr;
            if (impacts.isEmpty()) {
                lines = greyItalic(tr2("No filtering impact", "Aucun impact de filtrage"), "");
            } else {
                QStringList texts;
                // The four-argument arg() replaces the markers in one pass, so a name that itself
                // contains "%1" is left as it is, unlike with chained calls. A line may read "In
                // Results, Student and Test must share the same School."
                for (const RefImpact &impact : impacts)
                    texts.append(QStringLiteral("\u2022 ") +
                                 tr2("In %1, %2 and %3 must share the same %4.",
                                   "Dans %1, %2 et %3 doivent partager le même %4.")
                                     .arg(impact.pairSheet, impact.firstColumn, impact.secondColumn, impact.ancestor));
                lines = textLabel(texts.join(u'\n'));
                QFont small = lines->font();
                small.setPixelSize(12);
                lines->setFont(small);
            }
            // This replaces the empty name given by greyItalic(), so the text is found under the
            // same name in both cases.
            lines->setObjectName(QStringLiteral("edgeImpacts_") + name);
            lines->setContentsMargins(24, 0, 0, 4);
            rows->addWidget(lines);
        }
        layout->addWidget(box);
    }

    const QList<std::pair<QString, QString>> pairs = state.offeredPairs();
    if (!pairs.isEmpty()) {
        layout->addWidget(heading(tr2("Reference pairs", "Paires de références")));
        layout->addWidget(help(tr2("Choose how each pair of references is co-constrained.",
                                 "Choisissez comment chaque paire de références est contrainte conjointement.")));
        for (const auto &[first, second] : pairs)
            layout->addWidget(buildPairCard(first, second));
    }
    return section;
}

// The card has three forms: the title alone while the analysis has no entry for the pair, a note
// when the entry lists no shared parent, and otherwise the mode box, joined by an ancestor box in
// pin mode.
QWidget *SheetEditor::buildPairCard(const QString &first, const QString &second)
{
    const SheetEditorState &state = *m_state;
    auto *card = new QFrame();
    card->setObjectName(QStringLiteral("pairCard_") + first + u'_' + second);
    setLook(card, Look::Outline);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(6);
    QLabel *title = textLabel(state._columnLabel(first) + QStringLiteral("  +  ") + state._columnLabel(second));
    title->setObjectName(QStringLiteral("pairTitle"));
    layout->addWidget(title);

    const QString key = SheetEditorState::_pairKey(first, second);
    // Checked apart from the empty list below, because value() would return an empty list in both
    // cases and a pair without an analysis entry would be reported as having no shared parent.
    if (!state.analysis().sharedParents.contains(key))
        return card;
    const QStringList parents = state.analysis().sharedParents.value(key);
    if (parents.isEmpty()) {
        layout->addWidget(greyItalic(
            tr2("No shared parent \u2014 not constrained", "Aucun parent commun \u2014 non contraint"), "pairNoParent"));
        return card;
    }
    auto *row = new QHBoxLayout();
    auto *mode = new QComboBox(card);
    mode->setObjectName(QStringLiteral("pairModeCombo"));
    mode->setMinimumWidth(140);
    for (PairMode each : {PairMode::automatic, PairMode::off, PairMode::pin})
        mode->addItem(modeText(each), int(each));
    const PairMode current = state._pairMode(first, second);
    mode->setCurrentIndex(mode->findData(int(current)));
    connect(mode, &QComboBox::activated, this, [this, mode, first, second](int index) {
        // No ancestor is passed here, even for the pin mode. The ancestor box belongs to a rebuilt
        // card, which refresh() makes once the exceptions in the state have changed.
        m_state->_setPairMode(first, second, PairMode(mode->itemData(index).toInt()));
    });
    row->addWidget(mode);
    if (current == PairMode::pin) {
        auto *ancestor = new QComboBox(card);
        ancestor->setObjectName(QStringLiteral("pairAncestorCombo"));
        ancestor->setMinimumWidth(200);
        for (const QString &parent : parents)
            ancestor->addItem(state._sheetLabel(parent), parent);
        const std::optional<QString> pinned = state._pinnedAncestor(first, second);
        // The early return above guarantees at least one parent, so index 0 exists. With the
        // parents "School" and "Year" and a pinned "Class", the box shows "School", but the state
        // changes only when the user picks an entry.
        ancestor->setCurrentIndex(pinned && parents.contains(*pinned) ? ancestor->findData(*pinned) : 0);
        connect(ancestor, &QComboBox::activated, this, [this, ancestor, first, second](int index) {
            m_state->_setPairMode(first, second, PairMode::pin, ancestor->itemData(index).toString());
        });
        row->addWidget(ancestor);
    }
    row->addStretch(1);
    layout->addLayout(row);
    return card;
}

// Returns null for a sheet without reference columns, as there is nothing to constrain. Otherwise
// it lists the existing constraints, each with a delete button, followed by the check boxes that
// make up a new one.
QWidget *SheetEditor::buildUniqueConstraints()
{
    const SheetEditorState &state = *m_state;
    const QStringList references = state._referenceColumns();
    if (references.isEmpty())
        return nullptr;
    auto *section = new QWidget();
    section->setObjectName(QStringLiteral("uniqueConstraintsSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(heading(tr2("Unique constraints", "Contraintes d'unicité")));
    layout->addWidget(help(tr2("Forbid duplicate references. Pick one reference column for simple uniqueness, or several "
                             "for a combined key (e.g. one result per student per test).",
                             "Interdire les références en double. Choisissez une colonne de référence pour une "
                             "unicité simple, ou plusieurs pour une clé combinée (ex. un seul résultat par élève et "
                             "par test).")));
    if (state.uniqueConstraints().isEmpty())
        layout->addWidget(greyItalic(tr2("No unique constraints yet.", "Aucune contrainte d'unicité pour le moment."),
                                     "uniqueNone"));
    for (int index = 0; index < state.uniqueConstraints().size(); ++index) {
        QStringList labels;
        // A constraint on the columns labelled "Student" and "Test" is shown as "Student + Test",
        // in the order the constraint holds them.
        for (const QString &name : state.uniqueConstraints()[index].columns)
            labels.append(state._columnLabel(name));
        auto *card = new QFrame();
        card->setObjectName(QStringLiteral("uniqueCard"));
        setLook(card, Look::Outline);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(8, 2, 2, 2);
        QLabel *text = textLabel(labels.join(QStringLiteral(" + ")));
        text->setObjectName(QStringLiteral("uniqueCardLabel"));
        row->addWidget(text, 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("uniqueDelete"));
        remove->setIcon(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey600), 18)));
        remove->setAutoRaise(true);
        remove->setToolTip(tr2("Delete", "Supprimer"));
        // The index stays valid because a change in the constraints alters the text compared in
        // refresh(), which replaces these cards.
        connect(remove, &QToolButton::clicked, this, [this, index] { m_state->removeUniqueConstraint(index); });
        row->addWidget(remove);
        layout->addWidget(card);
    }
    layout->addWidget(heading(tr2("Add unique constraint", "Ajouter une contrainte d'unicité")));
    layout->addWidget(help(tr2("Select the reference column(s) whose combined value must be unique across rows.",
                             "Sélectionnez la ou les colonnes de référence dont la valeur combinée doit être "
                             "unique entre les lignes.")));
    QVBoxLayout *rows = nullptr;
    QFrame *box = borderedBox("uniqueColumns", rows);
    for (const QString &name : references) {
        QCheckBox *check = nullptr;
        // Ticks are read from the state's pending set because ticking a box leads to a rebuild of
        // this section, and a tick kept only in the widget would be lost with it.
        rows->addWidget(referenceCheck(state, name, state.pendingUnique().contains(name), "unique_", check));
        connect(check, &QCheckBox::toggled, this, [this, name](bool ticked) { m_state->setPending(name, ticked); });
    }
    layout->addWidget(box);
    auto *add = new QPushButton(QIcon(lineIcon(line_icons::add, QColor::fromRgba(primaryColor), 18)),
                                tr2("Add unique constraint", "Ajouter une contrainte d'unicité"));
    add->setObjectName(QStringLiteral("addUniqueButton"));
    add->setAutoDefault(false);
    // Set only once here: the pending columns are part of the text compared in refresh(), so the
    // rebuilt button reflects whether one is ticked.
    add->setEnabled(!state.pendingUnique().isEmpty());
    connect(add, &QPushButton::clicked, this, [this] { m_state->_addUniqueConstraint(); });
    auto *addRow = new QHBoxLayout();
    addRow->addStretch(1);
    addRow->addWidget(add);
    layout->addLayout(addRow);
    return section;
}

// Returns null when no reference column is optional. A mandatory reference can't be emptied, so
// its rows could not be unlinked.
QWidget *SheetEditor::buildLinkExisting()
{
    const SheetEditorState &state = *m_state;
    const QStringList optional = state._optionalReferenceColumns();
    if (optional.isEmpty())
        return nullptr;
    auto *section = new QWidget();
    section->setObjectName(QStringLiteral("linkExistingSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(heading(tr2("Linkable references", "Références liables")));
    layout->addWidget(help(tr2("When this sheet appears as a list inside a parent form through an optional reference, "
                             "allow linking and unlinking existing rows. Turn off to only create or delete rows.",
                             "Lorsque cette feuille apparaît sous forme de liste dans un formulaire parent via une "
                             "référence optionnelle, autoriser le rattachement et le détachement de lignes "
                             "existantes. Désactiver pour uniquement créer ou supprimer des lignes.")));
    QVBoxLayout *rows = nullptr;
    QFrame *box = borderedBox("linkableReferences", rows);
    for (const QString &name : optional) {
        QCheckBox *check = nullptr;
        // The state holds the references that are switched off, so one that is not in the set
        // shows as ticked. With only "Teacher" disabled, "Teacher" is unticked and "Student" is
        // ticked. The handler passes the tick unchanged, since setLinkable() takes the positive
        // meaning.
        rows->addWidget(referenceCheck(state, name, !state.linkDisabled().contains(name), "link_", check));
        connect(check, &QCheckBox::toggled, this, [this, name](bool ticked) { m_state->setLinkable(name, ticked); });
    }
    layout->addWidget(box);
    return section;
}

// ---- Closing -----------------------------------------------------------------------------------

void SheetEditor::save()
{
    // The button is already disabled in this case; the check keeps the rule for a call that comes
    // from elsewhere.
    if (!m_state->canSave())
        return;
    finishWith(m_state->result());
}

// QDialog sends Escape and the window's close button through this virtual method, so they meet the
// same question as the header's button. It can't wait itself, so it starts the coroutine and
// returns with the dialog still open if a question is pending. Qt then ignores the window's close
// request because the dialog is still visible.
void SheetEditor::reject()
{
    spawn(_handleClose());
}

// Closes at once when nothing has changed, and otherwise only after the user agrees to discard.
QCoro::Task<> SheetEditor::_handleClose()
{
    // A second close while the confirmation shows adds nothing.
    if (m_closing)
        co_return;
    // The dialog may be destroyed while the confirmation is awaited. The pointer is tested before
    // any member is touched again.
    const QPointer<SheetEditor> self(this);
    if (m_state->_hasChanges()) {
        m_closing = true;
        const bool discard = co_await _confirmDiscard();
        if (!self)
            co_return;
        // Cleared before the answer is looked at, so that a user who chose to keep editing is
        // asked again at the next close.
        m_closing = false;
        if (!discard)
            co_return;
    }
    // The dialog may have been closed during the wait, and then there is nothing left to reject.
    // The base method is named explicitly, since a plain reject() would call the override and
    // start this coroutine again.
    if (isVisible())
        QDialog::reject();
}

QCoro::Task<bool> SheetEditor::_confirmDiscard()
{
    ConfirmDialog::Config config;
    config.title = tr2("Unsaved changes", "Modifications non enregistrées");
    config.text = tr2("You have unsaved changes. Are you sure you want to discard them?",
                    "Vous avez des modifications non enregistrées. Êtes-vous sûr de vouloir les abandonner ?");
    config.confirmText = tr2("Discard", "Abandonner");
    // The configuration is a local of this coroutine, so it stays alive until the answer arrives.
    // True lets _handleClose() go on to close the dialog.
    co_return co_await ConfirmDialog::ask(this, config);
}

} // namespace tabulon
