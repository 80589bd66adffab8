// What a queue item and its repository entry may make the agent do, end to end: the built vek
// working the controller's update task queue (the simulator as a child process), the testbed's
// esxcli recording what it is given. Execution parameters outside the package tool's allowed
// options never reach it; a download stops at the entry's size; a signed firmware program of
// more than 100 MiB is verified and run.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <json/value.h>

#include <memory>

#include "agenttestroot.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "harness.h"
#include "signingkeys.h"
#include "systemsimulator.h"
#include "zipwriter.h"

namespace {

// Passed by deployReboot() into the environment of each run, so that the agent's own waits pass
// faster than real time and a run fits its timeout.
const char kTimeScale[] = "VEK_TEST_TIME_SCALE=200";
// The trailing slash matters: item URIs are made by appending the index and another slash, so item
// 1 is this path plus "1/".
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";

// Each test gets a fresh root and a fresh simulator. A test puts one item in the queue, lets the
// agent work it in a blocking run, then reads the outcome from three places: the item's State and
// Result in the simulator, the agent's log, and the record of esxcli calls.
class VekQueuedGuardsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
        // An absolute path, unlike the root-relative ones writeFile() and mkdir() take, because
        // the agent gets it as its StagingDirectory and the tests compare it with the command
        // lines the agent builds.
        staging = root->path(QStringLiteral("/staging"));
        root->mkdir(QStringLiteral("/staging"));
        startSystemSimulator(*root, sim);
        sim->Command(R"({"cmd":"controller","generation":4,"major":2,"minor":30})");
        // The product is 3600000000, more than a 32-bit int holds, so the LL suffix keeps the
        // multiplication in 64 bits.
        root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), QByteArray::number(3600LL * 1000000));
        CVEKData agent;
        agent.setString(QStringLiteral("Mode"), QStringLiteral("autodeployreboot"));
        agent.setString(QStringLiteral("StagingDirectory"), staging);
        agent.setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        agent.setString(QStringLiteral("ServiceState"), QStringLiteral("Running"));
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), agent.toJSON().toUtf8(), 0600);
        CVEKSettingsData settings;
        settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), true);
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"), settings.toJSON().toUtf8(), 0600);
        // The name must stay the same as the member that depotPackage() puts in its zip.
        root->writeFile(QStringLiteral("/testbed/esxcli_depots"), "depot.zip\n");
    }
    void TearDown() override
    {
        // The simulator was started on this root, so it is stopped before the root goes.
        stopSystemSimulator(sim);
        root.reset();
    }

    Json::Value command(const Json::Value &c) { return sim->Send(c); }
    Json::Value resource(const std::string &path) { return simResource(*sim, path); }
    void putResource(const std::string &path, const Json::Value &document)
    {
        // A failed ASSERT leaves only this helper, not the calling test; the failure is recorded
        // and the caller goes on.
        ASSERT_TRUE(putSimResource(*sim, path, document));
    }
    // An ApplyUpdate item of this agent naming a repository entry with `package` and the
    // entry's own members `document`, the only member of the queue; the item's URI.
    std::string putComponentItem(int index, const std::string &fileName, const QByteArray &package,
                                 const Json::Value &document = Json::Value(Json::objectValue))
    {
        Json::Value entry;
        entry["cmd"] = "repositoryEntry";
        entry["id"] = "c" + std::to_string(index);
        entry["fileName"] = fileName;
        // JSON strings cannot carry raw zip bytes, so the package travels as hex.
        entry["packageHex"] = package.toHex().toStdString();
        entry["document"] = document;
        Json::Value item;
        item["State"] = "Pending";
        item["Command"] = "ApplyUpdate";
        item["UpdatableBy"][0] = "RuntimeAgent";
        item["Filename"] = fileName;
        // The entry is created while the item is being filled in, because the item must name the
        // path that the simulator answers with. A missing path reads as an empty string, which the
        // next line reports; ASSERT cannot be used in a function that returns a value.
        item["Component"] = command(entry)["path"].asString();
        EXPECT_FALSE(item["Component"].asString().empty());

        const std::string path = kQueue + std::to_string(index) + "/";
        item["@odata.id"] = path;
        putResource(path, item);
        Json::Value list = resource(kQueue);
        Json::Value link;
        link["@odata.id"] = path;
        // Replacing the array, not adding to it, takes earlier items off the list, so an item that
        // ended in exception cannot affect the next run.
        list["Members"] = Json::Value(Json::arrayValue);
        list["Members"].append(link);
        list["Members@odata.count"] = list["Members"].size();
        // The etag belongs to the list as it was read, before its members changed, so it is not
        // sent back.
        list.removeMember("@odata.etag");
        putResource(kQueue, list);
        return path;
    }
    // The inner depot.zip is plain text and no real archive, which is enough because the testbed's
    // esxcli records its arguments.
    static QByteArray depotPackage() { return zipBytes({{"depot.zip", "depot bytes"}}); }
    // A run that exceeds the three minutes fails the test but still returns, so the checks that
    // follow also report what state it left behind.
    AgentTestRoot::Run deployReboot(const QStringList &extraEnvironment = {})
    {
        const AgentTestRoot::Run run = root->run({QStringLiteral("-deployreboot")},
                                                 QStringList{QString::fromLatin1(kTimeScale)} + extraEnvironment, 180000);
        EXPECT_TRUE(run.finished);
        return run;
    }
    QStringList esxcliCalls() const
    {
        return QString::fromUtf8(root->readFile(QStringLiteral("/testbed/esxcli.log"))).split('\n', Qt::SkipEmptyParts);
    }
    QString state(const std::string &uri) { return QString::fromStdString(resource(uri)["State"].asString()); }
    // A missing Result or MessageId reads as an empty string, so the comparison in the test fails
    // and nothing is thrown.
    QString result(const std::string &uri)
    {
        return QString::fromStdString(resource(uri)["Result"]["MessageId"].asString());
    }
    // Whitespace is removed from both the log and the text sought, so a message is found even
    // where the log breaks or pads it. A match may therefore span several log lines.
    bool logged(const QString &text) const
    {
        QString all = root->logText(QStringLiteral("vek"));
        all.remove(QRegularExpression(QStringLiteral("\\s")));
        QString needle = text;
        needle.remove(QRegularExpression(QStringLiteral("\\s")));
        return all.contains(needle);
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
};

