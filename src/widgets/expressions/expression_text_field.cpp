/*
 * Builds a two-line box for typing an expression, with action buttons, a validation badge and a
 * list of completions that floats over the window. A change of text goes through onTextChanged,
 * which redraws the badge, tells the owner through onChanged and then recomputes the list.
 * updateSuggestions chooses between showList and closeList, placeList finds room for the list, and
 * applySuggestion writes the chosen entry back into the box. Focus, scrolling and moves of the
 * surrounding widgets reach the list through event filters and scroll bar signals; a null m_list
 * means that no list exists.
 */
#include "widgets/expressions/expression_text_field.h"

#include "ui_kit/theme.h"
#include "widgets/expressions/expression_style.h"
#include "l10n/app_localizations.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "utils/async.h"
#include "ui_kit/line_icon.h"
#include "ui_kit/system_opener.h"
#include "ui_kit/theme_styles.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tabulon {

namespace {

// The list's measures in pixels. kRowHeight serves three places that must agree: the delegate's
// row size, the height wanted for a number of entries, and the least room in which placeList still
// shows the list.
constexpr int kListWidth = 300;
constexpr int kListMaxHeight = 200;
constexpr int kListGap = 4;
constexpr int kRowHeight = 28;
constexpr int kIconSize = 18;

// These characters end a word, both for wordAtCursor and for isAfterOperator. A character left
// out, such as a quote, a dot or an underscore, counts as part of a word, so a change here also
// changes which text a suggestion replaces.
bool isDelimiter(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '(':
    case ')':
    case ',':
    case '+':
    case '-':
    case '*':
    case '/':
    case '=':
    case '<':
    case '>':
    case '!':
    case '\n':
    case '\t':
        return true;
    default:
        return false;
    }
}

// Characters after which an operand starts.
bool opensOperand(QChar c)
{
    // A blank says nothing by itself, since isAfterOperator skips blanks, and after ")" an
    // operator is due. A line break does open an operand, so the second line of a text starts
    // afresh even when the first ends with a name.
    return c != QLatin1Char(' ') && c != QLatin1Char(')') && isDelimiter(c);
}

// The list's rows: the shown suggestions.
class SuggestionModel : public QAbstractListModel {
public:
    // The reset makes the view drop its rows and indexes before it reads the new ones. References
    // to the old entries die here, which is why applySuggestion holds updateSuggestions off while
    // it still reads its suggestion.
    void setEntries(QList<AutocompleteSuggestion> entries)
    {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
    }
    const QList<AutocompleteSuggestion> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    // The delegate paints from entries() directly, so these roles serve other readers of the
    // model, such as the tooltip, which carries the description that a row may have cut.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        const AutocompleteSuggestion &entry = m_entries[index.row()];
        if (role == Qt::DisplayRole)
            return entry.label;
        if (role == Qt::ToolTipRole)
            return entry.description.value_or(QString());
        return {};
    }

private:
    QList<AutocompleteSuggestion> m_entries;
};

// One dense row: the kind's symbol, the label, then the description cut to the rest of the line.
class SuggestionDelegate : public QStyledItemDelegate {
public:
    // Both symbols are rendered once here, because paint() runs for each row drawn. The model is
    // borrowed through a plain pointer, so it has to live as long as rows are painted.
    explicit SuggestionDelegate(const SuggestionModel *model, QObject *parent)
        : QStyledItemDelegate(parent), m_model(model),
          m_function(lineIconPixmap(expression_style::functionSymbol, QColor::fromRgba(material::hintBlack), kIconSize)),
          m_column(lineIconPixmap(expression_style::tableSymbol, QColor::fromRgba(material::hintBlack), kIconSize))
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {kListWidth, kRowHeight}; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AutocompleteSuggestion &entry = m_model->entries()[index.row()];
        painter->save();
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, QColor(0, 0, 0, 20));
        const QRect rect = option.rect.adjusted(8, 0, -8, 0);
        const QPixmap &icon = entry.type == SuggestionType::function ? m_function : m_column;
        painter->drawPixmap(rect.left(), rect.top() + (rect.height() - kIconSize) / 2, icon);
        // With a margin of 8, an icon of 18 and a gap of 8, the label starts 34 pixels from the
        // row's left edge. It takes the width it needs; the description gets what remains and is
        // left out when the label has used up the line.
        int x = rect.left() + kIconSize + 8;
        const QFontMetrics metrics(option.font);
        const QString label = metrics.elidedText(entry.label, Qt::ElideRight, rect.right() - x);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          label);
        x += metrics.horizontalAdvance(label) + 8;
        if (entry.description && !entry.description->isEmpty() && x < rect.right()) {
            QFont small = option.font;
            small.setPointSizeF(option.font.pointSizeF() * 0.9);
            const QFontMetrics smallMetrics(small);
            painter->setFont(small);
            painter->setPen(QColor::fromRgba(material::hintBlack));
            painter->drawText(QRect(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                              smallMetrics.elidedText(*entry.description, Qt::ElideRight, rect.right() - x));
        }
        painter->restore();
    }

