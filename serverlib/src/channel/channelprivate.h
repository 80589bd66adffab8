#pragma once
// The channel record behind an HCHANNEL, shared by the channel manager and channel security.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "talvsrv/brel.h"
#include "talvsrv/zbqci.h"

namespace talvsrv {

constexpr std::uint32_t kBrelBufferSize = 4096;

struct CHANNEL
{
    char Signature[8] = {};
    std::uint32_t ChannelType = 0;
    std::uint64_t SendQueueCount = 0;
    std::uint64_t SendPacketSize = 0;
    std::uint64_t RecvQueueCount = 0;
    std::uint64_t RecvPacketSize = 0;
    std::uint32_t Priority = 0;
    std::int32_t RecvTimeout = 0;
    ZBQCI_HANDLE *hChannel = nullptr;
    std::uintptr_t AbortEvent = 0;
    std::recursive_mutex Lock;
    BrelInitCallback InitCallback = nullptr;
    void *InitCallbackContext = nullptr;
    std::uint32_t bUsingSecurity = 0;
    void *pSecurityState = nullptr;
    std::uint8_t *pRecvBuffer = nullptr;
    std::uint8_t *pSendBuffer = nullptr;
    std::uint8_t *pDecryptBuffer = nullptr;
    std::uint32_t bNeedsNegotiation = 0;
    std::atomic<std::uint32_t> bNeedsReset{0};
    std::uint32_t bAutoReset = 0;
    // Set while preparation runs; read without the lock by calls made from inside it.
    std::atomic<std::uint32_t> bInitInProgress{0};
    // Set by BrelSetDeviceSharing: without a device of its own, the channel's exchanges go over
    // the device of another idle channel of the process.
    std::atomic<std::uint32_t> bSharesDevice{0};
    std::int32_t ChannelNumber = -1;
    // Device channels opened for this record so far (under its lock).
    std::atomic<std::uint32_t> DeviceOpens{0};
    CHANNEL *pPrev = nullptr;
    CHANNEL *pNext = nullptr;
    // The block that holds this record with its buffers and security state (null for a record
    // allocated on its own).
    void *pSecurityBlock = nullptr;
    // Calls using the record now (guarded by the module mutex): the last one to leave a closed
    // record lets it be freed.
    int Users = 0;
    // Set by BrelClose: the record is out of the channel list and refuses further use.
    std::atomic<bool> Closed{false};
    // When the record was closed (the library's millisecond clock).
    std::int64_t ClosedAtMs = 0;
};

}  // namespace talvsrv
