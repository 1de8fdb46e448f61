/*
 * Keeps a dialog open while a sheet is being created from the label typed in it. submit() checks
 * the label, locks the fields with setBusy() and starts create(), which awaits the caller's
 * function. Success stores the label and accepts the dialog; failure unlocks it and shows the
 * message. The dialog may close or be deleted during a wait, so the coroutines reach it through
 * guarded pointers and test them after each wait.
 */
#include "data_editor/create_empty_sheet_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// A turning arc, 16 units wide, drawn with a stroke of 2 in the text's colour.
class CreateEmptySheetProgressCircle : public QWidget {
public:
    // One turn a second, repeated without end. The values 0 and 360 draw the same arc, so the loop
    // shows no jump.
    explicit CreateEmptySheetProgressCircle(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        auto *turn = new QVariantAnimation(this);
        turn->setStartValue(0);
        turn->setEndValue(360);
        turn->setDuration(1000);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_angle = value.toInt();
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise; the minus sign makes
        // the arc turn clockwise. At 90 degrees it starts at -1440 and spans 4320, three quarters
        // of a circle. The rectangle is inset by 1, half the stroke, so the line is not cut at the
        // edge.
        painter.drawArc(QRectF(1, 1, 14, 14), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

} // namespace

CreateEmptySheetDialog::CreateEmptySheetDialog(OnCreate onCreate, QWidget *parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
{
    setObjectName(QStringLiteral("createEmptySheetDialog"));
    const QString title = tr2("New sheet", "Nouvelle feuille");
    setWindowTitle(title);
    setMinimumWidth(400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    QLabel *titleLabel = makeDialogTitle(title, this);
    layout->addWidget(titleLabel);

    auto *caption = new QLabel(tr2("Sheet label", "Libellé de la feuille"), this);
    layout->addWidget(caption);
    m_label = new QLineEdit(this);
    m_label->setObjectName(QStringLiteral("sheetLabelField"));
    caption->setBuddy(m_label);
    layout->addWidget(m_label);
    m_labelError = new QLabel(this);
    m_labelError->setObjectName(QStringLiteral("sheetLabelError"));
    setTextStyle(m_labelError, labelStyles::fieldError);
    m_labelError->hide();
    layout->addWidget(m_labelError);

    m_errorBox = new QFrame(this);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    setLook(m_errorBox, Look::ErrorBox);
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(m_errorBox);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(20, 20));
    errorRow->addWidget(icon, 0, Qt::AlignTop);
    m_errorLabel = new QLabel(m_errorBox);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    setTextStyle(m_errorLabel, labelStyles::errorBoxText);
    errorRow->addWidget(m_errorLabel, 1);
    m_errorBox->hide();
    layout->addWidget(m_errorBox);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr2("Cancel", "Annuler"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Left automatic, Cancel could become the dialog's default button and be pressed by Enter in
    // the label field.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_create = new QPushButton(tr2("Create", "Créer"), this);
    m_create->setObjectName(QStringLiteral("createButton"));
    // Enter reaches submit through the field alone, never twice through a default button.
    m_create->setAutoDefault(false);
    // Fixes the width while the text is there: setBusy() empties it, and the button would shrink
    // around the circle.
    m_create->setMinimumWidth(m_create->sizeHint().width());
    connect(m_create, &QPushButton::clicked, this, &CreateEmptySheetDialog::submit);
    // A layout on the button itself centres the circle where the text stands otherwise.
    auto *createRow = new QHBoxLayout(m_create);
    createRow->setContentsMargins(0, 0, 0, 0);
    m_progress = new CreateEmptySheetProgressCircle(m_create);
    m_progress->setObjectName(QStringLiteral("createProgress"));
    createRow->addWidget(m_progress, 0, Qt::AlignCenter);
    m_progress->hide();
    buttons->addWidget(m_create);
    layout->addLayout(buttons);

    connect(m_label, &QLineEdit::returnPressed, this, &CreateEmptySheetDialog::submit);
    m_label->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<QString>> CreateEmptySheetDialog::ask(QWidget *parent, OnCreate onCreate)
{
    // Guarded because the parent may delete the dialog during the wait; the answer is then none.
    QPointer<CreateEmptySheetDialog> dialog = new CreateEmptySheetDialog(std::move(onCreate), parent);
    co_await showDialog(dialog);
    if (!dialog)
        co_return std::nullopt;
    // Copied before the deletion is scheduled. A cancelled dialog never set it, so it is none.
    std::optional<QString> created = dialog->createdLabel();
    dialog->deleteLater();
    co_return created;
}

void CreateEmptySheetDialog::submit()
{
    if (m_busy)
        return;
    // "  Sales " becomes "Sales"; a text of blanks alone is refused as empty.
    const QString label = m_label->text().trimmed();
    if (label.isEmpty()) {
        m_labelError->setText(tr2("The sheet label must be set", "Le libellé de la feuille doit être défini"));
        m_labelError->show();
        // Refused from "Create", the keys typed next belong to the label.
        m_label->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_labelError->hide();
    // Locked before create() starts: should the creation end at once, locking afterwards would
    // undo its unlocking and leave the dialog stuck.
    setBusy(true);
    setErrorText(std::nullopt);
    spawn(create(this, m_onCreate, label));
}

// Takes what it needs as parameters, which live in the coroutine's frame, and no `this`, so it can
// resume after the dialog has been deleted.
QCoro::Task<> CreateEmptySheetDialog::create(QPointer<CreateEmptySheetDialog> dialog, OnCreate onCreate, QString label)
{
    // `onCreate` is this frame's copy: the creation runs to its end even when the dialog goes.
    std::optional<QString> failure;
    try {
        co_await onCreate(label);
    } catch (...) {
        failure = UserError::getAndLogErrorMsg(std::current_exception());
    }
    // The creation went on after the dialog was dismissed: there is nobody left to show the result
    // to, and a closed dialog must not be accepted.
    if (!dialog || !dialog->isVisible())
        co_return;
    if (failure) {
        // Unlocking also gives the focus back to the label, whose text is still there for another
        // try.
        dialog->setBusy(false);
        dialog->setErrorText(failure);
        co_return;
    }
    dialog->m_created = label;
    dialog->accept();
}

// A disabled field loses the keyboard focus, so it is given back on unlocking. While busy, the
// empty button text makes room for the turning circle.
void CreateEmptySheetDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_label->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_create->setEnabled(!busy);
    m_create->setText(busy ? QString() : tr2("Create", "Créer"));
    m_progress->setVisible(busy);
    if (!busy)
        m_label->setFocus(Qt::OtherFocusReason);
}

// No text hides the box. The size is adjusted in both cases, as the box appears or goes away.
void CreateEmptySheetDialog::setErrorText(std::optional<QString> text)
{
    m_errorText = std::move(text);
    m_errorLabel->setText(m_errorText.value_or(QString()));
    m_errorBox->setVisible(m_errorText.has_value());
    adjustSize();
}

} // namespace tabulon
