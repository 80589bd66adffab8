// Deploying one queued component against the controller simulator, with the testbed's esxcli
// installing: who applies it, the download into the staging directory, the file-name and
// platform checks, the agent's own package, the execution parameters, the configuration file,
// the installer's outcome and the reboot it asks for.
#include "velmqueuedupdateexecutor.h"

#include "constants.h"
#include "global.h"
#include "queuedsimfixture.h"
#include "stagingdirectory.h"
#include "zipwriter.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The installer's answer for a successful run that wants a restart. A test writes it to the
// testbed's esxcli files when it needs that outcome.
const QByteArray kRebootAnswer =
    "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: true\n";

// Fixture for deploying single components. A test describes a repository entry, hands its address
// to deploy(), and then reads the outcome from the executor's update task patch, the installer's
// recorded calls and the files under the staging directory.
class QueuedDeployTest : public QueuedSimTest
{
protected:
    void SetUp() override
    {
        QueuedSimTest::SetUp();
        if (HasFatalFailure())
            return;
        // Names the depot that the testbed's esxcli knows. It matches the member name packed by
        // bundle(), so a default package installs without further setup.
        root->writeFile("/testbed/esxcli_depots", "depot.zip\n");
    }
    // A downloaded package that esxcli takes as a software bundle.
    static QByteArray bundle() { return zipBytes({{"depot.zip", "depot bytes"}}); }
    // A repository entry for `fileName` with a bundle as its package; more entry members in
    // `document`.
    std::string entry(const std::string &fileName, Json::Value command = Json::Value(Json::objectValue))
    {
        // The counter gives each entry an ID of its own, so a later entry in the same test does
        // not replace an earlier one under the same ID.
        command["id"] = "e" + std::to_string(++m_entries);
        command["fileName"] = fileName;
        // A package supplied by the test is kept, which lets it send broken or unsigned content.
        // "noPackage" suppresses the default bundle, so the entry exists but has nothing to
        // download.
        if (!command.isMember("packageHex") && !command.isMember("noPackage"))
            command["packageHex"] = bundle().toHex().toStdString();
        // "noPackage" is a signal between the tests and this helper only, so it is taken out
        // before the command goes to the simulator.
        command.removeMember("noPackage");
        return putEntry(command);
    }
    // Deploys the item naming `component` (read through the accessor) with a fresh executor.
    int deploy(const std::string &component, std::unique_ptr<CVELMQueuedUpdateExecutor> &e)
    {
        // Replaces any executor left from an earlier call. Its patch and its cumulative flags
        // start clean, so a failure in one row cannot show up in the next.
        e = executor();
        const std::string uri = putItem("i" + std::to_string(++m_items), applyItem(component));
        const HSharedPtr item = record(uri);
        return e->deployTaskComponent(item);
    }
    static QString state(CVELMQueuedUpdateExecutor &e) { return e.updateTaskPatch()->getString("State"); }
    static QString message(CVELMQueuedUpdateExecutor &e)
    {
        // Result may be absent when a deployment ended early. The placeholder then gives a
        // readable mismatch instead of a null dereference.
        const HSharedPtr result = e.updateTaskPatch()->getHIntent("Result");
        return result ? result->getString("MessageId") : QStringLiteral("<none>");
    }
    int downloads() { return sim(R"({"cmd":"repository"})")["requests"].size(); }
    bool installed() const { return esxcliCalls().filter("software component apply").size() > 0; }
    // Reads the flag through the metadata interface, while the tests preset it with setLocalBool
    // in the local document.
    bool selfUpdate() { return metadata->getBool(AGENT_NAMESPACE, "IsSelfUpdate"); }
    static Json::Value noPackage()
    {
        Json::Value command;
        command["noPackage"] = true;
        return command;
    }
    static QString base64(const QByteArray &text) { return QString::fromLatin1(text.toBase64()); }

private:
    // Both counters live in the fixture object, which GoogleTest creates anew for each test, so
    // numbering restarts at one every time.
    int m_entries = 0;
    int m_items = 0;
};

}  // namespace

