/*
 * Offers two buttons along the bottom edge of a window and turns the one clicked into a picture
 * file. Both clicks start the same coroutine, choose, with a source name; it hides the sheet,
 * awaits the form field's selector, stores the result and closes the dialog. The opener reads
 * file() once the dialog has finished.
 */
#include "widgets/files/image_source_sheet.h"

#include "widgets/camera/camera_icons.h"
#include "widgets/files/custom_image_form_field.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace tabulon {

namespace {

constexpr int kIconSizeOfImageSourceSheet = 24;

QPushButton *entry(const QString &name, const QString &text, const char *icon, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(ImageSourceSheet::kEntryHeight);
    button->setIcon(lineIcon(icon, QColor::fromRgba(material::grey900), kIconSizeOfImageSourceSheet));
    button->setIconSize(QSize(kIconSizeOfImageSourceSheet, kIconSizeOfImageSourceSheet));
    setLook(button, Look::SheetEntry);
    return button;
}

} // namespace

ImageSourceSheet::ImageSourceSheet(QWidget *context)
    : QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_context(context)
{
    setObjectName(QStringLiteral("imageSourceSheet"));
    setLook(this, Look::Paper);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    m_gallery = entry(QStringLiteral("sheetGallery"), tr2(QStringLiteral("Gallery"), QStringLiteral("Galerie")),
                      line_icons::picture, this);
    layout->addWidget(m_gallery);
    m_camera = entry(QStringLiteral("sheetCamera"), tr2(QStringLiteral("Camera"), QStringLiteral("Appareil photo")),
                     camera_icons::camera, this);
    layout->addWidget(m_camera);
    connect(m_gallery, &QPushButton::clicked, this, [this] { spawn(choose(QStringLiteral("gallery"))); });
    connect(m_camera, &QPushButton::clicked, this, [this] { spawn(choose(QStringLiteral("camera"))); });
}

void ImageSourceSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Across the window's whole width, at its bottom.
    if (QWidget *window = parentWidget()) {
        // For a window whose top is at 100 and whose height is 600, bottom() is 699, hence the +
        // 1: a sheet 128 high (two entries of 56 and margins of 8) moves to 700 - 128 = 572. The
        // width is fixed before adjustSize, so that the height is computed for it.
        const QRect frame = window->geometry();
        setFixedWidth(frame.width());
        adjustSize();
        move(frame.left(), frame.bottom() + 1 - height());
    }
}

QCoro::Task<> ImageSourceSheet::choose(QString source)
{
    // The sheet can be destroyed while the source is awaited, so members are touched afterwards
    // only if this pointer still holds.
    const QPointer<ImageSourceSheet> self(this);
    // The source's own page or dialog takes the window meanwhile.
    hide();
    std::optional<QString> file;
    try {
        file = co_await CustomImageFormField::imageSelector(m_context, source);
    } catch (...) {
        // The sheet is hidden by now, so a failure must also finish the dialog; the error then
        // goes on to whoever started the coroutine.
        if (self)
            reject();
        throw;
    }
    if (!self)
        co_return;
    // Stored before accept(), whose signals may lead a listener straight to file(). A source that
    // gave no picture also ends in accept(), with file() empty.
    m_file = std::move(file);
    accept();
}

} // namespace tabulon
