/*
 * Forwards the channel's system calls and clock to the one installed ScriptedDevice. A write is
 * recorded and handed to the responder, which queues reply packets; poll and read then serve that
 * queue, and with nothing queued they advance the virtual clock instead of blocking. Install has
 * to come before the library touches a device, because the forwarding functions use a global
 * pointer without checking it. ChannelTest does this in SetUp and initialises the module on
 * demand.
 */
#include "scripteddevice.h"

#ifdef VEK_TESTBED

#include <cerrno>
#include <cstring>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/seams.h"

namespace {

// The device callbacks carry no context argument, so they find their script here. Null while
// nothing is installed.
ScriptedDevice *g_device = nullptr;

int StatFn(const char *path, struct stat *st)
{
    std::memset(st, 0, sizeof(*st));
    return g_device->Stat(path);
}
int OpenFn(const char *path, int) { return g_device->Open(path); }
int PollFn(struct pollfd *fds, nfds_t, int timeoutMs)
{
    const int r = g_device->Poll(timeoutMs);
    fds[0].revents = r > 0 ? POLLIN : 0;
    return r;
}
ssize_t ReadFn(int, void *buffer, size_t length) { return g_device->Read(buffer, length); }
ssize_t WriteFn(int, const void *buffer, size_t length) { return g_device->Write(buffer, length); }
int CloseFn(int fd) { return g_device->Close(fd); }

const talvsrv::ZbqCiDeviceOps kOps = {StatFn, OpenFn, PollFn, ReadFn, WriteFn, CloseFn};

void SleepFn(void *context, std::uint32_t ms)
{
    auto *clock = static_cast<VirtualClock *>(context);
    clock->sleeps.push_back(ms);
    clock->ms += ms;
}
// Whole seconds, rounded down: 1999 virtual ms read as 1.
std::int64_t NowFn(void *context) { return static_cast<VirtualClock *>(context)->ms / 1000; }
std::int32_t WaitFn(void *context, std::int32_t ms)
{
    // Only recorded and returned unchanged; the virtual clock moves in Poll, Read and SleepFn, not
    // here.
    static_cast<VirtualClock *>(context)->deviceWaits.push_back(ms);
    return ms;
}

talvsrv::TimeHook g_hook;

int IndexOf(const char *path)
{
    // Searching from the end finds the b right before the index, so a path ending in "d0ccb12"
    // gives 12.
    const char *digits = std::strrchr(path, 'b');  // ".../talvvelm-d0ccb<index>"
    return digits ? std::atoi(digits + 1) : -1;
}

}  // namespace

Packet MakePacket(std::uint16_t size, std::uint16_t sequence, std::uint16_t command, std::uint8_t service,
                  std::size_t length)
{
    // A given length wins over size; otherwise the packet has size bytes but at least 8, so the
    // header fits. Size 4 gives 8 bytes whose header still says 4. A non-zero length must itself
    // cover the header.
    Packet p(length ? length : (size < 8 ? 8 : size), 0);
    const talvsrv::BRELHDR h = {size, sequence, command, service, 0};
    std::memcpy(p.data(), &h, sizeof(h));
    return p;
}

std::uint16_t SequenceOf(const Packet &p)
{
    talvsrv::BRELHDR h;
    std::memcpy(&h, p.data(), sizeof(h));
    return h.SequenceNumber;
}

Packet ErrorReply(std::uint16_t sequence, std::uint32_t word, std::size_t length)
{
    // Built at 12 bytes so that header and word fit, then cut or grown. Length 10 leaves only the
    // first two bytes of the word.
    Packet p = MakePacket(static_cast<std::uint16_t>(length), sequence, 0xFFFF, 0, 12);
    std::memcpy(p.data() + 8, &word, 4);
    p.resize(length);
    return p;
}

std::vector<std::uint32_t> VirtualClock::SleepsOf(std::uint32_t value) const
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t s : sleeps) {
        if (s == value)
            out.push_back(s);
    }
    return out;
}

ScriptedDevice::ScriptedDevice()
{
    responder = [this](const Packet &request) {
        // Each write uses up one scripted batch. An empty batch counts too and leaves that request
        // unanswered.
        if (!m_nextReplies.empty()) {
            for (const Packet &p : m_nextReplies.front())
                Queue(p);
            m_nextReplies.pop_front();
            return;
        }
        talvsrv::BRELHDR h;
        std::memcpy(&h, request.data(), sizeof(h));
        Queue(MakePacket(16, h.SequenceNumber, h.Command));
    };
}

ScriptedDevice::~ScriptedDevice() { Remove(); }

void ScriptedDevice::ReplyNext(std::vector<Packet> packets) { m_nextReplies.push_back(std::move(packets)); }

