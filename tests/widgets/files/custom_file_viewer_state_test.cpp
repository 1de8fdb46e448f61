/*
 * Tests how the bytes of a stored file become something the user sees. The type is read from the
 * bytes; then text and pictures open in dialogs, PDF, audio and video are written to a private
 * temporary folder and handed to the system opener, and anything else ends in a red message. The
 * fixture freezes the folder's clock at kNow, which fixes both the names of written files and the
 * age limit of the sweep. A fake opener records what it is asked to open. The folder is a shared
 * path on disk, so it is removed before and after each fixture test.
 */
#include "widgets/files/custom_file_viewer_state.h"

#include "widgets/files/mime_detector.h"
#include "widgets/files/picture_viewer_dialog.h"
#include "widgets/files/text_viewer_dialog.h"
#include "support/fake_system_opener.h"
#include "support/run_task.h"
#include "support/sample_picture.h"
#include "support/screenshot.h"
#include "utils/logger.h"
#include "utils/private_temp_folder.h"
#include "ui_kit/snack_bar.h"
#include "utils/startup_cleanups.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tabulon;
using namespace tabulon::test;
using namespace std::chrono_literals;

namespace {

// Milliseconds since the epoch. A fixed time makes written names predictable, as in
// pdf_1760000000123.pdf, and lets the sweep tests set file ages to the millisecond.
constexpr qint64 kNow = 1'760'000'000'123;

// The array ends at the first zero byte, as a C string does, so samples that contain zeros are
// built with fromHex or an explicit length instead.
QByteArray ascii(const char *text)
{
    return QByteArray(text);
}

// A box header: four bytes of length, then `brand` (8 bytes), then some payload.
QByteArray box(const QByteArray &length, const char *brand)
{
    // Reads exactly 8 bytes of `brand`, hence the two trailing spaces in "ftypqt  ". The result
    // has 4 + 8 + 20 = 32 bytes, whatever the length field claims.
    return length + QByteArray(brand, 8) + QByteArray(20, '\0');
}

QByteArray zipArchive()
{
    // A local file header signature and a few bytes of an archive: enough for the type.
    return QByteArray::fromHex("504b0304140000000800") + QByteArray(40, 'z');
}

// `ascii` printable bytes followed by `high` bytes above 127.
QByteArray mixed(int asciiCount, int high)
{
    // With counts that add up to 100, `high` is also the percentage of high bytes: mixed(91, 9)
    // has 9 %.
    return QByteArray(asciiCount, 'a') + QByteArray(high, char(0xE9));
}

class FileViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // removeRecursively takes away a real folder; QFile::remove then deals with a plain file
        // or a link left at the same path.
        QDir(PrivateTempFolder::path()).removeRecursively();
        QFile::remove(PrivateTempFolder::path());
        PrivateTempFolder::setClockForTesting([] { return kNow; });
        Logger::resetForTesting();
        // The window owns the page, so the raw pointer holds until the window goes or a test
        // deletes the page itself.
        window.setCentralWidget(page = new QLabel(QStringLiteral("page")));
        window.resize(800, 600);
        window.show();
    }

    void TearDown() override
    {
        // The clock is set through a static function and would outlive the fixture, so the frozen
        // one is replaced here.
        PrivateTempFolder::setClockForTesting({});
        QDir(PrivateTempFolder::path()).removeRecursively();
        QFile::remove(PrivateTempFolder::path());
    }

    // Opens the bytes as the viewer does and waits until it handed them over or said why not.
    void open(const std::optional<QByteArray> &bytes)
    {
        // No reference is given, so the bytes are the sole source: nullopt is a state without
        // bytes, an empty array a file of length zero. Tests whose content opens a dialog spawn
        // the task instead and close the dialog themselves.
        runTask(CustomFileViewerState::loadPage(page, CustomFileState{false, std::nullopt, bytes}, nullptr));
    }

    QString message() const
    {
        // A missing bar and a hidden one both give the empty string, which tests read as no
        // message.
        SnackBar *bar = SnackBar::of(page);
        return bar && bar->isShowing() ? bar->text() : QString();
    }

    bool logged(const QString &start) const
    {
        // The text may stand anywhere in the line, so whatever the logger puts in front of it does
        // not matter.
        for (const QString &line : Logger::debugMessages())
            if (line.contains(start))
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the window and its widgets go before the fake
    // opener and the time factor.
    ScopedTimeFactor factor{0.05};
    ScopedFakeSystemOpener opener;
    QMainWindow window;
    QLabel *page = nullptr;
};

