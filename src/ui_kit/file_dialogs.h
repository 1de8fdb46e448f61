#pragma once

// Asking the user for a file to save or to open. Screens reach the platform's dialogs only through
// this interface, so that tests answer them (tests/support/fake_file_dialogs.h). Screens library.
//
//     const auto path = co_await FileDialogs::instance()->saveFile(this, title, "Tasks.zip", "zip");
//     const auto file = co_await FileDialogs::instance()->openFile(this, "zip");
//     if (file && file->bytes) ...
//     const auto picked = co_await FileDialogs::instance()->pickFile(this, PickFilter::pictures);
//
// A chosen file is read off the window's thread, and only when the service would take it: a file
// over the service's limit is refused with a notice that names the limit.

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace tabulon {

// A file the user picked to open.
struct OpenedFile {
    // The file's name, without its folder.
    QString name;
    // Its bytes; nullopt when it could not be read.
    std::optional<QByteArray> bytes;
};

// What a picking dialog offers.
enum class PickFilter { pictures, anyFile };

// A file the user picked, not read yet: its size as the system reported it when picked.
struct PickedFile {
    // The file's name, without its folder.
    QString name;
    QString path;
    qint64 size = 0;

    bool operator==(const PickedFile &) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // A file read whole, off the window's thread.
    struct ChosenFile {
        // None when it could not be read, or was too large.
        std::optional<QByteArray> bytes;
        // It held more than the limit it was read with.
        bool tooLarge = false;
    };

    // Asks where to save a file, proposing `proposedName`, showing files with `extension` (without
    // its dot). The chosen path, with the extension added when the user left it out; nullopt when
    // the user cancelled. `parent` is read before the first suspension only.
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget *parent, QString title, QString proposedName,
                                                         QString extension) = 0;
    // Asks for one existing file with `extension` of at most `maxBytes`; its name and bytes, or
    // nullopt when the user cancelled or the file was larger (after a notice naming the limit).
    // Never fails: an unreadable file gives no bytes.
    virtual QCoro::Task<std::optional<OpenedFile>> openFile(QWidget *parent, QString extension, qint64 maxBytes) = 0;
    // Asks for one existing file among those of `filter`, without reading it; nullopt when the
    // user cancelled. The caller weighs its size and reads it (readChosenFile). Never fails.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *parent, PickFilter filter) = 0;
    // The same with the limit the service sets for such a file: an archive ("zip") or a media file.
    QCoro::Task<std::optional<OpenedFile>> openFile(QWidget *parent, QString extension);
    static qint64 serviceLimitFor(const QString &extension);

    // The process-wide dialogs: the platform's (QtFileDialogs) until others are installed. Shared,
    // so that a caller awaiting one keeps it alive.
    static std::shared_ptr<FileDialogs> instance();
    // Installs dialogs (tests); nullptr returns to the platform's.
    static void install(std::shared_ptr<FileDialogs> dialogs);

    // The bytes of the file at `path`; nullopt when it cannot be read.
    static std::optional<QByteArray> readFile(const QString &path);
    // The bytes of the file at `path`, read on a worker thread unless it holds more than
    // `maxBytes` (its size is looked at first, and no more than that is ever read).
    static QCoro::Task<ChosenFile> readChosenFile(QString path, qint64 maxBytes);
    // Writes the bytes to `path`, replacing the file whole or leaving it as it was. Fails with
    // std::runtime_error naming the path and the reason.
    static void writeFile(const QString &path, const QByteArray &bytes);
    // The same on a worker thread.
    static QCoro::Task<> writeChosenFile(QString path, QByteArray bytes);

    // The text made fit for a file name on any system: each UTF-16 unit other than an ASCII letter
    // or digit, "_", "-" or white space becomes "_" (a character outside the basic plane gives two).
    static QString portableName(QString text);
};

// QFileDialog, opened with open() and awaited.
class QtFileDialogs : public FileDialogs {
public:
    using FileDialogs::openFile;
    QCoro::Task<std::optional<QString>> saveFile(QWidget *parent, QString title, QString proposedName,
                                                 QString extension) override;
    QCoro::Task<std::optional<OpenedFile>> openFile(QWidget *parent, QString extension, qint64 maxBytes) override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *parent, PickFilter filter) override;
};

} // namespace tabulon
