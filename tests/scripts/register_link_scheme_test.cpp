// The Linux registration of the application's link scheme, run in a scratch home.

#include "support/qstring_printer.h"
#include "support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the registration script in a child bash process and checks the files it leaves behind. A
// new temporary home is made for each test, and run() points the script's environment at it in
// place of the user's own directories. A test may first seed the handler list with write(), then
// calls run() with a program path or --unregister, and judges the outcome by the exit code, by
// read() and by which files exist.
class RegisterLinkSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Only the config directory is made here, because write() opens its file without creating
        // parent directories.
        QDir().mkpath(home.path() + QStringLiteral("/config"));
    }

    // Runs the script; its exit code.
    int run(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The rest of the system environment is kept so that bash is still found through PATH;
        // these three entries override the real home and its XDG directories.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("bash"),
                      QStringList{tabulon::test::sourceDir() + QStringLiteral("/scripts/register-link-scheme.sh")} + arguments);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. A bash that fails to start also ends up here as false.
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.exitCode();
    }

    // A program at a path that needs every escape of an Exec key.
    QString program()
    {
        const QString directory = home.path() + QStringLiteral("/my $apps");
        QDir().mkpath(directory);
        const QString path = directory + QStringLiteral("/tab\"ul%on");
        QFile::copy(QStringLiteral("/bin/true"), path);
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path;
    }

    QString read(const QString &relative) const
    {
        QFile file(home.path() + relative);
        // A file that is missing reads as an empty string, so a comparison with the expected text
        // fails normally.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    void write(const QString &relative, const QString &text) const
    {
        QFile file(home.path() + relative);
        // A failure here leaves only write(), not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir home;
};

const QString kEntry = QStringLiteral("/data/applications/tabulon-links.desktop");
const QString kMimeApps = QStringLiteral("/config/mimeapps.list");

} // namespace

TEST_F(RegisterLinkSchemeTest, RegistersAHiddenEntryAsTheSchemesDefaultHandler)
{
    const QString path = program();
    ASSERT_EQ(run({path}), 0);
    const QString entry = read(kEntry);
    QString quoted = path;
    // The literals hold doubled backslashes: $ becomes two backslashes and $, the quote becomes
    // two backslashes and the quote, and % becomes %%. No replacement inserts a character that a
    // later one looks for, so their order does not matter.
    quoted.replace(QLatin1String("$"), QLatin1String("\\\\$")).replace(QLatin1String("\""), QLatin1String("\\\\\""))
        .replace(QLatin1String("%"), QLatin1String("%%"));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + quoted + QStringLiteral("\" %u\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/tabulon;\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nNoDisplay=true\n")));
    EXPECT_EQ(read(kMimeApps), QStringLiteral("[Default Applications]\nx-scheme-handler/tabulon=tabulon-links.desktop\n"));
}

TEST_F(RegisterLinkSchemeTest, KeepsOtherSettingsReplacesAnotherHandlerAndUndoesOnlyItsOwn)
{
    write(kMimeApps, QStringLiteral("[Added Associations]\nfoo/bar=x.desktop;\n[Default Applications]\n"
                                    "text/html=browser.desktop\nx-scheme-handler/tabulon=other.desktop\n\n[Other]\na=b\n"));
    const QString path = program();
    ASSERT_EQ(run({path}), 0);
    // The second run must change nothing: a repeated handler line would break the exact comparison
    // below.
    ASSERT_EQ(run({path}), 0);
    EXPECT_EQ(read(kMimeApps), QStringLiteral("[Added Associations]\nfoo/bar=x.desktop;\n[Default Applications]\n"
                                              "text/html=browser.desktop\nx-scheme-handler/tabulon=tabulon-links.desktop\n"
                                              "\n[Other]\na=b\n"));
    ASSERT_EQ(run({QStringLiteral("--unregister")}), 0);
    EXPECT_FALSE(QFile::exists(home.path() + kEntry));
    // Only the script's own line goes; the earlier other.desktop handler is not brought back.
    EXPECT_EQ(read(kMimeApps), QStringLiteral("[Added Associations]\nfoo/bar=x.desktop;\n[Default Applications]\n"
                                              "text/html=browser.desktop\n\n[Other]\na=b\n"));
}

TEST_F(RegisterLinkSchemeTest, RefusesAMissingProgramAndWritesNothing)
{
    EXPECT_NE(run({home.path() + QStringLiteral("/missing")}), 0);
    EXPECT_FALSE(QFile::exists(home.path() + kEntry));
    EXPECT_FALSE(QFile::exists(home.path() + kMimeApps));
    // Unregistering succeeds even though nothing was registered.
    EXPECT_EQ(run({QStringLiteral("--unregister")}), 0);
}
