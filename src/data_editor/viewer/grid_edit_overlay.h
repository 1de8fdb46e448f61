#pragma once

// The overlay edit field of the grid: a white frame with a 2-px border in the grid's colour and a
// shadow, laid over the cell being edited at the state's editFieldPosition. It holds the edit's
// field (owned by the state) and 28×32 buttons: a calendar for date columns; a picture, document
// or link button for those columns (the edit is dropped, then the cell's opener called after the
// next frame); a check that commits; a close button that drops. Enter commits and Escape drops;
// Alt+Left does nothing while the edit is open (the page's back keys are the edit's then); Tab
// commits and moves to the next cell. A text the commit refused shows its reason under the frame.
// It is a child of the grid itself, so its position counts the row strip and the header band;
// drags that start on it do not reach the grid.

#include <QFrame>
#include <QLineEdit>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tabulon {

class SheetGridState;
enum class ColumnType;

class GridEditOverlay : public QFrame {
    Q_OBJECT

public:
    static constexpr int kButtonWidth = 28;

    GridEditOverlay(SheetGridState *state, QWidget *parent);

    // Shows the open edit's field where the state places it, or hides when there is none to show.
    void sync();

    QLineEdit *field() const { return m_field; }
    // The reason the commit refused the text ("cellEditError"), under the frame while there is one.
    QLabel *errorLabel() const { return m_error; }
    QToolButton *calendarButton() const { return m_calendar; }
    QToolButton *pictureButton() const { return m_picture; }
    QToolButton *documentButton() const { return m_document; }
    QToolButton *linkButton() const { return m_link; }
    QToolButton *checkButton() const { return m_check; }
    QToolButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QToolButton *addButton(const char *name, const char *icon);
    void adopt(QLineEdit *field);
    void commit();
    void placeError();
    void openDatePicker();
    // Drops the edit, then calls the opener of that kind under the edited cell after the next frame.
    void handOver(ColumnType kind);

    SheetGridState *m_state;
    QHBoxLayout *m_layout;
    QPointer<QLineEdit> m_field;
    QToolButton *m_calendar;
    QToolButton *m_picture;
    QToolButton *m_document;
    QToolButton *m_link;
    QToolButton *m_check;
    QToolButton *m_close;
    QLabel *m_error;
};

} // namespace tabulon
