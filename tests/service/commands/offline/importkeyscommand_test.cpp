// IMPORTKEYS against the testbed's rpm and the host's tar: the state rule with its two
// refusal texts, the last key directory winning, a directory without keys failing, the silent
// run that only logs, and the factory's row.
#include "importkeyscommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "executortest.h"
#include "logentries.h"
#include "logger.h"
#include "securityutilitylinux.h"
#include "standinenvironment.h"

#include <QFile>
#include <QProcess>

#include <memory>

namespace {

// The tests search the console for these exact texts. Three of them open with the same words, and
// kNotStructured and kFailed share even the full stop after "failed", so only the rest of the
// sentence tells the outcomes apart.
const char kRefusedInstalling[] = "The Import of public keys has failed since the status is Installing.";
const char kNotStructured[] = "The Import of public keys has failed. The command was not structured correctly.";
const char kImported[] = "The Import of the public keys has been successfully done.";
const char kFailed[] = "The Import of public keys has failed. Check Logs for more details.";

// Gives each test two empty key directories, a scratch directory for building archives and the
// request status Idle, so a test only adds keys or changes the status before it runs the command.
class ImportKeysTest : public ServiceCommandTest
{
protected:
    void SetUp() override
    {
        ServiceCommandTest::SetUp();
        // A fatal failure in the base class only leaves the base's own SetUp. Without this check
        // the lines below would go on with a root that may not have been set up.
        if (HasFatalFailure())
            return;
        m_environment = std::make_unique<StandInEnvironment>(root->path());
        root->mkdir(QStringLiteral("/keys/first"));
        root->mkdir(QStringLiteral("/keys/second"));
        root->mkdir(QStringLiteral("/pack"));
        setRequestStatus(QStringLiteral("Idle"));
    }
    void TearDown() override
    {
        // Released in the reverse order of SetUp: the environment was built on the root's path, so
        // it goes before the base class tears down.
        m_environment.reset();
        ServiceCommandTest::TearDown();
    }
    // Puts eight zeros before the upper-cased id, so an eight-digit id fills a sixteen-digit line:
    // 0a0b0c0d gives "keyid: 000000000A0B0C0D". The date line is the same for all keys.
    static QByteArray keyFixture(const QString &keyId)
    {
        return "keyid: 00000000" + keyId.toUpper().toUtf8() + "\ncreated: 5f0e1d2c\n";
    }
    // A gzip-compressed tar archive of one key file in `directory`, made with the host's tar.
    void keyArchive(const QString &directory, const QString &keyId)
    {
        root->writeFile(QStringLiteral("/pack/") + keyId + QStringLiteral(".pub"), keyFixture(keyId));
        QProcess tar;
        // Running tar inside /pack with a bare file name keeps directories out of the archive. The
        // key then unpacks directly as ./<id>.pub, which is the name the import is expected to
        // use.
        tar.setWorkingDirectory(root->path(QStringLiteral("/pack")));
        tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), directory + QStringLiteral("/keys.tar.gz"),
                                          keyId + QStringLiteral(".pub")});
        // waitForFinished is also false when tar could not be started, so a host without tar is
        // reported here and not just as an odd import result.
        ASSERT_TRUE(tar.waitForFinished(30000));
        ASSERT_EQ(tar.exitCode(), 0);
    }
    // Sends the directories through the real command line parser, one dir= word each and in the
    // given order, because the order decides which directory is used. A single `silent` value sets
    // both flags of the executor.
    int runImport(const QStringList &directories, std::string *console, bool silent = false)
    {
        QStringList texts;
        for (const QString &directory : directories)
            texts.append(QStringLiteral("dir=") + directory);
        const HIntentList parameters = parsedParameters(QStringLiteral("-importkeys ") + texts.join(QLatin1Char(' ')));
        // Guards the tests themselves: if the parser dropped or merged a dir= word, a test about
        // two directories would really run with one.
        EXPECT_EQ(parameters.size(), directories.size());
        CImportKeysCommandExecutor executor(silent, silent, metadata, nullptr,
                                            QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
                                            parameters);
        return run(executor, console);
    }
    // Picks the import calls out of the testbed's rpm log in the order they were made. Other rpm
    // calls are skipped, so the tests do not depend on how the command queries rpm.
    QStringList imports() const
    {
        QStringList found;
        const QStringList lines = QString::fromUtf8(root->readFile(QStringLiteral("/testbed/rpm.log"))).split(QLatin1Char('\n'));
        for (const QString &line : lines)
            if (line.startsWith(QLatin1String("--import")))
                found.append(line);
        return found;
    }
    // The position serves two checks: npos means that the text was not printed, and two found
    // positions can be compared for order.
    static size_t at(const std::string &console, const char *text) { return console.find(text); }

private:
    std::unique_ptr<StandInEnvironment> m_environment;
};

}  // namespace

