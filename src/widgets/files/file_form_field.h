#pragma once

// What the picture field (CustomImageFormField) and the document field (CustomFileFormField) share:
// the value, its events, the two frames and the form's hooks. Screens library.
//
// The value (a CustomFileState) changes only by the field's events: a clear, a pick or a drop by
// the user (changed, no reference: no bytes, or the file's bytes), or, for pictures, the thumbnail
// or placeholder that the field loaded (not changed). Each event replaces the value and emits
// changed(); the user's events also call the save callback at once with autoSubmit, and validate
// unless validation waits for the form. A file larger than the media limit is refused with the
// size dialog, the value left as it was.
//
// Frames: with hideDecoration (the grid's cell dialog), the drop zone above a row of text buttons
// ("Select …", and "Clear" when the field has a value) and the validation message; without it
// (the record form), a labelled input area whose right end holds the pick and clear icons when
// showIcons is set, the drop zone inside it while it is active (hideDecoration or showIcons).

#include "store/custom_file_state.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tabulon {

enum class PickFilter;
class FrontStore;
class ImageDropZone;
struct DroppedFile;

// When the field validates on its own.
enum class AutovalidateMode {
    // Only when the form validates it.
    disabled,
    // At every change of its value.
    always,
    // After each change by the user.
    onUserInteraction,
};

// The named arguments of both fields.
struct FileFieldOptions {
    // Each change by the user calls the save callback at once.
    bool autoSubmit = false;
    AutovalidateMode autovalidateMode = AutovalidateMode::disabled;
    // The grid's frame: no label, text buttons under the drop zone.
    bool hideDecoration = false;
    // The pick and clear icons (a record form in edit mode).
    bool showIcons = true;
    // The message for a value that is not valid; none when it is.
    std::function<std::optional<QString>(const CustomFileState &value)> validator;
};

class FileFormField : public QWidget {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const CustomFileState &value)>;

    static constexpr int kZoneWidth = 200;
    static constexpr int kZoneHeight = 130;
    static constexpr int kButtonsGap = 8;
    static constexpr int kIconsGroupWidth = 100;
    static constexpr int kErrorTextSize = 12;
    static constexpr int kSizeDialogMargin = 20;

    ~FileFormField() override;

    const CustomFileState &value() const { return m_value; }
    // Bytes, or a reference that is not empty.
    bool hasValue() const;
    const std::optional<QString> &key() const { return m_key; }
    const QString &label() const { return m_label; }
    const FileFieldOptions &options() const { return m_options; }
    // The drop zone takes files (hideDecoration or showIcons).
    bool dropZoneActive() const;
    // None while the drop zone is not active.
    ImageDropZone *dropZone() const { return m_zone; }

    // Runs the validator and shows its message; true when the value is valid.
    bool validate();
    // The message shown; none while valid or not validated.
    const std::optional<QString> &errorText() const { return m_errorText; }
    // Hands the value to the save callback (the form's saving).
    void save();

    // The user's events.
    void clear();
    // Asks for a file and makes it the value; nothing when cancelled. Completes once done.
    virtual QCoro::Task<> pick() = 0;
    // A file of a drop: its bytes become the value, or the size dialog shows.
    void acceptDropped(const DroppedFile &file);

    // Shows "File size is limited to 32 megabytes" over `context`, dismissible; does not wait.
    static void showSizeDialog(QWidget *context);

Q_SIGNALS:
    // The value was replaced (the enclosing form is told).
    void changed(const CustomFileState &value);

protected:
    FileFormField(QWidget *context, SaveCallback onSaved, std::shared_ptr<FrontStore> store, CustomFileState initial,
                  QString label, std::optional<QString> key, FileFieldOptions options, QWidget *parent);

    // Builds the frame; the subclass calls it once its content can be made.
    void build();
    // The content area: made once, then told of each new value.
    virtual QWidget *makeContent() = 0;
    virtual void showValue() = 0;
    // The drop zone's height for the value shown.
    virtual int zoneHeight() const = 0;
    virtual QString selectText() const = 0;
    virtual const char *pickIcon() const = 0;

    // The user's new value: replaced, told, submitted with autoSubmit, validated.
    void setUserValue(CustomFileState value);
    // A value the field found itself (a thumbnail): replaced and told only.
    void setLoadedValue(CustomFileState value);
    // The file dialog for one file of `filter`: its bytes become the user's value, unless the size
    // the dialog reports is over the media limit (the size dialog, nothing read).
    QCoro::Task<> pickWithDialog(PickFilter filter);
    // Makes the bytes of the file at `path` the user's value, unless larger than the media limit
    // (the size dialog) or unreadable (logged); reads off the window's thread.
    QCoro::Task<> takeFile(QString path);
    // The dialog or sheet's parent: the page given, else the field.
    QWidget *context() const;
    const std::shared_ptr<FrontStore> &store() const { return m_store; }
    // Takes the keyboard focus away (and with it an on-screen keyboard).
    static void dropFocus();

private:
    void refresh();
    void emitChange();

    QPointer<QWidget> m_context;
    SaveCallback m_onSaved;
    std::shared_ptr<FrontStore> m_store;
    CustomFileState m_value;
    QString m_label;
    std::optional<QString> m_key;
    FileFieldOptions m_options;
    std::optional<QString> m_errorText;

    QWidget *m_content = nullptr;
    ImageDropZone *m_zone = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_selectButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QToolButton *m_pickIcon = nullptr;
    QToolButton *m_clearIcon = nullptr;
};

} // namespace tabulon
