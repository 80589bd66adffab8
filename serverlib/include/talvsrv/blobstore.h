#pragma once
// The controller's BLOB store: named binary objects addressed by a namespace (at most 15
// characters) and a key (at most 31), each with an attribute block and an ETag. Data moves in
// chunks of 3820 bytes; a BLOB read is limited to 32 MiB.
//
// Every Velm::BLOB function returns a store result code:
//   0      success
//   2      invalid argument found by the client (no holder, empty namespace or key, no data)
//   65535  the command's exchange failed, or a reply did not hold what it described (the
//          holder's LastError then holds the channel error, 71 for a malformed reply)
//   other  the controller's status, translated: 100 -> 1, 101 -> 6, 200 and above -> minus 200
#include <cstdint>

#include "talvsrv/buffer.h"
#include "talvsrv/korm.h"

namespace Velm {
namespace BLOB {

// The 368-byte attribute block (wire format).
struct BLOB_INFO
{
    std::uint32_t Version;
    char ContentType[64];
    char ContentEncoding[32];
    char ETag[64];
    char Creator[64];
    char Extra[140];
};
static_assert(sizeof(BLOB_INFO) == 368, "BLOB_INFO is the 368-byte wire block");

// Version 2, "application/json", "identity", ETag "00000000", "libtalvsrv", "none".
BLOB_INFO DefaultBlobInfo();

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kInvalidArgument = 2;
constexpr std::uint32_t kExchangeFailed = 65535;
constexpr std::uint32_t kChunkSize = 3820;
constexpr std::uint64_t kMaxReadLength = 0x2000000;  // 32 MiB

// Operations of the BLOB command.
enum Operation : std::uint8_t {
    OpCreate = 1,
    OpWriteChunk = 2,
    OpGetInfo = 3,
    OpReadChunk = 4,
    OpDelete = 5,
    OpFinalize = 6,
    OpRestRequest = 7,
};

std::uint32_t Create(KORM::Channel *holder, const char *nameSpace, const char *key, const BLOB_INFO *info = nullptr,
                     const char *ifNoneMatch = nullptr);
// Writes `length` bytes from offset 0 in chunks; a length of 0 sends nothing.
std::uint32_t Write(KORM::Channel *holder, const char *nameSpace, const char *key, const void *data,
                    std::uint64_t length, const char *ifMatch = nullptr, const char *newETag = nullptr);
// Reads the whole BLOB into `out` (a part read stays in `out` when a chunk fails).
std::uint32_t Read(KORM::Channel *holder, const char *nameSpace, const char *key, talvsrv::Buffer *out,
                   BLOB_INFO *info = nullptr, const char *ifMatch = nullptr);
// Attributes and size; at least one output is required.
std::uint32_t GetInfo(KORM::Channel *holder, const char *nameSpace, const char *key, BLOB_INFO *info,
                      std::uint64_t *length = nullptr);
std::uint32_t Delete(KORM::Channel *holder, const char *nameSpace, const char *key, const char *ifMatch = nullptr);
std::uint32_t Finalize(KORM::Channel *holder, const char *nameSpace, const char *key, const char *ifMatch = nullptr);
// The names of the BLOBs in a namespace (at most 11 characters for this command); names
// already added stay in `out` when a later page fails.
std::uint32_t List(KORM::Channel *holder, const char *nameSpace, talvsrv::StringList *out);

// Fills `key` (32 bytes) with 31 random capital letters and a NUL.
// The letters come from rand(), seeded once by the device layer.
void MakeRandomBlobKey(char key[32]);

// The longest listing a client accepts, in names.
constexpr std::uint64_t kMaxListNames = 1000000;

}  // namespace BLOB
}  // namespace Velm

namespace KORM {
namespace CMD {

// Command 0x11C: one BLOB store operation per execution (request 4016 bytes, reply 4096).
class BLOB : public FixedCommand<4016, 4096>
{
public:
    explicit BLOB(Channel *holder);

    // The request body is zeroed and carries `operation`.
    void Begin(std::uint8_t operation);
    // Namespace at 12 and key at 28 (cut to 15 and 31 characters).
    void SetKey(const char *nameSpace, const char *key);
    bool Create(const char *nameSpace, const char *key, const Velm::BLOB::BLOB_INFO *info, const char *ifNoneMatch);
    // One chunk of at most 3820 bytes.
    bool WriteChunk(const char *nameSpace, const char *key, std::uint32_t offset, const void *data,
                    std::uint32_t length, const char *ifMatch, const char *newETag);
    bool Write(const char *nameSpace, const char *key, const void *data, std::uint64_t length, const char *ifMatch,
               const char *newETag);
    bool GetInfo(const char *nameSpace, const char *key, Velm::BLOB::BLOB_INFO *info, std::uint64_t *length);
    // Reads at most `length` (at most 3820) bytes at `offset` into `out`; *got is the count
    // returned, which is at least 1 and at most `length`.
    bool ReadChunk(const char *nameSpace, const char *key, std::uint32_t offset, std::uint32_t length,
                   const char *ifMatch, std::uint8_t *out, std::uint32_t *got);
    bool Read(const char *nameSpace, const char *key, talvsrv::Buffer *out, Velm::BLOB::BLOB_INFO *info,
              const char *ifMatch);
    bool Delete(const char *nameSpace, const char *key, const char *ifMatch);
    bool Finalize(const char *nameSpace, const char *key, const char *ifMatch);

    // The store result code of the last execution (see Velm::BLOB).
    std::uint32_t TranslateStatus() const;
    static std::uint32_t TranslateStatus(std::uint32_t error, std::uint32_t status);

    // Client-side refusal of a request: Error 22 (also the holder's LastError).
    bool FailArgument();
    bool Protocol() { return FailProtocol(pChannel); }

    std::uint8_t *Request() { return m_request; }
    const std::uint8_t *Reply() const { return m_reply; }
};

// Command 0x108: one page of a namespace listing (request 80 bytes, reply 4096).
class LegacyBLOB : public FixedCommand<80, 4096>
{
public:
    explicit LegacyBLOB(Channel *holder);
    // u8 7 at 8, u16 25 at 10, the namespace at 16 (11 characters), u16 '/' at 28, the index at 32.
    void SetListRequest(const char *nameSpace, std::uint32_t index);
    std::uint32_t NameCount() const { return GetU32(m_reply, 40); }
    const std::uint8_t *Reply() const { return m_reply; }
    bool Protocol() { return FailProtocol(pChannel); }
};

}  // namespace CMD
}  // namespace KORM