private:
    const SuggestionModel *m_model;
    QPixmap m_function;
    QPixmap m_column;
};

// A menu entry that takes its own click, so that entries of two lines choose like plain ones.
class MenuEntry : public QWidget {
public:
    MenuEntry(const ExpressionMenuItem &item, std::function<void()> onChosen, QWidget *parent)
        : QWidget(parent), m_onChosen(std::move(onChosen))
    {
        setObjectName(QStringLiteral("menuEntry_") + item.value);
        setFixedHeight(item.subtitle.isEmpty() ? 32 : 48);
        setMinimumWidth(180);
        // Without this attribute no repaint would come when the pointer enters or leaves, and the
        // tint that paintEvent draws from underMouse() would be out of date.
        setAttribute(Qt::WA_Hover);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 4, 12, 4);
        layout->setSpacing(0);
        auto *title = new QLabel(item.title, this);
        // The labels let mouse events through, so that the release reaches the entry itself
        // whichever of its lines is under the pointer.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(title);
        if (!item.subtitle.isEmpty()) {
            auto *subtitle = new QLabel(item.subtitle, this);
            subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
            QFont small = subtitle->font();
            small.setPointSizeF(small.pointSizeF() * 0.9);
            subtitle->setFont(small);
            setTextStyle(subtitle, labelStyles::hint);
            layout->addWidget(subtitle);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The choice falls on the release, and a release outside the entry chooses nothing, so a
        // press can be taken back by dragging away. The method returns right after m_onChosen
        // because that callback closes the menu this entry belongs to.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            m_onChosen();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (underMouse()) {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(0, 0, 0, 20));
        }
    }

private:
    std::function<void()> m_onChosen;
};

// An outlined action button whose label is cut with an ellipsis to the width it is given.
class ActionButton : public QToolButton {
public:
    ActionButton(QString label, QWidget *parent) : QToolButton(parent), m_label(std::move(label))
    {
        setText(m_label);
        setMinimumWidth(36);
    }
    QSize sizeHint() const override
    {
        if (toolButtonStyle() == Qt::ToolButtonIconOnly)
            return QToolButton::sizeHint();
        // Measured on the full label and not on text(), which resizeEvent may have shortened; a
        // button once cut would otherwise keep asking for the short width. A label of 100 pixels
        // asks for 18 + 100 + 36 = 154.
        return QSize(kIconSize + fontMetrics().horizontalAdvance(m_label) + 36, QToolButton::sizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QToolButton::resizeEvent(event);
        // Sets aside the same 18 + 36 pixels as sizeHint, so a button at its hinted width shows
        // the whole label. At a width of 120 the label gets 66; below 54 qMax stops the figure at
        // zero.
        if (toolButtonStyle() != Qt::ToolButtonIconOnly)
            setText(fontMetrics().elidedText(m_label, Qt::ElideRight, qMax(0, width() - kIconSize - 36)));
    }

private:
    QString m_label;
};

// Sees every mouse press of the application while the box has the focus.
class PressWatcher : public QObject {
public:
    PressWatcher(std::function<void(QWidget *)> onPress, QObject *parent)
        : QObject(parent), m_onPress(std::move(onPress))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application also meets presses sent to window objects that are not
        // widgets, so the type check is what makes the cast valid. Returning false lets the press
        // go on to its target.
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
            m_onPress(static_cast<QWidget *>(watched));
        return false;
    }

private:
    std::function<void(QWidget *)> m_onPress;
};

} // namespace

// The list of suggestions: a child of the box's top-level window, never a pop-up window, so that
// the box keeps the focus while the list is shown and clicked.
class SuggestionList : public QFrame {
public:
    explicit SuggestionList(QWidget *window) : QFrame(window)
    {
        setObjectName(QStringLiteral("expressionSuggestions"));
        setFocusPolicy(Qt::NoFocus);
        // A press on the list stays the list's: passed on to the window it would count as a
        // press outside the box.
        setAttribute(Qt::WA_NoMousePropagation);
        setFrameShape(QFrame::NoFrame);
        setLook(this, Look::SuggestionsPopup);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 80));
        setGraphicsEffect(shadow);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        view = new QListView(this);
        view->setObjectName(QStringLiteral("expressionSuggestionView"));
        // A view that took the focus on a click would send FocusOut to the box in the middle of
        // the choice.
        view->setFocusPolicy(Qt::NoFocus);
        view->setFrameShape(QFrame::NoFrame);
        view->setUniformItemSizes(true);
        view->setMouseTracking(true);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLook(view, Look::Transparent);
        view->setModel(&model);
        view->setItemDelegate(new SuggestionDelegate(&model, view));
        layout->addWidget(view);
        setFixedWidth(kListWidth);
    }

    void setEntries(QList<AutocompleteSuggestion> entries)
    {
        model.setEntries(std::move(entries));
        // The 8 pixels are the layout's margins above and below. Six entries want 6 * 28 + 8 =
        // 176; seven would want 204, are held to 200, and the view scrolls. placeList may shrink
        // the frame further but starts from wantedHeight each time, so the list can grow back.
        wantedHeight = qMin(kListMaxHeight, int(model.entries().size()) * kRowHeight + 8);
        setFixedHeight(wantedHeight);
    }

    // The height that shows every entry, up to the list's highest.
    int wantedHeight = 0;

    SuggestionModel model;
    QListView *view = nullptr;
};