TEST_F(QueuedDeployTest, AnItemWithoutAComponentOrNotForThisAgentIsRefusedBeforeAnyDownload)
{
    auto e = executor();
    // An item with no members at all, so the lookup of its component has nothing to return. The
    // call must answer 96 and still fill in state and result.
    HSharedPtr bare(new CHIntent());
    EXPECT_EQ(e->deployTaskComponent(bare), 96);
    EXPECT_EQ(state(*e), "Exception");
    EXPECT_EQ(message(*e), "UpdateBadParameter");
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_TRUE(log->text().contains("component entry is NULL"));

    Json::Value uefi;
    // UpdatableBy is a plain string here and an array in the accepted case further down, so both
    // shapes are covered.
    uefi["document"]["UpdatableBy"] = "Uefi";
    std::unique_ptr<CVELMQueuedUpdateExecutor> refused;
    EXPECT_EQ(deploy(entry("bios_1.0.zip", uefi), refused), 96);
    EXPECT_EQ(message(*refused), "UpdateBadParameter");
    EXPECT_EQ(downloads(), 0);
    EXPECT_TRUE(logged("Component not to be updated by Agent"));

    // A path to the parent directory, one into a subdirectory, and a name with nothing before its
    // extension. They must be refused by name alone: the entries have no package, and the download
    // count below stays zero.
    for (const char *name : {"../x.zip", "a/b.zip", ".zip"}) {
        std::unique_ptr<CVELMQueuedUpdateExecutor> unsafe;
        EXPECT_EQ(deploy(entry(name, noPackage()), unsafe), 96) << name;
        EXPECT_EQ(state(*unsafe), "Exception") << name;
        EXPECT_EQ(message(*unsafe), "UpdateBadParameter") << name;
    }
    EXPECT_EQ(downloads(), 0);
    // This is where "../x.zip" would have landed, one level above the staging directory.
    EXPECT_FALSE(QFile::exists(root->path("/x.zip")));

    Json::Value lower;
    // The agent is listed second and in lower case. Acceptance shows that the whole list is
    // searched and that letter case does not matter.
    lower["document"]["UpdatableBy"][0] = "Bmc";
    lower["document"]["UpdatableBy"][1] = "runtimeagent";
    std::unique_ptr<CVELMQueuedUpdateExecutor> accepted;
    EXPECT_EQ(deploy(entry("tool_1.0.zip", lower), accepted), 0);
    EXPECT_EQ(state(*accepted), "Complete");
    EXPECT_EQ(message(*accepted), "Success");
    EXPECT_FALSE(accepted->cumulativeFailure());
    EXPECT_TRUE(installed());
    EXPECT_FALSE(QFile::exists(staging + "/tool_1.0.zip")) << "the installer removes the package";
    // The installer's output is carried over into the result, and its log file takes the package's
    // name with "zip" replaced by "log".
    EXPECT_TRUE(accepted->updateTaskPatch()->getString("ResultLog").contains("Component name : depot.zip"));
    EXPECT_TRUE(QFile::exists(root->path("/opt/vek/tmp/localhost/tool_1.0.log")));
}

TEST_F(QueuedDeployTest, AMissingStagingDirectoryOrAFailedDownloadGivesRepositoryUnavailable)
{
    const std::string component = entry("tool_1.0.zip");
    // With the directory gone, the download must be given up before a request is sent, which the
    // count of zero below confirms.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    EXPECT_EQ(deploy(component, e), 96);
    EXPECT_EQ(message(*e), "UpdateRepositoryUnavailable");
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_TRUE(logged("Component tool_1.0.zip could not be downloaded as staging directory " + staging +
                       " does not exist."));
    EXPECT_TRUE(logged("Downloading component tool_1.0.zip to staging directory failed"));
    EXPECT_EQ(downloads(), 0);

    // The package is missing from the repository; a partial file of that name is removed.
    root->mkdir("/stage");
    const std::string missing = entry("gone_1.0.zip", noPackage());
    // Placed at the download's target in advance. After the failed download it must be gone, so
    // that a remnant is not taken for a complete package later.
    root->writeFile("/stage/gone_1.0.zip", "partial");
    EXPECT_EQ(deploy(missing, e), 96);
    EXPECT_EQ(state(*e), "Exception");
    EXPECT_EQ(message(*e), "UpdateRepositoryUnavailable");
    EXPECT_FALSE(QFile::exists(staging + "/gone_1.0.zip"));
    EXPECT_FALSE(installed());
}

TEST_F(QueuedDeployTest, OnlyANameHoldingLowerCaseZipIsAVmwareComponent)
{
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    // The content is the ordinary bundle that installs elsewhere, so the upper-case extension is
    // the only reason for the refusal. The check comes after the download, which is why the
    // package is still found in staging.
    EXPECT_EQ(deploy(entry("TOOL_1.0.ZIP"), e), 96);
    EXPECT_EQ(message(*e), "UpdateInvalidOS");
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_TRUE(logged("The component is not a VMWARE component : TOOL_1.0.ZIP"));
    EXPECT_TRUE(QFile::exists(staging + "/TOOL_1.0.ZIP")) << "the refused package stays";
    EXPECT_FALSE(installed());
}

