/*
 * Carries event-log, file and directory calls to the log store as fixed-size packets over one
 * shared channel. A public function checks its arguments, fills a zeroed request at fixed offsets
 * and hands it to ExecuteBlackboxRequest, which adds the header, sends it, and after a channel
 * fault resets and sends once more. The caller gets the store's result word, a handle or a count,
 * or -1 for bad arguments or a failed exchange. InitBlackboxLibrary must come first, because
 * requests fail without the channel; its calls are counted, and the last matching
 * TerminateBlackboxLibrary closes the channel.
 */
#include "talvsrv/blackbox.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "talvsrv/brel.h"
#include "talvsrv/debuglog.h"
#include "support/processcaches.h"

namespace talvsrv {

namespace {

// Request layout (from the 8-byte header on).
constexpr std::size_t kClassOffset = 8;
// The code is read together with the class at 8: code 1 registers a feeder in the event class but
// opens a file in the file class.
constexpr std::size_t kCodeOffset = 12;
// Reply layout.
constexpr std::size_t kResultOffset = 8;

// Event interface codes.
enum : std::uint32_t {
    // These values go out on the wire in the word at 12, so they must keep their numbers; 10 and
    // 12 are not used here.
    EventRegisterFeeder = 1,
    EventUnregisterFeeder = 2,
    EventSetFeederCode = 3,
    EventDescribe = 4,
    EventSetFilter = 5,
    EventLogData = 6,
    EventLogDataArray = 7,
    EventLogDataInstanceField = 8,
    EventLogDataInstance = 9,
    EventLogDataStatic = 11,
    EventAllocateClass = 13,
};

// File and directory interface codes.
enum : std::uint32_t {
    // Files and directories share one class and so one number range. Their requests still differ
    // in layout: a file handle travels at 20, a directory handle at 80.
    FileOpen = 1,
    FileClose = 2,
    FileRead = 3,
    FileWrite = 4,
    FileSeek = 5,
    FileDelete = 6,
    DirOpen = 7,
    DirRead = 8,
    DirClose = 9,
    DirChange = 10,
    FileSize = 11,
    DirRewind = 12,
};

// Class numbers run from 1 to this value; ValidClass refuses 0.
constexpr std::uint32_t kMaxClass = 255;
// Unlike a class number, a feeder code may be 0, so the valid range is 0 to 255.
constexpr std::uint32_t kMaxCode = 255;
constexpr std::uint32_t kSetCodeKind = 2;
// File data starts here in write requests and in read replies alike. ReadBlackboxFile also
// subtracts it from the reply size to learn how many data bytes came back.
constexpr std::size_t kFileDataOffset = 80;

// Raised before s_InitMutex is taken but lowered under it, hence atomic.
std::atomic<int> s_InitCount{0};
// Guards creating and closing the channel (and the module reference that goes with it).
std::mutex s_InitMutex;
// Serialises every request from its sequence number to the retry, and the channel's end.
std::recursive_mutex s_BlackboxMutex;
// Set and cleared with both mutexes held, so holding s_BlackboxMutex alone is enough to use it.
HCHANNEL s_BlackboxChannel = nullptr;
// Guarded by s_InitMutex. It stays true when creating the channel fails, so the next
// InitBlackboxLibrary does not take a second module reference.
bool s_ModuleHeld = false;
// Guarded by s_BlackboxMutex. Being 16 bits wide, it wraps from 65535 to 0.
std::uint16_t s_BlackboxSequence = 0;

// One whole packet, header included, so the offsets used in this namespace count from the header's
// first byte.
struct Request
{
    std::uint8_t bytes[kBlackboxRequestSize];
};

// Sized for the largest reply accepted; the length that the packet itself states is read with
// ReplySize.
struct Reply
{
    std::uint8_t bytes[kBlackboxReplySize];
};

// Copies bytes instead of casting the pointer, since the array has no alignment guarantee for
// 32-bit access. The value goes out in host byte order.
void PutU32(Request &r, std::size_t offset, std::uint32_t value) { std::memcpy(r.bytes + offset, &value, 4); }

std::uint32_t GetU32(const Reply &r, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, r.bytes + offset, 4);
    return value;
}

std::int32_t GetI32(const Reply &r, std::size_t offset) { return static_cast<std::int32_t>(GetU32(r, offset)); }

// The first two bytes of a packet hold its size, as in the header that ExecuteBlackboxRequest
// writes. A zeroed reply gives 0.
std::uint16_t ReplySize(const Reply &r)
{
    std::uint16_t size;
    std::memcpy(&size, r.bytes, 2);
    return size;
}

// Copies a text into the zeroed request (its length was checked against the field).
void PutText(Request &r, std::size_t offset, const char *text)
{
    // The NUL is not copied; it comes from the zeroed request, so InitBlackboxRequest must run
    // before this.
    std::memcpy(r.bytes + offset, text, std::strlen(text));
}

// Null fails the test, so callers need no null check of their own. The limit leaves out the NUL; a
// text of exactly maxLength characters fits.
bool TextFits(const char *text, std::size_t maxLength) { return text && std::strlen(text) <= maxLength; }

// Returns -1 so that a caller can trace and leave in one statement. That is the same value a
// failed exchange gives, so only the trace tells them apart.
int Invalid(const char *function)
{
    TALVSRV_TRACE(2, "%s: Invalid parameter\n", function);
    return -1;
}

// Zeroes the request and fills class and code; the header is completed when it is sent.
void InitBlackboxRequest(Request &r, std::uint32_t requestClass, std::uint32_t code)
{
    // Zeroing matters beyond tidiness: it ends the texts, fills the fields a request does not set
    // and keeps stack contents out of the packet.
    std::memset(r.bytes, 0, sizeof(r.bytes));
    PutU32(r, kClassOffset, requestClass);
    PutU32(r, kCodeOffset, code);
}

// Sends the request on the shared channel and receives the reply; true when the reply is valid.
// A failure that leaves the channel needing a reset is retried once after the reset.
bool ExecuteBlackboxRequest(Request &r, Reply &reply)
{
    // Held through the reset and the second try, so no other thread's packet can come between
    // them, and TerminateBlackboxLibrary cannot close the channel in mid-exchange.
    std::lock_guard<std::recursive_mutex> lock(s_BlackboxMutex);
    if (!s_BlackboxChannel) {
        TALVSRV_TRACE(2, "ExecuteBlackboxRequest: No channel; InitBlackboxLibrary was not called\n");
        return false;
    }
    // Raised before use, so the first request of the process carries number 1.
    ++s_BlackboxSequence;
    const BRELHDR header = {static_cast<std::uint16_t>(kBlackboxRequestSize), s_BlackboxSequence, 0,
                            kBlackboxServiceId, 0};
    std::memcpy(r.bytes, &header, sizeof(header));
    // Reply fields that the exchange does not fill then read as 0 rather than as stack contents.
    std::memset(reply.bytes, 0, sizeof(reply.bytes));

    int error = BrelPacketExchange(s_BlackboxChannel, r.bytes, reply.bytes, static_cast<std::int32_t>(sizeof(reply.bytes)));
    if (error == BRELERR_Success)
        return true;
    // A failure that does not call for a reset ends here without a second try.
    if (BrelNeedsReset(s_BlackboxChannel) != 1)
        return false;
    const int reset = BrelReset(s_BlackboxChannel);
    if (reset != BRELERR_Success) {
        TALVSRV_TRACE(2, "ExecuteBlackboxRequest: BrelReset failed (%d)\n", reset);
        return false;
    }
    // Clears what the failed first try may have left. The request's header is not rebuilt, so the
    // second try draws no new sequence number.
    std::memset(reply.bytes, 0, sizeof(reply.bytes));
    error = BrelPacketExchange(s_BlackboxChannel, r.bytes, reply.bytes, static_cast<std::int32_t>(sizeof(reply.bytes)));
    if (error != BRELERR_Success) {
        TALVSRV_TRACE(2, "ExecuteBlackboxRequest: BrelPacketExchange failed again (%d)\n", error);
        return false;
    }
    TALVSRV_TRACE(8, "ExecuteBlackboxRequest: BrelPacketExchange worked after reset\n");
    return true;
}

// A request whose answer is the reply's result.
int ResultOf(Request &r)
{
    // A result of -1 from the store looks the same to the caller as a failed exchange.
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return GetI32(reply, kResultOffset);
}

// Common body of the three describe calls, which differ only in the kind word at 20. The size
// counts bytes and must be a whole number of descriptors. Testing the lower bound first also stops
// negative sizes before the remainder is taken and before the casts to unsigned.
int Describe(const char *function, std::uint32_t handle, std::uint32_t kind, std::int32_t size, const void *list)
{
    if (handle == 0 || !list || size < static_cast<std::int32_t>(kBlackboxDescriptorSize)
        || size > static_cast<std::int32_t>(kBlackboxMaxDescriptorBytes) || size % kBlackboxDescriptorSize != 0)
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventDescribe);
    PutU32(r, 16, handle);
    PutU32(r, 20, kind);
    PutU32(r, 24, static_cast<std::uint32_t>(size));
    std::memcpy(r.bytes + 28, list, static_cast<std::size_t>(size));
    return ResultOf(r);
}

