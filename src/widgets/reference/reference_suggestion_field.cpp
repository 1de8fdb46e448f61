/*
 * Shows a search box above a stacked body holding a busy bar, a list of candidates or a message,
 * with an optional create button between them. The constructor builds the widgets and starts
 * loadCandidates, whose answer fills m_all and, index for index, m_lowerLabels. Typing runs
 * onTextChanged and applyFilter, which hands Model a list of indexes into m_all; updateBody then
 * picks the page. A click or Enter in the list ends in choose. The indexes kept in Model and
 * m_passed are valid only for the m_all they were computed from, so replacing m_all must be
 * followed by a new filter pass.
 */
#include "widgets/reference/reference_suggestion_field.h"

#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "model/user_error.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/list_utils.h"
#include "utils/logger.h"
#include "ui_kit/theme_styles.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QAction>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kGap = 8;
constexpr int kCardHeight = 44;
constexpr int kLabelSize = 14;
constexpr int kLabelPadding = 12;
constexpr int kSearchIconSize = 16;

} // namespace

// The shown candidates: indexes into the field's candidates, read where they are.
class ReferenceSuggestionField::Model : public QAbstractListModel {
public:
    // Keeps a reference, not a copy: whoever changes the list must call setShown afterwards, or
    // the indexes point at the wrong items.
    explicit Model(const QList<FormSuggestionItem> &all, QObject *parent) : QAbstractListModel(parent), m_all(all) {}

