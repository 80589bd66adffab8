// The combined report of a stage or verify run, read from files laid into a staging
// directory and the offline fallback directory; the system inventory filled from it; the
// check that staged components are still present.
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornreportconstants.h"
#include "dornsimfixture.h"
#include "global.h"
#include "standintest.h"
#include "systempath.h"
#include "talvdornadapter.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <utility>

namespace {

using Members = std::initializer_list<std::pair<const char *, QString>>;

// Builds one component element with a child element per pair, in the order given. Values go in as
// they are, without XML escaping, so callers must not pass characters that have a meaning in XML.
QString component(Members members)
{
    QString xml = QStringLiteral("<component>");
    for (const auto &m : members)
        xml += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(m.first), m.second);
    return xml + QStringLiteral("</component>");
}

// A combined report: `needsInstall` is the inside of the needs_install element (a null text
// leaves the element out), `system` further children of updatetobeappliedreport/system,
// `rest` further sections of the document.
QByteArray report(const QString &needsInstall, const QString &system = QString(), const QString &rest = QString())
{
    // The declaration names no encoding, which for XML means UTF-8; this has to agree with
    // toUtf8() at the end, since some tests use names beyond ASCII.
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>");
    // Null and empty differ here: QString() leaves the element out, whereas an empty literal is
    // not null and produces an element without content. Tests rely on both forms.
    if (!needsInstall.isNull())
        xml += QStringLiteral("<needs_install>") + needsInstall + QStringLiteral("</needs_install>");
    xml += system + QStringLiteral("</system></updatetobeappliedreport>") + rest + QStringLiteral("</combinedreport>");
    return xml.toUtf8();
}

// One component with a single reason. Its name is derived from the file name, so "x.zip" is named
// "N x.zip", and its version is fixed at 1.0.
QString failedDependency(const QString &fileName, const QString &reason)
{
    return QStringLiteral("<component><filename>%1</filename><name>N %1</name><version>1.0</version>"
                          "<failed_dependencies_list><failed_dependency>%2</failed_dependency>"
                          "</failed_dependencies_list></component>")
        .arg(fileName, reason);
}

// The section sits beside updatetobeappliedreport and not inside it, so it is passed to report()
// as rest, while the flag that enables it goes in as system.
QString failedSection(const QString &components)
{
    return QStringLiteral("<faileddependencyreport><system>") + components
           + QStringLiteral("</system></faileddependencyreport>");
}

// Without this flag the adapter does not read the failed-dependency section, even if the report
// has one.
const QString kFailedFlag = QStringLiteral("<has_failed_dependencies>true</has_failed_dependencies>");

// The member can be chosen because the report and the inventory use different names for the same
// value, "filename" and "ComponentFileName".
QStringList fileNames(const HIntentList &list, const QString &member = QStringLiteral("filename"))
{
    QStringList names;
    for (const HSharedPtr &c : list)
        names << c->getString(member);
    return names;
}

}  // namespace

// Fixture for tests that call parseCombinedReport() directly on hand-written files, with no engine
// process involved. A test lays a report, makes a new adapter and reads it; adapter state from one
// report would otherwise mix with that of the next.
class TalvDornReportTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        root->mkdir(QStringLiteral("/stage"));
        // Cleared both here and in TearDown(), so the tests neither inherit a cached build check
        // nor leave one behind.
        CGlobal::resetBuildCheckCache();
    }
    void TearDown() override
    {
        CGlobal::resetBuildCheckCache();
        StandInTest::TearDown();
    }
    QString stage() const { return root->path(QStringLiteral("/stage")); }
    // The path ends with a separator; a test below appends the file name to it directly when it
    // checks the log.
    QString fallback() const { return sysPath(DORN_TEMP_DIRECTORY); }
    void writeReport(const QByteArray &xml, const QString &name = QStringLiteral("DORN_Combined_Report_localhost.xml"))
    {
        root->writeFile(QStringLiteral("/stage/") + name, xml);
    }
    void writeFallbackReport(const QByteArray &xml)
    {
        // Both directories are then set to 0755, because the adapter refuses a fallback report
        // below a directory that others may write to. That also undoes the modes that a previous
        // case has spoiled.
        root->writeFile(QStringLiteral("/tmp/TALVDORN/localhost/DORN_Combined_Report_localhost.xml"), xml);
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp/TALVDORN"))).constData(), 0755);
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp/TALVDORN/localhost"))).constData(), 0755);
    }

    // Reads the report with a fresh adapter; the out values start as `nothing` and unset.
    struct Read
    {
        // Minus one is not a result that any test expects, so a value left unset cannot pass.
        int result = -1;
        HIntentList components;
        bool selfFound = false;
        QString selfFileName = QStringLiteral("unset");
        bool nothingToInstall = false;
    };
    // The flag's starting value is a parameter so that a test can begin with the opposite of what
    // it expects; a parse that never writes the flag then fails the test.
    Read read(CTALVDORNAdapter &adapter, bool verifyMode, bool nothingAtStart = false)
    {
        Read r;
        r.nothingToInstall = nothingAtStart;
        // A stale object goes in first, so an empty or exact list afterwards proves that the parse
        // clears what the caller passed.
        r.components.append(HSharedPtr(new CHIntent()));
        r.result = adapter.parseCombinedReport(r.components, r.selfFound, r.selfFileName, r.nothingToInstall,
                                               verifyMode);
        return r;
    }
    CTALVDORNAdapter adapter(bool offline = false, bool newEngine = true) const
    {
        // There is no metadata interface here; the report parsing, the inventory filling and the
        // component check in these tests work with a null pointer in its place.
        return CTALVDORNAdapter(stage(), stage(), nullptr, offline, newEngine);
    }
};

