// Base64Decode over arbitrary text: the size query and the decode agree, nothing is written
// past the reported length, and decoded data encodes and decodes back to itself. Encoding the
// raw input and decoding it gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "talvsrv/allocation.h"
#include "talvsrv/base64.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::Check;

bool Decode(const char *text, std::size_t length, std::vector<std::uint8_t> &out)
{
    std::size_t size = 0;
    if (talvsrv::Base64Decode(nullptr, 0, &size, text, length) == 0) {
        Check(size == 0);
        out.clear();
        return true;
    }
    if (size == 0)
        return false;  // invalid text
    // A guard byte past the reported size must stay untouched.
    std::vector<std::uint8_t> buffer(size + 1, 0xA5);
    std::size_t got = 0;
    Check(talvsrv::Base64Decode(buffer.data(), size, &got, text, length) == 0);
    Check(got == size);
    Check(buffer[size] == 0xA5);
    out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<std::uint8_t> decoded;
    if (Decode(text, size, decoded) && !decoded.empty()) {
        char *again = talvsrv::Base64Encode(decoded.data(), decoded.size(), nullptr);
        std::vector<std::uint8_t> twice;
        Check(again && Decode(again, std::strlen(again), twice));
        Check(twice == decoded);
        talvsrv::MemFree(again);
    }
    if (size > 0) {
        char *encoded = talvsrv::Base64Encode(data, size, "Basic ");
        Check(encoded && std::strncmp(encoded, "Basic ", 6) == 0);
        std::vector<std::uint8_t> back;
        Check(Decode(encoded + 6, std::strlen(encoded + 6), back));
        Check(back.size() == size && std::memcmp(back.data(), data, size) == 0);
        talvsrv::MemFree(encoded);
    }
    return 0;
}
