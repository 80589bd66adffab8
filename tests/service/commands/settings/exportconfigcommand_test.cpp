// EXPORTCONFIG: which entries an export holds and in what form, the ServiceVersion rules,
// the word lists, the reboot entries, the summary, the file name and the inventory file.
#include "exportconfigtest.h"

#include "command.h"
#include "exportconfigcommandexecutor.h"
#include "settingsfilereader.h"
#include "settingsfilewriter.h"

#include <QFile>
#include <QHash>

namespace {

// Comparing as std::string makes a failed check print readable text.
std::string str(const QString &text)
{
    return text.toStdString();
}

TEST_F(ExportConfigTest, BackupAndFullExportFlagsAndSelfUpdateDecideTheStateEntriesAndTheInventory)
{
    struct Case
    {
        bool backup, fullExport, selfUpdate, withState;
    };
    // All eight combinations are listed. State entries appear when the export is full, or when a
    // self-update runs and the export is not a backup; thus backup with self-update alone gives
    // none, and a full export has them whatever the other two flags say.
    const Case cases[] = {
        {false, false, false, false}, {false, false, true, true}, {true, false, false, false},
        {true, false, true, false},   {false, true, false, true}, {false, true, true, true},
        {true, true, false, true},    {true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "backup " << c.backup << " full " << c.fullExport << " self-update "
                                        << c.selfUpdate);
        // A file left by an earlier case would make the inventory check pass wrongly.
        QFile::remove(staging + QStringLiteral("/ExportedSystemInventoryData.json"));
        setAgentBool(QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        ASSERT_EQ(runExport(c.backup, c.fullExport, out()), 0);
        // State entries come before the configuration entries, and the comparison covers the order
        // as well as the set of keys.
        const QStringList expected = (c.withState ? stateKeys(true) : QStringList()) + configurationKeys(true, true);
        EXPECT_EQ(str(keysOf(out()).join(' ')), str(expected.join(' ')));
        EXPECT_EQ(inventoryWritten(), c.withState);
        if (c.withState) {
            EXPECT_EQ(str(valueOf(out(), QStringLiteral("ISSELFUPDATE"))), c.selfUpdate ? "true" : "false");
        }
    }
}

TEST_F(ExportConfigTest, FullExportWritesEveryValueInItsForm)
{
    setAgent(QStringLiteral("VEKCompName"), QStringLiteral("vek-4.7.0.zip"));
    setAgent(QStringLiteral("SelfUpdateStatus"), QStringLiteral("Installing"));
    // A negative number shows that the integer is written with its sign.
    ASSERT_EQ(store->setInteger(QStringLiteral("CVEKData"), QStringLiteral("TALVDORNPID"), -4711, QString(), true), 0);
    setSettings(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    setSettings(QStringLiteral("UriBaselineVersion"), QStringLiteral("2026.03"));
    setSettings(QStringLiteral("UriBaseline"), QStringLiteral("https://host/base.iso"));
    ASSERT_EQ(store->setBool(QStringLiteral("CVEKSettingsData"), QStringLiteral("DirectDeploy"), true, QString(), true),
              0);

    ASSERT_EQ(runExport(true, true, out()), 0);
    // An entry is a key line in [<...>] followed by one value line. Some keys differ from the
    // members they come from: UriBaselineVersion becomes BASELINEVERSION and UriBaseline becomes
    // BASELINEURI. Booleans are written as true or false. The whole file is compared, so a new or
    // moved entry has to be added here too.
    const QString expected = QStringLiteral(
        "[<ISSELFUPDATE>]\nfalse\n[<VEKCOMPNAME>]\nvek-4.7.0.zip\n[<SELFUPDATESTATUS>]\nInstalling\n"
        "[<OPERATIONREQUESTOR>]\nOS Administrator\n[<TALVDORNPID>]\n-4711\n[<REQUESTSTATUS>]\nStaged\n"
        "[<BASELINEVERSION>]\n2026.03\n[<BASELINEURI>]\nhttps://host/base.iso\n[<INSTALLSTAGEOCCURREDMODE>]\nNone\n"
        "[<VERIFY>]\nautoVerify\n[<UPDATESUBOPERATIONALLOWED>]\nIgnore\n[<DIRECTDEPLOY>]\ntrue\n"
        "[<FORCE>]\nNone\n[<ACTION>]\nIfNeeded\n[<REBOOTMESSAGE>]\nRebooting this server\n[<REBOOTDELAY>]\n60\n"
        "[<STAGINGDIRECTORY>]\n%1\n[<SAVELOGS>]\ntrue\n[<TPMBYPASSFLAG>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n5\n"
        "[<IGNOREWARNINGS>]\nfalse\n[<OPTIONALCOMPONENTS>]\nNone\n[<MODE>]\nautostage\n[<STAGERETRYCOUNT>]\n2\n"
        "[<ENABLEVELMQUEUEDUPDATES>]\ntrue\n[<REBOOTALLOWED>]\nfalse\n")
                               .arg(staging);
    EXPECT_EQ(str(text(out())), str(expected));
}

TEST_F(ExportConfigTest, ServiceVersionDecidesTheUpdateSubOperationEntry)
{
    struct Case
    {
        const char *version;
        bool expected;
    };
    // The entry needs version 2.6 or later, compared number by number: 2.10 passes because 10 is
    // greater than 6, although it sorts lower as text. Both major and minor must be present and
    // numeric, so "2" and "2.6-beta" fail. 99999999999 exceeds the 2147483647 a 32-bit int can
    // hold and counts as unreadable, not as a high version. A trailing dot, as in "4.6.0.", does
    // no harm.
    const Case cases[] = {
        {"2.5.9", false}, {"2.6.0", true},     {"2.10", true},       {"3.0", true},
        {"2", false},     {"2.6-beta", false}, {"2.5.9-beta", false}, {"", false},
        {"not a version", false}, {"99999999999.0", false}, {"2.99999999999", false}, {"4.6.0.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CExportConfigCommandExecutor::knowsUpdateSubOperation(QString::fromLatin1(c.version)), c.expected);
    }
    // In the export itself, with the numbers logged.
    for (const Case &c : {cases[0], cases[2]}) {
        setAgent(QStringLiteral("ServiceVersion"), QString::fromLatin1(c.version));
        ASSERT_EQ(runExport(false, true, out()), 0);
        EXPECT_EQ(keysOf(out()).contains(QStringLiteral("UPDATESUBOPERATIONALLOWED")), c.expected) << c.version;
    }
    EXPECT_TRUE(logged(QStringLiteral("major = 2 minor=5 submajor=9 ")));
    EXPECT_TRUE(logged(QStringLiteral("major = 2 minor=10 submajor=0 ")));
}

TEST_F(ExportConfigTest, ServiceVersionHolding235DropsTheStagingDirectory)
{
    // The rule looks for the text 2.3.5 anywhere in the version and does not compare numbers. That
    // is why 12.3.50 matches: it holds 2.3.5 between its first and last digit. The entry
    // disappears from the file and from the printed summary alike.
    for (const char *version : {"2.3.5", "12.3.50", "2.3.5-Beta"}) {
        setAgent(QStringLiteral("ServiceVersion"), QString::fromLatin1(version));
        std::string console;
        ASSERT_EQ(runExport(false, false, out(), &console), 0);
        EXPECT_FALSE(keysOf(out()).contains(QStringLiteral("STAGINGDIRECTORY"))) << version;
        EXPECT_EQ(console.find("StagingDirectory"), std::string::npos) << version;
    }
    // The next version up no longer holds that text, so the directory is back; the rule is not a
    // lower limit.
    setAgent(QStringLiteral("ServiceVersion"), QStringLiteral("2.3.6"));
    ASSERT_EQ(runExport(false, false, out()), 0);
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("STAGINGDIRECTORY"))), str(staging));
}

TEST_F(ExportConfigTest, WordListsKeepTheirFixedOrder)
{
    ASSERT_EQ(runExport(false, false, out()), 0);
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("FORCE"))), "None");
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("OPTIONALCOMPONENTS"))), "None");

    // The words in the file are not the member names: SoftwareOnly is written as SOFTWARE. With no
    // flag set, the list above is the single word None.
    setChildFlags(QStringLiteral("InstallationOptions"), {{QStringLiteral("SoftwareOnly"), true},
                                                          {QStringLiteral("Downgrade"), true}});
    setChildFlags(QStringLiteral("OptionalComponents"), {{QStringLiteral("WBEM"), true}, {QStringLiteral("SNMP"), true}});
    ASSERT_EQ(runExport(false, false, out()), 0);
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("FORCE"))), "DOWNGRADE,SOFTWARE");
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("OPTIONALCOMPONENTS"))), "SNMP,WBEM");

    // The flags go through a QMap, which sorts them by name, so the order in which they are given
    // here has no effect. The expected order, with REWRITE before DOWNGRADE, is neither this one
    // nor the alphabetical one, which shows that the writer uses its own.
    setChildFlags(QStringLiteral("InstallationOptions"), {{QStringLiteral("SoftwareOnly"), true},
                                                          {QStringLiteral("FirmwareOnly"), true},
                                                          {QStringLiteral("Downgrade"), true},
                                                          {QStringLiteral("Rewrite"), true}});
    setChildFlags(QStringLiteral("OptionalComponents"), {{QStringLiteral("WBEM"), true},
                                                         {QStringLiteral("SNMP"), true},
                                                         {QStringLiteral("WOLK"), true}});
    ASSERT_EQ(runExport(false, false, out()), 0);
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("FORCE"))), "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE");
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("OPTIONALCOMPONENTS"))), "WOLK,SNMP,WBEM");
}

