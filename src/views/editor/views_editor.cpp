/*
 * Draws one card per view definition and turns clicks and drags into changes of two parallel
 * lists: m_views holds the definitions, m_opened whether each card is unfolded. Adding, editing,
 * removing and moving take the same path: change the lists, rebuild the cards, then run notify,
 * which passes a copy of the list to the owner's callback. The cards' handlers carry plain
 * indexes, so both lists must be in step before rebuild, and a change of order or length needs
 * one. Unfolding a card and showViews change what is shown without calling the owner.
 */
#include "views/editor/views_editor.h"

#include "widgets/card_list.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "widgets/settings_widgets.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "views/editor/toggle_frame.h"
#include "views/editor/view_editor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// Covers the editor while it saves and takes every click.
class SavingOverlay : public QWidget {
public:
    explicit SavingOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("viewsEditorOverlay"));
        // A plain QWidget subclass paints no style sheet background unless this attribute is set.
        setAttribute(Qt::WA_StyledBackground);
        setLook(this, Look::Veil);
        auto *layout = new QVBoxLayout(this);
        auto *progress = new ProgressCircle(36, this, QColor::fromRgba(primaryColor));
        progress->setObjectName(QStringLiteral("viewsEditorProgress"));
        layout->addWidget(progress, 0, Qt::AlignCenter);
    }

protected:
    // QWidget's own handlers ignore mouse events, which then travel on to the parent; accepting
    // them in these three overrides ends them here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

QLabel *plainLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Labels and conditions are entered by users; with QLabel's automatic format, text that
    // resembles HTML would be rendered as markup instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A column's label among the sheet's stored columns, else its virtual columns, else its name.
QString columnLabel(const SheetDescriptor *sheet, const QString &name)
{
    // Without a sheet there are no descriptors to search, so the bare name stands in for the
    // label.
    if (!sheet)
        return name;
    const std::optional<MetaColDescriptor> column =
        MetaColDescriptor::getDescriptor(sheet->columns, sheet->virtualColumns, name);
    return column && !column->label.isEmpty() ? column->label : name;
}

} // namespace

// Works on clones of the given views, starts with every card closed, and builds the list and its
// button inside m_content, so that setSaving can disable both at once while the overlay, a child
// of the editor itself, stays enabled.
ViewsEditor::ViewsEditor(Arguments arguments, QWidget *parent)
    : QWidget(parent)
    , m_arguments(std::move(arguments))
{
    setObjectName(QStringLiteral("viewsEditor"));
    // With a fixed vertical policy the editor is exactly as tall as its size hint, so its height
    // follows the list's.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const FormDescriptor &view : m_arguments.views)
        m_views.append(view.clone());
    // One flag per view; makeCard reads m_opened with at(), which requires an entry for each index
    // of m_views.
    m_opened = QList<bool>(m_views.size(), false);

    // The cards' looks, once for all of them: a sheet per card and label is parsed for each.
    setLook(this, Look::ViewsEditor);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    CardList::Arguments list;
    list.name = QStringLiteral("viewsEditor");
    list.emptyText = tr2("No views configured", "Aucune vue configurée");
    list.margin = 8;
    list.spacing = 8;
    list.minHeight = m_arguments.minHeight;
    list.maxHeight = m_arguments.maxHeight;
    list.onMove = [this](int from, int slot) { moveView(from, slot); };
    m_list = new CardList(std::move(list), m_content);
    layout->addWidget(m_list);

    m_add = new QPushButton(QIcon(lineIcon(line_icons::add, QColor::fromRgba(primaryColor), 18)),
                            tr2("Add view", "Ajouter une vue"), m_content);
    m_add->setObjectName(QStringLiteral("addViewButton"));
    setLook(m_add, Look::PrimaryOutlineButton);
    connect(m_add, &QPushButton::clicked, this, [this] { spawn(addView(this)); });
    layout->addWidget(m_add, 0, Qt::AlignRight);

    // Comes last because makeCard needs m_list to exist: it gives the cards their parent.
    rebuild();
}