QString toString(SuggestionType type)
{
    return type == SuggestionType::function ? QStringLiteral("SuggestionType.function")
                                            : QStringLiteral("SuggestionType.column");
}

// The initial text, the caret and m_lastText are set before the signals are connected, so the
// initial value is not reported through onChanged. refreshBadge comes last because it needs the
// box, the badge and the help button to exist.
ExpressionTextField::ExpressionTextField(Config config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("expressionTextField"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new QLabel(m_config.title, this);
    m_title->setObjectName(QStringLiteral("expressionTitle"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    titleFont.setPixelSize(14);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);
    layout->addSpacing(8);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("expressionPanel"));
    // The panel and the box keep sheets of their own: the panel's resets the box's palette, so its
    // placeholder keeps the style's shade (the palette set below does not show), as it always has.
    panel->setStyleSheet(QStringLiteral("#expressionPanel { border: 1px solid rgba(0, 0, 0, 115); border-radius: 12px; }"));
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(0);
    if (!m_config.actions.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        buildActions(row);
        inner->addLayout(row);
        inner->addSpacing(12);
    }

    m_badge = new QFrame(panel);
    m_badge->setObjectName(QStringLiteral("validationBadge"));
    setLook(m_badge, Look::ValidationBadge);
    auto *badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(8, 8, 8, 8);
    badgeRow->setSpacing(0);
    m_badgeIcon = new QLabel(m_badge);
    m_badgeIcon->setObjectName(QStringLiteral("validationIcon"));
    m_badgeIcon->setFixedSize(16, 16);
    badgeRow->addWidget(m_badgeIcon, 0, Qt::AlignTop);
    badgeRow->addSpacing(6);
    m_badgeMessage = new QLabel(m_badge);
    m_badgeMessage->setObjectName(QStringLiteral("validationMessage"));
    m_badgeMessage->setWordWrap(true);
    // Plain text keeps an error that quotes something like "<b>" literal; by default a label looks
    // for markup in its text.
    m_badgeMessage->setTextFormat(Qt::PlainText);
    QFont small = m_badgeMessage->font();
    small.setPixelSize(12);
    m_badgeMessage->setFont(small);
    badgeRow->addWidget(m_badgeMessage, 1, Qt::AlignTop);
    badgeRow->addSpacing(4);
    m_helpButton = new QToolButton(m_badge);
    m_helpButton->setObjectName(QStringLiteral("validationHelp"));
    m_helpButton->setAutoRaise(true);
    m_helpButton->setIcon(lineIcon(expression_style::helpSymbol, expression_style::primaryColor(this), 18));
    m_helpButton->setIconSize(QSize(18, 18));
    setRound(m_helpButton, 24);
    m_helpButton->setToolTip(tr2(QStringLiteral("Help"), QStringLiteral("Aide")));
    connect(m_helpButton, &QToolButton::clicked, this, &ExpressionTextField::openManual);
    badgeRow->addWidget(m_helpButton, 0, Qt::AlignTop);
    inner->addWidget(m_badge);
    m_badge->setVisible(false);
    inner->addSpacing(8);

    m_box = new QPlainTextEdit(panel);
    m_box->setObjectName(QStringLiteral("expressionBox"));
    m_box->setPlaceholderText(m_config.hintText);
    // A press that the box leaves unhandled would travel on to its parents, where the press
    // watcher would take it for one outside the box and clear the focus.
    m_box->setAttribute(Qt::WA_NoMousePropagation);
    // Border and padding add up to 3 pixels in both states, 1 + 2 without the focus and 2 + 1 with
    // it, so the text does not shift when the box gains the focus.
    m_box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid rgba(0, 0, 0, 97); "
                                        "border-radius: 4px; padding: 2px; }"
                                        "QPlainTextEdit:focus { border: 2px solid palette(highlight); padding: 1px; }"));
    QPalette boxPalette = m_box->palette();
    boxPalette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 100));
    m_box->setPalette(boxPalette);
    // The sheet has to be applied before the font and the frame are measured. The height makes
    // room for two lines: with a line spacing of 16, a document margin of 4 and a frame of 1 it is
    // 32 + 8 + 2 + 6 = 48.
    m_box->ensurePolished();
    const int lines = 2 * m_box->fontMetrics().lineSpacing();
    m_box->setFixedHeight(lines + int(2 * m_box->document()->documentMargin()) + 2 * m_box->frameWidth() + 6);
    if (m_config.initialValue)
        m_box->setPlainText(*m_config.initialValue);
    QTextCursor end = m_box->textCursor();
    end.movePosition(QTextCursor::End);
    m_box->setTextCursor(end);
    m_lastText = m_box->toPlainText();
    inner->addWidget(m_box);
    inner->addSpacing(8);
    m_help = new QLabel(m_config.helpText, panel);
    m_help->setObjectName(QStringLiteral("expressionHelp"));
    m_help->setWordWrap(true);
    setTextStyle(m_help, labelStyles::hint);
    QFont helpFont = m_help->font();
    helpFont.setPixelSize(12);
    m_help->setFont(helpFont);
    inner->addWidget(m_help);
    layout->addWidget(panel);

    connect(m_box, &QPlainTextEdit::textChanged, this, &ExpressionTextField::onTextChanged);
    connect(m_box, &QPlainTextEdit::cursorPositionChanged, this, &ExpressionTextField::updateSuggestions);
    connect(m_box, &QPlainTextEdit::selectionChanged, this, &ExpressionTextField::updateSuggestions);
    // Through this filter the field sees the box's focus changes, its Escape key and its moves
    // without a subclass of the editor.
    m_box->installEventFilter(this);
    // The watcher is made here but sits on the application just from FocusIn to FocusOut. A press
    // on a label or an empty area need not take the focus from the box by itself, so the callback
    // clears it.
    m_pressWatcher = new PressWatcher(
        [this](QWidget *target) {
            const bool inBox = target == m_box || m_box->isAncestorOf(target);
            const bool inList = m_list && (target == m_list || m_list->isAncestorOf(target));
            // Presses in other windows (menus, dialogs opened from here) move the focus their own way.
            if (!inBox && !inList && target->window() == m_box->window())
                m_box->clearFocus();
        },
        this);
    refreshBadge();
}

