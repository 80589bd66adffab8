#include "global.h"
#include "globalsstage.h"
#include "install.h"
#include "standintest.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    // lstat looks at the entry itself and not at the target of a link. -1 stands for a path that
    // cannot be examined, which no real mode equals.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class InstallBundleTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
        // The flag is global and a deployment that needs a reboot clears it, so it is set again
        // both before and after each test.
        g_vmwComponentAllowed = true;
        root->mkdir("/stage");
    }
    void TearDown() override
    {
        g_logDirectory = QDir(QString());
        g_tempDirectory = QDir(QString());
        g_vmwComponentAllowed = true;
        StandInTest::TearDown();
    }
    // `rel` has to bring its own leading slash.
    QString stage(const QString &rel = QString()) const { return root->path("/stage" + rel); }
    void depots(const QByteArray &names) { fixture("esxcli_depots", names); }
    // Runs validation on <stage>/<file>; on success `file` and `dir` hold the inner file.
    bool validate(QString &file, QString &dir)
    {
        // Set anew on each call, because a successful validation leaves the inner directory in it.
        dir = stage();
        return CInstall::validateBundleFile(file, dir);
    }
};

TEST_F(InstallBundleTest, NestedDepots)
{
    depots("Y.zip\nZ.zip\n");
    // Y.zip is listed as a depot, so the search ends there and Y.zip itself stays packed in
    // /stage/X.
    writeZip(stage("/X.zip"), {{"Y.zip", zipBytes({{"a", "b"}})}});
    QString file = "X.zip", dir;
    ASSERT_TRUE(validate(file, dir));
    EXPECT_EQ(file, "Y.zip");
    EXPECT_EQ(dir, stage("/X"));
    EXPECT_TRUE(calls("esxcli").contains("software sources component list -d " + stage("/X/Y.zip")));
    EXPECT_TRUE(logged("Running command [esxcli software sources component list -d " + stage("/X/Y.zip") +
                       "] to validate the bundle file"));
    EXPECT_TRUE(QFile::exists(root->path("/opt/vek/tmp/Y_validate.log")));

    // X holds Y (no depot) that holds the depot Z.
    depots("Z.zip\n");
    // Here Y.zip is not listed, so it is unpacked as well, into /stage/X2/Y, where Z.zip is found.
    // With X2, Y and Z this uses the three permitted levels.
    writeZip(stage("/X2.zip"), {{"Y.zip", zipBytes({{"Z.zip", zipBytes({{"c", "d"}})}})}});
    file = "X2.zip";
    ASSERT_TRUE(validate(file, dir));
    EXPECT_EQ(file, "Z.zip");
    EXPECT_EQ(dir, stage("/X2/Y"));
    EXPECT_TRUE(logged("Zip file [" + stage("/X2/Y.zip") + "] is not a bundle zip file"));
}

TEST_F(InstallBundleTest, ValidationFailuresLeaveTheValuesAlone)
{
    depots("");
    struct Row
    {
        QString file;
        QByteArray content;
        QString error;
    };
    // With A.zip as the outermost file the chain is A, B, C, D, which makes four archives, one
    // above the limit of 3.
    const QByteArray fourLevels =
        zipBytes({{"B.zip", zipBytes({{"C.zip", zipBytes({{"D.zip", zipBytes({{"e", "f"}})}})}})}});
    // T.zip offers two inner archives and F.zip holds its firmware one level too deep, since
    // firmware counts only directly in the download. Both end in the same message, with the
    // directory where the search stopped.
    const Row rows[] = {
        {"A.zip", fourLevels,
         "Component A.zip at location " + stage() + " has 4 number zip nesting levels, expected zip nesting level is 3"},
        {"N.zip", "not a zip archive", "Failed to unzip the component " + stage("/N.zip") + " to directory " + stage("/N")},
        {"T.zip", zipBytes({{"one.zip", "1"}, {"two.zip", "2"}}), "Unable find bundle zip file at location[" + stage("/T") + "]"},
        {"F.zip", zipBytes({{"inner.zip", zipBytes({{"fw_1.0.vmexe64", "x"}})}}),
         "Unable find bundle zip file at location[" + stage("/F/inner") + "]"},
    };
    for (const Row &r : rows) {
        root->writeFile("/stage/" + r.file, r.content);
        // Copies, because both values are passed by reference and are compared with the originals
        // after the call.
        QString file = r.file, dir = stage();
        EXPECT_FALSE(CInstall::validateBundleFile(file, dir)) << r.file.toStdString();
        EXPECT_EQ(file, r.file);
        EXPECT_EQ(dir, stage());
        EXPECT_TRUE(logged(r.error)) << r.error.toStdString();
    }
}

