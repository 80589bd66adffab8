#include "talvsrv/brel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "channel/brelsecurityprivate.h"
#include "channel/channelprivate.h"
#include "support/timehook.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/stopquery.h"

namespace talvsrv {

namespace {

constexpr char kSignature[8] = {'C', 'h', 'a', 'n', 0, 0, 0, 0};
constexpr char kPoison[8] = {'F', 'r', 'e', 'e', 'd', 'C', 'h', 'n'};
constexpr std::uint32_t kSizeMask = 0x3FFF;
constexpr int kDeviceOpenTries = 5;
constexpr int kDrainReceives = 8;
constexpr int kSendTries = 11;
constexpr int kMismatchLimit = 3;
constexpr std::uint32_t kDeviceWaitMs = 6000;
constexpr std::int32_t kPingTimeoutMs = 10000;
constexpr std::int32_t kDefaultResetAndVerifySeconds = 60;

// Sleeps of the channel manager.
constexpr std::uint32_t kSettleMs = 100;         // before creating and before draining
constexpr std::uint32_t kOpenRetryMs = 2000;     // between device opens
constexpr std::uint32_t kBusyWriteMs = 50;       // between busy writes
constexpr std::uint32_t kBusyReadMs = 1000;      // between busy reads
constexpr std::uint32_t kCloseMs = 1000;         // between closing a record and freeing it
constexpr std::uint32_t kVerifyStepMs = 1000;    // between reset-and-verify rounds

std::atomic<int> s_InitCount{0};
std::recursive_mutex s_ModuleMutex;
CHANNEL *s_ChannelList = nullptr;
// Closed records not yet freed (under the module mutex). A record is freed once no call uses it
// and its close wait has passed; records closed one after the other share that wait (the last
// BrelTerminate waits once for all of them), so closing several channels costs one second.
// The list is never destroyed: a process that ends without BrelTerminate (or a static
// destructor that still closes a channel) finds it, and its records stay reachable.
std::vector<CHANNEL *> &s_Retired = *new std::vector<CHANNEL *>();
std::atomic<std::int32_t> s_DefaultRecvTimeout{15000};
// Set when a reset-and-verify gave up without ever getting a device channel: the controller's
// devices are all refused. From then on a device open is tried once, without waits, until one
// works again; a reset-and-verify stops after its first failed reset.
std::atomic<bool> s_DevicesUnreachable{false};
// Whether the last device open of the process found every device taken by other processes at
// its first try.
std::atomic<bool> s_DevicesScarce{false};

// The block of a channel that may use security: record, three buffers and security state.
struct SecuredChannelBlock
{
    CHANNEL Channel;
    alignas(16) std::uint8_t RecvBuffer[kBrelBufferSize] = {};
    alignas(16) std::uint8_t SendBuffer[kBrelBufferSize] = {};
    alignas(16) std::uint8_t DecryptBuffer[kBrelBufferSize] = {};
    alignas(16) std::uint8_t SecurityState[kBrelSecurityStateSize] = {};
};

struct Geometry
{
    std::uint64_t sendCount, sendSize, recvCount, recvSize;
    bool securityPossible;
};

Geometry GeometryOf(std::uint32_t type)
{
    switch (type) {
    case 1:
    case 4:
        return {2, 4096, 2, 4096, true};
    case 2:
    case 6:
    case 7:
        return {2, 1024, 2, 1024, false};
    case 3:
        return {2, 1024, 4, 1024, false};
    case 5:
        return {2, 4096, 4, 4096, true};
    case 8:
        return {2, 4096, 2, 4096, false};
    case 0:
    default:
        return {2, 4096, 2, 4096, type == 0};
    }
}

// Device status to channel error (a status outside 0..41 maps like 41).
const int kStatusMap[42] = {
    0,  19, 19, 12, 5,  22, 22, 12, 12, 12,   // 0-9
    12, 22, 2,  2,  12, 12, 12, 12, 12, 5,    // 10-19
    16, 11, 5,  5,  13, 32, 5,  5,  5,  5,    // 20-29
    5,  95, 5,  5,  110, 5, 32, 5,  32, 22,   // 30-39
    5,  5,                                    // 40-41
};

bool IsInitialized() { return s_InitCount.load() != 0; }

bool IsValid(const CHANNEL *channel) { return channel && std::memcmp(channel->Signature, kSignature, 8) == 0; }

// A handle is looked up in the channel list before its record is read: a handle of a record
// that was closed (and may be freed) is refused without touching it. Module mutex held.
bool IsListed(const CHANNEL *channel)
{
    for (const CHANNEL *c = s_ChannelList; c; c = c->pNext) {
        if (c == channel)
            return true;
    }
    return false;
}

void FreeRecord(CHANNEL *channel)
{
    std::memcpy(channel->Signature, kPoison, 8);
    if (channel->pSecurityBlock)
        delete static_cast<SecuredChannelBlock *>(channel->pSecurityBlock);
    else
        delete channel;
}

// Frees the closed records that no call uses any more and whose close wait has passed (all
// unused ones with `waitPassed`). Module mutex held.
void ReapRetired(bool waitPassed)
{
    const std::int64_t now = timehook::NowMs();
    auto it = s_Retired.begin();
    while (it != s_Retired.end()) {
        CHANNEL *channel = *it;
        if (channel->Users == 0 && (waitPassed || now - channel->ClosedAtMs >= kCloseMs)) {
            it = s_Retired.erase(it);
            FreeRecord(channel);
        } else {
            ++it;
        }
    }
}

// One call's use of a channel: while it lasts the record is not freed, even when another
// thread closes the channel meanwhile.
class ChannelUse
{
public:
    explicit ChannelUse(CHANNEL *channel)
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        if (channel && IsListed(channel) && IsValid(channel) && !channel->Closed) {
            ++channel->Users;
            m_channel = channel;
        }
    }
    ~ChannelUse()
    {
        if (!m_channel)
            return;
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        // The last user of a closed record frees it once its close wait has passed (at once
        // when the module has ended meanwhile); otherwise a later reap does.
        if (--m_channel->Users == 0 && m_channel->Closed)
            ReapRetired(!IsInitialized());
    }
    ChannelUse(const ChannelUse &) = delete;
    ChannelUse &operator=(const ChannelUse &) = delete;
    explicit operator bool() const { return m_channel != nullptr; }

private:
    CHANNEL *m_channel = nullptr;
};

// Checks every call starts with: the module is initialised, the handle is valid.
int CheckCall(const ChannelUse &use)
{
    if (!IsInitialized())
        return BRELERR_NotReady;
    if (!use)
        return BRELERR_InvalidParameter;
    return BRELERR_Success;
}

std::uint16_t SizeField(const void *packet) { return static_cast<const BRELHDR *>(packet)->PacketSize; }
std::uint16_t SequenceOf(const void *packet) { return static_cast<const BRELHDR *>(packet)->SequenceNumber; }
std::uint16_t CommandOf(const void *packet) { return static_cast<const BRELHDR *>(packet)->Command; }

std::uint32_t ErrorWordOf(const void *packet)
{
    std::uint32_t word;
    std::memcpy(&word, static_cast<const std::uint8_t *>(packet) + 8, 4);
    return word;
}

void CloseDeviceChannel(CHANNEL *channel)
{
    if (channel->hChannel) {
        ZbqCiClose(channel->hChannel);
        channel->hChannel = nullptr;
    }
    channel->ChannelNumber = -1;
}

// Maps a device status and applies what it says about the channel's state.
int CiStatusToSystemErrorCode(CHANNEL *channel, int status)
{
    switch (status) {
    case 25:
        channel->bNeedsReset = 1;
        CloseDeviceChannel(channel);
        break;
    case 1:
        if (channel->hChannel) {
            CloseDeviceChannel(channel);
            channel->bNeedsReset = 1;
        }
        break;
    case 20:
    case 36:
    case 38:
        channel->bNeedsReset = 1;
        break;
    default:
        break;
    }
    return BrelMapDeviceStatus(status);
}

// No device was free for `opening`: every other channel of this process that no call uses now
// gives its device back (its next exchange opens one again), so that the process never needs
// two devices at once. A channel in use (on any thread, also further up this thread's stack)
// keeps its device. Gives the number of devices given back.
int GiveBackIdleDevices(const CHANNEL *opening)
{
    int given = 0;
    std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
    for (CHANNEL *c = s_ChannelList; c; c = c->pNext) {
        if (c == opening || !c->hChannel || c->Users != 0 || c->bInitInProgress)
            continue;
        // Never waited for while the module mutex is held.
        std::unique_lock<std::recursive_mutex> channelLock(c->Lock, std::try_to_lock);
        if (!channelLock.owns_lock() || c->Closed || !c->hChannel)
            continue;
        TALVSRV_TRACE(8, "GiveBackIdleDevices: CHANNEL %p gives back device channel %d for CHANNEL %p\n",
                      static_cast<void *>(c), static_cast<int>(c->ChannelNumber), static_cast<const void *>(opening));
        CloseDeviceChannel(c);
        ++given;
    }
    return given;
}

int CreateChannel(CHANNEL *channel)
{
    int status = ZbqCiErrNoChannel;
    const int tries = s_DevicesUnreachable.load() ? 1 : kDeviceOpenTries;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            // A stop request leaves out the further opens.
            if (StopRequested())
                break;
            timehook::SleepMs(kOpenRetryMs);
            if (StopRequested())
                break;
        }
        ZBQCI_HANDLE *handle = nullptr;
        status = ZbqCiCreate(0, &handle, channel->SendQueueCount, channel->SendPacketSize, channel->RecvQueueCount,
                             channel->RecvPacketSize, channel->Priority);
        // Every device taken, one of them maybe by this process's other channel: that one
        // gives it back and the open is tried again at once.
        if (status == ZbqCiErrNoChannel && GiveBackIdleDevices(channel) > 0)
            status = ZbqCiCreate(0, &handle, channel->SendQueueCount, channel->SendPacketSize,
                                 channel->RecvQueueCount, channel->RecvPacketSize, channel->Priority);
        // Other processes hold every device.
        if (attempt == 0)
            s_DevicesScarce = status == ZbqCiErrNoChannel;
        if (status == ZbqCiSuccess) {
            channel->hChannel = handle;
            channel->ChannelNumber = ZbqCiGetChannelNumber(handle, nullptr);
            ++channel->DeviceOpens;
            s_DevicesUnreachable = false;
            return BRELERR_Success;
        }
        if (status == ZbqCiErrAccessDenied || status == ZbqCiErrNoDevices)
            break;
    }
    channel->ChannelNumber = -1;
    const int error = CiStatusToSystemErrorCode(channel, status);
    TALVSRV_TRACE(2, "CreateChannel: CHANNEL %p: no device channel (status %d, error %d)\n",
                  static_cast<void *>(channel), status, error);
    return error;
}

