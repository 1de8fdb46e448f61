#pragma once

// Opening the file behind a picture or document value: text and pictures in a dialog over the
// page, PDF, video and audio handed to the system's application through a private temporary copy,
// and the start-up sweep of those copies. Screens library.
//
//     spawn(CustomFileViewerState::loadPage(this, CustomFileState{false, reference}, store));

#include "store/custom_file_state.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QWidget;

namespace tabulon {

class FrontStore;

class CustomFileViewerState {
public:
    CustomFileViewerState() = delete;

    // The wait before a value is opened.
    static constexpr std::chrono::milliseconds kPrepareDelay{100};
    // How long its messages show.
    static constexpr std::chrono::milliseconds kMessageDuration{3000};

    // Opens the value: its bytes, else the store's file for its reference (what the device holds
    // first, then the service); its type from the bytes (MimeDetector) decides: text or a picture
    // in a dialog over `context`'s window, a PDF, video or audio file in the system's application,
    // anything else a message. Each failure ends in a red snack bar ("The document can not be
    // loaded", "Can not get mime type of document", "Error opening PDF", "This document is not
    // supported", …). Completes once the file shows, was handed over or a message shows; shows
    // nothing when `context` is gone by then. Never fails.
    static QCoro::Task<> loadPage(QWidget *context, CustomFileState value, std::shared_ptr<FrontStore> store);

    // Writes the bytes to a new private file "<kind>_<milliseconds>.<extension>"
    // (PrivateTempFolder) and has the system open it: its URL opener, else its own command. True
    // when both steps succeeded; false (logged) otherwise. Never fails.
    static QCoro::Task<bool> openWithSystemApp(QByteArray bytes, QString kind, QString extension);

    // Deletes the private copies older than a day (PrivateTempFolder::sweep), off the window's
    // thread. Never fails.
    static QCoro::Task<> cleanupOldSystemAppTempFiles();
    // Adds the sweep to the clean-ups of every start (StartupCleanups).
    static void registerStartupCleanup();
};

} // namespace tabulon
