// Protected replies on a secured channel, unpacked by the channel security. The controller side
// (serverlib_securityharness.h) agrees a key with the host once and then answers each request
// with a reply built from the input. Input: one byte choosing the reply buffer length, one byte
// choosing how the reply is changed, then the reply's body. A reply left as it is must arrive as
// it was sent; every other one must end in a channel code without touching bytes past the
// buffer, and the channel must recover (a new key agreement) after a reply that did not check.
#include <cstddef>
#include <cstdint>

#ifdef VEK_TESTBED

#include "serverlib_securityharness.h"

namespace {

talvsrv::HCHANNEL Channel()
{
    static talvsrv::HCHANNEL channel = [] {
        sfz::SetUpOnce();
        talvsrv::BrelInitialize(0);
        talvsrv::BrelEnableSecurity();
        talvsrv::HCHANNEL h = nullptr;
        if (talvsrv::BrelCreate(&h) != 0)
            std::abort();
        return h;
    }();
    return channel;
}

enum Change : std::uint8_t {
    Intact,
    FlippedTag,
    FlippedBody,
    SizeField,
    Truncated,
    ClearErrorReply,
    ProtectedErrorReply,
    ExemptCommand,
    OtherService,
    kChanges
};

// The host unprotects a received packet exactly when this holds.
bool HostDecrypts(const sfz::Bytes &p)
{
    if (p.size() < 8 || !sfz::Selected(p))
        return false;
    if (sfz::U16(p, 4) == 0xFFFF && !(p[7] & 1))
        return false;
    const std::size_t size = sfz::U16(p, 0);
    return size <= p.size() && size >= 24;
}

bool g_inStep = false;       // the controller's send nonce agrees with the host's receive nonce
bool g_expectIntact = false;  // the reply of this input must arrive as it was
sfz::Bytes g_plainReply;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    talvsrv::HCHANNEL h = Channel();
    if (size < 2)
        return 0;
    static const std::int32_t kLengths[] = {8, 24, 40, 64, 600, 4096};
    const std::int32_t replyLength = kLengths[data[0] % 6];
    const Change change = static_cast<Change>(data[1] % kChanges);
    const sfz::Bytes body(data + 2, data + (size - 2 > 4070 ? 4072 : size));
    static std::uint16_t sequence = 1;
    const std::uint16_t seq = ++sequence ? sequence : ++sequence;

    sfz::Controller &controller = sfz::TheController();
    g_expectIntact = false;
    controller.answerProtected = [&](const sfz::Bytes &request) {
        sfz::Bytes plain = sfz::Packet(8 + body.size(), sfz::U16(request, 2), sfz::U16(request, 4));
        std::copy(body.begin(), body.end(), plain.begin() + 8);
        sfz::Bytes wire;
        if (change == ClearErrorReply || change == ProtectedErrorReply) {
            plain = sfz::Packet(12, sfz::U16(request, 2), 0xFFFF);
            sfz::PutU32(plain, 8, body.size() >= 4 ? static_cast<std::uint32_t>(body[0] | body[1] << 8 | body[2] << 16
                                                                                  | static_cast<std::uint32_t>(body[3]) << 24)
                                                   : 0xFFFF0004u);
        }
        g_plainReply = plain;
        wire = change == ClearErrorReply ? plain : controller.Protect(plain);
        const bool protectedHere = change != ClearErrorReply;
        switch (change) {
        case FlippedTag:
            wire.back() ^= 0x01;
            break;
        case FlippedBody:
            wire[8] ^= 0x80;
            break;
        case SizeField:
            sfz::PutU16(wire, 0, body.size() >= 2 ? static_cast<std::uint32_t>(body[0] | body[1] << 8) : 7);
            break;
        case Truncated:
            wire.resize(1 + (body.empty() ? 0 : body[0]) % wire.size());
            break;
        case ExemptCommand:
            sfz::PutU16(wire, 4, 0x0FFF);
            break;
        case OtherService:
            wire[6] = 17;
            break;
        default:
            break;
        }
        if (protectedHere && !HostDecrypts(wire))
            g_inStep = false;  // the controller counted a packet the host does not
        g_expectIntact = change == Intact && g_inStep;
        return std::vector<sfz::Bytes>{wire};
    };

    // A session that dropped out of step is renewed first (a new device connection).
    if (!g_inStep) {
        if (talvsrv::BrelResetSpecial(h, 1) != 0)
            std::abort();
        g_inStep = true;
    }
    sfz::Bytes request = sfz::Packet(16, seq, 0x0EC0);
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(replyLength));  // exact: overruns show
    const int e = talvsrv::BrelPacketExchangeSpecifyTimeout(h, request.data(), reply.data(), replyLength, 2000);
    if (!sfz::IsChannelCode(e))
        std::abort();
    if (talvsrv::BrelNeedsReset(h) == 1)
        g_inStep = false;
    if (g_expectIntact) {
        // As sent, or cut to the buffer (34) when it is larger.
        const std::size_t n = g_plainReply.size() < reply.size() ? g_plainReply.size() : reply.size();
        const int wanted = g_plainReply.size() <= reply.size()
            ? (sfz::U16(g_plainReply, 4) == 0xFFFF ? e : 0)
            : talvsrv::BRELERR_BufferTooSmall;
        if (e != wanted || std::memcmp(reply.data(), g_plainReply.data(), n) != 0)
            std::abort();
    }
    if (e == 0) {
        std::uint16_t packetSize, replySequence;
        std::memcpy(&packetSize, reply.data(), 2);
        std::memcpy(&replySequence, reply.data() + 2, 2);
        if (replySequence != seq || packetSize > replyLength)
            std::abort();
    }
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
