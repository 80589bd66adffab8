/*
 * Plays the controller's side of the channel for the command tests. A test hands over a function
 * that builds replies; the responder installed on the device fills in the sequence number and
 * command of each request before queueing the reply, and answers pings by itself. What was sent is
 * read back from the device's record of written packets.
 */
#include "kormfixture.h"

#ifdef VEK_TESTBED

#include <cstring>

Packet StatusReply(std::uint32_t status, std::size_t size)
{
    Packet p = MakePacket(static_cast<std::uint16_t>(size), 0, 0);
    PutU32(p, 8, status);
    return p;
}

// Nothing checks the range: the packet must already hold offset + 4 bytes.
void PutU32(Packet &p, std::size_t offset, std::uint32_t v) { std::memcpy(p.data() + offset, &v, 4); }

std::uint32_t GetU32(const Packet &p, std::size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p.data() + offset, 4);
    return v;
}

std::string TextAt(const Packet &p, std::size_t offset, std::size_t field)
{
    std::string s;
    // Ends at the first NUL, the end of the field or the end of the packet, whichever comes first.
    for (std::size_t i = offset; i < offset + field && i < p.size() && p[i]; ++i)
        s.push_back(static_cast<char>(p[i]));
    return s;
}

void KormTest::SetUp()
{
    ChannelTest::SetUp();
    if (IsSkipped())
        return;
    Init();
    ASSERT_EQ(holder.Open(0), talvsrv::BRELERR_Success);
}

void KormTest::TearDown()
{
    // A test may have closed the holder itself.
    if (holder.hChannel)
        holder.Close();
    ChannelTest::TearDown();
}

void KormTest::Play(Controller controller)
{
    // The controller is captured by value and outlives this call; whatever it captured by
    // reference must live as long as requests can arrive.
    device.responder = [this, controller](const Packet &request) {
        talvsrv::BRELHDR h;
        std::memcpy(&h, request.data(), sizeof(h));
        if (h.Command == talvsrv::kBrelPingCommand) {
            device.Queue(MakePacket(16, h.SequenceNumber, h.Command));
            return;
        }
        Packet reply = controller(request);
        if (reply.empty())
            return;
        std::memcpy(reply.data() + 2, &h.SequenceNumber, 2);
        if (reply[4] == 0 && reply[5] == 0)  // error replies keep their 0xFFFF
            std::memcpy(reply.data() + 4, &h.Command, 2);
        device.Queue(reply);
    };
}

std::vector<Packet> KormTest::Sent(std::uint16_t command) const
{
    std::vector<Packet> out;
    for (const Packet &p : device.written) {
        talvsrv::BRELHDR h;
        std::memcpy(&h, p.data(), sizeof(h));
        if (h.Command == command)
            out.push_back(p);
    }
    return out;
}

#endif  // VEK_TESTBED