TEST_F(VekQueuedGuardsTest, ExecutionParametersOutsideTheAllowedOptionsNeverReachThePackageTool)
{
    struct Row
    {
        const char *parameters;
        const char *refused;  // the token the ERROR line names; null: deployed
    };
    // The whole table of forms is the unit test's; here one of each kind.
    const Row rows[] = {
        {"-d/tmp/evil.zip", "-d/tmp/evil.zip"},
        {"--maintenance-mode --dep=/tmp/evil.zip", "--dep=/tmp/evil.zip"},
        {"--force", "--force"},
        {"--no-sig-check=true", "--no-sig-check=true"},
        {"--maintenance-mode  --no-live-install", nullptr},
    };
    // An item in exception ends a run over the queue: one run for each item.
    int index = 0;
    // The index is raised before use, so the rows become tool1 to tool5. The expected path after
    // the loop names tool5_2.0, the one row that deploys; adding or moving rows means changing it.
    for (const Row &r : rows) {
        Json::Value document;
        document["ExecutionParameters"] = r.parameters;
        ++index;
        const std::string item =
            putComponentItem(index, "tool" + std::to_string(index) + "_2.0.zip", depotPackage(), document);
        const AgentTestRoot::Run run = deployReboot();
        // A refusal names the single offending token, not the whole string: in the second row
        // --maintenance-mode is allowed and only --dep=/tmp/evil.zip is reported.
        if (r.refused) {
            EXPECT_EQ(state(item), "Exception") << r.parameters << run.out.toStdString();
            EXPECT_EQ(result(item), "UpdateBadParameter") << r.parameters;
            EXPECT_TRUE(logged(QStringLiteral("[ERROR]")));
            EXPECT_TRUE(logged(QStringLiteral("The execution parameter [%1] is not an option the package tool may be "
                                              "given; component depot.zip is not deployed")
                                   .arg(QString::fromLatin1(r.refused))))
                << r.parameters;
        } else {
            EXPECT_EQ(state(item), "Complete") << r.parameters << run.out.toStdString();
            EXPECT_EQ(result(item), "Success") << r.parameters;
        }
    }
    // The one install the package tool ran, with nothing but the allowed options.
    const QStringList installs = esxcliCalls().filter(QRegularExpression(QStringLiteral("^software (component|vib) ")));
    // The four refused rows must add no install, so exactly one apply is left.
    const QStringList applies = installs.filter(QStringLiteral("apply"));
    ASSERT_EQ(applies.size(), 1) << esxcliCalls().join('\n').toStdString();
    // The two spaces in the last row come out as one, which shows that the options are split into
    // tokens and joined again. The agent's own -d follows them and points into a directory named
    // after the package without its .zip.
    EXPECT_EQ(applies.first(), QStringLiteral("software component apply --maintenance-mode --no-live-install -d %1")
                                   .arg(staging + QStringLiteral("/tool5_2.0/depot.zip")));
    // The tokens are sought in all recorded calls, not just the installs. The space before -f
    // keeps it from matching inside a longer word.
    const QString all = esxcliCalls().join('\n');
    for (const char *token : {"evil", "--force", "--dry-run", "--no-sig-check", " -f"})
        EXPECT_FALSE(all.contains(QLatin1String(token))) << token << "\n" << all.toStdString();
}