// The application and the simulated engine each carry their own copy of the table and the reason
// text. The other tests match one against the other, so a drift between the two has to show up
// here first.
TEST_F(TalvDornReportTest, TheSataTableAndTheSignatureReasonMatchTheEngines)
{
    EXPECT_EQ(SATA_DRIVER_FILE_NAMES.size(), 12);
    EXPECT_EQ(SATA_DRIVER_FILE_NAMES, DornSimFixture::sataDriverFileNames());
    EXPECT_EQ(DORN_SIGNATURE_FAILURE_REASON, DornSimFixture::signatureFailureReason());
    // The beginning and end are also checked literally, which catches a change made in both copies
    // at once.
    EXPECT_TRUE(DORN_SIGNATURE_FAILURE_REASON.startsWith(
        QStringLiteral("Signature validation failed on this component.Please download it from ")));
    EXPECT_TRUE(DORN_SIGNATURE_FAILURE_REASON.endsWith(QStringLiteral(" again")));
}

TEST_F(TalvDornReportTest, NoReportSeveralOrAnUnreadableOneFailWithNothingChanged)
{
    // Holds a component and the failed-dependency flag, so a report accepted by mistake would show
    // in the adapter's getters as well as in the result.
    const QByteArray valid = report(component({{"filename", "a.zip"}}), kFailedFlag);
    struct Case
    {
        const char *what;
        std::function<void()> lay;
        bool verify;
        const char *message;
    };
    // The adapter here is of the newer kind, so a file with the older engine's prefix counts as no
    // report, and so does a directory with the right name. Two matching files are an error;
    // neither is preferred.
    const Case cases[] = {
        {"none", [] {}, false, "The combined report xml file does not exists in"},
        {"two", [&] { writeReport(valid); writeReport(valid, "DORN_Combined_Report_localhost_2.xml"); }, true,
         "There are multiple reports found, Staging will fail."},
        {"malformed", [&] { writeReport("<combinedreport><system>"); }, false, "Error in reading the mapping file"},
        {"older engine's name", [&] { writeReport(valid, "TALVDORN_Combined_Report_localhost.xml"); }, false,
         "does not exists in"},
        {"a folder", [&] { root->mkdir("/stage/DORN_Combined_Report_localhost.xml"); }, false, "does not exists in"},
    };
    for (const Case &c : cases) {
        // The directory is emptied between cases because a file left from one would become the
        // second report of the next.
        QDir(stage()).removeRecursively();
        root->mkdir(QStringLiteral("/stage"));
        c.lay();
        CTALVDORNAdapter a = adapter();
        const Read r = read(a, c.verify, true);
        EXPECT_EQ(r.result, 1) << c.what;
        // The list is the one output that does change: the stale object from read() is gone
        // although the parse failed.
        EXPECT_TRUE(r.components.isEmpty()) << c.what;
        // The flag was started as true and must still be true, which shows that a failed parse
        // does not write it.
        EXPECT_TRUE(r.nothingToInstall) << c.what;
        EXPECT_EQ(r.selfFileName, QStringLiteral("unset")) << c.what;
        EXPECT_FALSE(a.hasFailedDependencies()) << c.what;
        // The adapter's own list stays empty as well, so later calls cannot work on part of a
        // failed report.
        EXPECT_TRUE(a.needsInstallComponents().isEmpty()) << c.what;
        EXPECT_TRUE(logged(QString::fromLatin1(c.message))) << c.what;
    }
}