// Common body of the log calls: handle at 16, size at 20, instance at 24, field at 28, data from
// 32. Calls without an instance or a field pass 0 for them. Size 0 is valid and may come with null
// data; the request then carries no data bytes.
int LogCore(const char *function, std::uint32_t code, std::uint32_t handle, std::int32_t instance, std::int32_t field,
            const void *data, std::uint32_t size)
{
    if (handle == 0 || instance < 0 || field < 0 || size > kBlackboxMaxData || (size != 0 && !data))
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, code);
    PutU32(r, 16, handle);
    PutU32(r, 20, size);
    PutU32(r, 24, static_cast<std::uint32_t>(instance));
    PutU32(r, 28, static_cast<std::uint32_t>(field));
    if (size != 0)
        std::memcpy(r.bytes + 32, data, size);
    return ResultOf(r);
}

// Common body of both register calls, with the name at 16 and the numbers from 48 on. The callers
// have checked the handle pointer and the class.
int Register(const char *function, const char *name, std::int32_t classNumber, std::uint32_t flags,
             std::int32_t recordSize, std::uint32_t count, std::uint32_t *handle)
{
    if (!TextFits(name, kBlackboxMaxNameLength))
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventRegisterFeeder);
    PutText(r, 16, name);
    PutU32(r, 48, static_cast<std::uint32_t>(classNumber));
    PutU32(r, 52, flags);
    PutU32(r, 56, static_cast<std::uint32_t>(recordSize));
    PutU32(r, 60, count);
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    const int result = GetI32(reply, kResultOffset);
    // The caller's handle is written only on result 0; after a failure it keeps its former value.
    if (result == 0)
        *handle = GetU32(reply, 12);
    return result;
}

