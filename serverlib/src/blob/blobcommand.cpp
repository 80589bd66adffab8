// The BLOB command (0x11C) and the namespace listing command (0x108): request bodies, chunked
// transfers and the checks of every reply against what was asked and what arrived.
#include <cstdlib>

#include "talvsrv/blobstore.h"

using namespace talvsrv;
using Velm::BLOB::BLOB_INFO;

namespace KORM {
namespace CMD {

namespace {

// Applies to one command. A Write or Read of several chunks can therefore take longer in total.
constexpr std::int32_t kBlobTimeoutMs = 30000;

// Request fields.
constexpr std::size_t kOperation = 8;
// Namespace and key have the same place in each BLOB operation: 12 to 27 and 28 to 59. From 60 on
// the layout depends on the operation.
constexpr std::size_t kNamespace = 12;
constexpr std::size_t kNamespaceField = 16;
constexpr std::size_t kKey = 28;
constexpr std::size_t kKeyField = 32;
constexpr std::size_t kCreateInfo = 60;
// The info block has the 368 bytes from 60 to 427 before this tag field.
constexpr std::size_t kCreateIfNoneMatch = 428;
constexpr std::size_t kTagField = 64;
constexpr std::size_t kIfMatch = 60;
// Follows the 64-byte tag at 60. The new tag then fills 132 to 195, and the data starts at 196.
constexpr std::size_t kWriteOffset = 124;
constexpr std::size_t kWriteLength = 128;
constexpr std::size_t kWriteNewETag = 132;
constexpr std::size_t kWriteData = 196;
constexpr std::size_t kReadOffset = 60;
constexpr std::size_t kReadLength = 64;
constexpr std::size_t kReadIfMatch = 68;

// Reply fields.
constexpr std::size_t kReplyLengthField = 12;
// Info block and chunk data share this offset, since a reply carries one or the other.
constexpr std::size_t kReplyInfo = 16;
constexpr std::size_t kReplyData = 16;

// Listing request and reply.
constexpr std::size_t kListNamespace = 16;
// Four bytes shorter than the namespace field of the BLOB command, and at 16 instead of 12.
constexpr std::size_t kListNamespaceField = 12;
constexpr std::size_t kListIndex = 32;

// Texts in a reply may fill their field without a NUL. This gives up the last byte so that they
// can be read as C strings.
void TerminateField(char *field, std::size_t size) { field[size - 1] = 0; }

}  // namespace

BLOB::BLOB(Channel *holder) : FixedCommand(holder, kBLOB, kBlobTimeoutMs, true, true) {}

// Clears the whole request first, so no field of an earlier operation on the same object is sent
// again. It must therefore come before any field is set.
void BLOB::Begin(std::uint8_t operation)
{
    ClearRequest();
    m_request[kOperation] = operation;
}

void BLOB::SetKey(const char *nameSpace, const char *key)
{
    PutText(m_request, kNamespace, kNamespaceField, nameSpace);
    PutText(m_request, kKey, kKeyField, key);
}

// Reports a refused argument the way a failed exchange is reported, without sending anything.
// Status is cleared so that the result of an earlier command does not linger beside the new error.
bool BLOB::FailArgument()
{
    Status = 0;
    Error = BRELERR_InvalidParameter;
    if (pChannel)
        pChannel->LastError = BRELERR_InvalidParameter;
    return false;
}

bool BLOB::Create(const char *nameSpace, const char *key, const BLOB_INFO *info, const char *ifNoneMatch)
{
    Begin(Velm::BLOB::OpCreate);
    SetKey(nameSpace, key);
    // A null info stands for the default block, so the block is sent in either case.
    const BLOB_INFO block = info ? *info : Velm::BLOB::DefaultBlobInfo();
    std::memcpy(m_request + kCreateInfo, &block, sizeof(block));
    PutText(m_request, kCreateIfNoneMatch, kTagField, ifNoneMatch);
    return Execute();
}

bool BLOB::WriteChunk(const char *nameSpace, const char *key, std::uint32_t offset, const void *data,
                      std::uint32_t length, const char *ifMatch, const char *newETag)
{
    // The length limit keeps the data inside the request buffer. A chunk of length 0 is allowed
    // and may have null data.
    if (length > Velm::BLOB::kChunkSize || (length && !data))
        return FailArgument();
    Begin(Velm::BLOB::OpWriteChunk);
    SetKey(nameSpace, key);
    PutText(m_request, kIfMatch, kTagField, ifMatch);
    PutU32(m_request, kWriteOffset, offset);
    PutU32(m_request, kWriteLength, length);
    if (newETag) {
        PutText(m_request, kWriteNewETag, kTagField, newETag);
    } else {
        // No new tag is sent as 63 bytes of 0xFF and a NUL, which keeps it distinct from an empty
        // tag, whose field is all zero.
        std::memset(m_request + kWriteNewETag, 0xFF, kTagField - 1);
        m_request[kWriteNewETag + kTagField - 1] = 0;
    }
    if (length)
        std::memcpy(m_request + kWriteData, data, length);
    return Execute();
}

bool BLOB::Write(const char *nameSpace, const char *key, const void *data, std::uint64_t length, const char *ifMatch,
                 const char *newETag)
{
    // Chunk offsets are 32 bits wide in the request, so a longer blob could not be addressed.
    if (length > UINT32_MAX)
        return FailArgument();
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    // With length 0 the loop sends nothing and the call succeeds, so results of an earlier command
    // must be cleared here.
    Error = 0;
    Status = 0;
    // The offset is 64 bits wide because adding a chunk near the 4 GiB limit would wrap a 32-bit
    // one and the loop would not end.
    for (std::uint64_t offset = 0; offset < length; offset += Velm::BLOB::kChunkSize) {
        const std::uint64_t left = length - offset;
        const auto chunk = static_cast<std::uint32_t>(left < Velm::BLOB::kChunkSize ? left : Velm::BLOB::kChunkSize);
        // Each chunk carries the same two tags. A failure stops the loop, and chunks already
        // accepted are not undone.
        if (!WriteChunk(nameSpace, key, static_cast<std::uint32_t>(offset), bytes + offset, chunk, ifMatch, newETag))
            return false;
    }
    return true;
}

bool BLOB::GetInfo(const char *nameSpace, const char *key, BLOB_INFO *info, std::uint64_t *length)
{
    Begin(Velm::BLOB::OpGetInfo);
    SetKey(nameSpace, key);
    if (!Execute())
        return false;
    // Checked before copying, so that a short reply is not taken for a full info block.
    if (ReplyLength() < kReplyInfo + sizeof(BLOB_INFO))
        return Protocol();
    if (info) {
        std::memcpy(info, m_reply + kReplyInfo, sizeof(*info));
        TerminateField(info->ContentType, sizeof(info->ContentType));
        TerminateField(info->ContentEncoding, sizeof(info->ContentEncoding));
        TerminateField(info->ETag, sizeof(info->ETag));
        TerminateField(info->Creator, sizeof(info->Creator));
        TerminateField(info->Extra, sizeof(info->Extra));
    }
    // The length is a field of its own ahead of the block, so a caller may ask for it and pass a
    // null info.
    if (length)
        *length = GetU32(m_reply, kReplyLengthField);
    return true;
}

bool BLOB::ReadChunk(const char *nameSpace, const char *key, std::uint32_t offset, std::uint32_t length,
                     const char *ifMatch, std::uint8_t *out, std::uint32_t *got)
{
    if (length == 0 || length > Velm::BLOB::kChunkSize || !out || !got)
        return FailArgument();
    Begin(Velm::BLOB::OpReadChunk);
    SetKey(nameSpace, key);
    PutU32(m_request, kReadOffset, offset);
    PutU32(m_request, kReadLength, length);
    PutText(m_request, kReadIfMatch, kTagField, ifMatch);
    if (!Execute())
        return false;
    // No bytes would read for ever; more than asked, or more than arrived, is not a chunk.
    const std::uint32_t count = GetU32(m_reply, kReplyLengthField);
    // A count below the request is accepted. For example, with 100 bytes asked, a count of 60
    // passes when at least 76 bytes arrived, while a count of 100 in an 80-byte reply fails
    // because 16 + 100 exceeds 80.
    if (count == 0 || count > length || kReplyData + count > ReplyLength())
        return Protocol();
    std::memcpy(out, m_reply + kReplyData, count);
    *got = count;
    return true;
}

bool BLOB::Read(const char *nameSpace, const char *key, Buffer *out, BLOB_INFO *info, const char *ifMatch)
{
    BLOB_INFO block;
    std::uint64_t length = 0;
    if (!GetInfo(nameSpace, key, info ? &block : nullptr, &length))
        return false;
    // The length comes from the reply, so it is bounded before memory is set aside for it.
    if (length > Velm::BLOB::kMaxReadLength)
        return FailArgument();
    // An empty blob needs no chunk request, and ReadChunk would refuse a length of 0.
    if (length == 0) {
        out->Resize(0);
    } else {
        out->ResizeZeroFill(length);
        std::uint64_t offset = 0;
        while (offset < length) {
            const std::uint64_t left = length - offset;
            const auto want = static_cast<std::uint32_t>(left < Velm::BLOB::kChunkSize ? left : Velm::BLOB::kChunkSize);
            std::uint32_t got = 0;
            if (!ReadChunk(nameSpace, key, static_cast<std::uint32_t>(offset), want, ifMatch, out->Data + offset, &got))
                return false;
            // Advances by what arrived, not by what was asked, so a short chunk leaves no gap.
            // ReadChunk fails on a count of 0, which guarantees progress.
            offset += got;
        }
    }
    // Handed over only after all data has arrived. After a failed chunk, info is unchanged, but
    // the buffer already has its full size and may be partly filled.
    if (info)
        *info = block;
    return true;
}

// The tag goes to 60 here and in Finalize, where a write chunk has it too; a read chunk has it at
// 68.
bool BLOB::Delete(const char *nameSpace, const char *key, const char *ifMatch)
{
    Begin(Velm::BLOB::OpDelete);
    SetKey(nameSpace, key);
    PutText(m_request, kIfMatch, kTagField, ifMatch);
    return Execute();
}

bool BLOB::Finalize(const char *nameSpace, const char *key, const char *ifMatch)
{
    Begin(Velm::BLOB::OpFinalize);
    SetKey(nameSpace, key);
    PutText(m_request, kIfMatch, kTagField, ifMatch);
    return Execute();
}

// Folds error and status into one number, with a failed exchange taking precedence. Statuses 100
// and 101 become 1 and 6, and those from 200 on lose 200, so 203 gives 3 and 200 gives 0. Others
// pass unchanged, such as 150.
std::uint32_t BLOB::TranslateStatus(std::uint32_t error, std::uint32_t status)
{
    if (error != 0)
        return Velm::BLOB::kExchangeFailed;
    if (status == 100)
        return 1;
    if (status == 101)
        return 6;
    if (status >= 200)
        return status - 200;
    return status;
}

std::uint32_t BLOB::TranslateStatus() const { return TranslateStatus(Error, Status); }

LegacyBLOB::LegacyBLOB(Channel *holder) : FixedCommand(holder, kLegacyBLOB, kBlobTimeoutMs, true, true) {}

// Only fills the request; executing it is left to the caller. One call asks for one index, so a
// listing needs a new request for each.
void LegacyBLOB::SetListRequest(const char *nameSpace, std::uint32_t index)
{
    ClearRequest();
    m_request[8] = 7;
    PutU16(m_request, 10, 25);
    PutText(m_request, kListNamespace, kListNamespaceField, nameSpace);
    PutU16(m_request, 28, '/');
    PutU32(m_request, kListIndex, index);
}

}  // namespace CMD
}  // namespace KORM