TEST_F(TalvDornReportTest, TheFallbackDirectoryIsReadOnlyInTheOfflineMode)
{
    // The staging directory is still empty, so anything read at first can come from the fallback
    // alone.
    writeFallbackReport(report(component({{"filename", "a.zip"}})));
    CTALVDORNAdapter online = adapter(false);
    EXPECT_EQ(read(online, false).result, 1);
    // This has to be checked before the offline read below, which logs the same text.
    EXPECT_FALSE(logged("checking in /tmp/TALVDORN/localhost path as well"));

    CTALVDORNAdapter offline = adapter(true);
    const Read r = read(offline, false);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(fileNames(r.components), QStringList{"a.zip"});
    EXPECT_TRUE(logged("checking in /tmp/TALVDORN/localhost path as well"));
    EXPECT_TRUE(logged("Reading the report xml file " + fallback() + "DORN_Combined_Report_localhost.xml"));

    // A report in the staging directory is taken first.
    writeReport(report(component({{"filename", "b.zip"}})));
    CTALVDORNAdapter both = adapter(true);
    // Both places now hold a report and the list tells them apart: b.zip is in the staging
    // directory, a.zip in the fallback. The two are not merged.
    EXPECT_EQ(fileNames(read(both, false).components), QStringList{"b.zip"});
}

// The fallback path lies under /tmp, so the adapter looks at the file's owner, the modes of two
// directory levels and links before it reads. Each case spoils one of these and leaves the content
// valid.
TEST_F(TalvDornReportTest, AFallbackReportThatAnotherUserCouldHavePutThereIsNotRead)
{
    const QByteArray xml = report(component({{"filename", "a.zip"}}));
    const QByteArray file =
        QFile::encodeName(root->path(QStringLiteral("/tmp/TALVDORN/localhost/DORN_Combined_Report_localhost.xml")));
    const QByteArray dir = QFile::encodeName(root->path(QStringLiteral("/tmp/TALVDORN/localhost")));
    const QByteArray parent = QFile::encodeName(root->path(QStringLiteral("/tmp/TALVDORN")));
    struct Case
    {
        const char *what;
        // Marks the case that can only be prepared as root; it is skipped otherwise.
        bool needsRoot;
        std::function<void()> spoil;
    };
    // The sticky bit in 01777 does not make a directory writable by everyone acceptable, and write
    // permission for the group on the parent is already enough for a refusal.
    const Case cases[] = {
        {"another user's file", true, [&] { ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0); }},
        {"a directory all may write", false, [&] { ::chmod(dir.constData(), 01777); }},
        {"a parent the group may write", false, [&] { ::chmod(parent.constData(), 0775); }},
        {"a link", false, [&] {
             // The link points to a valid report, so the refusal comes from the link itself and
             // not from what it leads to.
             const QByteArray target = QFile::encodeName(root->path(QStringLiteral("/elsewhere.xml")));
             root->writeFile(QStringLiteral("/elsewhere.xml"), xml);
             ::unlink(file.constData());
             ASSERT_EQ(::symlink(target.constData(), file.constData()), 0);
         }},
    };
    for (const Case &c : cases) {
        // Changing a file's owner needs root.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // Written anew in each pass: this brings back the file that the previous pass unlinked and
        // resets the directory modes.
        writeFallbackReport(xml);
        // An assertion that fails inside the lambda leaves the lambda alone; the loop goes on and
        // the failure stays recorded.
        c.spoil();
        CTALVDORNAdapter offline = adapter(true);
        const Read r = read(offline, false);
        // A refused report counts the same as a missing one.
        EXPECT_EQ(r.result, 1) << c.what;
        EXPECT_TRUE(r.components.isEmpty()) << c.what;
        EXPECT_TRUE(logged("is not read")) << c.what;
        ::unlink(file.constData());
    }
}

TEST_F(TalvDornReportTest, NeedsInstallAbsentEmptySingleAndMany)
{
    struct Case
    {
        const char *what;
        QString needsInstall;
        bool nothing;
        QStringList names;
    };
    // An absent element and an empty one are both valid reports with nothing to install; neither
    // is an error.
    const Case cases[] = {
        {"absent", QString(), true, {}},
        {"empty", QStringLiteral(""), true, {}},
        {"single", component({{"filename", "a.zip"}, {"name", "A"}}), false, {"a.zip"}},
        {"two", component({{"filename", "a.zip"}}) + component({{"filename", "b.zip"}}), false, {"a.zip", "b.zip"}},
    };
    for (const Case &c : cases) {
        // The flag and the list must come out the same for a stage and a verify; the two modes
        // part only for SATA drivers and component types, which are tested below.
        for (const bool verify : {false, true}) {
            writeReport(report(c.needsInstall));
            CTALVDORNAdapter a = adapter();
            // The flag starts as the opposite of the expected value, so it has to be written in
            // each case.
            const Read r = read(a, verify, !c.nothing);
            EXPECT_EQ(r.result, 0) << c.what;
            EXPECT_EQ(r.nothingToInstall, c.nothing) << c.what;
            EXPECT_EQ(fileNames(r.components), c.names) << c.what;
            // The caller's list and the adapter's own list are filled together; the inventory is
            // later built from the adapter's.
            EXPECT_EQ(fileNames(a.needsInstallComponents()), c.names) << c.what;
            EXPECT_FALSE(r.selfFound) << c.what;
        }
    }
    EXPECT_TRUE(logged("needs to install components is empty in the combined report"));
}

