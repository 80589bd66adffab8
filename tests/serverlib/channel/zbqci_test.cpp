/*
 * Drives the ZbqCi channel calls against a scripted device and checks both the returned status and
 * what the device recorded. A test first sets up device presence, open results, queued packets or
 * errors, then initialises the library, creates a handle, and sends or receives through it. Device
 * presence has to be set before Initialize(), and handles are closed by the test that made them.
 * The fixture counts initialisations so that TearDown can undo them, because the library keeps its
 * own count from one test to the next.
 */
#include "talvsrv/zbqci.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "scripteddevice.h"

using namespace talvsrv;

namespace {

class DeviceLayerTest : public ChannelTest
{
protected:
    void TearDown() override
    {
        // Runs once per counted initialisation and before the base class cleans up. With two
        // Initialize() calls the library is terminated twice, which brings its count back to where
        // the test found it.
        while (initCount-- > 0)
            ZbqCiTerminate();
        ChannelTest::TearDown();
    }
    int Initialize()
    {
        // Counted whatever the result, since an initialisation that finds no devices raises the
        // library's count too and must be undone as well.
        ++initCount;
        return ZbqCiInitialize(0);
    }
    int Create(ZBQCI_HANDLE **h) { return ZbqCiCreate(0, h, 2, 4096, 2, 4096, 0); }
    int initCount = 0;
};

}  // namespace

TEST_F(DeviceLayerTest, OnlyConsecutiveDevicesCount)
{
    device.present = {0, 1, 3};
    for (int i : {0, 1, 3})
        device.openResult[i] = ScriptedDevice::OpenResult::Busy;
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    // Starts as a non-null value so that the check below proves a failed create clears the handle.
    ZBQCI_HANDLE *h = reinterpret_cast<ZBQCI_HANDLE *>(1);
    EXPECT_EQ(Create(&h), ZbqCiErrNoChannel);
    EXPECT_EQ(h, nullptr);
    // Devices 0 and 1 are tried exactly once each; device 3 is not counted.
    std::vector<int> tried = device.opens;
    // The search starts at a random device, so the order may be 0, 1 or 1, 0. Sorting leaves only
    // the set and the number of tries to compare.
    std::sort(tried.begin(), tried.end());
    EXPECT_EQ(tried, (std::vector<int>{0, 1}));
}

TEST_F(DeviceLayerTest, NoDeviceAtAll)
{
    device.present = {};
    EXPECT_EQ(Initialize(), ZbqCiErrNoDevices);
    EXPECT_EQ(Initialize(), ZbqCiErrNoDevices);  // later calls only count
    ZBQCI_HANDLE *h = nullptr;
    EXPECT_EQ(Create(&h), ZbqCiErrNoDevices);
    // The result of the initialisation is remembered: create fails with the same code without
    // trying to open anything.
    EXPECT_TRUE(device.opens.empty());
}

TEST_F(DeviceLayerTest, AccessDeniedEndsTheSearchAtOnce)
{
    device.present = {0, 1, 2, 3};
    // Whatever the random start, the first device tried refuses access and the others are free.
    device.openResult[0] = device.openResult[1] = device.openResult[2] = device.openResult[3] =
        ScriptedDevice::OpenResult::Denied;
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    ZBQCI_HANDLE *h = nullptr;
    EXPECT_EQ(Create(&h), ZbqCiErrAccessDenied);
    EXPECT_EQ(device.opens.size(), 1u);

    // Forgets the open made above, so the next count covers the second create alone.
    device.opens.clear();
    // A refusing device after a busy one still ends the search.
    device.openResult[0] = device.openResult[2] = ScriptedDevice::OpenResult::Busy;
    device.openResult[1] = device.openResult[3] = ScriptedDevice::OpenResult::Denied;
    EXPECT_EQ(Create(&h), ZbqCiErrAccessDenied);
    // Busy and refusing devices alternate. A start at 0 opens 0 and then 1, a start at 1 opens
    // only 1, so two is the upper bound.
    EXPECT_LE(device.opens.size(), 2u);
}

