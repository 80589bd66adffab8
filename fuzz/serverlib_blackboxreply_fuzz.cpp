// Log-store replies from the controller, fed to the log-store client through a scripted device
// table and a virtual clock. Input: one byte choosing the call, two bytes (little-endian) the
// length asked for, then the reply packet (its sequence number is set to the request's). Every
// call must end in a result and never write past the caller's buffer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "talvsrv/blackbox.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/seams.h"

#include "scripteddevicefuzz.h"

#ifdef VEK_TESTBED

namespace {

std::vector<std::uint8_t> g_reply;

ssize_t AnswerRequest(const void *packet, size_t length)
{
    std::vector<std::uint8_t> reply = g_reply;
    if (reply.size() >= 4)
        std::memcpy(reply.data() + 2, static_cast<const std::uint8_t *>(packet) + 2, 2);
    fuzzdevice::incoming.push_back(reply);
    return static_cast<ssize_t>(length);
}

void Initialise()
{
    static const bool done = [] {
        fuzzdevice::Install(AnswerRequest);
        talvsrv::BrelInitialize(0);  // a reference of its own, to run the channel in the clear
        talvsrv::BrelDisableSecurity();
        if (talvsrv::InitBlackboxLibrary() != 1)
            std::abort();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Initialise();
    if (size < 3)
        return 0;
    const std::uint8_t call = data[0];
    const std::uint32_t length = static_cast<std::uint32_t>(data[1] | (data[2] << 8)) % 4200;
    g_reply.assign(data + 3, data + size);
    fuzzdevice::incoming.clear();

    std::vector<std::uint8_t> buffer(length);  // exact: overruns show
    switch (call % 6) {
    case 0: {
        const int n = talvsrv::ReadBlackboxFile(7, buffer.data(), length);
        if (n > static_cast<int>(length) || n > 512)
            std::abort();
        break;
    }
    case 1: {
        talvsrv::BLACKBOX_DIR_ENTRY entry;
        if (talvsrv::ReadBlackboxDir(7, &entry) == 0 && std::memchr(entry.Name, 0, sizeof(entry.Name)) == nullptr)
            std::abort();
        break;
    }
    case 2: {
        std::uint32_t handle = 0;
        talvsrv::RegisterBlackboxFeeder("VEK", 7, 0, 976, &handle);
        break;
    }
    case 3:
        talvsrv::GetBlackboxFileSize("f");
        talvsrv::SeekBlackboxFile(7, 1, 0);
        break;
    case 4: {
        const int n = talvsrv::WriteBlackboxFile(7, buffer.data(), length);
        if (n > static_cast<int>(length) || n > 512)
            std::abort();
        break;
    }
    default:
        talvsrv::OpenBlackboxFile("f", "r");
        talvsrv::OpenBlackboxDir("d");
        break;
    }
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
