/*
 * Lets the user search spreadsheets by name and pick one, which is passed to a callback. Typing
 * and the two chips both lead to loadSuggestions, which asks the front store for entries, sorts
 * them and stores the outcome in m_suggestions, m_errorMessage and m_loading. rebuild then derives
 * the visible widgets from those members, so a change of state has to be followed by a call to it.
 * Loads may overlap: m_generation numbers them, and a result is applied only if its number is
 * still the latest and the dialog is still open. The helper widgets at the top draw shortened text
 * and turn an entry into one clickable area.
 */
#include "settings/choose_file_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/back/spreadsheet_infos.h"
#include "ui_kit/theme_styles.h"
#include "widgets/settings_widgets.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "utils/date_formatter.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/list_utils.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tabulon {

namespace {

// Bounds of the dialog's width in pixels, applied in the constructor.
constexpr int kMinWidth = 320;
constexpr int kMaxWidth = 1000;

// Text wrapped over at most `maxLines` lines, the last one cut with an ellipsis.
class LinesLabel : public QLabel {
public:
    // Plain text is forced so that markup in a name or description is not interpreted. maxLines
    // must be at least 1, or the cut in lines() would not be reached.
    LinesLabel(const QString &text, int maxLines, QWidget *parent)
        : QLabel(text, parent)
        , m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
    }

    bool hasHeightForWidth() const override { return true; }
    // Height and painting both go through lines(), so the room asked for matches what is drawn at
    // the same width.
    int heightForWidth(int width) const override { return int(lines(width).size()) * fontMetrics().lineSpacing(); }
    QSize sizeHint() const override
    {
        // The extra pixel leaves room for rounding, so that text given its preferred width is not
        // wrapped or cut.
        const int width = fontMetrics().horizontalAdvance(text()) + 1;
        return QSize(width, heightForWidth(width));
    }
    // A minimum width of 0 lets a layout squeeze the label below its text width; the ellipsis
    // takes care of the rest.
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().lineSpacing()); }

