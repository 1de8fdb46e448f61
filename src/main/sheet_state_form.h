#pragma once

// How a spreadsheet's background synchronisation stands ("sheetStateForm"): whether the engine
// runs, waits for a sign-in, is offline or is held by an error (with "Retry" and "Skip this item"
// then); the row changes waiting to be sent and the sync loop's next and last passes; the media
// files cached, the media loop's passes and the files that failed, which the user may ignore. Its
// figures are read when it opens and every second while it shows, except during a retry. Screens
// library.
//
// Object names for tests: "stateProgress" (loading or retrying), "syncHeading", "syncStateLine";
// the held block "heldBlock" with "heldMessage", "heldRecordIntro", "heldRecordTable",
// "skipButton", "retryButton"; "dataBlock" with "pendingUpdatesLine", "nextSyncLine",
// "lastSyncLine"; "mediaBlock" with "downloadedLine", "nextMediaSyncLine", "lastMediaSyncLine",
// the groups "errorFilesGroup" and "ignoredFilesGroup" (headers "errorFilesHeader",
// "ignoredFilesHeader"), whose entries hold "addToIgnoredButton" / "removeFromIgnoredButton" with
// the file's name in the property "fileName".

#include "store/back/store_records.h"
#include "utils/async.h"
#include "utils/date_time.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace tabulon {

class FoldedFilesGroup;
class FrontStore;

class SheetStateForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 760;
    static constexpr std::chrono::seconds kRefreshPeriod{1};

    // What "now" is when the seconds since a pass are counted; DateTime::nowLocal unless a test
    // sets another (an empty function restores it).
    using Clock = std::function<DateTime()>;
    static void setClockForTesting(Clock clock);

    // Starts reading the figures of `store`, which needs its data store and media store (without
    // them the form shows its progress indicator only).
    explicit SheetStateForm(std::shared_ptr<FrontStore> store, QWidget *parent = nullptr);
    // Stops the refresh.
    ~SheetStateForm() override;

    bool isLoaded() const { return m_loaded; }
    bool isRetrying() const { return m_retrying; }
    // How many times both figures were read (tests: none during a retry, none once closed).
    int figureReads() const { return m_figureReads; }
    // How many of those reads have answered and been taken.
    int figureAnswers() const { return m_figureAnswers; }

    // The total size of cached files as shown: "( " value unit " )" with the unit of the largest
    // power of 1024 not above the total ("B", "KB", … "YB") and the value rounded, halves away from
    // zero; an empty text below 1 byte.
    static QString sizeText(qint64 bytes);

private:
    static QCoro::Task<> load(QPointer<SheetStateForm> self);
    // Reads both figures; false when the form went away or `timer` stopped meanwhile.
    static QCoro::Task<bool> readFigures(QPointer<SheetStateForm> self, std::optional<StopFlag> timer);
    void startTimer();
    static QCoro::Task<> runTimer(QPointer<SheetStateForm> self, StopFlag timer);
    static QCoro::Task<> retry(QPointer<SheetStateForm> self, bool skip);
    static QCoro::Task<> confirmSkip(QPointer<SheetStateForm> self);

    // Draws the state.
    void rebuild();
    void buildContent();
    void drawHeldBlock();
    void drawDataBlock();
    void drawMediaBlock();
    // The pass lines of a loop ("Synchronization in process ...", "Next synchronization in …",
    // "Last synchronization : …"), shown only while online.
    void drawPassLines(QLabel *next, QLabel *last, bool running, int secondsToNext, const std::optional<DateTime> &lastRound);
    static QCoro::Task<> setIgnored(QPointer<SheetStateForm> self, QString fileName, bool ignored);

    std::shared_ptr<FrontStore> m_store;
    bool m_retrying = false;
    bool m_skip = false;
    bool m_loaded = false;
    std::optional<FilesStats> m_files;
    std::optional<DatasStats> m_datas;
    StopFlag m_timer;
    int m_figureReads = 0;
    int m_figureAnswers = 0;
    // Files' states changed on this page, and those of them not yet written: a read of the files
    // begun before one of them is written would redraw the state from before it.
    int m_fileChanges = 0;
    int m_fileWritesPending = 0;

    QStackedWidget *m_pages = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_stateLine = nullptr;
    QWidget *m_heldBlock = nullptr;
    QLabel *m_heldIntro = nullptr;
    QLabel *m_heldMessage = nullptr;
    QLabel *m_heldRecordIntro = nullptr;
    QTableWidget *m_heldTable = nullptr;
    QPushButton *m_skipButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QWidget *m_dataBlock = nullptr;
    QLabel *m_dataHeading = nullptr;
    QLabel *m_pendingLine = nullptr;
    QLabel *m_nextSyncLine = nullptr;
    QLabel *m_lastSyncLine = nullptr;
    QWidget *m_mediaBlock = nullptr;
    QLabel *m_filesHeading = nullptr;
    QLabel *m_downloadedLine = nullptr;
    QLabel *m_nextMediaLine = nullptr;
    QLabel *m_lastMediaLine = nullptr;
    FoldedFilesGroup *m_errorGroup = nullptr;
    FoldedFilesGroup *m_ignoredGroup = nullptr;
};

} // namespace tabulon
