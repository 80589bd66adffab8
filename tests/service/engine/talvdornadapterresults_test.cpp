/*
 * Writes an XML deploy report under the fixture's root, runs an adapter on it and checks the
 * returned number, the members left in an inventory and the log lines. The builders in the unnamed
 * namespace make the two inputs: the report text and an inventory as it stands before the report
 * is read. The report has to be on disk before updateDeployResults runs, because the adapter finds
 * it by the path of its generation, not through an argument. Activation needs no report and works
 * only on the entries and status already in the inventory. Everything is compiled only when
 * VEK_TESTBED is defined.
 */
#ifdef VEK_TESTBED
// The install-details report of a deploy read into the system inventory (node status, result,
// flags, counts, the staged and the fresh-list path) and the activation results, with the
// application's metadata interface for the settings they read.
#include "cjsoninterface.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"

#include <QFile>

#include <memory>

namespace {

// One Component element of the report; a null text leaves its element out.
struct Result
{
    // The tests fill these by position, and all are plain texts, so a member inserted in the
    // middle would shift values without a compile error. With only a name given, the result is a
    // successful update from 1.0 to 2.0.
    const char *name;
    const char *success = "true";
    const char *returnCode = "Success";
    const char *installed = "2.0";
    const char *previous = "1.0";
    const char *resultCode = "0";
    const char *description = nullptr;
};

// Null and empty text differ: null gives nothing at all, while "" gives an element with no
// content, which is how the tests tell an absent value from a blank one. The text is not escaped,
// so it must not hold markup characters.
QByteArray element(const char *name, const char *text)
{
    if (!text)
        return QByteArray();
    // The first operand is made a QByteArray so that each + joins bytes; two plain character
    // pointers could not be added.
    return QByteArray("<") + name + ">" + text + "</" + name + ">";
}

// A null nodeReturnCode leaves that element out. With withResults false there is no
// ComponentResults element, whereas an empty list with it true gives an empty one. The default
// count of 7 matches no total the tests compute, so a 7 in the inventory can only have come from
// the report.
QByteArray installDetails(const char *nodeReturnCode, const QList<Result> &results, bool withResults = true,
                          const char *componentCount = "7")
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<InstallDetails>" + element("NodeReturnCode", nodeReturnCode)
                     + element("IsInstallerSuccess", "true") + element("HasOmittedComponents", "true")
                     + element("HasFailedDependencies", "true") + element("ComponentCount", componentCount);
    if (withResults) {
        xml += "<ComponentResults>";
        for (const Result &r : results) {
            xml += "<Component>" + element("ComponentName", r.name) + element("ComponentDescription", r.description)
                   + element("InstalledVersion", r.installed) + element("PreviousVersion", r.previous)
                   + element("ResultCode", r.resultCode) + element("IsComponentSuccess", r.success)
                   + element("ComponentReturnCode", r.returnCode) + element("ComponentSize", "12")
                   + element("ComponentInstallTimeInSecs", "30") + element("ComponentStartTime", "t0")
                   + element("ComponentEndTime", "t1") + "</Component>";
        }
        xml += "</ComponentResults>";
    }
    return xml + "</InstallDetails>\n";
}

// The default result "staged" is a value no report here contains, so an entry the adapter did not
// touch can be told from one it updated. InstalledVersion starts at 1.0, the report's default at
// 2.0, which makes an update visible.
HSharedPtr entry(const QString &fileName, const QString &result = QStringLiteral("staged"))
{
    HSharedPtr e(new CHIntent());
    e->setString(QStringLiteral("ComponentFileName"), fileName);
    e->setString(QStringLiteral("ComponentName"), fileName + QStringLiteral(" name"));
    e->setString(QStringLiteral("ComponentType"), QStringLiteral("Firmware"));
    e->setString(QStringLiteral("VersionInBaseline"), QStringLiteral("2.0"));
    e->setString(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
    e->setString(QStringLiteral("RebootRequired"), QStringLiteral("Yes"));
    e->setString(QStringLiteral("DeploymentResult"), result);
    return e;
}

// The inventory that staging left: the entries and the two type counts.
std::unique_ptr<CTALVToolsSystemInventoryNS> stagedInventory(const QStringList &fileNames)
{
    auto inventory = std::make_unique<CTALVToolsSystemInventoryNS>();
    HIntentList entries;
    for (const QString &name : fileNames)
        entries.append(entry(name));
    inventory->setHIntentList(QStringLiteral("ComponentInventory"), entries, false);
    // The two counts are fixed and do not follow the number of names. Their sum, 2 + 1 = 3, is the
    // total the staged test expects with five entries, which shows that the total comes from these
    // members and not from the length of the list.
    inventory->setInt(QStringLiteral("FirmwareComponentCount"), 2);
    inventory->setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 1);
    inventory->setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    return inventory;
}

