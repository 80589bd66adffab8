#pragma once
#ifdef VEK_TESTBED
// Unit-test stand-ins for the channel layers' system calls and clock: a scripted device table
// (devices that exist, refuse, are busy; queued replies; scripted errno results a socket cannot
// give as root) and a virtual clock that records every wait. Both are installed through the
// library's seams and removed again by the fixture.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../libraryroot.h"
#include "talvsrv/brel.h"

using Packet = std::vector<std::uint8_t>;

Packet MakePacket(std::uint16_t size, std::uint16_t sequence, std::uint16_t command, std::uint8_t service = 0,
                  std::size_t length = 0);
std::uint16_t SequenceOf(const Packet &p);
Packet ErrorReply(std::uint16_t sequence, std::uint32_t word, std::size_t length = 12);

class VirtualClock
{
public:
    std::int64_t ms = 0;
    std::vector<std::uint32_t> sleeps;  // every fixed wait, in order
    std::vector<std::int32_t> deviceWaits;

    // The recorded sleeps of exactly `value` ms.
    std::vector<std::uint32_t> SleepsOf(std::uint32_t value) const;
};

class ScriptedDevice
{
public:
    enum class OpenResult { Free, Busy, Denied, Missing };

    // Devices that exist (for the count), and how their opens end.
    std::set<int> present{0, 1};
    std::map<int, OpenResult> openResult;  // default Free
    // fd handed out for a device (default 100 + index).
    std::map<int, int> fdOf;
    // When the first open in the process tests poll, is data already waiting (the no-poll road)?
    bool dataAtFirstOpen = false;

    std::vector<int> opens;          // indices tried, in order
    std::vector<int> closes;         // fds closed
    std::vector<Packet> written;     // packets written
    std::vector<int> pollWaits;      // poll timeouts asked for
    int reads = 0;                   // read calls

    // Results of the next writes: an errno each (0 = the normal write).
    std::deque<int> writeErrors;
    // Packets (or errno values, as an empty packet with `readError`) waiting to be read.
    struct Incoming
    {
        Packet packet;
        int error = 0;
    };
    std::deque<Incoming> incoming;
    // Answers a written packet; the default echoes the request's header as a 16-byte reply.
    std::function<void(const Packet &request)> responder;

    void Queue(const Packet &p) { incoming.push_back({p, 0}); }
    void QueueError(int error) { incoming.push_back({Packet(), error}); }
    // Reply with exactly these packets to the next request (then the default again).
    void ReplyNext(std::vector<Packet> packets);

    VirtualClock clock;

    ScriptedDevice();
    ~ScriptedDevice();
    void Install();
    void Remove();

    // Callbacks of the table.
    int Stat(const char *path);
    int Open(const char *path);
    int Poll(int timeoutMs);
    long Read(void *buffer, std::size_t length);
    long Write(const void *buffer, std::size_t length);
    int Close(int fd);

private:
    std::deque<std::vector<Packet>> m_nextReplies;
    bool m_firstOpen = true;
};

// A LibraryTest with a scripted device and the virtual clock installed, and the channel module
// initialised (after SetUp of the test itself changed the device script, call Init()).
class ChannelTest : public LibraryTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // BrelInitialize with the script as it stands; created channels are closed in TearDown.
    void Init();
    talvsrv::HCHANNEL NewChannel();
    int Exchange(talvsrv::HCHANNEL h, const Packet &request, std::int32_t replyLength = 64, std::int32_t timeoutMs = 0,
                 Packet *reply = nullptr);

    ScriptedDevice device;
    bool initialised = false;
};

#endif  // VEK_TESTBED
