#pragma once
// The host-to-controller packet channel (BREL): the channel manager's interface. A channel is
// created without a device channel; the first exchange (or a reset) opens and prepares one.
// Every function returns a BRELERR_ code unless said otherwise.
#include <cstdint>

namespace talvsrv {

// The 8-byte header of every packet in both directions (wire format, little-endian).
struct BRELHDR
{
    std::uint16_t PacketSize;      // whole packet, header included
    std::uint16_t SequenceNumber;  // a reply carries its request's number
    std::uint16_t Command;         // 0xFFFF in a reply: error reply, u32 error word at offset 8
    std::uint8_t ServiceId;        // 0 controller commands, 17 log store
    std::uint8_t Flags;            // bit 0: protected packet / security handshake request
};
static_assert(sizeof(BRELHDR) == 8, "BRELHDR is the 8-byte wire header");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire header is little-endian");

constexpr std::uint32_t kBrelMinPacket = 8;
constexpr std::uint32_t kBrelMaxPacket = 4096;
constexpr std::uint16_t kBrelErrorCommand = 0xFFFF;
constexpr std::uint32_t kBrelErrorAccessDenied = 0xFFFF0004u;
constexpr std::uint16_t kBrelPingSequence = 0xFFEE;
constexpr std::uint16_t kBrelPingCommand = 0x0FFF;
constexpr std::uint32_t kBrelPingSize = 16;

enum : int {
    BRELERR_Success = 0,
    BRELERR_NotFound = 2,
    BRELERR_GeneralFailure = 5,
    BRELERR_CommandFailed = 8,
    BRELERR_TryAgain = 11,
    BRELERR_OutOfMemory = 12,
    BRELERR_AccessDenied = 13,
    BRELERR_Busy = 16,
    BRELERR_NoDevice = 19,
    BRELERR_InvalidParameter = 22,
    BRELERR_InvalidSize = 22,
    BRELERR_BrokenPipe = 32,
    BRELERR_BufferTooSmall = 34,
    BRELERR_ProtocolError = 71,
    BRELERR_NotReady = 84,
    BRELERR_NotSupported = 95,
    BRELERR_Timeout = 110,
};

struct CHANNEL;
using HCHANNEL = CHANNEL *;

// Run at the end of every preparation of the device channel; non-zero fails the preparation.
using BrelInitCallback = int (*)(HCHANNEL channel, void *context);

// Module: every BrelInitialize is matched by a BrelTerminate; the last closes what is left.
void BrelInitialize(std::uintptr_t deviceContext);
void BrelTerminate();

// Channel types 0 to 8 (their queue geometry is fixed); BrelCreate uses type 0.
int BrelCreateSpecial(HCHANNEL *channel, std::uint32_t type);
int BrelCreate(HCHANNEL *channel);
// Closes under the channel lock, so an exchange of another thread on it finishes first.
int BrelClose(HCHANNEL channel);

// 1 when no device channel is open (not so for a channel that shares devices, below) or a
// reset is needed, else 0.
int BrelNeedsReset(HCHANNEL channel);
int BrelResetSpecial(HCHANNEL channel, std::uint32_t force);
int BrelReset(HCHANNEL channel);
// Resets until the channel answers a ping; 0 seconds means 60.
int BrelResetAndVerify(HCHANNEL channel, std::int32_t seconds);
int BrelPing(HCHANNEL channel);

// Gives back the device channel of every channel of the process, keeping the channels: the
// next exchange on each opens a device again (and prepares it anew). A process calls it before
// it waits for something another process holds, so that it holds no device meanwhile.
// A process never needs two devices at once: when an open finds every device taken, the
// process's other channels that no call uses give theirs back and the open is tried again at
// once (and a channel that shares devices, above, uses another's device instead).
void BrelReleaseDevices();
// True once a reset-and-verify gave up without ever opening a device channel, until a device
// opens again (or the module starts afresh). Meanwhile every device open is tried once without waits, and a reset-and-verify
// ends after its first failed reset, so that the process's further calls fail at once.
bool BrelDevicesUnreachable();
// True when the last device open of the process found every device taken by other processes
// at its first try: another process waiting for this one may well need this process's device.
bool BrelDevicesScarce();

// A channel whose packets are never protected (the log store's) may share a device: while it
// holds none, each of its exchanges goes over the device of another channel of the process
// that no call uses now (same queue geometry, prepared, needing no reset) instead of opening
// one; only when there is none does it open a device of its own. 1 shares, 0 (the default)
// does not.
int BrelSetDeviceSharing(HCHANNEL channel, std::uint32_t share);

// One request for its reply. The request's size field (low 14 bits) gives its length; the reply
// buffer holds `replyLength` bytes (at least 8); a timeout of 0 uses the channel's own.
int BrelPacketExchangeSpecifyTimeout(HCHANNEL channel, const void *request, void *reply, std::int32_t replyLength,
                                     std::int32_t timeoutMs);
int BrelPacketExchange(HCHANNEL channel, const void *request, void *reply, std::int32_t replyLength);
int BrelSend(HCHANNEL channel, const void *packet);
int BrelRecvSpecifyTimeout(HCHANNEL channel, void *buffer, std::int32_t length, std::int32_t timeoutMs);
int BrelRecv(HCHANNEL channel, void *buffer, std::int32_t length);
int BrelGetSessionKey(HCHANNEL channel, void *buffer, std::uint32_t *length);

int BrelGetDefaultRecvTimeout(std::int32_t *timeoutMs);
int BrelSetDefaultRecvTimeout(std::int32_t timeoutMs);
int BrelGetRecvTimeout(HCHANNEL channel, std::int32_t *timeoutMs);
int BrelSetRecvTimeout(HCHANNEL channel, std::int32_t timeoutMs);
int BrelGetAutoReset(HCHANNEL channel, std::uint32_t *autoReset);
int BrelSetAutoReset(HCHANNEL channel, std::uint32_t autoReset);
void BrelSetAbortEvent(HCHANNEL channel, std::uintptr_t event);
int BrelSetInitCallback(HCHANNEL channel, BrelInitCallback callback, void *context);

// Device status (CiStatus) to channel error, without changing any channel.
int BrelMapDeviceStatus(int ciStatus);

}  // namespace talvsrv