// The match is exact, including case. The staged test writes through the returned pointer and
// expects the inventory to show the change, so it relies on the list sharing its entries. An
// unknown name gives a null pointer, and the callers use the result unchecked, so they must pass a
// name that is present.
HSharedPtr entryNamed(const CHIntent &inventory, const QString &fileName)
{
    for (const HSharedPtr &e : inventory.getHIntentList(QStringLiteral("ComponentInventory"))) {
        if (e->getString(QStringLiteral("ComponentFileName")) == fileName)
            return e;
    }
    return HSharedPtr();
}

}  // namespace

class TalvDornResultsTest : public DornEngineTest
{
protected:
    void report(const QByteArray &xml, Generation generation = Generation::Newer)
    {
        // The engine's path starts with the root's own path, and writeFile takes the part after
        // it, so that prefix is cut off by length. With a root of /r, /r/x.xml becomes /x.xml. A
        // later call for the same generation replaces the earlier report, which the loops below
        // depend on.
        root->writeFile(engine.installDetailsPath(generation).mid(root->path().size()), xml);
    }
    void requestor(const QString &name, bool directDeploy)
    {
        localSetting(CJsonInterface::VEKDataClass, QStringLiteral("OperationRequestor"), name);
        localSetting(CJsonInterface::VEKSettingsDataClass, QStringLiteral("DirectDeploy"), directDeploy);
    }
};

TEST_F(TalvDornResultsTest, NodeReturnCodesGiveTheirNamesAndResults)
{
    struct Case
    {
        const char *code;
        const char *status;
        int result;
    };
    // The codes from -1 to -4 also appear as the unsigned byte they become, 256 minus the number:
    // -1 is 255 and -4 is 252. Codes 2, 99 and an absent code share the name Unknown and result 1;
    // CommandFailed has its own name but the same result 1.
    const Case cases[] = {{"0", "Success", 2},
                          {"1", "SuccessRebootRequired", 3},
                          {"2", "Unknown", 1},
                          {"3", "UptoDate", 4},
                          {"-1", "GeneralFailure", 5},
                          {"255", "GeneralFailure", 5},
                          {"-2", "BadParameter", 6},
                          {"254", "BadParameter", 6},
                          {"-3", "FailedToRunComponent", 7},
                          {"253", "FailedToRunComponent", 7},
                          {"-4", "CommandFailed", 1},
                          {"252", "CommandFailed", 1},
                          {"99", "Unknown", 1},
                          {nullptr, "Unknown", 1}};
    auto a = adapter(Generation::Newer);
    for (const Case &c : cases) {
        const QString what = QLatin1String(c.code ? c.code : "none");
        report(installDetails(c.code, {}, false));
        // A new inventory for each code keeps a status or reboot flag from the previous turn from
        // satisfying the checks.
        CTALVToolsSystemInventoryNS inventory;
        EXPECT_EQ(a->updateDeployResults(inventory), c.result) << what.toStdString();
        EXPECT_EQ(inventory.getString("NodeStatus"), c.status) << what.toStdString();
        // Only result 3, from code 1, sets the reboot flag; the other codes must leave it reading
        // false.
        EXPECT_EQ(inventory.getBool("RebootRequiredAfterDeploy"), c.result == 3) << what.toStdString();
        EXPECT_TRUE(inventory.getBool("IsInstallerSuccess"));
        EXPECT_TRUE(inventory.getBool("HasOmittedComponents"));
        // Without component results the report's count stands; the fresh-list flag is not read.
        EXPECT_EQ(inventory.getInt("ComponentCount"), 7);
        EXPECT_FALSE(inventory.hasMember("HasFailedDependencies"));
    }
    EXPECT_TRUE(logged("ComponentResults section is empty in file " + engine.installDetailsPath(Generation::Newer)));

    // A ComponentResults element without a Component element.
    report("<InstallDetails><NodeReturnCode>0</NodeReturnCode><ComponentResults><Summary>x</Summary>"
           "</ComponentResults></InstallDetails>");
    // The Summary child means the section is not empty, so a different message is logged from the
    // one above. Code 0 still gives result 2: missing components do not change the node's result.
    CTALVToolsSystemInventoryNS inventory;
    EXPECT_EQ(a->updateDeployResults(inventory), 2);
    EXPECT_TRUE(logged("No components found in " + engine.installDetailsPath(Generation::Newer)));
}

