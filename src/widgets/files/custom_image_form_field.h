#pragma once

// The form field of a picture column (FileFormField): the row's picture as a thumbnail (120 high,
// 10 around it), a busy indicator while the thumbnail loads, the placeholder picture when none can
// be had, or, without a picture, "Drop File here" on an active drop zone (130 high, 160 while a
// picture or the busy indicator shows). A tap on the picture opens it in the file viewer: from its
// bytes when picked in this form, else by its reference (the full file, not the thumbnail).
//
// Picking: with the file dialog (the desktop's way, the build's default), else through the choice
// sheet (the gallery or the camera page). Pictures over the media limit are refused like
// documents: the service takes no larger media file. Screens library.

#include "widgets/files/file_form_field.h"

class QLabel;

namespace tabulon {

class ViewImageWidget;

class CustomImageFormField : public FileFormField {
    Q_OBJECT
public:
    // The build's way of picking (TABULON_PICTURE_FILE_DIALOG): the file dialog (true) or the
    // choice sheet.
    static bool pickWithFileDialogByDefault();
    static constexpr int kPictureHeight = 120;
    static constexpr int kPictureMargin = 10;
    static constexpr int kZoneHeightWithPicture = 160;
    // The gallery's JPEG quality, of 100.
    static constexpr int kGalleryQuality = 90;

    // `context`: the page (dialogs, sheets, snack bars); `onSaved`: the save callback; `store`: the
    // thumbnail's and the viewer's; `initial`: the starting value, taken once; `label`; `key`: the
    // owner's name for the field. `pickWithFileDialog` chooses the way of picking.
    CustomImageFormField(QWidget *context, SaveCallback onSaved, std::shared_ptr<FrontStore> store,
                         CustomFileState initial, QString label, std::optional<QString> key = std::nullopt,
                         FileFieldOptions options = {}, bool pickWithFileDialog = pickWithFileDialogByDefault(),
                         QWidget *parent = nullptr);

    QCoro::Task<> pick() override;

    // The choice sheet over `context`'s window: the picture file that an entry gave, or none when
    // dismissed. Takes the keyboard focus away first.
    static QCoro::Task<std::optional<QString>> settingModalBottomSheet(QWidget *context);
    // One picture from "gallery" (the image picker, behind a busy dialog that cannot be dismissed;
    // its failure passes on) or "camera" (the cameras listed, then the camera page over the window:
    // the picture it took); none for any other source, a cancelled picker or a camera page left.
    static QCoro::Task<std::optional<QString>> imageSelector(QWidget *context, QString source);

    // The picture view; hidden while the field shows no picture nor busy indicator.
    ViewImageWidget *pictureView() const { return m_view; }
    QLabel *dropText() const { return m_dropText; }

protected:
    QWidget *makeContent() override;
    void showValue() override;
    int zoneHeight() const override;
    QString selectText() const override;
    const char *pickIcon() const override;

private:
    // A picture or a busy indicator shows.
    bool showsPicture() const;
    void openViewer();

    bool m_pickWithFileDialog;
    QWidget *m_pictureBox = nullptr;
    ViewImageWidget *m_view = nullptr;
    QLabel *m_dropText = nullptr;
};

} // namespace tabulon