int CreateOrResetChannel(CHANNEL *channel)
{
    ZBQCI_HANDLE *old = channel->hChannel;
    if (old) {
        channel->hChannel = nullptr;
        channel->ChannelNumber = -1;
        timehook::SleepMs(kSettleMs);
    }
    int error = CreateChannel(channel);
    if (old) {
        ZbqCiClose(old);
        if (error != BRELERR_Success)
            error = CreateChannel(channel);
    }
    return error;
}

void DrainRecvQueue(CHANNEL *channel)
{
    std::uint8_t scratch[8];
    for (int i = 0; i < kDrainReceives; ++i) {
        int status = ZbqCiErrIo;
        ZbqCiRecv(channel->hChannel, scratch, sizeof(scratch), &status, nullptr);
        if (status != ZbqCiSuccess)
            break;
        TALVSRV_TRACE(10, "DrainRecvQueue: CHANNEL %p: discarded a queued packet\n", static_cast<void *>(channel));
    }
}

int PrepareChannel(CHANNEL *channel)
{
    timehook::SleepMs(kSettleMs);
    DrainRecvQueue(channel);

    channel->bInitInProgress = 1;
    int error = BRELERR_Success;
    // A record that can be secured asks the process switch again at every preparation: a
    // switch turned on after the record was made (or after an earlier preparation ran in the
    // clear) secures this one.
    if (channel->pSecurityState)
        channel->bUsingSecurity = 1;
    if (channel->bUsingSecurity) {
        // Packets go in the clear until the key agreement is done, also the status query that
        // learns an unknown generation on this very channel.
        channel->bNeedsNegotiation = 1;
        const int supported = BrelSec_SecuritySupportedOn(channel);
        if (supported == 0) {
            channel->bUsingSecurity = 0;
            channel->bNeedsNegotiation = 0;
        } else if (supported == -1) {
            channel->bNeedsNegotiation = 0;
            error = BRELERR_NotReady;
        } else {
            error = BrelSec_NegotiateEncryption(channel);
            if (error == BRELERR_NotSupported) {
                channel->bUsingSecurity = 0;
                channel->bNeedsNegotiation = 0;
                error = BRELERR_Success;
            } else if (error == BRELERR_Success) {
                channel->bNeedsNegotiation = 0;
                error = BrelSec_Authenticate(channel);
                if (error == BRELERR_NotSupported)
                    error = BRELERR_Success;
            }
        }
    }
    if (error == BRELERR_Success && channel->InitCallback)
        error = channel->InitCallback(channel, channel->InitCallbackContext);
    channel->bInitInProgress = 0;

    if (error != BRELERR_Success) {
        TALVSRV_TRACE(2, "PrepareChannel: CHANNEL %p: preparation failed (%d)\n", static_cast<void *>(channel), error);
        CloseDeviceChannel(channel);
        return error == BRELERR_AccessDenied ? BRELERR_AccessDenied : BRELERR_BrokenPipe;
    }
    channel->bNeedsReset = 0;
    return BRELERR_Success;
}