TEST_F(TalvDornResultsTest, AMissingOrUnreadableReportLeavesTheInventoryUntouched)
{
    for (Generation generation : {Generation::Newer, Generation::Older}) {
        auto a = adapter(generation);
        auto inventory = stagedInventory({"a.zip"});
        const QString before = inventory->toXML(false);
        const QString path = engine.installDetailsPath(generation);
        // The first turn ends by writing a valid report for the older generation. Without this
        // removal the second turn would find it and get 2 instead of 1.
        QFile::remove(path);
        EXPECT_EQ(a->updateDeployResults(*inventory), 1);
        EXPECT_TRUE(logged("The " + path + " file does not exists."));
        // The text breaks off after a complete code 0. The unchanged inventory therefore shows
        // that nothing is applied from a report that fails to parse, even where the values before
        // the break were readable.
        report("<InstallDetails><NodeReturnCode>0</Node", generation);
        EXPECT_EQ(a->updateDeployResults(*inventory), 1);
        EXPECT_TRUE(logged("Error in reading the file " + path));
        EXPECT_EQ(inventory->toXML(false), before);
        // The other generation's report is not read.
        report(installDetails("0", {}), generation == Generation::Newer ? Generation::Older : Generation::Newer);
        // The adapter's own report is still the broken one, while the other generation now has a
        // valid report with code 0. Falling back to that one would give 2.
        EXPECT_EQ(a->updateDeployResults(*inventory), 1);
    }
}

TEST_F(TalvDornResultsTest, TheStagedPathUpdatesTheEntriesInPlace)
{
    // The setting is spelled in mixed case and the entry below in capitals, so the agent's own
    // component has to be recognised without regard to case, unlike the names in the results.
    localSetting(CJsonInterface::VEKDataClass, QStringLiteral("VEKCompName"), QStringLiteral("Tessara_Tools.zip"));
    auto a = adapter(Generation::Newer);
    auto inventory = stagedInventory({"fw.vmexe64", "drv.zip", "TESSARA_TOOLS.ZIP", "other.zip", "Case.zip"});
    // This value is neither the staged default nor the text for unselected components, so finding
    // it afterwards proves that the entry was skipped.
    entryNamed(*inventory, "TESSARA_TOOLS.ZIP")->setString("DeploymentResult", "kept");
    // The empty previous version is there to become "NotInstalled". This result follows a failed
    // one for the same file, whose versions x and y must not survive.
    Result later{"drv.zip", "true", "SuccessRebootRequired", "3.0", "", "1"};
    report(installDetails("1", {Result{"fw.vmexe64"}, Result{"drv.zip", "false", "Failed", "x", "y"}, later,
                                Result{"case.zip"}}));

    EXPECT_EQ(a->updateDeployResults(*inventory), 3);
    EXPECT_EQ(inventory->getString("NodeStatus"), "SuccessRebootRequired");
    EXPECT_TRUE(inventory->getBool("RebootRequiredAfterDeploy"));
    // The total that staging counted; the report's count and flag of the fresh list are not taken.
    EXPECT_EQ(inventory->getInt("ComponentCount"), 3);
    EXPECT_FALSE(inventory->hasMember("HasFailedDependencies"));

    const HIntentList entries = inventory->getHIntentList("ComponentInventory");
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries.at(0)->getString("ComponentFileName"), "fw.vmexe64") << "stored order";
    const HSharedPtr fw = entries.at(0);
    EXPECT_EQ(fw->getString("DeploymentResult"), "Success");
    EXPECT_EQ(fw->getString("InstalledVersion"), "2.0");
    EXPECT_EQ(fw->getString("PreviousInstalledVersion"), "1.0");
    EXPECT_EQ(fw->getString("ComponentSize"), "12");
    EXPECT_EQ(fw->getString("ComponentInstallTimeInSecs"), "30");
    EXPECT_EQ(fw->getString("ComponentStartTime"), "t0");
    EXPECT_EQ(fw->getString("ComponentEndTime"), "t1");
    EXPECT_EQ(fw->getString("ComponentType"), "Firmware") << "staging members stay";
    EXPECT_EQ(fw->getString("VersionInBaseline"), "2.0");
    // Of two results of one name the later wins, so nothing failed.
    const HSharedPtr drv = entries.at(1);
    EXPECT_EQ(drv->getString("DeploymentResult"), "SuccessRebootRequired");
    EXPECT_EQ(drv->getString("InstalledVersion"), "3.0");
    EXPECT_EQ(drv->getString("PreviousInstalledVersion"), "NotInstalled");
    EXPECT_FALSE(inventory->hasMember("FailedComponents"));
    // The agent's own component (in another case) keeps its entry; others without a result,
    // and a result that differs only in case, leave "ComponentNotSelectedForDeploy".
    EXPECT_EQ(entries.at(2)->getString("DeploymentResult"), "kept");
    EXPECT_EQ(entries.at(3)->getString("DeploymentResult"), "ComponentNotSelectedForDeploy");
    EXPECT_EQ(entries.at(3)->getString("InstalledVersion"), "1.0");
    EXPECT_EQ(entries.at(4)->getString("DeploymentResult"), "ComponentNotSelectedForDeploy");
    EXPECT_TRUE(logged("Component fw.vmexe64 IsComponentSuccess flag is 1"));
}