TEST_F(QueuedDeployTest, TheAgentsOwnPackageIsDeployedOnlyWhenNewer)
{
    struct Row { const char *version; bool deployed; };
    // The rows are measured against 2023.10.00. Parts compare as numbers: 2023.9.99 is older
    // because 9 is less than 10, although it would sort later as text. A fourth part such as ".7"
    // does not make a version newer, and the missing third part of "2023.10" counts as equal.
    const Row rows[] = {{"2023.10.00", false}, {"2023.10.00.7", false}, {"2023.9.99", false}, {"2023.10", false},
                        {"2023.10.01", true},  {"2024.01.00", true}};
    for (const Row &r : rows) {
        // A deployed row leaves the flag set, so it is cleared before each row; otherwise the
        // expectation that a skipped package does not set it would be meaningless.
        setLocalBool("CVEKData", "IsSelfUpdate", false);
        Json::Value own;
        own["agentVersion"] = r.version;
        // Despite the unusual letter case and spacing the entry is still handled as the agent's
        // own package.
        own["document"]["Name"] = "  tessara    TOOLS ";
        std::unique_ptr<CVELMQueuedUpdateExecutor> e;
        const int code = deploy(entry("vek_1.zip", own), e);
        if (r.deployed) {
            EXPECT_EQ(code, 0) << r.version;
            EXPECT_EQ(message(*e), "Success") << r.version;
            EXPECT_TRUE(selfUpdate()) << r.version;
        } else {
            // Skipping is not a failure: the code is 0 and the state "Complete", and only the
            // message tells it from a real installation.
            EXPECT_EQ(code, 0) << r.version;
            EXPECT_EQ(state(*e), "Complete") << r.version;
            EXPECT_EQ(message(*e), "AlreadyUpToDate") << r.version;
            EXPECT_EQ(e->updateTaskPatch()->getString("ResultLog"),
                      "Component (vek_1.zip) is already up to date. skipping the update")
                << r.version;
            EXPECT_FALSE(selfUpdate()) << r.version;
        }
    }
    // Three rows have an equal version: 2023.10.00, 2023.10.00.7 and 2023.10. The older 2023.9.99
    // is skipped without this line.
    EXPECT_EQ(log->text().count("Upgrade is not allowed if Component versions are same and only build no"),
              3);
    EXPECT_EQ(esxcliCalls().filter("software component apply").size(), 2);

    // A failed deployment of the own package clears the flag again.
    setLocalBool("CVEKData", "IsSelfUpdate", false);
    Json::Value broken;
    // The version is newer, so the package passes the version check and fails only at its content.
    // The flag was already raised by then, and the failure path has to lower it.
    broken["agentVersion"] = "2024.01.00";
    broken["packageHex"] = QByteArray("not a zip archive").toHex().toStdString();
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    EXPECT_EQ(deploy(entry("vek_2.zip", broken), e), 96);
    EXPECT_EQ(state(*e), "Exception");
    EXPECT_FALSE(selfUpdate());
    EXPECT_TRUE(logged("Setting isselfupdate flag to false as VEK component went into exception state"));
}

TEST_F(QueuedDeployTest, ParametersKeepEmptyPiecesAndAResetRequestSetsTheRebootFlag)
{
    root->writeFile("/testbed/esxcli_install.1", kRebootAnswer);
    Json::Value parameters;
    // Two spaces between the flags. Splitting at each space yields three pieces, the middle one
    // empty, and the log must show the original spacing.
    parameters["document"]["ExecutionParameters"] = "--maintenance-mode  --no-live-install";
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    EXPECT_EQ(deploy(entry("tool_1.0.zip", parameters), e), 0);
    EXPECT_TRUE(logged("Deploying component (tool_1.0.zip) with parameters (--maintenance-mode --no-live-install)"));
    EXPECT_TRUE(log->text().contains("Execution Parameters is [--maintenance-mode  --no-live-install]"));
    // Long log lines are wrapped: the message is looked for across the breaks.
    EXPECT_TRUE(log->text().remove('\n').contains("with parameters --maintenance-mode  --no-live-install"))
        << "three parameters, the middle one empty";
    const QStringList applies = esxcliCalls().filter("software component apply");
    // Has to be an ASSERT, because first() below must not be called on an empty list.
    ASSERT_EQ(applies.size(), 1);
    EXPECT_TRUE(applies.first().startsWith("software component apply --maintenance-mode --no-live-install -d "))
        << applies.first().toStdString();
    EXPECT_TRUE(message(*e).contains("SystemResetRequired", Qt::CaseInsensitive)) << message(*e).toStdString();
    // The restart is requested, not performed: the return code stays 0 and the executor only
    // remembers that one is due.
    EXPECT_TRUE(e->cumulativeReboot());
    EXPECT_TRUE(logged("Component (tool_1.0.zip) deployment completed with ("));
}