// Called with the channel lock held.
int CreateAndPrepareChannel(CHANNEL *channel)
{
    const int error = CreateOrResetChannel(channel);
    if (error != BRELERR_Success)
        return error;
    return PrepareChannel(channel);
}

int SendPacket(CHANNEL *channel, const void *packet)
{
    if (!channel->hChannel)
        return BRELERR_BrokenPipe;
    std::uint32_t size = SizeField(packet) & kSizeMask;
    if (size < kBrelMinPacket || size > kBrelMaxPacket)
        return BRELERR_InvalidParameter;
    const void *bytes = packet;
    if (channel->bUsingSecurity && !channel->bNeedsNegotiation && BrelSec_IsEncryptedCommand(packet)) {
        const int error = BrelSec_PrepareSendPacket(channel, packet, &size);
        if (error != BRELERR_Success)
            return error;
        bytes = channel->pSendBuffer;
    }
    int status = ZbqCiErrIo;
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (attempt > 0)
            timehook::SleepMs(kBusyWriteMs);
        ZbqCiSend(channel->hChannel, bytes, size, &status);
        if (status != ZbqCiErrBusy)
            break;
    }
    return CiStatusToSystemErrorCode(channel, status);
}

int RecvPacket(CHANNEL *channel, void *buffer, std::uint32_t length, std::int32_t timeoutMs, std::uint32_t *delivered)
{
    *delivered = 0;
    if (length < kBrelMinPacket)
        return BRELERR_BufferTooSmall;
    if (!channel->hChannel)
        return BRELERR_BrokenPipe;
    const bool protectedReceive = channel->bUsingSecurity && !channel->bNeedsNegotiation;
    void *target = protectedReceive ? channel->pRecvBuffer : buffer;
    const std::uint32_t targetLength = protectedReceive ? kBrelBufferSize : length;

    const std::int64_t limit = (static_cast<std::int64_t>(timeoutMs) + 999) / 1000;
    const std::int64_t start = timehook::NowSeconds();
    ZbqCiWait wait;
    wait.Timeout = limit == 0 ? 0 : kDeviceWaitMs;
    int error;
    std::uint32_t received = 0;
    for (;;) {
        int status = ZbqCiErrIo;
        received = ZbqCiRecv(channel->hChannel, target, targetLength, &status, &wait);
        error = CiStatusToSystemErrorCode(channel, status);
        if (error == BRELERR_TryAgain || error == BRELERR_Timeout) {
            if (limit == 0 || timehook::NowSeconds() - start >= limit || StopRequested())
                break;
            continue;
        }
        if (error == BRELERR_Busy) {
            timehook::SleepMs(kBusyReadMs);
            if (timehook::NowSeconds() - start >= limit || StopRequested())
                break;
            continue;
        }
        break;
    }
    if (error != BRELERR_Success)
        return error;
    if (received < kBrelMinPacket) {
        TALVSRV_TRACE(2, "RecvPacket: Runt packet (Size=%d)\n", static_cast<int>(received));
        return BRELERR_ProtocolError;
    }
    if (protectedReceive)
        return BrelSec_ProcessRecvPacket(channel, received, buffer, length, delivered);
    *delivered = received;
    return BRELERR_Success;
}

