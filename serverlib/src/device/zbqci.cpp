/*
 * Opens one of several numbered device files as a channel and exchanges packets over it.
 * ZbqCiInitialize counts the devices and has to succeed before ZbqCiCreate, which claims a free
 * one and returns a tagged handle. Sending, receiving and closing check that tag first. The device
 * count and the choice between poll and plain reads are shared by the whole process and are reset
 * when ZbqCiTerminate has balanced the initialisations.
 */
#include "talvsrv/zbqci.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/time.h>

#include "device/deviceops.h"
#include "support/timehook.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/stopquery.h"
#include "talvsrv/systemroot.h"

namespace talvsrv {

struct ZBQCI_HANDLE
{
    // Four raw bytes without a terminator, compared by IsValid. ZbqCiCreate fills them in last, so
    // a half-built handle never passes as valid.
    char Tag[4];
    std::uint64_t SendQueueCount;
    std::uint64_t SendPacketSize;
    std::uint64_t RecvQueueCount;
    std::uint64_t RecvPacketSize;
    std::uint32_t Priority;
    std::int32_t Fd;
    // Index of the device file that was opened, from 0 to s_DeviceCount - 1.
    std::uint32_t ChannelNumber;
};

namespace {

constexpr char kHandleTag[4] = {'V', 'l', 'm', '!'};
// Every wait of the device layer's read loop without poll covers this much of the wait asked for.
constexpr std::uint32_t kReadAttemptMs = 2000;

// Counts nested initialisations: the step from 0 to 1 scans for devices, the step back to 0 resets
// the state below.
std::atomic<int> s_InitCount{0};
int s_DeviceCount = 0;
// The first successful open after initialisation runs the poll test, and its answer in s_UsePoll
// then holds for all handles.
bool s_PollTested = false;
bool s_UsePoll = false;

bool IsValid(const ZBQCI_HANDLE *handle) { return handle && std::memcmp(handle->Tag, kHandleTag, 4) == 0; }

void SleepOneMs()
{
    struct timespec t = {0, 1000000L};
    ::nanosleep(&t, nullptr);
}

// The device path of `index`: formatted into a 64-byte buffer, then put below the test root.
String DevicePath(int index)
{
    char path[64];
    std::snprintf(path, sizeof(path), kZbqCiDevicePattern, index);
    return ResolveSystemPath(path);
}

}  // namespace

// Each call raises the count, even one that returns ZbqCiErrNoDevices, so each needs its own
// ZbqCiTerminate. Nested calls reuse the first scan, so a device that appears later is noticed
// only after the count has gone back to 0.
int ZbqCiInitialize(std::uintptr_t context)
{
    TALVSRV_TRACE(10, "ZbqCiInitialize: context %p\n", reinterpret_cast<void *>(context));
    if (s_InitCount.fetch_add(1) == 0) {
        const ZbqCiDeviceOps &ops = CurrentDeviceOps();
        int count = 0;
        // The scan stops at the first gap: with devices 0, 1 and 3 present the count is 2, and
        // device 3 is not used.
        while (count < kZbqCiMaxDevices) {
            struct stat st;
            if (ops.Stat(DevicePath(count).Text(), &st) != 0)
                break;
            ++count;
        }
        s_DeviceCount = count;
        if (count > 0) {
            // Seeding with the microseconds makes processes started together likely to begin their
            // search at different devices.
            struct timeval now;
            ::gettimeofday(&now, nullptr);
            std::srand(static_cast<unsigned>(now.tv_usec));
        }
        TALVSRV_TRACE(8, "ZbqCiInitialize: %d talvvelm devices\n", count);
    }
    if (s_DeviceCount == 0) {
        TALVSRV_TRACE(2, "ZbqCiInitialize: No talvvelm devices found\n");
        return ZbqCiErrNoDevices;
    }
    return ZbqCiSuccess;
}

void ZbqCiTerminate()
{
    // fetch_sub returns the old value, so subtracting 1 gives the new count: 1 becomes 0 and
    // resets, 0 becomes -1 and is undone below.
    const int count = s_InitCount.fetch_sub(1) - 1;
    if (count < 0) {
        s_InitCount.fetch_add(1);
        TALVSRV_TRACE(2, "ZbqCiTerminate: Negative init count!\n");
        return;
    }
    if (count == 0) {
        // Open handles are not closed here. New ones are refused until the next scan, and the poll
        // test will run again.
        s_DeviceCount = 0;
        s_PollTested = false;
        s_UsePoll = false;
    }
}

// Tries each device once, beginning at a random one. Whenever handle itself is given, *handle is
// null after a failure.
int ZbqCiCreate(std::uintptr_t, ZBQCI_HANDLE **handle, std::uint64_t sendCount, std::uint64_t sendSize,
                std::uint64_t recvCount, std::uint64_t recvSize, std::uint32_t priority)
{
    if (!handle)
        return ZbqCiErrBadParameter;
    *handle = nullptr;
    if (s_DeviceCount == 0)
        return ZbqCiErrNoDevices;
    // The parentheses zero the whole structure, so the tag is invalid until the end of this
    // function.
    ZBQCI_HANDLE *h = new (std::nothrow) ZBQCI_HANDLE();
    if (!h)
        return ZbqCiErrNoMemory;
    h->SendQueueCount = sendCount;
    h->SendPacketSize = sendSize;
    h->RecvQueueCount = recvCount;
    h->RecvPacketSize = recvSize;
    h->Priority = priority;
    h->Fd = -1;

    const ZbqCiDeviceOps &ops = CurrentDeviceOps();
    // Scales rand(), which is below 2^31, to an index below the count: with 4 devices a value of
    // 1610612736 is 0.75 of the range and gives 3.
    const int start = static_cast<int>(std::rand() * (1.0 / 2147483648.0) * s_DeviceCount);
    int index = -1;
    for (int tried = 0; tried < s_DeviceCount; ++tried) {
        // Wraps around at the end: 4 devices and a start of 3 give the order 3, 0, 1, 2.
        const int candidate = (start + tried) % s_DeviceCount;
        const String path = DevicePath(candidate);
        // O_CLOEXEC keeps the channel from leaking into programs started with exec.
        const int fd = ops.Open(path.Text(), O_RDWR | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            h->Fd = fd;
            index = candidate;
            break;
        }
        // Copied at once, since the calls that follow may change errno.
        const int error = errno;
        // Missing permission ends the search, while other errors just lead to the next device.
        if (error == EACCES) {
            TALVSRV_TRACE(2, "ZbqCiCreate: Access denied to %s, errno %d\n", path.Text(), error);
            delete h;
            return ZbqCiErrAccessDenied;
        }
        if (error != EBUSY)
            TALVSRV_TRACE(4, "ZbqCiCreate: Error %d while trying to open %s\n", error, path.Text());
    }
    if (index < 0) {
        TALVSRV_TRACE(2, "ZbqCiCreate: No channel available\n");
        delete h;
        return ZbqCiErrNoChannel;
    }

    if (!s_PollTested) {
        // A device with nothing queued that poll reports as quiet can be waited on with poll.
        s_PollTested = true;
        struct pollfd p = {h->Fd, POLLIN, 0};
        // Only a clean 0 enables poll. An error or an immediate event on the fresh device leaves
        // receives to the waiting done inside read.
        if (ops.Poll(&p, 1, 0) == 0)
            s_UsePoll = true;
        TALVSRV_TRACE(8, "ZbqCiCreate: receives %s poll\n", s_UsePoll ? "use" : "do not use");
    }
    SleepOneMs();
    h->ChannelNumber = static_cast<std::uint32_t>(index);
    std::memcpy(h->Tag, kHandleTag, 4);
    *handle = h;
    TALVSRV_TRACE(8, "ZbqCiCreate: opened channel %d\n", index);
    return ZbqCiSuccess;
}

// Clears *handle although it always fails, so the caller is not left with a stale pointer.
int ZbqCiOpen(std::uintptr_t, ZBQCI_HANDLE **handle)
{
    if (handle)
        *handle = nullptr;
    TALVSRV_TRACE(2, "ZbqCiOpen: Not implemented\n");
    return ZbqCiErrNotImplemented;
}

int ZbqCiClose(ZBQCI_HANDLE *handle)
{
    if (!IsValid(handle))
        return ZbqCiErrBadParameter;
    // Descriptors 0 to 2 are the standard streams and are left open, as is the -1 of a handle
    // without a device.
    if (handle->Fd > 2) {
        CurrentDeviceOps().Close(handle->Fd);
        SleepOneMs();
    }
    std::memset(handle->Tag, 0, sizeof(handle->Tag));
    delete handle;
    return ZbqCiSuccess;
}

// Sends one packet with a single write and returns the bytes the device took. On failure it
// returns 0 and the reason is in *status.
std::uint32_t ZbqCiSend(ZBQCI_HANDLE *handle, const void *packet, std::uint32_t length, int *status)
{
    // Stands in for a missing status pointer, so the code below can write to it unconditionally.
    int dummy;
    if (!status)
        status = &dummy;
    if (!IsValid(handle) || !packet || length < kZbqCiMinPacket || length > kZbqCiMaxPacket) {
        *status = ZbqCiErrBadParameter;
        return 0;
    }
    const ssize_t n = CurrentDeviceOps().Write(handle->Fd, packet, length);
    if (n < 0) {
        // A busy device has its own status and no trace, so a caller can tell it from a real I/O
        // error and try again.
        const int error = errno;
        *status = error == EBUSY ? ZbqCiErrBusy : ZbqCiErrIo;
        if (error != EBUSY)
            TALVSRV_TRACE(2, "ZbqCiSend: write failed, errno %d\n", error);
        return 0;
    }
    *status = ZbqCiSuccess;
    return static_cast<std::uint32_t>(n);
}

// Receives one packet. With poll the waiting happens before a single read; without it the reads
// themselves do the waiting. A null wait means a timeout of 0.
std::uint32_t ZbqCiRecv(ZBQCI_HANDLE *handle, void *buffer, std::uint32_t length, int *status, const ZbqCiWait *wait)
{
    int dummy;
    if (!status)
        status = &dummy;
    if (!IsValid(handle) || !buffer) {
        *status = ZbqCiErrBadParameter;
        return 0;
    }
    const ZbqCiDeviceOps &ops = CurrentDeviceOps();
    const std::uint32_t waitMs = wait ? wait->Timeout : 0;
    std::uint32_t attempts = 1;
    if (s_UsePoll) {
        struct pollfd p = {handle->Fd, POLLIN, 0};
        // Poll takes a signed time and waits forever on a negative one, so 3000000000 ms is first
        // capped at 2147483647.
        std::int32_t pollWait = timehook::DeviceWaitMs(waitMs > 0x7fffffffu ? 0x7fffffff : static_cast<std::int32_t>(waitMs));
        // With a stop query the wait is made in slices that ask it; a stop ends it as a
        // timeout.
        const bool sliced = HasStopQuery() && pollWait > kStopCheckMs;
        for (;;) {
            // The last slice is cut to what is left: with slices of 100 ms, a wait of 250 ms would
            // run as 100, 100 and 50.
            const std::int32_t slice = sliced ? std::min<std::int32_t>(pollWait, kStopCheckMs) : pollWait;
            const int ready = ops.Poll(&p, 1, slice);
            // A poll error leaves the loop as well, and the read below then settles the outcome.
            if (ready != 0)
                break;
            pollWait -= slice;
            if (!sliced || pollWait <= 0 || StopRequested()) {
                *status = ZbqCiErrTimeout;
                return 0;
            }
        }
    } else if (waitMs != 0) {
        // A wait of 5000 ms gives 5000 / 2000 + 1 = 3 reads and one of 500 ms gives 1, so at least
        // one read is made.
        attempts = waitMs / kReadAttemptMs + 1;
    }
    while (attempts-- > 0) {
        const ssize_t n = ops.Read(handle->Fd, buffer, length);
        // An empty read counts as success too, so a return of 0 must be told from a failure by
        // *status.
        if (n >= 0) {
            *status = ZbqCiSuccess;
            return static_cast<std::uint32_t>(n);
        }
        const int error = errno;
        // Nothing arrived during this read, so the next attempt follows. With poll there is just
        // one attempt, and this ends as a timeout.
        if (error != EAGAIN && error != EWOULDBLOCK) {
            TALVSRV_TRACE(2, "ZbqCiRecv: read failed, errno %d\n", error);
            *status = ZbqCiErrIo;
            return 0;
        }
    }
    *status = ZbqCiErrTimeout;
    return 0;
}

// Returns the device index, or -1 for an invalid handle. Unlike in send and receive, a null status
// is tested at each write.
int ZbqCiGetChannelNumber(ZBQCI_HANDLE *handle, int *status)
{
    if (!IsValid(handle)) {
        if (status)
            *status = ZbqCiErrBadParameter;
        return -1;
    }
    if (status)
        *status = ZbqCiSuccess;
    return static_cast<int>(handle->ChannelNumber);
}

}  // namespace talvsrv
