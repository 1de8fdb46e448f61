#pragma once

// The form field of a document column (FileFormField): the file viewer's link "View document"
// when the field holds a file, or, without one, "Drop File here" on an active drop zone (always
// 200 by 130). Any kind of file may be picked or dropped, up to the media limit (33554432 bytes);
// a larger one shows the size dialog and changes nothing. The field never reads the stored file:
// the viewer does when the user opens it. Screens library.

#include "widgets/files/file_form_field.h"

class QLabel;

namespace tabulon {

class CustomFileViewer;

class CustomFileFormField : public FileFormField {
    Q_OBJECT
public:
    // The arguments as CustomImageFormField takes them, in the document field's order.
    CustomFileFormField(SaveCallback onSaved, std::shared_ptr<FrontStore> store, CustomFileState initial,
                        QString label, QWidget *context, std::optional<QString> key = std::nullopt,
                        FileFieldOptions options = {}, QWidget *parent = nullptr);

    QCoro::Task<> pick() override;

    CustomFileViewer *viewer() const { return m_viewer; }
    QLabel *dropText() const { return m_dropText; }

protected:
    QWidget *makeContent() override;
    void showValue() override;
    int zoneHeight() const override;
    QString selectText() const override;
    const char *pickIcon() const override;

private:
    CustomFileViewer *m_viewer = nullptr;
    QLabel *m_dropText = nullptr;
};

} // namespace tabulon