TEST_F(TalvDornReportTest, ComponentElementsWithoutContentAreSkippedAndTheOthersKept)
{
    // The type "old" is there to be replaced by "Firmware" from the inventory section, which shows
    // that the matching still works next to empty elements.
    const QString a = component({{"filename", "a.zip"}, {"typeofcomponent", "old"}});
    const QString b = component({{"filename", "b.zip"}});
    struct Case
    {
        const char *what;
        QString needsInstall;
        bool nothing;
        QStringList names;
    };
    // An element that holds bare text and no child elements counts as empty too. If nothing but
    // such elements remains, the report is treated as one with nothing to install, and not as an
    // error.
    const Case cases[] = {
        {"empty first", "<component/>" + a + b, false, {"a.zip", "b.zip"}},
        {"empty between", a + "<component></component>" + b, false, {"a.zip", "b.zip"}},
        {"empty last", a + b + "<component/>", false, {"a.zip", "b.zip"}},
        {"a text first", "<component>x</component>" + a + b, false, {"a.zip", "b.zip"}},
        {"two empty around", "<component/>" + a + "<component/>" + b + "<component/>", false, {"a.zip", "b.zip"}},
        {"only empty", "<component/><component/>", true, {}},
    };
    // The inventory and failed-dependency sections hold such elements too.
    const QString rest =
        "<inventoryreport><component/>" + component({{"filename", "a.zip"}, {"typeofcomponent", "Firmware"}})
        + "</inventoryreport>"
        + failedSection("<component/>" + failedDependency("f.zip", "missing") + failedDependency("g.zip", "old"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeReport(report(c.needsInstall, kFailedFlag, rest));
        CTALVDORNAdapter adapterOfStage = adapter();
        // As before, the flag starts as the opposite of the expected value.
        const Read r = read(adapterOfStage, false, !c.nothing);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.nothingToInstall, c.nothing);
        EXPECT_EQ(fileNames(r.components), c.names);
        EXPECT_EQ(fileNames(adapterOfStage.needsInstallComponents()), c.names);
        // The case with only empty elements has no first entry to look at.
        if (!c.names.isEmpty()) {
            EXPECT_EQ(r.components.first()->getString(QStringLiteral("typeofcomponent")), "Firmware");
        }
        // Read from the adapter, where the members already carry the inventory's names.
        EXPECT_EQ(fileNames(adapterOfStage.getFailedDependencyComponents(), QStringLiteral("ComponentFileName")),
                  QStringList({"f.zip", "g.zip"}));
        EXPECT_TRUE(logged("component element(s) without content; they are skipped"));
    }
}

TEST_F(TalvDornReportTest, TheAgentsOwnPackageAtTheRunningReleaseIsSkipped)
{
    // The version equals the running release, 4.6.0, and the file name gives no higher build, so
    // the package is dropped.
    const QString self = component({{"filename", "Tessara_Tools_4.6.0_A00.zip"},
                                    {"name", "Integrated Tessara Tools"},
                                    {"version", "4.6.0"}});
    writeReport(report(self));
    CTALVDORNAdapter a = adapter();
    Read r = read(a, false);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.components.isEmpty());
    // The list is empty but the flag is false: the report did name a component, and leaving it out
    // is not the same as having nothing to install.
    EXPECT_FALSE(r.nothingToInstall);
    EXPECT_FALSE(r.selfFound);
    EXPECT_TRUE(logged("Skipping VEK component[Tessara_Tools_4.6.0_A00.zip] to block rewrite to lower build number"));
    EXPECT_TRUE(logged("There are no needs install components in the combined report"));

    // An older release goes too; a newer one stays and is the package that the stage reports.
    const QString older = component({{"filename", "old.zip"}, {"name", "TESSARA TOOLS"}, {"version", "4.5.9"}});
    // Names beyond ASCII are compared as QString compares them without regard to case.
    const QString newer =
        component({{"filename", "new.zip"}, {"name", "tessara tools f\u00fcr ESXi"}, {"version", "4.7.0"}});
    // The first name contains "Tessara" but not the two words together, so a.zip is not taken for
    // the agent's package and stays. Of the other two, 4.5.9 is below 4.6.0 and goes, while 4.7.0
    // is above it and stays.
    writeReport(report(component({{"filename", "a.zip"}, {"name", "\u00dcbersicht Tessara"}}) + older + newer));
    CTALVDORNAdapter b = adapter();
    r = read(b, false);
    EXPECT_EQ(fileNames(r.components), (QStringList{"a.zip", "new.zip"}));
    EXPECT_TRUE(r.selfFound);
    // The reported file name is that of the package which was kept, not of the older one that was
    // dropped before it.
    EXPECT_EQ(r.selfFileName, QStringLiteral("new.zip"));
}

