/*
 * Opens a document value: loadPage gets the bytes, detects their type and chooses a text dialog, a
 * picture dialog or the system's application. Picture decoding and temporary file writing run on a
 * worker, and the coroutine resumes afterwards to show the result. The page may close during any
 * wait, so it is held through a guarded pointer and tested again before use. Most failures end in
 * a short message on the page.
 */
#include "widgets/files/custom_file_viewer_state.h"

#include "widgets/files/mime_detector.h"
#include "widgets/files/picture_viewer_dialog.h"
#include "widgets/files/text_viewer_dialog.h"
#include "l10n/app_localizations.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "utils/logger.h"
#include "utils/private_temp_folder.h"
#include "ui_kit/snack_bar.h"
#include "utils/startup_cleanups.h"
#include "ui_kit/system_opener.h"
#include "utils/worker.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <stdexcept>
#include <utility>

namespace tabulon {

namespace {

// Does nothing once the page is gone, so callers may report a failure after any wait without their
// own check.
void showFailure(const QPointer<QWidget> &page, const QString &text)
{
    if (page)
        SnackBar::show(page, text, SnackBar::Kind::failure, CustomFileViewerState::kMessageDuration);
}

QCoro::Task<> showPicture(QPointer<QWidget> page, QByteArray bytes)
{
    // A large photograph takes a while to decode.
    auto decode = [bytes] { return QImage::fromData(bytes); };
    // Decodes to a QImage, which may be used outside the GUI thread, unlike a QPixmap.
    const QImage picture = co_await onWorker(std::move(decode));
    if (!page)
        co_return;
    // A null image means that Qt could not decode the bytes: either no reader handles the format
    // or the data is damaged.
    if (picture.isNull()) {
        showFailure(page, tr2(QStringLiteral("This document is not supported"),
                              QStringLiteral("Ce document n'est pas pris en charge")));
        co_return;
    }
    co_await showDialogThenDelete(new PictureViewerDialog(picture, page->window()));
}

// What a type hands to the system's application: its kind, extension and failure message.
struct SystemOpening {
    QString kind;
    QString extension;
    QString failure;
};

// Returns nothing for types that the system's application is not asked to open, which loadPage
// takes as unsupported unless it shows them itself. Video and audio keep the detected extension
// and fall back to mp4 or mp3 when it is empty; PDF ignores it.
std::optional<SystemOpening> systemOpeningOf(const QString &type, const QString &extension)
{
    if (type == QLatin1String("application/pdf"))
        return SystemOpening{QStringLiteral("pdf"), QStringLiteral("pdf"),
                             tr2(QStringLiteral("Error opening PDF"), QStringLiteral("Erreur lors de l'ouverture du PDF"))};
    if (type.startsWith(QLatin1String("video/")))
        return SystemOpening{QStringLiteral("video"), extension.isEmpty() ? QStringLiteral("mp4") : extension,
                             tr2(QStringLiteral("Error opening video"),
                                 QStringLiteral("Erreur lors de l'ouverture de la vidéo"))};
    if (type.startsWith(QLatin1String("audio/")))
        return SystemOpening{QStringLiteral("audio"), extension.isEmpty() ? QStringLiteral("mp3") : extension,
                             tr2(QStringLiteral("Error opening audio"),
                                 QStringLiteral("Erreur lors de l'ouverture de l'audio"))};
    return std::nullopt;
}

} // namespace

QCoro::Task<> CustomFileViewerState::loadPage(QWidget *context, CustomFileState value, std::shared_ptr<FrontStore> store)
{
    // The guard is made before the first wait, because the raw pointer may dangle after it.
    const QPointer<QWidget> page(context);
    Logger::debug(QStringLiteral("prepare file viewer initialContent ")
                  + (value.bytes ? QStringLiteral("true") : QStringLiteral("false")));
    co_await delay(kPrepareDelay);
    std::optional<QByteArray> bytes = value.bytes;
    // Bytes already in the value win and the store is not asked. Otherwise the second loadFile
    // call, with its default argument, runs only when the first found nothing. Without bytes and
    // without a store, the failure message below follows.
    if (!bytes && store) {
        bytes = co_await store->loadFile(value.reference, false);
        if (!bytes)
            bytes = co_await store->loadFile(value.reference);
    }
    if (!bytes) {
        showFailure(page, tr2(QStringLiteral("The document can not be loaded"),
                              QStringLiteral("Le document ne peut pas être chargé")));
        co_return;
    }
    // The type comes from the content, so a reference or file name with a misleading ending has no
    // influence here.
    const std::optional<QString> type = MimeDetector::typeOf(*bytes);
    if (!type) {
        showFailure(page, tr2(QStringLiteral("Can not get mime type of document"),
                              QStringLiteral("Impossible d'obtenir le type MIME du document")));
        co_return;
    }
    const QString extension = MimeDetector::extensionOf(*type);
    Logger::debug(QStringLiteral("file viewer info mimeType ") + *type + QStringLiteral(" extension ") + extension);
    // Past this point a dialog needs the page's window as parent. Leaving here also keeps an
    // outside application from starting after the user has closed the page.
    if (!page)
        co_return;
    // Arguments are named before each co_await (g++ 12 may destroy temporaries there twice).
    const std::optional<SystemOpening> opening = systemOpeningOf(*type, extension);
    const QByteArray content = *bytes;
    // An exact match, unlike the prefix tests: a type such as "text/html" would not enter this
    // branch and would end as unsupported.
    if (*type == QLatin1String("text")) {
        QDialog *dialog = new TextViewerDialog(content, page->window());
        co_await showDialogThenDelete(dialog);
    } else if (type->startsWith(QLatin1String("image/"))) {
        co_await showPicture(page, content);
    } else if (opening) {
        const bool opened = co_await openWithSystemApp(content, opening->kind, opening->extension);
        if (!opened)
            showFailure(page, opening->failure);
    } else {
        showFailure(page, tr2(QStringLiteral("This document is not supported"),
                              QStringLiteral("Ce document n'est pas pris en charge")));
    }
}

// Writes the bytes to a new temporary file on a worker, then asks the system to open it. The
// result tells only whether an opener accepted the file; the reason for a failure goes to the log,
// and the caller shows the message.
QCoro::Task<bool> CustomFileViewerState::openWithSystemApp(QByteArray bytes, QString kind, QString extension)
{
    // The write's failure comes back as text.
    auto write = [bytes, kind, extension]() -> std::pair<QString, QString> {
        // The exception is caught on the worker and turned into the second string of the pair; an
        // empty second string stands for success.
        try {
            return {PrivateTempFolder::writeNewFile(kind, extension, bytes), QString()};
        } catch (const std::exception &error) {
            return {QString(), QString::fromStdString(error.what())};
        }
    };
    const std::pair<QString, QString> written = co_await onWorker(std::move(write));
    const QString &path = written.first;
    QString error = written.second;
    if (error.isEmpty()) {
        SystemOpener &opener = SystemOpener::instance();
        // The command is tried only when openUrl refuses. The file stays on disk after success,
        // since the other application may read it later.
        if (opener.openUrl(QUrl::fromLocalFile(path)) || opener.openWithCommand(path))
            co_return true;
        error = QStringLiteral("No application opened ") + path;
    }
    Logger::debug(QStringLiteral("Error opening file with system app: ") + error);
    co_return false;
}

QCoro::Task<> CustomFileViewerState::cleanupOldSystemAppTempFiles()
{
    // Named before the co_await: g++ 12 may destroy a lambda written inside one twice.
    auto sweep = [] { PrivateTempFolder::sweep(); };
    // The sweep runs on a worker, so file deletion does not block the interface.
    co_await onWorker(std::move(sweep));
}

void CustomFileViewerState::registerStartupCleanup()
{
    // Passes the function's address without calling it, so registering starts no sweep by itself.
    StartupCleanups::add(&CustomFileViewerState::cleanupOldSystemAppTempFiles);
}

} // namespace tabulon