TEST_F(ExportConfigTest, MissingChildrenLeaveTheirEntriesOutOrEmpty)
{
    // Without RebootOptions, its entries vanish from the file and the summary. Without
    // InstallationOptions, FORCE stays but has an empty value, unlike the None written when the
    // child exists with no flag set.
    removeSettingsMember(QStringLiteral("RebootOptions"));
    removeSettingsMember(QStringLiteral("InstallationOptions"));
    std::string console;
    ASSERT_EQ(runExport(false, false, out(), &console), 0);
    EXPECT_EQ(str(keysOf(out()).join(' ')), str(configurationKeys(true, false).join(' ')));
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("FORCE"))), "");
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("OPTIONALCOMPONENTS"))), "None");
    EXPECT_EQ(console.find("RebootAction"), std::string::npos);
    EXPECT_EQ(console.find("RebootDelay"), std::string::npos);
    EXPECT_TRUE(logged(QStringLiteral("Unable to read RebootOptions")));
    EXPECT_TRUE(logged(QStringLiteral("Unable to read InstallationOptions")));
    // The child that is still present must not be reported, so the messages above cannot come from
    // a log line written for every child.
    EXPECT_FALSE(logged(QStringLiteral("Unable to read OptionalComponents")));
}

TEST_F(ExportConfigTest, SummaryShowsFieldsOfFiftyAndTheOutcome)
{
    setAgent(QStringLiteral("Mode"), QStringLiteral("OnDemand"));
    std::string console;
    ASSERT_EQ(runExport(false, false, out(), &console), 0);
    // Builds one summary line. The label is filled with dots to 50 characters and the value with
    // blanks to 50, so RebootDelay, 11 characters long, gets 39 dots and its value 60 gets 48
    // blanks. leftJustified does not cut longer text by default, so a long staging path stays
    // whole.
    const auto line = [](const char *label, const QString &value) {
        return str(QString::fromLatin1(label).leftJustified(50, QLatin1Char('.')) + QStringLiteral(":  ")
                   + value.leftJustified(50, QLatin1Char(' ')) + QLatin1Char('\n'));
    };
    // The whole output is compared, including the blank line between the last setting and the
    // outcome.
    const std::string expected = str(QStringLiteral("Exporting configuration setting to %1\n").arg(out())) +
                                 line("ForceOptions", QStringLiteral("None")) +
                                 line("RebootAction", QStringLiteral("IfNeeded")) +
                                 line("RebootMessage", QStringLiteral("Rebooting this server")) +
                                 line("RebootDelay", QStringLiteral("60")) + line("StagingDirectory", staging) +
                                 line("SaveLogs", QStringLiteral("true")) +
                                 line("TpmByPassFlag", QStringLiteral("true")) +
                                 line("PollingIntervalInMinutes", QStringLiteral("5")) +
                                 line("IgnoreWarnings", QStringLiteral("false")) +
                                 line("OptionalComponents", QStringLiteral("None")) +
                                 line("Mode", QStringLiteral("OnDemand")) + line("StageRetryCount", QStringLiteral("2")) +
                                 line("EnableVelmQueuedUpdates", QStringLiteral("true")) +
                                 line("RebootAllowed", QStringLiteral("false")) + "\n" +
                                 str(QStringLiteral("Exported to %1 successfully\n").arg(out()));
    EXPECT_EQ(console, expected);
}