TEST_F(DeviceLayerTest, OtherOpenErrorsMoveOnToTheNextDevice)
{
    device.present = {0, 1};
    device.openResult[0] = ScriptedDevice::OpenResult::Missing;
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    // A single round could happen to start at device 1 and never meet the failing one. Eight
    // rounds make it likely that both starts are seen.
    for (int round = 0; round < 8; ++round) {
        ZBQCI_HANDLE *h = nullptr;
        ASSERT_EQ(Create(&h), ZbqCiSuccess);
        EXPECT_EQ(ZbqCiGetChannelNumber(h, nullptr), 1);
        EXPECT_EQ(ZbqCiClose(h), ZbqCiSuccess);
    }
}

TEST_F(DeviceLayerTest, PacketSizesOutsideEightTo4096AreRefused)
{
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    ZBQCI_HANDLE *h = nullptr;
    ASSERT_EQ(Create(&h), ZbqCiSuccess);
    const Packet big(4097, 0), small(7, 0), ok(4096, 0);
    int status = -1;
    EXPECT_EQ(ZbqCiSend(h, big.data(), 4097, &status), 0u);
    EXPECT_EQ(status, ZbqCiErrBadParameter);
    EXPECT_EQ(ZbqCiSend(h, small.data(), 7, &status), 0u);
    EXPECT_EQ(status, ZbqCiErrBadParameter);
    // The size check comes before the write: neither refused packet reached the device.
    EXPECT_TRUE(device.written.empty());
    device.responder = nullptr;
    EXPECT_EQ(ZbqCiSend(h, ok.data(), 4096, &status), 4096u);
    EXPECT_EQ(status, ZbqCiSuccess);
    ZbqCiClose(h);
}

TEST_F(DeviceLayerTest, WriteErrorsGiveBusyOrIo)
{
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    ZBQCI_HANDLE *h = nullptr;
    ASSERT_EQ(Create(&h), ZbqCiSuccess);
    const Packet p = MakePacket(8, 1, 2);
    const struct { int error; int status; } cases[] = {{EBUSY, ZbqCiErrBusy}, {EIO, ZbqCiErrIo}, {EPIPE, ZbqCiErrIo}};
    for (const auto &c : cases) {
        // One error is queued for one send, so each round meets exactly its own. EBUSY keeps a
        // status of its own, while EIO and EPIPE both become the general I/O error.
        device.writeErrors.push_back(c.error);
        int status = -1;
        EXPECT_EQ(ZbqCiSend(h, p.data(), 8, &status), 0u);
        EXPECT_EQ(status, c.status) << c.error;
    }
    ZbqCiClose(h);
}

TEST_F(DeviceLayerTest, WithoutPollTheWaitGivesReadAttempts)
{
    device.dataAtFirstOpen = true;  // the poll test sees data: receives read without poll
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    ZBQCI_HANDLE *h = nullptr;
    ASSERT_EQ(Create(&h), ZbqCiSuccess);
    // Removes the data that made the poll test succeed; otherwise the first receive would return
    // it instead of timing out.
    device.incoming.clear();
    // The expected reads follow wait / 2000 + 1 in whole numbers: 6000 gives 4, 2000 gives 2, 1999
    // gives 1. A wait of 0 is passed as a null pointer and still reads once.
    const struct { std::uint32_t wait; int reads; } cases[] = {{6000, 4}, {0, 1}, {1999, 1}, {2000, 2}};
    for (const auto &c : cases) {
        device.reads = 0;
        ZbqCiWait wait;
        wait.Timeout = c.wait;
        std::uint8_t buffer[16];
        int status = -1;
        EXPECT_EQ(ZbqCiRecv(h, buffer, sizeof(buffer), &status, c.wait ? &wait : nullptr), 0u);
        EXPECT_EQ(status, ZbqCiErrTimeout);
        EXPECT_EQ(device.reads, c.reads) << c.wait;
    }
    EXPECT_EQ(device.pollWaits, (std::vector<int>{0}));  // only the test at the first open

    // A read error is reported at once and does not spoil the handle: the packet queued next
    // arrives through it.
    device.QueueError(EIO);
    int status = -1;
    std::uint8_t buffer[16];
    EXPECT_EQ(ZbqCiRecv(h, buffer, sizeof(buffer), &status, nullptr), 0u);
    EXPECT_EQ(status, ZbqCiErrIo);
    device.Queue(MakePacket(12, 5, 6));
    EXPECT_EQ(ZbqCiRecv(h, buffer, sizeof(buffer), &status, nullptr), 12u);
    EXPECT_EQ(status, ZbqCiSuccess);
    ZbqCiClose(h);
}

