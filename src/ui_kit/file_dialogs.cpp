/*
 * Lets the user choose a file and moves the disk work that follows a choice to a worker thread.
 * Each QtFileDialogs request sets up a QFileDialog and awaits chosenFile(), which shows it, takes
 * the path and disposes of it; a cancelled dialog ends the request with nullopt. Opening then
 * reads the bytes within a limit, picking only looks up the size, and saving just gives back the
 * path, to be written in a separate step. One process-wide pointer holds the dialogs in use.
 */
#include "ui_kit/file_dialogs.h"

#include "l10n/app_localizations.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/dialogs.h"
#include "utils/local_file_exception.h"
#include "utils/service_limits.h"
#include "utils/worker.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace tabulon {

namespace {

// The one slot that instance() and install() share. As a function-local static it exists from the
// first call on, whatever the order in which other statics are set up.
std::shared_ptr<FileDialogs> &installed()
{
    static std::shared_ptr<FileDialogs> dialogs;
    return dialogs;
}

QString filterOf(const QString &extension)
{
    return extension.isEmpty() ? QString() : QStringLiteral("*.%1").arg(extension);
}

// Runs the dialog and gives its one selected file; nullopt when cancelled or destroyed.
QCoro::Task<std::optional<QString>> chosenFile(QPointer<QFileDialog> dialog)
{
    // The dialog may be destroyed during this wait, with its parent for instance; the QPointer is
    // then null, so it is tested again before each use below.
    const int result = co_await showDialog(dialog);
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    // Deleted later, not at once: this coroutine may have been resumed from within a signal that
    // the dialog is still emitting.
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

// The name filter of the pictures this build can show.
QString picturesFilter()
{
    // For the formats jpg and png the filter is the label followed by "(*.jpg *.png)"; QFileDialog
    // takes the patterns from between the parentheses, parted by spaces.
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return tr2(QStringLiteral("Pictures"), QStringLiteral("Images")) + QStringLiteral(" (")
        + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

std::shared_ptr<FileDialogs> FileDialogs::instance()
{
    // The slot is empty at the first call and again after install(nullptr); both times the
    // platform's dialogs are made here.
    if (!installed())
        installed() = std::make_shared<QtFileDialogs>();
    return installed();
}

void FileDialogs::install(std::shared_ptr<FileDialogs> dialogs)
{
    installed() = std::move(dialogs);
}

QCoro::Task<std::optional<OpenedFile>> FileDialogs::openFile(QWidget *parent, QString extension)
{
    // Worked out in its own statement because the next one moves `extension` away, and the order
    // in which call arguments are evaluated is not fixed.
    const qint64 limit = serviceLimitFor(extension);
    co_return co_await openFile(parent, std::move(extension), limit);
}

qint64 FileDialogs::serviceLimitFor(const QString &extension)
{
    // "ZIP" counts as "zip"; an empty or any other extension gets the media limit.
    return service_limits::megabytes(extension.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0
                                         ? service_limits::kUploadMaxMegabytes
                                         : service_limits::kMediaMaxMegabytes);
}

QCoro::Task<FileDialogs::ChosenFile> FileDialogs::readChosenFile(QString path, qint64 maxBytes)
{
    // Named before the co_await: g++ 12 may destroy a lambda written inside one twice.
    auto job = [path, maxBytes] {
        // Starts out as "could not be read" (no bytes, not too large), which the early returns
        // after a failed open or read hand back as it is.
        ChosenFile read;
        QFile file(path);
        if (file.size() > maxBytes) {
            read.tooLarge = true;
            return read;
        }
        if (!file.open(QIODevice::ReadOnly))
            return read;
        // One byte more than allowed tells a file that grew, or one whose size is not known
        // beforehand (a pipe), from one within the limit.
        QByteArray bytes = file.read(maxBytes + 1);
        if (file.error() != QFileDevice::NoError)
            return read;
        // With a limit of 10 bytes up to 11 are asked for: 11 received mean too large, 10 or fewer
        // are kept. An empty file gives an empty array, not nullopt.
        if (bytes.size() > maxBytes)
            read.tooLarge = true;
        else
            read.bytes = std::move(bytes);
        return read;
    };
    ChosenFile chosen = co_await onWorker(std::move(job));
    co_return chosen;
}

QCoro::Task<> FileDialogs::writeChosenFile(QString path, QByteArray bytes)
{
    // The lambda holds its own path and bytes, so the worker needs nothing from this coroutine's
    // frame.
    auto write = [path, bytes] { writeFile(path, bytes); };
    co_await onWorker(std::move(write));
}

std::optional<QByteArray> FileDialogs::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so only the error state tells a partial read
    // from a whole one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

void FileDialogs::writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Always throws, so nothing after a call to it runs. Leaving writeFile() without commit()
    // discards what was written and keeps the former file.
    const auto fail = [&path](const QString &reason) {
        throw LocalFileException(LocalFileException::Kind::save, QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + reason,
                                 LocalFileException::isDiskFullReason(reason));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    // Flushed here: commit() does not notice a buffered write that the disk refuses at closing,
    // and would put a truncated file in place of the former one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Taken before cancelWriting(), so that the message gives the reason of the failed write
        // whatever cancelling does to the error state.
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (!file.commit())
        fail(file.errorString());
}

// "Plan/v2.zip" becomes "Plan_v2_zip": the dot is replaced too, so an extension has to be added
// after this call. The length stays the same.
QString FileDialogs::portableName(QString text)
{
    for (QChar &unit : text) {
        const char16_t c = unit.unicode();
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                          || c == u'_' || c == u'-' || unit.isSpace();
        if (!kept)
            unit = QLatin1Char('_');
    }
    return text;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QWidget *parent, QString title, QString proposedName,
                                                            QString extension)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!extension.isEmpty()) {
        dialog->setNameFilter(filterOf(extension));
        dialog->setDefaultSuffix(extension);
    }
    dialog->selectFile(proposedName);
    co_return co_await chosenFile(dialog);
}

QCoro::Task<std::optional<OpenedFile>> QtFileDialogs::openFile(QWidget *parent, QString extension, qint64 maxBytes)
{
    // Watches the parent over the waits below: if it is gone by then, a file that is too large is
    // refused without a notice.
    const QPointer<QWidget> owner(parent);
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("openFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!extension.isEmpty())
        dialog->setNameFilter(filterOf(extension));
    const std::optional<QString> path = co_await chosenFile(dialog);
    if (!path)
        co_return std::nullopt;
    ChosenFile chosen = co_await readChosenFile(*path, maxBytes);
    if (chosen.tooLarge) {
        // Rounded up to whole megabytes: a limit of 2 megabytes gives 2, one byte more gives 3.
        const qint64 megabytes = (maxBytes + service_limits::megabytes(1) - 1) / service_limits::megabytes(1);
        if (owner)
            co_await showNotice(owner, tr2(QStringLiteral("File too large"), QStringLiteral("Fichier trop volumineux")),
                                service_limits::fileSizeLimitText(megabytes, AppLocalizations::of()));
        co_return std::nullopt;
    }
    co_return OpenedFile{QFileInfo(*path).fileName(), std::move(chosen.bytes)};
}

QCoro::Task<std::optional<PickedFile>> QtFileDialogs::pickFile(QWidget *parent, PickFilter filter)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("pickFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (filter == PickFilter::pictures) {
        dialog->setNameFilter(picturesFilter());
        dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    }
    const std::optional<QString> path = co_await chosenFile(dialog);
    if (!path)
        co_return std::nullopt;
    // The size is read off the window's thread too: the file may lie on a slow or remote disk.
    auto weigh = [path = *path] { return PickedFile{QFileInfo(path).fileName(), path, QFileInfo(path).size()}; };
    // QFileInfo gives a size of 0 for a file that has vanished meanwhile, so the pick still
    // succeeds and only reading it will tell.
    PickedFile picked = co_await onWorker(std::move(weigh));
    co_return picked;
}

} // namespace tabulon