int PacketExchangeSteps(CHANNEL *channel, const void *request, void *reply, std::uint32_t replyLength,
                        std::int32_t timeoutMs)
{
    int error = SendPacket(channel, request);
    if (error != BRELERR_Success)
        return error;
    std::uint32_t received = 0;
    const std::uint16_t sequence = SequenceOf(request);
    for (int mismatches = 0;;) {
        error = RecvPacket(channel, reply, replyLength, timeoutMs, &received);
        if (error != BRELERR_Success)
            return error;
        if (SequenceOf(reply) == sequence)
            break;
        TALVSRV_TRACE(4, "PacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n", sequence,
                      SequenceOf(reply));
        if (++mismatches == kMismatchLimit)
            return BRELERR_ProtocolError;
    }
    if (CommandOf(reply) == kBrelErrorCommand) {
        if (received < 12) {
            TALVSRV_TRACE(2, "PacketExchange: BREL error\n");
            return BRELERR_CommandFailed;
        }
        const std::uint32_t word = ErrorWordOf(reply);
        const bool denied = word == kBrelErrorAccessDenied;
        TALVSRV_TRACE(2, "PacketExchange: BREL error (%08X) - %s\n", word, denied ? "Access Denied" : "Command Failed");
        return denied ? BRELERR_AccessDenied : BRELERR_CommandFailed;
    }
    const std::uint32_t packetLength = SizeField(reply);
    if (packetLength > replyLength) {
        TALVSRV_TRACE(2, "PacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", packetLength, replyLength);
        return BRELERR_BufferTooSmall;
    }
    if (packetLength > received) {
        TALVSRV_TRACE(2, "PacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received, packetLength);
        return BRELERR_ProtocolError;
    }
    return BRELERR_Success;
}

int PacketExchange(CHANNEL *channel, const void *request, void *reply, std::uint32_t replyLength, std::int32_t timeoutMs)
{
    const int error = PacketExchangeSteps(channel, request, reply, replyLength, timeoutMs);
    if (error == BRELERR_TryAgain || error == BRELERR_Timeout)
        TALVSRV_TRACE(4, "PacketExchange: Receive timeout\n");
    else if (error != BRELERR_Success)
        TALVSRV_TRACE(2, "PacketExchange: Exchange failed (%d)\n", error);
    return error;
}

bool SameGeometry(const CHANNEL *a, const CHANNEL *b)
{
    return a->SendQueueCount == b->SendQueueCount && a->SendPacketSize == b->SendPacketSize
           && a->RecvQueueCount == b->RecvQueueCount && a->RecvPacketSize == b->RecvPacketSize;
}

// The exchange of a sharing channel without a device of its own, over the prepared device of
// another channel of the process that no call uses now; false when there is none. The request
// goes as that channel would send it (a packet that is never protected goes in the clear).
bool ExchangeOverSharedDevice(const CHANNEL *channel, const void *request, void *reply, std::uint32_t length,
                              std::int32_t timeoutMs, int *error)
{
    std::vector<CHANNEL *> holders;
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        for (CHANNEL *c = s_ChannelList; c; c = c->pNext) {
            if (c != channel && c->hChannel && c->Users == 0 && !c->Closed && SameGeometry(c, channel))
                holders.push_back(c);
        }
    }
    for (CHANNEL *c : holders) {
        const ChannelUse use(c);
        if (!use)
            continue;
        std::unique_lock<std::recursive_mutex> lock(c->Lock, std::try_to_lock);
        if (!lock.owns_lock() || c->Closed || !c->hChannel || c->bNeedsReset || c->bInitInProgress
            || (c->bUsingSecurity && c->bNeedsNegotiation))
            continue;
        TALVSRV_TRACE(10, "ExchangeOverSharedDevice: CHANNEL %p over the device channel %d of CHANNEL %p\n",
                      static_cast<const void *>(channel), static_cast<int>(c->ChannelNumber), static_cast<void *>(c));
        *error = PacketExchange(c, request, reply, length, timeoutMs);
        return true;
    }
    return false;
}