TEST_F(ExportConfigTest, NoFileNameGivesTheTimeStampedNameBesideTheProgram)
{
    // Three hours are 10,800,000 ms. The virtual clock then stands still, so each run below
    // arrives at the same file name.
    clock.advance(3 * 3600 * 1000);  // 18:07:09, past noon: hours in 24-hour form
    const QString expected = root->path(QStringLiteral("/opt/vek/bin/TessaraToolsConfiguration_02-03-2024_18-07-09.dat"));
    EXPECT_EQ(str(CExportConfigCommandExecutor::defaultFileName()), str(expected));

    HSharedPtr empty(new CHIntent());
    empty->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    empty->setString(QStringLiteral("parameter_value"), QString());
    HSharedPtr other(new CHIntent());
    other->setString(QStringLiteral("parameter_name"), QStringLiteral("filename"));
    other->setString(QStringLiteral("parameter_value"), out());
    // Three parameter lists lead to the default name: an empty one, a FILENAME without a value,
    // and a lower-case filename, which is not recognised because the match is case-sensitive.
    for (const HIntentList &parameters : {HIntentList(), HIntentList{empty}, HIntentList{other}}) {
        // Removing the file forces each run to create it again.
        QFile::remove(expected);
        CExportConfigCommandExecutor executor(false, false, false, metadata.get(), parameters, false);
        std::string console;
        ASSERT_EQ(runCapturing(executor, &console), 0);
        EXPECT_TRUE(QFile::exists(expected));
        EXPECT_NE(console.find(str(QStringLiteral("Exported to %1 successfully").arg(expected))), std::string::npos);
    }
    // The path given under the lower-case name must not have been written.
    EXPECT_FALSE(QFile::exists(out()));
}

