#pragma once

// The picture field's choice sheet at the bottom of the window: "Gallery" and "Camera". An entry
// runs CustomImageFormField::imageSelector with its source (the sheet stands aside meanwhile) and
// closes the sheet with the picture file it gave; dismissing the sheet gives none. Screens library.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;

namespace tabulon {

class ImageSourceSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEntryHeight = 56;

    // Over the window of `context`, which the sources use for their own pages and dialogs.
    explicit ImageSourceSheet(QWidget *context);

    // The file the chosen entry gave; none until then.
    const std::optional<QString> &file() const { return m_file; }
    QPushButton *galleryEntry() const { return m_gallery; }
    QPushButton *cameraEntry() const { return m_camera; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> choose(QString source);

    QPointer<QWidget> m_context;
    QPushButton *m_gallery = nullptr;
    QPushButton *m_camera = nullptr;
    std::optional<QString> m_file;
};

} // namespace tabulon