// Receives one packet and checks its size field against the buffer and the bytes received.
int ReceiveChecked(CHANNEL *channel, void *buffer, std::uint32_t length, std::int32_t timeoutMs)
{
    std::uint32_t received = 0;
    const int error = RecvPacket(channel, buffer, length, timeoutMs, &received);
    if (error != BRELERR_Success)
        return error;
    if (CommandOf(buffer) == kBrelErrorCommand)
        return BRELERR_Success;
    if (SizeField(buffer) > length)
        return BRELERR_BufferTooSmall;
    if (SizeField(buffer) > received)
        return BRELERR_ProtocolError;
    return BRELERR_Success;
}

}  // namespace

int BrelMapDeviceStatus(int ciStatus)
{
    if (ciStatus < 0 || ciStatus > 41)
        ciStatus = 41;
    return kStatusMap[ciStatus];
}

void BrelInitialize(std::uintptr_t deviceContext)
{
    if (s_InitCount.fetch_add(1) != 0)
        return;
    // A module started afresh tries the devices with all its opens again.
    s_DevicesUnreachable = false;
    s_DevicesScarce = false;
    ZbqCiInitialize(deviceContext);
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        s_ChannelList = nullptr;
    }
    BrelSec_Initialize();
}

void BrelTerminate()
{
    const int count = s_InitCount.fetch_sub(1) - 1;
    if (count < 0) {
        s_InitCount.fetch_add(1);
        TALVSRV_TRACE(2, "BrelTerminate: Negative init count!\n");
        return;
    }
    if (count != 0)
        return;
    // Closed without the module mutex held: a close waits for the channel's lock, and a call
    // holding that lock may need the module mutex.
    for (;;) {
        std::vector<CHANNEL *> left;
        {
            std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
            for (CHANNEL *c = s_ChannelList; c; c = c->pNext)
                left.push_back(c);
        }
        if (left.empty())
            break;
        bool closed = false;
        for (CHANNEL *c : left)
            closed = BrelClose(c) == BRELERR_Success || closed;
        if (!closed)
            break;
    }
    // One close wait for every record closed in this process's last moments, then they go.
    std::int64_t newest = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        for (const CHANNEL *c : s_Retired) {
            if (c->Users == 0)
                newest = std::max(newest, c->ClosedAtMs);
        }
    }
    if (newest >= 0) {
        const std::int64_t left = static_cast<std::int64_t>(kCloseMs) - (timehook::NowMs() - newest);
        if (left > 0)
            timehook::SleepMs(static_cast<std::uint32_t>(left));
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        ReapRetired(true);
    }
    BrelSec_Terminate();
    ZbqCiTerminate();
}

