// Failures of the local files: a full disk is told apart from other write failures, and a damaged
// journal from a program's error, so that the user reads what happened.

#include "store/files/durable_io.h"

#include "l10n/app_localizations_fr.h"
#include "model/user_error.h"
#include "store/files/abstract_store.h"
#include "support/fake_shell_hooks.h"
#include "utils/test_run.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

// The failure that `write` raises; fails the test when it raises none or another type.
template <typename Write>
std::optional<FilesStoreException> failureOf(Write write)
{
    try {
        write();
    } catch (const FilesStoreException &e) {
        return e;
    }
    ADD_FAILURE() << "no FilesStoreException";
    return std::nullopt;
}

} // namespace

TEST(DurableIoTest, AWriteToAFullDiskSaysTheDiskIsFull)
{
    // /dev/full refuses every write with "no space left on device", as a full disk does.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full on this system";
    const auto failure =
        failureOf([] { durable_io::writeBeside(QStringLiteral("/dev/full"), QString(), QByteArray(4096, 'x')); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), LocalFileException::Kind::write);
    EXPECT_TRUE(failure->diskFull());

    TestRun::setForTesting(false);
    const AppLocalizationsFr french;
    test::ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = &french;
    const QString message = UserError::getAndLogErrorMsg(std::make_exception_ptr(*failure));
    TestRun::setForTesting(true);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Le disque est plein"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("/dev/full")));
}

TEST(DurableIoTest, AWriteRefusedForAnotherReasonIsNotADiskFull)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A directory stands where the file would go.
    const QString path = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".new")));
    const auto failure = failureOf([&] { durable_io::writeBeside(path, QStringLiteral(".new"), QByteArray("x")); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), LocalFileException::Kind::write);
    EXPECT_FALSE(failure->diskFull());
}

TEST(DurableIoTest, AFileThatCannotBeReadIsAReadFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A directory cannot be read as a file.
    const auto failure = failureOf([&] { durable_io::readWhole(dir.path()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), LocalFileException::Kind::read);
}