// Taken as signed so that a negative number is refused here, before Register casts it to unsigned.
bool ValidClass(std::int32_t classNumber)
{
    return classNumber >= 1 && classNumber <= static_cast<std::int32_t>(kMaxClass);
}

// File requests that name a file: the name at 24 in 32 bytes.
int NamedFileRequest(const char *function, std::uint32_t code, const char *name, Reply &reply)
{
    // A return of 0 means only that a reply arrived. The caller still has to read the store's own
    // result from it.
    if (!TextFits(name, kBlackboxMaxNameLength))
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, code);
    PutText(r, 24, name);
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return 0;
}

// Directory requests by handle: the handle at 80.
int DirHandleRequest(const char *function, std::uint32_t code, int handle, Reply &reply)
{
    // Handle 0 is refused without sending anything; negative values pass and go out as their
    // unsigned bits.
    if (handle == 0)
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, code);
    PutU32(r, 80, static_cast<std::uint32_t>(handle));
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return 0;
}

// Directory requests by name: the name at 16, ending at 55 at the latest.
int DirNameRequest(const char *function, std::uint32_t code, const char *name, Reply &reply)
{
    // Directory names have their own length limit and start at 16, not at 24 as file names do.
    if (!TextFits(name, kBlackboxMaxDirNameLength))
        return Invalid(function);
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, code);
    PutText(r, 16, name);
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return 0;
}

}  // namespace