TEST_F(TalvDornReportTest, TheSameReleaseWithAHigherBuildStaysWhenItsNameIsPlain)
{
    // The simulated rpm reports release 4.6.0 with build 12. The file name below carries build 20,
    // and since 20 is greater than 12 the package stays although the versions are equal.
    fixture("rpm_version", "4.6.0");
    fixture("rpm_release", "12.vmw");
    const QString higher =
        component({{"filename", "vek-4.6.0-20.linux.x86_64.rpm"}, {"name", "Tessara Tools"}, {"version", "4.6.0"}});
    writeReport(report(higher));
    CTALVDORNAdapter a = adapter();
    EXPECT_EQ(fileNames(read(a, false).components), QStringList{"vek-4.6.0-20.linux.x86_64.rpm"});

    // A name that would leave the source directory is not looked at, and the package goes.
    CGlobal::resetBuildCheckCache();
    // The cache was cleared just before, so an unchanged number of rpm calls means that no query
    // was made, and not that a stored answer was used.
    const int queries = calls("rpm").size();
    const QString outside = component(
        {{"filename", "../vek-4.6.0-20.linux.x86_64.rpm"}, {"name", "Tessara Tools"}, {"version", "4.6.0"}});
    writeReport(report(outside));
    CTALVDORNAdapter b = adapter();
    EXPECT_TRUE(read(b, false).components.isEmpty());
    // The name with the parent directory in it is turned down before any command is run on it.
    EXPECT_EQ(calls("rpm").size(), queries);
}

// A verify that finds a lone SATA driver still listed counts as complete, but the driver stays in
// the returned list so that the caller can see it.
TEST_F(TalvDornReportTest, AVerifyLetsASingleSataDriverPass)
{
    const QString sata = component({{"filename", SATA_DRIVER_FILE_NAMES.at(3)}});
    const QString other = component({{"filename", "Network_Driver.zip"}});
    // First the driver alone, which sets the flag although the list holds one entry.
    writeReport(report(sata));
    CTALVDORNAdapter single = adapter();
    Read r = read(single, true);
    EXPECT_TRUE(r.nothingToInstall);
    EXPECT_EQ(r.components.size(), 1);
    EXPECT_TRUE(logged("SATA drivers are present"));

    // One other component beside the driver is enough to switch the rule off; the log then names
    // the component that matters and leaves out the SATA driver.
    writeReport(report(sata + other));
    CTALVDORNAdapter mixed = adapter();
    r = read(mixed, true);
    EXPECT_FALSE(r.nothingToInstall);
    EXPECT_TRUE(logged("names of needs_install field components Network_Driver.zip"));
    EXPECT_FALSE(logged("names of needs_install field components " + SATA_DRIVER_FILE_NAMES.at(3)));

    // Exact names only, and a stage does not apply the rule.
    writeReport(report(component({{"filename", SATA_DRIVER_FILE_NAMES.at(3).toLower()}})));
    CTALVDORNAdapter lower = adapter();
    EXPECT_FALSE(read(lower, true).nothingToInstall);
    writeReport(report(sata));
    CTALVDORNAdapter staged = adapter();
    // The same report that passes a verify has to be installed by a stage.
    EXPECT_FALSE(read(staged, false).nothingToInstall);
}

TEST_F(TalvDornReportTest, BooleanTextsOfTheFlags)
{
    // The texts 0, false in either case and the empty one read as false; the remaining rows read
    // as true, including a word such as "yes".
    const struct
    {
        const char *text;
        bool value;
    } rows[] = {{"TRUE", true}, {"true", true}, {"1", true}, {"yes", true},
                {"0", false},   {"false", false}, {"FALSE", false}, {"", false}};
    for (const auto &row : rows) {
        const QString text = QString::fromLatin1(row.text);
        // Both flags get the same text, so one report checks the conversion of each.
        writeReport(report(QString(), "<has_failed_dependencies>" + text + "</has_failed_dependencies>"
                                           "<has_omitted_components>" + text + "</has_omitted_components>"));
        CTALVDORNAdapter a = adapter();
        ASSERT_EQ(read(a, false).result, 0);
        EXPECT_EQ(a.hasFailedDependencies(), row.value) << row.text;
        EXPECT_EQ(a.hasOmittedComponents(), row.value) << row.text;
    }
    // Missing flags read false; a report without the system section leaves them alone.
    writeReport(report(QString()));
    CTALVDORNAdapter missing = adapter();
    read(missing, false);
    EXPECT_FALSE(missing.hasFailedDependencies());
    // The report has an inventory section but no system element. The parse still succeeds with 0
    // and logs the gap.
    writeReport("<combinedreport><inventoryreport><component><filename>a</filename></component>"
                "</inventoryreport></combinedreport>");
    CTALVDORNAdapter noSystem = adapter();
    EXPECT_EQ(read(noSystem, false).result, 0);
    EXPECT_TRUE(logged("The content inside system tag is empty"));
}