TEST_F(InstallBundleTest, FirmwareOnTheFirstLevel)
{
    // Both kinds of program are present, so the host version decides: the ".vmexe64" file from
    // version 7 on, the ".vmexe" file below it.
    writeZip(stage("/fw.zip"), {{"fw_2.0.vmexe64", "#!/bin/sh\n"}, {"fw_2.0.vmexe", "old"}, {"readme.txt", "r"}});
    QString file = "fw.zip", dir;
    ASSERT_TRUE(validate(file, dir));
    EXPECT_EQ(file, "fw_2.0.vmexe64");
    EXPECT_EQ(dir, stage("/fw"));
    // Extracted files get the execute bit for the owner and nothing else, the text file included.
    EXPECT_EQ(modeOf(stage("/fw/fw_2.0.vmexe64")), 0100);
    EXPECT_EQ(modeOf(stage("/fw/readme.txt")), 0100);
    // A firmware program is found by its name alone, without asking the package tool.
    EXPECT_TRUE(calls("esxcli").isEmpty());

    // Below major version 7 the ".vmexe" file is chosen.
    fixture("vmware_version", "6.7.0");
    file = "fw.zip";
    ASSERT_TRUE(validate(file, dir));
    EXPECT_EQ(file, "fw_2.0.vmexe");
}

TEST_F(InstallBundleTest, ExtractionDirectoriesAreMadeFresh)
{
    depots("Y.zip\n");
    root->mkdir("/elsewhere");
    root->writeFile("/elsewhere/keep", "kept");
    // A link stands where the extraction directory belongs. Unpacking through it would write into
    // /elsewhere, so the link itself has to go and its target must stay as it is.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path("/elsewhere")).constData(),
                        QFile::encodeName(stage("/X")).constData()),
              0);
    writeZip(stage("/X.zip"), {{"Y.zip", zipBytes({{"a", "b"}})}});
    QString file = "X.zip", dir;
    bool created = false;
    dir = stage();
    ASSERT_TRUE(CInstall::validateBundleFile(file, dir, &created));
    // Tells the caller that the extraction directory was made by this call, so that a later
    // cleanup knows what it may remove.
    EXPECT_TRUE(created);
    EXPECT_FALSE(QFileInfo(stage("/X")).isSymLink());
    EXPECT_TRUE(QFile::exists(stage("/X/Y.zip")));
    EXPECT_EQ(root->readFile("/elsewhere/keep"), "kept");
    EXPECT_FALSE(QFile::exists(root->path("/elsewhere/Y.zip")));

    // A stale directory of the same name goes first.
    root->writeFile("/stage/X/stale", "old");
    file = "X.zip";
    dir = stage();
    ASSERT_TRUE(CInstall::validateBundleFile(file, dir));
    EXPECT_FALSE(QFile::exists(stage("/X/stale")));
}

