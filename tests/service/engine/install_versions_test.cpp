#include "global.h"
#include "install.h"
#include "logentries.h"
#include "logger.h"
#include "standintest.h"

#include <QDir>

namespace {

// compareVersions on `installed` (slot 0) and `candidate` (slot 1), on a fresh object.
int compare(const QString &installed, const QString &candidate)
{
    CInstall install;
    EXPECT_TRUE(install.parseVersion(installed, 0)) << installed.toStdString();
    EXPECT_TRUE(install.parseVersion(candidate, 1)) << candidate.toStdString();
    // 1 means the installed version is the newer one, which is the downgrade case; -1 means the
    // candidate is newer.
    return install.compareVersions();
}

class InstallVersionTest : public StandInTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because the lines below already use `root`.
        StandInTest::SetUp();
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
    }
    void TearDown() override
    {
        // The directories are globals that outlive the fixture, so they are cleared before the
        // base class ends its part.
        g_logDirectory = QDir(QString());
        g_tempDirectory = QDir(QString());
        StandInTest::TearDown();
    }
    // Each line holds a component name and its version, separated by a blank.
    void installed(const QByteArray &lines) { fixture("esxcli_components", lines); }
    // What is left in the log directory, the sub-directories apart.
    QStringList logDirectoryFiles() const
    {
        // Hidden files are listed too, so a leftover whose name starts with a dot is also noticed.
        return QDir(root->path("/opt/vek/tmp")).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST(InstallVersions, Ordering)
{
    struct Row
    {
        const char *installed;
        const char *candidate;
        int order;
    };
    // Fields compare by number first and by letters second: 1.10a is above 1.9b, and 1.2a is above
    // 1.2. A field without a leading number counts as -1, which puts 1.a below 1.0. Five fields
    // are read, so a sixth makes no difference, and an absent field counts as 0. An empty field
    // ends the reading, so 1..3 equals 1. Digits after the letters are dropped, so 5a1 equals 5a2.
    const Row rows[] = {
        {"7.0.3", "7.0.2", 1},   {"7.0.3", "7.0.3", 0},      {"7.0.3", "7.0.10", -1},
        {"1.2a", "1.2", 1},      {"1.2", "1.2a", -1},        {"1.2a", "1.2b", -1},
        {"1.10a", "1.9b", 1},    {"1.2A", "1.2a", -1},       {"1.2", "1.2.0", 0},
        {"1.a", "1.0", -1},      {"1.2.3.4.5.6", "1.2.3.4.5", 0}, {"1.2.3.4.5.6", "1.2.3.4.5.7", 0},
        {"7.0.3 build 5", "7.0.3", 0},                        {"5a1", "5a2", 0},
        // Over-large digits make a text field whose number is -1.
        {"1.99999999999", "1.0", -1}, {"1.99999999999", "1.99999999998", 0},
        {"", "0.0.0.0.0", 0},    {"1", "", 1},               {"1..3", "1", 0},
        {"1.2.3.zip", "1.2.3", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(compare(r.installed, r.candidate), r.order) << r.installed << " against " << r.candidate;
}

TEST_F(InstallVersionTest, MalformedFieldsAndFailedParses)
{
    LogEntryReader entries(log);
    CInstall install;
    EXPECT_TRUE(install.parseVersion("1.a.7", 0));
    EXPECT_EQ(entries.next(), QList<LogEntry>{(LogEntry{LogLevel::Error, "Minor field value in version is set to -1"})});
    EXPECT_TRUE(install.parseVersion("1.2.3.4.-", 1));
    EXPECT_EQ(entries.next(),
              QList<LogEntry>{(LogEntry{LogLevel::Error, "subSubSubMinor field value in version is set to -1"})});
    // The fields after a malformed one read as 0: 1.(-1).0 against 1.2.3.4.(-1).
    EXPECT_EQ(install.compareVersions(), -1);

    // A version has to start with its first number, so a leading blank or dot fails, while a
    // trailing dot is accepted. The last call fails for its slot: only 0 and 1 exist.
    EXPECT_FALSE(install.parseVersion(" 7.0.3", 0));
    EXPECT_FALSE(install.parseVersion(".1", 0));
    EXPECT_TRUE(install.parseVersion("1.", 0));
    EXPECT_FALSE(install.parseVersion("1.0", 2));
}

TEST(InstallVersions, FieldSplittingAndReturnCodes)
{
    EXPECT_EQ(CInstall::splitVersionField("12ab34"), (QStringList{"12", "ab"}));
    EXPECT_EQ(CInstall::splitVersionField("ab"), (QStringList{"", "ab"}));
    EXPECT_EQ(CInstall::splitVersionField(""), (QStringList{"", ""}));
    // The 0 passed with "5a" is not what gets compared, since 5 against 0 would give 1. The text
    // is split again, the numbers are equal, and the letters make "5a" the newer one.
    EXPECT_EQ(CInstall::compareVersionField("5", 5, false, "5a", 0, true), -1);
    EXPECT_EQ(CInstall::compareVersionField("5a", 0, true, "5", 5, false), 1);

    const QPair<int, int> codes[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {7, -1}, {100, -1}, {-5, -1}};
    for (const auto &c : codes) {
        // 42 is no expected code, so a status that left the argument unwritten would be noticed.
        int code = 42;
        CInstall::statusToReturnCode(c.first, code);
        EXPECT_EQ(code, c.second) << c.first;
    }

    // The version starts after the first underscore, so A_B_1.0.zip gives B_1.0. It ends before a
    // dash, before the _VMw suffix in any letter case, or before the file extension. A name
    // without an underscore has no version.
    const QPair<QString, QString> names[] = {
        {"Name_1.2.3.zip", "1.2.3"},          {"Name_1.2.3-1OEM.700.zip", "1.2.3"},
        {"X_1.0_VMw.zip", "1.0"},             {"X_1.0_VMW.ZIP", "1.0"},
        {"fw_2.1.vmexe64", "2.1"},            {"fw_2.1.vmexe", "2.1"},
        {"NoUnderscore.zip", ""},             {"A_B_1.0.zip", "B_1.0"}};
    for (const auto &n : names)
        EXPECT_EQ(CInstall::fileNameVersion(n.first), n.second) << n.first.toStdString();
}

TEST_F(InstallVersionTest, DowngradeAgainstTheInstalledComponent)
{
    installed("Name 1.2.3\nNet 7.0.3-1OEM.700.1.0\n");
    struct Row
    {
        const char *file;
        bool downgrade;
        const char *installedName;
    };
    // What follows the dash does not count: Net_7.0.3-2OEM.zip equals the installed 7.0.3. The
    // bare "Name" has an empty version, which reads as zeros and is therefore below 1.2.3.
    const Row rows[] = {
        {"Name_1.2.3.zip", false, "Name"},          {"Name_1.2.2.zip", true, "Name"},
        {"Name_1.2.4-2.zip", false, "Name"},        {"Net_7.0.2-1OEM.zip", true, "Net"},
        {"Net_7.0.3-2OEM.zip", false, "Net"},        {"Net_7.0.10_VMw.zip", false, "Net"},
        {"Unknown_1.0.zip", false, ""},             {"Name", true, "Name"},
    };
    for (const Row &r : rows) {
        CInstall install;
        // The argument is overwritten in each case, with an empty text when the component is not
        // installed.
        QString name = "before";
        EXPECT_EQ(install.isDowngradeRequired(r.file, name), r.downgrade) << r.file;
        EXPECT_EQ(name, r.installedName) << r.file;
    }
    EXPECT_TRUE(logged("Component Unknown_1.0.zip is not installed on the server. Skipping uninstallation."));
    EXPECT_TRUE(logged("Component installed version is 7.0.3"));
    EXPECT_TRUE(logged("Component to be installed is Net_7.0.2-1OEM.zip and version is 7.0.2"));
    // Each query ran the tool with the name as one argument, and left no output file behind.
    EXPECT_TRUE(calls("esxcli").contains("--formatter=keyvalue software component get -n Unknown"));
    EXPECT_TRUE(logDirectoryFiles().isEmpty()) << logDirectoryFiles().join(",").toStdString();
}

TEST_F(InstallVersionTest, QueryDetails)
{
    installed("Odd;name 2.0\n");
    CInstall install;
    QString name;
    EXPECT_EQ(install.getBundleComponentVersion("Odd;name_1.0.zip", name), "2.0");
    EXPECT_EQ(name, "Odd;name");
    // The output file takes the component's file name without ".zip", so the name also decides
    // which file is read and removed afterwards.
    const QString outputFile = root->path("/opt/vek/tmp/Odd;name_1.0_componentDetails.log");
    EXPECT_TRUE(logged("Running command [esxcli --formatter=keyvalue software component get -n Odd;name > " +
                       outputFile + "] to validate version of the bundle file"));
    EXPECT_FALSE(QFile::exists(outputFile));

    // An unwritable log directory: the output file cannot be read.
    g_logDirectory = QDir(root->path("/missing"));
    // When the output cannot be read the argument keeps its value, unlike the query of a component
    // that is not installed.
    name = "kept";
    EXPECT_EQ(install.getBundleComponentVersion("Odd;name_1.0.zip", name), "");
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(logged("Read from file [" + root->path("/missing/Odd;name_1.0_componentDetails.log") + "] failed"));
}

TEST_F(InstallVersionTest, NamesThatAreNotPlainAreRefused)
{
    // With x 9.9 installed, a query made for x_1.0.zip would report a downgrade, so the expected
    // false shows that the name was refused first.
    installed("x 9.9\n");
    for (const char *file : {"../x_1.0.zip", "", "-x_1.0.zip", "a/x_1.0.zip", ".."}) {
        CInstall install;
        QString name = "kept";
        EXPECT_FALSE(install.isDowngradeRequired(file, name)) << file;
        EXPECT_EQ(name, "") << file;
        EXPECT_TRUE(logged(QString("Component file name [%1] is not a plain file name").arg(file))) << file;
    }
    EXPECT_TRUE(calls("esxcli").isEmpty());
}

TEST_F(InstallVersionTest, AQueryThatTimesOutCountsAsNotInstalled)
{
    // Name 9.9 is above 1.0, so an answer that arrived in time would make the result true.
    installed("Name 9.9\n");
    fixture("esxcli_query_sleep", "600");
    // The clock moves in quarters of the tool's time limit, so the ten minutes pass for the code
    // and not for the test.
    SteppingClock clock(CInstall::PACKAGE_TOOL_TIME_LIMIT_MS / 4);
    CClock::install(&clock);
    CInstall install;
    QString name = "kept";
    EXPECT_FALSE(install.isDowngradeRequired("Name_1.0.zip", name));
    // The clock is a local object, so it has to be uninstalled before the test returns.
    CClock::install(nullptr);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(logged("The query of component Name did not end within 10 minutes"));
    EXPECT_TRUE(logDirectoryFiles().isEmpty());
}

} // namespace