int BrelCreateSpecial(HCHANNEL *out, std::uint32_t type)
{
    if (!IsInitialized())
        return BRELERR_NotReady;
    if (!out)
        return BRELERR_InvalidParameter;
    *out = nullptr;
    const Geometry g = GeometryOf(type);
    // Whether the controller needs security is asked when the channel is prepared, on the
    // channel itself; a record is made ready for it unless it is known not to need it. While
    // the process switch is off the record still gets its security block (when crypto services
    // are there), so that the switch, read again when the channel is prepared, decides.
    const bool secured = g.securityPossible
                         && (BrelSec_KnownSecuritySupport() != 0 || (BrelIsSecurityDisabled() && BrelSec_CryptoAvailable()));
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        ReapRetired(false);
    }

    CHANNEL *channel = nullptr;
    SecuredChannelBlock *block = nullptr;
    if (secured) {
        block = new (std::nothrow) SecuredChannelBlock();
        if (!block)
            return BRELERR_OutOfMemory;
        channel = &block->Channel;
        channel->pSecurityBlock = block;
        channel->pRecvBuffer = block->RecvBuffer;
        channel->pSendBuffer = block->SendBuffer;
        channel->pDecryptBuffer = block->DecryptBuffer;
        channel->pSecurityState = block->SecurityState;
        channel->bUsingSecurity = 1;
    } else {
        channel = new (std::nothrow) CHANNEL();
        if (!channel)
            return BRELERR_OutOfMemory;
    }
    std::memcpy(channel->Signature, kSignature, 8);
    channel->ChannelType = type;
    channel->SendQueueCount = g.sendCount;
    channel->SendPacketSize = g.sendSize;
    channel->RecvQueueCount = g.recvCount;
    channel->RecvPacketSize = g.recvSize;
    channel->Priority = 0;
    channel->RecvTimeout = s_DefaultRecvTimeout.load();
    channel->ChannelNumber = -1;
    if (secured) {
        const int error = BrelSec_CreateChannel(channel);
        if (error != BRELERR_Success) {
            delete block;
            return error;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        channel->pNext = s_ChannelList;
        if (s_ChannelList)
            s_ChannelList->pPrev = channel;
        s_ChannelList = channel;
    }
    TALVSRV_TRACE(8, "BrelCreateSpecial: CHANNEL %p type %u%s\n", static_cast<void *>(channel), type,
                  secured ? " with security" : "");
    *out = channel;
    return BRELERR_Success;
}

int BrelCreate(HCHANNEL *channel) { return BrelCreateSpecial(channel, 0); }

int BrelClose(HCHANNEL channel)
{
    const ChannelUse use(channel);
    if (!use)
        return BRELERR_InvalidParameter;
    {
        // An exchange running on this channel on another thread ends before the channel closes;
        // calls still waiting for the lock find it closed.
        std::lock_guard<std::recursive_mutex> channelLock(channel->Lock);
        if (channel->Closed)
            return BRELERR_InvalidParameter;  // another thread closed it meanwhile
        if (channel->pSecurityState)  // also when the channel ended up running in the clear
            BrelSec_CloseChannel(channel);
        CloseDeviceChannel(channel);
        channel->Closed = true;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        if (channel->pPrev)
            channel->pPrev->pNext = channel->pNext;
        else if (s_ChannelList == channel)
            s_ChannelList = channel->pNext;
        if (channel->pNext)
            channel->pNext->pPrev = channel->pPrev;
        channel->pPrev = channel->pNext = nullptr;
        // The record is freed by the last user after the close wait (see s_Retired).
        channel->ClosedAtMs = timehook::NowMs();
        s_Retired.push_back(channel);
    }
    return BRELERR_Success;
}

int BrelNeedsReset(HCHANNEL channel)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    // A channel that shares devices has none of its own as a rule: that needs no reset.
    if (channel->bNeedsReset)
        return 1;
    return !channel->hChannel && !channel->bSharesDevice ? 1 : 0;
}

int BrelResetSpecial(HCHANNEL channel, std::uint32_t force)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (channel->bInitInProgress) {
        TALVSRV_TRACE(2, "BrelResetSpecial: Reset invalid during init callback, returing %d\n", BRELERR_InvalidParameter);
        return BRELERR_InvalidParameter;
    }
    std::lock_guard<std::recursive_mutex> lock(channel->Lock);
    if (channel->Closed)
        return BRELERR_InvalidParameter;
    if (!channel->hChannel || force || channel->bNeedsReset)
        return CreateAndPrepareChannel(channel);
    return BRELERR_Success;
}

int BrelReset(HCHANNEL channel) { return BrelResetSpecial(channel, 0); }

int BrelResetAndVerify(HCHANNEL channel, std::int32_t seconds)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (seconds == 0)
        seconds = kDefaultResetAndVerifySeconds;
    const std::int64_t start = timehook::NowSeconds();
    // The verdict is this reset's own: an open of another channel (or thread) meanwhile,
    // failed or not, does not decide it.
    const std::uint32_t opensBefore = channel->DeviceOpens;
    for (;;) {
        const int error = BrelResetSpecial(channel, 1);
        if (error == BRELERR_NoDevice || error == BRELERR_AccessDenied) {
            TALVSRV_TRACE(2, "BrelResetAndVerify: Fatal error on CHANNEL %p\n", static_cast<void *>(channel));
            return error;
        }
        if (error == BRELERR_Success && BrelPing(channel) == BRELERR_Success)
            return BRELERR_Success;
        // Known unreachable: the one open just tried is all this reset gets.
        if (error != BRELERR_Success && s_DevicesUnreachable.load())
            return BRELERR_Timeout;
        if (timehook::NowSeconds() - start > seconds || StopRequested()) {
            if (channel->DeviceOpens == opensBefore && !StopRequested()) {
                TALVSRV_TRACE(2, "BrelResetAndVerify: No device channel could be opened; the devices are "
                                 "taken as unreachable\n");
                s_DevicesUnreachable = true;
            }
            return BRELERR_Timeout;
        }
        timehook::SleepMs(kVerifyStepMs);
    }
}

