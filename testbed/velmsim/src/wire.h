#pragma once
// The packet format as the controller sees it, written from the wire tables (not shared with the
// host library, so a wrong offset on either side shows up as a failure):
//   offset 0 u16 packet size (whole packet), 2 u16 sequence, 4 u16 command, 6 u8 service id,
//   7 u8 flags, body from 8; an error reply has command 0xFFFF and a u32 error word at 8.
// All fields little-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmsim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxPacket = 4096;
constexpr std::uint16_t kErrorCommand = 0xFFFF;
constexpr std::uint16_t kPingCommand = 0x0FFF;
constexpr std::size_t kPingReplySize = 16;
// The simulator's own test command: the reply echoes the request.
constexpr std::uint16_t kEchoCommand = 0x0EC0;
constexpr std::uint32_t kAccessDeniedWord = 0xFFFF0004u;

struct Header
{
    std::uint16_t size = 0;
    std::uint16_t sequence = 0;
    std::uint16_t command = 0;
    std::uint8_t service = 0;
    std::uint8_t flags = 0;
};

std::uint16_t GetU16(const Bytes &b, std::size_t offset);
std::uint32_t GetU32(const Bytes &b, std::size_t offset);
void PutU16(Bytes &b, std::size_t offset, std::uint16_t v);
void PutU32(Bytes &b, std::size_t offset, std::uint32_t v);

// False when fewer than 8 bytes.
bool DecodeHeader(const Bytes &packet, Header *header);
void EncodeHeader(Bytes &packet, const Header &header);

// A packet of `size` bytes (zero body) with the header fields; the size field says `size`.
Bytes MakePacket(std::size_t size, std::uint16_t sequence, std::uint16_t command, std::uint8_t service,
                 std::uint8_t flags = 0);
// An error reply of `size` bytes (12 for a whole one) carrying `word` as far as it fits.
Bytes MakeErrorReply(std::size_t size, std::uint16_t sequence, std::uint8_t service, std::uint32_t word);

std::string ToHex(const Bytes &b);
bool FromHex(const std::string &text, Bytes *out);

}  // namespace velmsim
