#pragma once
// A scripted channel device and a virtual clock for the fuzz targets that feed controller
// replies to the library: device 0 exists, replies queued in `incoming` are read one packet at a
// time, and every request goes to the target's own write function, which queues the answer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/korm.h"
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

// Replies scripted by the fuzz input: entries of [u8 flags][u16 little-endian length][bytes];
// each request takes the next one (flags bit 0: give it the request's sequence number, bit 1:
// set its size field to its length, bit 2: give it the request's command). Pings are always
// answered; once the entries run out every other request gets an error reply.
struct ScriptedReply
{
    std::uint8_t flags;
    std::vector<std::uint8_t> bytes;
};

inline std::deque<ScriptedReply> script;
inline std::size_t requests = 0;

inline void Put16(std::vector<std::uint8_t> &p, std::size_t offset, std::uint16_t v)
{
    if (p.size() >= offset + 2)
        std::memcpy(p.data() + offset, &v, 2);
}

// Clears the queues and loads at most 64 entries from `data` (lengths taken modulo `maxLength`).
inline void LoadScript(const std::uint8_t *data, std::size_t size, std::size_t maxLength = 4200)
{
    incoming.clear();
    script.clear();
    requests = 0;
    for (std::size_t i = 0; i + 3 <= size && script.size() < 64;) {
        ScriptedReply s;
        s.flags = data[i];
        std::size_t n = static_cast<std::size_t>(data[i + 1] | (data[i + 2] << 8)) % maxLength;
        i += 3;
        if (n > size - i)
            n = size - i;
        s.bytes.assign(data + i, data + i + n);
        script.push_back(s);
        i += n;
    }
}

inline ssize_t AnswerFromScript(const void *buffer, size_t length)
{
    ++requests;
    talvsrv::BRELHDR h;
    std::memcpy(&h, buffer, sizeof(h));
    if (h.Command == talvsrv::kBrelPingCommand) {
        std::vector<std::uint8_t> ping(16, 0);
        std::memcpy(ping.data(), &h, sizeof(h));
        Put16(ping, 0, 16);
        incoming.push_back(ping);
        return static_cast<ssize_t>(length);
    }
    if (script.empty()) {
        std::vector<std::uint8_t> error(12, 0);
        const std::uint32_t word = 0xFFFF0001u;
        Put16(error, 0, 12);
        Put16(error, 2, h.SequenceNumber);
        Put16(error, 4, 0xFFFF);
        std::memcpy(error.data() + 8, &word, 4);
        incoming.push_back(error);
        return static_cast<ssize_t>(length);
    }
    ScriptedReply s = script.front();
    script.pop_front();
    if (s.flags & 1)
        Put16(s.bytes, 2, h.SequenceNumber);
    if (s.flags & 2)
        Put16(s.bytes, 0, static_cast<std::uint16_t>(s.bytes.size()));
    if (s.flags & 4)
        Put16(s.bytes, 4, h.Command);
    incoming.push_back(s.bytes);
    return static_cast<ssize_t>(length);
}

// Once per process: the scripted device answering from the script, the channel module without
// security (the replies come in the clear) and one open channel holder.
inline KORM::Channel *ScriptedHolder()
{
    static KORM::Channel *holder = [] {
        Install(AnswerFromScript);
        talvsrv::BrelInitialize(0);
        talvsrv::BrelDisableSecurity();
        static KORM::Channel h;
        if (h.Open(0) != 0)
            std::abort();
        return &h;
    }();
    return holder;
}

}  // namespace fuzzdevice
