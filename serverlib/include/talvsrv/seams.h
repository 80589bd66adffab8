#pragma once
// Test seams of the controller access library. The tables are the library's own indirections;
// installing another one is possible only in builds configured with VEK_TESTBED, and product
// code never does.
#include <cstdint>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace talvsrv {

// The system calls of the channel device layer. The default table makes the plain calls; in
// testbed builds it has one more branch: a device path that is a Unix socket is "opened" by connecting a
// SOCK_SEQPACKET socket (a refused connect reads as a busy device, EBUSY) with a receive timeout
// of 2 s (through the time hook's device wait); writes to it use MSG_NOSIGNAL (a closed peer
// gives EPIPE, never SIGPIPE), and a read of 0 bytes from it fails with EPIPE (a broken device).
struct ZbqCiDeviceOps
{
    int (*Stat)(const char *path, struct stat *st);
    int (*Open)(const char *path, int flags);
    int (*Poll)(struct pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t (*Read)(int fd, void *buffer, size_t length);
    ssize_t (*Write)(int fd, const void *buffer, size_t length);
    int (*Close)(int fd);
};

const ZbqCiDeviceOps &ZbqCiDefaultDeviceOps();

// The fixed waits of the channel layers (100 ms before creating and draining, 2 s between
// device opens, 1 s in close and between busy reads, 50 ms between busy writes, 1 s steps of
// reset-and-verify), the device waits (the 6000 ms receive wait, the 2 s socket receive timeout)
// and the seconds clock.
struct TimeHook
{
    void (*SleepMs)(void *context, std::uint32_t ms);
    std::int64_t (*NowSeconds)(void *context);
    // A device wait of `ms` is about to start: the wait actually used.
    std::int32_t (*DeviceWaitMs)(void *context, std::int32_t ms);
    void *Context;
};

#ifdef VEK_TESTBED
// Installs `ops` (not copied; must outlive its use); null restores the default table.
void ZbqCiSetDeviceOps(const ZbqCiDeviceOps *ops);
// Installs `hook` (not copied); null restores the real clock.
void SetTimeHook(const TimeHook *hook);

// What the library keeps for the whole process, forgotten as if the process started anew, so
// that tests of one process do not meet each other's controller or host: the SMBIOS table and
// the virtual-NIC record with its connection answer, the controller record and the security
// switch (decided again at the next initialisation), the black-box sequence counter. Call it
// with no channel open.
void ResetProcessCaches();
// The crypto layer loads OpenSSL again at its next use. Call it with no crypto object alive.
void ResetCryptoLayer();
#endif

}  // namespace talvsrv