// ---- Library ---------------------------------------------------------------------------------------

std::uint32_t InitBlackboxLibrary()
{
    // Counted before the lock, so a TerminateBlackboxLibrary that has not yet lowered the count
    // sees this user and keeps the channel. A failed creation does not take the count back: a call
    // that returns 0 needs its TerminateBlackboxLibrary too.
    s_InitCount.fetch_add(1);
    std::lock_guard<std::mutex> init(s_InitMutex);
    if (!s_ModuleHeld) {
        // The log store's own reference: the module frees every channel when its last user
        // terminates, and this one must outlive the other users.
        BrelInitialize(0);
        s_ModuleHeld = true;
    }
    // Taken after s_InitMutex, in the same order as in TerminateBlackboxLibrary; the reverse order
    // in one of them could deadlock.
    std::lock_guard<std::recursive_mutex> lock(s_BlackboxMutex);
    // Tested on each call, not just the first, so a later call can still create the channel after
    // an earlier failure.
    if (!s_BlackboxChannel) {
        HCHANNEL channel = nullptr;
        const int error = BrelCreate(&channel);
        if (error != BRELERR_Success) {
            TALVSRV_TRACE(2, "InitBlackboxLibrary: BrelCreate failed (%d)\n", error);
            return 0;
        }
        // The store's packets are never protected: they travel over the REST channel's device
        // while that one holds it, and the process needs no second device.
        BrelSetDeviceSharing(channel, 1);
        // Published only once sharing is set, so no request uses the channel before that.
        s_BlackboxChannel = channel;
    }
    return 1;
}

void TerminateBlackboxLibrary()
{
    std::lock_guard<std::mutex> init(s_InitMutex);
    const int count = s_InitCount.fetch_sub(1) - 1;
    if (count < 0) {
        // Puts the count back to 0 after a surplus call. Left at -1, the next InitBlackboxLibrary
        // would bring it only to 0, and its TerminateBlackboxLibrary would not close the channel.
        s_InitCount.fetch_add(1);
        TALVSRV_TRACE(2, "TerminateBlackboxLibrary: Negative init count!\n");
        return;
    }
    if (count != 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(s_BlackboxMutex);
        // Waiting for the mutex lets a running request finish; later ones find a null channel and
        // fail.
        if (s_BlackboxChannel) {
            BrelClose(s_BlackboxChannel);
            s_BlackboxChannel = nullptr;
        }
    }
    // Comes after BrelClose, because dropping the last module reference frees the channels and the
    // handle would then be stale.
    if (s_ModuleHeld) {
        s_ModuleHeld = false;
        BrelTerminate();
    }
}

// ---- Event interface -------------------------------------------------------------------------------

int AllocateBlackboxClass(const char *name)
{
    // The name goes to 20 here, not to 16 as in Register. The store's result word is returned
    // unchanged.
    if (!TextFits(name, kBlackboxMaxNameLength))
        return Invalid("AllocateBlackboxClass");
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventAllocateClass);
    PutText(r, 20, name);
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return GetI32(reply, kResultOffset);
}

int RegisterBlackboxFeeder(const char *name, std::int32_t classNumber, std::uint32_t flags, std::int32_t recordSize,
                           std::uint32_t *handle)
{
    // The array flag is refused because this call sends a count of 0; array feeders go through
    // RegisterBlackboxArrayFeeder.
    if (!name || !handle || !ValidClass(classNumber) || recordSize < 1 || (flags & kBlackboxArrayFeederFlag))
        return Invalid("RegisterBlackboxFeeder");
    return Register("RegisterBlackboxFeeder", name, classNumber, flags, recordSize, 0, handle);
}