TEST_F(TalvDornReportTest, FailedDependenciesAndSignatureFailures)
{
    // The upper-case copy shows that the signature reason is recognised regardless of case.
    const QString reason = DORN_SIGNATURE_FAILURE_REASON.toUpper();
    // Three components: an ordinary reason, the signature reason, and one without any reason
    // element.
    const QString failed = failedDependency("x.zip", "Requires a newer BIOS") + failedDependency("y.zip", reason)
                           + QStringLiteral("<component><filename>z.zip</filename></component>");
    writeReport(report(QString(), kFailedFlag, failedSection(failed)));
    CTALVDORNAdapter a = adapter();
    ASSERT_EQ(read(a, false).result, 0);
    const HIntentList all = a.getFailedDependencyComponents();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(0)->getString("ComponentFileName"), "x.zip");
    EXPECT_EQ(all.at(0)->getString("ComponentName"), "N x.zip");
    EXPECT_EQ(all.at(0)->getString("VersionInBaseline"), "1.0");
    EXPECT_EQ(all.at(0)->getString("ReasonForFailedDependency"), "Requires a newer BIOS");
    // The second argument of getString() tells whether the member exists, which separates a stored
    // empty text from a missing one. The component without a reason must have the member with an
    // empty text.
    bool ok = false;
    EXPECT_EQ(all.at(2)->getString("ReasonForFailedDependency", &ok), "");
    EXPECT_TRUE(ok);
    ASSERT_EQ(a.signatureFailedComponents().size(), 1);
    // The signature list shares the object with the full list, so a change to one entry is seen
    // through both.
    EXPECT_EQ(a.signatureFailedComponents().first(), all.at(1));
    EXPECT_TRUE(logged("Reading 3 number of failed dependency components"));

    // Read only when the flag is set; a flag without the section is logged.
    writeReport(report(QString(), QString(), failedSection(failed)));
    // The same section is present but the flag is not, and the list stays empty.
    CTALVDORNAdapter unflagged = adapter();
    read(unflagged, false);
    EXPECT_TRUE(unflagged.getFailedDependencyComponents().isEmpty());
    writeReport(report(QString(), kFailedFlag));
    CTALVDORNAdapter noSection = adapter();
    read(noSection, false);
    EXPECT_TRUE(logged("Failed to read failed dependency components from report xml file"));
}

TEST_F(TalvDornReportTest, AStageTypesItsComponentsFromTheInventorySection)
{
    // Three kinds of component: one whose type has to be replaced, one whose type must stay
    // because no usable match exists, and one without a file name to match by.
    const QString needs = component({{"filename", "fw.exe"}, {"typeofcomponent", "Unknown"}})
                          + component({{"filename", "drv.zip"}, {"typeofcomponent", "Driver"}})
                          + component({{"name", "no file name"}, {"typeofcomponent", "Kept"}});
    // Among several entries with the same file name the last one wins, so fw.exe ends as Firmware
    // and not Software. DRV.ZIP differs in case and does not match, and the drv.zip entry without
    // a type does not overwrite "Driver".
    const QString inventory = QStringLiteral("<inventoryreport>")
                              + component({{"filename", "fw.exe"}, {"typeofcomponent", "Software"}})
                              + component({{"filename", "fw.exe"}, {"typeofcomponent", "Firmware"}})
                              + component({{"filename", "DRV.ZIP"}, {"typeofcomponent", "Firmware"}})
                              + component({{"filename", "drv.zip"}})
                              + QStringLiteral("</inventoryreport>");
    writeReport(report(needs, QString(), inventory));
    CTALVDORNAdapter a = adapter();
    const Read r = read(a, false);
    EXPECT_EQ(fileNames(r.components, "typeofcomponent"), (QStringList{"Firmware", "Driver", "Kept"}));
    // The caller's list holds the adapter's objects.
    EXPECT_EQ(r.components.first(), a.needsInstallComponents().first());

    // A verify leaves the types as reported; a report without inventory is logged.
    CTALVDORNAdapter v = adapter();
    // The staging directory still holds the same report; the first type stays "Unknown" because a
    // verify does not consult the inventory section.
    EXPECT_EQ(fileNames(read(v, true).components, "typeofcomponent"), (QStringList{"Unknown", "Driver", "Kept"}));
    writeReport(report(needs));
    CTALVDORNAdapter noInventory = adapter();
    read(noInventory, false);
    EXPECT_TRUE(logged("There are no components in inventory report"));
}

// ---- Inventory results ---------------------------------------------------------------------

