// Controller replies to BLOB commands, fed through a scripted device table and a virtual clock
// to the reply parsers of Velm::BLOB::Read, GetInfo, List and the REST answer of operation 7.
// Input: one byte choosing the operation, one byte of options, then reply packets as
// [u8 flags][u16 little-endian length][bytes]; each request takes the next packet (flags bit 0:
// give it the request's sequence number, bit 1: set its size field to its length, bit 2: give
// it the request's command). Pings are always answered; once the packets run out every other
// request gets an error reply. Each call must end, bound what it returns, and never report a
// failed exchange without a channel error.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "talvsrv/blobstore.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/restblob.h"
#include "talvsrv/seams.h"

#include "scripteddevicefuzz.h"

#ifdef VEK_TESTBED

namespace {

struct Scripted
{
    std::uint8_t flags;
    std::vector<std::uint8_t> bytes;
};

std::deque<Scripted> g_script;
std::size_t g_requests = 0;

void Put16(std::vector<std::uint8_t> &p, std::size_t offset, std::uint16_t v)
{
    if (p.size() >= offset + 2)
        std::memcpy(p.data() + offset, &v, 2);
}

ssize_t AnswerRequest(const void *buffer, size_t length)
{
    ++g_requests;
    talvsrv::BRELHDR h;
    std::memcpy(&h, buffer, sizeof(h));
    if (h.Command == talvsrv::kBrelPingCommand) {
        std::vector<std::uint8_t> ping(16, 0);
        std::memcpy(ping.data(), &h, sizeof(h));
        Put16(ping, 0, 16);
        fuzzdevice::incoming.push_back(ping);
        return static_cast<ssize_t>(length);
    }
    if (g_script.empty()) {
        std::vector<std::uint8_t> error(12, 0);
        const std::uint32_t word = 0xFFFF0001u;
        Put16(error, 0, 12);
        Put16(error, 2, h.SequenceNumber);
        Put16(error, 4, 0xFFFF);
        std::memcpy(error.data() + 8, &word, 4);
        fuzzdevice::incoming.push_back(error);
        return static_cast<ssize_t>(length);
    }
    Scripted s = g_script.front();
    g_script.pop_front();
    if (s.flags & 1)
        Put16(s.bytes, 2, h.SequenceNumber);
    if (s.flags & 2)
        Put16(s.bytes, 0, static_cast<std::uint16_t>(s.bytes.size()));
    if (s.flags & 4)
        Put16(s.bytes, 4, h.Command);
    fuzzdevice::incoming.push_back(s.bytes);
    return static_cast<ssize_t>(length);
}

KORM::Channel *Holder()
{
    static KORM::Channel *holder = [] {
        fuzzdevice::Install(AnswerRequest);
        talvsrv::BrelInitialize(0);
        talvsrv::BrelDisableSecurity();  // the BLOB replies, in the clear
        static KORM::Channel h;
        if (h.Open(0) != 0)
            std::abort();
        return &h;
    }();
    return holder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    KORM::Channel *holder = Holder();
    if (size < 2)
        return 0;
    fuzzdevice::incoming.clear();
    g_script.clear();
    g_requests = 0;
    for (std::size_t i = 2; i + 3 <= size && g_script.size() < 64;) {
        Scripted s;
        s.flags = data[i];
        std::size_t n = static_cast<std::size_t>(data[i + 1] | (data[i + 2] << 8)) % 4200;
        i += 3;
        if (n > size - i)
            n = size - i;
        s.bytes.assign(data + i, data + i + n);
        g_script.push_back(s);
        i += n;
    }
    if (talvsrv::BrelNeedsReset(holder->hChannel) == 1 && talvsrv::BrelReset(holder->hChannel) != 0)
        std::abort();

    namespace blob = Velm::BLOB;
    holder->LastError = 0;
    std::uint32_t result = 0;
    switch (data[0] % 4) {
    case 0: {
        talvsrv::Buffer out;
        blob::BLOB_INFO info;
        result = blob::Read(holder, "ns", "key", &out, &info);
        if (result == 0 && (out.Length > blob::kMaxReadLength || info.ETag[sizeof(info.ETag) - 1] != 0))
            std::abort();
        break;
    }
    case 1: {
        blob::BLOB_INFO info;
        std::uint64_t length = 0;
        result = blob::GetInfo(holder, "ns", "key", &info, &length);
        if (result == 0 && (info.Extra[sizeof(info.Extra) - 1] != 0 || length > UINT32_MAX))
            std::abort();
        break;
    }
    case 2: {
        talvsrv::StringList names;
        result = blob::List(holder, "ns", &names);
        if (names.Count() > blob::kMaxListNames + 4096)
            std::abort();
        break;
    }
    default: {
        std::vector<std::uint8_t> request((data[1] & 1) ? 3821 : 64, 'r');
        talvsrv::Buffer response;
        result = blob::Redfish(holder, request.data(), request.size(), &response);
        if (result == 0 && response.Length > blob::kMaxReadLength)
            std::abort();
        if (result != 0 && response.Length != 0)
            std::abort();
        break;
    }
    }
    // A failed exchange always comes with the channel error that says why.
    if (result == blob::kExchangeFailed && holder->LastError == 0)
        std::abort();
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
