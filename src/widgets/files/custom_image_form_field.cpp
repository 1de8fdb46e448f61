/*
 * Builds the picture field's content and turns its ways of picking into calls on the base field.
 * The constructor runs build(), which calls back into makeContent() and the other overrides, so
 * the view exists before a value reaches it. From then on the value goes down to the thumbnail
 * view through showValue(), and what the view loads comes back through setLoadedValue(). Both
 * branches of pick() end in the base class, which checks the size and replaces the value. The
 * static methods use no field, only the context they are given.
 */
#include "widgets/files/custom_image_form_field.h"

#include "widgets/camera/camera_example_home.h"
#include "widgets/files/busy_indicator.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "widgets/files/image_picker.h"
#include "widgets/files/image_source_sheet.h"
#include "widgets/files/view_image_widget.h"
#include "l10n/app_localizations.h"
#include "store/async/media_format.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/file_dialogs.h"
#include "widgets/files/file_icons.h"
#include "ui_kit/line_icons.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

#ifndef TABULON_PICTURE_FILE_DIALOG
// A build can define this as 0 to make the choice sheet the default; the guard lets that
// definition win over this one.
#define TABULON_PICTURE_FILE_DIALOG 1
#endif

namespace tabulon {

namespace {

QString dropFileText()
{
    return tr2(QStringLiteral("Drop File here"), QStringLiteral("Déplacer un fichier ici"));
}

// The centred busy indicator that covers the gallery's picking.
QDialog *galleryBusyDialog(QWidget *context)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("galleryBusyDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new BusyIndicator(dialog, 36, 4), 0, Qt::AlignCenter);
    return dialog;
}

} // namespace

bool CustomImageFormField::pickWithFileDialogByDefault()
{
    return TABULON_PICTURE_FILE_DIALOG != 0;
}

CustomImageFormField::CustomImageFormField(QWidget *context, SaveCallback onSaved, std::shared_ptr<FrontStore> store,
                                           CustomFileState initial, QString label, std::optional<QString> key,
                                           FileFieldOptions options, bool pickWithFileDialog, QWidget *parent)
    : FileFormField(context, std::move(onSaved), std::move(store), std::move(initial), std::move(label),
                    std::move(key), std::move(options), parent)
    , m_pickWithFileDialog(pickWithFileDialog)
{
    setObjectName(QStringLiteral("customImageFormField"));
    // Must run here and not in the base constructor: it calls virtual methods that are pure there
    // and reach these overrides only once the base is complete.
    build();
}

QWidget *CustomImageFormField::makeContent()
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("imageFieldContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pictureBox = new QWidget(content);
    auto *box = new QVBoxLayout(m_pictureBox);
    box->setContentsMargins(kPictureMargin, kPictureMargin, kPictureMargin, kPictureMargin);
    // The view starts with the initial value; later ones reach it through showValue().
    m_view = new ViewImageWidget(store(), kPictureHeight, value(), false, m_pictureBox);
    m_view->setMinimumHeight(20);
    box->addWidget(m_view);
    layout->addWidget(m_pictureBox);
    m_dropText = new QLabel(content);
    m_dropText->setObjectName(QStringLiteral("imageFieldDropText"));
    m_dropText->setTextFormat(Qt::PlainText);
    m_dropText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_dropText);
    // setLoadedValue() refreshes the field, so showValue() hands the view the very value it has
    // just reported.
    connect(m_view, &ViewImageWidget::imageLoaded, this, [this](const CustomFileState &loaded) {
        setLoadedValue(loaded);
    });
    connect(m_view, &ViewImageWidget::tapped, this, &CustomImageFormField::openViewer);
    return content;
}

// A reference alone is enough, even with no bytes yet, so the view and the taller zone are there
// while the thumbnail loads. An empty reference counts as none.
bool CustomImageFormField::showsPicture() const
{
    return value().bytes.has_value() || (value().reference && !value().reference->isEmpty());
}