int RegisterBlackboxArrayFeeder(const char *name, std::int32_t classNumber, std::uint32_t flags,
                                std::int32_t recordSize, std::int32_t count, std::uint32_t *handle)
{
    // The flag is added below, so the caller may pass it or leave it out.
    if (!name || !handle || !ValidClass(classNumber) || recordSize < 1 || count < 1)
        return Invalid("RegisterBlackboxArrayFeeder");
    return Register("RegisterBlackboxArrayFeeder", name, classNumber, flags | kBlackboxArrayFeederFlag, recordSize,
                    static_cast<std::uint32_t>(count), handle);
}

int UnregisterBlackboxFeeder(std::uint32_t handle)
{
    if (handle == 0)
        return Invalid("UnregisterBlackboxFeeder");
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventUnregisterFeeder);
    PutU32(r, 16, handle);
    return ResultOf(r);
}

int SetBlackboxFeederCode(std::uint32_t handle, std::uint32_t code)
{
    // The upper bound is enough, as the code is unsigned. The word at 24 is not set and goes out
    // as 0.
    if (handle == 0 || code > kMaxCode)
        return Invalid("SetBlackboxFeederCode");
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventSetFeederCode);
    PutU32(r, 16, handle);
    PutU32(r, 20, kSetCodeKind);
    PutU32(r, 28, code);
    return ResultOf(r);
}

int DescribeBlackboxClass(std::uint32_t handle, std::int32_t size, const void *list)
{
    return Describe("DescribeBlackboxClass", handle, BlackboxDescribeClass, size, list);
}

int DescribeBlackboxCode(std::uint32_t handle, std::int32_t size, const void *list)
{
    return Describe("DescribeBlackboxCode", handle, BlackboxDescribeCode, size, list);
}

int DescribeBlackboxField(std::uint32_t handle, std::int32_t size, const void *list)
{
    return Describe("DescribeBlackboxField", handle, BlackboxDescribeField, size, list);
}

int SetBlackboxFilter(std::uint32_t handle, std::uint32_t type, std::uint32_t count, const std::uint32_t *list)
{
    // The count is in 32-bit entries, not bytes: 3 entries copy 12 bytes to offset 28. A count of
    // 0 needs no list and is still sent.
    if (handle == 0 || count > kBlackboxMaxFilterCount || (count != 0 && !list))
        return Invalid("SetBlackboxFilter");
    Request r;
    InitBlackboxRequest(r, kBlackboxEventClass, EventSetFilter);
    PutU32(r, 16, handle);
    PutU32(r, 20, type);
    PutU32(r, 24, count);
    if (count != 0)
        std::memcpy(r.bytes + 28, list, count * sizeof(std::uint32_t));
    return ResultOf(r);
}

int LogBlackboxText(std::uint32_t handle, const char *text)
{
    // The NUL is logged with the text, so "abc" takes 4 bytes and an empty text takes 1. A text
    // too long is refused, not cut.
    if (!text || std::strlen(text) + 1 > kBlackboxMaxData)
        return Invalid("LogBlackboxText");
    return LogCore("LogBlackboxText", EventLogData, handle, 0, 0, text,
                   static_cast<std::uint32_t>(std::strlen(text) + 1));
}

int LogBlackboxData(std::uint32_t handle, const void *data, std::uint32_t size)
{
    return LogCore("LogBlackboxData", EventLogData, handle, 0, 0, data, size);
}

int LogBlackboxDataArray(std::uint32_t handle, const void *data, std::uint32_t size)
{
    return LogCore("LogBlackboxDataArray", EventLogDataArray, handle, 0, 0, data, size);
}