// The list is a child of the window and not of this widget, so it would stay behind if it were not
// deleted here. The filters and scroll connections are taken down before it, while the members
// they use still exist.
ExpressionTextField::~ExpressionTextField()
{
    qApp->removeEventFilter(m_pressWatcher);
    watchAncestors(false);
    for (const auto &connection : std::as_const(m_scrollConnections))
        disconnect(connection);
    delete m_list.data();
}

QString ExpressionTextField::text() const
{
    return m_box->toPlainText();
}

// Inserts at the anchor, the end where a selection was begun, and does not replace the selected
// text: with "A+B" selected from its start, inserting "(" gives "(A+B". The caret ends behind the
// inserted text, and the box takes the focus back, for instance after a dialog. The change is
// reported like typing.
void ExpressionTextField::insertAtCursor(const QString &inserted)
{
    QTextCursor cursor = m_box->textCursor();
    const int at = qBound(0, cursor.anchor(), int(m_box->toPlainText().size()));
    cursor.setPosition(at);
    cursor.insertText(inserted);
    cursor.setPosition(at + int(inserted.size()));
    m_box->setTextCursor(cursor);
    m_box->setFocus(Qt::OtherFocusReason);
}

void ExpressionTextField::setErrors(QStringList errors)
{
    m_errors = std::move(errors);
    refreshBadge();
}

// Hiding the badge leaves the errors stored, so showing it again needs no new call of setErrors.
void ExpressionTextField::setShowValidation(bool show)
{
    m_showValidation = show;
    refreshBadge();
}

void ExpressionTextField::setSuggestions(QList<AutocompleteSuggestion> suggestions)
{
    m_suggestions = std::move(suggestions);
    updateSuggestions();
}

// Reads the entries of the existing list, so the labels are also returned while placeList keeps
// that list hidden for want of room.
QStringList ExpressionTextField::shownSuggestionLabels() const
{
    QStringList labels;
    if (m_list)
        for (const AutocompleteSuggestion &entry : m_list->model.entries())
            labels.append(entry.label);
    return labels;
}

// Open means that the list exists; it may still be hidden because the box is out of sight or no
// row fits beside it.
bool ExpressionTextField::isSuggestionListOpen() const
{
    return m_list != nullptr;
}

// Walks back from the caret to the nearest delimiter. In "A + da" with the caret at 6 it stops at
// 4 and gives "da". Right after a delimiter the word is empty but still returned, which
// updateSuggestions answers with every suggestion. A selection, or a position outside the text,
// gives no word. Letters behind the caret do not belong to the word.
std::optional<ExpressionTextField::Word> ExpressionTextField::wordAtCursor(const QString &text, int selectionStart,
                                                                            int selectionEnd)
{
    if (selectionStart < 0 || selectionEnd < 0 || selectionStart != selectionEnd || selectionEnd > text.size())
        return std::nullopt;
    int start = selectionEnd;
    while (start > 0 && !isDelimiter(text[start - 1]))
        --start;
    return Word{start, text.mid(start, selectionEnd - start)};
}