// The entry's permission bits, in octal.
QString mode(const QString &path)
{
    struct stat status {};
    // lstat looks at the entry itself and does not follow a link. A missing entry gives the empty
    // string, which matches no expected mode.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    // The mask drops the file type bits: 0100600 becomes 0600 and prints as "600".
    return QString::number(status.st_mode & 0777, 8);
}

} // namespace

TEST(MimeDetectorTest, TypesAndExtensionsFromBytesAlone)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        // nullopt means that no type was found. "text" is the detector's own word, without a
        // subtype, and no extension is looked up for it.
        std::optional<QString> type;
        QString extension;
    };
    // The first two boxes claim lengths of 28 and 4294967295 for the same 32 bytes, so the length
    // must not count. The UTF-8 sample has 2 high bytes in 38, about 5 %. The two mixed samples
    // pin the limit: 9 in 100 is text, 10 in 100 has no type.
    const QList<Case> cases = {
        {"m4a box, any length", box(QByteArray::fromHex("0000001c"), "ftypM4A "), QStringLiteral("audio/mp4"),
         QStringLiteral("m4a")},
        {"m4a box, other length", box(QByteArray::fromHex("ffffffff"), "ftypM4A "), QStringLiteral("audio/mp4"),
         QStringLiteral("m4a")},
        {"quicktime box", box(QByteArray::fromHex("00000014"), "ftypqt  "), QStringLiteral("video/mp4"),
         QStringLiteral("mp4")},
        {"pdf", ascii("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"), QStringLiteral("application/pdf"), QStringLiteral("pdf")},
        {"png", pngPicture(), QStringLiteral("image/png"), QStringLiteral("png")},
        {"zip", zipArchive(), QStringLiteral("application/zip"), QStringLiteral("zip")},
        {"plain ascii", ascii("Dear customer,\nyour order left today.\n"), QStringLiteral("text"), QString()},
        {"utf-8 with few high bytes", ascii("Le caf\xC3\xA9 est servi avec du lait chaud."), QStringLiteral("text"), QString()},
        {"9 % high bytes", mixed(91, 9), QStringLiteral("text"), QString()},
        {"10 % high bytes", mixed(90, 10), std::nullopt, QString()},
        {"empty", QByteArray(), std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> type = MimeDetector::typeOf(c.bytes);
        EXPECT_EQ(type, c.type);
        if (type && *type != QLatin1String("text")) {
            EXPECT_EQ(MimeDetector::extensionOf(*type), c.extension);
        }
    }
    // Eleven bytes are too short for the box signatures: the database answers alone.
    EXPECT_NE(MimeDetector::typeOf(QByteArray::fromHex("00000014") + QByteArray("ftypqt ")), QStringLiteral("video/mp4"));
    EXPECT_EQ(MimeDetector::extensionOf(QStringLiteral("audio/mpeg")), QStringLiteral("mp3"));
}

// Follows a PDF from bytes to opener: the recorded URL gives the path, and the file found there is
// read back to compare content and permissions.
TEST_F(FileViewerTest, PdfIsWrittenPrivatelyAndHandedToTheSystem)
{
    const QByteArray pdf = ascii("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");
    open(pdf);
    ASSERT_EQ(opener->opened.size(), 1);
    const QString path = opener->opened.first().toLocalFile();
    EXPECT_EQ(path, PrivateTempFolder::path() + QStringLiteral("/pdf_%1.pdf").arg(kNow));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), pdf);
    EXPECT_EQ(mode(path), QStringLiteral("600"));
    EXPECT_EQ(mode(PrivateTempFolder::path()), QStringLiteral("700"));
    // The command is the fallback for an opener that refuses, so it stays unused here.
    EXPECT_TRUE(opener->commands.isEmpty());
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(logged(QStringLiteral("prepare file viewer initialContent true")));
    EXPECT_TRUE(logged(QStringLiteral("file viewer info mimeType application/pdf extension pdf")));
}

