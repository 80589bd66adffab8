#pragma once
// The controller's log store (the blackbox): plain functions, each of which sends one request with
// service id 17 over one channel shared by the process and reads the store's reply.
//
// Event interface: a client allocates a class, registers feeders (typed record sources), describes
// their codes and fields and logs records through the feeder handles. File interface: small files
// and one directory level inside the store.
//
// Invalid or missing arguments give -1 and nothing is sent; a failed exchange gives -1 too.
// Otherwise each function returns what its table documents, usually the store's own result
// (0 = success). Handles, class numbers and result codes are defined by the store; 0 is never
// a valid handle.
//
// InitBlackboxLibrary holds a reference of its own on the channel module (BrelInitialize) until the
// matching last TerminateBlackboxLibrary, so the shared channel lives exactly as long as the log
// store's users, whatever the other users of the module do.
#include <cstdint>

namespace talvsrv {

constexpr std::uint8_t kBlackboxServiceId = 17;
constexpr std::uint32_t kBlackboxRequestSize = 1008;
constexpr std::uint32_t kBlackboxReplySize = 592;
// Request classes.
constexpr std::uint32_t kBlackboxFileClass = 1;
constexpr std::uint32_t kBlackboxEventClass = 2;

constexpr std::uint32_t kBlackboxMaxNameLength = 31;     // class, feeder and file names
constexpr std::uint32_t kBlackboxMaxModeLength = 7;      // file open modes
constexpr std::uint32_t kBlackboxMaxDirNameLength = 39;  // directory names
constexpr std::uint32_t kBlackboxMaxData = 976;          // one record
constexpr std::uint32_t kBlackboxDescriptorSize = 96;
constexpr std::uint32_t kBlackboxMaxDescriptorBytes = 960;
constexpr std::uint32_t kBlackboxMaxFilterCount = 245;
constexpr std::uint32_t kBlackboxMaxTransfer = 512;  // one file read or write
constexpr std::uint32_t kBlackboxArrayFeederFlag = 0x08000000;
// ReadBlackboxDir: no more entries.
constexpr int kBlackboxNoMoreEntries = -3;

// Kinds of description.
enum : std::uint32_t {
    BlackboxDescribeClass = 1,
    BlackboxDescribeCode = 2,
    BlackboxDescribeField = 3,
};

// One directory entry as ReadBlackboxDir fills it; the top byte of Word1 holds the name's length.
struct BLACKBOX_DIR_ENTRY
{
    std::uint32_t Word0;
    std::uint32_t Word1;
    char Name[64];
};

// Counted. 1 when the shared channel exists, else 0. Every call, also one that gives 0, is matched
// by one TerminateBlackboxLibrary.
std::uint32_t InitBlackboxLibrary();
// Counted; the last call closes the channel and gives back the module reference.
void TerminateBlackboxLibrary();

// ---- Event interface (class 2) -----------------------------------------------------------------

// The class number, or -1.
int AllocateBlackboxClass(const char *name);
// Class 1 to 255, size at least 1, flags without the array bit. The store's handle goes to *handle
// when the store answers 0; otherwise *handle stays as it was.
int RegisterBlackboxFeeder(const char *name, std::int32_t classNumber, std::uint32_t flags, std::int32_t recordSize,
                           std::uint32_t *handle);
// The same for an array of `count` records (the array bit is set here).
int RegisterBlackboxArrayFeeder(const char *name, std::int32_t classNumber, std::uint32_t flags,
                                std::int32_t recordSize, std::int32_t count, std::uint32_t *handle);
int UnregisterBlackboxFeeder(std::uint32_t handle);
// Code below 256.
int SetBlackboxFeederCode(std::uint32_t handle, std::uint32_t code);
// `size` bytes of 96-byte descriptions (96 to 960), sent unchanged.
int DescribeBlackboxClass(std::uint32_t handle, std::int32_t size, const void *list);
int DescribeBlackboxCode(std::uint32_t handle, std::int32_t size, const void *list);
int DescribeBlackboxField(std::uint32_t handle, std::int32_t size, const void *list);
// `count` (0 to 245) u32 entries.
int SetBlackboxFilter(std::uint32_t handle, std::uint32_t type, std::uint32_t count, const std::uint32_t *list);

// Records of at most 976 bytes; instance and field not negative.
int LogBlackboxText(std::uint32_t handle, const char *text);  // with its terminating zero
int LogBlackboxData(std::uint32_t handle, const void *data, std::uint32_t size);
int LogBlackboxDataArray(std::uint32_t handle, const void *data, std::uint32_t size);
int LogBlackboxDataInstance(std::uint32_t handle, std::int32_t instance, std::int32_t field, const void *data,
                            std::uint32_t size);
int LogBlackboxDataInstance(std::uint32_t handle, std::int32_t instance, const void *data, std::uint32_t size);
int LogBlackboxDataStatic(std::uint32_t handle, const void *data, std::uint32_t size);

// ---- File and directory interface (class 1) ----------------------------------------------------

// The store's handle, or -1 (also when the store answers with a non-zero result).
int OpenBlackboxFile(const char *name, const char *mode);
int CloseBlackboxFile(int handle);
// Bytes read into `buffer`: at most 512 per call, never more than asked for nor than the reply holds.
int ReadBlackboxFile(int handle, void *buffer, std::uint32_t length);
// Bytes written (the store's count, at most what was sent); at most 512 per call.
int WriteBlackboxFile(int handle, const void *buffer, std::uint32_t length);
// Origin 0 (start), 1 (current) or 2 (end); the new position as the store reports it.
std::int64_t SeekBlackboxFile(int handle, std::int32_t offset, std::int32_t origin);
int DeleteBlackboxFile(const char *name);
// The size, or -1.
std::int64_t GetBlackboxFileSize(const char *name);
// Directory names of at most 39 characters. The store's handle, or -1 (also for a non-zero result).
int OpenBlackboxDir(const char *name);
// kBlackboxNoMoreEntries after the last entry; else the store's result, *entry filled when it is 0.
int ReadBlackboxDir(int handle, BLACKBOX_DIR_ENTRY *entry);
// The store's result (a directory that does not exist is not a success).
int CloseBlackboxDir(int handle);
int ChangeBlackboxDir(const char *name);
int RewindBlackboxDir(int handle);

}  // namespace talvsrv