// Tells whether an operand may start at `position` from what stands before it, blanks skipped. The
// start of the text, an opening delimiter and the words AND, OR and NOT in upper or lower case say
// yes; ")" and other words say no. In "NOT da" the word starts at 4, the scan goes back to 3 and
// reads "NOT", so yes; in "Price da" it reads "Price", so no.
bool ExpressionTextField::isAfterOperator(const QString &text, int position)
{
    int at = qBound(0, position, int(text.size()));
    while (at > 0 && text[at - 1] == QLatin1Char(' '))
        --at;
    if (at == 0)
        return true;
    const QChar before = text[at - 1];
    if (opensOperand(before))
        return true;
    if (before == QLatin1Char(')'))
        return false;
    int start = at;
    while (start > 0 && !isDelimiter(text[start - 1]))
        --start;
    const QString word = text.mid(start, at - start).toUpper();
    return word == QLatin1String("AND") || word == QLatin1String("OR") || word == QLatin1String("NOT");
}

// --- Actions -------------------------------------------------------------------------------------

void ExpressionTextField::buildActions(QHBoxLayout *row)
{
    for (int i = 0; i < m_config.actions.size(); ++i) {
        auto *button = actionButton(m_config.actions[i]);
        button->setObjectName(QStringLiteral("expressionAction_%1").arg(i));
        m_actionButtons.append(button);
        row->addWidget(button, 1, Qt::AlignLeft);
    }
    // The field may not be in its final window yet, so this choice is provisional; event() makes
    // it again when the field is shown.
    updateCompact();
}

