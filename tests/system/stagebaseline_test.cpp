// STAGE of a baseline image as its own process under a test root, against the controller
// simulator (a child process), the host's mount stand-in and the stand-in engine: an image
// whose engine hash was tampered with fails the engine's signature check online through the
// virtual DVD and offline through the boot medium "/mnt/boot". The agent's fixed waits run
// with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <string>

#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "stageprocessfixture.h"

namespace {

// The name has to agree in two places: the online test builds the image under "/velmsim/media/"
// with it, and the baseline URI set in SetUp ends with it.
const char kImage[] = "baseline_26.01.iso";

class StageBaselineProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        // An ASSERT in the base SetUp returns from that function only, so without this check the
        // fixture would go on sending commands to a simulator that may never have started.
        if (HasFatalFailure())
            return;
        useBaselineImage(kImage);
    }

    AgentTestRoot::Run runVek(const QStringList &arguments, const QStringList &extra = {})
    {
        // `resources` is filled by useBaselineImage, so this works only after SetUp. Values in
        // `extra` come last in the environment list.
        return root->run(arguments, QStringList{QString::fromLatin1(kTimeScale),
                                                QStringLiteral("VEK_RESOURCE_DIR=") + resources} +
                                        extra,
                         120000);
    }
    bool stagingEmpty() const
    {
        // The listing of a missing directory is empty too, so existence is tested first: the stage
        // has to empty the directory, not remove it. Hidden files are not listed and do not count
        // as content.
        return QDir(staging).exists() && QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }
    static DornBaselineImage::Options tampered()
    {
        DornBaselineImage::Options options;
        // The hash is the one option changed, so the failure can be put down to the signature
        // check and not to another difference in the image.
        options.corruptHash = true;
        return options;
    }
};

TEST_F(StageBaselineProcessTest, ATamperedEngineHashFailsTheStageOnlineAndEmptiesTheStagingDirectory)
{
    const DornSimFixture engine(root->path());
    DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)), tampered());
    const AgentTestRoot::Run run = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Signature verification of DORN files failed; Staging Failed")) << run.out.toStdString();
    const Json::Value settings = resource(kSettingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    // The search text must match the message ID as the agent writes it, spelling included. A find
    // is used so that text around it does not matter.
    EXPECT_NE(settings["MessageID"].asString().find("DORNSecurityVerficationFailed"), std::string::npos)
        << settings["MessageID"].asString();
    EXPECT_TRUE(stagingEmpty());
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Mounting ISO successful; mounted at"))) << "inserted";
    EXPECT_TRUE(log.contains(QStringLiteral("Dismounting ISO"))) << "and released";
    // An empty drive alone would also be seen if the image had never been inserted, so this counts
    // only together with the mount and dismount lines checked above.
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    EXPECT_TRUE(engine.runs().isEmpty()) << "no unverified engine ran";
}

TEST_F(StageBaselineProcessTest, TheSameImageOfflineThroughTheBootMediumFailsAlikeWithNothingInserted)
{
    const DornSimFixture engine(root->path());
    // The image goes to the boot medium alone and no file is put under "/velmsim/media/", so a
    // stage that took the online way would find no image there.
    DornBaselineImage::build(engine, root->path(QStringLiteral("/mnt/boot")), tampered());
    merge(kSettingsPath, "OperationMode", Json::Value("Offline"));
    // Offline needs both halves here: the OperationMode member on the controller and CINDRA=1 in
    // the environment of the agent.
    const AgentTestRoot::Run run = runVek({QStringLiteral("-stage")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Signature verification of DORN files failed; Staging Failed")) << run.out.toStdString();
    const Json::Value settings = resource(kSettingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    EXPECT_NE(settings["MessageID"].asString().find("DORNSecurityVerficationFailed"), std::string::npos);
    EXPECT_TRUE(stagingEmpty());
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("ISO already mounted in Offline Mode.")));
    EXPECT_FALSE(run.out.contains("Mounting Baseline URI")) << "nothing inserted";
    EXPECT_FALSE(log.contains(QStringLiteral("Dismounting ISO"))) << "nothing released";
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    EXPECT_TRUE(engine.runs().isEmpty());
}

}  // namespace
