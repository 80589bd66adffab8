#pragma once
// Helpers shared by the crypto layer's sources.
#include <cstddef>
#include <cstdint>

#include "talvsrv/opensslapi.h"

namespace talvsrv {
namespace crypto {

// Loads OpenSSL once per process (without logging a failure) and returns the table, or null
// when the layer is not ready.
const OpenSslTable *ReadyApi();

// The OpenSSL digest of a digest identifier (the mode byte is ignored); null for any other
// identifier, MD5 included.
const evp_md_st *DigestFor(const OpenSslTable &api, std::uint32_t algorithm);

// Empties OpenSSL's error queue without logging (after calls whose failure is expected).
void ClearOpenSSLErrors(const OpenSslTable &api);

// Overwrites `count` bytes with `value`; the compiler may not drop it.
void WipeBytes(void *pointer, std::size_t count, unsigned char value);

}  // namespace crypto
}  // namespace talvsrv