void ScriptedDevice::Install()
{
    g_device = this;
    g_hook = {SleepFn, NowFn, WaitFn, &clock};
    talvsrv::ZbqCiSetDeviceOps(&kOps);
    talvsrv::SetTimeHook(&g_hook);
}

void ScriptedDevice::Remove()
{
    // Makes a second call harmless: TearDown removes the device and its destructor calls again. It
    // also keeps one device from unhooking another that was installed after it.
    if (g_device != this)
        return;
    talvsrv::ZbqCiSetDeviceOps(nullptr);
    talvsrv::SetTimeHook(nullptr);
    g_device = nullptr;
}

int ScriptedDevice::Stat(const char *path)
{
    if (present.count(IndexOf(path)))
        return 0;
    errno = ENOENT;
    return -1;
}

int ScriptedDevice::Open(const char *path)
{
    const int index = IndexOf(path);
    opens.push_back(index);
    const auto r = openResult.find(index);
    const OpenResult result = r == openResult.end() ? OpenResult::Free : r->second;
    switch (result) {
    case OpenResult::Busy:
        errno = EBUSY;
        return -1;
    case OpenResult::Denied:
        errno = EACCES;
        return -1;
    case OpenResult::Missing:
        errno = ENOENT;
        return -1;
    case OpenResult::Free:
        break;
    }
    // Refused opens have returned above, so the packet waits at the first open that succeeds, and
    // only there.
    if (m_firstOpen && dataAtFirstOpen)
        Queue(MakePacket(8, 0xDEAD, 0));
    m_firstOpen = false;
    const auto fd = fdOf.find(index);
    return fd == fdOf.end() ? 100 + index : fd->second;
}

int ScriptedDevice::Poll(int timeoutMs)
{
    pollWaits.push_back(timeoutMs);
    if (!incoming.empty())
        return 1;
    clock.ms += timeoutMs;  // the whole wait passes without data
    return 0;
}

long ScriptedDevice::Read(void *buffer, std::size_t length)
{
    ++reads;
    if (incoming.empty()) {
        clock.ms += 2000;  // the device's own read wait
        errno = EAGAIN;
        return -1;
    }
    Incoming in = incoming.front();
    incoming.pop_front();
    if (in.error) {
        errno = in.error;
        return -1;
    }
    // The packet has already left the queue, so whatever does not fit the caller's buffer is lost,
    // not kept for the next read.
    const std::size_t n = in.packet.size() < length ? in.packet.size() : length;
    std::memcpy(buffer, in.packet.data(), n);
    return static_cast<long>(n);
}

long ScriptedDevice::Write(const void *buffer, std::size_t length)
{
    if (!writeErrors.empty()) {
        // A 0 entry takes its turn and lets the write through: {0, EIO} passes the first write and
        // fails the second. A failed write is neither recorded nor answered.
        const int error = writeErrors.front();
        writeErrors.pop_front();
        if (error) {
            errno = error;
            return -1;
        }
    }
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    written.emplace_back(bytes, bytes + length);
    if (responder)
        responder(written.back());
    return static_cast<long>(length);
}

int ScriptedDevice::Close(int fd)
{
    closes.push_back(fd);
    return 0;
}

void ChannelTest::SetUp()
{
    LibraryTest::SetUp();
    device.Install();
}

void ChannelTest::Init()
{
    talvsrv::BrelInitialize(0);
    talvsrv::BrelDisableSecurity();  // the channel's mechanics, in the clear
    initialised = true;
}

void ChannelTest::TearDown()
{
    // Terminate comes before Remove so that device calls it makes still reach the script.
    if (initialised)
        talvsrv::BrelTerminate();
    device.Remove();
    LibraryTest::TearDown();
}

talvsrv::HCHANNEL ChannelTest::NewChannel()
{
    if (!initialised)
        Init();
    talvsrv::HCHANNEL h = nullptr;
    EXPECT_EQ(talvsrv::BrelCreate(&h), 0);
    return h;
}

int ChannelTest::Exchange(talvsrv::HCHANNEL h, const Packet &request, std::int32_t replyLength,
                          std::int32_t timeoutMs, Packet *reply)
{
    // At least one byte, so the library gets a real buffer even when a test passes a zero or
    // negative length, which goes on unchanged.
    Packet buffer(static_cast<std::size_t>(replyLength > 0 ? replyLength : 1), 0);
    const int r = talvsrv::BrelPacketExchangeSpecifyTimeout(h, request.data(), buffer.data(), replyLength, timeoutMs);
    if (reply)
        *reply = buffer;
    return r;
}

#endif  // VEK_TESTBED
