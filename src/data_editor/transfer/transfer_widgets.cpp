/*
 * Builds the buttons and progress displays of the transfer screens, and pushes a page to wait for
 * its yes-or-no answer. The filled and outlined buttons meet in one helper and differ only in look
 * and icon colour. The progress view polls: follow() takes a shared progress and starts a 100 ms
 * timer, and each tick takes one snapshot from which both the text and the bar are derived. Until
 * follow() is called the bar runs without an end and the line of text is empty.
 */
#include "data_editor/transfer/transfer_widgets.h"

#include "l10n/app_localizations.h"
#include "widgets/settings_widgets.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"
#include "ui_kit/theme.h"

#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QPushButton *makeButton(const QString &text, const char *icon, const QColor &iconColor, const char *objectName,
                        Look look, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    if (icon)
        button->setIcon(QIcon(lineIcon(icon, iconColor, 18)));
    setLook(button, look);
    return button;
}

} // namespace

// `from` is used only to find the navigator, before the coroutine suspends, so it may be gone by
// the time the page closes.
QCoro::Task<bool> pushForFlag(QWidget *from, Page *page)
{
    Navigator *navigator = Navigator::of(from);
    if (!navigator) {
        Logger::debug(page->objectName() + QStringLiteral(": no navigator to open it on"));
        // The caller gives the page up in either case, so without a navigator it is freed here,
        // after the log line has read its name.
        delete page;
        co_return false;
    }
    const std::optional<bool> flag = co_await navigator->pushFor<bool>(page);
    // An empty optional counts as false, the same answer as for a missing navigator, so callers
    // cannot tell the two apart.
    co_return flag.value_or(false);
}

QPushButton *makeFilledButton(const QString &text, const char *icon, const char *objectName, QWidget *parent)
{
    return makeButton(text, icon, Qt::white, objectName, Look::TransferFilledButton, parent);
}

QPushButton *makeOutlinedButton(const QString &text, const char *icon, const char *objectName, QWidget *parent)
{
    return makeButton(text, icon, QColor::fromRgba(primaryColor), objectName, Look::TransferOutlinedButton, parent);
}

QWidget *makeProgressNotice(const QString &text, const char *objectName, QWidget *parent)
{
    auto *notice = new QWidget(parent);
    notice->setObjectName(QLatin1String(objectName));
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new ProgressCircle(36, notice, QColor::fromRgba(primaryColor)), 0, Qt::AlignHCenter);
    auto *label = new QLabel(text, notice);
    label->setObjectName(QLatin1String(objectName) + QStringLiteral("Text"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return notice;
}

TransferProgressView::TransferProgressView(const QString &title, const QString &objectName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("transferProgressBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(320);
    // Equal minimum and maximum put a QProgressBar in its busy state, which is right while no
    // count is known.
    m_bar->setRange(0, 0);
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    if (!title.isEmpty()) {
        auto *label = new QLabel(title, this);
        label->setObjectName(objectName + QStringLiteral("Text"));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("transferProgressText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text);
    m_timer.setInterval(100);
    // This class's own update() hides QWidget's overloads, so the member pointer is unambiguous.
    // Inside the class, update() therefore means reading the progress again, not asking for a
    // repaint.
    connect(&m_timer, &QTimer::timeout, this, &TransferProgressView::update);
}

// The view shares ownership, so the progress outlives the operation if need be. The timer does not
// notice the end of an operation: it ticks until follow() gets null or the view is destroyed.
void TransferProgressView::follow(std::shared_ptr<TransferProgress> progress)
{
    m_progress = std::move(progress);
    if (m_progress)
        m_timer.start();
    else
        m_timer.stop();
    // Shows the first state at once instead of after the first 100 ms. With null it draws a
    // default snapshot this one time.
    update();
}

QString TransferProgressView::describe(const TransferProgress::Snapshot &shot)
{
    using Step = TransferProgress::Step;
    QString step;
    // There is no default case, so that compilers can warn when a step is added without a text.
    switch (shot.step) {
    case Step::none:
        return QString();
    case Step::readingFile:
        step = tr2("Reading the file", "Lecture du fichier");
        break;
    case Step::preparingRows:
        step = tr2("Preparing the rows", "Préparation des lignes");
        break;
    case Step::sendingFile:
        step = tr2("Sending the file", "Envoi du fichier");
        break;
    case Step::checkingRows:
        step = tr2("Checking the rows", "Vérification des lignes");
        break;
    case Step::sendingRows:
        step = tr2("Sending the rows", "Envoi des lignes");
        break;
    case Step::readingRows:
        step = tr2("Reading the sheet's rows", "Lecture des lignes de la feuille");
        break;
    case Step::writingArchive:
        step = tr2("Building the archive", "Création de l'archive");
        break;
    case Step::savingFile:
        step = tr2("Saving the file", "Enregistrement du fichier");
        break;
    case Step::refreshing:
        step = tr2("Updating the sheet", "Mise à jour de la feuille");
        break;
    }
    // Also keeps a step whose total is still unknown from showing "0 rows".
    if (shot.total <= 0)
        return step;
    const QLocale locale(tr2(QStringLiteral("en"), QStringLiteral("fr")));
    // A negative `done` means that the total is known but not the position. In English, a total of
    // 1200 gives "1,200 rows" with done at -1, and "300 of 1,200 rows" with done at 300.
    const QString count = shot.done < 0
        ? tr2(QStringLiteral("%1 rows"), QStringLiteral("%1 lignes")).arg(locale.toString(shot.total))
        : tr2(QStringLiteral("%1 of %2 rows"), QStringLiteral("%1 sur %2 lignes"))
              .arg(locale.toString(shot.done), locale.toString(shot.total));
    return step + QStringLiteral(" · ") + count;
}

void TransferProgressView::update()
{
    const TransferProgress::Snapshot shot = m_progress ? m_progress->snapshot() : TransferProgress::Snapshot{};
    m_text->setText(describe(shot));
    if (shot.total > 0 && shot.done >= 0) {
        m_bar->setRange(0, 1000);
        // The bar counts in thousandths: 1,200 of 100,000 rows gives 1,200,000 / 100,000 = 12. The
        // product comes first, because whole numbers divided first would give 0 until the last
        // row.
        m_bar->setValue(int(shot.done * 1000 / shot.total));
    } else {
        // A step without a count, or one request: the bar runs without an end.
        m_bar->setRange(0, 0);
    }
}

} // namespace tabulon