TEST_F(VekQueuedGuardsTest, AnEndlessDownloadStopsAtTheEntrysSizeAndLeavesNothing)
{
    const QByteArray package = depotPackage();
    const std::string uri = putComponentItem(1, "endless_2.0.zip", package);
    // The entry was given no SizeBytes, so this confirms that the simulator filled in the
    // package's length, on which the limits below rest.
    ASSERT_EQ(resource("/redfish/v1/UpdateService/ComponentRepository/c1/")["SizeBytes"].asInt64(), package.size());
    // Sent after the entry exists, so the agent reads a true, finite size while the data it
    // downloads has no end.
    sim->Command(R"({"cmd":"repository","clear":true,"endless":true})");

    deployReboot();
    EXPECT_EQ(state(uri), "Exception");
    EXPECT_EQ(result(uri), "UpdateRepositoryUnavailable");
    EXPECT_TRUE(logged(QStringLiteral("Download of component endless_2.0.zip stopped: the controller sent more than %1 "
                                      "bytes")
                           .arg(package.size())));
    EXPECT_FALSE(QFileInfo(staging + QStringLiteral("/endless_2.0.zip")).exists());
    EXPECT_TRUE(esxcliCalls().filter(QStringLiteral("apply")).isEmpty());
    // No chunk was asked for past the one that passed the entry's size.
    const Json::Value requests = sim->Command(R"({"cmd":"repository"})")["requests"];
    // With no recorded request the loop below would pass without checking anything.
    ASSERT_GT(requests.size(), 0u);
    // An offset equal to the size is allowed: at that point exactly the promised bytes have
    // arrived, and only one more chunk can show that there are too many.
    for (const Json::Value &r : requests)
        EXPECT_LE(r["offset"].asInt64(), package.size()) << r.toStyledString();
}

// A firmware program longer than the maker's signature covers: verified by the signed record
// and its first 32 MiB, and run with "--tmp=" first since the entry gives more than 100 MiB.
TEST_F(VekQueuedGuardsTest, ASignedFirmwareProgramOverOneHundredMebibytesIsRunWithItsTemporaryDirectory)
{
    // 100 * 1048576 + 1, one byte over 100 MiB.
    const qint64 size = 104857601;
    // The script records its arguments for the check below, and its exit 0 keeps the shell from
    // reaching the zero bytes appended next.
    QByteArray program("#!/bin/sh\necho \"$@\" >\"$VEK_TEST_ROOT/testbed/firmware_arguments\"\nexit 0\n");
    program.append(QByteArray(static_cast<int>(size - program.size()), '\0'));
    const TestKeyPair key;
    const QString resources = root->path(QStringLiteral("/testbed/resources"));
    // The public half of the key that signs below, placed in the directory that VEK_RESOURCE_DIR
    // names for the run.
    root->writeFile(QStringLiteral("/testbed/resources/NEWVELM5.pem"), key.publicPem(true));
    const QByteArray record("signed image record");
    // The signature covers the marker, the record and the first 33554432 bytes (32 * 1048576), in
    // that order; the signature file carries the record too.
    const QByteArray signature =
        TestSigning::signatureFile(key.sign(TestSigning::marker() + record + program.left(33554432)), record);
    QByteArray package = zipBytes({{"fw_3.0.vmexe64", program}, {"fw_3.0.vmexe64.compsig", signature}});
    program.clear();
    Json::Value document;
    // The entry states the program's length, not the zip's. The cast picks the 64-bit constructor,
    // as qint64 and Json::Int64 can be different types.
    document["SizeBytes"] = static_cast<Json::Int64>(size);
    document["ExecutionParameters"] = "-s";
    const std::string signedItem = putComponentItem(1, "fw_3.0.zip", package, document);
    deployReboot({QStringLiteral("VEK_RESOURCE_DIR=") + resources});
    EXPECT_EQ(state(signedItem), "Complete");
    EXPECT_EQ(result(signedItem), "Success");
    EXPECT_EQ(root->readFile(QStringLiteral("/testbed/firmware_arguments")).trimmed(),
              (QStringLiteral("--tmp=") + staging + QStringLiteral("/fw_3.0 -s")).toUtf8());
    // 104857601 - 33554432 leaves 71303169 bytes that the log must report as not covered.
    EXPECT_TRUE(logged(QStringLiteral("covers its first 33554432 bytes; the remaining %1 bytes of the file are not "
                                      "covered by it")
                           .arg(size - 33554432)));

    // The same program without its signature.
    package = zipBytes({{"fw_3.1.vmexe64", QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(1 << 20, '\0')}});
    // Item 2 takes the place of item 1 in the queue. It reuses the document, so the entry still
    // states over 100 MiB although this program is only about 1 MiB.
    const std::string unsignedItem = putComponentItem(2, "fw_3.1.zip", package, document);
    // The key directory is given again, so the refusal comes from the absent signature file and
    // not from an absent key.
    deployReboot({QStringLiteral("VEK_RESOURCE_DIR=") + resources});
    EXPECT_EQ(state(unsignedItem), "Exception");
    EXPECT_EQ(result(unsignedItem), "UpdateInvalidFile");
    EXPECT_TRUE(logged(QStringLiteral("The maker signature file fw_3.1.vmexe64.compsig of component fw_3.1.vmexe64 "
                                      "is missing")));
}

}  // namespace
