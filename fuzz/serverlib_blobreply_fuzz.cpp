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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    KORM::Channel *holder = fuzzdevice::ScriptedHolder();
    if (size < 2)
        return 0;
    fuzzdevice::LoadScript(data + 2, size - 2);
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