// The clock stands still, yet neither name needs a counter, because kind and extension already
// differ.
TEST_F(FileViewerTest, AudioAndVideoBoxesGoToTheSystemWithTheirKind)
{
    open(box(QByteArray::fromHex("0000001c"), "ftypM4A "));
    open(box(QByteArray::fromHex("12345678"), "ftypqt  "));
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(QFileInfo(opener->opened.at(0).toLocalFile()).fileName(), QStringLiteral("audio_%1.m4a").arg(kNow));
    EXPECT_EQ(QFileInfo(opener->opened.at(1).toLocalFile()).fileName(), QStringLiteral("video_%1.mp4").arg(kNow));
}

TEST_F(FileViewerTest, WhatCannotBeShownSaysWhyInRed)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> bytes;
        QString message;
    };
    // Missing bytes and zero bytes are different failures with different messages. The last row
    // has a PNG signature and so an image type, but the 40 'x' after it do not decode; it ends
    // with the same message as the zip, whose type is known but cannot be shown.
    const QList<Case> cases = {
        {"no bytes nor reference", std::nullopt, QStringLiteral("The document can not be loaded")},
        {"empty", QByteArray(), QStringLiteral("Can not get mime type of document")},
        {"a tenth of high bytes", mixed(90, 10), QStringLiteral("Can not get mime type of document")},
        {"zip", zipArchive(), QStringLiteral("This document is not supported")},
        {"image type that does not decode", QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(40, 'x'),
         QStringLiteral("This document is not supported")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the bar of the previous row: neighbouring rows can expect the same text, and a
        // stale bar would pass for a new one.
        SnackBar::of(page)->dismiss();
        open(c.bytes);
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(SnackBar::of(page)->kind(), SnackBar::Kind::failure);
        EXPECT_EQ(window.findChildren<QDialog *>().size(), 0);
    }
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(FileViewerTest, TextShowsOneCharacterPerByte)
{
    // Spawned rather than run to its end, so that the test can go on to inspect and close the
    // dialog.
    spawn(CustomFileViewerState::loadPage(page, CustomFileState{false, std::nullopt, ascii("Caf\xC3\xA9 au lait\nsecond line\n")},
                                          nullptr));
    TextViewerDialog *dialog = nullptr;
    // The predicate also stores the pointer it finds, and it holds out until the dialog is
    // visible, not merely created.
    ASSERT_TRUE(runUntil([&] { return (dialog = window.findChild<TextViewerDialog *>()) && dialog->isVisible(); }));
    // The two UTF-8 bytes C3 A9 of one letter appear as two characters, U+00C3 and U+00A9: bytes
    // are mapped one to one, not decoded.
    EXPECT_EQ(dialog->textView()->toPlainText(), QStringLiteral("Caf\u00C3\u00A9 au lait\nsecond line\n"));
    EXPECT_TRUE(dialog->textView()->isReadOnly());
    saveScreenshot(dialog, QStringLiteral("text-viewer-dialog"));
    dialog->reject();
    EXPECT_TRUE(runUntil([&] { return !window.findChild<TextViewerDialog *>(); }));
}

TEST_F(FileViewerTest, PictureShowsInAZoomableDialog)
{
    spawn(CustomFileViewerState::loadPage(page, CustomFileState{false, std::nullopt, pngPicture()}, nullptr));
    PictureViewerDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = window.findChild<PictureViewerDialog *>()) && dialog->isVisible(); }));
    // The starting zoom is read rather than assumed, so the check is relative: twice that value,
    // give or take 1 % of it.
    const double fitted = dialog->zoom();
    dialog->zoomBy(2);
    EXPECT_NEAR(dialog->zoom(), fitted * 2, fitted * 0.01);
    saveScreenshot(dialog, QStringLiteral("picture-viewer-dialog"));
    dialog->reject();
    EXPECT_TRUE(runUntil([&] { return !window.findChild<PictureViewerDialog *>(); }));
}

