// One REST request through BLOB operation 7, and the clean-up of the BLOBs it named.
#include "talvsrv/restblob.h"

#include "talvsrv/debuglog.h"

using namespace talvsrv;

namespace Velm {
namespace BLOB {

namespace {

constexpr const char *kName = "Velm::BLOB::Redfish";

// Request fields.
constexpr std::size_t kForm = 12;
constexpr std::size_t kResponseNamespace = 16;
constexpr std::size_t kResponseKey = 32;
constexpr std::size_t kInlineLength = 64;
constexpr std::size_t kInlineBytes = 68;
// Shares offset 68 with the inline bytes: the form field tells which of the two layouts a request
// uses. Namespace and key follow each other, 68 + 16 being the key's offset 84.
constexpr std::size_t kRequestNamespace = 68;
constexpr std::size_t kRequestKey = 84;
constexpr std::size_t kNamespaceField = 16;
constexpr std::size_t kKeyField = 32;

// Reply fields.
constexpr std::size_t kReplyForm = 12;
constexpr std::size_t kReplyLength = 16;
constexpr std::size_t kReplyBytes = 20;

constexpr std::uint32_t kInlineForm = 0;
constexpr std::uint32_t kBlobForm = 1;

// Deletes the BLOBs of one call on every path; the holder's LastError is kept.
class Cleanup
{
public:
    explicit Cleanup(KORM::Channel *holder) : m_holder(holder) {}
    ~Cleanup()
    {
        // The deletions use the same holder and may change its LastError, which would hide the
        // error of the call being finished.
        const std::int32_t lastError = m_holder->LastError;
        // A null key means that there is nothing to delete.
        if (requestKey && Delete(m_holder, kVolatileNamespace, requestKey) != kSuccess)
            TALVSRV_TRACE(2, "%s: Can't delete request data BLOB\n", kName);
        if (responseKey && Delete(m_holder, kVolatileNamespace, responseKey) != kSuccess)
            TALVSRV_TRACE(2, "%s: Can't delete response data BLOB\n", kName);
        m_holder->LastError = lastError;
    }
    Cleanup(const Cleanup &) = delete;
    Cleanup &operator=(const Cleanup &) = delete;

    const char *requestKey = nullptr;   // set once the request BLOB exists
    const char *responseKey = nullptr;  // set while the response BLOB may exist

private:
    KORM::Channel *m_holder;
};

}  // namespace

// Sends a request inline when it fits, otherwise through a BLOB written beforehand, and gets the
// answer back inline or from a BLOB under the key chosen here. The response buffer is emptied
// first, and the failure paths leave it empty.
std::uint32_t Redfish(KORM::Channel *holder, const void *request, std::uint64_t length, Buffer *response)
{
    if (!holder || !request || length == 0 || !response)
        return kInvalidArgument;
    response->Resize(0);
    KORM::CMD::BLOB command(holder);
    char responseKey[32];
    MakeRandomBlobKey(responseKey);
    char requestKey[32] = {};
    // Declared after both key arrays, because it keeps pointers to them and its destructor reads
    // them on the way out.
    Cleanup cleanup(holder);

    command.Begin(OpRestRequest);
    std::uint8_t *packet = command.Request();
    KORM::PutText(packet, kResponseNamespace, kNamespaceField, kVolatileNamespace);
    KORM::PutText(packet, kResponseKey, kKeyField, responseKey);
    // The limit bounds the casts and the copy in this branch, as the inline bytes go into the
    // command's packet.
    if (length <= kInlineRequestLimit) {
        KORM::PutU32(packet, kForm, kInlineForm);
        KORM::PutU32(packet, kInlineLength, static_cast<std::uint32_t>(length));
        std::memcpy(packet + kInlineBytes, request, static_cast<std::size_t>(length));
    } else {
        MakeRandomBlobKey(requestKey);
        TALVSRV_TRACE(8, "%s: Creating request data BLOB: %s\n", kName, requestKey);
        std::uint32_t result = Create(holder, kVolatileNamespace, requestKey);
        if (result != kSuccess) {
            TALVSRV_TRACE(2, "%s: Can't create request data BLOB\n", kName);
            return result;
        }
        // Set between Create and Write: a key that was not created is not deleted, while a BLOB
        // whose writing failed still is.
        cleanup.requestKey = requestKey;
        result = Write(holder, kVolatileNamespace, requestKey, request, length);
        if (result != kSuccess) {
            TALVSRV_TRACE(2, "%s: Can't write request data BLOB\n", kName);
            return result;
        }
        KORM::PutU32(packet, kForm, kBlobForm);
        KORM::PutText(packet, kRequestNamespace, kNamespaceField, kVolatileNamespace);
        KORM::PutText(packet, kRequestKey, kKeyField, requestKey);
    }

    TALVSRV_TRACE(8, "%s: Sending request to Velm\n", kName);
    if (!command.Execute(kRestTimeoutMs)) {
        command.LogFailure(kName);
        // After a failed exchange the response BLOB is taken not to exist.
        if (command.Error == 0)
            cleanup.responseKey = responseKey;
        // The status is translated before the destructor of cleanup runs, so its delete commands
        // come after the result is fixed.
        return command.TranslateStatus();
    }

    const std::uint8_t *reply = command.Reply();
    if (KORM::GetU32(reply, kReplyForm) == kInlineForm) {
        // The inline answer must lie inside what arrived.
        const std::uint32_t size = KORM::GetU32(reply, kReplyLength);
        // The size comes from the reply and is checked twice: against the limit and against the
        // bytes received. A size of 100 needs a reply of at least 120 bytes, since the data starts
        // at 20. Testing the limit first keeps the sum small.
        if (size > kInlineResponseLimit || kReplyBytes + size > command.ReplyLength()) {
            TALVSRV_TRACE(2, "%s: Invalid inline response length %u\n", kName, size);
            command.Protocol();
            return kExchangeFailed;
        }
        response->Assign(reply + kReplyBytes, size);
    } else {
        // Set before the read, so the BLOB is deleted even when reading it fails.
        cleanup.responseKey = responseKey;
        const std::uint32_t result = Read(holder, kVolatileNamespace, responseKey, response);
        if (result != kSuccess) {
            // Drops anything a failed read may have left, so the caller doesn't take part of an
            // answer for the whole.
            response->Resize(0);
            TALVSRV_TRACE(2, "%s: Can't read response data BLOB\n", kName);
            return result;
        }
    }
    TALVSRV_TRACE(8, "%s: Received %lu byte response\n", kName, static_cast<unsigned long>(response->Length));
    return kSuccess;
}

}  // namespace BLOB
}  // namespace Velm
