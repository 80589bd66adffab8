#pragma once
// REST requests carried in BLOBs: the complete HTTP/1.1 request bytes go to the controller
// with BLOB operation 7, inline (at most 3820 bytes) or through a request BLOB in "volatile",
// and the complete response bytes come back inline (at most 4076 bytes) or in a response BLOB
// in "volatile". Every BLOB the call named is deleted before it returns.
#include <cstdint>

#include "talvsrv/blobstore.h"

namespace Velm {
namespace BLOB {

constexpr const char *kVolatileNamespace = "volatile";
constexpr std::uint32_t kInlineRequestLimit = 3820;
constexpr std::uint32_t kInlineResponseLimit = 4076;
constexpr std::int32_t kRestTimeoutMs = 60000;

// Sends `length` request bytes and fills `response` with exactly the response bytes. A store
// result code (see blobstore.h); on 65535 the holder's LastError holds the channel error of
// the failed exchange, also after the clean-up.
std::uint32_t Redfish(KORM::Channel *holder, const void *request, std::uint64_t length, talvsrv::Buffer *response);

}  // namespace BLOB
}  // namespace Velm