TEST_F(TalvDornReportTest, NothingToInstallWritesOnlyTheCount)
{
    // The failed-dependency flag and section are present, so it is the empty component list that
    // keeps them out of the inventory.
    writeReport(report(QStringLiteral(""), kFailedFlag, failedSection(failedDependency("x", "r"))));
    CTALVDORNAdapter a = adapter();
    ASSERT_EQ(read(a, false).result, 0);
    CTALVToolsSystemInventoryNS inventory;
    // These starting values differ from what a full fill would write, so whatever is touched
    // shows: the count goes from 7 to 0 and the other two stay.
    inventory.setString("NodeStatus", "Earlier");
    inventory.setBool("HasFailedDependencies", false);
    inventory.setInt("ComponentCount", 7);
    EXPECT_EQ(a.getInventoryResults(inventory), 0);
    EXPECT_EQ(inventory.getInt("ComponentCount"), 0);
    EXPECT_EQ(inventory.getString("NodeStatus"), "Earlier");
    EXPECT_FALSE(inventory.getBool("HasFailedDependencies"));
    EXPECT_TRUE(inventory.getHIntentList("ComponentInventory").isEmpty());
    EXPECT_TRUE(logged("In CTALVDORNAdapter::getInventoryResults():"));
}

TEST_F(TalvDornReportTest, OneEntryPerComponentWithCountsAndTheRebootExpectation)
{
    // Five components for three counts: a and b are software or driver and c is firmware,
    // regardless of case; d and e match neither and add to the total alone, giving 5, 2 and 1.
    const QString needs =
        component({{"filename", "a"}, {"name", "A"}, {"version", "2"}, {"typeofcomponent", "software"},
                   {"installedversion", "1"}, {"reboot_required", "No"}})
        + component({{"filename", "b"}, {"typeofcomponent", "DRIVER"}, {"installedversion", ""},
                     {"reboot_required", "yes"}})
        + component({{"filename", "c"}, {"typeofcomponent", "FirmWare"}, {"reboot_required", "No"}})
        + component({{"filename", "d"}, {"typeofcomponent", ""}, {"reboot_required", "Required"}})
        + component({{"filename", "e"}, {"typeofcomponent", "Application"}});
    writeReport(report(needs, "<has_omitted_components>true</has_omitted_components>"));
    CTALVDORNAdapter a = adapter();
    ASSERT_EQ(read(a, false).result, 0);
    CTALVToolsSystemInventoryNS inventory;
    // The last component lacks reboot_required: the inventory is written all the same.
    ASSERT_EQ(a.getInventoryResults(inventory), 0);
    EXPECT_EQ(inventory.getString("NodeStatus"), "ReadyToDeploy");
    EXPECT_TRUE(inventory.getBool("HasOmittedComponents"));
    EXPECT_FALSE(inventory.getBool("HasFailedDependencies"));
    // Components b ("yes") and d ("Required") ask for the reboot; one such component is enough for
    // the whole node.
    EXPECT_TRUE(inventory.getBool("RebootRequiredAfterDeploy"));
    EXPECT_EQ(inventory.getInt("ComponentCount"), 5);
    EXPECT_EQ(inventory.getInt("SoftwareAndDriverComponentCount"), 2);
    EXPECT_EQ(inventory.getInt("FirmwareComponentCount"), 1);
    // Starts as true, so the checks for missing members pass only if the lookup writes false.
    bool ok = true;
    inventory.getHIntentList("FailedDependencyComponents", &ok);
    EXPECT_FALSE(ok);
    inventory.getHIntentList("FailedDependencyVerificationFailedComponents", &ok);
    // The report has no failed dependencies, and the two lists are then left out and not stored
    // empty.
    EXPECT_FALSE(ok);

    const HIntentList entries = inventory.getHIntentList("ComponentInventory");
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(fileNames(entries, "ComponentFileName"), (QStringList{"a", "b", "c", "d", "e"}));
    const HSharedPtr first = entries.first();
    EXPECT_EQ(first->getString("ComponentName"), "A");
    EXPECT_EQ(first->getString("ComponentType"), "software");
    EXPECT_EQ(first->getString("VersionInBaseline"), "2");
    EXPECT_EQ(first->getString("InstalledVersion"), "1");
    EXPECT_EQ(first->getString("RebootRequired"), "No");
    // Component b has an empty installed version, c to e have none; both are written as
    // "NotInstalled", so a reader of the inventory never finds this field blank.
    EXPECT_EQ(fileNames(entries, "InstalledVersion"),
              (QStringList{"1", "NotInstalled", "NotInstalled", "NotInstalled", "NotInstalled"}));
    // All six members, missing values as empty texts.
    for (const char *member :
         {"ComponentFileName", "ComponentName", "ComponentType", "VersionInBaseline", "RebootRequired"}) {
        // Component e is the one with most values missing; the point is that the members exist,
        // not what they hold.
        entries.last()->getString(member, &ok);
        EXPECT_TRUE(ok) << member;
    }
    EXPECT_EQ(entries.last()->getString("RebootRequired"), "");

    // No component asking for a reboot in the words that count.
    writeReport(report(component({{"filename", "a"}, {"reboot_required", "No"}})
                       + component({{"filename", "b"}, {"reboot_required", "true"}})));
    // "No" and the text "true" do not count as asking for a reboot, unlike "yes" and "Required"
    // above.
    CTALVDORNAdapter noReboot = adapter();
    read(noReboot, false);
    CTALVToolsSystemInventoryNS second;
    noReboot.getInventoryResults(second);
    // The last argument shows that the member exists, so false here is a stored value and not the
    // default for a missing one.
    EXPECT_FALSE(second.getBool("RebootRequiredAfterDeploy", &ok));
    EXPECT_TRUE(ok);
}

