#pragma once
// A scripted channel device and a virtual clock for the fuzz targets that feed controller
// replies to the library: device 0 exists, replies queued in `incoming` are read one packet at a
// time, and every request goes to the target's own write function, which queues the answer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "talvsrv/seams.h"

namespace fuzzdevice {

using WriteHandler = ssize_t (*)(const void *packet, size_t length);

inline std::deque<std::vector<std::uint8_t>> incoming;
inline std::int64_t virtualMs = 0;
inline WriteHandler onWrite = nullptr;

inline int StatFn(const char *path, struct stat *st)
{
    std::memset(st, 0, sizeof(*st));
    const char *b = std::strrchr(path, 'b');
    return b && std::strcmp(b + 1, "0") == 0 ? 0 : -1;
}
inline int OpenFn(const char *, int) { return 100; }
inline int PollFn(struct pollfd *fds, nfds_t, int timeoutMs)
{
    if (!incoming.empty()) {
        fds[0].revents = POLLIN;
        return 1;
    }
    virtualMs += timeoutMs;
    fds[0].revents = 0;
    return 0;
}
inline ssize_t ReadFn(int, void *buffer, size_t length)
{
    if (incoming.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const std::vector<std::uint8_t> p = incoming.front();
    incoming.pop_front();
    const size_t n = p.size() < length ? p.size() : length;
    if (n)
        std::memcpy(buffer, p.data(), n);
    return static_cast<ssize_t>(n);
}
inline ssize_t WriteFn(int, const void *packet, size_t length)
{
    return onWrite ? onWrite(packet, length) : static_cast<ssize_t>(length);
}
inline int CloseFn(int) { return 0; }

inline void SleepFn(void *, std::uint32_t ms) { virtualMs += ms; }
inline std::int64_t NowFn(void *) { return virtualMs / 1000; }
inline std::int32_t WaitFn(void *, std::int32_t ms) { return ms; }

inline const talvsrv::ZbqCiDeviceOps kOps = {StatFn, OpenFn, PollFn, ReadFn, WriteFn, CloseFn};
inline const talvsrv::TimeHook kHook = {SleepFn, NowFn, WaitFn, nullptr};

// Installs the scripted device and the virtual clock; `write` answers each request.
inline void Install(WriteHandler write)
{
    onWrite = write;
    talvsrv::ZbqCiSetDeviceOps(&kOps);
    talvsrv::SetTimeHook(&kHook);
}

}  // namespace fuzzdevice