ViewsEditor::~ViewsEditor() = default;

// Depends only on its arguments and adds lines in a fixed order: reference column, condition,
// columns, sort. A view with none of these set gives an empty list.
QStringList ViewsEditor::detailLines(const FormDescriptor &view, const MetaDatas &metadata)
{
    const auto found = metadata.sheets.find(view.sheet);
    // The metadata may lack the view's sheet; the null pointer then makes the lines below fall
    // back to column names.
    const SheetDescriptor *sheet = found == metadata.sheets.end() ? nullptr : &found->second;
    QStringList lines;
    if (!view.refCol.isEmpty()) {
        QString label = view.refCol;
        if (sheet) {
            // The reference column is looked up among the stored columns only, whereas columnLabel
            // also searches the virtual ones.
            const auto column = sheet->columns.find(view.refCol);
            if (column != sheet->columns.end() && !column->second.label.isEmpty())
                label = column->second.label;
        }
        lines.append(tr2("Reference column", "Colonne de référence") + QStringLiteral(": ") + label);
    }
    // "Condition" is the same word in English and French, so it needs no tr2.
    if (!view.condition.isEmpty())
        lines.append(QStringLiteral("Condition: ") + view.condition);
    if (!view.columns.isEmpty()) {
        QStringList labels;
        for (const QString &name : view.columns)
            labels.append(columnLabel(sheet, name));
        lines.append(tr2("Columns to display", "Colonnes à afficher") + QStringLiteral(": ") +
                     labels.join(QStringLiteral(", ")));
    }
    if (!view.sortColumn.isEmpty())
        lines.append(tr2("Sort", "Tri") + QStringLiteral(": ") + columnLabel(sheet, view.sortColumn) +
                     QStringLiteral(" (") +
                     (view.sortAscending ? tr2("Ascending", "Croissant") : tr2("Descending", "Décroissant")) +
                     QStringLiteral(")"));
    return lines;
}

// Static, with a QPointer taken by value: the coroutine's frame keeps its own guarded pointer,
// which turns null if the editor is destroyed while the dialog is open.
QCoro::Task<> ViewsEditor::addView(QPointer<ViewsEditor> self)
{
    if (!self || self->m_saving)
        co_return;
    const std::optional<FormDescriptor> view =
        co_await ViewEditor::ask(self, std::nullopt, self->m_arguments.metadata, self->m_arguments.parentSheet);
    // The editor must be tested again after the await, before any member is touched; an empty
    // result means the dialog was closed without a view.
    if (!self || !view)
        co_return;
    self->m_views.append(*view);
    // The new card starts closed, and the flag keeps m_opened as long as m_views.
    self->m_opened.append(false);
    self->rebuild();
    co_await notify(self);
}

QCoro::Task<> ViewsEditor::editView(QPointer<ViewsEditor> self, int index)
{
    if (!self || self->m_saving || index < 0 || index >= self->m_views.size())
        co_return;
    const std::optional<FormDescriptor> view = co_await ViewEditor::ask(
        self, self->m_views.at(index), self->m_arguments.metadata, self->m_arguments.parentSheet);
    if (!self || !view)
        co_return;
    // The view is replaced at the same position, so m_opened needs no change and an open card is
    // still open after the rebuild.
    self->m_views[index] = *view;
    self->rebuild();
    co_await notify(self);
}

QCoro::Task<> ViewsEditor::removeView(QPointer<ViewsEditor> self, int index)
{
    if (!self || self->m_saving || index < 0 || index >= self->m_views.size())
        co_return;
    const QString label = self->m_views.at(index).label;
    ConfirmDialog::Config confirm;
    confirm.title = tr2("Delete view", "Supprimer la vue");
    confirm.text = tr2(QStringLiteral("Are you sure you want to delete the view \"") + label + QStringLiteral("\"?"),
                       QString::fromUtf8("Êtes-vous sûr de vouloir supprimer la vue \"") + label +
                           QStringLiteral("\" ?"));
    confirm.confirmText = tr2("Delete", "Supprimer");
    const bool confirmed = co_await ConfirmDialog::ask(self, std::move(confirm));
    if (!self || !confirmed)
        co_return;
    self->m_views.removeAt(index);
    // Both lists drop the same index; otherwise the views after it would take on their neighbours'
    // open state.
    self->m_opened.removeAt(index);
    self->rebuild();
    co_await notify(self);
}