TEST_F(TalvDornResultsTest, FailedComponentsOnTheStagedPath)
{
    auto a = adapter(Generation::Newer);
    // A single Component element is a list of one; a missing flag counts as a failure.
    auto inventory = stagedInventory({"fw.vmexe64"});
    // Both the success flag and the return code are left out. The entry's result becomes empty
    // instead of staying "staged", and the file is listed as failed, yet the node's result stays 2
    // because it follows the node code alone.
    report(installDetails("0", {Result{"fw.vmexe64", nullptr, nullptr}}));
    EXPECT_EQ(a->updateDeployResults(*inventory), 2);
    EXPECT_EQ(inventory->getStringList("FailedComponents"), QStringList{"fw.vmexe64"});
    EXPECT_EQ(entryNamed(*inventory, "fw.vmexe64")->getString("DeploymentResult"), "");
    EXPECT_TRUE(logged("Component fw.vmexe64 IsComponentSuccess flag is 0"));

    // An inventory without entries: logged, and the node's result and status are written.
    CTALVToolsSystemInventoryNS empty;
    report(installDetails("3", {Result{"fw.vmexe64", "false"}}));
    EXPECT_EQ(a->updateDeployResults(empty), 4);
    EXPECT_EQ(empty.getString("NodeStatus"), "UptoDate");
    EXPECT_FALSE(empty.hasMember("FailedComponents"));
    EXPECT_TRUE(logged("Failed to read ComponentInventory from systeminventory"));
    // Called directly with no results and no entries, this gives 1, while updateDeployResults
    // above still returned the node's 4 for an inventory without entries.
    EXPECT_EQ(a->updateSystemInventory({}, empty), 1);
}

TEST_F(TalvDornResultsTest, AResultNameHoldingAPlaceholderIsLoggedAsItStands)
{
    auto a = adapter(Generation::Newer);
    // The name holds a marker that QString::arg would replace. If the name were filled in first
    // and the flag by a second arg call, the %2 inside it would be replaced too, and the log would
    // read pkg1.zip.
    auto inventory = stagedInventory({"pkg%2.zip"});
    report(installDetails("0", {Result{"pkg%2.zip"}}));
    EXPECT_EQ(a->updateDeployResults(*inventory), 2);
    EXPECT_EQ(entryNamed(*inventory, "pkg%2.zip")->getString("DeploymentResult"), "Success");
    EXPECT_TRUE(logged("Component pkg%2.zip IsComponentSuccess flag is 1")) << log->text().toStdString();
}