// Sends the field number under its own code; the overload without a field uses another code and
// leaves the field word 0.
int LogBlackboxDataInstance(std::uint32_t handle, std::int32_t instance, std::int32_t field, const void *data,
                            std::uint32_t size)
{
    return LogCore("LogBlackboxDataInstance", EventLogDataInstanceField, handle, instance, field, data, size);
}

int LogBlackboxDataInstance(std::uint32_t handle, std::int32_t instance, const void *data, std::uint32_t size)
{
    return LogCore("LogBlackboxDataInstance", EventLogDataInstance, handle, instance, 0, data, size);
}

int LogBlackboxDataStatic(std::uint32_t handle, const void *data, std::uint32_t size)
{
    return LogCore("LogBlackboxDataStatic", EventLogDataStatic, handle, 0, 0, data, size);
}

// ---- File and directory interface ------------------------------------------------------------------

int OpenBlackboxFile(const char *name, const char *mode)
{
    // The name occupies 24 to 55 and the mode starts at 60. Both lengths are checked, since an
    // overlong text would run into the fields after it.
    if (!TextFits(name, kBlackboxMaxNameLength) || !TextFits(mode, kBlackboxMaxModeLength))
        return Invalid("OpenBlackboxFile");
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, FileOpen);
    PutText(r, 24, name);
    PutText(r, 60, mode);
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply) || GetI32(reply, kResultOffset) != 0)
        return -1;
    // The handle is at 20 in the reply, the same offset at which later requests send it back.
    return GetI32(reply, 20);
}

int CloseBlackboxFile(int handle)
{
    if (handle == 0)
        return Invalid("CloseBlackboxFile");
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, FileClose);
    PutU32(r, 20, static_cast<std::uint32_t>(handle));
    return ResultOf(r);
}

int ReadBlackboxFile(int handle, void *buffer, std::uint32_t length)
{
    if (handle == 0 || !buffer)
        return Invalid("ReadBlackboxFile");
    // A longer read is shortened to one packet's worth, so a caller that wants more has to call
    // again.
    const std::uint32_t asked = length < kBlackboxMaxTransfer ? length : kBlackboxMaxTransfer;
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, FileRead);
    PutU32(r, 20, static_cast<std::uint32_t>(handle));
    PutU32(r, 68, asked);
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    const std::int32_t count = GetI32(reply, 16);
    if (count < 0)
        return -1;
    // Never more than asked for, nor than the reply carries.
    const std::uint32_t size = ReplySize(reply);
    // The test before subtracting keeps a reply shorter than 80 bytes from wrapping to a huge
    // count. For example, with 100 bytes asked, a count of 100 and a reply size of 120, 40 bytes
    // are carried and 40 are copied.
    const std::uint32_t carried = size > kFileDataOffset ? size - kFileDataOffset : 0;
    std::uint32_t copied = static_cast<std::uint32_t>(count);
    if (copied > asked)
        copied = asked;
    if (copied > carried)
        copied = carried;
    if (copied != static_cast<std::uint32_t>(count))
        TALVSRV_TRACE(4, "ReadBlackboxFile: Count %d bounded to %u\n", count, copied);
    std::memcpy(buffer, reply.bytes + kFileDataOffset, copied);
    return static_cast<int>(copied);
}

int WriteBlackboxFile(int handle, const void *buffer, std::uint32_t length)
{
    if (handle == 0 || (!buffer && length != 0))
        return Invalid("WriteBlackboxFile");
    // Only the first kBlackboxMaxTransfer bytes of a longer buffer are sent. The caller must go on
    // from the returned count.
    const std::uint32_t sent = length < kBlackboxMaxTransfer ? length : kBlackboxMaxTransfer;
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, FileWrite);
    PutU32(r, 20, static_cast<std::uint32_t>(handle));
    PutU32(r, 68, sent);
    if (sent != 0)
        std::memcpy(r.bytes + kFileDataOffset, buffer, sent);
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    const std::int32_t count = GetI32(reply, 16);
    if (count < 0)
        return -1;
    // A count above what was sent is cut, so a caller that advances by the result stays inside its
    // buffer.
    return static_cast<std::uint32_t>(count) > sent ? static_cast<int>(sent) : count;
}

