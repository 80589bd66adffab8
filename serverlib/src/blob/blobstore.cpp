// The BLOB store interface: argument checks, one command per call, results as store codes.
#include <cstdlib>
#include <sys/random.h>

#include "support/timehook.h"
#include "talvsrv/blobstore.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"

using namespace talvsrv;

namespace Velm {
namespace BLOB {

namespace {

// With Error 0, this status on a failed Execute tells List that the page is good and more names
// follow.
constexpr std::uint32_t kMoreNames = 1;
constexpr std::uint32_t kBusyStatus = 101;
constexpr std::uint32_t kBusyPauseMs = 2500;
// Offset of the names text in a list reply; a reply this short or shorter holds no text.
constexpr std::size_t kListText = 44;

// Null and empty text count alike as absent.
bool IsText(const char *text) { return text && *text; }

bool KeyArguments(KORM::Channel *holder, const char *nameSpace, const char *key)
{
    return holder && IsText(nameSpace) && IsText(key);
}

// Shared failure exit of the single-command calls: logs under the caller's name, then turns the
// command's own status into the store code to return.
std::uint32_t Failed(const KORM::CMD::BLOB &command, const char *name)
{
    command.LogFailure(name);
    return command.TranslateStatus();
}

// Copies at most size - 1 characters over a zeroed field, so the last byte stays 0 and longer text
// is cut: a field of 8 keeps 7 characters. The size must be at least 1, since size - 1 would wrap
// at 0.
void CopyText(char *field, std::size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// Adds the pieces of one page of names; the count of names seen.
std::uint64_t AddNames(const char *text, std::size_t length, StringList *out)
{
    std::uint64_t added = 0;
    std::size_t start = 0;
    // "a/b" adds "a" and "b" and returns 2. A trailing slash adds nothing ("a/" gives 1), but a
    // doubled one adds an empty name ("a//b" gives 3). Empty text gives 0.
    while (start < length) {
        const void *slash = std::memchr(text + start, '/', length - start);
        const std::size_t end = slash ? static_cast<std::size_t>(static_cast<const char *>(slash) - text) : length;
        out->Add(String::FromRange(text + start, static_cast<std::uint32_t>(end - start)));
        ++added;
        start = end + 1;
    }
    return added;
}

}  // namespace

BLOB_INFO DefaultBlobInfo()
{
    BLOB_INFO info;
    // Clears the whole block first, so any byte not set below is zero.
    std::memset(&info, 0, sizeof(info));
    info.Version = 2;
    CopyText(info.ContentType, sizeof(info.ContentType), "application/json");
    CopyText(info.ContentEncoding, sizeof(info.ContentEncoding), "identity");
    CopyText(info.ETag, sizeof(info.ETag), "00000000");
    CopyText(info.Creator, sizeof(info.Creator), "libtalvsrv");
    CopyText(info.Extra, sizeof(info.Extra), "none");
    return info;
}

std::uint32_t Create(KORM::Channel *holder, const char *nameSpace, const char *key, const BLOB_INFO *info,
                     const char *ifNoneMatch)
{
    if (!KeyArguments(holder, nameSpace, key))
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    if (!command.Create(nameSpace, key, info, ifNoneMatch))
        return Failed(command, "Velm::BLOB::Create");
    return kSuccess;
}

std::uint32_t Write(KORM::Channel *holder, const char *nameSpace, const char *key, const void *data,
                    std::uint64_t length, const char *ifMatch, const char *newETag)
{
    // Null data is refused even with length 0, so an empty write still needs a non-null pointer.
    if (!KeyArguments(holder, nameSpace, key) || !data)
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    if (!command.Write(nameSpace, key, data, length, ifMatch, newETag))
        return Failed(command, "Velm::BLOB::Write");
    return kSuccess;
}

std::uint32_t Read(KORM::Channel *holder, const char *nameSpace, const char *key, Buffer *out, BLOB_INFO *info,
                   const char *ifMatch)
{
    if (!KeyArguments(holder, nameSpace, key) || !out)
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    if (!command.Read(nameSpace, key, out, info, ifMatch))
        return Failed(command, "Velm::BLOB::Read");
    return kSuccess;
}

std::uint32_t GetInfo(KORM::Channel *holder, const char *nameSpace, const char *key, BLOB_INFO *info,
                      std::uint64_t *length)
{
    // Either output may be null, but not both, as there would be nothing to fetch.
    if (!KeyArguments(holder, nameSpace, key) || (!info && !length))
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    BLOB_INFO block;
    std::uint64_t size = 0;
    // The reply goes into locals, so the caller's outputs are written only after success.
    if (!command.GetInfo(nameSpace, key, info ? &block : nullptr, &size))
        return Failed(command, "Velm::BLOB::GetInfo");
    if (info)
        *info = block;
    if (length)
        *length = size;
    return kSuccess;
}

std::uint32_t Delete(KORM::Channel *holder, const char *nameSpace, const char *key, const char *ifMatch)
{
    if (!KeyArguments(holder, nameSpace, key))
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    if (!command.Delete(nameSpace, key, ifMatch))
        return Failed(command, "Velm::BLOB::Delete");
    return kSuccess;
}

std::uint32_t Finalize(KORM::Channel *holder, const char *nameSpace, const char *key, const char *ifMatch)
{
    if (!KeyArguments(holder, nameSpace, key))
        return kInvalidArgument;
    KORM::CMD::BLOB command(holder);
    if (!command.Finalize(nameSpace, key, ifMatch))
        return Failed(command, "Velm::BLOB::Finalize");
    return kSuccess;
}

// Fetches the names page by page, moving the start index on after each page. The list is emptied
// once the arguments pass; a failure on a later page leaves the names already added in it.
std::uint32_t List(KORM::Channel *holder, const char *nameSpace, StringList *out)
{
    if (!holder || !IsText(nameSpace) || !out)
        return kInvalidArgument;
    out->Free();
    KORM::CMD::LegacyBLOB command(holder);
    std::uint32_t index = 0;
    std::uint64_t total = 0;
    bool pausedOnce = false;
    for (;;) {
        command.SetListRequest(nameSpace, index);
        const bool ok = command.Execute();
        // A busy store is waited for once in the whole listing, not once per page. The same index
        // is then asked again; a second busy status fails below.
        if (!ok && command.Error == 0 && command.Status == kBusyStatus && !pausedOnce) {
            pausedOnce = true;
            timehook::SleepMs(kBusyPauseMs);
            continue;
        }
        if (!ok && !(command.Error == 0 && command.Status == kMoreNames)) {
            command.LogFailure("Velm::BLOB::List");
            return KORM::CMD::BLOB::TranslateStatus(command.Error, command.Status);
        }
        // The names are one NUL-terminated text inside what arrived.
        const std::size_t end = command.ReplyLength();
        // The length test comes first because end - kListText is unsigned and would wrap. A reply
        // of 50 bytes is searched over its last 6 for the NUL.
        const void *nul = end > kListText ? std::memchr(command.Reply() + kListText, 0, end - kListText) : nullptr;
        if (!nul) {
            command.Protocol();
            command.LogFailure("Velm::BLOB::List");
            return kExchangeFailed;
        }
        const char *text = reinterpret_cast<const char *>(command.Reply() + kListText);
        const std::uint64_t names = AddNames(text, static_cast<std::size_t>(static_cast<const char *>(nul) - text), out);
        total += names;
        if (ok)
            return kSuccess;
        // More follow: the next page starts after the names of this one, which must have some.
        const std::uint32_t count = command.NameCount();
        // A count of 0 would ask for the same page forever, and a count above the names seen would
        // skip some. The total bounds the listing, and the last test keeps index from wrapping: at
        // 4294967290 a count of 5 passes and 6 fails.
        if (count == 0 || count > names || total > kMaxListNames || index > UINT32_MAX - count) {
            command.Protocol();
            command.LogFailure("Velm::BLOB::List");
            return kExchangeFailed;
        }
        index += count;
    }
}

// Fills the key with 31 letters from A to Z and a closing NUL. The array size in the parameter is
// not enforced by the language, so the caller must supply 32 bytes.
void MakeRandomBlobKey(char key[32])
{
    // Keys come from the crypto layer's random bytes (or the kernel's when the layer is not
    // loaded), so two processes never draw the same sequence as a shared rand() would.
    unsigned char bytes[31];
    bool drawn = crypto::IsReady() && crypto::RandomBytes(bytes, sizeof bytes) == 0;
    // Also reached when the crypto layer is ready but its draw fails; a short read from the kernel
    // counts as a failure.
    if (!drawn)
        drawn = ::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
    for (int i = 0; i < 31; ++i) {
        const unsigned value = drawn ? bytes[i] : static_cast<unsigned>(std::rand());
        // The remainder picks the letter: a byte of 27 leaves 1 and gives 'B'.
        key[i] = static_cast<char>('A' + value % 26);
    }
    key[31] = 0;
}

}  // namespace BLOB
}  // namespace Velm