// After a clear the view gets no new value: it is hidden and keeps the last one it was given. The
// label takes its place, with an empty text when the drop zone is not active.
void CustomImageFormField::showValue()
{
    const bool picture = showsPicture();
    if (picture)
        m_view->setValue(value());
    m_pictureBox->setVisible(picture);
    m_dropText->setVisible(!picture);
    m_dropText->setText(dropZoneActive() ? dropFileText() : QString());
}

// A field that starts with a reference is 160 high; after a clear it has neither bytes nor
// reference, and the next refresh() brings it to 130.
int CustomImageFormField::zoneHeight() const
{
    return showsPicture() ? kZoneHeightWithPicture : kZoneHeight;
}

QString CustomImageFormField::selectText() const
{
    // The French of "Select another Image" keeps the wording the application has always shown.
    return hasValue() ? tr2(QStringLiteral("Select another Image"), QStringLiteral("Selectionner une autre image"))
                      : tr2(QStringLiteral("Select Image"), QStringLiteral("Sélectionner une image"));
}

const char *CustomImageFormField::pickIcon() const
{
    return file_icons::imageSearch;
}

// Does nothing until bytes are there, whether picked or loaded, so a tap on a reference still
// loading has no effect.
void CustomImageFormField::openViewer()
{
    if (!value().bytes)
        return;
    // A picture picked in this form opens from its bytes; a stored one by its reference, so that
    // the viewer shows the whole file rather than the thumbnail held here.
    const CustomFileState opened = value().changed ? CustomFileState{false, std::nullopt, value().bytes}
                                                   : CustomFileState{false, value().reference, std::nullopt};
    // Not awaited: the viewer works on its own copy of the value, so a clear or a new pick
    // meanwhile does not change what opens.
    spawn(CustomFileViewerState::loadPage(context(), opened, store()));
}

QCoro::Task<> CustomImageFormField::pick()
{
    // The field may be destroyed while the sheet is open, and takeFile() must not be called on it
    // then.
    const QPointer<CustomImageFormField> self(this);
    if (!m_pickWithFileDialog) {
        const std::optional<QString> file = co_await settingModalBottomSheet(context());
        if (self && file)
            co_await takeFile(*file);
        co_return;
    }
    co_await pickWithDialog(PickFilter::pictures);
}

QCoro::Task<std::optional<QString>> CustomImageFormField::settingModalBottomSheet(QWidget *context)
{
    dropFocus();
    auto *sheet = new ImageSourceSheet(context);
    // Null if the sheet was destroyed while it showed; the result is then none, as for a dismissed
    // sheet.
    const QPointer<ImageSourceSheet> shown(sheet);
    co_await showDialog(sheet, true);
    std::optional<QString> file;
    if (shown) {
        file = shown->file();
        shown->deleteLater();
    }
    co_return file;
}

QCoro::Task<std::optional<QString>> CustomImageFormField::imageSelector(QWidget *context, QString source)
{
    if (source == QLatin1String("gallery")) {
        QDialog *busy = galleryBusyDialog(context);
        const QPointer<QDialog> busyShown(busy);
        // Spawned rather than awaited, so that the picker runs while the dialog shows; done()
        // below ends it and leads to its deletion.
        spawn(showDialogThenDelete(busy, false));
        std::optional<QString> file;
        std::exception_ptr failure;
        // A failure is held back until the busy dialog is closed and only then thrown on,
        // otherwise the dialog would stay over the window.
        try {
            file = co_await ImagePicker::instance()->pickImage(context, kGalleryQuality);
        } catch (...) {
            failure = std::current_exception();
        }
        // Closed whatever became of the field: nothing else could close it.
        if (busyShown)
            busyShown->done(QDialog::Accepted);
        if (failure)
            std::rethrow_exception(failure);
        co_return file;
    }
    if (source == QLatin1String("camera")) {
        // Awaited before the page is made, so the cameras are known by the time it opens.
        co_await initCameras();
        Navigator *navigator = context ? Navigator::of(context) : nullptr;
        if (!navigator)
            co_return std::nullopt;
        auto *page = new CameraExampleHome();
        std::optional<QString> file = co_await navigator->pushFor<QString>(page);
        co_return file;
    }
    co_return std::nullopt;
}

} // namespace tabulon