TEST_F(ExportConfigTest, UnwritableTargetFailsButTheSelfUpdateInventoryIsStillWritten)
{
    setAgentBool(QStringLiteral("IsSelfUpdate"), true);
    // The parent directories do not exist, and the export must not create them. The failure line
    // is then the whole output, without the settings summary, but the inventory goes to the
    // staging directory and does not depend on this target.
    const QString target = root->path(QStringLiteral("/no/such/dir/settings.dat"));
    std::string console;
    EXPECT_EQ(runExport(false, false, target, &console), 1);
    EXPECT_EQ(console, str(QStringLiteral("Failed to export: Unable to create %1 file\n").arg(target)));
    EXPECT_FALSE(root->exists(QStringLiteral("/no")));
    EXPECT_TRUE(inventoryWritten());
    EXPECT_TRUE(logged(QStringLiteral("Successfully exported system inventory content")));
}

TEST_F(ExportConfigTest, MissingStagingDirectoryDuringSelfUpdateIsOnlyLogged)
{
    setAgentBool(QStringLiteral("IsSelfUpdate"), true);
    // A path that does not exist and an empty one are handled alike: the settings are exported
    // with result 0 and the inventory problem goes to the log, not to the console.
    for (const QString &directory : {root->path(QStringLiteral("/gone")), QString()}) {
        setAgent(QStringLiteral("StagingDirectory"), directory);
        std::string console;
        EXPECT_EQ(runExport(false, false, out(), &console), 0);
        EXPECT_NE(console.find("successfully"), std::string::npos);
        EXPECT_EQ(console.find("inventory"), std::string::npos);
        // With the empty directory the message has two blanks in a row, which does not matter
        // because logged() ignores blanks.
        EXPECT_TRUE(logged(
            QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(directory)));
    }
    EXPECT_TRUE(logged(QStringLiteral("Failed to export system inventory content")));
}

