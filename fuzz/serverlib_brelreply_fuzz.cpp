// Reply packets from the controller, fed to BrelPacketExchangeSpecifyTimeout through a scripted
// device table and a virtual clock. Input: one byte choosing the reply buffer length, then
// packets as [u16 little-endian length][bytes]; all of them are queued as the answer to one
// request. The exchange must end in one of its codes and never touch bytes past the buffer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/seams.h"

#include "scripteddevicefuzz.h"

#ifdef VEK_TESTBED

namespace {

std::deque<std::vector<std::uint8_t>> g_script;

ssize_t AnswerRequest(const void *, size_t length)
{
    while (!g_script.empty()) {
        fuzzdevice::incoming.push_back(g_script.front());
        g_script.pop_front();
    }
    return static_cast<ssize_t>(length);
}

talvsrv::HCHANNEL Channel()
{
    static talvsrv::HCHANNEL channel = [] {
        fuzzdevice::Install(AnswerRequest);
        talvsrv::BrelInitialize(0);
        talvsrv::BrelDisableSecurity();  // the channel's own reply checks, in the clear
        talvsrv::HCHANNEL h = nullptr;
        if (talvsrv::BrelCreate(&h) != 0)
            std::abort();
        return h;
    }();
    return channel;
}

bool IsChannelCode(int e)
{
    switch (e) {
    case 0: case 2: case 5: case 8: case 11: case 12: case 13: case 16: case 19: case 22: case 32: case 34:
    case 71: case 84: case 95: case 110:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    talvsrv::HCHANNEL h = Channel();
    if (size == 0)
        return 0;
    static const std::int32_t kLengths[] = {8, 12, 16, 64, 592, 4096};
    const std::int32_t replyLength = kLengths[data[0] % 6];
    fuzzdevice::incoming.clear();
    g_script.clear();
    for (std::size_t i = 1; i + 2 <= size && g_script.size() < 16;) {
        std::size_t n = static_cast<std::size_t>(data[i] | (data[i + 1] << 8)) % 4200;
        i += 2;
        if (n > size - i)
            n = size - i;
        g_script.emplace_back(data + i, data + i + n);
        i += n;
    }
    if (talvsrv::BrelNeedsReset(h) == 1 && talvsrv::BrelReset(h) != 0)
        std::abort();

    std::uint8_t request[16] = {16, 0, 0x34, 0x12, 0x23, 0x01, 0, 0};
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(replyLength));  // exact: overruns show
    const int e = talvsrv::BrelPacketExchangeSpecifyTimeout(h, request, reply.data(), replyLength, 1000);
    if (!IsChannelCode(e))
        std::abort();
    if (e == 0) {
        // Success means a matching reply whose size fits what was received and the buffer.
        std::uint16_t sequence, packetSize;
        std::memcpy(&packetSize, reply.data(), 2);
        std::memcpy(&sequence, reply.data() + 2, 2);
        if (sequence != 0x1234 || packetSize > replyLength)
            std::abort();
    }
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