TEST_F(DeviceLayerTest, WithPollNothingIsReadWhenTheWaitPasses)
{
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    ZBQCI_HANDLE *h = nullptr;
    ASSERT_EQ(Create(&h), ZbqCiSuccess);
    ZbqCiWait wait;
    wait.Timeout = 6000;
    std::uint8_t buffer[16];
    int status = -1;
    EXPECT_EQ(ZbqCiRecv(h, buffer, sizeof(buffer), &status, &wait), 0u);
    EXPECT_EQ(status, ZbqCiErrTimeout);
    EXPECT_EQ(device.reads, 0);
    // The 0 is the test at the first open. The receive then hands its whole 6000 to one poll
    // instead of dividing it.
    EXPECT_EQ(device.pollWaits, (std::vector<int>{0, 6000}));
    device.QueueError(EAGAIN);  // poll said readable, the one read finds nothing
    EXPECT_EQ(ZbqCiRecv(h, buffer, sizeof(buffer), &status, &wait), 0u);
    EXPECT_EQ(status, ZbqCiErrTimeout);
    EXPECT_EQ(device.reads, 1);
    ZbqCiClose(h);
}

TEST_F(DeviceLayerTest, CloseLeavesStandardDescriptorsAlone)
{
    device.present = {0};
    ASSERT_EQ(Initialize(), ZbqCiSuccess);
    // The same device is reopened with a different descriptor each round. Only 7 may show up in
    // the list of closes, though all four handles close with success.
    for (int fd : {0, 1, 2, 7}) {
        device.fdOf[0] = fd;
        ZBQCI_HANDLE *h = nullptr;
        ASSERT_EQ(Create(&h), ZbqCiSuccess);
        EXPECT_EQ(ZbqCiClose(h), ZbqCiSuccess);
    }
    EXPECT_EQ(device.closes, (std::vector<int>{7}));
}

TEST_F(DeviceLayerTest, InvalidHandlesAndTheMissingOpen)
{
    int status = 0;
    EXPECT_EQ(ZbqCiGetChannelNumber(nullptr, &status), -1);
    EXPECT_EQ(status, ZbqCiErrBadParameter);
    EXPECT_EQ(ZbqCiClose(nullptr), ZbqCiErrBadParameter);
    // Zeroed memory stands for a pointer that is not null but was never returned by create.
    std::uint8_t fake[64] = {};
    EXPECT_EQ(ZbqCiClose(reinterpret_cast<ZBQCI_HANDLE *>(fake)), ZbqCiErrBadParameter);
    EXPECT_EQ(ZbqCiSend(nullptr, fake, 8, &status), 0u);
    EXPECT_EQ(status, ZbqCiErrBadParameter);
    ZBQCI_HANDLE *h = reinterpret_cast<ZBQCI_HANDLE *>(fake);
    EXPECT_EQ(ZbqCiOpen(0, &h), ZbqCiErrNotImplemented);
    // The unimplemented open still overwrites the caller's handle, which pointed at the fake block
    // before the call.
    EXPECT_EQ(h, nullptr);
}

TEST_F(DeviceLayerTest, TerminateBelowZeroIsRefused)
{
    ZbqCiTerminate();  // count would become negative: restored
    device.present = {0};
    EXPECT_EQ(Initialize(), ZbqCiSuccess);  // still counts as the first initialisation
    ZBQCI_HANDLE *h = nullptr;
    // Success here shows that this initialisation really looked for devices and found device 0.
    EXPECT_EQ(Create(&h), ZbqCiSuccess);
    ZbqCiClose(h);
}

#endif  // VEK_TESTBED