    void setShown(QList<int> shown)
    {
        // The reset makes the view drop its current index, so a filter change leaves no candidate
        // current.
        beginResetModel();
        m_shown = std::move(shown);
        endResetModel();
    }
    const QList<int> &shown() const { return m_shown; }
    const FormSuggestionItem *itemAt(int row) const
    {
        // Null for a row out of range, including the -1 of an invalid index. With m_shown = {4,
        // 9}, row 1 gives candidate 9 and row 2 gives null.
        return row >= 0 && row < m_shown.size() ? &m_all.at(m_shown.at(row)) : nullptr;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_shown.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const FormSuggestionItem *item = itemAt(index.row());
        if (!item || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        return item->label;
    }

private:
    const QList<FormSuggestionItem> &m_all;
    QList<int> m_shown;
};

// A candidate's card: its label on one line, a green bar when the candidate is done; no hover look.
class ReferenceSuggestionField::CardDelegate : public QAbstractItemDelegate {
public:
    explicit CardDelegate(QObject *parent) : QAbstractItemDelegate(parent) { m_font.setPixelSize(kLabelSize); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast holds only while the view is set directly on a Model; a proxy model in between
        // would break it.
        const auto *model = static_cast<const Model *>(index.model());
        const FormSuggestionItem *item = model->itemAt(index.row());
        if (!item)
            return;
        const QColor accent = QColor::fromRgba(item->done ? material::green : itemBackgroundColor);
        const QRectF content = ListUtils::paintItem(*painter, QRectF(option.rect), accent);
        const QRectF text = content.adjusted(kLabelPadding, 0, -kLabelPadding, 0);
        painter->save();
        painter->setFont(m_font);
        painter->setPen(QColor::fromRgba(material::grey900));
        QString label = item->label;
        label.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The text is cut to the width left inside the padding: a content 200 wide leaves 200 - 2
        // * 12 = 176 for the label.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(m_font).elidedText(label, Qt::ElideRight, text.width()));
        // The keyboard's current candidate: outlined, never filled as a hover would be.
        if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus()) {
            painter->setPen(QPen(QColor::fromRgba(primaryColor), 1));
            painter->setBrush(Qt::NoBrush);
            // The half-pixel inset keeps the one-pixel outline inside the card's content.
            painter->drawRect(content.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The height is the same for each row, as the view's uniform item sizes require.
        return QSize(option.rect.width(), kCardHeight);
    }

private:
    QFont m_font;
};

ReferenceSuggestionField::ReferenceSuggestionField(ReferenceSuggestionFieldParams params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("referenceSuggestionField"));
    if (!m_params.request) {
        // The lambda holds its own shared pointer to the store, so a copy of the request keeps the
        // store alive after the field is gone.
        m_params.request = [store = m_params.store](QString targetSheet, SuggestionSource source) {
            return store->getSuggestions(std::move(targetSheet), std::move(source));
        };
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("referenceSearchField"));
    m_search->setPlaceholderText(tr2("Search...", "Recherche..."));
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->addAction(QIcon(lineIcon(line_icons::search, QColor::fromRgba(material::grey700), kSearchIconSize)),
                        QLineEdit::LeadingPosition);
    m_clear = m_search->addAction(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey700), kSearchIconSize)),
                                  QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("referenceClearAction"));
    m_clear->setToolTip(tr2("Clear", "Effacer"));
    m_clear->setVisible(false);
    // Clearing goes through textChanged like typing does, so the list is refiltered and the action
    // hides itself.
    connect(m_clear, &QAction::triggered, m_search, &QLineEdit::clear);
    m_search->installEventFilter(this);
    layout->addWidget(m_search);
    layout->addSpacing(kGap);

    if (m_params.onCreate) {
        m_create = new QPushButton(this);
        m_create->setObjectName(QStringLiteral("referenceCreateButton"));
        m_create->setFlat(true);
        // Otherwise Enter pressed elsewhere in a dialog could press this button.
        m_create->setAutoDefault(false);
        m_create->setCursor(Qt::PointingHandCursor);
        m_create->setIcon(QIcon(lineIcon(line_icons::add, QColor::fromRgba(primaryColor), 18)));
        setLook(m_create, Look::CreateEntryButton);
        connect(m_create, &QPushButton::clicked, this, [this] {
            // The owner may delete the field from it.
            const std::function<void()> onCreate = m_params.onCreate;
            onCreate();
        });
        // The target's label is still empty here; loadTargetLabel sets the text again once it is
        // known.
        updateCreateText();
        layout->addWidget(m_create, 0, Qt::AlignLeft);
    }

    m_body = new QStackedWidget(this);
    m_progress = new QWidget(m_body);
    m_progress->setObjectName(QStringLiteral("referenceProgress"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    auto *bar = new QProgressBar(m_progress);
    // An empty range makes the bar a busy indicator with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_body->addWidget(m_progress);

    m_model = new Model(m_all, this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("referenceCandidates"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one card instead of asking for the size of each, which matters with
    // long lists.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMouseTracking(false);
    m_list->setItemDelegate(new CardDelegate(m_list));
    m_list->setModel(m_model);
    m_list->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { choose(index.row()); });
    m_body->addWidget(m_list);

    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("referenceEmptyText"));
    // A failure message or label text is shown literally, never read as rich text.
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    setTextStyle(m_empty, LabelStyle{material::grey});
    m_body->addWidget(m_empty);
    layout->addWidget(m_body, 1);

    connect(m_search, &QLineEdit::textChanged, this, &ReferenceSuggestionField::onTextChanged);
    // m_loading is still true, so this brings up the progress page.
    updateBody();
    // A QCoro task runs at once up to its first suspension, so the widgets and the model must
    // exist before this line.
    spawn(loadCandidates());
    if (m_params.onCreate)
        spawn(loadTargetLabel());
}

ReferenceSuggestionField::~ReferenceSuggestionField() = default;

QList<FormSuggestionItem> ReferenceSuggestionField::shownCandidates() const
{
    QList<FormSuggestionItem> shown;
    for (int row = 0; row < m_model->rowCount(); ++row)
        shown.append(*m_model->itemAt(row));
    return shown;
}

QCoro::Task<> ReferenceSuggestionField::loadCandidates()
{
    // Becomes null when the field is destroyed during the wait; members may be touched after the
    // co_await only once it has been checked.
    const QPointer<ReferenceSuggestionField> self(this);
    // Copies: the field may be gone when the store answers.
    const ReferenceSuggestionFieldParams::SuggestionsRequest request = m_params.request;
    SuggestionSource source;
    source.sourceSheet = m_params.sourceSheet;
    source.sourceColumn = m_params.sourceColumn;
    source.sourceRowKey = m_params.sourceRowId;
    source.otherValues = m_params.otherValues;
    source.linkColumn = m_params.linkColumn;
    source.parentKey = m_params.parentRowId;
    QList<FormSuggestionItem> items;
    std::optional<QString> failure;
    // A failure takes the same path as an answer: items stays empty, and emptyText then returns
    // the failure instead of a no-items text.
    try {
        items = co_await request(m_params.targetSheet, std::move(source));
    } catch (...) {
        failure = UserError::getAndLogErrorMsg(std::current_exception());
    }
    if (!self)
        co_return;
    // Must come before applyFilter, which records its results only once loading is over, and
    // before updateBody, which would otherwise stay on the progress page.
    m_loading = false;
    m_failure = failure;
    m_all = std::move(items);
    // Rebuilt together with m_all, since applyFilter tests the label at index i to decide on
    // candidate i.
    m_lowerLabels.clear();
    m_lowerLabels.reserve(m_all.size());
    for (const FormSuggestionItem &item : m_all)
        m_lowerLabels.append(item.label.toLower());
    // These lists hold indexes into the previous m_all.
    m_passed.clear();
    // What was typed while loading filters the answer too.
    applyFilter();
}

QCoro::Task<> ReferenceSuggestionField::loadTargetLabel()
{
    const QPointer<ReferenceSuggestionField> self(this);
    const std::shared_ptr<FrontStore> store = m_params.store;
    std::optional<SheetDescriptor> descriptor;
    try {
        descriptor = co_await store->loadDescriptor(m_params.targetSheet);
    } catch (const std::exception &error) {
        // The create entry keeps an empty label.
        Logger::debug(QStringLiteral("Target label not loaded: ") + QString::fromStdString(error.what()));
        co_return;
    }
    // Without a descriptor the create button keeps the text it had.
    if (!self || !descriptor)
        co_return;
    m_targetLabel = descriptor->label;
    updateCreateText();
}

void ReferenceSuggestionField::updateCreateText()
{
    if (m_create)
        m_create->setText(tr2(QStringLiteral("Create ") + m_targetLabel + QStringLiteral(" item"),
                              QStringLiteral("Créer un élément ") + m_targetLabel));
}

void ReferenceSuggestionField::onTextChanged(const QString &text)
{
    m_clear->setVisible(!text.isEmpty());
    // " Acme " and "acme" give the same filter, so blanks at the ends and letter case don't affect
    // the result.
    const QString filter = text.toLower().trimmed();
    if (filter == m_filter) {
        // The empty-state text still follows the text itself (blanks read "No results found").
        updateBody();
        return;
    }
    m_filter = filter;
    applyFilter();
}

// Picks the cheapest way to the new list: all indexes for an empty filter, a recorded list for a
// filter seen lately, else a substring test over the smallest set known to be enough. Each way
// keeps the indexes ascending, so the store's order is preserved.
void ReferenceSuggestionField::applyFilter()
{
    // Enough for a word typed and taken back; each list is at most one int per candidate.
    constexpr qsizetype kPassedKept = 8;
    QList<int> shown;
    const auto same = std::find_if(m_passed.cbegin(), m_passed.cend(),
                                   [&](const auto &passed) { return passed.first == m_filter; });
    // The empty filter is never recorded in m_passed, so the search for a base below meets no list
    // that trivially matches.
    if (m_filter.isEmpty()) {
        shown.reserve(m_all.size());
        for (int i = 0; i < m_all.size(); ++i)
            shown.append(i);
    } else if (same != m_passed.cend()) {
        shown = same->second;
    } else {
        // A label that holds the filter holds every part of it: the smallest list passed by a part
        // of the filter holds all the candidates that can pass.
        const QList<int> *base = nullptr;
        for (const auto &passed : std::as_const(m_passed)) {
            // If "cl" passed 40 candidates and "li" passed 25, the filter "cli" contains both and
            // only the 25 are tested.
            if (m_filter.contains(passed.first) && (!base || passed.second.size() < base->size()))
                base = &passed.second;
        }
        const auto test = [&](int i) {
            if (m_lowerLabels.at(i).contains(m_filter))
                shown.append(i);
        };
        if (base) {
            for (const int i : *base)
                test(i);
        } else {
            for (int i = 0; i < m_all.size(); ++i)
                test(i);
        }
        // While loading m_all is empty, so a list recorded then would say nothing about the
        // candidates to come.
        if (!m_loading) {
            // Changing m_passed invalidates base and same, so this has to stay after their last
            // use. A ninth filter pushes out the one recorded first.
            if (m_passed.size() == kPassedKept)
                m_passed.removeFirst();
            m_passed.append({m_filter, shown});
        }
    }
    // The model is updated before updateBody, which chooses the page by its row count.
    m_model->setShown(std::move(shown));
    updateBody();
}

QString ReferenceSuggestionField::emptyText() const
{
    if (m_loading || m_model->rowCount() > 0)
        return {};
    if (m_failure)
        return *m_failure;
    // Tests the raw text, not m_filter: a single blank filters nothing, yet counts as a search.
    return m_search->text().isEmpty() ? tr2("No items available", "Aucun élément disponible")
                                      : tr2("No results found", "Aucun résultat trouvé");
}

void ReferenceSuggestionField::updateBody()
{
    if (m_loading) {
        m_body->setCurrentWidget(m_progress);
    } else if (m_model->rowCount() > 0) {
        m_body->setCurrentWidget(m_list);
    } else {
        m_empty->setText(emptyText());
        m_body->setCurrentWidget(m_empty);
    }
}

// Shared by the click and the Enter key. A row that isn't shown is ignored.
void ReferenceSuggestionField::choose(int row)
{
    const FormSuggestionItem *shown = m_model->itemAt(row);
    if (!shown)
        return;
    // Copies: setting the text refilters the list, and the owner may delete the field.
    const FormSuggestionItem item = *shown;
    const std::function<void(const FormSuggestionItem &)> onSelected = m_params.onSelected;
    m_search->setText(item.label);
    // Nothing of the field may be used after this call, hence the local copy of the callback.
    if (onSelected)
        onSelected(item);
}

// Sees the key presses of the search box and the list before they do; returning true keeps the key
// from them.
bool ReferenceSuggestionField::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Down from the search goes to the candidates; Enter there chooses the current one.
    if (watched == m_search && key == Qt::Key_Down && m_model->rowCount() > 0) {
        m_list->setFocus(Qt::TabFocusReason);
        // Making the first candidate current lets Enter choose it at once and gives it the outline
        // that CardDelegate paints.
        m_list->setCurrentIndex(m_model->index(0));
        return true;
    }
    if (watched == m_list && (key == Qt::Key_Return || key == Qt::Key_Enter) && m_list->currentIndex().isValid()) {
        choose(m_list->currentIndex().row());
        // The list may have been deleted by the choice, so the event must go no further and no
        // member is read.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tabulon
