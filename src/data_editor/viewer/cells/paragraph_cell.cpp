/*
 * Shows a paragraph cell as a single line and edits its full text in a dialog. The opener builds
 * the dialog from the column's settings and connects its OK signal to a coroutine that commits the
 * text, then either closes the dialog or leaves it open with the reason. The dialog itself knows
 * nothing of the grid: it reports the click and offers setWaiting and showRefusal for the
 * coroutine to drive. Its text field is resized whenever the document's layout size changes,
 * between one line and the column's limit.
 */
#include "data_editor/viewer/cells/paragraph_cell.h"

#include "data_editor/viewer/cells/cell_openers.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

// "OK": the text goes to the page; the editor closes once it is written, and keeps it, with the
// reason, when refused.
QCoro::Task<> submitText(QPointer<ParagraphEditDialog> dialog, QPointer<SheetGridState> grid, CellTarget target)
{
    if (!dialog || !grid)
        co_return;
    // OK is disabled before the wait so that a second click cannot start another commit of the
    // same text. The old reason is cleared here too, so it does not stand beside a new attempt.
    dialog->setWaiting(true);
    dialog->showRefusal(QString());
    const CommitOutcome outcome = co_await grid->commitText(target, dialog->editor()->toPlainText());
    // The dialog may have been destroyed during the wait; the outcome then goes to the grid, if
    // that is still there.
    if (!dialog) {
        if (grid)
            grid->tellNotWritten(outcome);
        co_return;
    }
    // Enabled again before the outcome is looked at, so a refused text can be corrected and sent
    // once more.
    dialog->setWaiting(false);
    if (outcome.end == CommitOutcome::End::refused) {
        dialog->showRefusal(SheetGridState::notSavedMessage(outcome.reason));
        dialog->editor()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    dialog->accept();
}

} // namespace

CellFace ParagraphCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = CellFace::framed(context, flags);
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // "one\ntwo" has its line end at 3 and shows as "one…"; a text without a line end is shown
    // whole. A text that starts with a line end shows the ellipsis alone.
    face.text = lineEnd < 0 ? text : text.left(lineEnd) + QChar(0x2026);
    face.cursor = flags.disabled ? Qt::ForbiddenCursor : Qt::PointingHandCursor;
    return face;
}

void ParagraphCell::showEditDialog(SheetGridState &grid, int row, int column)
{
    if (grid.isCellDisabled(column))
        return;
    const ColumnConfig config = grid.sheet()->getColumnConfig(column);
    const auto lines = config.parameters.find(ColumnConfig::linesCount());
    // A count of zero or less is treated like an absent one and gives 3, so the dialog gets a
    // positive limit.
    const int lineCount = lines != config.parameters.end() && lines->second.toInt() > 0 ? lines->second.toInt() : 3;
    auto *dialog = new ParagraphEditDialog(grid.shownText(row, column), lineCount, grid.host());
    const QPointer<SheetGridState> state(&grid);
    // The cell's record and column, wherever a refresh moves them while the dialog is open.
    const CellTarget target = grid.targetOf(row, column);
    // The dialog is both sender and context, so the connection ends with it and the raw pointer in
    // the lambda is not used after its destruction. submitText receives it as a QPointer because
    // the coroutine can outlast it.
    QObject::connect(dialog, &ParagraphEditDialog::okClicked, dialog, [dialog, state, target] {
        spawn(submitText(dialog, state, target));
    });
    spawn(showDialogThenDelete(dialog));
}

ParagraphEditDialog::ParagraphEditDialog(const QString &text, int lines, QWidget *parent)
    : QDialog(parent), m_lines(std::max(1, lines))
{
    setObjectName(QStringLiteral("paragraphEditDialog"));
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kGap, 8, kGap, kGap);
    layout->setSpacing(0);

    auto *top = new QHBoxLayout();
    top->addStretch(1);
    top->addWidget(CellOpeners::closeButton(this));
    layout->addLayout(top);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("paragraphEditor"));
    QFont font = m_editor->font();
    font.setPixelSize(kTextSize);
    m_editor->setFont(font);
    setLook(m_editor, Look::ParagraphEditor);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus on to the next widget instead of putting a tab character into the text.
    m_editor->setTabChangesFocus(true);
    m_editor->setPlainText(text);
    // Comes after setPlainText, which puts the cursor back at the start.
    m_editor->moveCursor(QTextCursor::End);
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ParagraphEditDialog::fitHeight);
    layout->addWidget(m_editor);
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("paragraphRefusal"));
    m_refusal->setWordWrap(true);
    setLook(m_refusal, Look::CellErrorTip);
    m_refusal->setContentsMargins(6, 4, 6, 4);
    m_refusal->hide();
    layout->addSpacing(8);
    layout->addWidget(m_refusal);
    // With the 8 above the label this makes the full gap of 16 while the label is hidden, as a
    // hidden widget takes no room in the layout.
    layout->addSpacing(kGap - 8);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    // QDialog makes its push buttons auto-default, which would let Enter press OK from elsewhere
    // in the dialog.
    m_ok->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &ParagraphEditDialog::okClicked);
    bottom->addWidget(m_ok);
    layout->addLayout(bottom);
    fitHeight();
}

void ParagraphEditDialog::setWaiting(bool waiting)
{
    m_ok->setEnabled(!waiting);
}

void ParagraphEditDialog::showRefusal(const QString &message)
{
    m_refusal->setText(message);
    m_refusal->setVisible(!message.isEmpty());
}

void ParagraphEditDialog::fitHeight()
{
    // Polishing can change the font and the margins, so it has to happen before they are measured.
    m_editor->ensurePolished();
    // A plain text layout counts its size in lines (wrapped lines included).
    const int textLines = int(std::ceil(m_editor->document()->documentLayout()->documentSize().height()));
    // With a limit of 3, a text of 5 lines shows 3 and scrolls. At a line spacing of 17, a frame
    // of 1, no margins and a document margin of 4, the chrome is 2 + 8 = 10 and the height 3 * 17
    // + 10 = 61.
    const int shown = std::clamp(textLines, 1, m_lines);
    const QMargins margins = m_editor->contentsMargins();
    const int chrome = 2 * m_editor->frameWidth() + margins.top() + margins.bottom()
        + int(std::ceil(2 * m_editor->document()->documentMargin()));
    const int height = shown * m_editor->fontMetrics().lineSpacing() + chrome;
    // Resizing can lay the text out again and come back here through documentSizeChanged, so an
    // unchanged height is left alone. The minimum is compared too, since the height may match
    // before it has been fixed.
    if (m_editor->height() != height || m_editor->minimumHeight() != height)
        m_editor->setFixedHeight(height);
}

void ParagraphEditDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Measured again because the width, and with it the wrapping, may only be settled once the
    // dialog shows.
    fitHeight();
    m_editor->setFocus(Qt::OtherFocusReason);
    // The window may take the focus once shown.
    QTimer::singleShot(0, m_editor, [editor = m_editor] {
        editor->activateWindow();
        editor->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace tabulon