void BrelReleaseDevices()
{
    if (!IsInitialized())
        return;
    std::vector<CHANNEL *> open;
    {
        std::lock_guard<std::recursive_mutex> lock(s_ModuleMutex);
        for (CHANNEL *c = s_ChannelList; c; c = c->pNext)
            open.push_back(c);
    }
    // Each record is looked up again (ChannelUse): one closed meanwhile is left alone.
    for (CHANNEL *c : open) {
        const ChannelUse use(c);
        if (!use)
            continue;
        std::lock_guard<std::recursive_mutex> channelLock(c->Lock);
        if (c->Closed || !c->hChannel)
            continue;
        TALVSRV_TRACE(8, "BrelReleaseDevices: CHANNEL %p gives back device channel %d\n", static_cast<void *>(c),
                      static_cast<int>(c->ChannelNumber));
        CloseDeviceChannel(c);
    }
}

bool BrelDevicesUnreachable() { return s_DevicesUnreachable.load(); }

bool BrelDevicesScarce() { return s_DevicesScarce.load(); }

int BrelPing(HCHANNEL channel)
{
    std::uint8_t request[kBrelPingSize] = {};
    BRELHDR header = {static_cast<std::uint16_t>(kBrelPingSize), kBrelPingSequence, kBrelPingCommand, 0, 0};
    std::memcpy(request, &header, sizeof(header));
    std::uint8_t reply[kBrelPingSize] = {};
    return BrelPacketExchangeSpecifyTimeout(channel, request, reply, sizeof(reply), kPingTimeoutMs);
}

int BrelPacketExchangeSpecifyTimeout(HCHANNEL channel, const void *request, void *reply, std::int32_t replyLength,
                                     std::int32_t timeoutMs)
{
    if (!IsInitialized())
        return BRELERR_NotReady;
    const ChannelUse use(channel);
    if (!use || !request || !reply || replyLength < static_cast<std::int32_t>(kBrelMinPacket) || timeoutMs < 0)
        return BRELERR_InvalidParameter;
    if (timeoutMs == 0)
        timeoutMs = channel->RecvTimeout;
    const std::uint32_t length = static_cast<std::uint32_t>(replyLength);

    if (channel->bInitInProgress)
        return PacketExchange(channel, request, reply, length, timeoutMs);
    if (channel->bNeedsReset && !channel->bAutoReset) {
        TALVSRV_TRACE(2, "BrelPacketExchangeSpecifyTimeout: Channel needs to be reset, returning %d\n",
                      BRELERR_BrokenPipe);
        return BRELERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(channel->Lock);
    if (channel->Closed)
        return BRELERR_InvalidParameter;
    int error = BRELERR_Success;
    if (channel->bSharesDevice && !channel->hChannel
        && ExchangeOverSharedDevice(channel, request, reply, length, timeoutMs, &error))
        return error;
    for (int pass = 0; pass < 2; ++pass) {
        if (!channel->hChannel || channel->bNeedsReset) {
            error = CreateAndPrepareChannel(channel);
            if (error != BRELERR_Success)
                return error;
        }
        if (channel->bNeedsNegotiation && channel->bUsingSecurity) {
            channel->bInitInProgress = 1;
            error = BrelSec_NegotiateEncryption(channel);
            channel->bInitInProgress = 0;
            if (error != BRELERR_Success)
                return error;
            channel->bNeedsNegotiation = 0;
        }
        error = PacketExchange(channel, request, reply, length, timeoutMs);
        if (error == BRELERR_Success)
            return error;
        if (!(channel->bNeedsReset && channel->bAutoReset))
            return error;
    }
    return error;
}

int BrelPacketExchange(HCHANNEL channel, const void *request, void *reply, std::int32_t replyLength)
{
    return BrelPacketExchangeSpecifyTimeout(channel, request, reply, replyLength, 0);
}

int BrelSend(HCHANNEL channel, const void *packet)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (!packet)
        return BRELERR_InvalidParameter;
    if (channel->bInitInProgress)
        return SendPacket(channel, packet);
    if (channel->bNeedsReset) {
        TALVSRV_TRACE(2, "BrelSend: Channel needs to be reset, returning BRELERR_BrokenPipe (%d)\n", BRELERR_BrokenPipe);
        return BRELERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(channel->Lock);
    if (channel->Closed)
        return BRELERR_InvalidParameter;
    if (!channel->hChannel) {
        const int error = CreateAndPrepareChannel(channel);
        if (error != BRELERR_Success)
            return error;
    }
    return SendPacket(channel, packet);
}

int BrelRecvSpecifyTimeout(HCHANNEL channel, void *buffer, std::int32_t length, std::int32_t timeoutMs)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (!buffer || length < static_cast<std::int32_t>(kBrelMinPacket) || timeoutMs < 0)
        return BRELERR_InvalidParameter;
    if (timeoutMs == 0)
        timeoutMs = channel->RecvTimeout;
    const std::uint32_t bufferLength = static_cast<std::uint32_t>(length);
    if (channel->bInitInProgress)
        return ReceiveChecked(channel, buffer, bufferLength, timeoutMs);
    if (channel->bNeedsReset) {
        TALVSRV_TRACE(2, "BrelRecvSpecifyTimeout: Channel needs to be reset, returning %d\n", BRELERR_BrokenPipe);
        return BRELERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(channel->Lock);
    if (channel->Closed)
        return BRELERR_InvalidParameter;
    if (!channel->hChannel) {
        const int error = CreateAndPrepareChannel(channel);
        if (error != BRELERR_Success)
            return error;
    }
    return ReceiveChecked(channel, buffer, bufferLength, timeoutMs);
}

int BrelRecv(HCHANNEL channel, void *buffer, std::int32_t length)
{
    return BrelRecvSpecifyTimeout(channel, buffer, length, 0);
}

int BrelGetSessionKey(HCHANNEL channel, void *buffer, std::uint32_t *length)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (!buffer || !length)
        return BRELERR_InvalidParameter;
    if (channel->bInitInProgress)
        return BRELERR_NotReady;
    if (channel->bNeedsReset && !channel->bAutoReset)
        return BRELERR_BrokenPipe;
    if (!channel->bUsingSecurity) {
        TALVSRV_TRACE(4, "BrelGetSessionKey: Not using session keys\n");
        return BRELERR_NotSupported;
    }
    std::lock_guard<std::recursive_mutex> lock(channel->Lock);
    if (channel->Closed)
        return BRELERR_InvalidParameter;
    if (!channel->hChannel || channel->bNeedsReset) {
        const int error = CreateAndPrepareChannel(channel);
        if (error != BRELERR_Success)
            return error;
    }
    return BrelSec_GetSessionKey(channel, buffer, length);
}

