#pragma once
// Lowest layer of the controller channel: the driver's character devices
// "/vmfs/devices/char/vmkdriver/talvvelm-d0ccb%d" (index 0 to 23). Each device is one channel
// and only one process can have it open. Here we count them, grab a free one, send a packet,
// wait for the answer packet and close, with a CiStatus for each step.
#include <cstdint>

namespace talvsrv {

// Device statuses this layer produces (the channel manager maps every value 0..41).
enum : int {
    ZbqCiSuccess = 0,
    ZbqCiErrNoDevices = 1,
    ZbqCiErrNoMemory = 3,
    ZbqCiErrNoChannel = 12,
    ZbqCiErrBusy = 20,
    ZbqCiErrTimeout = 21,
    ZbqCiErrAccessDenied = 24,
    ZbqCiErrNotImplemented = 31,
    ZbqCiErrIo = 38,
    ZbqCiErrBadParameter = 39,
};

constexpr const char *kZbqCiDevicePattern = "/vmfs/devices/char/vmkdriver/talvvelm-d0ccb%d";
constexpr int kZbqCiMaxDevices = 24;
constexpr std::uint32_t kZbqCiMinPacket = 8;
constexpr std::uint32_t kZbqCiMaxPacket = 4096;

struct ZBQCI_HANDLE;

// The wait of one receive.
struct ZbqCiWait
{
    std::uint32_t Timeout = 0;  // ms
    std::uint32_t Reserved = 0;
};

// 0 when at least one device exists, else ZbqCiErrNoDevices. Counted.
int ZbqCiInitialize(std::uintptr_t context);
void ZbqCiTerminate();
// Opens a free device; *handle is NULL first and the new handle on success.
int ZbqCiCreate(std::uintptr_t ignored, ZBQCI_HANDLE **handle, std::uint64_t sendCount, std::uint64_t sendSize,
                std::uint64_t recvCount, std::uint64_t recvSize, std::uint32_t priority);
// Not available: always ZbqCiErrNotImplemented with *handle NULL.
int ZbqCiOpen(std::uintptr_t word, ZBQCI_HANDLE **handle);
int ZbqCiClose(ZBQCI_HANDLE *handle);
// Bytes written (0 on failure); the status goes to *status.
std::uint32_t ZbqCiSend(ZBQCI_HANDLE *handle, const void *packet, std::uint32_t length, int *status);
// Bytes read (0 on failure); no wait record means no wait.
std::uint32_t ZbqCiRecv(ZBQCI_HANDLE *handle, void *buffer, std::uint32_t length, int *status,
                        const ZbqCiWait *wait);
// The device index, or -1 (status ZbqCiErrBadParameter) for an invalid handle.
int ZbqCiGetChannelNumber(ZBQCI_HANDLE *handle, int *status);

}  // namespace talvsrv
