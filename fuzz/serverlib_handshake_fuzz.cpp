// The replies of the security handshake, read by the channel security while it prepares a
// channel: the status, the certificate reply (certificate, the controller's ECDH key and its
// signature, with their length fields at 12, 3086 and 3344) and the key-agreement reply. The
// controller side (serverlib_securityharness.h) builds genuine replies; the input chooses the
// status and the key-agreement outcome and patches the certificate reply.
// Input: one byte of choices, then patches [u16 offset][u8 length][bytes] on the certificate
// reply (a patch at offset 0xFFFF cuts the reply to length * 32 bytes instead). Unpatched, a
// controller the host can secure must be secured; otherwise preparation ends in a channel code.
#include <cstddef>
#include <cstdint>

#ifdef VEK_TESTBED

#include "serverlib_securityharness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    sfz::SetUpOnce();
    if (size == 0)
        return 0;
    sfz::Controller &c = sfz::TheController();
    const std::uint8_t choices = data[0];
    // Status: 0 state 3, 1 state 6 (ECDHE) with 1.40, 2 state 6 with 1.39, 3 refused.
    const int status = choices & 3;
    c.state = status == 0 || status == 3 ? 3 : 6;
    c.minor = status == 2 ? 39 : 40;
    c.statusWord = status == 3 ? 1 : 0;
    const bool agreementRefused = choices & 4;
    const bool agreementShort = choices & 8;

    bool patched = false;
    std::vector<std::pair<std::size_t, sfz::Bytes>> patches;
    std::size_t cut = 0;
    for (std::size_t i = 1; i + 3 <= size && patches.size() < 32;) {
        const std::size_t offset = static_cast<std::size_t>(data[i] | (data[i + 1] << 8));
        std::size_t n = data[i + 2];
        i += 3;
        if (offset == 0xFFFF) {
            cut = n * 32;
            patched = true;
            continue;
        }
        if (n > size - i)
            n = size - i;
        patches.emplace_back(offset % 3602, sfz::Bytes(data + i, data + i + n));
        patched = true;
        i += n;
    }
    c.patchCertificate = [&](sfz::Bytes &reply) {
        for (const auto &p : patches) {
            for (std::size_t k = 0; k < p.second.size() && p.first + k < reply.size(); ++k)
                reply[p.first + k] = p.second[k];
        }
        if (cut && cut < reply.size()) {
            reply.resize(cut < 8 ? 8 : cut);
            sfz::PutU16(reply, 0, static_cast<std::uint32_t>(reply.size()));
        }
    };
    c.patchAgreement = [&](sfz::Bytes &reply) {
        if (agreementRefused)
            sfz::PutU32(reply, 8, 1);
        if (agreementShort) {
            reply.resize(12);
            sfz::PutU16(reply, 0, 12);
        }
    };
    c.answerProtected = nullptr;

    static const bool initialised = [] {
        talvsrv::BrelInitialize(0);
        talvsrv::BrelEnableSecurity();
        return true;
    }();
    (void)initialised;
    talvsrv::HCHANNEL h = nullptr;
    if (talvsrv::BrelCreate(&h) != 0)
        std::abort();
    std::uint8_t request[16] = {16, 0, 0x34, 0x12, 0xC0, 0x0E, 0, 0};
    std::uint8_t reply[64];
    const int e = talvsrv::BrelPacketExchangeSpecifyTimeout(h, request, reply, sizeof(reply), 2000);
    if (!sfz::IsChannelCode(e))
        std::abort();
    const bool securable = status == 0 || status == 1;
    if (securable && !patched && !agreementRefused && !agreementShort) {
        std::uint8_t key[32];
        std::uint32_t length = sizeof(key);
        // A genuine handshake secures the channel; without credentials there is no session.
        if (e != 0 || talvsrv::BrelGetSessionKey(h, key, &length) != talvsrv::BRELERR_NotSupported)
            std::abort();
    }
    if (status == 2 && e != talvsrv::BRELERR_AccessDenied)
        std::abort();
    if (status == 3 && e != talvsrv::BRELERR_BrokenPipe)
        std::abort();  // no status, no preparation
    talvsrv::BrelClose(h);
    c.patchCertificate = nullptr;
    c.patchAgreement = nullptr;
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
