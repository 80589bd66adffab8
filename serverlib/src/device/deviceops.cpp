/*
 * Supplies the table of system calls through which the device layer reaches its devices.
 * CurrentDeviceOps returns the table set in an atomic pointer, or the default one while that is
 * null. The default entries are thin wrappers over the POSIX calls, and in a VEK_TESTBED build
 * open, read and write also accept Unix sockets. Failures are reported as -1 with errno, which
 * callers evaluate.
 */
#include "device/deviceops.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/timehook.h"

namespace talvsrv {

namespace {

int PlainStat(const char *path, struct stat *st) { return ::stat(path, st); }
int PlainPoll(struct pollfd *fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int PlainClose(int fd) { return ::close(fd); }

#ifdef VEK_TESTBED
// The testbed stands in for the driver's character devices with SOCK_SEQPACKET sockets of the
// controller simulator: record boundaries, poll and read then behave as on the device.
constexpr std::int32_t kSocketReceiveTimeoutMs = 2000;

// A failing fstat counts as no socket, so the plain call runs next and sets errno itself.
bool IsSocket(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int ConnectDeviceSocket(const char *path)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating null needs a place too, hence >=. This check is what makes the strcpy below
    // fit.
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0) {
        // Saved first because close may change errno. With EBUSY, ZbqCiCreate quietly moves on to
        // the next device.
        const int error = errno;
        ::close(fd);
        // Nobody listening: the simulator holds that device for another client.
        errno = (error == ECONNREFUSED || error == EAGAIN) ? EBUSY : error;
        return -1;
    }
    // The timeout makes a quiet recv fail with EAGAIN, which ZbqCiRecv counts as one used-up
    // attempt.
    const std::int32_t waitMs = timehook::DeviceWaitMs(kSocketReceiveTimeoutMs);
    struct timeval timeout;
    // A wait of 2500 ms, for example, splits into 2 s and 500000 microseconds.
    timeout.tv_sec = waitMs / 1000;
    timeout.tv_usec = (waitMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

int DeviceOpen(const char *path, int flags)
{
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISSOCK(st.st_mode))
        return ConnectDeviceSocket(path);
    return ::open(path, flags);
}

ssize_t DeviceRead(int fd, void *buffer, size_t length)
{
    if (!IsSocket(fd))
        return ::read(fd, buffer, length);
    const ssize_t n = ::recv(fd, buffer, length, 0);
    // Passed on as 0, this would look like a successful empty packet to ZbqCiRecv. A request for
    // zero bytes is exempt, as 0 is its normal result.
    if (n == 0 && length > 0) {
        errno = EPIPE;  // the peer left: a broken device
        return -1;
    }
    return n;
}

ssize_t DeviceWrite(int fd, const void *buffer, size_t length)
{
    if (!IsSocket(fd))
        return ::write(fd, buffer, length);
    // With MSG_NOSIGNAL a vanished peer gives EPIPE instead of a SIGPIPE that could end the
    // process.
    return ::send(fd, buffer, length, MSG_NOSIGNAL);
}
#else
int DeviceOpen(const char *path, int flags) { return ::open(path, flags); }
ssize_t DeviceRead(int fd, void *buffer, size_t length) { return ::read(fd, buffer, length); }
ssize_t DeviceWrite(int fd, const void *buffer, size_t length) { return ::write(fd, buffer, length); }
#endif

// The initialisers are positional, so their order must follow the members of ZbqCiDeviceOps.
const ZbqCiDeviceOps kDefaultOps = {PlainStat, DeviceOpen, PlainPoll, DeviceRead, DeviceWrite, PlainClose};

std::atomic<const ZbqCiDeviceOps *> g_ops{nullptr};

}  // namespace

const ZbqCiDeviceOps &ZbqCiDefaultDeviceOps() { return kDefaultOps; }

#ifdef VEK_TESTBED
// Only the pointer is kept, so the table must outlive its use. Null brings back the defaults.
void ZbqCiSetDeviceOps(const ZbqCiDeviceOps *ops) { g_ops = ops; }
#endif

const ZbqCiDeviceOps &CurrentDeviceOps()
{
    // Loaded once, so that the null test and the dereference see the same pointer even if it is
    // swapped meanwhile.
    const ZbqCiDeviceOps *ops = g_ops.load();
    return ops ? *ops : kDefaultOps;
}

}  // namespace talvsrv