TEST_F(TalvDornResultsTest, TheFreshListPathBuildsNewEntries)
{
    struct Case
    {
        const char *requestor;
        bool directDeploy;
    };
    // Two different pairs of settings must lead to the same fresh list: one requestor with direct
    // deploy off, the other with it on.
    for (const Case &c : {Case{"GATHRA", false}, Case{"TALVPalisar", true}}) {
        requestor(QLatin1String(c.requestor), c.directDeploy);
        auto a = adapter(Generation::Older);
        // The old entry and the counts 2 and 1 are there to be replaced: afterwards the list holds
        // just the three reported files and both counts are 0.
        auto inventory = stagedInventory({"old.zip"});
        // The three results cover the reboot rule: code "1" gives "Yes", while the text "x" and a
        // missing code both give "No". The first two also leave one version blank each, previous
        // and installed, and either blank becomes "NotInstalled".
        Result first{"a.zip", "true", "Success", "2.0", "", "1", "A"};
        Result second{"b.zip", "false", "Failed", "", "1.0", "x", "B"};
        Result third{"c.zip", "true", "Success", "3.0", "2.0", nullptr, "C"};
        report(installDetails("0", {first, second, third}), Generation::Older);
        EXPECT_EQ(a->updateDeployResults(*inventory), 2) << c.requestor;

        const HIntentList entries = inventory->getHIntentList("ComponentInventory");
        ASSERT_EQ(entries.size(), 3) << c.requestor;
        QStringList names;
        for (const HSharedPtr &e : entries)
            names << e->getString("ComponentFileName");
        EXPECT_EQ(names, (QStringList{"a.zip", "b.zip", "c.zip"}));
        EXPECT_EQ(entries.at(0)->getString("ComponentName"), "A");
        EXPECT_EQ(entries.at(0)->getString("PreviousInstalledVersion"), "NotInstalled");
        EXPECT_EQ(entries.at(0)->getString("RebootRequired"), "Yes");
        EXPECT_EQ(entries.at(1)->getString("InstalledVersion"), "NotInstalled");
        EXPECT_EQ(entries.at(1)->getString("RebootRequired"), "No") << "not a number";
        EXPECT_EQ(entries.at(1)->getString("DeploymentResult"), "Failed");
        EXPECT_EQ(entries.at(2)->getString("RebootRequired"), "No") << "absent";
        // The report carries no type and no baseline version, so a fresh entry has these blank,
        // where the staged path keeps the values already stored.
        EXPECT_EQ(entries.at(2)->getString("ComponentType"), "");
        EXPECT_EQ(entries.at(2)->getString("VersionInBaseline"), "");
        EXPECT_EQ(inventory->getStringList("FailedComponents"), QStringList{"b.zip"});
        EXPECT_TRUE(inventory->getBool("HasFailedDependencies"));
        EXPECT_EQ(inventory->getInt("FirmwareComponentCount"), 0);
        EXPECT_EQ(inventory->getInt("SoftwareAndDriverComponentCount"), 0);
        // Built as the count rule reads: 0 while entries exist.
        EXPECT_EQ(inventory->getInt("ComponentCount"), 0);
    }
}

TEST_F(TalvDornResultsTest, ActivationTurnsRebootPendingResultsIntoSuccess)
{
    auto a = adapter(Generation::Newer);
    struct Case
    {
        const char *what;
        QStringList results;
        bool requireChange;
        int expected;
        QStringList after;
    };
    // This sentence is the second text that counts as pending, besides SuccessRebootRequired,
    // which the first case gives in lower case to show that case does not matter there.
    const QString longText = QStringLiteral("Success, reboot required to activate new version");
    // With the flag set, at least one pending entry must have been changed or the call returns 1;
    // with it clear, nothing to change is still 0. Results that are not pending, such as "Failed",
    // stay as they are.
    const Case cases[] = {
        {"pending, flag set", {"successrebootrequired", longText, "Success", "Failed"}, true, 0,
         {"Success", "Success", "Success", "Failed"}},
        {"pending, flag clear", {"SuccessRebootRequired", "ComponentNotSelectedForDeploy"}, false, 0,
         {"Success", "ComponentNotSelectedForDeploy"}},
        {"nothing pending, flag set", {"Success", "Failed"}, true, 1, {"Success", "Failed"}},
        {"nothing pending, flag clear", {"Success"}, false, 0, {"Success"}},
    };
    for (const Case &c : cases) {
        CTALVToolsSystemInventoryNS inventory;
        HIntentList entries;
        for (int i = 0; i < c.results.size(); ++i)
            entries.append(entry(QStringLiteral("c%1.zip").arg(i), c.results.at(i)));
        inventory.setHIntentList("ComponentInventory", entries, false);
        // The status starts as reboot required, so reading "Success" later proves it was written,
        // also in the case that returns 1.
        inventory.setString("NodeStatus", "SuccessRebootRequired");
        EXPECT_EQ(a->updateActivationResults(inventory, c.requireChange), c.expected) << c.what;
        EXPECT_EQ(inventory.getString("NodeStatus"), "Success") << c.what;
        QStringList after;
        for (const HSharedPtr &e : inventory.getHIntentList("ComponentInventory"))
            after << e->getString("DeploymentResult");
        EXPECT_EQ(after, c.after) << c.what;
    }
    EXPECT_TRUE(logged("Component Inventory is getting updated after activation"));
    // Without any entries the call returns 1 whatever the flag, unlike a list with nothing
    // pending, which gives 0 when the flag is clear. The status is written even so.
    for (bool flag : {false, true}) {
        CTALVToolsSystemInventoryNS empty;
        EXPECT_EQ(a->updateActivationResults(empty, flag), 1);
        EXPECT_EQ(empty.getString("NodeStatus"), "Success");
    }
}

#endif  // VEK_TESTBED