protected:
    // Replaces QLabel's painting altogether. The colour comes from the palette's WindowText, which
    // is how setGrey takes effect. Only the horizontal part of the alignment is honoured, and
    // lines are stacked from the top.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        int y = area.top();
        for (const QString &line : lines(area.width())) {
            painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()),
                             int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    // Splits the text into the lines to draw. With m_maxLines at 3, two lines are taken as the
    // layout breaks them; the third gets the whole remaining text, which elidedText shortens only
    // if it is too wide. With 1, the full text goes straight to elidedText.
    QStringList lines(int width) const
    {
        QStringList result;
        // Each line break becomes one space, so a break in the text cannot start a line of its
        // own.
        const QString flat = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Empty text or no width still gives one line, so the height does not drop to zero.
        if (width <= 0 || flat.isEmpty())
            return {flat};
        QTextLayout layout(flat, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before textStart and textLength are read, as it decides where
            // the line ends.
            line.setLineWidth(width);
            if (result.size() == m_maxLines - 1) {
                result.append(fontMetrics().elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
                break;
            }
            result.append(flat.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return result;
    }

    int m_maxLines;
};

QLabel *textLabel(const QString &text, int pixelSize, int maxLines, QWidget *parent, const char *name)
{
    auto *label = new LinesLabel(text, maxLines, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// Goes through the palette because LinesLabel paints with its WindowText colour.
void setGrey(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(material::grey600));
    label->setPalette(palette);
}

// The content of an entry: the whole of it answers a click.
class EntryWidget : public QWidget {
public:
    // onClick must hold a function, as it is called without a test.
    EntryWidget(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("fileItem"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A plain QWidget ignores a press, and the release would then go to whichever parent took it.
    // Accepting the press makes this widget receive the release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The click counts only if the button is let go inside the entry, so dragging away cancels
        // it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

QPushButton *chip(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    // Without this, Enter in the search field could press a chip, since push buttons in a dialog
    // are autoDefault.
    button->setAutoDefault(false);
    setLook(button, Look::Chip);
    return button;
}

} // namespace

ChooseFileDialog::ChooseFileDialog(std::shared_ptr<FrontStore> frontStore, OnSelect onSelect, QWidget *parent)
    : QDialog(parent)
    , m_frontStore(std::move(frontStore))
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("chooseFileDialog"));
    setWindowTitle(tr2("Search spreadsheet", "Rechercher un tableur"));
    // Sizes follow the top-level window, not the parent widget, which may be a small part of it.
    const QWidget *window = parent ? parent->window() : nullptr;
    // Nine tenths of the window, within the bounds: 1000 gives 900, 1200 gives 1080 and is held to
    // 1000, 300 gives 270 and is raised to 320.
    const int width = std::clamp(window ? window->width() * 9 / 10 : kMinWidth, kMinWidth, kMaxWidth);
    resize(width, window ? std::max(400, window->height() * 8 / 10) : 480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(tr2("Search by name", "Rechercher par le nom"));
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(material::grey600));
    m_search->setPalette(palette);
    m_search->addAction(QIcon(lineIcon(line_icons::search, QColor::fromRgba(material::grey600), 18)), QLineEdit::LeadingPosition);
    m_clear = m_search->addAction(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey600), 16)), QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("clearSearchAction"));
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, [this] {
        // Emptying the field runs onTextChanged through textChanged.
        m_search->clear();
    });
    connect(m_search, &QLineEdit::textChanged, this, &ChooseFileDialog::onTextChanged);
    layout->addWidget(m_search);

    auto *chips = new QHBoxLayout();
    chips->setSpacing(8);
    m_myChip = chip(tr2("My Spreadsheets", "Mes tableurs"), "myChip", this);
    m_publicChip = chip(QStringLiteral("Public"), "publicChip", this);
    m_publicChip->setIcon(QIcon(lineIcon(line_icons::globe, QColor::fromRgba(material::grey800), 16)));
    connect(m_myChip, &QPushButton::clicked, this, [this] { setPublicMode(false); });
    connect(m_publicChip, &QPushButton::clicked, this, [this] { setPublicMode(true); });
    chips->addWidget(m_myChip);
    chips->addWidget(m_publicChip);
    chips->addStretch(1);
    layout->addLayout(chips);

    // The indicator, the error, the empty text and the list take the same stretch in the layout.
    // rebuild shows one of them at a time, and that one gets the whole area.
    m_progress = new ProgressCircle(36, this, QColor::fromRgba(primaryColor));
    m_progress->setObjectName(QStringLiteral("loadingIndicator"));
    layout->addWidget(m_progress, 1, Qt::AlignCenter);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("loadError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    setTextStyle(m_error, labelStyles::error);
    layout->addWidget(m_error, 1);
    m_empty = new QLabel(tr2("Sorry, no item found !", "Désolé, aucun élément trouvé !"), this);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    setGrey(m_empty);
    layout->addWidget(m_empty, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("fileList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget();
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);

    // Must come after the widgets are created, because rebuild uses them without testing for null.
    // m_loading starts as true, so the indicator is what appears first.
    rebuild();
    spawn(loadSuggestions(QString()));
}

// QDialog's accept and reject both end here, so this catches a choice as well as a dismissal. The
// flag is set before the base call, so a load that ends during or after the closing is dropped.
void ChooseFileDialog::done(int result)
{
    m_closed = true;
    QDialog::done(result);
}

// The clear action looks at the raw text, the query at the trimmed one. Going from "abc" to "abc "
// starts no load, and a field holding only spaces can still be cleared.
void ChooseFileDialog::onTextChanged()
{
    m_clear->setVisible(!m_search->text().isEmpty());
    const QString text = m_search->text().trimmed();
    if (text == m_lastQuery)
        return;
    m_lastQuery = text;
    spawn(loadSuggestions(text));
}

void ChooseFileDialog::setPublicMode(bool publicMode)
{
    // A click has already toggled the checkable chip, so pressing the selected one unchecks it;
    // rebuild sets it back. setChecked does not emit clicked, so this does not loop.
    if (publicMode == m_publicMode) {
        // The selected chip stays selected.
        rebuild();
        return;
    }
    m_publicMode = publicMode;
    rebuild();
    spawn(loadSuggestions(m_search->text().trimmed()));
}

// The dialog may be destroyed while the store answers, so after the wait no member is read until
// `self` has been tested.
QCoro::Task<> ChooseFileDialog::loadSuggestions(QString text)
{
    QPointer<ChooseFileDialog> self(this);
    // Makes loads already under way outdated. If load 2 for "a" ends after load 3 for "ab" has
    // started, 2 no longer equals m_generation and its result is dropped, while m_loading stays
    // true for load 3.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_errorMessage.reset();
    rebuild();
    const std::optional<QString> filter = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    // The local copy keeps the store alive for the request even if the dialog goes away.
    std::shared_ptr<FrontStore> store = m_frontStore;
    QList<SpreadsheetInfos> entries;
    std::exception_ptr failure;
    try {
        if (m_publicMode)
            entries = co_await store->getPublicSpreadsheets(filter);
        else
            entries = co_await store->allFileList(filter);
    } catch (...) {
        failure = std::current_exception();
    }
    // The message is taken (and the failure logged) even when nobody will see it.
    const std::optional<QString> message =
        failure ? std::optional<QString>(UserError::getAndLogErrorMsg(failure, std::nullopt, Logger::traceOf(failure)))
                : std::nullopt;
    // `self` is tested first, since the other two conditions read members through the dialog.
    if (!self || self->m_closed || generation != self->m_generation)
        co_return;
    // The arguments are swapped to put the latest date first. Entries with equal dates keep the
    // order in which the store returned them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SpreadsheetInfos &a, const SpreadsheetInfos &b) { return b.updatedAt < a.updatedAt; });
    // A failure also empties the list, so entries of an earlier search do not remain behind the
    // error.
    m_suggestions = failure ? QList<SpreadsheetInfos>() : entries;
    m_errorMessage = message;
    m_loading = false;
    rebuild();
}

// Exactly one of the four areas is visible. Loading wins over an error, an error over the empty
// text, and the list appears only when there are entries. The entry widgets are made anew on each
// call, so they must hold no state of their own.
void ChooseFileDialog::rebuild()
{
    m_myChip->setChecked(!m_publicMode);
    m_publicChip->setChecked(m_publicMode);
    m_progress->setVisible(m_loading);
    m_error->setVisible(!m_loading && m_errorMessage);
    m_error->setText(m_errorMessage.value_or(QString()));
    m_empty->setVisible(!m_loading && !m_errorMessage && m_suggestions.isEmpty());
    const bool listed = !m_loading && !m_errorMessage && !m_suggestions.isEmpty();
    clearList(m_list);
    if (listed) {
        for (const SpreadsheetInfos &entry : m_suggestions)
            m_list->addWidget(buildFileItem(entry));
        // Takes up the spare height, so that a short list stays at the top.
        m_list->addStretch(1);
    }
    m_scroll->setVisible(listed);
    // Gives the keyboard back to the search field after a click on a chip, so typing can go on.
    m_search->setFocus(Qt::OtherFocusReason);
}

QWidget *ChooseFileDialog::buildFileItem(const SpreadsheetInfos &entry)
{
    // The entry is captured by value, because m_suggestions is replaced by a later load while this
    // widget still exists.
    auto *item = new EntryWidget([this, entry] { selectFile(entry); }, nullptr);
    auto *column = new QVBoxLayout(item);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);

    auto *first = new QHBoxLayout();
    first->setSpacing(8);
    QLabel *name = textLabel(entry.name, 16, 1, item, "fileName");
    QFont font = name->font();
    font.setWeight(QFont::Medium);
    name->setFont(font);
    first->addWidget(name);
    // The badge belongs to the user's own list; it is left out in public mode and when the
    // permission is empty.
    if (!m_publicMode && !entry.userPermission.isEmpty())
        first->addWidget(buildPermissionBadge(entry.userPermission, item));
    first->addStretch(1);
    column->addLayout(first);

    if (!entry.description.isEmpty()) {
        QLabel *description = textLabel(entry.description, 14, 3, item, "fileDescription");
        // Ignoring the width hint makes a long description wrap within the list instead of
        // widening it, which matters as the horizontal scroll bar is off.
        description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setGrey(description);
        column->addWidget(description);
    }

    auto *last = new QHBoxLayout();
    last->setSpacing(8);
    QLabel *date = textLabel(DateFormatter::formatUtcDate(entry.updatedAt), 12, 1, item, "fileDate");
    // LinesLabel can shrink to nothing, so the date is held at its full width and the owner's
    // address beside it gives way. The hint is read after textLabel has set the font.
    date->setMinimumWidth(date->sizeHint().width());
    setGrey(date);
    last->addWidget(date);
    QLabel *owner = textLabel(entry.ownerUserMail, 12, 1, item, "fileOwner");
    owner->setAlignment(Qt::AlignRight);
    owner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setGrey(owner);
    last->addWidget(owner, 1);
    column->addLayout(last);

    return ListUtils::getItem(item, std::nullopt, m_scroll->widget());
}

QLabel *ChooseFileDialog::buildPermissionBadge(const QString &permission, QWidget *parent)
{
    // The codes are compared with their case: "OWNER" is translated and gets its own look, whereas
    // "owner" matches nothing and is shown unchanged in the common look.
    QString text = permission;
    Look look = Look::Badge;
    if (permission == QLatin1String("OWNER")) {
        text = tr2("Owner", "Propriétaire");
        look = Look::OwnerBadge;
    } else if (permission == QLatin1String("ADMIN")) {
        text = tr2("Admin", "Administrateur");
    } else if (permission == QLatin1String("EDIT")) {
        text = tr2("Editor", "Éditeur");
    } else if (permission == QLatin1String("VIEW")) {
        text = tr2("Viewer", "Lecteur");
    }
    auto *badge = new QLabel(text, parent);
    badge->setObjectName(QStringLiteral("permissionBadge"));
    badge->setTextFormat(Qt::PlainText);
    setLook(badge, look);
    return badge;
}

void ChooseFileDialog::selectFile(const SpreadsheetInfos &entry)
{
    // The callback runs while the dialog is still open, and an empty one is allowed: the dialog
    // then just closes.
    if (m_onSelect)
        m_onSelect(entry);
    accept();
}

} // namespace tabulon