TEST_F(FileViewerTest, NothingShowsOnceTheAskingPageIsGone)
{
    // QCoro tasks begin running at the call, so both start with a live page and are run to their
    // end after it is deleted. With the page alive, one would open a text dialog and the other
    // would show a failure message.
    QCoro::Task<> text = CustomFileViewerState::loadPage(page, CustomFileState{false, std::nullopt, ascii("plain text")},
                                                         nullptr);
    QCoro::Task<> empty = CustomFileViewerState::loadPage(page, CustomFileState{false, std::nullopt, QByteArray()}, nullptr);
    delete page;
    // The fixture's copy would dangle otherwise. The bar is looked up through the window below, as
    // there is no page left to ask.
    page = nullptr;
    runTask(std::move(text));
    runTask(std::move(empty));
    EXPECT_EQ(window.findChildren<QDialog *>().size(), 0);
    EXPECT_FALSE(SnackBar::of(&window)->isShowing());
}

TEST_F(FileViewerTest, TwoOpeningsInOneMillisecondWriteTwoFiles)
{
    const QByteArray first = box(QByteArray::fromHex("00000014"), "ftypqt  ");
    const QByteArray second = first + "more";
    EXPECT_TRUE(runTask(CustomFileViewerState::openWithSystemApp(first, QStringLiteral("video"), QStringLiteral("mp4"))));
    EXPECT_TRUE(runTask(CustomFileViewerState::openWithSystemApp(second, QStringLiteral("video"), QStringLiteral("mp4"))));
    ASSERT_EQ(opener->opened.size(), 2);
    const QString a = opener->opened.at(0).toLocalFile();
    const QString b = opener->opened.at(1).toLocalFile();
    EXPECT_EQ(QFileInfo(a).fileName(), QStringLiteral("video_%1.mp4").arg(kNow));
    // The name for kNow is taken, so the second file gets _1 before the extension and the first is
    // not overwritten.
    EXPECT_EQ(QFileInfo(b).fileName(), QStringLiteral("video_%1_1.mp4").arg(kNow));
    QFile fa(a), fb(b);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    EXPECT_EQ(fa.readAll(), first);
    EXPECT_EQ(fb.readAll(), second);
}

TEST_F(FileViewerTest, AnOpenerThatRefusesHandsThePathToTheSystemCommand)
{
    // The refusal sends the path on to the command. The opening still counts as done, because the
    // command accepts it.
    opener->answer = false;
    EXPECT_TRUE(runTask(CustomFileViewerState::openWithSystemApp("%PDF-1.4", QStringLiteral("pdf"), QStringLiteral("pdf"))));
    ASSERT_EQ(opener->commands.size(), 1);
    EXPECT_EQ(opener->commands.first(), PrivateTempFolder::path() + QStringLiteral("/pdf_%1.pdf").arg(kNow));

    // Neither way opens it: the opening failed, said in red.
    opener->commandAnswer = false;
    // The opener still refuses from above, and now the command does too.
    open(box(QByteArray::fromHex("00000014"), "ftypqt  "));
    EXPECT_EQ(message(), QStringLiteral("Error opening video"));
    EXPECT_TRUE(logged(QStringLiteral("Error opening file with system app: ")));
}

TEST(SystemCommandTest, OpensThePathAsOneArgumentWithoutAShell)
{
    // In a shell the spaces would split this path and the semicolon would end the command, so it
    // has to come back whole as a single list entry. The test compares program and arguments
    // without running them.
    const QString path = QStringLiteral("/tmp/a b; rm -rf x/pdf_1.pdf");
    const auto [program, arguments] = DesktopSystemOpener::commandFor(path);
#ifdef Q_OS_WIN
    EXPECT_EQ(program, QStringLiteral("cmd"));
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("/c"), QStringLiteral("start"), QString(), path}));
#else
    EXPECT_EQ(program, QStringLiteral("xdg-open"));
    EXPECT_EQ(arguments, QStringList{path});
#endif
}

TEST_F(FileViewerTest, AFolderThatIsALinkIsNeitherWrittenNorSwept)
{
    QTemporaryDir elsewhere;
    // The parent must exist for the link to be made, while the folder's own path must stay free,
    // so just the parent is created.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(PrivateTempFolder::path()).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere.path(), PrivateTempFolder::path()));
    // Made ten days old below, so that a sweep that followed the link would delete it.
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
        // Written out before the time is set, as a later write would renew the modification time.
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(kNow - 10 * 86'400'000LL),
                                     QFileDevice::FileModificationTime));
    }

    open(ascii("%PDF-1.7\n1 0 obj\n"));
    EXPECT_EQ(message(), QStringLiteral("Error opening PDF"));
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{QStringLiteral("victim.txt")});

    runTask(CustomFileViewerState::cleanupOldSystemAppTempFiles());
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_TRUE(logged(QStringLiteral("temp cleanup failed: ")));
}

