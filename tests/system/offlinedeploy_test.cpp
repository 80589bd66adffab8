// The built vek runs "-deploy offlinehighsecurity" under a test root: in the deployment image
// it reads the install set from the USB mount of the testbed's mount listing, copies the
// component from the boot medium and deploys it, printing nothing; outside the image it only
// logs its refusal. The exit status is 1 on both roads.
#include <gtest/gtest.h>

#include <memory>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

class OfflineDeployTest : public SystemSimulatorTest
{
protected:
    void SetUp() override
    {
        SystemSimulatorTest::SetUp();
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/media/usb0"));
        root->writeFile(QStringLiteral("/testbed/mtab"), QStringLiteral("/dev/sdb1 on %1 type vfat (rw,usb)\n")
                                                            .arg(root->path(QStringLiteral("/media/usb0")))
                                                            .toUtf8());
        root->writeFile(QStringLiteral("/media/usb0/installset.json"),
                        R"({"Sequence":[{"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"fw.bin",)"
                        R"("ExecutionParameters":"-s","WaitTimeSeconds":0}]})");
        root->writeFile(QStringLiteral("/mnt/boot/packages/fw.bin"), "component");
    }
};

}  // namespace

TEST_F(OfflineDeployTest, InTheDeploymentImageTheComponentIsDeployedAndNothingPrinted)
{
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.out.contains("Deploying component")) << run.out.toStdString();
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Floppy mounted at ") + root->path(QStringLiteral("/media/usb0"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Deploying component (fw.bin) with parameters (-s)"))) << log.toStdString();
}

TEST_F(OfflineDeployTest, OutsideTheDeploymentImageItIsOnlyLogged)
{
    const AgentTestRoot::Run run = root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("This command is not supported; it is supported only in offline mode")));
    EXPECT_FALSE(log.contains(QStringLiteral("Deploying component (")));
}
