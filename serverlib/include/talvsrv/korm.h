#pragma once
// Controller commands (KORM): request/reply packets with the channel header and service id 0,
// the holder they run on, and the controller queries built from them (status, generation,
// firmware version and security state, the version text, files from the component repository).
//
// A command object builds its request in a buffer of its own, exchanges it on a holder's
// channel with a process-wide sequence number, and keeps the channel result (`Error`, a BRELERR_
// code; 84 until executed) and the command status from the reply (`Status`, 0 = success).
// After a channel failure other than 19, 13 and 8 a command with `bResetAndRetry` resets and
// verifies the channel and is sent once more.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "talvsrv/brel.h"
#include "talvsrv/textstring.h"

namespace KORM {

// Little-endian field access inside a packet buffer.
inline std::uint16_t GetU16(const std::uint8_t *p, std::size_t offset)
{
    std::uint16_t v;
    std::memcpy(&v, p + offset, sizeof(v));
    return v;
}
inline std::uint32_t GetU32(const std::uint8_t *p, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, p + offset, sizeof(v));
    return v;
}
inline void PutU16(std::uint8_t *p, std::size_t offset, std::uint16_t v) { std::memcpy(p + offset, &v, sizeof(v)); }
inline void PutU32(std::uint8_t *p, std::size_t offset, std::uint32_t v) { std::memcpy(p + offset, &v, sizeof(v)); }
// Copies at most `field - 1` characters of `text` (null = empty) into a zero-filled field.
void PutText(std::uint8_t *p, std::size_t offset, std::size_t field, const char *text);

// The channel a command runs on.
struct Channel
{
    talvsrv::HCHANNEL hChannel = nullptr;
    std::int32_t LastError = 0;  // result of the last channel call made through the holder
    bool bOwned = false;         // the holder created the channel and must close it

    // BrelCreateSpecial with `type`; the result is also LastError. The holder owns the channel.
    int Open(std::uint32_t type = 0);
    // 0 without a handle; 95 for a handle the holder does not own (it stays); else BrelClose's
    // result, and the handle and bOwned are cleared. The result is also LastError.
    int Close();
};

// The base of every command class.
class COMMAND
{
public:
    virtual ~COMMAND();
    // Runs after a successful exchange: with bUseStatus, Status takes the reply's u32 at 8.
    virtual void ProcessResponse();

    // Executes on pChannel; true when Error and Status are both 0. A timeout of 0 uses Timeout.
    bool Execute(std::int32_t timeoutMs = 0);
    // The same on `holder`.
    bool ExecuteOn(Channel *holder, std::int32_t timeoutMs = 0);
    // One exchange with the next sequence number and no recovery; the result (a BRELERR_ code)
    // is also the holder's LastError. 0 means `timeoutMs` is the channel's own.
    int Exchange(Channel *holder, std::int32_t timeoutMs);
    // One error line in the debug log: "<name>: Transaction|Command failed (<code>)".
    void LogFailure(const char *name) const;
    // Zeroes the request body (after the header, up to the header's size).
    void ClearRequest();

    // The request's header fields.
    talvsrv::BRELHDR *RequestHeader() const { return reinterpret_cast<talvsrv::BRELHDR *>(pRequest); }
    // The reply's packet size field (the bytes the controller described).
    std::uint32_t ReplyLength() const { return GetU16(pReply, 0); }

    Channel *pChannel = nullptr;
    std::int32_t ReplySize = 0;
    std::uint8_t *pRequest = nullptr;
    std::uint8_t *pReply = nullptr;
    std::uint32_t Error = talvsrv::BRELERR_NotReady;
    std::uint32_t Status = 0;
    std::uint32_t Timeout = 0;
    std::uint8_t bUseStatus = 0;
    std::uint8_t bResetAndRetry = 0;

protected:
    COMMAND(Channel *holder, std::uint8_t *request, std::uint8_t *reply, std::int32_t replySize,
            std::uint32_t timeout, bool useStatus, bool resetAndRetry);
    // The header (size, sequence 0, command, service 0, flags 0) and a zeroed body.
    void InitRequest(std::uint16_t command, std::uint16_t requestSize);
    COMMAND(const COMMAND &) = delete;
    COMMAND &operator=(const COMMAND &) = delete;

    // Marks a reply that does not hold what it describes: Error and the holder's LastError 71.
    bool FailProtocol(Channel *holder);
};

// A command whose request and reply buffers are part of the object.
template <std::size_t RequestSize, std::size_t ReplyBytes>
class FixedCommand : public COMMAND
{
public:
    static constexpr std::size_t kRequestSize = RequestSize;
    static constexpr std::size_t kReplySize = ReplyBytes;

protected:
    FixedCommand(Channel *holder, std::uint16_t command, std::uint32_t timeout, bool useStatus, bool resetAndRetry)
        : COMMAND(holder, m_request, m_reply, static_cast<std::int32_t>(ReplyBytes), timeout, useStatus,
                  resetAndRetry)
    {
        std::memset(m_reply, 0, sizeof(m_reply));
        InitRequest(command, static_cast<std::uint16_t>(RequestSize));
    }

    // Filled by the constructor (the base may not touch them: they are set up after it).
    alignas(8) std::uint8_t m_request[RequestSize];
    alignas(8) std::uint8_t m_reply[ReplyBytes];
};