// Here `slot` is a gap between cards, from 0 before the first to size() after the last, which is
// why size() itself is accepted.
void ViewsEditor::moveView(int from, int slot)
{
    if (m_saving || from < 0 || from >= m_views.size() || slot < 0 || slot > m_views.size())
        return;
    // Taking the view out shifts the later gaps down by one. With A, B, C, moving A (from 0) to
    // slot 2 gives to = 1, hence B, A, C; moving C (from 2) to slot 0 keeps to = 0, hence C, A, B.
    const int to = from < slot ? slot - 1 : slot;
    m_views.move(from, to);
    m_opened.move(from, to);
    rebuild();
    spawn(notify(this));
}

// Uses `self` at once without testing it, so callers must pass a live editor, as they do by
// checking it after their own awaits.
QCoro::Task<> ViewsEditor::notify(QPointer<ViewsEditor> self)
{
    self->setSaving(true);
    // Copied into the coroutine's frame because the editor, and m_arguments with it, may be
    // destroyed during the await, while the callback's captures may still be in use.
    const std::function<QCoro::Task<>(QList<FormDescriptor>)> onChanged = self->m_arguments.onChanged;
    // A copy is handed over, so m_views stays whole whatever the owner does with its list.
    QList<FormDescriptor> views = self->m_views;
    try {
        if (onChanged)
            co_await onChanged(std::move(views));
    } catch (...) {
        // The owner has shown and logged the failure; the change stays in the list, and the next
        // successful save sends it too.
    }
    // The editor may have been destroyed while the save ran; there is then no saving state left to
    // end.
    if (self)
        self->setSaving(false);
}

