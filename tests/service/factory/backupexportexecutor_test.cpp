// The settings backups built by the executor factory, and the EXPORTCONFIG row.
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "exportconfigcommandexecutor.h"
#include "exportconfigtest.h"
#include "executortest.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using Factory = CCommandExecutorFactory;

std::string str(const QString &text)
{
    return text.toStdString();
}

// Gives the permission bits with the file type masked off, for example 0100600 & 07777 = 0600. A
// path that cannot be read gives -1, which equals no real mode, so a missing file fails the
// comparison.
int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class BackupExportTest : public ExportConfigTest
{
protected:
    // Builds the backup through the factory and runs it with its output captured. The console
    // pointer may be null when a test does not look at the output.
    int runBackup(const QString &name, bool fullExport, std::string *console)
    {
        const CCommandExecutorSharedPtr executor =
            Factory::createBackupExportExecutor(false, true, name, metadata.get(), fullExport);
        EXPECT_TRUE(executor->hasNoConsole());
        return runCapturing(*executor, console);
    }
};

TEST_F(BackupExportTest, TheThreeBackupsLandInTheirPlacesSilentlyAndPrivately)
{
    // The state entry has to be set for its absence from the first backup to mean something.
    setAgentBool(QStringLiteral("IsSelfUpdate"), true);
    root->mkdir(QStringLiteral("/opt/vek/config"));
    struct Case
    {
        QString name;
        bool fullExport;
        const char *path;
    };
    const Case cases[] = {
        {CExportConfigCommandExecutor::setBackupName(), false, "/opt/vek/vital/backup_cfg.dat"},
        {CExportConfigCommandExecutor::selfUpdateBackupName(), true, "/opt/vek/tmp/backup_cfg_selfupdate.dat"},
        {CExportConfigCommandExecutor::installingBackupName(), true, "/opt/vek/config/backup_cfg_installing.dat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Takes away the inventory file of the round before, so that the check below speaks for
        // this round alone.
        QFile::remove(staging + QStringLiteral("/ExportedSystemInventoryData.json"));
        std::string console;
        ASSERT_EQ(runBackup(c.name, c.fullExport, &console), 0);
        EXPECT_EQ(console, "");
        const QString path = root->path(QString::fromLatin1(c.path));
        // The backup after SET never holds the state, even while the agent updates itself.
        EXPECT_EQ(keysOf(path).contains(QStringLiteral("ISSELFUPDATE")), c.fullExport);
        // The inventory goes along with a full export only: the backup after SET has none, the
        // other two do.
        EXPECT_EQ(inventoryWritten(), c.fullExport);
        EXPECT_EQ(modeOf(path), 0600);
    }
    // What is not shown is logged.
    EXPECT_TRUE(logged(QStringLiteral("Exported to %1 successfully")
                                  .arg(root->path(QStringLiteral("/opt/vek/vital/backup_cfg.dat")))));
    EXPECT_TRUE(logged(QStringLiteral("ForceOptions")));
}

TEST_F(BackupExportTest, ABackupOverAnExistingReadableFileBecomesPrivate)
{
    // The file starts out as 0644 on purpose. The mode given when a file is opened applies only if
    // the file is created, so an existing one keeps its wider rights unless they are changed
    // explicitly.
    root->writeFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat"), "old", 0644);
    ASSERT_EQ(runBackup(CExportConfigCommandExecutor::setBackupName(), false, nullptr), 0);
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/opt/vek/vital/backup_cfg.dat"))), 0600);
}

TEST_F(BackupExportTest, MissingLogDirectoryFailsTheBackupAndWritesNothingElsewhere)
{
    ASSERT_TRUE(QDir(root->path(QStringLiteral("/opt/vek/tmp"))).removeRecursively());
    root->mkdir(QStringLiteral("/opt/vek/config"));
    // A picture of the top directory before the run, compared again at the end, so that a
    // directory made on the way would show.
    const QStringList before = QDir(root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The deploy's backup has its own directory and does not depend on the log directory.
    for (const QString &name : {CExportConfigCommandExecutor::selfUpdateBackupName()}) {
        SCOPED_TRACE(str(name));
        std::string console;
        // The failure comes back as exit code 1 while the console stays empty; the reason, with
        // the full path, is found in the log.
        EXPECT_EQ(runBackup(name, true, &console), 1);
        EXPECT_EQ(console, "");
        EXPECT_TRUE(logged(QStringLiteral("Failed to export: Unable to create %1/opt/vek/tmp/%2 file")
                                      .arg(root->path(), name)));
    }
    // The missing directory is not created again to make the backup succeed.
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/tmp")));
    EXPECT_TRUE(QDir(root->path(QStringLiteral("/opt/vek/config"))).isEmpty());
    EXPECT_EQ(QDir(root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // A file opened by its bare name would land in the working directory of the test process,
    // outside the root looked at above.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/backup_cfg_selfupdate.dat")));
}

TEST_F(BackupExportTest, FactoryRowBuildsTheCommandLineExport)
{
    setAgentBool(QStringLiteral("IsSelfUpdate"), true);
    // The same row has to serve both settings: the flag decides only whether text reaches the
    // console, while the export succeeds and holds the same state entry either way.
    for (const bool noConsole : {false, true}) {
        Factory factory(metadata.get(), nullptr, nullptr, false, false, noConsole, false);
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::ExportConfig,
                                           makeParameters({QStringLiteral("FILENAME=") + out()}), executor, false));
        // The cast gives null for another executor type, so this checks which class the row built.
        ASSERT_TRUE(executor.dynamicCast<CExportConfigCommandExecutor>());
        EXPECT_TRUE(executor->isCommandAllowed());
        std::string console;
        ASSERT_EQ(runCapturing(*executor, &console), 0);
        EXPECT_EQ(console.empty(), noConsole);
        // Not a backup: the self-update brings in the state entries.
        EXPECT_TRUE(keysOf(out()).contains(QStringLiteral("ISSELFUPDATE")));
    }
}

}  // namespace
