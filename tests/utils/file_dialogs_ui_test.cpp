/*
 * Drives the file dialogs as a user would: a task is started, its QFileDialog is found among the
 * window's children and accepted or rejected, and only then is the task run to its end. Other
 * tests cover the static readers, which limit the size and must not block the event loop, and the
 * scoped double that stands in for the platform's dialogs. The files are made in temporary
 * directories, and a named pipe plays the slow disk.
 */
#include "ui_kit/file_dialogs.h"

#include "l10n/app_localizations.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_shell_hooks.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "utils/service_limits.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

using namespace tabulon;
using tabulon::test::runTask;
using tabulon::test::runUntil;

namespace {

// The platform's dialog shown over `window`, once it shows.
QFileDialog *shownDialog(QWidget &window)
{
    // Stays null when runUntil gives up, so callers check the result before using it. Visibility
    // is tested as well, because a dialog can be a child of the window without being on screen.
    QFileDialog *found = nullptr;
    runUntil([&] {
        for (auto *dialog : window.findChildren<QFileDialog *>())
            if (dialog->isVisible())
                found = dialog;
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(QtFileDialogsTest, OpenGivesTheNameAndBytesOfTheChosenFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The space after \x04 matters: a hex escape takes every hex digit that follows, so a "b"
    // directly behind it would become part of the number.
    file.write("PK\x03\x04 bytes");
    file.close();

    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    auto task = dialogs.openFile(&window, QStringLiteral("zip"));
    // The task is only held at this point; the dialog has to appear without runTask, which would
    // wait for an answer nobody has given yet.
    QFileDialog *dialog = shownDialog(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.zip")});
    dialog->selectFile(path);
    // QFileDialog declares accept() protected, while it is public in QDialog. The call through the
    // base is virtual and still runs QFileDialog's own handling of the chosen file.
    static_cast<QDialog *>(dialog)->accept();
    const auto opened = runTask(std::move(task));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, QStringLiteral("data.zip"));
    EXPECT_EQ(opened->bytes, std::optional<QByteArray>(QByteArray("PK\x03\x04 bytes")));
}

TEST(QtFileDialogsTest, PickGivesTheNamePathAndSizeWithoutReading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Gives the file its length without writing content; the same 12345 must come back as the
    // picked size.
    ASSERT_TRUE(file.resize(12345));
    file.close();

    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    for (const PickFilter filter : {PickFilter::pictures, PickFilter::anyFile}) {
        auto task = dialogs.pickFile(&window, filter);
        QFileDialog *dialog = shownDialog(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // Pictures: the formats this build shows; any file: no filter.
        const QString filters = dialog->nameFilters().join(QLatin1Char(' '));
        // Compares two truths, so the png pattern must be there for pictures and must be missing
        // for any file.
        EXPECT_EQ(filters.contains(QLatin1String("*.png")), filter == PickFilter::pictures) << filters.toStdString();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
        const std::optional<PickedFile> picked = runTask(std::move(task));
        EXPECT_EQ(picked, (PickedFile{QStringLiteral("photo.png"), path, 12345}));
    }

    // The same object is used again after two accepted picks, so a cancel must not give an earlier
    // file.
    auto cancelled = dialogs.pickFile(&window, PickFilter::anyFile);
    QFileDialog *dialog = shownDialog(window);
    ASSERT_NE(dialog, nullptr);
    static_cast<QDialog *>(dialog)->reject();
    EXPECT_EQ(runTask(std::move(cancelled)), std::nullopt);
}

TEST(QtFileDialogsTest, CancelledDialogsGiveNothing)
{
    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    auto open = dialogs.openFile(&window, QStringLiteral("csv"));
    ASSERT_NE(shownDialog(window), nullptr);
    // The dialog is still visible after the check above, so this second search finds the same one.
    shownDialog(window)->reject();
    EXPECT_EQ(runTask(std::move(open)), std::nullopt);

    auto save = dialogs.saveFile(&window, QStringLiteral("Export"), QStringLiteral("Tasks.zip"), QStringLiteral("zip"));
    ASSERT_NE(shownDialog(window), nullptr);
    shownDialog(window)->reject();
    EXPECT_EQ(runTask(std::move(save)), std::nullopt);
}

TEST(QtFileDialogsTest, SaveProposesTheNameAndAddsTheExtension)
{
    QTemporaryDir dir;
    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    auto save = dialogs.saveFile(&window, QStringLiteral("Export"), QStringLiteral("Tasks.zip"), QStringLiteral("zip"));
    QFileDialog *dialog = shownDialog(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export"));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("zip"));
    dialog->setDirectory(dir.path());
    // Stands for a user who replaces the proposed name with one that has no extension; on accept
    // the default suffix turns "Backup" into "Backup.zip".
    dialog->selectFile(dir.filePath(QStringLiteral("Backup")));
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(runTask(std::move(save)), std::optional<QString>(dir.filePath(QStringLiteral("Backup.zip"))));
}

TEST(FileDialogsTest, ReadFileGivesNothingForAnUnreadablePath)
{
    QTemporaryDir dir;
    EXPECT_EQ(FileDialogs::readFile(dir.filePath(QStringLiteral("missing.csv"))), std::nullopt);
    // A directory exists but cannot be read as a file, so it must give nothing, just like the
    // missing path.
    EXPECT_EQ(FileDialogs::readFile(dir.path()), std::nullopt);
}

TEST(FileDialogsTest, InstalledDoubleAnswersInOrderAndThePlatformOnesComeBack)
{
    {
        // The double is in place for this block only; the check after the block relies on its
        // destructor having put the platform's dialogs back.
        test::ScopedFakeFileDialogs fake;
        fake->openAnswers.push_back(OpenedFile{QStringLiteral("a.csv"), std::nullopt});
        const auto first = runTask(FileDialogs::instance()->openFile(nullptr, QStringLiteral("csv")));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->name, QStringLiteral("a.csv"));
        EXPECT_FALSE(first->bytes.has_value());
        // The one queued answer is used up, so this call gets nothing, as if cancelled, yet it is
        // still counted among the calls.
        EXPECT_EQ(runTask(FileDialogs::instance()->openFile(nullptr, QStringLiteral("csv"))), std::nullopt);
        EXPECT_EQ(fake->openCalls.size(), 2u);
    }
    EXPECT_NE(dynamic_cast<QtFileDialogs *>(FileDialogs::instance().get()), nullptr);
}

TEST(QtFileDialogsTest, AFileOverTheServicesLimitIsRefusedWithAMessageNamingTheLimit)
{
    // An archive one byte over what the service takes (sparse: nothing is written).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // With the limit of 100 megabytes that the messages name, this is 104,857,601 bytes. The cast
    // comes before the multiplication, so the product is computed in 64 bits and a limit of 2048
    // or more would not overflow an int.
    ASSERT_TRUE(file.resize(qint64(service_limits::kUploadMaxMegabytes) * 1024 * 1024 + 1));
    file.close();

    struct Case {
        const char *language;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"en", QStringLiteral("File too large"), QStringLiteral("File size is limited to 100 megabytes")},
        {"fr", QStringLiteral("Fichier trop volumineux"), QStringLiteral("La taille des fichiers est limitée à 100 Mo")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        test::ScopedFakeShellHooks hooks;
        // The hooks get a plain pointer, so the localizations are held here for the rest of the
        // pass, while the notice is built and read.
        const std::unique_ptr<AppLocalizations> localizations = lookupAppLocalizations(QString::fromLatin1(c.language));
        hooks->activeLocalizations = localizations.get();
        QMainWindow window;
        window.show();
        QtFileDialogs dialogs;
        auto task = dialogs.openFile(&window, QStringLiteral("zip"));
        QFileDialog *dialog = shownDialog(window);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();

        QDialog *notice = nullptr;
        // The notice does not exist until the task has looked at the chosen file, so it is
        // searched for again at each turn. ASSERT_TRUE stops the test before a null notice is
        // used.
        ASSERT_TRUE(runUntil([&] {
            notice = window.findChild<QDialog *>(QStringLiteral("noticeDialog"));
            return notice && notice->isVisible();
        }));
        EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), c.title);
        EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogText"))->text(), c.text);
        test::saveScreenshot(notice, QStringLiteral("file-too-large-") + QString::fromLatin1(c.language));
        // OK is clicked before runTask, so that a task waiting for the notice to close can finish.
        // The refused file then gives the same result as a cancelled dialog.
        notice->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    }
}

TEST(FileDialogsTest, AChosenFileIsReadUpToItsLimitAndRefusedPastIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    file.close();
    struct Case {
        qint64 limit;
        bool read;
    };
    // The file has 10 bytes, so the limit is inclusive: 10 and 11 let it through, and 9 refuses it
    // without handing over a shortened text.
    for (const Case c : {Case{10, true}, Case{11, true}, Case{9, false}}) {
        const FileDialogs::ChosenFile chosen = runTask(FileDialogs::readChosenFile(path, c.limit));
        EXPECT_EQ(chosen.tooLarge, !c.read) << c.limit;
        EXPECT_EQ(chosen.bytes, c.read ? std::optional<QByteArray>("0123456789") : std::nullopt) << c.limit;
    }
    const FileDialogs::ChosenFile missing = runTask(FileDialogs::readChosenFile(dir.filePath("gone.png"), 10));
    // A file that cannot be read is not reported as too large; the flag is what tells the two
    // empty results apart.
    EXPECT_FALSE(missing.tooLarge);
    EXPECT_EQ(missing.bytes, std::nullopt);
}

TEST(FileDialogsTest, AChosenFileIsReadWhileTheWindowsEventLoopGoesOn)
{
    // A pipe gives its bytes only once something writes them: the read waits on it the way a
    // slow disk or network share makes it wait.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("slow.csv"));
    // Opening a pipe for reading blocks until a writer opens it, so the read cannot end before the
    // thread below acts. encodeName gives the path in the form the file system calls expect.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // Goes up about every 5 ms, but only while the event loop turns, which makes it a measure of
    // whether the read blocks the loop.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    std::promise<void> loopTurned;
    std::thread writer([&path, turned = loopTurned.get_future()] {
        // Writes once the event loop has turned while the read waits, and after a long while in
        // any case, so that a read that blocks the loop cannot hang the test.
        turned.wait_for(std::chrono::seconds(10));
        QFile pipe(path);
        if (pipe.open(QIODevice::WriteOnly))
            pipe.write("a,b\n");
    });
    // The outcome is watched from outside instead of calling runTask, because the test has to look
    // at the clock while the read is still under way.
    auto outcome = std::make_shared<TaskOutcome<FileDialogs::ChosenFile>>();
    runInto<FileDialogs::ChosenFile>(FileDialogs::readChosenFile(path, 1024), outcome);
    // Three ticks take about 15 ms. A read that finishes before them counts as 0 ticks, so the
    // check at the end fails instead of passing without a real wait.
    const int ticksWhileWaiting = [&] {
        runUntil([&] { return ticks >= 3 || outcome->finished; }, std::chrono::seconds(20));
        return outcome->finished ? 0 : ticks;
    }();
    // Releases the writer, and has to come before the wait for the outcome; otherwise the writer
    // would sit out its ten seconds first.
    loopTurned.set_value();
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }, std::chrono::seconds(30)));
    writer.join();
    EXPECT_GE(ticksWhileWaiting, 3);
    EXPECT_EQ(outcome->take().bytes, std::optional<QByteArray>("a,b\n"));
}