int BrelGetDefaultRecvTimeout(std::int32_t *timeoutMs)
{
    if (!IsInitialized())
        return BRELERR_NotReady;
    if (!timeoutMs)
        return BRELERR_InvalidParameter;
    *timeoutMs = s_DefaultRecvTimeout.load();
    return BRELERR_Success;
}

int BrelSetDefaultRecvTimeout(std::int32_t timeoutMs)
{
    if (!IsInitialized())
        return BRELERR_NotReady;
    if (timeoutMs <= 0)
        return BRELERR_InvalidParameter;
    s_DefaultRecvTimeout = timeoutMs;
    return BRELERR_Success;
}

int BrelGetRecvTimeout(HCHANNEL channel, std::int32_t *timeoutMs)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (!timeoutMs)
        return BRELERR_InvalidParameter;
    *timeoutMs = channel->RecvTimeout;
    return BRELERR_Success;
}

int BrelSetRecvTimeout(HCHANNEL channel, std::int32_t timeoutMs)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (timeoutMs < 0)
        return BRELERR_InvalidParameter;
    channel->RecvTimeout = timeoutMs == 0 ? s_DefaultRecvTimeout.load() : timeoutMs;
    return BRELERR_Success;
}

int BrelGetAutoReset(HCHANNEL channel, std::uint32_t *autoReset)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    if (!autoReset)
        return BRELERR_InvalidParameter;
    *autoReset = channel->bAutoReset;
    return BRELERR_Success;
}

int BrelSetDeviceSharing(HCHANNEL channel, std::uint32_t share)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    channel->bSharesDevice = share ? 1 : 0;
    return BRELERR_Success;
}

int BrelSetAutoReset(HCHANNEL channel, std::uint32_t autoReset)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    channel->bAutoReset = autoReset;
    return BRELERR_Success;
}

void BrelSetAbortEvent(HCHANNEL channel, std::uintptr_t event)
{
    const ChannelUse use(channel);
    if (CheckCall(use) == BRELERR_Success)
        channel->AbortEvent = event;
}

int BrelSetInitCallback(HCHANNEL channel, BrelInitCallback callback, void *context)
{
    const ChannelUse use(channel);
    if (const int error = CheckCall(use))
        return error;
    channel->InitCallback = callback;
    channel->InitCallbackContext = context;
    return BRELERR_Success;
}

}  // namespace talvsrv