TEST_F(TalvDornReportTest, SignatureFailuresGive80AfterEverythingIsWritten)
{
    // One of the two failures carries the signature reason, so the two lists must differ.
    const QString failed = failedDependency("x.zip", "other") + failedDependency("y.zip", DORN_SIGNATURE_FAILURE_REASON);
    writeReport(report(component({{"filename", "a"}, {"reboot_required", "No"}}), kFailedFlag, failedSection(failed)));
    CTALVDORNAdapter a = adapter();
    ASSERT_EQ(read(a, false).result, 0);
    CTALVToolsSystemInventoryNS inventory;
    // The code 80 is a warning raised at the end: the status, counts and lists are already filled,
    // and the caller can store the inventory despite the result.
    EXPECT_EQ(a.getInventoryResults(inventory), 80);
    EXPECT_EQ(inventory.getString("NodeStatus"), "ReadyToDeploy");
    EXPECT_TRUE(inventory.getBool("HasFailedDependencies"));
    EXPECT_EQ(fileNames(inventory.getHIntentList("FailedDependencyComponents"), "ComponentFileName"),
              (QStringList{"x.zip", "y.zip"}));
    // The component with the signature failure appears in the general list and again here; the
    // other one does not.
    EXPECT_EQ(fileNames(inventory.getHIntentList("FailedDependencyVerificationFailedComponents"), "ComponentFileName"),
              QStringList{"y.zip"});
    EXPECT_EQ(inventory.getInt("ComponentCount"), 1);
}

TEST_F(TalvDornReportTest, ParseInventoryComponentOnAnEmptyList)
{
    HIntentList entries;
    // The counters start at 5 and must come back as 0, so the function resets them itself before
    // counting, even when it returns false for an empty list.
    int software = 5;
    int firmware = 5;
    bool reboot = false;
    EXPECT_FALSE(CTALVDORNAdapter::parseInventoryComponent({}, entries, software, firmware, reboot));
    EXPECT_EQ(software, 0);
    EXPECT_EQ(firmware, 0);
    EXPECT_TRUE(entries.isEmpty());
}

// ---- Staged components -----------------------------------------------------------------------

TEST_F(TalvDornReportTest, CompareComponentsByCaseExclusionAndSubDirectory)
{
    // Three kinds of directory entry: a plain file, a subdirectory that counts as a component, and
    // a hidden file that is not seen.
    root->writeFile(QStringLiteral("/stage/Firmware_BIOS.vmexe64"), "x");
    root->mkdir(QStringLiteral("/stage/Driver_Folder"));
    root->writeFile(QStringLiteral("/stage/.hidden.zip"), "x");
    auto inventoryOf = [](const QStringList &names) {
        CTALVToolsSystemInventoryNS inventory;
        HIntentList entries;
        for (const QString &name : names) {
            HSharedPtr entry(new CHIntent());
            entry->setString("ComponentFileName", name);
            entries.append(entry);
        }
        // Without names the member is left out altogether, which checks the path for a missing
        // ComponentInventory and not that for an empty list.
        if (!names.isEmpty())
            inventory.setHIntentList("ComponentInventory", entries, true);
        return inventory;
    };
    // Result 0 needs each name to be present or excluded, both compared regardless of case; in the
    // third row one missing name among three gives 1. An empty name fails even with an empty text
    // on the exclusion list, and a missing inventory fails too.
    const struct
    {
        QStringList names;
        QStringList exclusions;
        int result;
    } rows[] = {
        {{"firmware_bios.VMEXE64", "driver_folder"}, {}, 0},
        {{"Firmware_BIOS.vmexe64", "vek-4.6.0.zip"}, {"VEK-4.6.0.ZIP"}, 0},
        {{"Firmware_BIOS.vmexe64", "missing.zip", "Driver_Folder"}, {}, 1},
        {{".hidden.zip"}, {}, 1},
        {{""}, {""}, 1},
        {{}, {}, 1},
    };
    // One adapter serves the whole table, since no report is read here and the answer comes from
    // the inventory passed in and the staging directory.
    CTALVDORNAdapter a = adapter();
    for (const auto &row : rows)
        EXPECT_EQ(a.compareComponents(inventoryOf(row.names), row.exclusions), row.result) << row.names.join(',').toStdString();
    EXPECT_TRUE(logged("Skipping component since it is present in exclusion list"));
    EXPECT_TRUE(logged("one or more components are missing in staging directory"));
    EXPECT_TRUE(logged("Failed to read ComponentInventory from systeminventory"));
    EXPECT_TRUE(logged("all the components are present in staging directory"));
}