namespace CMD {

constexpr std::uint16_t kGetStatus = 2;
constexpr std::uint16_t kLegacyFlash = 0x50;
constexpr std::uint16_t kLegacyBLOB = 0x108;
constexpr std::uint16_t kBLOB = 0x11C;
constexpr std::uint16_t kGetPellowInfo = 0x124;
constexpr std::uint16_t kGetOEM = 0x129;

// Command 2: status, generation, firmware version, security state (100-byte reply).
class GetStatus : public FixedCommand<8, 100>
{
public:
    explicit GetStatus(Channel *holder = nullptr);
    std::uint8_t MinorVersion() const { return m_reply[16]; }
    std::uint8_t MajorVersion() const { return m_reply[17]; }
    // The build word; its upper half is the build date.
    std::uint32_t BuildWord() const { return GetU32(m_reply, 18); }
    // Bits 1-5 day, 6-9 month, 10-15 year minus 1990.
    std::uint16_t BuildDate() const { return GetU16(m_reply, 20); }
    std::uint8_t ControllerType() const { return m_reply[68]; }
    std::uint8_t GenerationByte() const { return m_reply[71]; }
    std::uint8_t SecurityState() const { return m_reply[72]; }
    // Type below 4: 1; 4: 2; 5: 3; else the generation byte, or 3 when it is 0.
    std::uint32_t GetGeneration() const;
};

// Command 0x129: a file from the component repository (chunks of at most 2048 bytes).
class GetOEM : public FixedCommand<152, 2088>
{
public:
    static constexpr std::uint32_t kChunkSize = 2048;
    explicit GetOEM(Channel *holder = nullptr);
    // u32 7 at 8, the file offset at 16, the name at 24 (at most 127 characters).
    void SetFileRequest(std::uint32_t offset, const char *name);
    std::uint32_t ChunkLength() const { return GetU32(m_reply, 24); }
    const std::uint8_t *ChunkData() const { return m_reply + 40; }
};

// Command 0x50 (the pass text query).
class LegacyFlash : public FixedCommand<12, 189>
{
public:
    explicit LegacyFlash(Channel *holder = nullptr);
    const std::uint8_t *Reply() const { return m_reply; }
};

// Command 0x124: the connection probe of the local REST transport (24-byte reply).
class GetPellowInfo : public FixedCommand<8, 24>
{
public:
    explicit GetPellowInfo(Channel *holder = nullptr);
};

}  // namespace CMD

#ifdef VEK_TESTBED
// Tests only: the value the sequence counter takes next is `value` + 1 (before skipping).
void SetSequenceCounter(std::uint32_t value);
#endif

}  // namespace KORM

namespace Velm {

struct FirmwareVersionInfo
{
    std::uint32_t Generation = 0;
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Revision = 0;  // not filled
    std::uint32_t Year = 0;
    std::uint32_t Month = 0;
    std::uint32_t Day = 0;
    std::uint32_t Reserved = 0;  // not filled
};

// Security states as the agent names them.
constexpr int kSecurityProduction = 3;
constexpr int kSecurityHigh = 4;
constexpr int kSecurityFips = 5;
constexpr int kSecurityCnsa = 6;

// Every query accepts a null holder: it then initialises the channel module, opens a channel
// of its own for the call and closes it again.

// Status query; every out pointer may be null.
bool GetFirmwareVersion(KORM::Channel *holder, std::uint32_t *major, std::uint32_t *minor, std::uint32_t *generation,
                        std::uint32_t *buildWord);
// Generation, major, minor and the build date (year, month, day; 0 without a build date).
bool GetFirmwareVersion(KORM::Channel *holder, FirmwareVersionInfo *info);
// generation << 24 | major << 16 | minor << 8, or 0 when the query fails.
std::uint32_t GetPackedFirmwareVersion(KORM::Channel *holder);
// The generation of the first successful query (queried while still unknown; 0 on failure).
std::uint32_t GetGeneration(KORM::Channel *holder);
// The reply's security state above generation 4, else 3; 0 when the query fails.
int GetSecurityState(KORM::Channel *holder);
// "Velm <generation> version <major>.<minor 2 digits>[ (MM/DD/YYYY)]"; empty on failure.
talvsrv::String GetFirmwareVersionString(KORM::Channel *holder);
// The version text of those values (the date part only with a non-zero build word).
talvsrv::String FormatFirmwareVersion(std::uint32_t generation, std::uint32_t major, std::uint32_t minor,
                                      std::uint32_t buildWord);
talvsrv::String GetPassString(KORM::Channel *holder);

// No bound of a repository transfer besides the protocol's 32-bit offsets.
constexpr std::uint64_t kRepoNoSizeBound = UINT64_MAX;

// Copies `fileName` from the controller's component repository to `localPath`: 0 when the
// whole file arrived, non-zero on failure (then nothing this call wrote is left). The file is
// created exclusively (mode 0600): an entry already at `localPath`, a link included, fails the
// transfer and stays as it was. A controller that sends more than `maxBytes` fails it with
// BRELERR_InvalidSize.
int GetFileFromRepo(KORM::Channel *holder, const char *fileName, const char *localPath,
                    std::uint64_t maxBytes = kRepoNoSizeBound);

// The limits of the repository transfer: how often a first request that returns nothing is
// sent again, and the pause before each such try.
constexpr int kRepoEmptyFirstRetries = 5;
constexpr std::uint32_t kRepoEmptyFirstPauseMs = 1000;

}  // namespace Velm
