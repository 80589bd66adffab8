// The command object, the channel holder and the process-wide sequence numbers.
#include <atomic>

#include "talvsrv/debuglog.h"
#include "talvsrv/korm.h"

using namespace talvsrv;

namespace KORM {

namespace {

constexpr std::int32_t kResetAndVerifySeconds = 60;
constexpr std::uint32_t kStatusOffset = 8;
// The status word takes bytes 8 to 11, so a reply needs at least 12 bytes to hold it.
constexpr std::uint32_t kStatusReplyMinimum = kStatusOffset + 4;

std::atomic<std::uint32_t> s_SequenceCounter{0};

// The next sequence number: a value whose low 16 bits are 0xFFFF or 0 is skipped, at most
// twice; the third value is used whatever it is.
std::uint16_t NextSequence()
{
    std::uint32_t value = ++s_SequenceCounter;
    // After 0xFFFE the counter gives 0xFFFF and 0x10000, both skipped, then 0x10001, which is sent
    // as 1.
    for (int skipped = 0; skipped < 2 && ((value & 0xFFFF) == 0xFFFF || (value & 0xFFFF) == 0); ++skipped)
        value = ++s_SequenceCounter;
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace

#ifdef VEK_TESTBED
void SetSequenceCounter(std::uint32_t value) { s_SequenceCounter = value; }
#endif

void PutText(std::uint8_t *p, std::size_t offset, std::size_t field, const char *text)
{
    // The whole field is zeroed first and at most `field` - 1 bytes are copied, so the text ends
    // in a NUL and a longer one is cut. The caller must make sure that the field lies inside the
    // buffer.
    std::memset(p + offset, 0, field);
    if (!text || field == 0)
        return;
    const std::size_t n = ::strnlen(text, field - 1);
    std::memcpy(p + offset, text, n);
}

int Channel::Open(std::uint32_t type)
{
    HCHANNEL h = nullptr;
    LastError = BrelCreateSpecial(&h, type);
    hChannel = h;
    // Ownership follows the handle and not the error code, so Close can release any handle that
    // was made here.
    bOwned = h != nullptr;
    return LastError;
}

int Channel::Close()
{
    int result = BRELERR_Success;
    if (hChannel) {
        // A handle that the holder doesn't own stays open and stays set.
        if (!bOwned) {
            result = BRELERR_NotSupported;
        } else {
            result = BrelClose(hChannel);
            hChannel = nullptr;
            bOwned = false;
        }
    }
    LastError = result;
    return result;
}

// The buffers are kept as pointers and not copied, so they must outlive the command.
COMMAND::COMMAND(Channel *holder, std::uint8_t *request, std::uint8_t *reply, std::int32_t replySize,
                 std::uint32_t timeout, bool useStatus, bool resetAndRetry)
    : pChannel(holder), ReplySize(replySize), pRequest(request), pReply(reply), Timeout(timeout),
      bUseStatus(useStatus ? 1 : 0), bResetAndRetry(resetAndRetry ? 1 : 0)
{
}

void COMMAND::InitRequest(std::uint16_t command, std::uint16_t requestSize)
{
    const BRELHDR header = {requestSize, 0, command, 0, 0};
    std::memcpy(pRequest, &header, sizeof(header));
    // This must follow the header copy, because ClearRequest reads the request size back from the
    // header.
    ClearRequest();
}

COMMAND::~COMMAND() = default;

void COMMAND::ClearRequest()
{
    // The size is the low 14 bits of the first word. The header itself is kept, so a command can
    // be refilled and sent again.
    const std::uint32_t size = GetU16(pRequest, 0) & 0x3FFF;
    if (size > sizeof(BRELHDR))
        std::memset(pRequest + sizeof(BRELHDR), 0, size - sizeof(BRELHDR));
}

void COMMAND::ProcessResponse()
{
    if (bUseStatus)
        Status = GetU32(pReply, kStatusOffset);
}

int COMMAND::Exchange(Channel *holder, std::int32_t timeoutMs)
{
    // Each exchange takes a new number, including the retry in ExecuteOn.
    RequestHeader()->SequenceNumber = NextSequence();
    // A reply shorter than the buffer leaves no bytes of an earlier one behind.
    std::memset(pReply, 0, static_cast<std::size_t>(ReplySize));
    holder->LastError = BrelPacketExchangeSpecifyTimeout(holder->hChannel, pRequest, pReply, ReplySize, timeoutMs);
    return holder->LastError;
}

bool COMMAND::FailProtocol(Channel *holder)
{
    Error = BRELERR_ProtocolError;
    if (holder)
        holder->LastError = BRELERR_ProtocolError;
    return false;
}

bool COMMAND::Execute(std::int32_t timeoutMs) { return ExecuteOn(pChannel, timeoutMs); }

bool COMMAND::ExecuteOn(Channel *holder, std::int32_t timeoutMs)
{
    // A call that fails early must not show the status of the run before.
    Status = 0;
    if (!holder || !pRequest || !pReply || ReplySize < static_cast<std::int32_t>(kBrelMinPacket) || timeoutMs < 0) {
        Error = BRELERR_InvalidParameter;
        return false;
    }
    if (!holder->hChannel) {
        Error = BRELERR_NotReady;
        return false;
    }
    // Zero selects the command's own timeout. The retry below uses that one even when the caller
    // passed another.
    if (timeoutMs == 0)
        timeoutMs = static_cast<std::int32_t>(Timeout);
    int error = Exchange(holder, timeoutMs);
    const bool final = error == BRELERR_NoDevice || error == BRELERR_AccessDenied || error == BRELERR_CommandFailed;
    if (error != BRELERR_Success && !final && bResetAndRetry) {
        holder->LastError = BrelResetAndVerify(holder->hChannel, kResetAndVerifySeconds);
        // If the reset fails, Error keeps the first exchange's error while LastError holds that of
        // the reset.
        if (holder->LastError == BRELERR_Success)
            error = Exchange(holder, static_cast<std::int32_t>(Timeout));
    }
    Error = static_cast<std::uint32_t>(error);
    if (error != BRELERR_Success)
        return false;
    // A reply that stops before its status word does not say that the command succeeded.
    if (bUseStatus && ReplyLength() < kStatusReplyMinimum)
        return FailProtocol(holder);
    ProcessResponse();
    // Error 0 with a nonzero Status means that the exchange worked but the controller reported a
    // failure. Commands without a status word keep Status at 0 and succeed here.
    return Status == 0;
}

void COMMAND::LogFailure(const char *name) const
{
    const char *what = "Transaction";
    unsigned long code = 0;
    if (Error != 0) {
        code = Error;
    } else if (Status != 0) {
        what = "Command";
        code = Status;
    }
    TALVSRV_TRACE(2, "%s: %s failed (%lu)\n", name ? name : "", what, code);
}

}  // namespace KORM
