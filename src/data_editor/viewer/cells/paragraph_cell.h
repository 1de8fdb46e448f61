#pragma once

// The cell of a paragraph column. Its editor opens through the opener that the grid keeps for it.

#include "data_editor/viewer/cells/cell_face.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tabulon {

class SheetGridState;

class ParagraphCell {
public:
    ParagraphCell() = delete;

    // The text on one line, on the left and vertically centred: the first line, cut with an
    // ellipsis when more follow. The hand cursor when editable, the forbidden one when disabled.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);

    // The cell's opener: nothing for a disabled cell; otherwise the editor over the grid, holding
    // the cell's text and its column's "linesCount" (3 when absent). "OK" commits the text
    // (commitText), changed or not, and the editor closes once it is written; a text the page
    // refused stays in it with the reason. The close icon changes nothing.
    static void showEditDialog(SheetGridState &grid, int row, int column);
};

// The paragraph editor: 420 wide, a close icon at the right, the text field (14 px, a grey frame
// with rounded corners) that grows with its text up to `lines` lines and scrolls beyond, a gap of
// 16 and "OK" at the right, which tells `okClicked` (the dialog stays open: its owner closes it).
// It holds the keyboard as soon as it shows.
class ParagraphEditDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kGap = 16;
    static constexpr int kTextSize = 14;

    ParagraphEditDialog(const QString &text, int lines, QWidget *parent);

    QPlainTextEdit *editor() const { return m_editor; }
    // The lines the field shows before it scrolls.
    int lines() const { return m_lines; }
    // While the text is with the page: "OK" disabled.
    void setWaiting(bool waiting);
    // Why the text was not saved, in red above "OK" ("paragraphRefusal"); "" hides it.
    void showRefusal(const QString &message);
    QLabel *refusalLabel() const { return m_refusal; }

Q_SIGNALS:
    void okClicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Fits the field's height to its text's lines, up to `lines`.
    void fitHeight();

    QPlainTextEdit *m_editor = nullptr;
    QPushButton *m_ok = nullptr;
    QLabel *m_refusal = nullptr;
    int m_lines;
};

} // namespace tabulon