QToolButton *ExpressionTextField::actionButton(const ExpressionAction &action)
{
    auto *button = new ActionButton(action.label, this);
    const QColor primary = expression_style::primaryColor(this);
    button->setIcon(lineIcon(action.icon ? action.icon : expression_style::plusSymbol, primary, kIconSize));
    button->setIconSize(QSize(kIconSize, kIconSize));
    // Keeps the full label within reach when it is cut or when just the icon is shown.
    button->setToolTip(action.label);
    button->setCursor(Qt::PointingHandCursor);
    setLook(button, Look::ExpressionActionButton);
    if (action.menuItemBuilder) {
        // A menu that pops up without a nested event loop; its entries are built at each opening.
        const auto builder = action.menuItemBuilder;
        const auto onSelected = action.onMenuSelected;
        // The callbacks are captured as copies, so the handler does not depend on the `action`
        // reference of this call.
        connect(button, &QToolButton::clicked, this, [this, button, builder, onSelected] {
            auto *menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("expressionActionMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            const QList<ExpressionMenuItem> items = builder();
            for (const ExpressionMenuItem &item : items) {
                auto *entry = new QWidgetAction(menu);
                const QString value = item.value;
                QPointer<QMenu> guard(menu);
                // The widget inside a QWidgetAction has to trigger the action itself. The menu is
                // closed first, so the owner's callback runs with the pop-up gone. Closing
                // schedules the deletion for later, so `entry`, a child of the menu, is still
                // alive for trigger(); the guard covers a menu already destroyed.
                entry->setDefaultWidget(new MenuEntry(item, [guard, entry] {
                    if (guard) {
                        guard->close();
                        entry->trigger();
                    }
                }, menu));
                connect(entry, &QAction::triggered, this, [onSelected, value] {
                    if (onSelected)
                        onSelected(value);
                });
                menu->addAction(entry);
            }
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        });
    } else if (action.onPressed) {
        connect(button, &QToolButton::clicked, this, action.onPressed);
    }
    return button;
}

// The width of the whole window decides, not that of the field, so fields in one window switch
// together. A field that is itself the window goes by its own width.
void ExpressionTextField::updateCompact()
{
    const QWidget *top = window();
    m_compact = top && top != this ? top->width() < kCompactWidth : width() < kCompactWidth;
    for (QToolButton *button : std::as_const(m_actionButtons))
        button->setToolButtonStyle(m_compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void ExpressionTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCompact();
    if (m_list)
        placeList();
}

// --- Validation badge ---------------------------------------------------------------------------

void ExpressionTextField::refreshBadge()
{
    m_badge->setVisible(m_showValidation);
    // An empty text wins over the other states: icon and message stay blank even when errors are
    // stored, while the badge's visibility follows m_showValidation alone. Otherwise stored errors
    // give the amber warning with one error per line, and no errors the green tick.
    const bool empty = m_box->toPlainText().trimmed().isEmpty();
    const bool hasErrors = !m_errors.isEmpty();
    const QColor color = QColor::fromRgba(hasErrors ? material::amber900 : material::green700);
    if (empty)
        m_badgeIcon->clear();
    else
        m_badgeIcon->setPixmap(lineIconPixmap(
            hasErrors ? expression_style::warningSymbol : expression_style::checkCircleSymbol, color, 16));
    m_badgeMessage->setText(empty       ? QString()
                            : hasErrors ? m_errors.join(QLatin1Char('\n'))
                                        : tr2(QStringLiteral("Valid expression"), QStringLiteral("Expression valide")));
    QPalette palette = m_badgeMessage->palette();
    palette.setColor(QPalette::WindowText, color);
    m_badgeMessage->setPalette(palette);
    // openManual returns at once without a base, so the button is disabled then. The base is asked
    // for again at each refresh.
    m_helpButton->setEnabled(!ServiceSettings::manualBaseUrl().isEmpty());
}

void ExpressionTextField::openManual()
{
    QString base = ServiceSettings::manualBaseUrl();
    if (base.isEmpty())
        return;
    // A base written with a closing "/" would otherwise give "//" before the page's path.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const AppLocalizations *localizations = AppLocalizations::of();
    // A deprecated code is replaced before the comparison. Without localizations the language is
    // empty, which leads to the English page, as does each language other than "fr".
    const QString language =
        localizations ? replaceDeprecatedLanguageCode(languageCodeOf(localizations->localeName())) : QString();
    const QString page = language == QLatin1String("fr") ? QStringLiteral("/fr/user-manual/expressions/")
                                                         : QStringLiteral("/en/user-manual/expressions/");
    SystemOpener::instance().openUrl(QUrl(base + page));
}

// --- Suggestions ---------------------------------------------------------------------------------

void ExpressionTextField::onTextChanged()
{
    const QString current = m_box->toPlainText();
    // textChanged also comes for changes of format that leave the characters alone; those stop
    // here. m_lastText is set before the callback, so a signal repeated from within onChanged with
    // the same text stops here too.
    if (current == m_lastText)
        return;
    m_lastText = current;
    // The badge first shows the new text with the errors known so far; an owner that checks the
    // text inside onChanged and calls setErrors gets it redrawn. The list comes last, so it uses
    // suggestions the owner may have replaced in the callback.
    refreshBadge();
    if (m_config.onChanged)
        m_config.onChanged(current);
    updateSuggestions();
}

void ExpressionTextField::updateSuggestions()
{
    // While applySuggestion edits the box, the signals of its half-done steps arrive here. Acting
    // on them could refill the list from which the suggestion is still being read.
    if (m_applying)
        return;
    if (m_suggestions.isEmpty() || !m_box->hasFocus()) {
        closeList();
        return;
    }
    const QTextCursor cursor = m_box->textCursor();
    const QString current = m_box->toPlainText();
    const auto word = wordAtCursor(current, cursor.selectionStart(), cursor.selectionEnd());
    // Names are offered where an operand can start. In "A da" the word follows another word, so
    // the list closes even if a suggestion begins with "da".
    if (!word || !isAfterOperator(current, word->start)) {
        closeList();
        return;
    }
    if (word->text.isEmpty()) {
        showList(m_suggestions);
        return;
    }
    QList<AutocompleteSuggestion> selected;
    for (const AutocompleteSuggestion &suggestion : std::as_const(m_suggestions))
        if (suggestion.label.startsWith(word->text, Qt::CaseInsensitive))
            selected.append(suggestion);
    // Labels match by their start, whatever the case. With DATE and DATEDIF offered, "date" keeps
    // both, while "datedif" leaves one entry equal to what is typed, and the list closes.
    if (selected.isEmpty()
        || (selected.size() == 1 && selected.front().label.compare(word->text, Qt::CaseInsensitive) == 0)) {
        closeList();
        return;
    }
    showList(selected);
}

void ExpressionTextField::showList(const QList<AutocompleteSuggestion> &entries)
{
    if (!m_list) {
        QWidget *top = window();
        // The list needs a window around the field as its parent; a field that is itself the
        // window gets no list.
        if (!top || top == this)
            return;
        m_list = new SuggestionList(top);
        connect(m_list->view, &QListView::clicked, this, [this](const QModelIndex &index) {
            // The entry is handed on as a reference into the list's model. It outlives the
            // closeList call inside applySuggestion because the list is deleted later.
            if (m_list && index.isValid() && index.row() < m_list->model.entries().size())
                applySuggestion(m_list->model.entries()[index.row()]);
        });
        watchAncestors(true);
    }
    m_list->setEntries(entries);
    placeList();
}

void ExpressionTextField::closeList()
{
    if (!m_list)
        return;
    watchAncestors(false);
    m_list->hide();
    // Deleted later: a click on an entry closes the list from inside the list's own handler.
    m_list->deleteLater();
    // Cleared at once, so code that runs before the deferred deletion sees no list, and a showList
    // in between builds a new one.
    m_list = nullptr;
}

void ExpressionTextField::placeList()
{
    if (!m_list)
        return;
    QWidget *top = m_list->parentWidget();
    // A list hidden here keeps its entries; a later Show, Move or Resize event can bring it back
    // through this method.
    if (!m_box->isVisible() || !top) {
        m_list->hide();
        return;
    }
    // Never over a button of the window: a click meant for it would pick an entry. Under the box
    // when the entries fit there, else above it when they fit there, else where there is more
    // room, the list then scrolling.
    const QRect box(m_box->mapTo(top, QPoint(0, 0)), m_box->size());
    const int left = box.left();
    const int right = left + kListWidth;
    // Room is counted from the box's edges, less the gap. In a window 600 high with the box's
    // bottom at 499, 600 - (500 + 4) = 96 remain below, enough for three entries, which want 92.
    int below = top->height() - (box.bottom() + 1 + kListGap);
    int above = box.top() - kListGap;
    for (QAbstractButton *button : top->findChildren<QAbstractButton *>()) {
        // A button scrolled out of its area still answers true to isVisible(), hence the look at
        // its visible region. Buttons inside the list must not limit the list itself.
        if (!button->isVisible() || button->visibleRegion().isEmpty() || m_list->isAncestorOf(button))
            continue;
        const QRect shown(button->mapTo(top, QPoint(0, 0)), button->size());
        if (shown.right() < left || shown.left() > right)
            continue;
        // Two gaps are kept, one at the box and one at the button. With the box's bottom at 499
        // and a button starting at 560, the room below falls from 96 to 560 - 4 - 504 = 52. A
        // button level with the box changes neither figure.
        if (shown.top() > box.bottom())
            below = std::min(below, shown.top() - kListGap - (box.bottom() + 1 + kListGap));
        else if (shown.bottom() < box.top())
            above = std::min(above, box.top() - kListGap - (shown.bottom() + 1) - kListGap);
    }
    const int wanted = m_list->wantedHeight;
    // Below wins when the entries fit there, and also on a tie when they fit on neither side. With
    // 200 wanted, 96 below and 120 above, the list goes above and is cut to 120.
    const bool under = wanted <= below || (wanted > above && below >= above);
    const int height = std::min(wanted, under ? below : above);
    // No room for an entry: the box alone, its text typed on.
    if (height < kRowHeight) {
        m_list->hide();
        return;
    }
    m_list->setFixedHeight(height);
    m_list->move(under ? QPoint(left, box.bottom() + 1 + kListGap) : QPoint(left, box.top() - kListGap - height));
    // Puts the list over widgets that were added to the window or raised after it.
    m_list->raise();
    m_list->show();
}

// Reads the word again from the box, because the caret decides what is replaced: in "x+ab" with
// the caret at 4, positions 2 to 4 are selected and the suggestion's text takes their place.
void ExpressionTextField::applySuggestion(const AutocompleteSuggestion &suggestion)
{
    QTextCursor cursor = m_box->textCursor();
    const auto word = wordAtCursor(m_box->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
    if (!word)
        return;
    // insertText fires the box's signals at once. The change is still reported through onChanged,
    // but updateSuggestions returns early, so the entry behind `suggestion` stays in place until
    // its length has been read below.
    m_applying = true;
    cursor.setPosition(word->start);
    cursor.setPosition(word->start + int(word->text.size()), QTextCursor::KeepAnchor);
    cursor.insertText(suggestion.insertText);
    // For a call the caret goes before the last ")". "ABS()" put in at 2 gives 2 + 5 - 1 = 6,
    // between the parentheses; a plain name leaves the caret at its end.
    const bool call = suggestion.insertText.endsWith(QLatin1Char(')')) && suggestion.insertText.contains(QLatin1Char('('));
    cursor.setPosition(word->start + int(suggestion.insertText.size()) - (call ? 1 : 0));
    m_box->setTextCursor(cursor);
    m_applying = false;
    closeList();
    m_box->setFocus(Qt::OtherFocusReason);
}

// --- Focus and scrolling -------------------------------------------------------------------------

bool ExpressionTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Escape closes the suggestions first, and goes no further: the page and a dialog around
    // keep what was typed.
    if (watched == m_box && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_list) {
        // The key comes twice: as ShortcutOverride, where accepting it keeps a shortcut on Escape
        // from firing, and then as KeyPress. Closing the list at the first would leave m_list null
        // for the second, which would then go on to the box and the widgets around it.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            closeList();
        return true;
    }
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched == m_box)
            onFocusIn();
        break;
    case QEvent::FocusOut:
        if (watched == m_box)
            onFocusOut();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // These events come from the box, its ancestors and the window alike, since each can move
        // the box within the window or change the room around it.
        if (m_list)
            placeList();
        // The window can change its width while the field keeps its own, and resizeEvent alone
        // would then miss the switch to or from compact buttons.
        if (watched == m_watchedWindow && event->type() == QEvent::Resize)
            updateCompact();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool ExpressionTextField::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // ParentChange reaches the widget that was moved and not those inside it, so the same
        // checks run at Show for a field whose ancestor was put elsewhere.
        watchScrollArea();
        if (m_watchedWindow != window()) {
            if (m_watchedWindow)
                m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = window();
            // A field that is its own window needs no filter, as its own resizeEvent covers the
            // change of width.
            if (m_watchedWindow != this)
                m_watchedWindow->installEventFilter(this);
        }
        updateCompact();
    }
    return QWidget::event(event);
}