TEST_F(ExportConfigTest, InventoryFileHoldsTheInventoryWithoutItsTypeMembers)
{
    CTALVToolsSystemInventoryNS inventory;
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("Healthy"));
    // An ordinary Type member is set on purpose, so that its absence from the file shows it was
    // removed.
    inventory.setString(QStringLiteral("Type"), QStringLiteral("inventory"));
    HSharedPtr component(new CHIntent());
    component->setString(QStringLiteral("Name"), QStringLiteral("NIC firmware"));
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList{component}, true);
    ASSERT_EQ(store->setSystemInventory(inventory), 0);

    ASSERT_EQ(runExport(false, true, out()), 0);
    const QString json = text(staging + QStringLiteral("/ExportedSystemInventoryData.json"));
    EXPECT_TRUE(json.contains(QStringLiteral("\"NodeStatus\":\"Healthy\""))) << str(json);
    EXPECT_TRUE(json.contains(QStringLiteral("NIC firmware")));
    // The quotes are part of the search, so a member whose name merely contains Type would not
    // match.
    EXPECT_FALSE(json.contains(QStringLiteral("\"Type\"")));
    EXPECT_FALSE(json.contains(QStringLiteral("@odata.type")));
}

TEST_F(ExportConfigTest, BaselineUriCredentialsNeverReachTheFileOrTheLog)
{
    // Both the user name and the password contain an @. Only the last @ ends the credentials;
    // cutting at the first would leave the rest of the user name and the password in the output.
    // The mask replaces everything from after the scheme up to and including that last @.
    setSettings(QStringLiteral("UriBaseline"), QStringLiteral("https://ad@min:pa@ss@depot.example/base.iso"));
    ASSERT_EQ(runExport(false, true, out()), 0);
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("BASELINEURI"))), "https://<********>depot.example/base.iso");
    // Each fragment covers a different piece, so a partly masked address is caught in the file and
    // in the log.
    for (const QString &secret : {QStringLiteral("min:pa"), QStringLiteral("ss@depot"), QStringLiteral("ad@")}) {
        EXPECT_FALSE(text(out()).contains(secret));
        EXPECT_FALSE(logged(secret));
    }
}

TEST_F(ExportConfigTest, ExportReadsBackIntoOneParameterPerEntry)
{
    HSharedPtr reboot = store->getHIntent(QStringLiteral("CVEKSettingsData"), QStringLiteral("RebootOptions"));
    // A value takes exactly one line, so a line break in it would spoil the file. The carriage
    // return and the line feed each become a blank, hence the two blanks in the check at the end.
    reboot->setString(QStringLiteral("RebootMessage"), QStringLiteral("Back soon\r\nsaid the admin"));
    ASSERT_EQ(store->setHIntent(QStringLiteral("CVEKSettingsData"), QStringLiteral("RebootOptions"), reboot, QString(),
                                true),
              0);
    setAgent(QStringLiteral("VEKCompName"), QStringLiteral("vek.zip"));
    setSettings(QStringLiteral("UriBaselineVersion"), QStringLiteral("1.0"));
    ASSERT_EQ(runExport(false, true, out()), 0);

    QHash<QString, int> keys, internalKeys;
    // The state entries use internal keys that are kept in a map of their own, so the index check
    // below looks in the user keys first and falls back to the internal ones.
    CCommand::buildSetKeyMap(keys, internalKeys);
    const CSettingsFileReader reader = setKeyReader();
    HIntentList parameters;
    ASSERT_TRUE(reader.readConfigFile(out(), parameters));
    QStringList names;
    for (const HSharedPtr &p : parameters) {
        names.append(p->getString(QStringLiteral("parameter_name")));
        EXPECT_EQ(p->getInt(QStringLiteral("parameter_index")),
                  keys.value(names.last(), internalKeys.value(names.last())));
        EXPECT_EQ(str(p->getString(QStringLiteral("parameter_value"))), str(valueOf(out(), names.last())));
    }
    // Comparing the joined names shows that no entry is lost, doubled or moved on the way back.
    EXPECT_EQ(str(names.join(' ')), str((stateKeys(true) + configurationKeys(true, true)).join(' ')));
    EXPECT_EQ(str(valueOf(out(), QStringLiteral("REBOOTMESSAGE"))), "Back soon  said the admin");
}

}  // namespace