TEST_F(InstallBundleTest, NamesLeavingNoExtractionDirectoryAreRefused)
{
    for (const QString &name : {QString(".zip"), QString("../x.zip"), QString("..zip"), QString(".zip.zip"), QString()}) {
        // An empty result stands for refusal: ".zip" has nothing left once the ending is cut off,
        // and "..zip" would leave a single dot.
        EXPECT_EQ(CInstall::extractionName(name), "") << name.toStdString();
        QString file = name, dir = stage();
        // Starts as true, so that the refusal has to write false.
        bool created = true;
        EXPECT_FALSE(CInstall::validateBundleFile(file, dir, &created));
        EXPECT_FALSE(created);
    }
    // The ending is cut off repeatedly, while the _VMw suffix stays part of the directory name.
    EXPECT_EQ(CInstall::extractionName("a.zip.zip"), "a");
    EXPECT_EQ(CInstall::extractionName("X_VMw.zip"), "X_VMw");
    EXPECT_TRUE(QDir(stage()).isEmpty());
}

// From version 7 on, a _VMw.zip file is removed as a component under the prefixed name without its
// suffix; below 7 it is removed as a vib under the short name. A name without that exact suffix is
// not shortened, so Z_vmw.zip keeps its ending behind the prefix, and "Plain" is used as it is.
TEST_F(InstallBundleTest, UninstallNames)
{
    fixture("esxcli_components", "Tessara-Component-Y 1.0\nY 1.0\nTessara-Component-Z_vmw.zip 1\n");
    const QString out = root->path("/opt/vek/tmp/u.log");
    CInstall::uninstallComponent("Y_VMw.zip", out, 7);
    CInstall::uninstallComponent("Y_VMw.zip", out, 6);
    CInstall::uninstallComponent("Z_vmw.zip", out, 7);
    CInstall::uninstallComponent("Plain", out, 7);
    CInstall::uninstallComponent("Plain", out, 6);
    EXPECT_EQ(calls("esxcli"), (QStringList{"software component remove -n Tessara-Component-Y",
                                            "software vib remove -n Y",
                                            "software component remove -n Tessara-Component-Z_vmw.zip",
                                            "software component remove -n Plain", "software vib remove -n Plain"}));
    EXPECT_TRUE(logged("Uninstalling component (Plain) failed with return code 1 "));
    EXPECT_FALSE(logged("Uninstalling component (Tessara-Component-Y) failed"));
    // Every run appended to the output file.
    EXPECT_EQ(QString::fromUtf8(root->readFile("/opt/vek/tmp/u.log")).count("Operation finished successfully"), 3);
    EXPECT_EQ(QString::fromUtf8(root->readFile("/opt/vek/tmp/u.log")).count("NoMatchError"), 2);
}

} // namespace

TEST_F(InstallBundleTest, AnInnerNameThatFailsTheNameRuleReachesNoProgram)
{
    // Names an archive gives its members: the package tool would get them as paths or options.
    depots("dep\\not.zip\n-d.zip\n");
    // The first two names are listed as depots above, so the package tool would accept them; the
    // refusal can come only from the name.
    const struct
    {
        const char *inner;
    } rows[] = {{"dep\\not.zip"}, {"-d.zip"}, {"dep\\fw_1.0.vmexe64"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.inner);
        writeZip(stage("/X.zip"), {{r.inner, zipBytes({{"a", "b"}})}});
        QString file = "X.zip", dir = stage();
        // Separates a refusal for unsafe input from an ordinary failed search.
        bool unsafe = false;
        EXPECT_FALSE(CInstall::validateBundleFile(file, dir, nullptr, &unsafe));
        EXPECT_TRUE(unsafe);
        EXPECT_EQ(file, "X.zip");
        EXPECT_EQ(dir, stage());
        EXPECT_TRUE(calls("esxcli").isEmpty()) << calls("esxcli").join('\n').toStdString();
        // The log shows the backslash doubled, so the expected text is escaped the same way.
        EXPECT_TRUE(logged(QStringLiteral("Component file name [%1] in %2 is no plain file name; it is not used")
                               .arg(QString::fromLatin1(r.inner).replace("\\", "\\\\"), stage("/X.zip"))));
    }
}