TEST_F(QueuedDeployTest, ParametersFromTheQueueReachTheLogEscaped)
{
    // A line break, a carriage return and a NUL in the item's parameters could forge log lines.
    const struct
    {
        const char *what;
        // Held as std::string so that it can contain a NUL. The third row passes its length, 18 +
        // 1 + 17 = 36, because construction from the bare literal would stop at the NUL.
        std::string parameters;
        const char *escaped;
    } rows[] = {
        {"a line break", "--maintenance-mode\n[ERROR] :: forged", "--maintenance-mode\\n[ERROR] :: forged"},
        {"a carriage return", "--maintenance-mode\r[ERROR] :: forged", "--maintenance-mode\\r[ERROR] :: forged"},
        {"a NUL", std::string("--maintenance-mode\0[ERROR] :: forged", 36), "--maintenance-mode\\x00[ERROR] :: forged"},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Json::Value parameters;
        parameters["document"]["ExecutionParameters"] = r.parameters;
        std::unique_ptr<CVELMQueuedUpdateExecutor> e;
        // The return code is ignored, since only the log text is examined here.
        deploy(entry("tool_" + std::to_string(++n) + ".zip", parameters), e);
        const QString text = log->text();
        EXPECT_TRUE(text.contains(QStringLiteral("Execution Parameters is [%1]").arg(QLatin1String(r.escaped))))
            << text.toStdString();
        EXPECT_TRUE(logged(QStringLiteral("with parameters (%1)").arg(QLatin1String(r.escaped)))) << text.toStdString();
        // The raw forms are searched in the whole log so far, so a single unescaped write anywhere
        // during the deployment fails the test.
        EXPECT_FALSE(text.contains(QLatin1String("\n[ERROR] :: forged"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("\r[ERROR] :: forged"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0))) << text.toStdString();
    }
}

TEST_F(QueuedDeployTest, AnUnsignedFirmwareComponentEndsInvalidFile)
{
    Json::Value firmware;
    // The archive itself is valid and the script would exit with 0 if it ran. The invalid-file
    // result can therefore only come from the check before execution.
    firmware["packageHex"] = zipBytes({{"bios.vmexe64", "#!/bin/sh\nexit 0\n"}}).toHex().toStdString();
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    EXPECT_EQ(deploy(entry("bios_1.0.zip", firmware), e), 96);
    EXPECT_EQ(state(*e), "Exception");
    EXPECT_EQ(message(*e), "UpdateInvalidFile");
    EXPECT_FALSE(QFile::exists(root->path("/var/zbq/Component.log"))) << "nothing ran";
}

TEST_F(QueuedDeployTest, TheConfigurationFileIsWrittenInsideTheStagingDirectoryOnly)
{
    // Longer than its replacement, so overwriting without truncating would leave the old tail
    // behind "new".
    root->writeFile("/stage/existing.cfg", "old content that is longer than the new one");
    root->mkdir("/outside");
    // The link lies inside staging but leads out of it. A comparison of path text alone would
    // accept "link/z.cfg", so the refusal needs the resolved location.
    ASSERT_EQ(::symlink(root->path("/outside").toLocal8Bit().constData(), (staging + "/link").toLocal8Bit().constData()), 0);
    struct Row { QString text; const char *file; const char *content; bool written; };
    const QString outside = root->path("/outside/x.cfg");
    // The type matches in either letter case, missing subdirectories are created, and an absolute
    // path is accepted if it lies in staging. Bytes after a NUL behind the JSON are ignored. The
    // next three rows leave staging by absolute path, by parent path and through the link; the
    // last two fail on the type and on the decoding.
    const Row rows[] = {
        {base64(R"({"Type":"file","FileName":"existing.cfg","Content":"new"})"), "/stage/existing.cfg", "new", true},
        {base64(R"({"Type":"File","FileName":"sub/dir/a.cfg","Content":"é"})"), "/stage/sub/dir/a.cfg", "é", true},
        {base64(QByteArray(R"({"Type":"File","FileName":")") + staging.toUtf8() +
                R"(/abs.cfg","Content":"z"})" + QByteArray(1, '\0') + "trailing garbage"),
         "/stage/abs.cfg", "z", true},
        {base64(QByteArray(R"({"Type":"File","FileName":")") + outside.toUtf8() + R"(","Content":"x"})"),
         "/outside/x.cfg", nullptr, false},
        {base64(R"({"Type":"File","FileName":"../outside/y.cfg","Content":"x"})"), "/outside/y.cfg", nullptr, false},
        {base64(R"({"Type":"File","FileName":"link/z.cfg","Content":"x"})"), "/outside/z.cfg", nullptr, false},
        {base64(R"({"Type":"Registry","FileName":"r.cfg","Content":"x"})"), "/stage/r.cfg", nullptr, false},
        {QStringLiteral("not base64 of json"), "/stage/none.cfg", nullptr, false},
    };
    int n = 0;
    for (const Row &r : rows) {
        Json::Value config;
        config["configuration"] = r.text.toStdString();
        std::unique_ptr<CVELMQueuedUpdateExecutor> e;
        // Each row uses its own package name. The code stays 0 for refused configurations too,
        // since they do not stop the installation.
        EXPECT_EQ(deploy(entry("tool_" + std::to_string(++n) + ".zip", config), e), 0) << r.file;
        EXPECT_EQ(message(*e), "Success") << r.file << ": the component is deployed all the same";
        if (r.written)
            EXPECT_EQ(root->readFile(r.file), QByteArray(r.content)) << r.file;
        else
            EXPECT_FALSE(QFileInfo::exists(root->path(r.file))) << r.file;
    }
    // No temporary file may remain, after success or refusal. The Hidden filter is needed because
    // the names begin with a dot, which entryList would otherwise leave out.
    EXPECT_EQ(QDir(staging).entryList({".vekconfig*"}, QDir::Hidden | QDir::Files).size(), 0);
    EXPECT_TRUE(logged("Only file variable type is supported for component configuration"));
    EXPECT_TRUE(logged("Component configuration data can not be converted to JSON data"));
    EXPECT_TRUE(logged("Component Configuration file generation failed."));
    EXPECT_FALSE(logged(rows[1].text)) << "the configuration is logged as its length and digest";
    // The length logged is that of the encoded text as received, not of the decoded JSON.
    EXPECT_TRUE(logged(QString("<%1 bytes, SHA-256 ").arg(rows[1].text.size())));
}

TEST_F(QueuedDeployTest, AConfigurationFileNamedLikeTheOwnerMarkerIsRefusedAndTheMarkerStays)
{
    const QByteArray before = root->readFile("/stage/" + QString::fromLatin1(CGlobal::kOwnerMarkerName));
    // Guards the comparison at the end: two empty reads would be equal even if the marker had
    // never existed.
    ASSERT_FALSE(before.isEmpty());
    const QByteArray name(CGlobal::kOwnerMarkerName);
    // The bare name, its absolute path, and a "./" form all reach the real marker. The "sub/" form
    // would not, yet it is refused as well, so the rule goes by the file name and not by the
    // resulting path.
    const QByteArray names[] = {name, staging.toUtf8() + "/" + name, "./" + name, "sub/" + name};
    int n = 0;
    for (const QByteArray &fileName : names) {
        SCOPED_TRACE(fileName.constData());
        Json::Value config;
        config["configuration"] =
            base64(R"({"Type":"File","FileName":")" + fileName + R"(","Content":"forged"})").toStdString();
        std::unique_ptr<CVELMQueuedUpdateExecutor> e;
        EXPECT_EQ(deploy(entry("marker_" + std::to_string(++n) + ".zip", config), e), 0);
        EXPECT_EQ(message(*e), "Success") << "the component is deployed all the same";
        EXPECT_TRUE(logged(QStringLiteral("Component configuration file %1 is refused: the file name is the staging "
                                          "directory's owner marker")
                               .arg(QString::fromUtf8(fileName))));
    }
    EXPECT_EQ(root->readFile("/stage/" + QString::fromLatin1(CGlobal::kOwnerMarkerName)), before);
    EXPECT_TRUE(CStagingDirectory::isMarked(staging));
    EXPECT_FALSE(QFileInfo::exists(staging + "/sub/" + QString::fromLatin1(CGlobal::kOwnerMarkerName)));

    // A refused name from the controller is logged on one line, escaped.
    Json::Value config;
    // In the raw literal, \n is the JSON escape, so the decoded file name holds a real line break.
    // The log must show it as a backslash and an n.
    config["configuration"] = base64(R"({"Type":"File","FileName":"../x\nforged line","Content":"x"})").toStdString();
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    EXPECT_EQ(deploy(entry("escaped.zip", config), e), 0);
    EXPECT_TRUE(logged(QStringLiteral("Component configuration file ../x\\nforged line is refused")));
}

#endif  // VEK_TESTBED