std::int64_t SeekBlackboxFile(int handle, std::int32_t offset, std::int32_t origin)
{
    // The offset may be negative and goes out as its two's complement bits: -1 becomes 0xFFFFFFFF.
    if (handle == 0 || origin < 0 || origin > 2)
        return Invalid("SeekBlackboxFile");
    Request r;
    InitBlackboxRequest(r, kBlackboxFileClass, FileSeek);
    PutU32(r, 20, static_cast<std::uint32_t>(handle));
    PutU32(r, 72, static_cast<std::uint32_t>(offset));
    PutU32(r, 76, static_cast<std::uint32_t>(origin));
    Reply reply;
    if (!ExecuteBlackboxRequest(r, reply))
        return -1;
    return GetI32(reply, kResultOffset);
}

int DeleteBlackboxFile(const char *name)
{
    Reply reply;
    if (NamedFileRequest("DeleteBlackboxFile", FileDelete, name, reply) != 0)
        return -1;
    return GetI32(reply, kResultOffset);
}

std::int64_t GetBlackboxFileSize(const char *name)
{
    Reply reply;
    if (NamedFileRequest("GetBlackboxFileSize", FileSize, name, reply) != 0 || GetI32(reply, kResultOffset) != 0)
        return -1;
    // Read as unsigned and widened to 64 bits, so 0x80000000 gives 2147483648 and cannot be
    // mistaken for the -1 of a failure.
    return GetU32(reply, 68);
}

int OpenBlackboxDir(const char *name)
{
    Reply reply;
    if (DirNameRequest("OpenBlackboxDir", DirOpen, name, reply) != 0 || GetI32(reply, kResultOffset) != 0)
        return -1;
    return GetI32(reply, 80);
}

int ReadBlackboxDir(int handle, BLACKBOX_DIR_ENTRY *entry)
{
    if (!entry)
        return Invalid("ReadBlackboxDir");
    Reply reply;
    if (DirHandleRequest("ReadBlackboxDir", DirRead, handle, reply) != 0)
        return -1;
    // Tested before the result word: a zero at 84 ends the listing whatever the result says. The
    // entry is not touched in that case.
    if (GetU32(reply, 84) == 0)
        return kBlackboxNoMoreEntries;
    const int result = GetI32(reply, kResultOffset);
    if (result != 0)
        return result;
    entry->Word0 = GetU32(reply, 88);
    entry->Word1 = GetU32(reply, 92);
    std::memcpy(entry->Name, reply.bytes + 96, sizeof(entry->Name));
    // The name comes from the packet and may fill its field without a NUL, so its last byte is
    // overwritten.
    entry->Name[sizeof(entry->Name) - 1] = '\0';
    return 0;
}

int CloseBlackboxDir(int handle)
{
    Reply reply;
    if (DirHandleRequest("CloseBlackboxDir", DirClose, handle, reply) != 0)
        return -1;
    // Returns the store's result, as ChangeBlackboxDir and RewindBlackboxDir do; -1 also covers a
    // request that was refused or not answered.
    return GetI32(reply, kResultOffset);
}

int ChangeBlackboxDir(const char *name)
{
    Reply reply;
    if (DirNameRequest("ChangeBlackboxDir", DirChange, name, reply) != 0)
        return -1;
    return GetI32(reply, kResultOffset);
}

int RewindBlackboxDir(int handle)
{
    Reply reply;
    if (DirHandleRequest("RewindBlackboxDir", DirRewind, handle, reply) != 0)
        return -1;
    return GetI32(reply, kResultOffset);
}

#ifdef VEK_TESTBED
// The next request carries number 1 again, because the number is raised before use.
void ResetBlackboxSequence()
{
    std::lock_guard<std::recursive_mutex> lock(s_BlackboxMutex);
    s_BlackboxSequence = 0;
}
#endif

}  // namespace talvsrv