void ExpressionTextField::onFocusIn()
{
    // On the application the watcher sees every event, so it is installed just for the time the
    // box has the focus.
    qApp->installEventFilter(m_pressWatcher);
    updateSuggestions();
    spawn(scrollIntoViewLater(QPointer<ExpressionTextField>(this)));
}

void ExpressionTextField::onFocusOut()
{
    qApp->removeEventFilter(m_pressWatcher);
    spawn(closeListLater(QPointer<ExpressionTextField>(this)));
}

// The wait can outlast the field, so the coroutine holds a QPointer and tests it afterwards. If
// the box has lost the focus within that second, the view is left where it is.
QCoro::Task<> ExpressionTextField::scrollIntoViewLater(QPointer<ExpressionTextField> field)
{
    co_await delay(1s);
    if (field && field->m_box->hasFocus())
        field->scrollIntoView();
}

QCoro::Task<> ExpressionTextField::closeListLater(QPointer<ExpressionTextField> field)
{
    // Long enough for a click on an entry to be handled first.
    co_await delay(200ms);
    // When the focus came back during the wait, as applySuggestion may cause, the list belongs to
    // the new focus and stays.
    if (field && !field->m_box->hasFocus())
        field->closeList();
}

void ExpressionTextField::scrollIntoView()
{
    // Goes through the scroll areas around the box from the innermost outwards, since a box in
    // view within one area can still lie outside the view of the next.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(ancestor);
        if (!area)
            continue;
        QScrollBar *bars[] = {area->horizontalScrollBar(), area->verticalScrollBar()};
        const int before[] = {bars[0]->value(), bars[1]->value()};
        // Used to find the target, as it moves the bars at once. A bar taken from 100 to 260 is
        // set back to 100 and then glides to 260; with no start value given, the animation begins
        // at the bar's current value.
        area->ensureWidgetVisible(m_box, 0, 0);
        for (int i = 0; i < 2; ++i) {
            const int target = bars[i]->value();
            if (target == before[i])
                continue;
            bars[i]->setValue(before[i]);
            auto *animation = new QPropertyAnimation(bars[i], "value", bars[i]);
            animation->setDuration(int(TimeFactor::scale(200ms).count()));
            animation->setEndValue(target);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
}

void ExpressionTextField::watchScrollArea()
{
    QAbstractScrollArea *nearest = nullptr;
    for (QWidget *ancestor = parentWidget(); ancestor && !nearest; ancestor = ancestor->parentWidget())
        nearest = qobject_cast<QAbstractScrollArea *>(ancestor);
    // Show events come repeatedly; leaving early for the same area keeps the bars from being
    // connected twice. For a new area the old connections are cut first, so bars the field has
    // left no longer act on it.
    if (nearest == m_scrollArea)
        return;
    for (const auto &connection : std::as_const(m_scrollConnections))
        disconnect(connection);
    m_scrollConnections.clear();
    m_scrollArea = nearest;
    if (!nearest)
        return;
    m_scrollConnections.append(
        connect(nearest->verticalScrollBar(), &QScrollBar::valueChanged, this, &ExpressionTextField::onScrolled));
    m_scrollConnections.append(
        connect(nearest->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ExpressionTextField::onScrolled));
}

void ExpressionTextField::onScrolled()
{
    if (m_list)
        placeList();
    if (!m_scrollArea || !m_box->hasFocus())
        return;
    const QWidget *viewport = m_scrollArea->viewport();
    const QPoint top = m_box->mapTo(viewport, QPoint(0, 0));
    // The focus goes once the box has left the viewport at the top or bottom. With a height of 50,
    // a top at -50 still counts as in view and -51 does not. Losing the focus then closes the list
    // through closeListLater.
    if (top.y() + m_box->height() < 0 || top.y() > viewport->height())
        m_box->clearFocus();
}

void ExpressionTextField::watchAncestors(bool watch)
{
    for (const auto &ancestor : std::as_const(m_watchedAncestors))
        if (ancestor && ancestor != m_watchedWindow)
            ancestor->removeEventFilter(this);
    m_watchedAncestors.clear();
    if (!watch)
        return;
    // The list follows the box: any ancestor that moves or changes size moves the box in the window.
    for (QWidget *ancestor = m_box->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        // The walk stops before the window, which event() already watches.
        ancestor->installEventFilter(this);
        m_watchedAncestors.append(ancestor);
    }
}

} // namespace tabulon
