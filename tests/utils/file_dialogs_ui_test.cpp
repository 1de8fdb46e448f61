#include "utils/file_dialogs.h"

#include "support/fake_file_dialogs.h"
#include "support/run_task.h"

#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::runTask;
using tabulon::test::runUntil;

namespace {

// The platform's dialog shown over `window`, once it shows.
QFileDialog *shownDialog(QWidget &window)
{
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
    file.write("PK\x03\x04 bytes");
    file.close();

    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    auto task = dialogs.openFile(&window, QStringLiteral("zip"));
    QFileDialog *dialog = shownDialog(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.zip")});
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
    const auto opened = runTask(std::move(task));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, QStringLiteral("data.zip"));
    EXPECT_EQ(opened->bytes, std::optional<QByteArray>(QByteArray("PK\x03\x04 bytes")));
}

TEST(QtFileDialogsTest, CancelledDialogsGiveNothing)
{
    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;
    auto open = dialogs.openFile(&window, QStringLiteral("csv"));
    ASSERT_NE(shownDialog(window), nullptr);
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
    dialog->selectFile(dir.filePath(QStringLiteral("Backup")));
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(runTask(std::move(save)), std::optional<QString>(dir.filePath(QStringLiteral("Backup.zip"))));
}

TEST(FileDialogsTest, ReadFileGivesNothingForAnUnreadablePath)
{
    QTemporaryDir dir;
    EXPECT_EQ(FileDialogs::readFile(dir.filePath(QStringLiteral("missing.csv"))), std::nullopt);
    EXPECT_EQ(FileDialogs::readFile(dir.path()), std::nullopt);
}

TEST(FileDialogsTest, InstalledDoubleAnswersInOrderAndThePlatformOnesComeBack)
{
    {
        test::ScopedFakeFileDialogs fake;
        fake->openAnswers.push_back(OpenedFile{QStringLiteral("a.csv"), std::nullopt});
        const auto first = runTask(FileDialogs::instance()->openFile(nullptr, QStringLiteral("csv")));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->name, QStringLiteral("a.csv"));
        EXPECT_FALSE(first->bytes.has_value());
        EXPECT_EQ(runTask(FileDialogs::instance()->openFile(nullptr, QStringLiteral("csv"))), std::nullopt);
        EXPECT_EQ(fake->openCalls.size(), 2u);
    }
    EXPECT_NE(dynamic_cast<QtFileDialogs *>(FileDialogs::instance().get()), nullptr);
}
