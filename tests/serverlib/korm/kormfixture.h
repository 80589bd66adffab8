#pragma once
#ifdef VEK_TESTBED
// Controller commands against a scripted device: a holder with an open channel, and a
// controller played by a function that answers each request.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../channel/scripteddevice.h"
#include "talvsrv/korm.h"

// A reply of `size` bytes (the size field says so) with `status` at offset 8.
Packet StatusReply(std::uint32_t status, std::size_t size = 12);
void PutU32(Packet &p, std::size_t offset, std::uint32_t v);
std::uint32_t GetU32(const Packet &p, std::size_t offset);
std::string TextAt(const Packet &p, std::size_t offset, std::size_t field);

class KormTest : public ChannelTest
{
public:
    using Controller = std::function<Packet(const Packet &request)>;

protected:
    void SetUp() override;
    void TearDown() override;
    // Every request is answered by `controller`: its reply gets the request's sequence and
    // (unless it is an error reply) command; an empty packet answers nothing. Pings are answered as the channel expects.
    void Play(Controller controller);
    // The requests written with that command, in order.
    std::vector<Packet> Sent(std::uint16_t command) const;

    KORM::Channel holder;
};

#endif  // VEK_TESTBED