void ViewsEditor::setSaving(bool saving)
{
    m_saving = saving;
    // Disabled, the list and its button take no key either.
    m_content->setEnabled(!saving);
    // Made for each save: its indicator turns as long as it exists.
    if (saving && !m_overlay) {
        // The overlay belongs to no layout, so it gets its size by hand here and in resizeEvent,
        // and is raised above m_content to cover it.
        m_overlay = new SavingOverlay(this);
        m_overlay->setGeometry(rect());
        m_overlay->show();
        m_overlay->raise();
    } else if (!saving && m_overlay) {
        m_overlay->hide();
        // Deletion waits for the event loop, while the pointer is cleared at once so that the next
        // save makes a new overlay.
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
}

// Replaces the list without calling notify, since these views come from the owner.
void ViewsEditor::showViews(const QList<FormDescriptor> &views)
{
    QList<bool> opened;
    for (const FormDescriptor &view : views) {
        // Views are matched by equality, not position: one that only moved keeps its open state,
        // while one that is new or differs from its earlier self finds no match, gives -1 and
        // starts closed.
        const qsizetype was = m_views.indexOf(view);
        opened.append(was >= 0 && m_opened.value(was, false));
    }
    m_views = views;
    m_opened = opened;
    rebuild();
}

void ViewsEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

// Makes every card anew from m_views and m_opened, so that the indexes captured by the handlers
// match the current order.
void ViewsEditor::rebuild()
{
    QList<QWidget *> cards;
    QList<QWidget *> handles;
    for (int index = 0; index < m_views.size(); ++index) {
        QWidget *card = makeCard(index);
        cards.append(card);
        // Found by object name, so this name must stay the one makeCard gives the handle.
        handles.append(card->findChild<QWidget *>(QStringLiteral("viewCardHandle")));
    }
    m_list->setCards(cards, handles);
}

// Builds one card: a row with handle, texts, chevron and buttons, and under it the details, which
// are built even for a closed card so that toggleCard only has to show them.
QWidget *ViewsEditor::makeCard(int index)
{
    const FormDescriptor &view = m_views.at(index);
    const MetaDatas &metadata = *m_arguments.metadata;
    auto *card = new ToggleFrame([this, index] { toggleCard(index); }, m_list->cardsWidget());
    card->setObjectName(QStringLiteral("viewCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(8, 6, 4, 6);
    column->setSpacing(4);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    auto *handle = new QLabel(card);
    handle->setObjectName(QStringLiteral("viewCardHandle"));
    handle->setPixmap(lineIcon(line_icons::dragHandle, QColor::fromRgba(material::grey600), 24));
    row->addWidget(handle);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel *title = plainLabel(view.label, "viewCardLabel", card);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    texts->addWidget(title);
    const auto sheet = metadata.sheets.find(view.sheet);
    // Falls back to the sheet's name when the metadata lacks the sheet or its label is empty.
    const QString sheetLabel =
        sheet == metadata.sheets.end() || sheet->second.label.isEmpty() ? view.sheet : sheet->second.label;
    QLabel *subtitle = plainLabel(sheetLabel, "viewCardSheet", card);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    auto *chevron = new QLabel(card);
    chevron->setObjectName(QStringLiteral("viewCardChevron"));
    chevron->setPixmap(lineIcon(m_opened.at(index) ? line_icons::chevronDown : line_icons::chevronRight,
                                QColor::fromRgba(material::grey600), 18));
    row->addWidget(chevron);

    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("viewCardEdit"));
    edit->setAutoRaise(true);
    edit->setIcon(QIcon(lineIcon(line_icons::pencil, QColor::fromRgba(material::grey600), 20)));
    edit->setToolTip(tr2("Edit", "Modifier"));
    connect(edit, &QToolButton::clicked, this, [this, index] { spawn(editView(this, index)); });
    row->addWidget(edit);
    auto *remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("viewCardDelete"));
    remove->setAutoRaise(true);
    remove->setIcon(QIcon(lineIcon(line_icons::bin, QColor::fromRgba(material::red), 20)));
    remove->setToolTip(tr2("Delete", "Supprimer"));
    connect(remove, &QToolButton::clicked, this, [this, index] { spawn(removeView(this, index)); });
    row->addWidget(remove);
    column->addLayout(row);

    auto *details = new QWidget(card);
    details->setObjectName(QStringLiteral("viewCardDetails"));
    auto *lines = new QVBoxLayout(details);
    // The left margin of 32 is the handle's 24 plus the row's spacing of 8, which lines the
    // details up with the title.
    lines->setContentsMargins(32, 0, 8, 4);
    lines->setSpacing(2);
    for (const QString &line : detailLines(view, metadata)) {
        QLabel *label = plainLabel(line, "viewCardDetail", details);
        lines->addWidget(label);
    }
    details->setVisible(m_opened.at(index));
    column->addWidget(details);
    return card;
}

// Updates the existing card in place instead of rebuilding; it relies on the object names set in
// makeCard, whose children are used here without a null check.
void ViewsEditor::toggleCard(int index)
{
    if (m_saving || index < 0 || index >= m_views.size())
        return;
    m_opened[index] = !m_opened[index];
    QWidget *card = m_list->card(index);
    card->findChild<QWidget *>(QStringLiteral("viewCardDetails"))->setVisible(m_opened[index]);
    card->findChild<QLabel *>(QStringLiteral("viewCardChevron"))
        ->setPixmap(lineIcon(m_opened[index] ? line_icons::chevronDown : line_icons::chevronRight,
                             QColor::fromRgba(material::grey600), 18));
    // The card's new height reaches the list's layout, then the box's.
    card->layout()->invalidate();
    card->updateGeometry();
    m_list->updateGeometry();
}

} // namespace tabulon