TEST_F(ImportKeysTest, InstallingRefusesWithBothTextsInOrder)
{
    root->writeFile(QStringLiteral("/keys/first/0a0b0c0d.pub"), keyFixture(QStringLiteral("0a0b0c0d")));
    // Both spellings must refuse, so the status is compared without regard to case.
    for (const char *state : {"Installing", "installing"}) {
        SCOPED_TRACE(state);
        setRequestStatus(QLatin1String(state));
        std::string console;
        EXPECT_EQ(runImport({root->path(QStringLiteral("/keys/first"))}, &console), 1);
        // Both texts must be found before their order is compared. npos is the largest size_t, so
        // a second text that was never printed would otherwise pass the EXPECT_LT below.
        ASSERT_NE(at(console, kRefusedInstalling), std::string::npos) << console;
        ASSERT_NE(at(console, kNotStructured), std::string::npos) << console;
        EXPECT_LT(at(console, kRefusedInstalling), at(console, kNotStructured));
        EXPECT_TRUE(imports().isEmpty()) << "nothing is imported";
    }
}

// The first directory holds a plain key file and the second an archive. Each could be imported
// alone, so the rpm log shows which of them was taken.
TEST_F(ImportKeysTest, OnlyInstallingRefusesAndTheLastDirectoryIsUsed)
{
    root->writeFile(QStringLiteral("/keys/first/0a0b0c0d.pub"), keyFixture(QStringLiteral("0a0b0c0d")));
    keyArchive(root->path(QStringLiteral("/keys/second")), QStringLiteral("1a2b3c4d"));
    for (const char *state : {"Staging", "Activating", "Idle"}) {
        SCOPED_TRACE(state);
        setRequestStatus(QLatin1String(state));
        // The host knows no key yet.
        root->writeFile(QStringLiteral("/testbed/rpm.log"), "");
        root->writeFile(QStringLiteral("/testbed/rpm_keys"), "");
        // Removed together with the two testbed files, so that no pass depends on what the pass
        // before it left behind.
        QFile::remove(root->path(QStringLiteral("/opt/vek/.GPGimportkeys")));
        std::string console;
        EXPECT_EQ(runImport({root->path(QStringLiteral("/keys/first")), root->path(QStringLiteral("/keys/second"))},
                            &console),
                  0)
            << console;
        EXPECT_NE(at(console, kImported), std::string::npos) << console;
        // Comparing the whole list also proves that 0a0b0c0d from the first directory was not
        // imported.
        EXPECT_EQ(imports(), QStringList({QStringLiteral("--import ./1a2b3c4d.pub")})) << "the archive's key, unpacked";
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/keys/first/1a2b3c4d.pub")));
}

TEST_F(ImportKeysTest, ADirectoryWithoutKeysIsAFailure)
{
    std::string console;
    const int result = runImport({root->path(QStringLiteral("/keys/first"))}, &console);
    EXPECT_NE(result, 0);
    EXPECT_NE(at(console, kFailed), std::string::npos) << console;
    EXPECT_EQ(at(console, kImported), std::string::npos);
    // The console text only points to the logs, so the actual reason has to be found there.
    EXPECT_TRUE(logged(QStringLiteral("No Keys to import. Verification of components might have a problem.")));
}

TEST_F(ImportKeysTest, ASilentRunOnlyLogs)
{
    root->writeFile(QStringLiteral("/keys/first/0a0b0c0d.pub"), keyFixture(QStringLiteral("0a0b0c0d")));
    std::string console;
    EXPECT_EQ(runImport({root->path(QStringLiteral("/keys/first"))}, &console, true), 0);
    EXPECT_EQ(console, std::string());
    bool found = false;
    // Level and text must match in the same entry; the success text logged at another level would
    // not count.
    for (const LogEntry &entry : parseLogEntries(log->text()))
        found = found || (entry.level == LogLevel::Info && entry.message == QLatin1String(kImported));
    EXPECT_TRUE(found);
}

TEST_F(ImportKeysTest, NoValueIsNotStructuredCorrectly)
{
    // Built by hand and not by the parser, so that the executor receives a parameter whose value
    // is a null string.
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("IMPORTKEYS"));
    parameter->setString(QStringLiteral("parameter_value"), QString());
    CImportKeysCommandExecutor executor(false, false, metadata, nullptr,
                                        QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
                                        {parameter});
    std::string console;
    EXPECT_EQ(run(executor, &console), 1);
    EXPECT_NE(at(console, kNotStructured), std::string::npos) << console;
    // The status is Idle from SetUp, so the structure text must come alone here, unlike the
    // refusal while installing, which prints both.
    EXPECT_EQ(at(console, kRefusedInstalling), std::string::npos);
}

TEST_F(ImportKeysTest, FactoryBuildsTheImportWithItsDirectory)
{
    const HIntentList parameters = parsedParameters(QStringLiteral("-importkeys dir=") + root->path(QStringLiteral("/keys/first")));
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, false, false);
    CCommandExecutorSharedPtr executor;
    // Must be fatal, since the lines below use the executor that the factory hands back.
    ASSERT_TRUE(factory.createExecutor(CommandIndex::ImportKeys, parameters, executor, false));
    auto *importKeys = dynamic_cast<CImportKeysCommandExecutor *>(executor.data());
    ASSERT_NE(importKeys, nullptr);
    EXPECT_TRUE(importKeys->isCommandAllowed());
    EXPECT_EQ(importKeys->keysDirectory(), root->path(QStringLiteral("/keys/first")));
}

#endif  // VEK_TESTBED