TEST_F(FileViewerTest, AFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make a folder that another user owns";
    ASSERT_TRUE(QDir().mkpath(PrivateTempFolder::path()));
    ASSERT_EQ(::chown(QFile::encodeName(PrivateTempFolder::path()).constData(), 65534, 65534), 0);
    // The superuser may write to a folder whoever owns it, so a refusal here has to come from a
    // check of the owner, not from the system's permissions.
    open(ascii("%PDF-1.7\n1 0 obj\n"));
    EXPECT_EQ(message(), QStringLiteral("Error opening PDF"));
    EXPECT_TRUE(QDir(PrivateTempFolder::path()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileViewerTest, TheSweepDeletesTheFolderOwnFilesOlderThanADay)
{
    const QString folder = PrivateTempFolder::prepare();
    const auto make = [](const QString &path, qint64 modified) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush();
        EXPECT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modified), QFileDevice::FileModificationTime));
    };
    // A day is 86,400,000 ms, so the cutoff is 1759913600123. A file dated exactly then stays, and
    // one dated a millisecond earlier goes.
    const qint64 cutoff = kNow - 86'400'000LL;
    make(folder + QStringLiteral("/pdf_exactly.pdf"), cutoff);
    make(folder + QStringLiteral("/pdf_older.pdf"), cutoff - 1);
    make(folder + QStringLiteral("/video_recent.mp4"), kNow - 1000);
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("inner")));
    // Two days old, but in a subfolder: the sweep does not descend.
    make(folder + QStringLiteral("/inner/old.pdf"), cutoff - 86'400'000LL);
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target.pdf"));
    make(target, cutoff - 86'400'000LL);
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/link.pdf")));

    runTask(CustomFileViewerState::cleanupOldSystemAppTempFiles());

    // QDir::System also lists links whose target is gone, so losing the target could not be
    // mistaken for losing the link.
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("inner"), QStringLiteral("link.pdf"), QStringLiteral("pdf_exactly.pdf"),
                                 QStringLiteral("video_recent.mp4")}));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/inner/old.pdf")));
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(FileViewerTest, AFileThatCannotBeDeletedIsSkippedAndTheSweepGoesOn)
{
    const QString folder = PrivateTempFolder::prepare();
    const qint64 old = kNow - 2 * 86'400'000LL;
    // The stuck file sorts first, so a sweep in name order meets it before the one it must still
    // delete.
    for (const char *name : {"a_stuck.pdf", "b_old.pdf"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(old), QFileDevice::FileModificationTime));
    }
    const QString stuck = folder + QStringLiteral("/a_stuck.pdf");
    // Immutable: not even the superuser deletes it.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), stuck}) != 0)
        GTEST_SKIP() << "chattr cannot make a file immutable here";
    runTask(CustomFileViewerState::cleanupOldSystemAppTempFiles());
    // The flag is taken off before the checks, so that TearDown can delete the folder whatever
    // they find.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), stuck});
    EXPECT_TRUE(QFile::exists(stuck));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/b_old.pdf")));
    EXPECT_TRUE(logged(QStringLiteral("skip temp cleanup for ") + stuck + QStringLiteral(": ")));
}

TEST_F(FileViewerTest, TheSweepIsAStartupCleanup)
{
    // The registry is static and shared between tests, so it is emptied here and again at the end,
    // lest the sweep registered below run elsewhere.
    StartupCleanups::resetForTesting();
    const QString folder = PrivateTempFolder::prepare();
    QFile file(folder + QStringLiteral("/audio_old.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(kNow - 2 * 86'400'000LL),
                                 QFileDevice::FileModificationTime));
    file.close();
    CustomFileViewerState::registerStartupCleanup();
    StartupCleanups::runAll();
    // Waits for the deletion instead of assuming that it is done when runAll returns.
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(file.fileName()); }, 30s));
    StartupCleanups::resetForTesting();
}
