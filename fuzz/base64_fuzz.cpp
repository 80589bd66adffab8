// Base64 decoding and the scrambler over arbitrary input: no crash, and what is encoded
// decodes back.
#include "global.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Puts one input through three uses: as Base64 text to decode, as raw bytes that must survive
// encoding and decoding, and as text for the scrambler. A round trip that changes length or
// content aborts, which libFuzzer records as a crash. Buffers from CGlobal are released with free.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t len = 0;
    if (unsigned char *decoded = CGlobal::base64Decode(reinterpret_cast<const char *>(data), size, &len)) {
        std::free(CGlobal::base64Encode(decoded, len));
        std::free(decoded);
    }
    if (char *encoded = CGlobal::base64Encode(data, size)) {
        unsigned char *back = CGlobal::base64Decode(encoded, std::strlen(encoded), &len);
        if (!back || len != size || std::memcmp(back, data, size) != 0)
            std::abort();
        std::free(back);
        std::free(encoded);
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::free(CGlobal::deobfuscateString(text.c_str()));
    // The scrambler takes C strings, so text after a zero byte would be lost and the comparison
    // fail.
    if (!text.empty() && text.find('\0') == std::string::npos) {
        char *scrambled = CGlobal::obfuscateString(text.c_str());
        char *plain = scrambled ? CGlobal::deobfuscateString(scrambled) : nullptr;
        if (!plain || text != plain)
            std::abort();
        std::free(plain);
        std::free(scrambled);
    }
    return 0;
}
